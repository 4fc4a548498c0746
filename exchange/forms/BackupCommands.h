// The main window's 数据备份, 数据恢复 and 数据合并..., with what they reload afterwards.
#pragma once

namespace vd {

class MainWindow;

// Proposes "bmk" + the batch id, asks before replacing a file, copies the open database.
void BackupCommand(MainWindow& main);

// Asks, lets the operator choose a backup and restores it when it is of the same batch;
// then the main window's batch values and the entry window (cleared, built and shown again)
// follow the restored file.
void RestoreCommand(MainWindow& main);

// The merge window; after a merge the entry window reloads its list and current record.
void MergeCommand(MainWindow& main);

}  // namespace vd
