// The main window's 数据备份 and 数据恢复.
#pragma once

#include <functional>

class QLabel;
class QWidget;

namespace vd {

// Proposes "bmk" + the batch id, asks before replacing a file, copies the open database.
// `status` (may be null) shows what is being done.
void BackupCommand(QWidget* parent, QLabel* status);

// Asks, lets the operator choose a backup and restores it when it is of the same batch;
// `restored` then reloads the batch values and the entry window.
void RestoreCommand(QWidget* parent, QLabel* status, const std::function<void()>& restored);

}  // namespace vd
