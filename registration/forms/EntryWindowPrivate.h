// What the entry window's sources share: the window's private state and the code of a
// "code-name" entry.
#pragma once

#include "EntryWindow.h"

#include "FieldConf.h"
#include "Helpers.h"

#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QTreeWidgetItem>
#include <QVector>

namespace vd {

struct EntryWindow::Private {
  // How a control holds its field of the record. Load, collect and clear all read the one
  // table below, in its order (the qualification type comes before the teaching subject,
  // whose tree it switches).
  enum class Kind {
    Edit,      // text as it stands (collected trimmed)
    Pick,      // a pick list: the code before "-"
    TreeCode,  // a tree combo: shows the node whose caption holds the code, keeps the code
    Text,      // an editable combo's text
    Date,      // yyyy-MM-dd; left alone when the column is empty
    Check,     // a Boolean column
  };
  struct Binding {
    QWidget* control;
    Kind kind;
    QString VdRcd::*text = nullptr;
    bool VdRcd::*flag = nullptr;
    QString cleared = {};  // what 清除 leaves in an edit or combo
  };
  QVector<Binding> bindings;
  QVector<FieldDescription> fields;
  QHash<QTreeWidgetItem*, int> majorPositions;  // absolute depth-first index in tvSxzy
  QGridLayout* grid = nullptr;
  QWidget* panel = nullptr;
  QScrollArea* scroll = nullptr;
  QLabel* hint = nullptr;
  // The form's fields in their order; arranged in one or two label-field pairs a row,
  // whichever the width allows, so that nothing needs horizontal scrolling.
  struct Placed {
    QLabel* label;
    QWidget* field;
    bool wide;
  };
  QVector<Placed> placed;
  int pairs = 0;
  int labelCap = 0;
};

// The code of a "code-name" entry of a pick list or tree combo.
inline QString EntryCode(const QString& entry) { return TextBefore(QStringLiteral("-"), entry).trimmed(); }

}  // namespace vd
