/*
 * Holds, as text, the rows a caller's select finds in the `bm` table, for a chosen set of columns
 * that always starts with `id`; the full record and the photo are read by id only when asked for.
 * open() fills the rows, and appendById, refreshRow, removeListRow and followChanges then change
 * single rows without reading the list again. sortBy reorders the held rows in memory. All of
 * these keep current_ on the same applicant where they can, and announce a change of current row
 * through setCurrentRow. They use -2 in current_ as a value no row can match, so that the next
 * setCurrentRow always emits.
 */
#include "ApplicantModel.h"

#include "Schema.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace vd {

ApplicantModel::ApplicantModel(Database& db, QObject* parent) : QAbstractTableModel(parent), db_(db) {
  setColumns({QStringLiteral("id"), QStringLiteral("xm"), QStringLiteral("sfzh"), QStringLiteral("zgzl"),
              QStringLiteral("flag"), QStringLiteral("lrsj"), QStringLiteral("zsbh")});
}

void ApplicantModel::setColumns(const QStringList& columns, const QStringList& headers) {
  QStringList cols;
  cols << QStringLiteral("id");
  for (const QString& c : columns) {
    // The check runs before the reset, so a bad column leaves the model as it was. Comparison
    // ignores case, so "ID" is skipped here because `id` was already put first; other repeated
    // columns are kept.
    if (!IsSchemaColumn(QStringLiteral("bm"), c) || c.compare(QLatin1String("zp"), Qt::CaseInsensitive) == 0)
      throw DbError(QStringLiteral("not a list column of bm: %1").arg(c));
    if (c.compare(QLatin1String("id"), Qt::CaseInsensitive) != 0) cols << c;
  }
  // Changing columns drops the rows and clears open_, so open() must be called again before the
  // list shows anything.
  beginResetModel();
  columns_ = cols;
  headers_ = headers;
  rows_.clear();
  open_ = false;
  current_ = -1;
  endResetModel();
}

void ApplicantModel::open(const QString& select, const Params& params) {
  select_ = select;
  params_ = params;
  QStringList quoted;
  for (const QString& c : columns_) quoted << QStringLiteral("\"%1\"").arg(c);
  // The caller's select chooses rows and order; only the held columns are read.
  const QString sql = QStringLiteral("SELECT %1 FROM (%2) AS list").arg(quoted.join(QLatin1Char(',')), select);
  Statement st(db_, sql);
  st.bindAll(params);
  QVector<QStringList> rows;
  while (st.step()) {
    QStringList row;
    row.reserve(columns_.size());
    for (int i = 0; i < columns_.size(); ++i) {
      const QVariant v = st.column(i);
      // Null reads as an empty string; any other value is trimmed, so padded fixed-width text
      // compares equal to what the user typed.
      row << (v.isNull() ? QString() : v.toString().trimmed());
    }
    rows << row;
  }
  beginResetModel();
  rows_ = std::move(rows);
  open_ = true;
  // Row 0 of the new rows is another record than row 0 was: the current row is announced
  // again even where its number stays the same.
  current_ = -1;
  endResetModel();
  // With no rows this is setCurrentRow(-1) while current_ is -1, which still emits, because -1 is
  // always announced.
  setCurrentRow(rows_.isEmpty() ? -1 : 0);
}

int ApplicantModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }
int ApplicantModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_.size(); }

QVariant ApplicantModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole) return rows_[index.row()][index.column()];
  return {};
}

QVariant ApplicantModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Vertical headers count from 1, so row 0 shows 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < headers_.size()) return headers_[section];
  // headers_ may be shorter than columns_; the sections past its end fall back to the column name.
  return section < columns_.size() ? QVariant(columns_[section]) : QVariant();
}

// Column 0 is always `id`, because setColumns puts it first.
QString ApplicantModel::id(int row) const { return row >= 0 && row < rows_.size() ? rows_[row][0] : QString(); }

QString ApplicantModel::text(int row, const QString& column) const {
  if (row < 0 || row >= rows_.size()) return {};
  for (int i = 0; i < columns_.size(); ++i)
    if (columns_[i].compare(column, Qt::CaseInsensitive) == 0) return rows_[row][i];
  const RowSet r = record(row);
  return r.rowCount() && r.columnIndex(column) >= 0 ? r.text(0, column) : QString();
}

RowSet ApplicantModel::record(int row) const {
  QStringList quoted;
  for (const QString& c : ApplicantListColumns()) quoted << QStringLiteral("\"%1\"").arg(c);
  return db_.query(QStringLiteral("SELECT %1 FROM bm WHERE id = ?").arg(quoted.join(QLatin1Char(','))), {id(row)});
}

QByteArray ApplicantModel::photo(int row) const {
  return db_.scalar(QStringLiteral("SELECT zp FROM bm WHERE id = ?"), {id(row)}).toByteArray();
}

QStringList ApplicantModel::readRow(const QString& id) const {
  QStringList quoted;
  for (const QString& c : columns_) quoted << QStringLiteral("\"%1\"").arg(c);
  const RowSet rs =
      db_.query(QStringLiteral("SELECT %1 FROM bm WHERE id = ?").arg(quoted.join(QLatin1Char(','))), {id});
  QStringList row;
  if (rs.isEmpty()) return row;
  for (int i = 0; i < columns_.size(); ++i) {
    const QVariant v = rs.value(0, i);
    row << (v.isNull() ? QString() : v.toString().trimmed());
  }
  return row;
}

int ApplicantModel::appendById(const QString& id) {
  const QStringList row = readRow(id);
  if (row.isEmpty()) return -1;
  // The new row goes at the end whatever order the select would give it; it stays there until the
  // next open or sortBy.
  beginInsertRows({}, rows_.size(), rows_.size());
  rows_.append(row);
  endInsertRows();
  open_ = true;
  setCurrentRow(rows_.size() - 1);
  return rows_.size() - 1;
}

void ApplicantModel::refreshRow(int row) {
  if (row < 0 || row >= rows_.size()) return;
  const QStringList fresh = readRow(rows_[row][0]);
  // If the applicant is no longer in `bm`, the stale row stays as it was.
  if (fresh.isEmpty()) return;
  rows_[row] = fresh;
  emit dataChanged(index(row, 0), index(row, columns_.size() - 1));
}

void ApplicantModel::removeListRow(int row) {
  if (row < 0 || row >= rows_.size()) return;
  beginRemoveRows({}, row, row);
  rows_.removeAt(row);
  endRemoveRows();
  // Removing row 3 of 5 while row 3 is current leaves current at 3, now the next applicant; -2
  // makes that move announced.
  current_ = -2;  // force the notification
  setCurrentRow(rows_.isEmpty() ? -1 : qMin(row, int(rows_.size()) - 1));
}

int ApplicantModel::rowOf(const QString& id) const {
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i][0] == id) return i;
  return -1;
}

void ApplicantModel::makeCurrent(const QString& id) {
  const int row = rowOf(id);
  if (row < 0) return;
  current_ = -2;  // announced even where the number stays: the record may have changed
  setCurrentRow(row);
}

void ApplicantModel::followChanges(const QStringList& notices) {
  if (!open_ || notices.isEmpty()) return;
  const QString currentId = id(current_);
  // A wildcard, or more than 200 notices, costs a full reread. Select and params are copied
  // because open() takes them by reference and overwrites the very members they would refer to.
  if (notices.contains(QStringLiteral("*")) || notices.size() > 200) {
    const QString select = select_;
    const Params params = params_;
    open(select, params);
    // open() makes row 0 current, so the applicant who was current is sought again by id.
    if (!currentId.isEmpty() && rowOf(currentId) >= 0) makeCurrent(currentId);
    return;
  }
  QStringList quoted;
  for (const QString& c : columns_) quoted << QStringLiteral("\"%1\"").arg(c);
  for (const QString& notice : notices) {
    const QChar kind = notice.isEmpty() ? QChar() : notice[0];
    const QString changed = notice.mid(1);
    if (changed.isEmpty()) continue;
    const int row = rowOf(changed);
    // A change of an applicant the list lacks may have brought it in (an id given after a
    // merge, a change that the list's select now finds): read like an addition.
    if ((kind == QLatin1Char('I') || kind == QLatin1Char('U')) && row < 0) {
      // Only an applicant the list's own select finds joins it.
      Params params = params_;
      // The id goes last, after the select's own parameters, matching the placeholder added after
      // the wrapped select.
      params << changed;
      const RowSet rs = db_.query(
          QStringLiteral("SELECT %1 FROM (%2) AS list WHERE id = ?").arg(quoted.join(QLatin1Char(',')), select_),
          params);
      if (rs.isEmpty()) continue;
      QStringList values;
      for (int i = 0; i < columns_.size(); ++i) {
        const QVariant v = rs.value(0, i);
        values << (v.isNull() ? QString() : v.toString().trimmed());
      }
      beginInsertRows({}, rows_.size(), rows_.size());
      rows_.append(values);
      endInsertRows();
      // Only a list with no current row takes one here; otherwise the current applicant is left as
      // it was.
      if (current_ < 0) setCurrentRow(0);
    } else if (kind == QLatin1Char('U') && row >= 0) {
      refreshRow(row);
    } else if (kind == QLatin1Char('D') && row >= 0) {
      beginRemoveRows({}, row, row);
      rows_.removeAt(row);
      endRemoveRows();
      // A removal above the current row shifts its number but not its applicant, so no signal is
      // sent.
      if (row < current_) {
        --current_;  // the same applicant, one row up
      } else if (row == current_) {
        current_ = -2;
        // Removing the current row makes the row that slid into its place current, or the new last
        // row.
        setCurrentRow(rows_.isEmpty() ? -1 : qMin(row, int(rows_.size()) - 1));
      }
    }
  }
}

void ApplicantModel::sortBy(const QString& column, bool ascending) {
  int at = -1;
  for (int i = 0; i < columns_.size(); ++i)
    if (columns_[i].compare(column, Qt::CaseInsensitive) == 0) at = i;
  if (at < 0) return;
  // Collation sort keys order Chinese text by pinyin; building them once avoids collating each
  // pair anew.
  QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
  QVector<QCollatorSortKey> keys;
  keys.reserve(rows_.size());
  for (const QStringList& r : rows_) keys << collator.sortKey(r[at]);
  QVector<int> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  // Descending flips the comparison rather than reversing the result, so equal keys keep their
  // previous order either way: keys a, b, a sort ascending as rows 0, 2, 1.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int c = keys[a].compare(keys[b]);
    return ascending ? c < 0 : c > 0;
  });
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  QVector<int> newRowOf(rows_.size());
  QVector<QStringList> sorted;
  sorted.reserve(rows_.size());
  for (int i = 0; i < order.size(); ++i) {
    // newRowOf maps each old row number to its new one and is used for both persistent indexes and
    // current_.
    newRowOf[order[i]] = i;
    sorted << std::move(rows_[order[i]]);
  }
  rows_ = std::move(sorted);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  // value() keeps the old row for a number outside the map.
  for (const QModelIndex& i : before) after << index(newRowOf.value(i.row(), i.row()), i.column());
  changePersistentIndexList(before, after);
  // The same applicant stays current under its new number, and no currentRowChanged is sent.
  if (current_ >= 0 && current_ < newRowOf.size()) current_ = newRowOf[current_];
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ApplicantModel::setHeader(int section, const QString& text) {
  while (headers_.size() <= section) headers_ << columns_.value(headers_.size());
  headers_[section] = text;
  emit headerDataChanged(Qt::Horizontal, section, section);
}

void ApplicantModel::setCurrentRow(int row) {
  // Any number out of range means no current row.
  if (row < -1 || row >= rows_.size()) row = -1;
  // A repeat of the same row is ignored, but -1 is always announced.
  if (row == current_ && row != -1) return;
  current_ = row;
  emit currentRowChanged(row);
}

}  // namespace vd
