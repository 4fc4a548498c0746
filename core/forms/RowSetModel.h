// A read-only grid model over a row set: chosen columns under their titles.
#pragma once

#include "Database.h"

#include <QAbstractTableModel>

namespace vd {

class RowSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit RowSetModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  // Shows the columns (by name; all of the set when empty) under the titles.
  void setRows(RowSet rows, const QStringList& columns = {}, const QStringList& titles = {});
  const RowSet& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  RowSet rows_;
  QVector<int> columns_;  // indexes into the row set
  QStringList titles_;
};

}  // namespace vd
