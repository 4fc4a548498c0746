/*
 * Sets up Chinese for Qt's own texts and formats. PrepareLocaleEnvironment works on the
 * environment before the application object reads it. InstallChineseQtTexts then makes Chinese the
 * default locale, loads Qt's Chinese catalogue, and adds a small fallback translator on top. Qt
 * asks the translator installed last first and moves on when it gets an empty answer.
 */
#include "QtTexts.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vd {

namespace {

// The few texts of Qt's file dialogs that its Chinese catalogue lacks.
class MissingQtTexts : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // It loads no catalogue file, so it declares itself non-empty here.
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    static const QHash<QByteArray, QString> texts = {
        {"Folder", QStringLiteral("文件夹")},      {"Drive", QStringLiteral("驱动器")},
        {"File", QStringLiteral("文件")},          {"%1 File", QStringLiteral("%1 文件")},
        {"File Folder", QStringLiteral("文件夹")}, {"Alias", QStringLiteral("快捷方式")},
        {"Shortcut", QStringLiteral("快捷方式")}};
    // An unknown or null source yields an empty string, so Qt goes on to the loaded catalogue. For
    // example, "Drive" gives 驱动器.
    return source ? texts.value(QByteArray(source)) : QString();
  }
};

bool IsChinese(const QByteArray& locale) { return locale.startsWith("zh"); }

}  // namespace

void PrepareLocaleEnvironment() {
  const QByteArray all = qgetenv("LC_ALL");
  // The precedence is LC_ALL, then LC_TIME, then LANG. With LC_ALL empty, LC_TIME "en_GB.UTF-8"
  // and LANG "zh_CN", the effective value is en_GB, so LC_ALL gets forced.
  const QByteArray effective = !all.isEmpty()                  ? all
                               : !qgetenv("LC_TIME").isEmpty() ? qgetenv("LC_TIME")
                                                               : qgetenv("LANG");
  if (!IsChinese(effective)) qputenv("LC_ALL", "zh_CN.UTF-8");
}

void InstallChineseQtTexts(QCoreApplication& app) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(chinese);
  auto* translator = new QTranslator(&app);
  // When no catalogue is found, the translator is deleted instead of being installed empty.
  if (translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
  // Installed last, asked first: only for what the catalogue leaves empty.
  QCoreApplication::installTranslator(new MissingQtTexts(&app));
}

}  // namespace vd
