/*
 * Fills a database with demonstration data: code dictionaries, one registration batch, generated
 * applicants with work history, and certificates for a share of them. DemoDictionaryRows returns
 * dictionary rows as lists of fields, which FillCodes writes in schema column order, replacing any
 * row with the same code. Applicants come from a QRandomGenerator seeded by the caller, so one
 * seed reproduces the same people. AddDemoBatch inserts the bmd row "0101" that every generated
 * applicant names. The dictionary, applicant and certificate steps each run in one Transaction,
 * rolled back if they throw before commit.
 */
#include "DemoData.h"

#include "Database.h"
#include "Helpers.h"
#include "Schema.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>

namespace vd {

namespace {

// Both statements are prepared once and reused for each row through reset(); the first schema
// column is taken as the code.
void FillCodes(Database& db, const QString& table, const QList<QStringList>& rows) {
  const QStringList cols = SchemaColumns(table);
  QStringList marks;
  for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
  // A code already present gets the demo's name (a row replaced, in words both engines know).
  Statement drop(db, QStringLiteral("DELETE FROM %1 WHERE \"%2\" = ?").arg(table, cols.first()));
  Statement st(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  for (const QStringList& r : rows) {
    drop.reset();
    drop.bind(1, r.value(0));
    drop.step();
    st.reset();
    // Fields beyond the schema's columns are dropped, and missing ones are bound as empty text, so
    // a one-field entry fills only the first column.
    for (int i = 0; i < cols.size(); ++i) st.bind(i + 1, i < r.size() ? r[i] : QString());
    st.step();
  }
}

QList<QStringList> Pairs(const char* text) {
  // "code:name;code:name" or with a third field "code:name:extra".
  QList<QStringList> out;
  // Empty items between semicolons are skipped; an item without a colon gives a one-field row, as
  // in the cjdw list.
  for (const QString& item : QString::fromUtf8(text).split(QLatin1Char(';'), Qt::SkipEmptyParts))
    out << item.split(QLatin1Char(':'));
  return out;
}

}  // namespace

QList<QStringList> DemoDictionaryRows(const QString& table) {
  // The lookup ignores the case of the table name; an unknown table gets an empty list, for which
  // FillCodes inserts nothing.
  const QString t = table.toLower();
  if (t == QLatin1String("zjlx")) return Pairs("1:身份证;2:军官证;3:护照;4:港澳居民身份证;5:台胞证");
  if (t == QLatin1String("zylb")) return Pairs("1:师范类;2:非师范类");
  if (t == QLatin1String("zgzl"))
    return Pairs(
        "1:幼儿园教师资格:E;2:小学教师资格:ABC;3:初级中学教师资格:ABC;4:高级中学教师资格:ABC;"
        "5:中等职业学校教师资格:D;6:中等职业学校实习指导教师资格:D;7:高等学校教师资格:F");
  if (t == QLatin1String("mz")) {
    const QStringList names = QString::fromUtf8(
                                  "汉族 蒙古族 回族 藏族 维吾尔族 苗族 彝族 壮族 布依族 朝鲜族 满族 侗族 瑶族 白族 "
                                  "土家族 哈尼族 哈萨克族 傣族 黎族 "
                                  "傈僳族 佤族 畲族 高山族 拉祜族 水族 东乡族 纳西族 景颇族 柯尔克孜族 土族 达斡尔族 "
                                  "仫佬族 羌族 布朗族 撒拉族 "
                                  "毛南族 仡佬族 锡伯族 阿昌族 普米族 塔吉克族 怒族 乌孜别克族 俄罗斯族 鄂温克族 "
                                  "德昂族 保安族 裕固族 京族 塔塔尔族 "
                                  "独龙族 鄂伦春族 赫哲族 门巴族 珞巴族 基诺族")
                                  .split(QLatin1Char(' '));
    QList<QStringList> rows;
    // Codes are the 1-based position padded to two digits: the first name gets "01", the tenth
    // "10".
    for (int i = 0; i < names.size(); ++i)
      rows << QStringList{QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')), names[i]};
    return rows;
  }
  if (t == QLatin1String("xb")) return Pairs("1:男;2:女");
  if (t == QLatin1String("zzmm"))
    return Pairs(
        "01:中国共产党党员;02:中国共产党预备党员;03:中国共产主义青年团团员;04:中国国民党革命委员会会员;"
        "05:中国民主同盟盟员;06:中国民主建国会会员;07:中国民主促进会会员;08:中国农工民主党党员;09:中国致公党党员;"
        "10:九三学社社员;11:台湾民主自治同盟盟员;12:无党派民主人士;13:群众");
  if (t == QLatin1String("zgxw")) return Pairs("1:博士;2:硕士;3:学士;4:无");
  if (t == QLatin1String("zgxl"))
    return Pairs("1:研究生;2:大学本科;3:大学专科;4:中师;5:幼师;6:其他中专;7:高中;8:初中及以下");
  if (t == QLatin1String("cszy")) return Pairs("1:教师;2:在校学生;3:机关事业单位人员;4:企业人员;5:其他");
  if (t == QLatin1String("stzk")) return Pairs("1:合格;2:不合格");
  if (t == QLatin1String("sxpd")) return Pairs("1:合格;2:不合格");
  if (t == QLatin1String("xxkc")) return Pairs("1:已修且合格;2:免修;3:在修;4:未修;5:不合格");
  if (t == QLatin1String("pth"))
    return Pairs("1:一级甲等;2:一级乙等;3:二级甲等;4:二级乙等;5:免测;6:三级甲等;7:三级乙等;8:不合格");
  if (t == QLatin1String("jszw"))
    return Pairs(
        "A:高级职务:001;A1:教授:A;A2:副教授:A;A3:高级讲师:A;A4:中学高级教师:A;B:中级职务:001;B1:讲师:B;"
        "B2:中学一级教师:B;B3:小学高级教师:B;C:初级职务:001;C1:助教:C;C2:中学二级教师:C;C3:小学一级教师:C;"
        "D:无:001;D0:无:D");
  if (t == QLatin1String("rjxk"))
    return Pairs(
        "A:中小学文化课:001;A01:语文:A;A02:数学:A;A03:英语:A;A04:物理:A;A05:化学:A;A06:生物:A;A07:历史:A;"
        "A08:地理:A;A09:思想政治:A;B:中小学艺体:001;B01:音乐:B;B02:体育:B;B03:美术:B;C:中小学其他:001;"
        "C01:信息技术:C;C02:心理健康教育:C;C03:科学:C;D:中等职业学校专业课:001;D01:机械:D;D02:计算机应用:D;"
        "D03:会计:D;D04:电子技术:D;E:幼儿园:001;E01:幼儿教育:E;F:高等学校:001;F01:哲学:F;F02:经济学:F;"
        "F03:教育学:F;F04:文学:F");
  if (t == QLatin1String("sxzy")) {
    // Four category headings whose subtrees fill depth-first positions 0, 483, 1069 and
    // 1702 of a tree of 2,000 majors.
    static const char* headings[] = {"研究生专业", "本科专业", "高职高专专业", "中等职业教育专业"};
    static const int sizes[] = {483, 586, 633, 298};
    static const QStringList disciplines =
        QString::fromUtf8("哲学 经济学 法学 教育学 文学 历史学 理学 工学 农学 医学 管理学 艺术学")
            .split(QLatin1Char(' '));
    QList<QStringList> rows;
    for (int h = 0; h < 4; ++h) {
      const QString code = QString::number(h + 1);
      rows << QStringList{code, QString::fromUtf8(headings[h]), QStringLiteral("001")};
      // The heading counts toward its subtree size, so left starts at size − 1, and each
      // discipline row takes one more before its majors.
      int left = sizes[h] - 1;
      for (int d = 0; left > 0; ++d) {
        const QString dcode = code + QStringLiteral("%1").arg(d + 1, 2, 10, QLatin1Char('0'));
        // Discipline names repeat every twelve while the code suffix keeps counting, so the
        // thirteenth discipline carries the first one's name.
        const QString discipline = disciplines[d % disciplines.size()];
        rows << QStringList{dcode, discipline + QStringLiteral("类"), code};
        --left;
        // Majors per discipline cycle between 3 and 62 and are capped by what remains, so each
        // subtree ends at exactly its size. For h = 0, discipline d = 0 gets 3 majors and d = 1
        // gets 3 + 7 = 10.
        const int majors = qMin(left, 3 + (d * 7 + h) % 60);
        for (int m = 0; m < majors; ++m)
          rows << QStringList{dcode + QStringLiteral("%1").arg(m + 1, 3, 10, QLatin1Char('0')),
                              QStringLiteral("%1专业%2").arg(discipline).arg(m + 1), dcode};
        left -= majors;
      }
    }
    return rows;
  }
  if (t == QLatin1String("cjdw")) return Pairs("示范大学教务处;示范师范学院;市教育局认定中心");
  return {};
}

void FillDemoDictionaries(Database& db) {
  // All tables are filled in one transaction, so the dictionaries appear together or, on a throw,
  // not at all.
  Transaction tx(db);
  for (const QString& t : CodeNameTables() + CodeTreeTables()) FillCodes(db, t, DemoDictionaryRows(t));
  // cjdw is emptied first, so afterwards it holds only the demo's entries. In the other tables,
  // codes the demo does not list stay.
  db.exec(QStringLiteral("DELETE FROM cjdw"));
  FillCodes(db, QStringLiteral("cjdw"), DemoDictionaryRows(QStringLiteral("cjdw")));
  tx.commit();
}

void AddDemoBatch(Database& db, const QString& pcid, const QString& validBegin, const QString& validEnd,
                  const QString& maxApplications) {
  // maxApplications is stored in ismultitc; every value is bound by position as text.
  db.exec(QStringLiteral("INSERT INTO bmd (id, name, pcid, PCNAME, VALIDBEGINDATE, VALIDENDDATE, ismultitc, issuedate) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
          {QStringLiteral("0101"), QStringLiteral("示范认定点"), pcid, QStringLiteral("2026年教师资格认定"), validBegin,
           validEnd, maxApplications, QStringLiteral("2026-12-31")});
}

void AddDemoApplicants(Database& db, int count, int photoBytes, unsigned seed, const QString& pcid,
                       const QByteArray& photoData) {
  static const QStringList family =
      QString::fromUtf8("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗").split(QLatin1Char(' '));
  static const QStringList given =
      QString::fromUtf8("伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀英 华 慧").split(QLatin1Char(' '));
  QRandomGenerator rng(seed);
  QByteArray photo = photoData;
  // A supplied photo is used as given. Otherwise photoBytes bytes are drawn from the same
  // generator, so the photo also follows the seed, and the first two bytes are set to the JPEG
  // start-of-image marker. With neither, zp stays null.
  if (photo.isEmpty() && photoBytes > 0) {
    photo.resize(photoBytes);
    for (int i = 0; i < photoBytes; ++i) photo[i] = char(rng.bounded(256));
    photo[0] = char(0xFF);
    photo[1] = char(0xD8);
  }
  const QStringList cols = ApplicantColumns();
  QStringList marks;
  for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
  QStringList quoted;
  // Column names are double-quoted because the list includes user, a reserved word in SQL.
  for (const QString& c : cols) quoted << QLatin1Char('"') + c + QLatin1Char('"');
  Transaction tx(db);
  Statement insert(db, QStringLiteral("INSERT INTO bm (%1) VALUES (%2)")
                           .arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  Statement history(db, QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"));
  const QDateTime base(QDate(2026, 3, 1), QTime(8, 0));
  for (int n = 0; n < count; ++n) {
    // Birth dates fall between 1970-01-01 and 11,999 days later.
    const QDate birth = QDate(1970, 1, 1).addDays(rng.bounded(12000));
    const bool male = rng.bounded(2) == 0;
    // One draw a statement: the order of operands in an expression is the compiler's, and the
    // same seed must give the same people with every compiler.
    const int sequence = int(rng.bounded(100));
    // A male gets an odd digit from 1 to 9, a female an even digit from 0 to 8.
    const int sexDigit = male ? 1 + 2 * int(rng.bounded(5)) : 2 * int(rng.bounded(5));
    // For example, birth 1985-06-15, sequence 7 and a male draw of 2 (digit 5) give
    // "32010219850615075", 17 characters before the check character.
    const QString first17 = QStringLiteral("320102") + birth.toString(QStringLiteral("yyyyMMdd")) +
                            QStringLiteral("%1").arg(sequence, 2, 10, QLatin1Char('0')) + QString::number(sexDigit);
    const QString sfzh = first17 + Gb11643CheckChar(first17);
    QString xm = family[rng.bounded(family.size())];
    xm += given[rng.bounded(given.size())];
    // A name is one family entry and one or two given-name entries; the second is added only when
    // a coin draw comes up 1.
    if (rng.bounded(2)) xm += given[rng.bounded(given.size())];
    // zgzl takes "1".."4". Type "1" gets "E01" and the others a subject from "A01" to "A09", all
    // codes of the demo rjxk tree.
    const QString zgzl = QString::number(1 + rng.bounded(4));
    const QString rjxk =
        zgzl == QLatin1String("1") ? QStringLiteral("E01") : QStringLiteral("A0%1").arg(1 + rng.bounded(9));
    QHash<QString, QVariant> v;
    v[QStringLiteral("id")] = NewRecordId();
    v[QStringLiteral("pcid")] = pcid;
    v[QStringLiteral("bmh")] = QStringLiteral("%1").arg(n + 1, 6, 10, QLatin1Char('0'));
    v[QStringLiteral("xm")] = xm;
    v[QStringLiteral("sfzh")] = sfzh;
    v[QStringLiteral("zjlx")] = QStringLiteral("1");
    v[QStringLiteral("gzdw")] = QStringLiteral("示范市第%1中学").arg(1 + rng.bounded(30));
    v[QStringLiteral("hj")] = QStringLiteral("示范市");
    v[QStringLiteral("zgzl")] = zgzl;
    v[QStringLiteral("zylb")] = QString::number(1 + rng.bounded(2));
    v[QStringLiteral("xb")] = male ? QStringLiteral("1") : QStringLiteral("2");
    v[QStringLiteral("mz")] = QStringLiteral("01");
    v[QStringLiteral("zzmm")] = QStringLiteral("13");
    v[QStringLiteral("csrq")] = birth.toString(Qt::ISODate);
    v[QStringLiteral("csd")] = QStringLiteral("示范市");
    v[QStringLiteral("byxx")] = QStringLiteral("示范师范学院");
    // A major of the tree: "2" + discipline "01".."09" + "001" (not "2%1001", which Qt
    // reads as placeholder %10).
    v[QStringLiteral("sxzy")] =
        QStringLiteral("2%1").arg(1 + rng.bounded(9), 2, 10, QLatin1Char('0')) + QStringLiteral("001");
    v[QStringLiteral("zgxw")] = QStringLiteral("3");
    v[QStringLiteral("zgxl")] = QStringLiteral("2");
    v[QStringLiteral("cszy")] = QStringLiteral("1");
    v[QStringLiteral("jszw")] = QStringLiteral("D0");
    v[QStringLiteral("rjxk")] = rjxk;
    v[QStringLiteral("txdz")] = QStringLiteral("示范市学府路%1号").arg(1 + rng.bounded(300));
    v[QStringLiteral("yb")] = QStringLiteral("210000");
    // lxdh is "025-8" plus seven zero-padded digits; mobile is "13" plus nine, eleven digits in
    // all.
    v[QStringLiteral("lxdh")] = QStringLiteral("025-8%1").arg(rng.bounded(1000000), 7, 10, QLatin1Char('0'));
    v[QStringLiteral("mobile")] = QStringLiteral("13%1").arg(rng.bounded(1000000000u), 9, 10, QLatin1Char('0'));
    v[QStringLiteral("tbsj")] = QStringLiteral("2026-03-01");
    v[QStringLiteral("user")] = QString();
    v[QStringLiteral("bmd")] = QStringLiteral("0101");
    for (const QString& c : {QStringLiteral("sxpdjd"), QStringLiteral("stzkjd"), QStringLiteral("xxkcjd")})
      v[c] = QStringLiteral("1");
    v[QStringLiteral("pthjd")] = QStringLiteral("3");
    for (const QString& c : ApplicantBoolColumns()) v[c] = 1;
    // Entry times step by 37 seconds from 08:00, so n = 100 gives 09:01:40; CertifyDemoApplicants
    // orders rows by this column.
    v[QStringLiteral("lrsj")] = base.addSecs(n * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // flag takes "1".."3" here; certification later sets "4".
    v[QStringLiteral("flag")] = QString::number(1 + rng.bounded(3));
    v[QStringLiteral("cjdw")] = QStringLiteral("示范师范学院");
    if (!photo.isEmpty()) v[QStringLiteral("zp")] = photo;
    for (const char* c : {"sxbx", "syqk", "shgd", "xzcf", "fzjl", "qtsm", "remark"})
      v[QString::fromLatin1(c)] = QString();
    insert.reset();
    // What the batch has not assigned yet (certificate number and date) stays null.
    for (int i = 0; i < cols.size(); ++i) insert.bind(i + 1, v.value(cols[i]));
    insert.step();
    // Each applicant gets three history rows, 2010-09-01 to 2014-07-01, 2014 to 2018 and 2018 to
    // 2022, tied to the applicant by bmid.
    for (int k = 0; k < 3; ++k) {
      history.reset();
      const int year = 2010 + 4 * k;
      history.bindAll({v[QStringLiteral("id")], QStringLiteral("%1-09-01").arg(year),
                       QStringLiteral("%1-07-01").arg(year + 4), QStringLiteral("示范市第%1中学").arg(k + 1),
                       QStringLiteral("教师"), QStringLiteral("张主任")});
      history.step();
    }
  }
  tx.commit();
}

int CertifyDemoApplicants(Database& db, int every) {
  // An interval of zero or less certifies no one and opens no transaction.
  if (every <= 0) return 0;
  Transaction tx(db);
  // The issue date comes from the bmd row with the highest id. scalar gives an invalid QVariant
  // when bmd is empty, which reads as empty text and falls back to 2026-12-31 below.
  const QString issued =
      db.scalar(QStringLiteral("SELECT issuedate FROM bmd ORDER BY id DESC LIMIT 1")).toString().trimmed();
  // Ordering by entry time, then by rowid for ties, makes the choice of rows repeatable.
  const RowSet rows = db.query(QStringLiteral("SELECT id, zgzl FROM bm ORDER BY lrsj, rowid"));
  Statement st(db, QStringLiteral("UPDATE bm SET flag = '4', zsbh = ?, issuedate = ? WHERE id = ?"));
  int certified = 0;
  // Takes every every-th row counting from one: with every = 3 and 10 rows, indices 2, 5 and 8
  // give 3 certificates.
  for (int i = every - 1; i < rows.rowCount(); i += every) {
    // The number is the fixed prefix, the first character of zgzl and the running count in eight
    // digits: zgzl "2" on the third certificate gives "20263201200000003".
    const QString number = QStringLiteral("20263201%1%2")
                               .arg(rows.text(i, QStringLiteral("zgzl")).left(1))
                               .arg(++certified, 8, 10, QLatin1Char('0'));
    st.reset();
    st.bindAll({number, issued.isEmpty() ? QStringLiteral("2026-12-31") : issued, rows.text(i, QStringLiteral("id"))});
    st.step();
  }
  tx.commit();
  return certified;
}

}  // namespace vd
