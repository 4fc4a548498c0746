// What every program with windows sets up first: the operators' locale and language (Qt's
// own dialogs and buttons in Chinese) and the program's icon.
#pragma once

#include "QtTexts.h"

#include <QIcon>

class QApplication;

namespace vd {

void PrepareApplication(QApplication& app);
// The program's icon, drawn here so that no picture file has to travel with it.
QIcon ProgramIcon();

}  // namespace vd
