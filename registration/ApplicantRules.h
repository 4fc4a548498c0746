// The rules every applicant record passes before it is added or updated.
#pragma once

#include "Globals.h"
#include "VdRcd.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace vd {

class Prompter;
class TvdDataModule;

// The positions (-1: nothing chosen) of the entry window's pick lists, which follow the
// dictionaries' order. A rule that says "clear" sets its list back to -1.
struct EntryChoices {
  int zgzl = -1, zylb = -1, xb = -1, mz = -1, zjlx = -1, zgxl = -1, zgxw = -1;
  int sxpd = -1, stzk = -1, xxkc = -1, pth = -1;
  int rdjgyj = -1;  // 0 暂不处理, 1 不同意, 2 同意
};

// Stops at the first failing step with its message or question (caption "注意").
bool CheckEntryChoices(EntryChoices& choices, Prompter& prompter);

QString CleanName(const QString& name);
// "" when one of the first 17 characters (after widening a 15-character number) is not a digit.
QString IdCheckChar(const QString& number);
bool IsValidIdNumber(const QString& number);
bool IsValidPhone(const QString& text);

// The document type code of the resident identity card, the one whose number is checked and
// read for the birth date and sex.
inline constexpr char kIdCardType[] = "1";

// Birth date and sex code read from an identity number of 15 or 18 characters.
struct IdDerivation {
  bool derived = false;  // false: nothing to change (other lengths, or stopped)
  QDate birthDate;
  QString sexCode;
};
// On leaving the identity-number field, for document type "1" only. An invalid number asks
// "您输入的身份证号有误…"; Yes empties the field (`number` becomes empty) and the typed text
// is still read. A date part that is not a real date stops with a notice and changes nothing.
IdDerivation DeriveFromIdNumber(QString& number, const QString& documentType, Prompter& prompter);

// Every fault of the record, in the order the operator reads them.
QStringList RecordFaults(const VdRcd& record);
// Shows all faults in one message (caption "注意"); true when there is none.
bool ValidateRecord(const VdRcd& record, Prompter& prompter);

// What the add and update chains read from the entry window and give back to it.
struct EntryCheck {
  QString certificateNumber;  // edtZsbh
  EntryChoices choices;
  VdRcd record;                // collected from the window (name cleaned, number upper-cased)
  bool clearIdNumber = false;  // the operator chose to type the number again
  // For updates: the current row of the list.
  bool hasCurrentRow = false;
  QString currentSfzh, currentXm, currentZgzl;
};

// The batch values (validity, applications per person) come from `globals`; `now` decides
// whether the parameter file has expired.
bool CheckBeforeAdd(TvdDataModule& dm, EntryCheck& check, const GlobalValues& globals, const QDateTime& now,
                    Prompter& prompter);
bool CheckBeforeUpdate(TvdDataModule& dm, EntryCheck& check, const GlobalValues& globals, const QDateTime& now,
                       Prompter& prompter);

}  // namespace vd
