/*
 * Builds the three shipped report layouts and writes each one the workspace lacks. It loads
 * workspace templates into a report and sets the receipt's variables. It reads certificates from
 * querytemp, joined with the sex, nationality, qualification and subject dictionaries, as a data
 * set stepped one record at a time, as a row set, or as a count. HandOverCertified fills querytemp
 * with a batch's certificate holders. It or another hand-over must run before the certificate
 * readers, which only see what querytemp holds.
 */
#include "Printing.h"

#include "Database.h"
#include "Schema.h"

#include <QDir>
#include <QFileInfo>

namespace vd {

namespace {

using report::Band;
using report::Line;
using report::Picture;
using report::Template;
using report::TextBox;

// Defaults give 14-point, non-bold, left-aligned, vertically centred and unwrapped text, so most
// calls pass only a position, a size and the text.
TextBox Text(double x, double y, double w, double h, const QString& text, double size = 14, bool bold = false,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false) {
  TextBox t;
  t.rect = QRectF(x, y, w, h);
  t.text = text;
  t.size = size;
  t.bold = bold;
  t.align = align;
  t.wrap = wrap;
  return t;
}

const Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignVCenter;
const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment kTopLeft = Qt::AlignLeft | Qt::AlignTop;

// The certificate's statement over the applicants in querytemp.
QString CertificateSql(bool byId, bool countOnly, bool withPhoto = true) {
  // The inner joins drop any applicant whose sex, nationality, type or subject code has no
  // dictionary row. Only state '4' with a non-empty certificate number passes.
  const QString from = QStringLiteral(
      " FROM querytemp a JOIN xb ON a.xb = xb.id JOIN mz ON a.mz = mz.id JOIN zgzl ON a.zgzl = zgzl.id "
      "JOIN rjxk ON a.rjxk = rjxk.id WHERE a.zsbh <> '' AND a.zsbh IS NOT NULL AND a.flag = '4'");
  // The count uses the same FROM and WHERE, so CertificateCount always equals the number of
  // records the data set yields.
  if (countOnly) return QStringLiteral("SELECT count(*)") + from;
  // The CAST turns strftime's zero-padded text into a number, so a month of "05" prints as 5. The
  // photo is read from bm by the applicant's id. CertificateRows leaves it out.
  return QStringLiteral(
             "SELECT a.xm AS 姓名, a.sfzh AS 证件号码, xb.name AS 性别, "
             "CAST(strftime('%Y', a.issuedate) AS INTEGER) AS 年, CAST(strftime('%m', a.issuedate) AS INTEGER) AS 月, "
             "CAST(strftime('%d', a.issuedate) AS INTEGER) AS 日, a.csrq AS 出生年月, mz.name AS 民族, "
             "zgzl.name AS 资格种类, rjxk.name AS 任教学科, a.zsbh AS 证书编号") +
         (withPhoto ? QStringLiteral(", (SELECT zp FROM bm WHERE bm.id = a.id) AS 照片") : QString()) + from +
         (byId ? QStringLiteral(" ORDER BY a.id ASC") : QStringLiteral(" ORDER BY a.zsbh ASC"));
}

// Records straight from the statement, one at a time.
class StatementData : public report::DataSet {
 public:
  // Column names are taken once, when the statement is prepared. A report asking for columns()
  // before stepping already has them.
  StatementData(Database& db, const QString& sql) : st_(db, sql) { columns_ = st_.columnNames(); }
  QStringList columns() const override { return columns_; }
  // Resetting the statement lets the report go over the records again from the first.
  void rewind() override { st_.reset(); }
  bool next() override { return st_.step(); }
  QVariant value(int column) const override { return st_.column(column); }

 private:
  // mutable lets the const value() read from the statement.
  mutable Statement st_;
  QStringList columns_;
};

}  // namespace

// One band per record of kCertificateData, each on a new page. Bracketed texts are fields of that
// data set, filled in for each record.
Template ShippedCertificate() {
  Template t;
  t.page.size = QSizeF(210, 297);
  t.page.left = t.page.right = 20;
  t.page.top = t.page.bottom = 20;
  Band b;
  b.dataset = kCertificateData;
  b.newPage = true;
  b.height = 250;
  b.texts << Text(0, 8, 170, 16, QStringLiteral("教师资格证书"), 28, true, kCentre);
  b.texts << Text(0, 26, 170, 8, QStringLiteral("中华人民共和国教育部监制"), 11, false, kCentre);
  b.lines << Line{QPointF(0, 38), QPointF(170, 38), 0.6};
  b.pictures << Picture{QRectF(132, 48, 32, 44), QStringLiteral("frxDBDataset1.\"照片\""), true};
  const QList<QPair<QString, QString>> rows = {
      {QStringLiteral("姓　　名"), QStringLiteral("[frxDBDataset1.\"姓名\"]")},
      {QStringLiteral("性　　别"), QStringLiteral("[frxDBDataset1.\"性别\"]")},
      {QStringLiteral("民　　族"), QStringLiteral("[frxDBDataset1.\"民族\"]")},
      {QStringLiteral("出生日期"), QStringLiteral("[frxDBDataset1.\"出生年月\"]")},
      {QStringLiteral("身份证件号码"), QStringLiteral("[frxDBDataset1.\"证件号码\"]")},
      {QStringLiteral("资格种类"), QStringLiteral("[frxDBDataset1.\"资格种类\"]")},
      {QStringLiteral("任教学科"), QStringLiteral("[frxDBDataset1.\"任教学科\"]")},
      {QStringLiteral("证书编号"), QStringLiteral("[frxDBDataset1.\"证书编号\"]")},
  };
  // Eight rows 15 apart run from 48 and leave y at 168. The statement then sits at 176, the seal
  // line at 220 and the date at 234, ending at 244 inside the band's 250.
  double y = 48;
  for (const auto& [label, value] : rows) {
    b.texts << Text(0, y, 34, 10, label, 14, true);
    b.texts << Text(36, y, 90, 10, value, 14);
    b.lines << Line{QPointF(36, y + 10), QPointF(126, y + 10), 0.3};
    y += 15;
  }
  b.texts << Text(
      0, y + 8, 170, 24,
      QStringLiteral("　　经认定，该同志具备[frxDBDataset1.\"资格种类\"]，任教学科为[frxDBDataset1.\"任教学科\"]。"
                     "特发此证。"),
      14, false, kTopLeft, true);
  b.texts << Text(80, y + 52, 90, 10, QStringLiteral("发证机关（盖章）"), 14, false, kRight);
  b.texts << Text(80, y + 66, 90, 10,
                  QStringLiteral("[frxDBDataset1.\"年\"]年[frxDBDataset1.\"月\"]月[frxDBDataset1.\"日\"]日"), 14, false,
                  kRight);
  t.bands << b;
  return t;
}

// The band has no data set. [xm] and [zgzl] are the variables that SetReceiptVariables sets.
Template ShippedReceipt() {
  Template t;
  t.page.size = QSizeF(210, 297);
  t.page.left = t.page.right = 25;
  Band b;
  b.height = 150;
  b.texts << Text(0, 10, 160, 14, QStringLiteral("教师资格认定申请人承诺书受理凭证"), 20, true, kCentre);
  b.texts << Text(0, 40, 160, 10, QStringLiteral("[xm]："), 15);
  b.texts << Text(0, 54, 160, 30,
                  QStringLiteral("　　您申请认定[zgzl]时提交的《教师资格认定申请人承诺书》已收到，"
                                 "请妥善保存本凭证，领取证书时出示。"),
                  15, false, kTopLeft, true);
  b.texts << Text(0, 86, 160, 10, QStringLiteral("　　特此凭证。"), 15);
  b.texts << Text(60, 110, 100, 10, QStringLiteral("受理机构（盖章）："), 14, false, Qt::AlignLeft | Qt::AlignVCenter);
  b.texts << Text(60, 124, 100, 10, QStringLiteral("受理日期：　　　　年　　月　　日"), 14, false,
                  Qt::AlignLeft | Qt::AlignVCenter);
  b.lines << Line{QPointF(0, 145), QPointF(160, 145), 0.3};
  t.bands << b;
  return t;
}

Template ShippedPledge() {
  Template t;
  t.page.size = QSizeF(210, 297);
  t.page.left = t.page.right = 25;
  Band b;
  b.height = 240;
  b.texts << Text(0, 10, 160, 14, QStringLiteral("高等学校教师资格认定申请人承诺书"), 20, true, kCentre);
  const QStringList paragraphs = {
      QStringLiteral("　　本人申请认定高等学校教师资格，郑重承诺："),
      QStringLiteral(
          "　　一、本人所提交的身份证明、学历证书、普通话水平测试等级证书、体检结论及其他申请材料均真实、有效，"
          "如有虚假，愿承担由此引起的一切后果。"),
      QStringLiteral("　　二、本人遵守宪法和法律，热爱教育事业，具有良好的思想品德，无不良从业记录。"),
      QStringLiteral("　　三、本人知悉教师资格认定的有关规定，自愿接受认定机构的审查与监督。"),
      QStringLiteral("　　四、如经查实存在弄虚作假行为，本人自愿接受撤销教师资格、五年内不得重新申请认定等处理。"),
  };
  // Five paragraphs 28 apart leave y at 176. The signature line then sits at 196 and the date at
  // 212, inside the band's 240.
  double y = 36;
  for (const QString& p : paragraphs) {
    b.texts << Text(0, y, 160, 26, p, 14, false, kTopLeft, true);
    y += 28;
  }
  b.texts << Text(70, y + 20, 90, 10, QStringLiteral("承诺人（签名）："), 14);
  b.texts << Text(70, y + 36, 90, 10, QStringLiteral("日期：　　　　年　　月　　日"), 14);
  t.bands << b;
  return t;
}

// An existing file is skipped, so an operator's edited template is never replaced by the shipped
// layout.
void EnsurePrintTemplates(const QString& appDir) {
  const QList<QPair<QString, Template>> shipped = {{kCertificateTemplate, ShippedCertificate()},
                                                   {kReceiptTemplate, ShippedReceipt()},
                                                   {kPledgeTemplate, ShippedPledge()}};
  for (const auto& [name, layout] : shipped) {
    const QString path = QDir(appDir).filePath(name);
    if (QFileInfo::exists(path)) continue;
    report::Report r;
    r.setLayout(layout);
    r.save(path);
  }
}

void LoadTemplate(report::Report& r, const QString& appDir, const QString& name, QString* refused) {
  // The report's load message is passed back only when loading fails and the caller gave somewhere
  // to put it.
  if (!r.load(QDir(appDir).filePath(name)) && refused) *refused = r.loadError();
}

void SetReceiptVariables(report::Report& r, const QString& name, const QString& typeName) {
  // Doubles each single quote and wraps the text in single quotes, so a'b becomes 'a''b'.
  const auto quoted = [](QString text) {
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
  };
  r.setVariable(QStringLiteral("xm"), quoted(name));
  r.setVariable(QStringLiteral("zgzl"), quoted(typeName));
}

// The statement is prepared now, but its records are stepped only as the report asks for them.
std::unique_ptr<report::DataSet> CertificateData(Database& db, bool byId) {
  return std::make_unique<StatementData>(db, CertificateSql(byId, false));
}

// Without the photo column, the rows carry no image data.
RowSet CertificateRows(Database& db) { return db.query(CertificateSql(false, false, false)); }

int CertificateCount(Database& db) { return db.scalar(CertificateSql(false, true)).toInt(); }

int HandOverCertified(Database& db, const QString& batchId) {
  // Clearing and copying happen in one transaction, so querytemp is never left half replaced.
  Transaction tx(db);
  db.exec(QStringLiteral("DELETE FROM querytemp"));
  // pcid and the batch id are both trimmed, so padding on either side still matches. State is not
  // tested here: the certificate statement filters on '4' later.
  const int copied = db.exec(
      CopyToQueryTemp(QStringLiteral("SELECT * FROM bm WHERE trim(pcid) = ? AND zsbh <> '' AND zsbh IS NOT NULL")),
      {batchId.trimmed()});
  tx.commit();
  return copied;
}

}  // namespace vd
