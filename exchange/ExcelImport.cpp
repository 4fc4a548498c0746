#include "ExcelImport.h"

#include "ApplicantRules.h"
#include "Database.h"
#include "Helpers.h"
#include "Prompter.h"
#include "Schema.h"
#include "Workbook.h"

#include <QHash>
#include <QSet>
#include <QVector>

#include <memory>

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
constexpr int kRowsPerCommit = 400;

QString S(const char* text) { return QString::fromUtf8(text); }

QString ExceptionText(const std::exception& e) {
  const auto* vd = dynamic_cast<const VdError*>(&e);
  return vd ? vd->message() : QString::fromLocal8Bit(e.what());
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

// The sheet with its headings: cells found by heading.
class Sheet {
 public:
  explicit Sheet(const QString& path) : path_(path), reader_(OpenFirstSheet(path)) {
    QStringList headings;
    if (!reader_->nextRow(&headings))
      throw VdError(QStringLiteral("%1 的第一个工作表是空的：第一行应为列标题（姓名、证件号码……）").arg(path));
    for (int i = 0; i < headings.size(); ++i) {
      const QString h = headings[i].trimmed();
      if (!h.isEmpty() && !columns_.contains(h)) columns_.insert(h, i);
    }
  }
  bool has(const QString& heading) const { return columns_.contains(heading); }
  // Stops with a message naming every heading of the list that the sheet lacks.
  void require(const QStringList& headings) const {
    QStringList missing;
    for (const QString& h : headings)
      if (!has(h)) missing << h;
    if (!missing.isEmpty())
      throw VdError(QStringLiteral("%1 的工作表缺少列：%2").arg(path_, missing.join(QStringLiteral("、"))));
  }
  // The data rows (after the headings), -1 when the workbook does not say.
  int rowCountHint() const { return reader_->rowCountHint() > 0 ? reader_->rowCountHint() - 1 : -1; }
  // The next row that is not wholly blank; false after the last. `number` is its row number
  // in the sheet (the headings are row 1).
  bool next(int* number) {
    while (reader_->nextRow(&cells_)) {
      ++number_;
      bool blank = true;
      for (const QString& c : cells_)
        if (!c.trimmed().isEmpty()) blank = false;
      if (!blank) {
        *number = number_;
        return true;
      }
    }
    return false;
  }
  // The cell of the current row under the heading, as read.
  QString cell(const QString& heading) const {
    const int at = columns_.value(heading, -1);
    return at >= 0 && at < cells_.size() ? cells_[at] : QString();
  }
  QString cell(int column) const { return column >= 0 && column < cells_.size() ? cells_[column] : QString(); }
  // The same by a heading written in the code (its column found once).
  QString cell(const char* heading) const {
    auto it = literalColumns_.constFind(heading);
    if (it == literalColumns_.constEnd()) it = literalColumns_.insert(heading, column(S(heading)));
    return cell(*it);
  }
  int column(const QString& heading) const { return columns_.value(heading, -1); }

 private:
  QString path_;
  std::unique_ptr<SheetReader> reader_;
  QHash<QString, int> columns_;
  mutable QHash<const char*, int> literalColumns_;
  QStringList cells_;
  int number_ = 1;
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

  QString checkRow(const Sheet& sheet, bool* educationWarning);
};

ExcelImporter::ExcelImporter(Database& db, const GlobalValues& globals, Progress* progress)
    : d_(new Private(db, globals, progress)) {}

ExcelImporter::~ExcelImporter() { delete d_; }

// The steps run in order; the first that finds a problem gives the row's line. A cell is
// empty when it holds nothing at all; names are looked up trimmed.
QString ExcelImporter::Private::checkRow(const Sheet& sheet, bool* educationWarning) {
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
  const QString education = sheet.cell("最高学历").trimmed();
  for (const EducationMinimum& m : EducationMinimums())
    if (m.qualifications.contains(zgzl.trimmed()) && m.warned.contains(education)) {
      *educationWarning = true;
      return line(m.message);
    }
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
  const QString number = sfzh.toUpper();  // stored upper-cased
  if (exists(hasApplication, "SELECT 1 FROM bm WHERE sfzh = ? AND xm = ? AND zgzl = ? LIMIT 1", {number, xm, type->id}))
    return line(" 已存在");
  if (count(applications, "SELECT count(*) FROM bm WHERE sfzh = ? AND xm = ?", {number, xm}) >= maxApplications())
    return line(" 超出最大类别数");
  if (exists(restricted, "SELECT 1 FROM xzk WHERE xm = ? AND upper(sfzh) = ? LIMIT 1", {xm, number}))
    return line(" 限制人员");
  return QString();
}

void ExcelImporter::Probe(const QString& path) { Sheet sheet(path); }

ExcelCheckResult ExcelImporter::Check(const QString& path) {
  Sheet sheet(path);
  sheet.require(ExcelApplicantHeadings());
  if (sheet.has(S("起时间1"))) sheet.require(WorkHistoryHeadingsAll());
  NullProgress none;
  Progress& progress = d_->progress ? *d_->progress : none;
  progress.setRange(0, qMax(0, sheet.rowCountHint()));
  progress.setPosition(0);
  ExcelCheckResult result;
  int number = 0;
  while (sheet.next(&number)) {
    ++result.rows;
    bool warning = false;
    const QString problem = d_->checkRow(sheet, &warning);
    if (problem.isEmpty()) {
      progress.step(1);
    } else {
      ++result.problems;
      result.educationWarning = result.educationWarning || warning;
      if (problemFound) problemFound(problem);
    }
    if (result.rows % 64 == 0) progress.yield();
  }
  return result;
}

int ExcelImporter::Import(const QString& path) {
  if (d_->globals.CurrentBatchId.isEmpty())
    throw VdError(QStringLiteral("系统尚未初始化，不能导入考生数据，请先导入参数包"));
  Sheet sheet(path);
  sheet.require(ExcelApplicantHeadings());
  const bool withHistory = sheet.has(S("起时间1"));
  if (withHistory) sheet.require(WorkHistoryHeadingsAll());
  NullProgress none;
  Progress& progress = d_->progress ? *d_->progress : none;
  progress.setRange(0, qMax(0, sheet.rowCountHint()));
  progress.setPosition(0);

  QStringList columns{QStringLiteral("id"), QStringLiteral("pcid"), QStringLiteral("user")};
  QVector<int> sheetColumns;
  for (const Mapping& m : kMappings) {
    columns << QString::fromLatin1(m.column);
    sheetColumns << sheet.column(S(m.heading));
  }
  for (const char* flag : kPassFlags) columns << QString::fromLatin1(flag);
  QStringList marks;
  for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
  QStringList quoted;
  for (const QString& c : columns) quoted << QLatin1Char('"') + c + QLatin1Char('"');
  Statement insert(d_->db, QStringLiteral("INSERT INTO bm (%1) VALUES (%2)")
                               .arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  Statement history(d_->db, QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"));
  QVector<QVector<int>> groups;
  if (withHistory)
    for (int g = 1; g <= kWorkHistoryGroups; ++g) {
      QVector<int> at;
      for (const QString& h : ExcelWorkHistoryHeadings()) at << sheet.column(h + QString::number(g));
      groups << at;
    }

  // Rows are committed a few hundred at a time. A statement that fails changes nothing, so a
  // row that fails takes back what it stored before (its applicant row and work history) and
  // every row before it is kept.
  Database& db = d_->db;
  if (db.inTransaction()) throw VdError(QStringLiteral("导入不能在另一个数据库事务中进行"));
  int stored = 0, committed = 0, number = 0;
  bool batchOpen = false;
  QString pendingId;  // the row being stored
  const auto commit = [&] {
    if (batchOpen) db.execScript(QStringLiteral("COMMIT"));
    batchOpen = false;
    committed = stored;
  };
  // Keeps the rows before the failure and says what happened.
  const auto failed = [&](const QString& why) {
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
          QStringLiteral("%1\n其后未能保存已导入的记录：%2\n共导入%3条记录").arg(why, ExceptionText(e)).arg(committed),
          committed);
    }
  };
  const QString batch = d_->globals.CurrentBatchId;
  for (;;) {
    bool more = false;
    try {
      more = sheet.next(&number);
    } catch (const std::exception& e) {
      throw failed(ExceptionText(e));
    }
    if (!more) break;
    try {
      if (!batchOpen) {
        db.execScript(QStringLiteral("BEGIN"));
        batchOpen = true;
      }
      const QString id = NewRecordId();
      pendingId = id;
      insert.reset();
      int position = 1;
      insert.bind(position++, id);
      insert.bind(position++, batch);
      insert.bind(position++, QStringLiteral("admin"));
      for (int i = 0; i < int(std::size(kMappings)); ++i) {
        const Mapping& m = kMappings[i];
        const QString text = sheet.cell(sheetColumns[i]);
        QVariant value;
        if (!m.dictionary) {
          value = m.column == QLatin1String("sfzh") ? QVariant(text.toUpper()) : QVariant(text);
        } else if (qstrcmp(m.dictionary, "rjxk") == 0) {
          const Dictionary::Entry* type = d_->dictionary(QStringLiteral("zgzl")).find(sheet.cell("资格种类"));
          value = d_->subjectCode(text.trimmed(), type ? type->id : QString(), type ? type->group : QString());
        } else {
          value = d_->code(QString::fromLatin1(m.dictionary), text);
        }
        insert.bind(position++, value);
      }
      for (int i = 0; i < int(std::size(kPassFlags)); ++i) insert.bind(position++, 1);
      insert.step();
      for (const QVector<int>& at : groups) {
        QStringList cells;
        bool complete = true;
        for (int c : at) {
          cells << sheet.cell(c);
          if (cells.last().trimmed().isEmpty()) complete = false;
        }
        if (!complete) continue;
        history.reset();
        history.bindAll({id, cells[0], cells[1], cells[2], cells[3], cells[4]});
        history.step();
      }
      pendingId.clear();
    } catch (const std::exception& e) {
      throw failed(QStringLiteral("第%1行（%2 %3）保存失败：%4")
                       .arg(number)
                       .arg(sheet.cell("证件号码"), sheet.cell("姓名"), ExceptionText(e)));
    }
    ++stored;
    progress.step(1);
    if (stored % kRowsPerCommit == 0) {
      try {
        commit();
      } catch (const std::exception& e) {
        throw failed(ExceptionText(e));
      }
    }
    if (stored % 64 == 0) progress.yield();
  }
  try {
    commit();
  } catch (const std::exception& e) {
    throw failed(ExceptionText(e));
  }
  return stored;
}

}  // namespace vd
