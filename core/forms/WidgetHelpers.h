// Helpers for pick lists and code trees in windows.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace vd {

class RowSet;

// Selects the first entry whose code (text before "-") equals the trimmed code, or no
// entry (-1); the combo's change handling runs either way. Returns the index.
int SelectComboByCode(QComboBox* combo, const QString& code);
// Selects and expands the node whose code is the text, else (depth first) the first node
// whose caption contains the text; returns its trimmed caption, empty when none.
QString FindTreeNode(QTreeWidget* tree, const QString& text);
// Fills the tree from rows with id, name and parentid, hung under the root key.
void LoadCodeTree(const RowSet& rows, QTreeWidget* tree, const QString& rootKey = QStringLiteral("001"));
// Fills a pick list with code "-" name entries of a dictionary row set.
void FillPickList(QComboBox* combo, const RowSet& rows);

// Controls named after their component, as the windows use them.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int maxLength = 0);
// Lets the field hold at most `characters` characters (code points: a character beyond the
// basic plane counts once, where QLineEdit's own limit counts it twice).
void LimitCharacters(QLineEdit* edit, int characters);
// A date picker showing yyyy-MM-dd with a calendar, set to today.
QDateEdit* MakeDateEdit(QWidget* parent, const char* name);
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& caption);
// Search conditions: each switch beside its input, `perRow` pairs a row from `firstRow` on;
// an input is enabled only while its switch is ticked.
void PlaceConditions(QGridLayout* grid, const QList<QPair<QCheckBox*, QWidget*>>& pairs, int perRow, int firstRow = 0);
// A button that does not take Enter for itself.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption);

// The mouse wheel over the widget scrolls what contains it (a form in a scroll area) instead
// of changing the widget's value: values change only by the operator's choice.
void PassWheelOn(QWidget* widget);
// Calls `left` every time the widget loses the keyboard focus, also when nothing changed.
void OnFocusOut(QWidget* widget, std::function<void()> left);

}  // namespace vd
