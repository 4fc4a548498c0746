// The file dialogs as the operators meet them: large enough for their columns, sizes in KB as
// their system shows them, starting in the workspace or where the same choice was last made,
// never in the system user's home folder; and a print-to-file name in the workspace.
#pragma once

#include <QFileDialog>
#include <QString>

class QApplication;

namespace vd {

// Where a dialog for `purpose` (its title) opens, for the folder or file the caller proposes:
// the folder of the last choice made for the same purpose (with the proposed file name), else
// the proposal; the workspace instead of a proposal that is empty or the home folder itself.
QString StartingPoint(const QString& purpose, const QString& proposed);
// Remembers the folder of a choice for its purpose (for this run of the program).
void RememberChoice(const QString& purpose, const QString& chosen);

// A file dialog of ours: Qt's own (so that all of this applies), in detail view, sized for its
// columns within the screen, sizes in KB, starting where StartingPoint says.
void PrepareFileDialog(QFileDialog& dialog, const QString& purpose, const QString& proposed);

// A file size as the operators' system lists it: whole KB, rounded up ("1 KB", "1,234 KB").
QString SizeInKb(qint64 bytes);

// Watches the dialogs Qt makes itself (the print dialog, the file dialogs it opens): the print
// dialog's file name goes to the workspace instead of the home folder, file dialogs are sized
// for their columns. Installed once on the application.
void InstallDialogDefaults(QApplication& app);

}  // namespace vd
