/*
 * Shows a RowSet as a flat read-only table. setRows maps the wanted column names to row-set
 * indexes once, inside a model reset. data reads each cell through that map.
 */
#include "RowSetModel.h"

namespace vd {

void RowSetModel::setRows(RowSet rows, const QStringList& columns, const QStringList& titles) {
  beginResetModel();
  rows_ = std::move(rows);
  columns_.clear();
  const QStringList names = columns.isEmpty() ? rows_.columns() : columns;
  // data shows any negative index as an empty cell.
  for (const QString& c : names) columns_ << rows_.columnIndex(c);
  titles_ = titles.isEmpty() ? names : titles;
  endResetModel();
}

int RowSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.rowCount(); }
int RowSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_.size(); }

QVariant RowSetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.rowCount()) return {};
  const int column = columns_.value(index.column(), -1);
  if (column < 0) return {};
  const QVariant v = rows_.value(index.row(), column);
  // A null value shows as empty text. Anything else is trimmed, so "  张三 " displays as "张三".
  return v.isNull() ? QString() : v.toString().trimmed();
}

QVariant RowSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers count from one, so section 0 reads 1.
  if (orientation == Qt::Vertical) return section + 1;
  return titles_.value(section);
}

}  // namespace vd
