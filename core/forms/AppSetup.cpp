#include "AppSetup.h"

#include "FileDialogs.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>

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

namespace {

// The few texts of Qt's file dialogs that its Chinese catalogue lacks.
class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    static const QHash<QByteArray, QString> texts = {
        {"Folder", QStringLiteral("文件夹")},      {"Drive", QStringLiteral("驱动器")},
        {"File", QStringLiteral("文件")},          {"%1 File", QStringLiteral("%1 文件")},
        {"File Folder", QStringLiteral("文件夹")}, {"Alias", QStringLiteral("快捷方式")},
        {"Shortcut", QStringLiteral("快捷方式")}};
    return source ? texts.value(QByteArray(source)) : QString();
  }
};

bool IsChinese(const QByteArray& locale) { return locale.startsWith("zh"); }

}  // namespace

void PrepareLocaleEnvironment() {
  const QByteArray all = qgetenv("LC_ALL");
  const QByteArray effective = !all.isEmpty()                  ? all
                               : !qgetenv("LC_TIME").isEmpty() ? qgetenv("LC_TIME")
                                                               : qgetenv("LANG");
  if (!IsChinese(effective)) qputenv("LC_ALL", "zh_CN.UTF-8");
}

void PrepareApplication(QApplication& app) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(chinese);
  // Qt's own texts (file dialogs, standard buttons, context menus); without the
  // translations installed they stay English and nothing else changes.
  auto* translator = new QTranslator(&app);
  if (translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
  else
    delete translator;
  // Installed last, asked first: only for what the catalogue leaves empty.
  QApplication::installTranslator(new MissingQtTexts(&app));
  QApplication::setWindowIcon(ProgramIcon());
  InstallDialogDefaults(app);
}

}  // namespace vd
