/*
 * Maps ToolSettings to the keys of the settings profile through tables of key, member pointer and
 * range, so one loop reads and another writes each group of integers. Read takes each missing or
 * non-numeric key from a default-constructed ToolSettings and clamps integers into their range;
 * the writers store the members unchanged. Options, layout and viewer values are written by
 * separate methods, so each is saved only at the moment its caller chooses.
 */
#include "forms/ToolSettings.h"

#include "pxedit/Image.h"

#include <QSettings>

#include <algorithm>

namespace pixmora {

namespace {
// A stored value that is not a number (ok false) gives the fallback, as a missing key does.
int Int(QSettings& s, const char* key, int fallback) {
  bool ok = false;
  const int v = s.value(QString::fromLatin1(key), fallback).toInt(&ok);
  return ok ? v : fallback;
}
QString Text(QSettings& s, const char* key, const QString& fallback) {
  return s.value(QString::fromLatin1(key), fallback).toString();
}

// The integer keys, with the member each fills and the range it is kept in; a switch (0 or 1)
// takes any non-zero value as on.
struct IntKey {
  const char* key;
  // Pointer to the int member the key fills, so the same table serves reading and writing.
  int ToolSettings::*field;
  int min, max;
  bool isSwitch = false;
};
struct TextKey {
  const char* key;
  QString ToolSettings::*field;
};
// A bound of 2^30 leaves a value practically unclamped while min and max stay valid ints.
constexpr int kAny = 1 << 30;

// fontHeight is limited to plus or minus pxedit::kMaxTextPixels; the other font fields are kept
// within the kAny bounds only.
const IntKey kOptionInts[] = {
    {"m_bResize", &ToolSettings::resize, 0, 1, true},
    {"m_bRotate", &ToolSettings::rotate, 0, 1, true},
    {"m_bStamp", &ToolSettings::stamp, 0, 1, true},
    {"m_bRename", &ToolSettings::rename, 0, 1, true},
    {"m_bSharpen", &ToolSettings::sharpen, 0, 1, true},
    {"m_bDontEnlarge", &ToolSettings::dontEnlarge, 0, 1, true},
    {"bProportion", &ToolSettings::proportion, -kAny, kAny},
    {"m_nFormatType", &ToolSettings::formatType, 0, 6},
    {"m_nResizeType", &ToolSettings::resizeType, 0, 3},
    {"m_nWidth", &ToolSettings::width, 1, 1'000'000},
    {"m_nHeight", &ToolSettings::height, 1, 1'000'000},
    {"m_nrotateType", &ToolSettings::rotateType, 0, 2},
    {"Output Quality", &ToolSettings::quality, 1, 100},
    {"fontHeight", &ToolSettings::fontHeight, -pxedit::kMaxTextPixels, pxedit::kMaxTextPixels},
    {"fontWidth", &ToolSettings::fontWidth, -kAny, kAny},
    {"fontEscapement", &ToolSettings::fontEscapement, -kAny, kAny},
    {"fontItalic", &ToolSettings::fontItalic, -kAny, kAny},
    {"fontWeight", &ToolSettings::fontWeight, -kAny, kAny},
    {"fontUnderline", &ToolSettings::fontUnderline, -kAny, kAny},
    {"fontStrickOut", &ToolSettings::fontStrikeOut, -kAny, kAny},
    {"fontCharSet", &ToolSettings::fontCharSet, -kAny, kAny},
    {"fcr", &ToolSettings::red, 0, 255},
    {"fcg", &ToolSettings::green, 0, 255},
    {"fcb", &ToolSettings::blue, 0, 255},
};
// Text values are read as stored, with no check.
const TextKey kOptionTexts[] = {
    {"OutDir", &ToolSettings::outDir},
    {"StampText", &ToolSettings::stampText},
    {"fontFaceName", &ToolSettings::fontFaceName},
    {"RenamePrefix", &ToolSettings::renamePrefix},
    {"RenameSuffix", &ToolSettings::renameSuffix},
    {"CurrentDirectory", &ToolSettings::currentDirectory},
};
const IntKey kViewerInts[] = {
    {"bViewFullSize", &ToolSettings::viewFullSize, 0, 1, true},
    {"bSildeShowDelay", &ToolSettings::slideShowDelay, 0, 100},
    {"iRed", &ToolSettings::viewerRed, 0, 255},
    {"iGreen", &ToolSettings::viewerGreen, 0, 255},
    {"iBlue", &ToolSettings::viewerBlue, 0, 255},
};

template <size_t N>
void ReadInts(QSettings& s, const IntKey (&keys)[N], ToolSettings& t) {
  // Each missing key falls back to the member's default, e.g. an absent m_nWidth gives 800.
  const ToolSettings defaults;
  for (const IntKey& k : keys) {
    const int v = Int(s, k.key, defaults.*k.field);
    // For example, an Output Quality of 150 becomes 100, a width of 0 becomes 1, and a switch
    // stored as 7 becomes 1.
    t.*k.field = k.isSwitch ? (v != 0 ? 1 : 0) : std::clamp(v, k.min, k.max);
  }
}
template <size_t N>
void WriteInts(QSettings& s, const IntKey (&keys)[N], const ToolSettings& t) {
  // Written as held, without clamping.
  for (const IntKey& k : keys) s.setValue(QString::fromLatin1(k.key), t.*k.field);
}
}  // namespace

void ToolSettings::Read(QSettings& s) {
  const ToolSettings d;
  ReadInts(s, kOptionInts, *this);
  ReadInts(s, kViewerInts, *this);
  for (const TextKey& k : kOptionTexts) this->*k.field = Text(s, k.key, d.*k.field);
  recentOutDirs.clear();
  // OutputDir1 to OutputDir5 are read in order; only OutputDir1 falls back to the default output
  // folder, and empty ones are dropped, so the list holds at most five entries.
  for (int i = 1; i <= 5; ++i) {
    const QString v =
        Text(s, QStringLiteral("OutputDir%1").arg(i).toLatin1().constData(), i == 1 ? d.outDir : QString());
    if (!v.isEmpty()) recentOutDirs << v;
  }
  auto rect = [&](const char* prefix) {
    const QString p = QString::fromLatin1(prefix);
    // A rectangle counts as saved when its _left key exists; the other three then read 0 if
    // absent.
    if (!s.contains(p + QStringLiteral("_left"))) return QRect();
    return QRect(QPoint(s.value(p + QStringLiteral("_left")).toInt(), s.value(p + QStringLiteral("_top")).toInt()),
                 QPoint(s.value(p + QStringLiteral("_right")).toInt(), s.value(p + QStringLiteral("_bottom")).toInt()));
  };
  splitVertical = rect("rtSplitVer");
  splitHorizontal = rect("rtSplitHor");
  dialogTopLeft = QPoint(Int(s, "rtDlg_left", 0), Int(s, "rtDlg_top", 0));
  // Only the x and cx keys are tested; a missing y or cy reads as 0.
  hasPosition = s.contains(QStringLiteral("ptMainDlgPos_x")) && s.contains(QStringLiteral("szMainDlg_cx"));
  mainPosition = QPoint(Int(s, "ptMainDlgPos_x", 0), Int(s, "ptMainDlgPos_y", 0));
  mainSize = QSize(Int(s, "szMainDlg_cx", 0), Int(s, "szMainDlg_cy", 0));
  maximized = Int(s, "bMaximized", 0);
  heightListSel = Int(s, "nHeightListSel", 0);
}

void ToolSettings::WriteOptions(QSettings& s) const {
  WriteInts(s, kOptionInts, *this);
  for (const TextKey& k : kOptionTexts) s.setValue(QString::fromLatin1(k.key), this->*k.field);
  // All five slots are written, with empty strings past the list's end, so folders dropped from
  // the list do not linger in the profile.
  for (int i = 0; i < 5; ++i)
    s.setValue(QStringLiteral("OutputDir%1").arg(i + 1), i < recentOutDirs.size() ? recentOutDirs[i] : QString());
}

// CurrentDirectory is also one of the option texts, so it is written both here and by
// WriteOptions.
void ToolSettings::WriteLayout(QSettings& s) const {
  auto rect = [&](const char* prefix, const QRect& r) {
    const QString p = QString::fromLatin1(prefix);
    s.setValue(p + QStringLiteral("_left"), r.left());
    s.setValue(p + QStringLiteral("_top"), r.top());
    s.setValue(p + QStringLiteral("_right"), r.right());
    s.setValue(p + QStringLiteral("_bottom"), r.bottom());
  };
  rect("rtSplitVer", splitVertical);
  rect("rtSplitHor", splitHorizontal);
  s.setValue(QStringLiteral("rtDlg_left"), dialogTopLeft.x());
  s.setValue(QStringLiteral("rtDlg_top"), dialogTopLeft.y());
  s.setValue(QStringLiteral("ptMainDlgPos_x"), mainPosition.x());
  s.setValue(QStringLiteral("ptMainDlgPos_y"), mainPosition.y());
  s.setValue(QStringLiteral("szMainDlg_cx"), mainSize.width());
  s.setValue(QStringLiteral("szMainDlg_cy"), mainSize.height());
  s.setValue(QStringLiteral("bMaximized"), maximized);
  s.setValue(QStringLiteral("nHeightListSel"), heightListSel);
  s.setValue(QStringLiteral("CurrentDirectory"), currentDirectory);
}

void ToolSettings::WriteViewer(QSettings& s) const { WriteInts(s, kViewerInts, *this); }

// Turns the stored logical-font fields into a QFont: fontHeight -16 gives 16 pixels, 0 gives the
// default 16, and a weight of 0 gives 400, other weights being clamped to 100..900.
QFont ToolSettings::Font() const {
  QFont f(fontFaceName);
  f.setPixelSize(std::max(1, std::abs(fontHeight == 0 ? 16 : fontHeight)));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(fontWeight == 0 ? 400 : fontWeight, 100, 900)));
  f.setItalic(fontItalic != 0);
  f.setUnderline(fontUnderline != 0);
  f.setStrikeOut(fontStrikeOut != 0);
  return f;
}

void ToolSettings::SetFont(const QFont& f) {
  fontFaceName = f.family();
  // Without a pixel size the point size is converted at 96 pixels per inch with rounding: 10
  // points give 13.33 + 0.5, truncated to 13.
  const int px = f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(f.pointSizeF() * 96 / 72 + 0.5);
  // Stored negative; Font takes the absolute value back.
  fontHeight = -std::max(1, px);
  // Width and escapement are reset; fontCharSet keeps its value.
  fontWidth = 0;
  fontEscapement = 0;
  fontWeight = static_cast<int>(f.weight());  // the same 100-900 scale as the font record
  fontItalic = f.italic() ? 1 : 0;
  fontUnderline = f.underline() ? 1 : 0;
  fontStrikeOut = f.strikeOut() ? 1 : 0;
}

QStringList RememberOutputFolder(QStringList recent, const QString& folder) {
  // An empty folder changes nothing but the cut to five.
  if (folder.isEmpty()) return recent.mid(0, 5);
  const QStringList firstFive = recent.mid(0, 5);
  // For example, [A B C D E F] with F gives [F A B C D], and with C stays [A B C D E].
  if (!firstFive.contains(folder)) recent.prepend(folder);
  return recent.mid(0, 5);
}

}  // namespace pixmora
