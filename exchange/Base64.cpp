/*
 * Encodes and decodes Base64 in the standard alphabet, with CR LF after every 19 groups, for whole
 * byte arrays and for streams, and checks decoded photographs for the JPEG start marker. All
 * encoding goes through EncodeBlock, which carries the position in the current line across calls,
 * so a stream's blocks join into one continuous text. Decoding keeps only alphabet characters and
 * "=". DecodePacket turns each group of four into bytes; DecodeBytes decodes a whole array in one
 * pass, and DecodeGroups keeps a partial group pending between stream chunks. A one-character tail
 * is dropped, and a two- or three-character tail is decoded as if padded.
 */
#include "Base64.h"

#include "Errors.h"

#include <QBuffer>
#include <QIODevice>

#include <algorithm>

namespace vd {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineGroups = 19;  // 76 characters

// Every byte maps to -1 except the 64 alphabet characters, which map to their index. "=" also
// stays -1, so code that accepts it tests for it separately. Being constexpr, the table is filled
// at compile time.
struct DecodeTable {
  signed char value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable kDecode;

// Accepts the alphabet and "=", the characters a decoder keeps; line breaks, spaces and anything
// else are skipped.
bool IsBase64(char c) { return c == '=' || kDecode.value[static_cast<unsigned char>(c)] >= 0; }

// Encodes `size` bytes, continuing the line of `groupsInLine` groups (written straight into
// the output: photographs are tens of kilobytes and there are thousands of them).
void EncodeBlock(const char* data, qint64 size, QByteArray* out, int* groupsInLine) {
  const qint64 groups = (size + 2) / 3;
  const qsizetype start = out->size();
  // Reserves the most this block can need and trims it at the end: four characters a group, plus a
  // CR LF for each full line and one more, because a line begun by an earlier call may be
  // completed here. For 510 bytes, 170 groups give 680 characters and 170 / 19 + 1 = 9 breaks, 698
  // bytes in all.
  out->resize(start + qsizetype(groups * 4 + (groups / kLineGroups + 1) * 2));
  char* p = out->data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  qint64 i = 0;
  // Full groups of three bytes: the 24 bits are split into four six-bit indexes, highest first.
  for (; i + 3 <= size; i += 3) {
    const quint32 packed = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
    p[0] = kAlphabet[packed >> 18];
    p[1] = kAlphabet[(packed >> 12) & 63];
    p[2] = kAlphabet[(packed >> 6) & 63];
    p[3] = kAlphabet[packed & 63];
    p += 4;
    // groupsInLine persists across calls, so a later block can complete a line and the break still
    // falls after 76 characters.
    if (++*groupsInLine == kLineGroups) {
      p[0] = '\r', p[1] = '\n';
      p += 2;
      *groupsInLine = 0;
    }
  }
  // One or two bytes are left. EncodePacket writes "=" for each missing one, so one byte gives two
  // characters and "==".
  if (i < size) {
    const int count = int(size - i);
    quint32 packed = quint32(in[i]) << 16;
    if (count > 1) packed |= quint32(in[i + 1]) << 8;
    EncodePacket(packed, count, p);
    p += 4;
    if (++*groupsInLine == kLineGroups) {
      p[0] = '\r', p[1] = '\n';
      p += 2;
      *groupsInLine = 0;
    }
  }
  out->resize(p - out->data());
}

// Decodes the complete groups of `pending` (alphabet characters and "=") into `out`; what
// is left over stays in `pending`. At the end a short last group counts as padded.
void DecodeGroups(QByteArray* pending, QByteArray* out, bool atEnd) {
  qsizetype i = 0;
  // Only complete groups of four are decoded here; a group cut by a chunk boundary waits for the
  // next chunk.
  for (; i + 4 <= pending->size(); i += 4) {
    int count = 0;
    const quint32 packed = DecodePacket(pending->constData() + i, &count);
    for (int k = 0; k < count; ++k) out->append(char((packed >> (16 - 8 * k)) & 0xFF));
  }
  // At the end, two or three leftover characters are padded with "=" and decoded; a single one
  // cannot hold a byte and is removed with the rest.
  if (atEnd && pending->size() - i >= 2) {
    char group[4] = {'=', '=', '=', '='};
    for (qsizetype k = i; k < pending->size(); ++k) group[k - i] = pending->at(k);
    int count = 0;
    const quint32 packed = DecodePacket(group, &count);
    for (int k = 0; k < count; ++k) out->append(char((packed >> (16 - 8 * k)) & 0xFF));
    i = pending->size();
  }
  // Keeps the unfinished group for the next call, or empties pending at the end.
  pending->remove(0, atEnd ? pending->size() : i);
}

}  // namespace

// A count of 1 gives two characters and "==", a count of 2 gives three characters and "="; the &
// 63 keeps every index inside the alphabet.
void EncodePacket(quint32 packed, int count, char out[4]) {
  out[0] = kAlphabet[(packed >> 18) & 63];
  out[1] = kAlphabet[(packed >> 12) & 63];
  out[2] = count > 1 ? kAlphabet[(packed >> 6) & 63] : '=';
  out[3] = count > 2 ? kAlphabet[packed & 63] : '=';
}

// Each valid character fills its six bits from the top; "=" or a foreign character adds nothing
// and caps the byte count. Tracing "QQ==": the "=" at position 2 sets n to 1, and the one at
// position 3 would give 2, so n stays 1. "QUI=" gives 2, and an "=" in either of the first two
// positions gives 0.
quint32 DecodePacket(const char in[4], int* count) {
  quint32 packed = 0;
  int n = 3;
  for (int i = 0; i < 4; ++i) {
    const signed char v = in[i] == '=' ? -1 : kDecode.value[static_cast<unsigned char>(in[i])];
    if (v < 0) {
      // "=" (or a character outside the alphabet) ends the group's bytes here.
      n = std::min(n, i < 2 ? 0 : i - 1);
      continue;
    }
    packed |= quint32(v) << (18 - 6 * i);
  }
  if (count) *count = n;
  return packed;
}

void Base64EncodeStream(QIODevice& in, QIODevice& out) {
  // Blocks of 510 bytes: whole groups, so only the input's last group is short.
  char block[510];
  int groupsInLine = 0;
  QByteArray text;
  for (;;) {
    const qint64 got = in.read(block, sizeof block);
    if (got <= 0) break;
    text.clear();
    EncodeBlock(block, got, &text, &groupsInLine);
    if (out.write(text) != text.size()) throw VdError(QStringLiteral("Base64编码写入失败"));
    // A short read that reaches the end of the input ends the loop without one more read.
    if (got < qint64(sizeof block) && in.atEnd()) break;
  }
}

// Only alphabet characters and "=" reach pending, so line breaks and other text between or inside
// groups are gone before decoding.
void Base64DecodeStream(QIODevice& in, QIODevice& out) {
  QByteArray pending, bytes;
  char chunk[4096];
  for (;;) {
    const qint64 got = in.read(chunk, sizeof chunk);
    if (got <= 0) break;
    for (qint64 i = 0; i < got; ++i)
      if (IsBase64(chunk[i])) pending.append(chunk[i]);
    bytes.clear();
    DecodeGroups(&pending, &bytes, false);
    if (out.write(bytes) != bytes.size()) throw VdError(QStringLiteral("Base64解码写入失败"));
  }
  bytes.clear();
  // The final pass decodes a trailing group of two or three characters that came without padding.
  DecodeGroups(&pending, &bytes, true);
  if (out.write(bytes) != bytes.size()) throw VdError(QStringLiteral("Base64解码写入失败"));
}

// A text whose last line is full ends with CR LF; JpegToBase64 trims it and AppendBase64 chops it.
QByteArray Base64Encode(const QByteArray& bytes) {
  QByteArray text;
  int groupsInLine = 0;
  EncodeBlock(bytes.constData(), bytes.size(), &text, &groupsInLine);
  return text;
}

void AppendBase64(const QByteArray& bytes, QByteArray* out) {
  // start marks where this text begins, so only its own ending is examined. For example, 57 bytes
  // make 19 groups, one full 76-character line followed by CR LF, and that CR LF is removed.
  const qsizetype start = out->size();
  int groupsInLine = 0;
  EncodeBlock(bytes.constData(), bytes.size(), out, &groupsInLine);
  // The only blank the encoding can end with is the line break after a full last line.
  if (out->size() - start >= 2 && out->endsWith("\r\n")) out->chop(2);
}

namespace {

// One pass: foreign characters skipped, each full group decoded straight into the output.
QByteArray DecodeBytes(const char* text, qsizetype size) {
  // An upper bound on the output: three bytes for every four input characters, plus three for a
  // final short group padded below.
  QByteArray bytes(size / 4 * 3 + 3, Qt::Uninitialized);
  char* out = bytes.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + size;
  const signed char* v = kDecode.value;
  char group[4];
  int filled = 0;
  while (p < end) {
    // The common case, four alphabet characters in a row (a line holds nineteen such groups).
    if (filled == 0 && end - p >= 4) {
      // The fast path needs a group boundary. Once a foreign character or "=" has put the slow
      // path in the middle of a group, decoding goes byte by byte until that group is complete.
      const int a = v[p[0]], b = v[p[1]], c = v[p[2]], d = v[p[3]];
      // Table entries are -1 for "=" and foreign bytes, so the OR is negative as soon as any of
      // the four is, and that run goes to the slow path.
      if ((a | b | c | d) >= 0) {
        const quint32 packed = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
        out[0] = char(packed >> 16), out[1] = char(packed >> 8), out[2] = char(packed);
        out += 3, p += 4;
        continue;
      }
    }
    // The slow path takes one byte at a time, skips foreign ones and collects up to four.
    const char c = char(*p++);
    if (!IsBase64(c)) continue;
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    int count = 0;
    const quint32 packed = DecodePacket(group, &count);
    for (int k = 0; k < count; ++k) *out++ = char((packed >> (16 - 8 * k)) & 0xFF);
  }
  // A two- or three-character tail is decoded as if padded; a single leftover character is
  // dropped.
  if (filled >= 2) {
    for (int k = filled; k < 4; ++k) group[k] = '=';
    int count = 0;
    const quint32 packed = DecodePacket(group, &count);
    for (int k = 0; k < count; ++k) *out++ = char((packed >> (16 - 8 * k)) & 0xFF);
  }
  bytes.truncate(out - bytes.data());
  return bytes;
}

QByteArray CheckedJpeg(QByteArray bytes) {
  // Accepts only data of at least four bytes that begins with the JPEG start-of-image marker FF
  // D8. Anything else, an empty decode included, throws VdError.
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    throw VdError(QStringLiteral("照片数据不是JPEG图像"));
  return bytes;
}

}  // namespace

QByteArray Base64Decode(const QByteArray& text) { return DecodeBytes(text.constData(), text.size()); }

// trimmed removes the CR LF that ends a text whose last line is full.
QString JpegToBase64(const QByteArray& jpeg) { return QString::fromLatin1(Base64Encode(jpeg).trimmed()); }

// QString::toLatin1 turns characters outside Latin-1 into "?", which the decoder skips like any
// other foreign byte.
QByteArray Base64ToJpeg(const QString& text) { return CheckedJpeg(Base64Decode(text.toLatin1())); }

QByteArray Utf8Base64ToJpeg(const char* text, qsizetype size) { return CheckedJpeg(DecodeBytes(text, size)); }

}  // namespace vd
