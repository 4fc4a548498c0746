// What every program with windows sets up first: the operators' locale and language (Qt's
// own dialogs and buttons in Chinese) and the program's icon.
#pragma once

#include <QIcon>

class QApplication;

namespace vd {

// Before the application object exists: Qt's own formatting of sizes and dates in its dialogs
// (the file dialogs' columns) follows the locale of the environment, read at start; a
// workstation whose environment is not Chinese gets the Chinese one for this program.
void PrepareLocaleEnvironment();
void PrepareApplication(QApplication& app);
// The program's icon, drawn here so that no picture file has to travel with it.
QIcon ProgramIcon();

}  // namespace vd
