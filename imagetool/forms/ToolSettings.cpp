#include "forms/ToolSettings.h"

#include <QSettings>

#include <algorithm>

namespace pixmora {

namespace {
int Int(QSettings& s, const char* key, int fallback) {
  bool ok = false;
  const int v = s.value(QString::fromLatin1(key), fallback).toInt(&ok);
  return ok ? v : fallback;
}
QString Text(QSettings& s, const char* key, const QString& fallback) {
  return s.value(QString::fromLatin1(key), fallback).toString();
}
}  // namespace

void ToolSettings::Read(QSettings& s) {
  const ToolSettings d;
  resize = Int(s, "m_bResize", d.resize) != 0;
  rotate = Int(s, "m_bRotate", d.rotate) != 0;
  stamp = Int(s, "m_bStamp", d.stamp) != 0;
  rename = Int(s, "m_bRename", d.rename) != 0;
  sharpen = Int(s, "m_bSharpen", d.sharpen) != 0;
  dontEnlarge = Int(s, "m_bDontEnlarge", d.dontEnlarge) != 0;
  proportion = Int(s, "bProportion", d.proportion);
  formatType = std::clamp(Int(s, "m_nFormatType", d.formatType), 0, 6);
  resizeType = std::clamp(Int(s, "m_nResizeType", d.resizeType), 0, 3);
  width = std::clamp(Int(s, "m_nWidth", d.width), 1, 1'000'000);
  height = std::clamp(Int(s, "m_nHeight", d.height), 1, 1'000'000);
  rotateType = std::clamp(Int(s, "m_nrotateType", d.rotateType), 0, 2);
  quality = std::clamp(Int(s, "Output Quality", d.quality), 1, 100);
  outDir = Text(s, "OutDir", d.outDir);
  recentOutDirs.clear();
  for (int i = 1; i <= 5; ++i) {
    const QString v =
        Text(s, QStringLiteral("OutputDir%1").arg(i).toLatin1().constData(), i == 1 ? d.outDir : QString());
    if (!v.isEmpty()) recentOutDirs << v;
  }
  stampText = Text(s, "StampText", d.stampText);
  fontHeight = Int(s, "fontHeight", d.fontHeight);
  fontWidth = Int(s, "fontWidth", d.fontWidth);
  fontEscapement = Int(s, "fontEscapement", d.fontEscapement);
  fontItalic = Int(s, "fontItalic", d.fontItalic);
  fontWeight = Int(s, "fontWeight", d.fontWeight);
  fontUnderline = Int(s, "fontUnderline", d.fontUnderline);
  fontStrikeOut = Int(s, "fontStrickOut", d.fontStrikeOut);
  fontCharSet = Int(s, "fontCharSet", d.fontCharSet);
  fontFaceName = Text(s, "fontFaceName", d.fontFaceName);
  red = std::clamp(Int(s, "fcr", d.red), 0, 255);
  green = std::clamp(Int(s, "fcg", d.green), 0, 255);
  blue = std::clamp(Int(s, "fcb", d.blue), 0, 255);
  renamePrefix = Text(s, "RenamePrefix", d.renamePrefix);
  renameSuffix = Text(s, "RenameSuffix", d.renameSuffix);
  currentDirectory = Text(s, "CurrentDirectory", d.currentDirectory);
  autoClose = Int(s, "AutoClose", d.autoClose);
  progress = Int(s, "Progress", d.progress);
  viewFullSize = Int(s, "bViewFullSize", d.viewFullSize);
  slideShowDelay = std::clamp(Int(s, "bSildeShowDelay", d.slideShowDelay), 0, 100);
  viewerRed = std::clamp(Int(s, "iRed", d.viewerRed), 0, 255);
  viewerGreen = std::clamp(Int(s, "iGreen", d.viewerGreen), 0, 255);
  viewerBlue = std::clamp(Int(s, "iBlue", d.viewerBlue), 0, 255);
  auto rect = [&](const char* prefix) {
    const QString p = QString::fromLatin1(prefix);
    if (!s.contains(p + QStringLiteral("_left"))) return QRect();
    return QRect(QPoint(s.value(p + QStringLiteral("_left")).toInt(), s.value(p + QStringLiteral("_top")).toInt()),
                 QPoint(s.value(p + QStringLiteral("_right")).toInt(), s.value(p + QStringLiteral("_bottom")).toInt()));
  };
  splitVertical = rect("rtSplitVer");
  splitHorizontal = rect("rtSplitHor");
  dialogTopLeft = QPoint(Int(s, "rtDlg_left", 0), Int(s, "rtDlg_top", 0));
  hasPosition = s.contains(QStringLiteral("ptMainDlgPos_x")) && s.contains(QStringLiteral("szMainDlg_cx"));
  mainPosition = QPoint(Int(s, "ptMainDlgPos_x", 0), Int(s, "ptMainDlgPos_y", 0));
  mainSize = QSize(Int(s, "szMainDlg_cx", 0), Int(s, "szMainDlg_cy", 0));
  maximized = Int(s, "bMaximized", 0);
  heightListSel = Int(s, "nHeightListSel", 0);
}

void ToolSettings::WriteOptions(QSettings& s) const {
  s.setValue(QStringLiteral("m_bResize"), resize);
  s.setValue(QStringLiteral("m_bRotate"), rotate);
  s.setValue(QStringLiteral("m_bStamp"), stamp);
  s.setValue(QStringLiteral("m_bRename"), rename);
  s.setValue(QStringLiteral("m_bSharpen"), sharpen);
  s.setValue(QStringLiteral("m_bDontEnlarge"), dontEnlarge);
  s.setValue(QStringLiteral("bProportion"), proportion);
  s.setValue(QStringLiteral("m_nFormatType"), formatType);
  s.setValue(QStringLiteral("m_nResizeType"), resizeType);
  s.setValue(QStringLiteral("m_nWidth"), width);
  s.setValue(QStringLiteral("m_nHeight"), height);
  s.setValue(QStringLiteral("m_nrotateType"), rotateType);
  s.setValue(QStringLiteral("Output Quality"), quality);
  s.setValue(QStringLiteral("OutDir"), outDir);
  for (int i = 0; i < 5; ++i)
    s.setValue(QStringLiteral("OutputDir%1").arg(i + 1), i < recentOutDirs.size() ? recentOutDirs[i] : QString());
  s.setValue(QStringLiteral("StampText"), stampText);
  s.setValue(QStringLiteral("fontHeight"), fontHeight);
  s.setValue(QStringLiteral("fontWidth"), fontWidth);
  s.setValue(QStringLiteral("fontEscapement"), fontEscapement);
  s.setValue(QStringLiteral("fontItalic"), fontItalic);
  s.setValue(QStringLiteral("fontWeight"), fontWeight);
  s.setValue(QStringLiteral("fontUnderline"), fontUnderline);
  s.setValue(QStringLiteral("fontStrickOut"), fontStrikeOut);
  s.setValue(QStringLiteral("fontCharSet"), fontCharSet);
  s.setValue(QStringLiteral("fontFaceName"), fontFaceName);
  s.setValue(QStringLiteral("fcr"), red);
  s.setValue(QStringLiteral("fcg"), green);
  s.setValue(QStringLiteral("fcb"), blue);
  s.setValue(QStringLiteral("RenamePrefix"), renamePrefix);
  s.setValue(QStringLiteral("RenameSuffix"), renameSuffix);
  s.setValue(QStringLiteral("CurrentDirectory"), currentDirectory);
}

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

void ToolSettings::WriteViewer(QSettings& s) const {
  s.setValue(QStringLiteral("bViewFullSize"), viewFullSize);
  s.setValue(QStringLiteral("bSildeShowDelay"), slideShowDelay);
  s.setValue(QStringLiteral("iRed"), viewerRed);
  s.setValue(QStringLiteral("iGreen"), viewerGreen);
  s.setValue(QStringLiteral("iBlue"), viewerBlue);
}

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
  const int px = f.pixelSize() > 0 ? f.pixelSize() : static_cast<int>(f.pointSizeF() * 96 / 72 + 0.5);
  fontHeight = -std::max(1, px);
  fontWidth = 0;
  fontEscapement = 0;
  fontWeight = static_cast<int>(f.weight());  // the same 100-900 scale as the font record
  fontItalic = f.italic() ? 1 : 0;
  fontUnderline = f.underline() ? 1 : 0;
  fontStrikeOut = f.strikeOut() ? 1 : 0;
}

QStringList RememberOutputFolder(QStringList recent, const QString& folder) {
  if (folder.isEmpty()) return recent.mid(0, 5);
  const QStringList firstFive = recent.mid(0, 5);
  if (!firstFive.contains(folder)) recent.prepend(folder);
  return recent.mid(0, 5);
}

}  // namespace pixmora
