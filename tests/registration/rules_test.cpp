/*
 * Tests the applicant entry rules and the storage layer that applies them. It covers identity
 * numbers with their derived birth date and sex, cleaned names, phone and record fields, and list
 * choices with their yes/no questions. It also runs the add and update check chains against a
 * workspace database and shows that two concurrent saves store only one row. Most tests are tables
 * of inputs with expected results. A ScriptedPrompter holds queued answers and records the
 * questions and messages it gets, so each case clears it or takes a fresh one. The Chains fixture
 * sends every check through one TestWorkspace's database and prompter.
 */
#include "ApplicantRules.h"

#include "ApplicantStore.h"

#include "Clock.h"
#include "DemoData.h"
#include "Globals.h"
#include "TestWorkspace.h"
#include "Workspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vd;
using namespace vd::test;

namespace {

// Converts to std::string so gtest can print a mismatch readably.
std::string S(const QString& s) { return s.toStdString(); }

// A complete, valid record of the demo dictionaries.
VdRcd ValidRecord() {
  VdRcd r;
  r.xm = QStringLiteral("王小明");
  // The date part of this number matches csrq. In the derivation test the same number gives birth
  // 1949-12-31 and sex "2", matching xb.
  r.sfzh = QStringLiteral("11010519491231002X");
  r.zgzl = QStringLiteral("3");
  r.rjxk = QStringLiteral("A02");
  r.zylb = QStringLiteral("1");
  r.zjlx = QStringLiteral("1");
  r.gzdw = QStringLiteral("无");
  r.hj = QStringLiteral("南京");
  r.xb = QStringLiteral("2");
  r.mz = QStringLiteral("01");
  r.csrq = QStringLiteral("1949-12-31");
  r.byxx = QStringLiteral("示范大学");
  r.sxzy = QStringLiteral("201001");
  r.zgxw = QStringLiteral("3");
  r.zgxl = QStringLiteral("2");
  r.cszy = QStringLiteral("1");
  r.jszw = QStringLiteral("D0");
  return r;
}

// Values are list positions, not codes, and -1 means nothing selected. This set passes
// CheckEntryChoices without any question: type 2 with education 1, assessments at 0 and pth at 2.
EntryChoices ValidChoices() {
  EntryChoices c;
  // Comma operators chain the assignments on one line.
  c.zgzl = 2, c.zylb = 0, c.xb = 1, c.mz = 0, c.zjlx = 0, c.zgxl = 1, c.zgxw = 2;
  c.sxpd = 0, c.stzk = 0, c.xxkc = 0, c.pth = 2, c.rdjgyj = 2;
  return c;
}

}  // namespace

TEST(IdNumber, CheckCharacterAndValidity) {
  const struct {
    const char* number;
    bool valid;
  } cases[] = {
      {"11010519491231002X", true},  {"11010519491231002x", true},  // lower-case x
      {"110105194912310021", false},                                // wrong check character
      {"320102199001011237", false}, {"440524188001010014", true},
      {"110105491231002", true},                                   // 15 characters, month 12 day 31
      {"110105491331002", false},                                  // month 13
      {"110105491232002", false},                                  // day 32
      {"110105490031002", true},                                   // month 00 passes the 15-character rule
      {"11010519491231002", false},  {"1101051949123100", false},  // 17 and 16 characters
      {"11010519491231A02X", false}, {"", false},                  // letters; empty
      {"11010519491231002Y", false},
  };
  // The numbers are ASCII, so fromLatin1 is enough. The failing number is streamed into the
  // message.
  for (const auto& c : cases) EXPECT_EQ(IsValidIdNumber(QString::fromLatin1(c.number)), c.valid) << c.number;
  // A 17-character prefix gives the check character directly. A prefix that holds a letter or has
  // the wrong length gives an empty string.
  EXPECT_EQ(S(IdCheckChar("11010519491231002")), "X");
  EXPECT_EQ(S(IdCheckChar("110105491231002")), "X");  // widened with "19"
  EXPECT_EQ(S(IdCheckChar("1101051949123100A")), "");
  EXPECT_EQ(S(IdCheckChar("123")), "");
}

// DeriveFromIdNumber takes the number by reference, so it can empty the caller's field.
TEST(IdNumber, DerivesBirthDateAndSex) {
  ScriptedPrompter p;
  const struct {
    const char* number;
    const char* type;
    bool derived;
    QDate birth;
    const char* sex;
    bool asked;  // an invalid number asks whether to type it again (answered No)
  } cases[] = {
      {"11010519491231002X", "1", true, QDate(1949, 12, 31), "2", false},
      {"110105491231001", "1", true, QDate(1949, 12, 31), "1", false},
      {"11010519491231002X", "3", false, QDate(), "", false},  // not an identity card
      {"1234", "1", false, QDate(), "", true},
  };
  for (const auto& c : cases) {
    QString number = QString::fromLatin1(c.number);
    p.clear();
    if (c.asked) p.answer(false);
    const IdDerivation d = DeriveFromIdNumber(number, QString::fromLatin1(c.type), p);
    EXPECT_EQ(d.derived, c.derived) << c.number;
    EXPECT_EQ(d.birthDate, c.birth) << c.number;
    EXPECT_EQ(S(d.sexCode), c.sex) << c.number;
    // Holds for every row here: valid numbers are untouched, and the one invalid case is answered
    // No.
    EXPECT_EQ(S(number), c.number);  // valid numbers and a No answer keep the number
    EXPECT_EQ(p.questions.size(), c.asked ? 1 : 0) << c.number;
  }
  // Yes to re-entering empties the field, yet the typed text is still read.
  p.clear();
  // Yes asks to re-enter the number. The field is emptied, but derivation still reads the text it
  // held, so the date comes from the rejected number.
  p.answer(true);
  QString number = QStringLiteral("110105194912310021");  // bad check character
  IdDerivation d = DeriveFromIdNumber(number, "1", p);
  EXPECT_TRUE(number.isEmpty());
  EXPECT_TRUE(d.derived);
  EXPECT_EQ(d.birthDate, QDate(1949, 12, 31));
  // A date part that is no date stops with a message and keeps the number.
  p.clear();
  // Month 00 passes IsValidIdNumber (see the table above) but forms no date. One message captioned
  // 注意 is shown instead of a question.
  number = QStringLiteral("110105490031002");
  d = DeriveFromIdNumber(number, "1", p);
  EXPECT_FALSE(d.derived);
  EXPECT_EQ(S(number), "110105490031002");
  ASSERT_EQ(p.shown.size(), 1);
  EXPECT_EQ(p.shown[0].caption, QStringLiteral("注意"));
}

TEST(Rules, NamePhoneAndRecordFields) {
  const struct {
    const char *in, *out;
  } names[] = {{" 阿 卜.杜.拉 ", "阿卜·杜.拉"}, {"买买提-艾力", "买买提·艾力"},
               {"A_B/C、D。E", "A·B·C·D·E"},    {"张——三", "张·三"},
               {"O'Brien", "O'Brien"},          {"`x", "·x"}};
  // The cases show spaces removed and separators such as "_", "/", "、", "。", "-", "——" and "`"
  // each turned into one "·". In the first case only the first "." is converted, and the
  // apostrophe stays.
  for (const auto& n : names) EXPECT_EQ(S(CleanName(QString::fromUtf8(n.in))), n.out) << n.in;

  const struct {
    const char* phone;
    bool valid;
  } phones[] = {{"025-83591234", true}, {"0510-8359123", true}, {"8359123", true}, {"83591234", true},
                {"02583591234", false}, {"025-835912", false},  {"12345", false},  {"0251-8359123a", false},
                {"02-83591234", false}, {"835-9123", true}};  // 8 characters, digits on both sides
  // Accepted forms: a 7- or 8-digit number, alone or after a 3- or 4-digit area code and a hyphen,
  // plus "835-9123". Refused forms: an area code without a hyphen, a 2-digit area code, a short
  // number or a letter.
  for (const auto& c : phones) EXPECT_EQ(IsValidPhone(QString::fromLatin1(c.phone)), c.valid) << c.phone;

  const struct {
    const char *field, *value, *fault;
  } fields[] = {
      {"yb", "21000", "邮编错误"},
      {"yb", "21000a", "邮编错误"},
      {"yb", "", nullptr},
      {"yb", "210000", nullptr},
      {"dzyx", "a@b", "电子邮箱错误"},
      {"dzyx", "a.b@c", nullptr},
      {"dzyx", "ab.c", "电子邮箱错误"},
      {"mobile", "13912345678", nullptr},
      {"mobile", "23912345678", "手机号错误"},
      {"mobile", "1391234567", "手机号错误"},
      {"lxdh", "02583591234", "联系电话错误"},
      {"lxdh", "025-83591234", nullptr},
  };
  // Each case sets a single field on a valid record. RecordFaults must return exactly that field's
  // fault, or nothing; an empty yb is accepted.
  for (const auto& f : fields) {
    VdRcd r = ValidRecord();
    const QString v = QString::fromLatin1(f.value);
    if (QLatin1String(f.field) == QLatin1String("yb")) r.yb = v;
    if (QLatin1String(f.field) == QLatin1String("dzyx")) r.dzyx = v;
    if (QLatin1String(f.field) == QLatin1String("mobile")) r.mobile = v;
    if (QLatin1String(f.field) == QLatin1String("lxdh")) r.lxdh = v;
    EXPECT_EQ(RecordFaults(r), f.fault ? QStringList{QString::fromUtf8(f.fault)} : QStringList())
        << f.field << " " << f.value;
  }
  // Every fault, in order, in one message.
  VdRcd empty;
  empty.yb = QStringLiteral("1");
  const QStringList all = RecordFaults(empty);
  ASSERT_EQ(all.size(), 18);
  EXPECT_EQ(all.first(), QStringLiteral("姓名不能为空"));
  EXPECT_EQ(all[1], QStringLiteral("证件号码不能为空"));
  EXPECT_EQ(all.last(), QStringLiteral("邮编错误"));
  ScriptedPrompter p;
  // ValidateRecord shows all faults in one message, joined by "\r\n", and returns false.
  EXPECT_FALSE(ValidateRecord(empty, p));
  ASSERT_EQ(p.shown.size(), 1);
  EXPECT_EQ(p.shown[0].text, all.join("\r\n"));
  EXPECT_TRUE(ValidateRecord(ValidRecord(), p));
}

TEST(Rules, EntryChoicesInOrderWithTheirQuestions) {
  // Required lists, each missing alone.
  const struct {
    // A pointer to member lets one loop blank each required list in turn.
    int EntryChoices::*list;
    const char* message;
  } required[] = {{&EntryChoices::zgzl, "请选择资格种类"}, {&EntryChoices::zylb, "请选择专业类别"},
                  {&EntryChoices::xb, "请选择性别"},       {&EntryChoices::mz, "请选择民族"},
                  {&EntryChoices::zjlx, "请选择证件类型"}, {&EntryChoices::zgxl, "请选择最高学历"},
                  {&EntryChoices::zgxw, "请选择最高学位"}, {&EntryChoices::rdjgyj, "请选择认定机构意见"}};
  for (const auto& r : required) {
    ScriptedPrompter p;
    EntryChoices c = ValidChoices();
    // With one list at -1, exactly one "注意|…" message is expected, naming that list.
    c.*(r.list) = -1;
    EXPECT_FALSE(CheckEntryChoices(c, p)) << r.message;
    // captioned() gives each shown message as "caption|text".
    EXPECT_EQ(p.captioned(), QStringList{QStringLiteral("注意|") + QString::fromUtf8(r.message)});
  }
  // Type and education: which positions ask.
  const struct {
    // Both values are positions in their lists: type in zgzl, education in zgxl.
    int type, education;
    const char* question;  // nullptr: no question
  } education[] = {
      {0, 3, "您选择的最高学历是\"中师\"，是否重新选择？"},
      {0, 5, "您选择的最高学历是\"其他中专\"，是否重新选择？"},
      {0, 4, nullptr},
      {0, 6, nullptr},
      {0, 2, nullptr},
      {1, 3, nullptr},
      {1, 4, "申请小学教师资格需要中师及以上学历，是否重新选择？"},
      {2, 2, nullptr},
      {2, 3, "申请初级中学教师资格需要大学专科及以上学历，是否重新选择？"},
      {3, 1, nullptr},
      {3, 2, "申请本类教师资格需要大学本科及以上学历，是否重新选择？"},
      {6, 7, "申请本类教师资格需要大学本科及以上学历，是否重新选择？"},
  };
  for (const auto& e : education) {
    // Cases with a question run twice, answered Yes and then No. Cases without one run once
    // because of the break.
    for (bool yes : {true, false}) {
      ScriptedPrompter p;
      EntryChoices c = ValidChoices();
      c.zgzl = e.type;
      c.zgxl = e.education;
      if (e.question) p.answer(yes);
      const bool passed = CheckEntryChoices(c, p);
      if (!e.question) {
        EXPECT_TRUE(passed) << e.type << "/" << e.education;
        EXPECT_TRUE(p.questions.isEmpty());
        break;
      }
      EXPECT_EQ(p.questions, QStringList{QString::fromUtf8(e.question)});
      // Yes means choose again: the check fails and zgxl is reset to -1. No keeps the entry and
      // lets it pass.
      EXPECT_EQ(passed, !yes) << e.type << "/" << e.education;  // No saves as entered
      EXPECT_EQ(c.zgxl, yes ? -1 : e.education);                // Yes clears the list
    }
  }
  // Assessments that are 不合格 or below 二级乙等.
  const struct {
    int EntryChoices::*list;
    int position;
    const char* question;
  } assessments[] = {{&EntryChoices::sxpd, 1, "您选择的思想品德鉴定意见是\"不合格\"，是否重新选择？"},
                     {&EntryChoices::stzk, 1, "您选择的身体健康状况是\"不合格\"，是否重新选择？"},
                     {&EntryChoices::xxkc, 4, "您选择的两学休学情况是\"不合格\"，是否重新选择？"},
                     {&EntryChoices::pth, 5, "您选择的普通话水平是二级乙等以下，是否重新选择？"}};
  for (const auto& a : assessments) {
    ScriptedPrompter p;
    EntryChoices c = ValidChoices();
    // These positions trigger the question: 1 for sxpd and stzk, 4 for xxkc, 5 for pth. Answering
    // Yes fails the check and clears that list.
    c.*(a.list) = a.position;
    p.answer(true);
    EXPECT_FALSE(CheckEntryChoices(c, p));
    EXPECT_EQ(p.questions, QStringList{QString::fromUtf8(a.question)});
    EXPECT_EQ(c.*(a.list), -1);
  }
  ScriptedPrompter p;
  EntryChoices c = ValidChoices();
  // pth at position 4 passes with no question. This marks the boundary against position 5 above.
  c.pth = 4;
  EXPECT_TRUE(CheckEntryChoices(c, p));
}

// The add and update chains, one step a test, on a batch that allows two applications.
class Chains : public ::testing::Test {
 protected:
  // SetUp runs after globals is initialised from Globals(), so each test starts with
  // MaxApplications set to "2".
  void SetUp() override { globals.MaxApplications = QStringLiteral("2"); }
  static EntryCheck check() {
    EntryCheck c;
    c.choices = ValidChoices();
    c.record = ValidRecord();
    return c;
  }
  // Now() is passed in so the chains compare the parameter file's validity dates against the
  // current time.
  bool add(EntryCheck& c) { return CheckBeforeAdd(ws.dm(), c, globals, Now(), ws.prompter()); }
  bool update(EntryCheck& c) { return CheckBeforeUpdate(ws.dm(), c, globals, Now(), ws.prompter()); }
  // value() returns an empty QString when nothing was shown, so last() never indexes past the
  // list.
  QString last() { return ws.prompter().captioned().value(ws.prompter().captioned().size() - 1); }
  // Only the columns that the duplicate and limit checks read are filled.
  void insert(const VdRcd& r, const QString& id) {
    ws.db().exec("INSERT INTO bm (id, xm, sfzh, zgzl) VALUES (?, ?, ?, ?)", {id, r.xm, r.sfzh, r.zgzl});
  }

  TestWorkspace ws;
  GlobalValues globals = Globals();
};

TEST_F(Chains, AValidNewRecordPassesSilently) {
  EntryCheck c = check();
  EXPECT_TRUE(add(c));
  EXPECT_TRUE(ws.prompter().shown.isEmpty());
}

// A validity window that has already ended refuses both chains with the expiry message, before the
// certificate-number check could refuse.
TEST_F(Chains, ExpiredParameterFileRefusesBothFirst) {
  globals.ValidBeginDate = QStringLiteral("2020-01-01");
  globals.ValidEndDate = QStringLiteral("2020-12-31");
  EntryCheck c = check();
  c.certificateNumber = QStringLiteral("x");
  EXPECT_FALSE(add(c));
  EXPECT_TRUE(last().contains(QStringLiteral("参数文件已经过期")));
  EXPECT_FALSE(update(c));
  EXPECT_TRUE(last().contains(QStringLiteral("参数文件已经过期")));
}

// A certificate number refuses add with the same text used for update.
TEST_F(Chains, CertificateNumberBlocksAddAndUpdate) {
  EntryCheck c = check();
  c.certificateNumber = QStringLiteral("2026320000001");
  EXPECT_FALSE(add(c));
  EXPECT_EQ(last(), QStringLiteral("注意|此记录已有证书编号，不能修改！"));
  EXPECT_FALSE(update(c));
}

// A row in xzk for this name and number refuses an add. An update of the person's own current row
// still passes.
TEST_F(Chains, RestrictedPersonIsRefusedOnAddOnly) {
  ws.db().exec("INSERT INTO xzk (xm, sfzh) VALUES (?, ?)", {ValidRecord().xm, ValidRecord().sfzh});
  EntryCheck c = check();
  EXPECT_FALSE(add(c));
  EXPECT_EQ(last(), QStringLiteral("注意|王小明11010519491231002X是被限制人员，添加失败"));
  c.hasCurrentRow = true;
  c.currentSfzh = ValidRecord().sfzh, c.currentXm = ValidRecord().xm, c.currentZgzl = ValidRecord().zgzl;
  EXPECT_TRUE(update(c));
}

TEST_F(Chains, SamePersonAndTypeIsADuplicate) {
  insert(ValidRecord(), "E1");
  EntryCheck c = check();
  EXPECT_FALSE(add(c));
  EXPECT_EQ(last(), QStringLiteral("注意|王小明-11010519491231002X已经存在，不能增加"));
}

// The person already holds types 3 and 4, so a third type is refused under a limit of 2. At 3 the
// add passes once the known-number question is answered.
TEST_F(Chains, ApplicationLimitCountsTheTypesHeld) {
  insert(ValidRecord(), "E1");
  VdRcd second = ValidRecord();
  second.zgzl = QStringLiteral("4");
  insert(second, "E2");
  EntryCheck c = check();
  c.record.zgzl = QStringLiteral("5");
  EXPECT_FALSE(add(c));
  EXPECT_EQ(last(), QStringLiteral("注意|王小明11010519491231002X申请资格种类达到最大数"));
  globals.MaxApplications = QStringLiteral("3");
  c = check();
  c.record.zgzl = QStringLiteral("5");
  ws.prompter().answer(false);  // the number is known already: keep it
  EXPECT_TRUE(add(c));
}

// The same number under another name asks to re-enter it. Yes sets clearIdNumber, empties sfzh and
// refuses. No accepts the number.
TEST_F(Chains, NumberOfAnotherPersonAsksToTypeItAgain) {
  insert(ValidRecord(), "E1");
  EntryCheck c = check();
  c.record.xm = QStringLiteral("李四");
  ws.prompter().answer(true);
  EXPECT_FALSE(add(c));
  EXPECT_TRUE(c.clearIdNumber);
  EXPECT_TRUE(c.record.sfzh.isEmpty());
  c = check();
  c.record.xm = QStringLiteral("李四");
  ws.prompter().answer(false);
  EXPECT_TRUE(add(c));
  EXPECT_EQ(ws.prompter().questions.last(), QStringLiteral("身份证号重复，请仔细检查，是否重新输入？"));
}

// This name and number are not in bm, so the earlier checks pass and only the postal-code fault is
// reported.
TEST_F(Chains, FieldCheckComesLast) {
  EntryCheck c = check();
  c.record.xm = QStringLiteral("赵六");
  c.record.sfzh = QStringLiteral("440524188001010014");
  c.record.yb = QStringLiteral("1");
  EXPECT_FALSE(add(c));
  EXPECT_EQ(last(), QStringLiteral("注意|邮编错误"));
}

// An update whose current row matches the stored one passes. With currentZgzl changed to "1", the
// stored row counts as another record and becomes a duplicate. Without hasCurrentRow there is no
// row to update.
TEST_F(Chains, UpdateKeepsItsOwnPersonButNotAnothersAndNeedsARow) {
  insert(ValidRecord(), "E1");
  EntryCheck c = check();
  c.hasCurrentRow = true;
  c.currentSfzh = ValidRecord().sfzh, c.currentXm = ValidRecord().xm, c.currentZgzl = ValidRecord().zgzl;
  EXPECT_TRUE(update(c));
  c.currentZgzl = QStringLiteral("1");
  EXPECT_FALSE(update(c));
  EXPECT_EQ(last(), QStringLiteral("注意|王小明-11010519491231002X已经存在，不能更新"));
  c = check();
  c.record.zgzl = QStringLiteral("6");
  EXPECT_FALSE(update(c));
  EXPECT_EQ(last(), QStringLiteral("注意|无可更新的记录"));
}

TEST(DemoData, EveryApplicantPassesTheEntryChecksAndItsCodesExist) {
  TestWorkspace ws;
  ws.addApplicants(300, 0, 5);
  const RowSet rows = ws.db().query("select * from bm");
  ASSERT_EQ(rows.rowCount(), 300);
  for (int i = 0; i < rows.rowCount(); ++i) {
    // Each generated row, read back through RecordFromRow, must produce no field fault.
    const QStringList faults = RecordFaults(RecordFromRow(rows, i));
    EXPECT_TRUE(faults.isEmpty()) << rows.text(i, "xm").toStdString() << ": " << faults.join(", ").toStdString();
  }
  // Every code names an entry of its dictionary (a major, a subject, a title that exists).
  for (const char* column : {"zjlx", "zgzl", "zylb", "xb", "mz", "zzmm", "sxzy", "zgxw", "zgxl", "cszy", "jszw", "rjxk",
                             "sxpdjd", "stzkjd", "xxkcjd", "pthjd"}) {
    // The dictionary table is the column name with "jd" removed, e.g. sxpdjd reads sxpd. The other
    // columns name their table directly.
    const QString table = QString::fromLatin1(column).remove(QStringLiteral("jd"));
    const int unknown = ws.db()
                            .scalar(QStringLiteral("select count(*) from bm where %1 not in (select id from %2)")
                                        .arg(QString::fromLatin1(column), table))
                            .toInt();
    EXPECT_EQ(unknown, 0) << column;
  }
}

// Two operators save at the same moment (each on a connection of its own, as two stations):
// the same person and type, or, where a person may apply for one type only, two types. One
// row is stored; the other save is refused once with the rule's message and stores nothing.
TEST(ConcurrentSaves, OneRowStoredAndTheOtherRefusedByTheRule) {
  const struct {
    const char* case_;
    const char* secondType;
    const char* max;
    const char* refusal;
  } cases[] = {
      {"same person and type", "3", "2", "王小明-11010519491231002X已经存在，不能增加"},
      {"one type per person", "1", "1", "王小明11010519491231002X申请资格种类达到最大数"},
  };
  for (const auto& c : cases) {
    TestWorkspace ws;
    VdRcd first = ValidRecord(), second = ValidRecord();
    second.zgzl = QString::fromLatin1(c.secondType);
    // Each thread counts itself ready after opening its connection, then spins until both are
    // ready, so the two InsertApplicant calls overlap.
    std::atomic<int> ready{0};
    QStringList refusals, failures;
    std::mutex mutex;
    auto station = [&](const VdRcd& record) {
      // Each thread has its own Database. The busy timeout lets a writer blocked by the other wait
      // for it rather than fail at once.
      Database db;
      try {
        ws.openStation(db);
        db.setBusyTimeout(10000);
        ++ready;
        while (ready < 2) std::this_thread::yield();
        InsertApplicant(db, record, QByteArray("photo"), QString::fromLatin1(c.max));
      } catch (const ApplicantRefused& e) {
        std::lock_guard<std::mutex> lock(mutex);
        refusals << e.message();
      } catch (const VdError& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures << e.message();
      }
    };
    // Each thread gets a copy of its record. The first case differs only in nothing, the second in
    // type under a one-type limit.
    std::thread a(station, first), b(station, second);
    a.join(), b.join();
    EXPECT_EQ(failures, QStringList()) << c.case_;
    EXPECT_EQ(refusals, QStringList{QString::fromUtf8(c.refusal)}) << c.case_;
    // Exactly one row with this number must exist after both saves.
    EXPECT_EQ(ws.db().scalar("SELECT count(*) FROM bm WHERE sfzh = '11010519491231002X'").toInt(), 1) << c.case_;
  }
}
