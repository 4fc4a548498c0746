#include "DemoData.h"

#include "Database.h"
#include "Helpers.h"
#include "Schema.h"

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>

namespace vd {

namespace {

void FillCodes(Database& db, const QString& table, const QList<QStringList>& rows) {
  const QStringList cols = SchemaColumns(table);
  QStringList marks;
  for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
  Statement st(db, QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                       .arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  for (const QStringList& r : rows) {
    st.reset();
    for (int i = 0; i < cols.size(); ++i) st.bind(i + 1, i < r.size() ? r[i] : QString());
    st.step();
  }
}

QList<QStringList> Pairs(const char* text) {
  // "code:name;code:name" or with a third field "code:name:extra".
  QList<QStringList> out;
  for (const QString& item : QString::fromUtf8(text).split(QLatin1Char(';'), Qt::SkipEmptyParts))
    out << item.split(QLatin1Char(':'));
  return out;
}

}  // namespace

QChar DemoIdCheckChar(const QString& first17) {
  static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static const char checks[] = "10X98765432";
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (first17[i].unicode() - '0') * weights[i];
  return QLatin1Char(checks[sum % 11]);
}

void FillDemoDictionaries(Database& db) {
  Transaction tx(db);
  FillCodes(db, QStringLiteral("zjlx"), Pairs("1:身份证;2:军官证;3:护照;4:港澳居民身份证;5:台胞证"));
  FillCodes(db, QStringLiteral("zylb"), Pairs("1:师范类;2:非师范类"));
  FillCodes(db, QStringLiteral("zgzl"),
            Pairs("1:幼儿园教师资格:A;2:小学教师资格:B;3:初级中学教师资格:ABC;4:高级中学教师资格:ABC;"
                  "5:中等职业学校教师资格:D;6:中等职业学校实习指导教师资格:D;7:高等学校教师资格:E"));
  FillCodes(db, QStringLiteral("mz"), Pairs("01:汉族;02:蒙古族;03:回族;04:藏族;05:维吾尔族;06:苗族;07:彝族;08:壮族;09:布依族;10:朝鲜族;11:满族"));
  FillCodes(db, QStringLiteral("xb"), Pairs("1:男;2:女"));
  FillCodes(db, QStringLiteral("zzmm"), Pairs("01:中共党员;02:中共预备党员;03:共青团员;12:无党派民主人士;13:群众"));
  FillCodes(db, QStringLiteral("zgxw"), Pairs("1:博士;2:硕士;3:学士;4:无"));
  FillCodes(db, QStringLiteral("zgxl"), Pairs("1:研究生;2:大学本科;3:大学专科;4:中等专业学校;5:高中"));
  FillCodes(db, QStringLiteral("cszy"), Pairs("1:教师;2:在校学生;3:机关事业单位人员;4:企业人员;5:其他"));
  FillCodes(db, QStringLiteral("stzk"), Pairs("1:合格;2:不合格"));
  FillCodes(db, QStringLiteral("pth"), Pairs("1:一级甲等;2:一级乙等;3:二级甲等;4:二级乙等;5:三级甲等"));
  FillCodes(db, QStringLiteral("sxpd"), Pairs("1:合格;2:不合格"));
  FillCodes(db, QStringLiteral("xxkc"), Pairs("1:合格;2:不合格"));
  FillCodes(db, QStringLiteral("sxzy"),
            Pairs("01:哲学:001;0101:哲学类:01;010101:哲学:0101;04:教育学:001;0401:教育学类:04;040101:教育学:0401;"
                  "040102:学前教育:0401;05:文学:001;0501:中国语言文学类:05;050101:汉语言文学:0501;07:理学:001;"
                  "0701:数学类:07;070101:数学与应用数学:0701"));
  FillCodes(db, QStringLiteral("rjxk"),
            Pairs("A:幼儿园:001;A01:幼儿教育:A;B:小学:001;B01:语文:B;B02:数学:B;B03:英语:B;C:中学:001;C01:语文:C;"
                  "C02:数学:C;C03:英语:C;C04:物理:C;D:中等职业学校:001;D01:机械:D;D02:计算机:D;E:高等学校:001;E01:教育学:E"));
  FillCodes(db, QStringLiteral("jszw"),
            Pairs("A:高级职务:001;A1:教授:A;A2:副教授:A;B:中级职务:001;B1:讲师:B;B2:一级教师:B;C:初级职务:001;C1:助教:C;"
                  "C2:二级教师:C;D:无:001;D0:无:D"));
  db.exec(QStringLiteral("DELETE FROM cjdw"));
  FillCodes(db, QStringLiteral("cjdw"), Pairs("示范大学教务处;示范师范学院;市教育局认定中心"));
  tx.commit();
}

void AddDemoBatch(Database& db, const QString& pcid, const QString& validBegin, const QString& validEnd,
                  const QString& maxApplications) {
  db.exec(QStringLiteral("INSERT INTO bmd (id, name, pcid, PCNAME, VALIDBEGINDATE, VALIDENDDATE, ismultitc, issuedate) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
          {QStringLiteral("0101"), QStringLiteral("示范认定点"), pcid, QStringLiteral("2026年教师资格认定"), validBegin,
           validEnd, maxApplications, QStringLiteral("2026-12-31")});
}

void AddDemoApplicants(Database& db, int count, int photoBytes, unsigned seed, const QString& pcid) {
  static const QStringList family = QString::fromUtf8("王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗").split(QLatin1Char(' '));
  static const QStringList given = QString::fromUtf8("伟 芳 娜 敏 静 丽 强 磊 军 洋 勇 艳 杰 娟 涛 明 超 秀英 华 慧").split(QLatin1Char(' '));
  QRandomGenerator rng(seed);
  QByteArray photo;
  if (photoBytes > 0) {
    photo.resize(photoBytes);
    for (int i = 0; i < photoBytes; ++i) photo[i] = char(rng.bounded(256));
    photo[0] = char(0xFF);
    photo[1] = char(0xD8);
  }
  const QStringList cols = ApplicantColumns();
  QStringList marks;
  for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
  QStringList quoted;
  for (const QString& c : cols) quoted << QLatin1Char('"') + c + QLatin1Char('"');
  Transaction tx(db);
  Statement insert(db, QStringLiteral("INSERT INTO bm (%1) VALUES (%2)").arg(quoted.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  Statement history(db, QStringLiteral("INSERT INTO grjl (bmid, qsj, zsj, dw, zw, zmr) VALUES (?, ?, ?, ?, ?, ?)"));
  const QDateTime base(QDate(2026, 3, 1), QTime(8, 0));
  for (int n = 0; n < count; ++n) {
    const QDate birth = QDate(1970, 1, 1).addDays(rng.bounded(12000));
    const bool male = rng.bounded(2) == 0;
    QString first17 = QStringLiteral("320102") + birth.toString(QStringLiteral("yyyyMMdd")) +
                      QStringLiteral("%1").arg(rng.bounded(100), 2, 10, QLatin1Char('0')) +
                      QString::number(male ? 1 + 2 * rng.bounded(5) : 2 * rng.bounded(5));
    const QString sfzh = first17 + DemoIdCheckChar(first17);
    const QString xm = family[rng.bounded(family.size())] + given[rng.bounded(given.size())] +
                       (rng.bounded(2) ? given[rng.bounded(given.size())] : QString());
    const QString zgzl = QString::number(1 + rng.bounded(4));
    const QString rjxk = zgzl == QLatin1String("1") ? QStringLiteral("A01")
                         : zgzl == QLatin1String("2") ? QStringLiteral("B02")
                                                      : QStringLiteral("C0%1").arg(1 + rng.bounded(4));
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
    v[QStringLiteral("sxzy")] = QStringLiteral("040101");
    v[QStringLiteral("zgxw")] = QStringLiteral("3");
    v[QStringLiteral("zgxl")] = QStringLiteral("2");
    v[QStringLiteral("cszy")] = QStringLiteral("1");
    v[QStringLiteral("jszw")] = QStringLiteral("D0");
    v[QStringLiteral("rjxk")] = rjxk;
    v[QStringLiteral("txdz")] = QStringLiteral("示范市学府路%1号").arg(1 + rng.bounded(300));
    v[QStringLiteral("yb")] = QStringLiteral("210000");
    v[QStringLiteral("lxdh")] = QStringLiteral("025-8%1").arg(rng.bounded(1000000), 7, 10, QLatin1Char('0'));
    v[QStringLiteral("mobile")] = QStringLiteral("13%1").arg(rng.bounded(1000000000u), 9, 10, QLatin1Char('0'));
    v[QStringLiteral("tbsj")] = QStringLiteral("2026-03-01");
    v[QStringLiteral("user")] = QString();
    v[QStringLiteral("bmd")] = QStringLiteral("0101");
    for (const QString& c : {QStringLiteral("sxpdjd"), QStringLiteral("stzkjd"), QStringLiteral("xxkcjd")})
      v[c] = QStringLiteral("1");
    v[QStringLiteral("pthjd")] = QStringLiteral("3");
    for (const QString& c : ApplicantBoolColumns()) v[c] = 1;
    v[QStringLiteral("lrsj")] = base.addSecs(n * 37).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    v[QStringLiteral("flag")] = QString::number(1 + rng.bounded(3));
    v[QStringLiteral("cjdw")] = QStringLiteral("示范师范学院");
    if (!photo.isEmpty()) v[QStringLiteral("zp")] = photo;
    for (const char* c : {"sxbx", "syqk", "shgd", "xzcf", "fzjl", "qtsm", "remark"}) v[QString::fromLatin1(c)] = QString();
    insert.reset();
    // What the batch has not assigned yet (certificate number and date) stays null.
    for (int i = 0; i < cols.size(); ++i) insert.bind(i + 1, v.value(cols[i]));
    insert.step();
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

}  // namespace vd
