/*
 * Checks an applicant entry before it is saved: the window's pick-list positions, the identity
 * number and phone numbers, and the record's required fields. CheckBeforeAdd and CheckBeforeUpdate
 * combine these with database lookups through TvdDataModule. Both chains run CommonStart first,
 * then their own lookups, then ValidateRecord, and stop at the first refusal. Each step reaches
 * the operator through the Prompter. A plain notice refuses the save. A Yes/No question refuses it
 * on Yes and clears the matching field in EntryChoices or EntryCheck so the window can edit it
 * again.
 */
#include "ApplicantRules.h"

#include "DataModule.h"
#include "Globals.h"
#include "Helpers.h"
#include "Prompter.h"
#include "Startup.h"

namespace vd {

namespace {

void Notice(Prompter& p, const QString& text) { p.message(Prompter::Icon::Warning, QStringLiteral("注意"), text); }
bool Ask(Prompter& p, const QString& text) { return p.ask(Prompter::Buttons::YesNo, QStringLiteral("注意"), text); }

// A warning question: Yes clears the list and refuses the save, No goes on.
bool Warn(Prompter& p, const QString& text, int* list) {
  // Ask gives true for Yes, which here means the operator wants to choose again. So a No answer
  // returns true and the checks go on.
  if (!Ask(p, text)) return true;
  *list = -1;
  return false;
}

// Only called on a character already tested to be a digit, so the result is 0 to 9.
int Digit(QChar c) { return c.unicode() - '0'; }

}  // namespace

bool CheckEntryChoices(EntryChoices& c, Prompter& p) {
  // The pick lists that must have a choice, tested in this order. The first one still at -1 gives
  // its message and ends the check.
  const struct {
    int position;
    const char* message;
  } required[] = {{c.zgzl, "请选择资格种类"}, {c.zylb, "请选择专业类别"}, {c.xb, "请选择性别"},
                  {c.mz, "请选择民族"},       {c.zjlx, "请选择证件类型"}, {c.zgxl, "请选择最高学历"}};
  for (const auto& r : required) {
    if (r.position < 0) {
      Notice(p, QString::fromUtf8(r.message));
      return false;
    }
  }
  // The minimum education depends on the qualification type, both given as list positions. A
  // larger zgxl position counts as a lower level. For example, with zgzl 2 a zgxl of 3 raises the
  // question while 2 passes.
  if (c.zgzl == 0) {
    // For type 0 only positions 3 and 5 raise a question; every other position passes.
    if (c.zgxl == 3 && !Warn(p, QStringLiteral("您选择的最高学历是\"中师\"，是否重新选择？"), &c.zgxl)) return false;
    if (c.zgxl == 5 && !Warn(p, QStringLiteral("您选择的最高学历是\"其他中专\"，是否重新选择？"), &c.zgxl))
      return false;
  } else if (c.zgzl == 1) {
    if (c.zgxl > 3 && !Warn(p, QStringLiteral("申请小学教师资格需要中师及以上学历，是否重新选择？"), &c.zgxl))
      return false;
  } else if (c.zgzl == 2) {
    if (c.zgxl > 2 && !Warn(p, QStringLiteral("申请初级中学教师资格需要大学专科及以上学历，是否重新选择？"), &c.zgxl))
      return false;
  } else if (c.zgzl > 2) {
    if (c.zgxl > 1 && !Warn(p, QStringLiteral("申请本类教师资格需要大学本科及以上学历，是否重新选择？"), &c.zgxl))
      return false;
  }
  if (c.zgxw < 0) {
    Notice(p, QStringLiteral("请选择最高学位"));
    return false;
  }
  // A No to any of these questions keeps the choice and moves on to the next rule.
  if (c.sxpd == 1 && !Warn(p, QStringLiteral("您选择的思想品德鉴定意见是\"不合格\"，是否重新选择？"), &c.sxpd))
    return false;
  if (c.stzk == 1 && !Warn(p, QStringLiteral("您选择的身体健康状况是\"不合格\"，是否重新选择？"), &c.stzk))
    return false;
  if (c.xxkc == 4 && !Warn(p, QStringLiteral("您选择的两学休学情况是\"不合格\"，是否重新选择？"), &c.xxkc))
    return false;
  if (c.pth > 4 && !Warn(p, QStringLiteral("您选择的普通话水平是二级乙等以下，是否重新选择？"), &c.pth)) return false;
  // The opinion is tested last, after every question has been answered.
  if (c.rdjgyj < 0) {
    Notice(p, QStringLiteral("请选择认定机构意见"));
    return false;
  }
  return true;
}

// Trims, removes every ASCII space, then replaces only the first occurrence of each separator with
// "·". For example, "A.B.C" becomes "A·B.C", and the two-character "——" becomes a single "·".
QString CleanName(const QString& name) {
  QString out = name.trimmed();
  out.remove(QLatin1Char(' '));
  static const QStringList separators = {QStringLiteral("."), QStringLiteral("`"),  QStringLiteral("-"),
                                         QStringLiteral("_"), QStringLiteral("——"), QStringLiteral("\\"),
                                         QStringLiteral("/"), QStringLiteral("、"), QStringLiteral("。")};
  for (const QString& s : separators) {
    const int at = out.indexOf(s);
    if (at >= 0) out.replace(at, s.size(), QStringLiteral("·"));
  }
  return out;
}

QString IdCheckChar(const QString& number) {
  QString n = number;
  // A 15-character number has a two-digit year at position 6. Inserting "19" there gives the
  // 17-digit body that the check character is computed from.
  if (n.size() == 15) n.insert(6, QStringLiteral("19"));
  return Gb11643CheckChar(n);
}

bool IsValidIdNumber(const QString& number) {
  const QString n = number.toUpper();
  for (QChar c : n)
    if (!QStringLiteral("0123456789X").contains(c)) return false;
  // A 15-character number carries no check character, so only the month at positions 8–9 and the
  // day at 10–11 are tested. A month of "13" fails.
  if (n.size() == 15) {
    bool okMonth = false, okDay = false;
    const int month = n.mid(8, 2).toInt(&okMonth);
    const int day = n.mid(10, 2).toInt(&okDay);
    return okMonth && okDay && month <= 12 && day < 32;
  }
  // An 18-character number is valid only when its last character equals the computed one. Any
  // length other than 15 or 18 fails.
  if (n.size() == 18) return n.mid(17, 1) == IdCheckChar(n);
  return false;
}

bool IsValidPhone(const QString& text) {
  const QString before = TextBefore(QStringLiteral("-"), text);
  const QString after = TextAfter(QStringLiteral("-"), text);
  // A number starting with 0 needs an area code of 3 or 4 characters before the "-" and 7 or 8
  // after it, as in "010-12345678". Any other number must be 7 or 8 characters in all.
  if (text.startsWith(QLatin1Char('0'))) {
    if (before.size() != 3 && before.size() != 4) return false;
    if (after.size() != 7 && after.size() != 8) return false;
  } else if (text.size() != 7 && text.size() != 8) {
    return false;
  }
  return AllDigits(before) && AllDigits(after);
}

IdDerivation DeriveFromIdNumber(QString& number, const QString& documentType, Prompter& p) {
  IdDerivation result;
  // Any other document type returns with derived false and the number untouched.
  if (documentType.trimmed() != QLatin1String(kIdCardType)) return result;
  const QString typed = number.trimmed();
  if (!IsValidIdNumber(typed)) {
    // No keeps the invalid number and derives nothing. Yes empties the field, but the typed text
    // is still parsed below.
    if (!Ask(p, QStringLiteral("您输入的身份证号有误，请仔细检查，是否重新输入？"))) return result;
    number.clear();
  }
  QString date;
  QChar sex;
  if (typed.size() == 15) {
    // The two-digit year is placed in the 1900s. For example, year "85", month "03" and day "07"
    // give "1985-03-07".
    date = QStringLiteral("19") + typed.mid(6, 2) + QLatin1Char('-') + typed.mid(8, 2) + QLatin1Char('-') +
           typed.mid(10, 2);
    // The sex digit is the last character of a 15-character number and the 17th of an 18-character
    // one. Odd gives code "1" and even gives "2", so "3" gives "1".
    sex = typed[14];
  } else if (typed.size() == 18) {
    date = typed.mid(6, 4) + QLatin1Char('-') + typed.mid(10, 2) + QLatin1Char('-') + typed.mid(12, 2);
    sex = typed[16];
  } else {
    return result;
  }
  const QDate birth = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
  if (!birth.isValid() || !sex.isDigit() || sex.unicode() > '9') {
    Notice(p, QStringLiteral("身份证号中的出生日期“%1”不是有效日期，未能读出出生日期和性别").arg(date));
    // A Yes to the earlier question emptied the field. It is refilled here because nothing could
    // be read from it.
    if (number.isEmpty()) number = typed;  // the number stays in the field
    return result;
  }
  result.derived = true;
  result.birthDate = birth;
  result.sexCode = Digit(sex) % 2 == 1 ? QStringLiteral("1") : QStringLiteral("2");
  return result;
}

QStringList RecordFaults(const VdRcd& r) {
  QStringList faults;
  const struct {
    const QString& value;
    const char* fault;
  } required[] = {
      {r.xm, "姓名不能为空"},           {r.sfzh, "证件号码不能为空"},
      {r.zgzl, "申请资格种类不能为空"}, {r.rjxk, "申请任教学学科(课程)不能为空"},
      {r.zylb, "专业类别不能为空"},     {r.zjlx, "证书种类不能为空"},
      {r.gzdw, "工作单位不能为空"},     {r.hj, "户籍所在地不能为空"},
      {r.xb, "性别不能为空"},           {r.mz, "民族不能为空"},
      {r.csrq, "出生日期不能为空"},     {r.byxx, "毕业学校不能为空"},
      {r.sxzy, "所学专业不能为空"},     {r.zgxw, "最高学位不能为空"},
      {r.zgxl, "最高学历不能为空"},     {r.cszy, "现从事职业不能为空"},
      {r.jszw, "专业技术资格不能为空"},
  };
  // Every empty required field adds its message, so the operator sees all of them at once rather
  // than only the first.
  for (const auto& f : required)
    if (f.value.isEmpty()) faults << QString::fromUtf8(f.fault);
  // Optional contact fields are tested only when filled. They need a 6-digit postcode, an email
  // containing both "@" and ".", an 11-digit mobile starting with 1, and a phone number accepted
  // by IsValidPhone.
  if (!r.yb.isEmpty() && (r.yb.size() != 6 || !AllDigits(r.yb))) faults << QStringLiteral("邮编错误");
  if (!r.dzyx.isEmpty() && (!r.dzyx.contains(QLatin1Char('@')) || !r.dzyx.contains(QLatin1Char('.'))))
    faults << QStringLiteral("电子邮箱错误");
  if (!r.mobile.isEmpty() && !(r.mobile.size() == 11 && r.mobile.startsWith(QLatin1Char('1')) && AllDigits(r.mobile)))
    faults << QStringLiteral("手机号错误");
  if (!r.lxdh.isEmpty() && !IsValidPhone(r.lxdh)) faults << QStringLiteral("联系电话错误");
  return faults;
}

bool ValidateRecord(const VdRcd& record, Prompter& p) {
  const QStringList faults = RecordFaults(record);
  if (faults.isEmpty()) return true;
  // The faults are joined with CRLF, one per line.
  Notice(p, faults.join(QStringLiteral("\r\n")));
  return false;
}

namespace {

// The steps both chains begin with.
bool CommonStart(EntryCheck& c, const GlobalValues& g, const QDateTime& now, Prompter& p) {
  // An expired parameter file refuses both adding and updating before any other check runs.
  if (ParameterFileExpired(now, g.ValidBeginDate, g.ValidEndDate)) {
    Notice(p, kParameterFileExpiredText);
    return false;
  }
  // A record that already has a certificate number cannot be saved. A number made only of blanks
  // counts as none.
  if (!c.certificateNumber.trimmed().isEmpty()) {
    Notice(p, QStringLiteral("此记录已有证书编号，不能修改！"));
    return false;
  }
  return CheckEntryChoices(c.choices, p);
}

bool Exists(TvdDataModule& dm, const QString& sql, const Params& params) {
  // True when the query yields any value, that is, when a matching row exists.
  return dm.db().scalar(sql, params).isValid();
}

}  // namespace

bool CheckBeforeAdd(TvdDataModule& dm, EntryCheck& c, const GlobalValues& g, const QDateTime& now, Prompter& p) {
  if (!CommonStart(c, g, now, p)) return false;
  const VdRcd& r = c.record;
  // The order of checks is: restricted person, application limit, same person and type already
  // stored, then the same identity number under any name or type.
  if (dm.IsRestricted(r.xm, r.sfzh)) {
    Notice(p, r.xm + r.sfzh + QStringLiteral("是被限制人员，添加失败"));
    return false;
  }
  if (dm.ApplicationLimitReached(r.sfzh, r.xm, g.MaxApplications, r.zgzl)) {
    Notice(p, r.xm + r.sfzh + QStringLiteral("申请资格种类达到最大数"));
    return false;
  }
  if (dm.HasApplication(r.sfzh, r.xm, r.zgzl)) {
    Notice(p, r.xm + QLatin1Char('-') + r.sfzh + QStringLiteral("已经存在，不能增加"));
    return false;
  }
  // Only a Yes refuses here. A No keeps the repeated number and goes on to ValidateRecord.
  if (Exists(dm, QStringLiteral("SELECT 1 FROM bm WHERE sfzh = ? LIMIT 1"), {r.sfzh}) &&
      Ask(p, QStringLiteral("身份证号重复，请仔细检查，是否重新输入？"))) {
    // clearIdNumber tells the window to empty its field, matching the cleared number in the
    // record.
    c.clearIdNumber = true;
    c.record.sfzh.clear();
    return false;
  }
  return ValidateRecord(r, p);
}

bool CheckBeforeUpdate(TvdDataModule& dm, EntryCheck& c, const GlobalValues& g, const QDateTime& now, Prompter& p) {
  if (!CommonStart(c, g, now, p)) return false;
  const VdRcd& r = c.record;
  // When identity number, name and type are all unchanged, the duplicate lookup is skipped,
  // because it would only find the row being edited.
  const bool samePerson = c.currentSfzh == r.sfzh && c.currentXm == r.xm && c.currentZgzl == r.zgzl;
  if (!samePerson && dm.HasApplication(r.sfzh, r.xm, r.zgzl)) {
    Notice(p, r.xm + QLatin1Char('-') + r.sfzh + QStringLiteral("已经存在，不能更新"));
    return false;
  }
  if (!ValidateRecord(r, p)) return false;
  // The current-row test comes after validation, so field faults are reported first.
  if (!c.hasCurrentRow) {
    Notice(p, QStringLiteral("无可更新的记录"));
    return false;
  }
  return true;
}

}  // namespace vd
