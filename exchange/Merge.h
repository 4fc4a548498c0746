// Merging another workstation's database of the same batch into this one.
#pragma once

#include "Database.h"
#include "Prompter.h"

#include <QString>

#include <functional>

namespace vd {

class TvdDataModule;

struct WorkstationMerge {
  bool sameBatch = false;  // false: the file was refused and nothing changed
  int inserted = 0;        // applicants taken over
  int duplicates = 0;      // the other file's applicants already here (left in Errtemp)
};

// Brings the other file's restricted persons, and its applicants with their work history,
// into the local database in one transaction: either all of it arrives or nothing does.
// Every applicant taken over carries `unit` as its collection unit. The other file is
// attached read-only and never written. Its applicants already present here stay in
// Errtemp, labelled with the unit as well; when there are any, `overwriteUnit` decides
// whether the local copies take the unit too. A file of another batch is refused before
// anything changes; a file that cannot be read, has another key or is not of this system
// throws VdError with nothing changed.
WorkstationMerge MergeWorkstationFile(TvdDataModule& dm, const QString& otherPath, const QString& unit,
                                      const QString& maxApplications, const std::function<bool()>& overwriteUnit,
                                      Progress* progress = nullptr);

// The duplicates of the last merge, opened as the data module's scratch query with the
// columns the grid shows: 姓名, 证件号码, 工作单位, 联系电话 (no rows before any merge).
const RowSet& OpenMergeDuplicates(TvdDataModule& dm);

// "数据合并完成，导入N条，重复D条。"
QString MergeDoneText(int inserted, int duplicates);

// The collection units, trimmed, in the order stored.
QStringList CollectionUnits(TvdDataModule& dm);

}  // namespace vd
