#include "ExcelImport.h"

#include "ExcelExport.h"

#include "ApplicantRules.h"
#include "Database.h"
#include "ServerConnection.h"
#include "Helpers.h"
#include "Prompter.h"
#include "Schema.h"
#include "Workbook.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <memory>
#include <optional>

namespace vd {

namespace {

// One heading of the sheet and where its value goes: straight into a column, or the code of
// the dictionary entry whose name is the trimmed text.
struct Mapping {
  const char* heading;
  const char* column;
  const char* dictionary;  // nullptr: the text itself; "rjxk": the subject rule
};

const Mapping kMappings[] = {
    {"姓名", "xm", nullptr},
    {"证件号码", "sfzh", nullptr},
    {"证件类型", "zjlx", "zjlx"},
    {"工作单位", "gzdw", nullptr},
    {"户籍", "hj", nullptr},
    {"资格种类", "zgzl", "zgzl"},
    {"专业类别", "zylb", "zylb"},
    {"性别", "xb", "xb"},
    {"民族", "mz", "mz"},
    {"政治面貌", "zzmm", "zzmm"},
    {"出生日期", "csrq", nullptr},
    {"出生地", "csd", nullptr},
    {"毕业学校", "byxx", nullptr},
    {"所学专业", "sxzy", "sxzy"},
    {"最高学位", "zgxw", "zgxw"},
    {"最高学历", "zgxl", "zgxl"},
    {"从事职业", "cszy", "cszy"},
    {"技术职务", "jszw", "jszw"},
    {"任教学科", "rjxk", "rjxk"},
    {"通讯地址", "txdz", nullptr},
    {"邮编", "yb", nullptr},
    {"联系电话", "lxdh", nullptr},
    {"手机号码", "mobile", nullptr},
    {"档案号", "dah", nullptr},
    {"教师资格认定机构意见", "flag", "state"},
    {"电子邮箱", "dzyx", nullptr},
    {"填表时间", "tbsj", nullptr},
    {"鉴定单位全称", "jddwname", nullptr},
    {"鉴定单位地址", "jddwadd", nullptr},
    {"鉴定单位电话", "jddwtel", nullptr},
    {"鉴定单位邮编", "jddwZip", nullptr},
    {"思想品德鉴定意见", "sxpdjd", "sxpd"},
    {"身体健康状况", "stzkjd", "stzk"},
    {"两学修学情况", "xxkcjd", "xxkc"},
    {"普通话水平", "pthjd", "pth"},
    {"教育教学能力面试情况", "ms", nullptr},
    {"教育教学能力面试组长", "mszz", nullptr},
    {"教育教学能力试讲情况", "sj", nullptr},
    {"教育教学能力试讲组长", "sjzz", nullptr},
    {"教师资格专家审查委员会意见", "wyhyj", nullptr},
    {"教师资格专家审查委员会主任", "zr", nullptr},
    {"教师资格专家审查委员会意见日期", "wyhyjDate", nullptr},
    {"受委托高校意见", "gxyj", nullptr},
    {"备注", "remark", nullptr},
};

const char* const kPassFlags[] = {"sxpdjdPassed", "stzkjdPassed", "xxkcjdPassed", "pthjdPassed",
                                  "msPassed",     "sjPassed",     "wyhyjPassed",  "jgyj"};

constexpr int kWorkHistoryGroups = 9;
constexpr int kRowsPerCommit = 2000;
// Rows whose persons a server is asked about at once.
constexpr int kPrefetchRows = 2000;

QString S(const char* text) { return QString::fromUtf8(text); }

QString ExceptionText(const std::exception& e) {
  const auto* vd = dynamic_cast<const VdError*>(&e);
  return vd ? vd->message() : QString::fromLocal8Bit(e.what());
}

// What the operator reads of a failure: the engine's own (English) words stay out of it.
QString OperatorText(const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  if (!db) return ExceptionText(e);
  if (db->isConstraint()) return QStringLiteral("数据库拒绝保存这条记录（与已有的记录重复或不符合数据库的要求）");
  const QString sentence = db->message().section(QLatin1Char('\n'), 0, 0);
  for (QChar c : sentence)
    if (c.unicode() > 0x7f) return sentence;
  return QStringLiteral("数据库出错（错误代码%1）").arg(db->code());
}

// A dictionary's entries by name: the first entry of each trimmed name, compared without
// regard to case as the original database compared text. In the code trees a category and
// one of its entries may share a name ("无" above "无"): the entry, a leaf, is the value.
class Dictionary {
 public:
  struct Entry {
    QString id, group;  // group: zgzl's subject group, the trees' parent
    bool leaf = true;
  };
  Dictionary(Database& db, const QString& table) {
    const bool tree = CodeTreeTables().contains(table);
    const QString extra = table == QLatin1String("zgzl") ? QStringLiteral(", rjxk")
                          : tree                         ? QStringLiteral(", parentid")
                                                         : QString();
    Statement st(db, QStringLiteral("SELECT id, name%1 FROM %2 ORDER BY rowid").arg(extra, table));
    QSet<QString> parents;
    QVector<QString> keys;
    while (st.step()) {
      Entry e{st.column(0).toString().trimmed(), extra.isEmpty() ? QString() : st.column(2).toString().trimmed()};
      if (tree) parents.insert(e.group);
      keys << Key(st.column(1).toString());
      all_.append(e);
    }
    for (Entry& e : all_) e.leaf = !parents.contains(e.id);
    // Leaves first, each in table order.
    for (bool leaves : {true, false})
      for (int i = 0; i < all_.size(); ++i)
        if (all_[i].leaf == leaves) byName_[keys[i]].append(i);
  }
  static QString Key(const QString& name) { return name.trimmed().toCaseFolded(); }
  const Entry* find(const QString& name) const {
    const auto it = byName_.constFind(Key(name));
    return it == byName_.constEnd() ? nullptr : &all_[it->first()];
  }
  // Every entry of the name: leaves first, each in table order.
  QVector<const Entry*> findAll(const QString& name) const {
    QVector<const Entry*> out;
    for (int i : byName_.value(Key(name))) out << &all_[i];
    return out;
  }

 private:
  QVector<Entry> all_;
  QHash<QString, QVector<int>> byName_;
};

// One row of a read sheet: cells found by heading.
class RowView {
 public:
  RowView(const ExcelSheet& sheet, int row) : sheet_(sheet), row_(row) {}
  QString cell(const QString& heading) const { return sheet_.cell(row_, sheet_.column(heading)); }
  QString cell(int column) const { return sheet_.cell(row_, column); }
  QString cell(const char* heading) const { return cell(S(heading)); }
  int number() const { return sheet_.number(row_); }
  const ExcelSheet& sheet() const { return sheet_; }

 private:
  const ExcelSheet& sheet_;
  int row_;
};

QStringList WorkHistoryHeadingsAll() {
  QStringList all;
  for (int g = 1; g <= kWorkHistoryGroups; ++g)
    for (const QString& h : ExcelWorkHistoryHeadings()) all << h + QString::number(g);
  return all;
}

// Whether an identity number's birth digits and sex digit agree with the row's birth date
// and sex code.
bool BirthAndSexMatch(const QString& number, const QString& birthText, int sexCode) {
  const QString birth = QString(birthText).remove(QLatin1Char('-')).trimmed();
  QString fromNumber, fromBirth;
  QChar sexDigit;
  if (number.size() == 15) {
    fromNumber = number.mid(6, 6);
    fromBirth = birth.mid(2, 6);
    sexDigit = number[14];
  } else {
    fromNumber = number.mid(6, 8);
    fromBirth = birth.mid(0, 8);
    sexDigit = number[16];
  }
  // A sex digit that is no digit (an "X" typed in its place) cannot agree.
  if (!sexDigit.isDigit() || sexDigit.unicode() > '9') return false;
  return fromBirth == fromNumber && (sexDigit.unicode() - '0') % 2 == sexCode % 2;
}

// The education a qualification needs at least: the educations warned about and the warning.
struct EducationMinimum {
  QStringList qualifications;
  QStringList warned;
  const char* message;
};

const QVector<EducationMinimum>& EducationMinimums() {
  static const QVector<EducationMinimum> table = {
      {{S("幼儿园教师资格")}, {S("中师"), S("其他中专")}, " 最高学历应为幼师及大学专科以上,请核对"},
      {{S("小学教师资格")}, {S("幼师"), S("其他中专")}, " 最高学历应为中师及中师以上,请核对"},
      {{S("初级中学教师资格")}, {S("中师"), S("幼师"), S("其他中专")}, " 最高学历应为大专及大专以上,请核对"},
      {{S("高级中学教师资格"), S("中等职业学校教师资格"), S("中等职业学校实习指导教师资格"), S("高等学校教师资格")},
       {S("大学专科"), S("中师"), S("幼师"), S("其他中专")},
       " 最高学历应为本科及本科以上,请核对"},
  };
  return table;
}

}  // namespace

const QStringList& ExcelApplicantHeadings() {
  static const QStringList headings = [] {
    QStringList h;
    for (const Mapping& m : kMappings) h << S(m.heading);
    return h;
  }();
  return headings;
}

const QStringList& ExcelWorkHistoryHeadings() {
  static const QStringList headings = {S("起时间"), S("终时间"), S("单位"), S("职务"), S("证明人")};
  return headings;
}

void WriteExcelImportTemplate(const QString& file) {
  QStringList headings = ExcelApplicantHeadings();
  for (int g = 1; g <= kWorkHistoryGroups; ++g)
    for (const QString& h : ExcelWorkHistoryHeadings()) headings << h + QString::number(g);
  const QString target =
      file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? file : file + QStringLiteral(".xlsx");
  WriteWorkbook(RowSet(headings, {}), int(headings.size()), QString(), target);
}

RowSet ExcelApplicantSheet(Database& db, const QString& batchId) {
  // Names by code, for every dictionary a column is coded by.
  QHash<QString, QHash<QString, QString>> names;
  for (const Mapping& m : kMappings) {
    if (!m.dictionary || names.contains(QString::fromLatin1(m.dictionary))) continue;
    QHash<QString, QString>& byCode = names[QString::fromLatin1(m.dictionary)];
    Statement st(db, QStringLiteral("SELECT id, name FROM %1 ORDER BY rowid").arg(QString::fromLatin1(m.dictionary)));
    while (st.step()) {
      const QString id = st.column(0).toString().trimmed();
      if (!byCode.contains(id)) byCode.insert(id, st.column(1).toString().trimmed());
    }
  }
  QStringList headings = ExcelApplicantHeadings(), select{QStringLiteral("id")};
  for (const Mapping& m : kMappings) select << QLatin1Char('"') + QString::fromLatin1(m.column) + QLatin1Char('"');
  for (int g = 1; g <= kWorkHistoryGroups; ++g)
    for (const QString& h : ExcelWorkHistoryHeadings()) headings << h + QString::number(g);
  Statement history(db, QStringLiteral("SELECT qsj, zsj, dw, zw, zmr FROM grjl WHERE bmid = ? ORDER BY qsj, rowid"));
  Statement st(
      db,
      QStringLiteral("SELECT %1 FROM bm WHERE trim(pcid) = ? ORDER BY lrsj, rowid").arg(select.join(QLatin1Char(','))));
  st.bind(1, batchId.trimmed());
  QVector<QVariantList> rows;
  while (st.step()) {
    QVariantList row;
    for (int i = 0; i < int(std::size(kMappings)); ++i) {
      const QString value = st.column(i + 1).toString();
      const char* dictionary = kMappings[i].dictionary;
      row << (dictionary ? names[QString::fromLatin1(dictionary)].value(value.trimmed()) : value);
    }
    history.reset();
    history.bind(1, st.column(0));
    int groups = 0;
    while (groups < kWorkHistoryGroups && history.step()) {
      for (int c = 0; c < 5; ++c) row << history.column(c).toString();
      ++groups;
    }
    for (; groups < kWorkHistoryGroups; ++groups)
      for (int c = 0; c < 5; ++c) row << QString();
    rows << row;
  }
  return RowSet(headings, rows);
}

struct ExcelImporter::Private {
  Database& db;
  GlobalValues globals;
  Progress* progress;
  QHash<QString, std::shared_ptr<Dictionary>> dictionaries;
  std::unique_ptr<Statement> hasApplication, applications, restricted;

  Private(Database& d, const GlobalValues& g, Progress* p) : db(d), globals(g), progress(p) {}

  const Dictionary& dictionary(const QString& table) {
    auto& slot = dictionaries[table];
    if (!slot) slot = std::make_shared<Dictionary>(db, table);
    return *slot;
  }
  QString code(const QString& table, const QString& name) {
    const Dictionary::Entry* e = dictionary(table).find(name);
    return e ? e->id : QString();
  }

  // The subject's code for a qualification of code `type` and subject group `group`: the
  // first subject of that name whose code starts with a letter of the group ("A", "B" or "C"
  // for type "7"). A subject found in none of those letters but in the letters of the group
  // itself takes that code, as the check accepted it for the qualification.
  QString subjectCode(const QString& subject, const QString& type, const QString& group) {
    const QVector<const Dictionary::Entry*> all = dictionary(QStringLiteral("rjxk")).findAll(subject);
    const QString letters = type == QLatin1String("7") ? QStringLiteral("ABC") : group;
    for (const QString& allowed : {letters, group})
      for (const Dictionary::Entry* e : all)
        if (!allowed.isEmpty() && !e->id.isEmpty() && allowed.contains(e->id.left(1), Qt::CaseInsensitive))
          return e->id;
    return QString();
  }

  // Whether the subject belongs to the qualification's group.
  bool subjectInGroup(const QString& subject, const QString& group) {
    QString prefixes;
    if (group == QLatin1String("ABC"))
      prefixes = QStringLiteral("ABC");
    else if (group == QLatin1String("D") || group == QLatin1String("E") || group == QLatin1String("F") ||
             group == QLatin1String("G"))
      prefixes = group;
    else
      return true;  // "H" (the name alone, already found) and any other group
    for (const Dictionary::Entry* e : dictionary(QStringLiteral("rjxk")).findAll(subject))
      if (!e->group.isEmpty() && prefixes.contains(e->group.left(1), Qt::CaseInsensitive)) return true;
    return false;
  }

  bool exists(std::unique_ptr<Statement>& st, const char* sql, const Params& params) {
    if (!st) st = std::make_unique<Statement>(db, QString::fromUtf8(sql));
    st->reset();
    st->bindAll(params);
    const bool found = st->step();
    st->reset();
    return found;
  }
  int count(std::unique_ptr<Statement>& st, const char* sql, const Params& params) {
    if (!st) st = std::make_unique<Statement>(db, QString::fromUtf8(sql));
    st->reset();
    st->bindAll(params);
    const int n = st->step() ? st->column(0).toInt() : 0;
    st->reset();
    return n;
  }

  int maxApplications() const {
    bool ok = false;
    const int max = globals.MaxApplications.trimmed().toInt(&ok, 10);
    if (!ok)
      throw VdError(QStringLiteral("本批次每人最多可申请的资格种类数设置有误（“%1”），请重新初始化系统。")
                        .arg(globals.MaxApplications));
    return max;
  }

  // The rows a check has passed so far, as if they were stored: the applications by person
  // and type, and how many each person has (the person: upper-cased number and name).
  bool trackPassed = false;
  QSet<QString> passedApplications;
  QHash<QString, int> passedPersons;
  // The work-history groups (their columns) when the sheet has them.
  QVector<QVector<int>> groups;

  void forgetPassed() {
    trackPassed = false;
    passedApplications.clear();
    passedPersons.clear();
  }
  void useGroups(const ExcelSheet& sheet) {
    groups.clear();
    if (!sheet.has(S("起时间1"))) return;
    for (int g = 1; g <= kWorkHistoryGroups; ++g) {
      QVector<int> at;
      for (const QString& h : ExcelWorkHistoryHeadings()) at << sheet.column(h + QString::number(g));
      groups << at;
    }
  }

  QString checkRow(const RowView& sheet, bool* educationWarning, QString* typeId = nullptr);
  QString refusal(const RowView& sheet, const QString& xm, const QString& sfzh, const QString& type,
                  const std::function<QString(const char*)>& line);
  void passed(const RowView& sheet, const QString& typeId);

  // On a database server the rules' questions about stored applicants (their types, the
  // restricted persons) are asked for a window of rows at once, in two statements instead of
  // three per row. What the window read stays true while the import holds the stations' lock
  // (it is read again at each chunk), and the import's own rows are added as it stores them.
  bool prefetching = false;
  const ExcelSheet* window = nullptr;
  int row = 0, windowEnd = 0;
  QHash<QString, QHash<QString, int>> storedTypes;  // person -> type -> applications
  QSet<QString> restrictedPersons;
  void startPrefetch(const ExcelSheet& sheet) {
    prefetching = db.isServer();
    window = &sheet;
    forgetPrefetched();
  }
  void forgetPrefetched() {
    windowEnd = row;
    storedTypes.clear();
    restrictedPersons.clear();
  }
  static QString Person(const QString& number, const QString& xm) { return number + QChar(0x1f) + xm; }
  void prefetch();
  void noteStored(const QString& number, const QString& xm, const QString& type) {
    if (prefetching) ++storedTypes[Person(number, xm)][type];
  }
};

void ExcelImporter::Private::prefetch() {
  if (row < windowEnd) return;
  // The persons of the next rows not read yet (those read before know the import's own rows).
  QJsonArray persons;
  const int end = std::min(window->rowCount(), row + kPrefetchRows);
  for (int r = row; r < end; ++r) {
    const RowView cells(*window, r);
    const QString number = cells.cell("证件号码").toUpper(), xm = cells.cell("姓名");
    const QString person = Person(number, xm);
    if (number.isEmpty() || storedTypes.contains(person)) continue;
    storedTypes.insert(person, {});
    persons.append(QJsonArray{number, xm});
  }
  windowEnd = end;
  if (persons.isEmpty()) return;
  const QString list = QString::fromUtf8(QJsonDocument(persons).toJson(QJsonDocument::Compact));
  const RowSet stored = db.query(
      QStringLiteral("SELECT b.sfzh, b.xm, b.zgzl, count(*) FROM bm AS b JOIN (SELECT p->>0 AS sfzh, p->>1 AS xm FROM "
                     "json_array_elements(?::json) AS p) AS w ON b.sfzh = w.sfzh AND b.xm = w.xm "
                     "GROUP BY b.sfzh, b.xm, b.zgzl"),
      {list});
  for (int i = 0; i < stored.rowCount(); ++i)
    storedTypes[Person(stored.value(i, 0).toString(), stored.value(i, 1).toString())][stored.value(i, 2).toString()] +=
        stored.value(i, 3).toInt();
  const RowSet barred = db.query(
      QStringLiteral("SELECT DISTINCT upper(x.sfzh), x.xm FROM xzk AS x JOIN (SELECT p->>0 AS sfzh, p->>1 AS "
                     "xm FROM json_array_elements(?::json) AS p) AS w ON upper(x.sfzh) = w.sfzh AND x.xm = w.xm"),
      {list});
  for (int i = 0; i < barred.rowCount(); ++i)
    restrictedPersons.insert(Person(barred.value(i, 0).toString(), barred.value(i, 1).toString()));
}

ExcelImporter::ExcelImporter(Database& db, const GlobalValues& globals, Progress* progress)
    : d_(new Private(db, globals, progress)) {}

ExcelImporter::~ExcelImporter() { delete d_; }

// The steps run in order; the first that finds a problem gives the row's line. A cell is
// empty when it holds nothing at all; names are looked up trimmed.
QString ExcelImporter::Private::checkRow(const RowView& sheet, bool* educationWarning, QString* typeId) {
  *educationWarning = false;
  const QString zjlx = sheet.cell("证件类型"), sfzh = sheet.cell("证件号码"), xm = sheet.cell("姓名"),
                zgzl = sheet.cell("资格种类");
  const auto line = [&](const char* message) { return sfzh + u' ' + xm + u' ' + zgzl + S(message); };
  const auto empty = [&](const char* heading) { return sheet.cell(heading).isEmpty(); };
  const auto known = [&](const char* heading, const char* table) {
    return dictionary(S(table)).find(sheet.cell(heading)) != nullptr;
  };
  // A heading that must hold a name of its dictionary.
  const auto required = [&](const char* heading, const char* table, const char* none, const char* wrong) {
    if (empty(heading)) return line(none);
    if (!known(heading, table)) return line(wrong);
    return QString();
  };

  if (zjlx.trimmed().isEmpty()) return line(" 证件类型为空");
  if (!known("证件类型", "zjlx")) return line(" 证件类型有错误");
  if (sfzh.isEmpty()) return xm + u' ' + zjlx + u' ' + zgzl + S(" 证件号码为空");
  if (sheet.cell("出生日期").trimmed().size() != 10) return line(" 出生日期有错误");
  if (empty("性别")) return line(" 性别为空");
  const Dictionary::Entry* sex = dictionary(QStringLiteral("xb")).find(sheet.cell("性别"));
  if (!sex) return line(" 性别有错误");
  if (zjlx.trimmed() == S("身份证")) {
    if (!IsValidIdNumber(sfzh)) return line(" 身份证号错误");
    bool ok = false;
    const int sexCode = sex->id.toInt(&ok);
    if (!ok)
      throw VdError(QStringLiteral("性别“%1”的代码“%2”不是数字，无法核对身份证号").arg(sheet.cell("性别"), sex->id));
    if (!BirthAndSexMatch(sfzh.toUpper(), sheet.cell("出生日期"), sexCode)) return line(" 身份证号出生年月性别不匹配");
  }
  if (xm.isEmpty()) return sfzh + u' ' + zgzl + S(" 姓名为空");
  if (zgzl.isEmpty()) return sfzh + u' ' + xm + S(" 资格种类为空");
  const Dictionary::Entry* type = dictionary(QStringLiteral("zgzl")).find(zgzl);
  if (!type) return sfzh + u' ' + xm + S(" 资格种类有错误");
  QString problem = required("任教学科", "rjxk", " 任教学科为空", " 任教学科有错误");
  if (!problem.isEmpty()) return problem;
  if (!subjectInGroup(sheet.cell("任教学科"), type->group)) return line(" 任教学科和资格种类关联有错误，请仔细检查");
  problem = required("专业类别", "zylb", " 专业类别为空", " 专业类别有错误");
  if (!problem.isEmpty()) return problem;
  if (empty("工作单位")) return line(" 工作单位为空");
  if (empty("户籍")) return line(" 户籍为空");
  problem = required("民族", "mz", " 民族为空", " 民族有错误");
  if (!problem.isEmpty()) return problem;
  if (!empty("政治面貌") && !known("政治面貌", "zzmm")) return line(" 政治面貌有错误");
  if (empty("毕业学校")) return line(" 毕业学校为空");
  problem = required("所学专业", "sxzy", " 所学专业为空", " 所学专业有错误");
  if (problem.isEmpty()) problem = required("最高学历", "zgxl", " 最高学历为空", " 最高学历有错误");
  if (!problem.isEmpty()) return problem;
  if (typeId) *typeId = type->id;
  // An education below the qualification's minimum is a warning: the row may be imported.
  // The steps after it still run, so that a row is listed with the warning only when nothing
  // else is wrong with it; an error after it is the row's line and keeps it out.
  const char* warning = nullptr;
  const QString education = sheet.cell("最高学历").trimmed();
  for (const EducationMinimum& m : EducationMinimums())
    if (!warning && m.qualifications.contains(zgzl.trimmed()) && m.warned.contains(education)) warning = m.message;
  problem = required("最高学位", "zgxw", " 最高学位为空", " 最高学位有错误");
  if (problem.isEmpty()) problem = required("从事职业", "cszy", " 从事职业为空", " 从事职业有错误");
  if (problem.isEmpty()) problem = required("技术职务", "jszw", " 技术职务为空", " 技术职务有错误");
  if (problem.isEmpty())
    problem = required("教师资格认定机构意见", "state", " 教师资格认定机构意见为空", " 教师资格认定机构意见有错误");
  if (!problem.isEmpty()) return problem;
  // The assessments may stay empty; a name outside the dictionary or a failing grade is listed.
  struct Assessment {
    const char* heading;
    const char* table;
    const char* wrong;
    QVector<QPair<const char*, const char*>> failing;
  };
  const Assessment assessments[] = {
      {"思想品德鉴定意见", "sxpd", " 思想品德鉴定意见有错误", {{"不合格", " 思想品德鉴定意见为不合格，请核对"}}},
      {"身体健康状况", "stzk", " 身体健康状况有错误", {{"不合格", " 身体健康状况为不合格，请核对"}}},
      {"两学修学情况", "xxkc", " 两学修学情况有错误", {{"不合格", " 两学修学情况为不合格，请核对"}}},
      {"普通话水平",
       "pth",
       " 普通话水平有错误",
       {{"三级甲等", " 普通话水平为三级甲等，请核对"},
        {"三级乙等", " 普通话水平为三级乙等，请核对"},
        {"不合格", " 普通话水平为不合格，请核对"}}},
  };
  for (const Assessment& a : assessments) {
    if (empty(a.heading)) continue;
    if (!known(a.heading, a.table)) return line(a.wrong);
    const QString value = sheet.cell(a.heading).trimmed();
    for (const auto& [grade, message] : a.failing)
      if (value == S(grade)) return line(message);
  }
  const QString refused = refusal(sheet, xm, sfzh, type->id, line);
  if (!refused.isEmpty()) return refused;
  if (warning) {
    *educationWarning = true;
    return line(warning);
  }
  return QString();
}

// The last steps, which ask the stored applicants (and the rows passed before this one), the
// restricted persons and the work history: what the database would refuse or must not hold.
QString ExcelImporter::Private::refusal(const RowView& sheet, const QString& xm, const QString& sfzh,
                                        const QString& type, const std::function<QString(const char*)>& line) {
  const QString number = sfzh.toUpper();  // stored upper-cased
  const QString person = number + QChar(0x1f) + xm;
  if (prefetching) prefetch();
  const auto types = [&] { return storedTypes.value(person); };
  const bool has = prefetching
                       ? types().value(type) > 0
                       : exists(hasApplication, "SELECT 1 FROM bm WHERE sfzh = ? AND xm = ? AND zgzl = ? LIMIT 1",
                                {number, xm, type});
  if (has || passedApplications.contains(person + QChar(0x1f) + type)) return line(" 已存在");
  int held = 0;
  if (prefetching) {
    const QHash<QString, int> all = types();
    for (int n : all) held += n;
  } else {
    held = count(applications, "SELECT count(*) FROM bm WHERE sfzh = ? AND xm = ?", {number, xm});
  }
  if (held + passedPersons.value(person) >= maxApplications()) return line(" 超出最大类别数");
  if (prefetching ? restrictedPersons.contains(person)
                  : exists(restricted, "SELECT 1 FROM xzk WHERE xm = ? AND upper(sfzh) = ? LIMIT 1", {xm, number}))
    return line(" 限制人员");
  // The work history keeps one period of a person once.
  QSet<QPair<QString, QString>> periods;
  for (int g = 0; g < groups.size(); ++g) {
    QStringList cells;
    for (int c : groups[g]) cells << sheet.cell(c);
    if (std::any_of(cells.cbegin(), cells.cend(), [](const QString& c) { return c.trimmed().isEmpty(); })) continue;
    const QPair<QString, QString> period(cells[0], cells[1]);
    if (periods.contains(period))
      return line(QStringLiteral(" 个人简历第%1组的起止时间与前面一组相同").arg(g + 1).toUtf8().constData());
    periods.insert(period);
  }
  return QString();
}

void ExcelImporter::Private::passed(const RowView& sheet, const QString& typeId) {
  if (!trackPassed || typeId.isEmpty()) return;
  const QString person = sheet.cell("证件号码").toUpper() + QChar(0x1f) + sheet.cell("姓名");
  passedApplications.insert(person + QChar(0x1f) + typeId);
  ++passedPersons[person];
}

// Builds an ExcelSheet from a sheet reader, keeping only the columns of the import's headings.
class ExcelSheetBuilder {
 public:
  // The sheet's headings, if it has those of the import: empty when it has, else what it lacks.
  static QStringList Missing(const QStringList& headings) {
    QSet<QString> have;
    for (const QString& h : headings) have.insert(h.trimmed());
    QStringList needed = ExcelApplicantHeadings();
    if (have.contains(S("起时间1"))) needed += WorkHistoryHeadingsAll();
    QStringList missing;
    for (const QString& h : needed)
      if (!have.contains(h)) missing << h;
    return missing;
  }

  static ExcelSheet Read(SheetReader& reader, const QString& path, const QStringList& headings, Progress& progress,
                         const std::atomic<bool>* cancel) {
    ExcelSheet sheet;
    sheet.path = path;
    sheet.name = reader.name();
    // Where each kept heading stands in the sheet, and its place in a kept row.
    QStringList wanted = ExcelApplicantHeadings();
    wanted += WorkHistoryHeadingsAll();
    QVector<int> from;
    for (int i = 0; i < headings.size(); ++i) {
      const QString h = headings[i].trimmed();
      if (h.isEmpty() || sheet.columns_.contains(h) || !wanted.contains(h)) continue;
      sheet.columns_.insert(h, int(from.size()));
      from << i;
    }
    sheet.width_ = int(from.size());
    const int hint = reader.rowCountHint();
    progress.setRange(0, hint > 1 ? hint - 1 : 0);
    progress.setPosition(0);
    QStringList cells;
    int number = 1;
    while (reader.nextRow(&cells)) {
      ++number;
      if (cancel && cancel->load(std::memory_order_relaxed)) throw ReadCancelled();
      progress.step(1);
      if (number % 64 == 0) progress.yield();
      bool blank = true;
      for (const QString& c : std::as_const(cells))
        if (!c.trimmed().isEmpty()) {
          blank = false;
          break;
        }
      if (blank) continue;
      // A kept row costs its cells' text and a place for each of them, empty or not.
      for (int at : std::as_const(from)) {
        if (at < cells.size()) sheet.text_ += cells[at];
        sheet.ends_.append(quint32(sheet.text_.size()));
      }
      sheet.numbers_.append(number);
      const qint64 bytes = qint64(sheet.text_.size()) * 2 + qint64(sheet.ends_.size()) * 4 + qint64(number) * 4;
      if (bytes > kMostSheetBytes)
        throw VdError(QStringLiteral("%1 的工作表“%2”内容太多（到第%3行已超过%4MB），不像是报名表，请分成几个文件导入")
                          .arg(path, sheet.name)
                          .arg(number)
                          .arg(kMostSheetBytes >> 20));
    }
    sheet.text_.squeeze();
    sheet.ends_.squeeze();
    sheet.numbers_.squeeze();
    return sheet;
  }
};

ExcelSheet ReadApplicantSheet(const QString& path, Progress* progress, const std::atomic<bool>* cancel) {
  NullProgress none;
  Progress& gauge = progress ? *progress : none;
  QString firstName;
  QStringList firstMissing;
  bool firstEmpty = false;
  const std::unique_ptr<SheetSource> sheets = OpenSheetSource(path);
  for (int index = 0;; ++index) {
    std::unique_ptr<SheetReader> reader = sheets->open(index);
    QStringList headings;
    const bool any = reader->nextRow(&headings);
    const QStringList missing = ExcelSheetBuilder::Missing(headings);
    if (any && missing.isEmpty()) return ExcelSheetBuilder::Read(*reader, path, headings, gauge, cancel);
    if (index == 0) {
      firstName = reader->name();
      firstMissing = missing;
      firstEmpty = !any;
    }
    if (index + 1 >= reader->sheetCount()) break;
    if (cancel && cancel->load()) throw ReadCancelled();
  }
  // Said of the first sheet, in one line: a workbook is mostly one sheet.
  if (firstEmpty)
    throw VdError(
        QStringLiteral("%1 的第一个工作表“%2”是空的：第一行应为列标题（姓名、证件号码……）").arg(path, firstName));
  throw VdError(
      QStringLiteral("%1 的第一个工作表“%2”缺少列：%3").arg(path, firstName, firstMissing.join(QStringLiteral("、"))));
}

QString ExcelImportResult::text() const {
  QString t = QStringLiteral("共导入%1条记录").arg(stored);
  if (leftOut > 0) t += QStringLiteral("，%1条有错误未导入").arg(leftOut);
  return t;
}

Progress* ExcelImporter::progress() const { return d_->progress; }

ExcelCheckResult ExcelImporter::Check(const ExcelSheet& sheet) {
  NullProgress none;
  Progress& progress = d_->progress ? *d_->progress : none;
  const ScopedServerWaitNotice waitNotice(progress);
  progress.setRange(0, sheet.rowCount());
  progress.setPosition(0);
  d_->useGroups(sheet);
  d_->forgetPassed();
  d_->trackPassed = true;
  d_->row = 0;
  d_->startPrefetch(sheet);
  ExcelCheckResult result;
  for (int row = 0; row < sheet.rowCount(); ++row) {
    d_->row = row;
    ++result.rows;
    bool warning = false;
    QString type;
    const RowView view(sheet, row);
    const QString problem = d_->checkRow(view, &warning, &type);
    if (problem.isEmpty() || warning) d_->passed(view, type);
    if (problem.isEmpty()) {
      progress.step(1);
    } else {
      ++result.problems;
      result.educationWarning = result.educationWarning || warning;
      if (warning && warningFound)
        warningFound(problem);
      else if (problemFound)
        problemFound(problem);
    }
    if (result.rows % 64 == 0) progress.yield();
  }
  d_->forgetPassed();
  return result;
}

ExcelImportResult ExcelImporter::Import(const ExcelSheet& sheet) {
  if (d_->globals.CurrentBatchId.isEmpty())
    throw VdError(QStringLiteral("系统尚未初始化，不能导入考生数据，请先导入参数包"));
  NullProgress none;
  Progress& progress = d_->progress ? *d_->progress : none;
  const ScopedServerWaitNotice waitNotice(progress);
  progress.setRange(0, sheet.rowCount());
  progress.setPosition(0);
  d_->useGroups(sheet);
  // The rows stored before a row are in the database: the database answers for them.
  d_->forgetPassed();
  d_->row = 0;
  d_->startPrefetch(sheet);

  QStringList columns{QStringLiteral("id"), QStringLiteral("pcid"), QStringLiteral("user")};
  QVector<int> sheetColumns;
  for (const Mapping& m : kMappings) {
    columns << QString::fromLatin1(m.column);
    sheetColumns << sheet.column(S(m.heading));
  }
  for (const char* flag : kPassFlags) columns << QString::fromLatin1(flag);
  const qsizetype typeAt = columns.indexOf(QStringLiteral("zgzl"));
  QStringList marks;
  for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
  QStringList quoted;
  for (const QString& c : columns) quoted << QLatin1Char('"') + c + QLatin1Char('"');
  Statement insert(d_->db, QStringLiteral("INSERT INTO bm (%1) VALUES (%2)")
                               .arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  Statement history(d_->db, QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"));
  const QVector<QVector<int>>& groups = d_->groups;
  int leftOut = 0;

  // Rows are committed a few hundred at a time. A statement that fails changes nothing, so a
  // row that fails takes back what it stored before (its applicant row and work history) and
  // every row before it is kept.
  Database& db = d_->db;
  if (db.inTransaction()) throw VdError(QStringLiteral("导入不能在另一个数据库事务中进行"));
  int stored = 0, committed = 0, number = 0;
  bool batchOpen = false;
  QString pendingId;  // the row being stored
  // On a server the chunk's rows are sent at its commit, in one bulk copy per table, instead of
  // a statement and a savepoint per row: the rules were checked as each row was read.
  const bool bulk = db.isServer();
  struct Held {
    int number;
    QString sfzh, xm;
    QVariantList values;
    QVector<QVariantList> periods;
  };
  QVector<Held> held;
  const QStringList historyColumns{QStringLiteral("bmid"), QStringLiteral("qsj"), QStringLiteral("zsj"),
                                   QStringLiteral("dw"),   QStringLiteral("zw"),  QStringLiteral("zmr")};
  // One row by its own statements (its applicant row, then its periods).
  const auto insertRow = [&](const QVariantList& values, const QVector<QVariantList>& periods) {
    insert.reset();
    insert.bindAll(values);
    insert.step();
    for (const QVariantList& period : periods) {
      history.reset();
      history.bindAll(period);
      history.step();
    }
  };
  const auto flush = [&] {
    if (!bulk || !batchOpen || held.isEmpty()) return;
    // The chunk keeps its transaction and the stations' lock whatever the copy meets: its rows
    // were checked under that lock.
    db.execScript(QStringLiteral("SAVEPOINT held_rows"));
    try {
      int next = 0;
      db.server()->copyIn(QStringLiteral("bm"), columns, [&](QVariantList& values) {
        if (next == held.size()) return false;
        values = held[next++].values;
        return true;
      });
      int row = 0, period = 0;
      db.server()->copyIn(QStringLiteral("grjl"), historyColumns, [&](QVariantList& values) {
        while (row < held.size() && period == held[row].periods.size()) ++row, period = 0;
        if (row == held.size()) return false;
        values = held[row].periods[period++];
        return true;
      });
    } catch (const DbError&) {
      if (!db.server()->isOpen() || !db.inTransaction()) throw;  // the connection is gone
      // A row the server refused: the chunk again, a row at a time, to keep the rows before it.
      db.execScript(QStringLiteral("ROLLBACK TO SAVEPOINT held_rows"));
      for (int k = 0; k < held.size(); ++k) {
        QString why;
        {
          RowSavepoint rowPoint(db);
          try {
            insertRow(held[k].values, held[k].periods);
            rowPoint.release();
            continue;
          } catch (const std::exception& e) {
            why = OperatorText(e);
          }
        }  // the row undone
        // The refused row is the failing one: the rows before it are committed and counted.
        const Held row = held[k];
        held.clear();
        db.execScript(QStringLiteral("COMMIT"));
        batchOpen = false;
        stored = committed = committed + k;
        throw VdError(QStringLiteral("第%1行（%2 %3）保存失败：%4").arg(row.number).arg(row.sfzh, row.xm, why));
      }
    }
    db.execScript(QStringLiteral("RELEASE SAVEPOINT held_rows"));
    held.clear();
  };
  const auto commit = [&] {
    flush();
    if (batchOpen) db.execScript(QStringLiteral("COMMIT"));
    batchOpen = false;
    committed = stored;
  };
  // Keeps the rows before the failure and says what happened.
  const auto failed = [&](const QString& why) {
    // A server's transaction in which a statement failed (a lock waited for too long, a lost
    // connection) keeps nothing: the rows committed before it are what is stored.
    if (batchOpen && db.isServer() && (db.server()->transactionFailed() || !db.inTransaction())) {
      try {
        if (db.inTransaction()) db.execScript(QStringLiteral("ROLLBACK"));
      } catch (const std::exception&) {
      }
      batchOpen = false;
      held.clear();
      return ExcelImportError(committed == stored
                                  ? QStringLiteral("%1\n此前的%2条记录已导入").arg(why).arg(committed)
                                  : QStringLiteral("%1\n已保存前%2条，其后未能保存").arg(why).arg(committed),
                              committed);
    }
    try {
      // Some failures (a full disk, an I/O error) make the engine roll the open batch back.
      if (batchOpen && !db.inTransaction()) throw VdError(QStringLiteral("数据库已撤销未提交的记录"));
      if (batchOpen && !pendingId.isEmpty()) {
        db.exec(QStringLiteral("DELETE FROM grjl WHERE bmid = ?"), {pendingId});
        db.exec(QStringLiteral("DELETE FROM bm WHERE id = ?"), {pendingId});
      }
      commit();
      return ExcelImportError(QStringLiteral("%1\n此前的%2条记录已导入").arg(why).arg(stored), stored);
    } catch (const std::exception& e) {
      try {
        if (db.inTransaction()) db.execScript(QStringLiteral("ROLLBACK"));
      } catch (const std::exception&) {
      }
      batchOpen = false;
      return ExcelImportError(
          QStringLiteral("%1\n其后未能保存已导入的记录：%2\n共导入%3条记录").arg(why, OperatorText(e)).arg(committed),
          committed);
    }
  };
  const QString batch = d_->globals.CurrentBatchId;
  for (int row = 0; row < sheet.rowCount(); ++row) {
    const RowView cells(sheet, row);
    number = cells.number();
    d_->row = row;
    try {
      if (!batchOpen) {
        db.execScript(db.isServer() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        batchOpen = true;
        // A chunk at a time, other stations' changes of applicants wait, and it for them: the
        // rows are checked against what they committed.
        LockApplicantsForChange(db);
        d_->forgetPrefetched();
      }
      // On a server a refused row must not spoil the rows of the batch before it (rows sent in
      // bulk have no statement of their own).
      std::optional<RowSavepoint> rowPoint;
      if (!bulk) rowPoint.emplace(db);
      // Checked again as it is stored: the rows stored before it, and whatever changed since
      // the check, are in the database now.
      bool warning = false;
      const QString problem = d_->checkRow(cells, &warning);
      if (!problem.isEmpty() && !warning) {
        ++leftOut;
        if (problemFound) problemFound(problem);
        progress.step(1);
        continue;
      }
      const QString id = NewRecordId();
      pendingId = id;
      QVariantList values{id, batch, QStringLiteral("admin")};
      for (int i = 0; i < int(std::size(kMappings)); ++i) {
        const Mapping& m = kMappings[i];
        const QString text = cells.cell(sheetColumns[i]);
        QVariant value;
        if (!m.dictionary) {
          value = m.column == QLatin1String("sfzh") ? QVariant(text.toUpper()) : QVariant(text);
        } else if (qstrcmp(m.dictionary, "rjxk") == 0) {
          const Dictionary::Entry* type = d_->dictionary(QStringLiteral("zgzl")).find(cells.cell("资格种类"));
          value = d_->subjectCode(text.trimmed(), type ? type->id : QString(), type ? type->group : QString());
        } else {
          value = d_->code(QString::fromLatin1(m.dictionary), text);
        }
        values << value;
      }
      for (int i = 0; i < int(std::size(kPassFlags)); ++i) values << 1;
      QVector<QVariantList> periods;
      for (const QVector<int>& at : groups) {
        QStringList group;
        bool complete = true;
        for (int c : at) {
          group << cells.cell(c);
          if (group.last().trimmed().isEmpty()) complete = false;
        }
        if (complete) periods << QVariantList{id, group[0], group[1], group[2], group[3], group[4]};
      }
      // A text the server cannot keep (a NUL) goes through the row's own statement, which
      // refuses it as the row's failure.
      const auto holdsNul = [](const QVariantList& list) {
        return std::any_of(list.cbegin(), list.cend(), HoldsNulText);
      };
      if (bulk && !holdsNul(values) && std::none_of(periods.cbegin(), periods.cend(), holdsNul)) {
        held << Held{number, cells.cell("证件号码"), cells.cell("姓名"), values, periods};
      } else {
        if (bulk) commit();  // the rows held before it first
        if (!batchOpen) {
          db.execScript(db.isServer() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
          batchOpen = true;
          LockApplicantsForChange(db);
        }
        if (bulk) rowPoint.emplace(db);
        insertRow(values, periods);
      }
      d_->noteStored(cells.cell("证件号码").toUpper(), cells.cell("姓名"), values[typeAt].toString());
      if (rowPoint) rowPoint->release();
      pendingId.clear();
    } catch (const std::exception& e) {
      throw failed(QStringLiteral("第%1行（%2 %3）保存失败：%4")
                       .arg(number)
                       .arg(cells.cell("证件号码"), cells.cell("姓名"), OperatorText(e)));
    }
    ++stored;
    progress.step(1);
    if (stored % kRowsPerCommit == 0) {
      try {
        commit();
      } catch (const std::exception& e) {
        throw failed(OperatorText(e));
      }
    }
    if (stored % 64 == 0) progress.yield();
  }
  try {
    commit();
  } catch (const std::exception& e) {
    throw failed(OperatorText(e));
  }
  return ExcelImportResult{stored, leftOut};
}

}  // namespace vd
