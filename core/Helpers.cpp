/*
 * Stateless text helpers shared across the program. Encoding conversion runs iconv over a whole
 * buffer and falls back to Latin-1 or UTF-8 bytes when conversion fails. Local text is tried as
 * UTF-8 before GB18030.
 */
#include "Helpers.h"

#include <QStringDecoder>
#include <QUuid>

#include <iconv.h>

#include <cerrno>

namespace vd {

QString TextBefore(const QString& separator, const QString& text) {
  const int p = text.indexOf(separator);
  return p < 0 ? text : text.left(p);
}

QString TextAfter(const QString& separator, const QString& text) {
  const int p = text.indexOf(separator);
  return p < 0 ? text : text.mid(p + separator.size());
}

// lastIndexOf gives -1 when the separator is absent, so adding 1 yields 0; "/" in "a/b/c" sits at
// index 3 and returns 4.
int LastPos(const QString& separator, const QString& text) {
  if (separator.isEmpty()) return 0;
  return text.lastIndexOf(separator) + 1;
}

bool AllDigits(const QString& text) {
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// Empty text counts as all dots, so TextToBool("") is false.
bool AllDots(const QString& text) {
  for (QChar c : text)
    if (c != QLatin1Char('.')) return false;
  return true;
}

bool TextToBool(const QString& text) {
  if (AllDots(text)) return false;
  const QString upper = text.toUpper();
  return !(upper == QLatin1String("0") || upper == QLatin1String("FALSE") || upper == QLatin1String("NO"));
}

// Each search starts after the previous match in the original text, so replacing "a" with "aa" in
// "aba" gives "aabaa".
QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, bool caseSensitive) {
  if (pattern.isEmpty()) return text;
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  QString out;
  int from = 0;
  for (;;) {
    const int p = text.indexOf(pattern, from, cs);
    if (p < 0) break;
    out += QStringView(text).mid(from, p - from);
    out += replacement;
    from = p + pattern.size();
  }
  out += QStringView(text).mid(from);
  return out;
}

// Each low surrogate right after a high one closes a pair and takes one off the count; lone
// surrogates count once each.
qsizetype CharacterCount(QStringView text) {
  qsizetype count = text.size();
  for (qsizetype i = 1; i < text.size(); ++i)
    if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) --count;
  return count;
}

// The weighted digit sum mod 11 picks the check character; anything after the 17th character is
// ignored.
QString Gb11643CheckChar(const QString& number) {
  if (number.size() < 17) return {};
  static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    const QChar c = number[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
    sum += (c.unicode() - '0') * weights[i];
  }
  return QString(QLatin1Char("10X98765432"[sum % 11]));
}

QString NewRecordId() {
  // Id128 gives 32 hex digits without braces or hyphens; the first 30 are kept.
  QString guid = QUuid::createUuid().toString(QUuid::Id128).toUpper();
  return guid.left(30);
}

namespace {

// iconv on a whole buffer; returns false when the input is not valid in `from`.
bool Convert(const char* to, const char* from, const QByteArray& in, QByteArray* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The output gets four bytes per input byte plus 16, and is then cut to what was written.
  out->resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.constData());
  size_t srcLeft = in.size();
  char* dst = out->data();
  size_t dstLeft = out->size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return false;
  out->resize(out->size() - dstLeft);
  return true;
}

}  // namespace

QString FromGbk(const QByteArray& bytes) {
  QByteArray utf8;
  // GB18030 is a superset of GBK and decodes every GBK file.
  if (Convert("UTF-8", "GB18030", bytes, &utf8)) return QString::fromUtf8(utf8);
  // Bytes that are not valid GB18030 are kept as Latin-1, one character per byte.
  return QString::fromLatin1(bytes);
}

QByteArray ToGbk(const QString& text) {
  QByteArray out;
  if (Convert("GB18030", "UTF-8", text.toUtf8(), &out)) return out;
  return text.toUtf8();
}

QString DecodeLocalText(const QByteArray& bytes) {
  // UTF-8 with decoding errors falls through to GB18030; a leading byte order mark is dropped from
  // UTF-8 text.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) {
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
  }
  return FromGbk(bytes);
}

QString JoinPath(const QString& dir, const QString& name) {
  if (dir.isEmpty()) return name;
  if (dir.endsWith(QLatin1Char('/'))) return dir + name;
  return dir + QLatin1Char('/') + name;
}

}  // namespace vd
