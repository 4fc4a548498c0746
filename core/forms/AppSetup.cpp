/*
 * Sets up every windowed program: Chinese Qt texts, the window icon and the application-wide
 * dialog watcher. The icon is painted at five sizes, each a rounded dark-blue square with a white
 * bold V, so Qt can pick the closest size for each use.
 */
#include "AppSetup.h"

#include "FileDialogs.h"
#include "QtTexts.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace vd {

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x79));
    p.setPen(Qt::NoPen);
    // Corner radius and glyph size scale with the square: at 48 px the radius is 8 px and the font
    // is 36 px.
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(size * 3 / 4);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("V"));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void PrepareApplication(QApplication& app) {
  // Qt's own texts (file dialogs, standard buttons, context menus) in Chinese.
  InstallChineseQtTexts(app);
  QApplication::setWindowIcon(ProgramIcon());
  InstallDialogDefaults(app);
}

}  // namespace vd
