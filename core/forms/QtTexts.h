// Qt's own texts and formats in the operators' language, for every program with windows (the
// client and pixmora alike): its dialogs, standard buttons and context menus in Chinese, and
// the sizes and dates in its file dialogs as a Chinese system writes them.
#pragma once

class QCoreApplication;

namespace vd {

// Before the application object exists: Qt's own formatting of sizes and dates in its dialogs
// (the file dialogs' columns) follows the locale of the environment, read at start; a
// workstation whose environment is not Chinese gets the Chinese one for this program.
void PrepareLocaleEnvironment();
// The Chinese locale as the default, and Qt's Chinese texts installed (with the few its
// catalogue lacks); without the translations installed Qt's texts stay English.
void InstallChineseQtTexts(QCoreApplication& app);

}  // namespace vd
