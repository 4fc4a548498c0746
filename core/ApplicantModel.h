// The applicant list as a table model. It holds only the columns it shows (never the
// photograph); a whole record or a photo is read by id when it is needed.
#pragma once

#include "Database.h"

#include <QAbstractTableModel>

namespace vd {

class ApplicantModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ApplicantModel(Database& db, QObject* parent = nullptr);

  // Columns to hold (`id` is always held); headers default to the column names.
  void setColumns(const QStringList& columns, const QStringList& headers = {});
  const QStringList& columns() const { return columns_; }
  // Runs the select (over `bm`, any columns, any order) and keeps its rows.
  void open(const QString& select, const Params& params = {});
  bool isOpen() const { return open_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  QString id(int row) const;
  QString text(int row, const QString& column) const;
  // Every column of the row except the photo, read afresh by id.
  RowSet record(int row) const;
  // The photo bytes, read by id; empty when there is none.
  QByteArray photo(int row) const;

  // Keep the list in step with one changed row without reading the whole list again.
  // Appends the applicant with that id and makes it current; returns its row.
  int appendById(const QString& id);
  // Reads the row again from the table.
  void refreshRow(int row);
  // Drops the row; the current row moves to the next one (or the last).
  void removeListRow(int row);
  // Follows what other stations changed (Database::takeChangeNotices): an applicant added that
  // the list's select finds is appended, one changed is read again, one removed dropped; "*"
  // reads the list again. Only the rows named are read; the current applicant stays current.
  void followChanges(const QStringList& notices);

  // Sorts the held rows by a held column as the operator reads text (Chinese by pinyin), without
  // reading the list again; the current applicant stays current.
  void sortBy(const QString& column, bool ascending);
  // The title of a column.
  void setHeader(int section, const QString& text);

  int currentRow() const { return current_; }
  void setCurrentRow(int row);

 signals:
  // The current row moved (the list's "after scroll").
  void currentRowChanged(int row);

 private:
  QStringList readRow(const QString& id) const;
  int rowOf(const QString& id) const;
  void makeCurrent(const QString& id);

  Database& db_;
  QStringList columns_;
  QStringList headers_;
  QVector<QStringList> rows_;
  bool open_ = false;
  QString select_;
  Params params_;
  int current_ = -1;
};

}  // namespace vd
