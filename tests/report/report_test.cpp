// The report engine: expressions, templates and their file, pages written to PDF.
#include "Report.h"
#include "ReportDesigner.h"
#include "ReportPrinting.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace vd::report;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Runs `act` on the next modal dialog as soon as it is shown.
void OnNextDialog(std::function<void(QDialog*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}

}  // namespace

namespace {

QByteArray Jpeg() {
  QImage image(114, 156, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 80);
  return bytes;
}

// One certificate a page: a title in the header, the fields and the photo in the master band,
// a footer with a variable.
Template Certificate() {
  Template t;
  t.page.size = QSizeF(210, 297);
  Band header;
  header.kind = Band::Kind::PageHeader;
  header.height = 20;
  header.texts.append(TextBox{QRectF(0, 0, 180, 12), QStringLiteral("教师资格证书"), QStringLiteral("AR PL UMing CN"),
                              20, true, Qt::AlignHCenter | Qt::AlignVCenter});
  Band master;
  master.dataset = QStringLiteral("frxDBDataset1");
  master.height = 200;
  master.newPage = true;
  master.texts.append(TextBox{QRectF(0, 10, 120, 10), QStringLiteral("姓名：[frxDBDataset1.\"姓名\"]")});
  master.texts.append(TextBox{QRectF(0, 25, 120, 10), QStringLiteral("证书编号：[frxDBDataset1.\"证书编号\"]")});
  master.lines.append(Line{QPointF(0, 40), QPointF(180, 40), 0.5});
  master.pictures.append(Picture{QRectF(140, 5, 30, 41), QStringLiteral("frxDBDataset1.\"照片\"")});
  Band footer;
  footer.kind = Band::Kind::PageFooter;
  footer.height = 10;
  footer.texts.append(TextBox{QRectF(0, 0, 180, 8), QStringLiteral("发证机关：[jg]")});
  t.bands = {header, master, footer};
  return t;
}

QString PdfText(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!p.waitForFinished(30000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(ReportExpressions, FieldsVariablesAndWhatIsMissing) {
  Report r;
  RowsDataSet data({"姓名", "证书编号"}, {{"张三", "20261100000123"}});
  r.bind("frxDBDataset1", &data);
  data.next();
  r.setVariable("xm", "'O''Brien 李'");
  r.setVariable("alias", "xm");
  r.setVariable("field", "frxDBDataset1.\"姓名\"");
  r.setVariable("loop", "loop");
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[frxDBDataset1.\"姓名\"]", "张三"},
      {"姓名：[frxDBDataset1.姓名]，编号 [ frxDBDataset1 . \"证书编号\" ]", "姓名：张三，编号 20261100000123"},
      {"[xm]", "O'Brien 李"},
      {"[alias]/[field]", "O'Brien 李/张三"},
      {"['直接']", "直接"},
      {"[2026]年", "2026年"},
      {"[frxDBDataset1.\"照片\"]|[nobody]|[loop]", "||"},
      {"无表达式 [未闭合", "无表达式 [未闭合"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.expand(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
  EXPECT_TRUE(r.missing().contains("frxDBDataset1.照片"));
  EXPECT_TRUE(r.missing().contains("nobody"));
}

TEST(ReportTemplate, FileRoundTripAndForeignFiles) {
  QTemporaryDir dir;
  Report r;
  r.setLayout(Certificate());
  const QString path = dir.filePath("PrintCard.fr3");
  r.save(path);
  Report again;
  ASSERT_TRUE(again.load(path)) << again.loadError().toStdString();
  EXPECT_EQ(TemplateXml(again.layout()), TemplateXml(Certificate()));
  ASSERT_EQ(again.layout().bands.size(), 3);
  EXPECT_TRUE(again.layout().bands[1].newPage);
  EXPECT_EQ(again.layout().bands[1].texts[1].text, "证书编号：[frxDBDataset1.\"证书编号\"]");

  // A missing file is an empty report without complaint; another program's file, a damaged
  // one or one with a DOCTYPE is refused with a message and leaves the report empty.
  EXPECT_TRUE(again.load(dir.filePath("none.fr3")));
  EXPECT_TRUE(again.layout().isEmpty());
  const QList<QPair<QByteArray, QString>> foreign = {
      {"<?xml version=\"1.0\"?><TfrxReport Version=\"4.0\"><TfrxReportPage/></TfrxReport>", "不是本系统的报表模板"},
      {"<report><band type=\"masterData\"><text>", "已损坏"},
      {"<!DOCTYPE r [<!ENTITY a \"aaaa\">]><report/>", "DOCTYPE"},
      {QByteArray("\x00\x01\x02", 3), "报表模板"},
  };
  for (const auto& [bytes, words] : foreign) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_FALSE(again.load(path));
    EXPECT_TRUE(again.loadError().contains(words)) << again.loadError().toStdString();
    EXPECT_TRUE(again.layout().isEmpty());
  }
}

TEST(ReportPdf, OnePagePerRecordWithSearchableText) {
  QTemporaryDir dir;
  Report r;
  r.setLayout(Certificate());
  RowsDataSet data({"姓名", "证书编号", "照片"}, {{"张三", "20261100000001", Jpeg()},
                                                  {"李四", "20261100000002", QByteArray("not a jpeg")},
                                                  {"王五", "20261100000003", QVariant()}});
  r.bind("frxDBDataset1", &data);
  r.setVariable("jg", "'示范市教育局'");
  const QString pdf = dir.filePath("out.pdf");
  EXPECT_EQ(r.exportPdf(pdf), 3);
  if (qEnvironmentVariableIsSet("VD_KEEP_PDF")) QFile::copy(pdf, qEnvironmentVariable("VD_KEEP_PDF"));
  const QString text = PdfText(pdf);
  ASSERT_FALSE(text.isEmpty()) << "pdftotext (poppler-utils) is needed";
  const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  ASSERT_EQ(pages.size(), 3);
  const char* names[] = {"张三", "李四", "王五"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pages[i].contains("教师资格证书"));
    EXPECT_TRUE(pages[i].contains(QString::fromUtf8(names[i]))) << i;
    EXPECT_TRUE(pages[i].contains(QStringLiteral("2026110000000%1").arg(i + 1))) << i;
    EXPECT_TRUE(pages[i].contains("示范市教育局"));
  }
  EXPECT_TRUE(r.missing().isEmpty());
  // Without its data set the master band is left out and named as missing.
  Report unbound;
  unbound.setLayout(Certificate());
  EXPECT_EQ(unbound.exportPdf(pdf), 1);
  EXPECT_TRUE(unbound.missing().contains("frxDBDataset1"));
  EXPECT_THROW(r.exportPdf(dir.filePath("no-such-dir/out.pdf")), ReportError);
}

// Printing where there is nothing to print on says so, and how to get a PDF; nothing is drawn.
TEST(ReportPrinting, NoPrinterIsSaidInWords) {
  QTemporaryDir dir;
  QPrinter pdf(QPrinter::HighResolution);
  pdf.setOutputFormat(QPrinter::PdfFormat);
  const QString why = NoPrinterText(pdf);
  EXPECT_TRUE(why.startsWith(QStringLiteral("没有可用的打印机"))) << why.toStdString();
  EXPECT_TRUE(why.contains(QStringLiteral("打印到文件（PDF）")));
  pdf.setOutputFileName(dir.filePath("out.pdf"));
  EXPECT_TRUE(NoPrinterText(pdf).isEmpty());
  // The default printer of a machine without one: the same sentence, never a drawing failure.
  QPrinter system(QPrinter::HighResolution);
  if (system.outputFormat() == QPrinter::PdfFormat && system.outputFileName().isEmpty()) {
    Report r;
    r.setLayout(Certificate());
    try {
      Print(r, false, nullptr);
      ADD_FAILURE() << "printed without a printer";
    } catch (const ReportError& e) {
      EXPECT_EQ(e.message(), why);
    }
  }
}

// The operator reads the data's title where the template has its name, and edits in it; the
// stored template keeps the name. An object dragged stays inside its band.
TEST(ReportDesigner, ShowsTheDatasTitleAndKeepsObjectsInTheirBand) {
  QTemporaryDir dir;
  Report r;
  r.setLayout(Certificate());
  RowsDataSet data({"姓名"}, {});
  r.bind("frxDBDataset1", &data, QStringLiteral("考生"));
  ReportDesigner designer(r, dir.filePath("PrintCard.fr3"));
  EXPECT_EQ(designer.shown("姓名：[frxDBDataset1.\"姓名\"]、[ frxDBDataset1 .\"民族\"]、[jg]"),
            QStringLiteral("姓名：[考生.\"姓名\"]、[ 考生 .\"民族\"]、[jg]"));
  EXPECT_EQ(designer.shown("frxDBDataset1.\"照片\""), QStringLiteral("考生.\"照片\""));
  EXPECT_EQ(designer.stored(QStringLiteral("[考生.\"证书编号\"] 考生")), "[frxDBDataset1.\"证书编号\"] 考生");
  QStringList bandTitles;
  for (QGraphicsItem* item : designer.scene()->items())
    if (auto* title = dynamic_cast<QGraphicsSimpleTextItem*>(item)) bandTitles << title->text();
  EXPECT_TRUE(bandTitles.contains(QStringLiteral("主数据：考生"))) << bandTitles.join('|').toStdString();
  // Edited through the properties: shown with the title, stored with the name.
  QGraphicsItem* text = designer.addText("[frxDBDataset1.\"姓名\"]");
  QString offered;
  OnNextDialog([&offered](QDialog* d) {
    auto* edit = d->findChild<QPlainTextEdit*>();
    ASSERT_NE(edit, nullptr);
    offered = edit->toPlainText();
    edit->setPlainText(QStringLiteral("[考生.\"民族\"]"));
    d->accept();
  });
  designer.editSelected();
  EXPECT_EQ(offered, QStringLiteral("[考生.\"姓名\"]"));
  bool stored = false;
  const Template edited = designer.currentTemplate();
  for (const TextBox& t : edited.bands[1].texts) stored |= t.text == "[frxDBDataset1.\"民族\"]";
  EXPECT_TRUE(stored);
  // Dragged with the mouse far below the master band (15 mm margin, 20 mm header, 200 mm
  // band): it stops at the band's bottom, whole.
  designer.resize(900, 700);
  designer.show();
  QCoreApplication::processEvents();
  QGraphicsView* view = designer.findChild<QGraphicsView*>();
  ASSERT_NE(view, nullptr);
  view->centerOn(text);
  QCoreApplication::processEvents();
  const QPoint from = view->mapFromScene(text->sceneBoundingRect().center());
  const auto mouse = [view](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  };
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(QEvent::MouseMove, from + QPoint(5, 5), Qt::LeftButton);
  mouse(QEvent::MouseMove, from + QPoint(0, 3000), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, from + QPoint(0, 3000), Qt::LeftButton);
  const double bandBottom = 15 + 20 + 200;
  EXPECT_LE(text->sceneBoundingRect().bottom(), bandBottom + 0.6);
  EXPECT_GT(text->pos().y(), bandBottom - 20);  // it did move down as far as the band allows
  designer.hide();
}

TEST(ReportDesigner, AddMoveDeleteAndSave) {
  QTemporaryDir dir;
  const QString path = dir.filePath("PrintCard.fr3");
  Report r;
  r.setLayout(Certificate());
  ReportDesigner designer(r, path);
  // Nothing changed: the template comes back as it was.
  EXPECT_EQ(TemplateXml(designer.currentTemplate()), TemplateXml(Certificate()));
  // A new text box, moved into the master band 30 mm right and 50 mm down of the band's top
  // (the header is 20 mm high under a 15 mm margin); one line deleted.
  QGraphicsItem* text = designer.addText("民族：[frxDBDataset1.\"民族\"]");
  text->setPos(15 + 30.3, 15 + 20 + 50);
  for (QGraphicsItem* item : designer.scene()->items())
    if (item->type() == QGraphicsItem::UserType + 2) item->setSelected(true);
  text->setSelected(false);
  designer.deleteSelected();
  ASSERT_TRUE(designer.save());
  Report again;
  ASSERT_TRUE(again.load(path));
  const Band& master = again.layout().bands[1];
  EXPECT_TRUE(master.lines.isEmpty());
  ASSERT_EQ(master.texts.size(), 3);
  const auto added = std::find_if(master.texts.begin(), master.texts.end(),
                                  [](const TextBox& t) { return t.text.startsWith("民族："); });
  ASSERT_NE(added, master.texts.end());
  EXPECT_EQ(added->rect.topLeft(), QPointF(30, 50));  // snapped to the millimetre grid
  EXPECT_EQ(master.pictures.size(), 1);
  EXPECT_EQ(again.layout().bands[0].texts.size(), 1);
  EXPECT_EQ(again.layout().bands[2].texts.value(0).text, "发证机关：[jg]");
  EXPECT_FALSE(designer.unsaved());
  // An empty report opens as one master band to draw on.
  Report empty;
  ReportDesigner blank(empty, dir.filePath("new.fr3"));
  EXPECT_FALSE(blank.unsaved());
  blank.addText("x");
  EXPECT_EQ(blank.currentTemplate().bands.size(), 1);
  EXPECT_EQ(blank.currentTemplate().bands[0].texts.size(), 1);
  // Closed with the change unsaved: asked; cancel stays, no leaves without writing, yes
  // writes and leaves.
  EXPECT_TRUE(blank.unsaved());
  QStringList asked;
  const auto answer = [&](QMessageBox::StandardButton button) {
    OnNextDialog([&asked, button](QDialog* d) {
      auto* box = qobject_cast<QMessageBox*>(d);
      ASSERT_NE(box, nullptr);
      asked << box->text();
      box->button(button)->click();
    });
  };
  blank.show();
  answer(QMessageBox::Cancel);
  blank.btnClose->click();
  EXPECT_TRUE(blank.isVisible());
  answer(QMessageBox::No);
  blank.btnClose->click();
  EXPECT_FALSE(blank.isVisible());
  EXPECT_FALSE(QFile::exists(dir.filePath("new.fr3")));
  blank.show();
  answer(QMessageBox::Yes);
  blank.btnClose->click();
  EXPECT_FALSE(blank.isVisible());
  EXPECT_TRUE(QFile::exists(dir.filePath("new.fr3")));
  EXPECT_EQ(asked, QStringList(3, "是否保存对报表的修改？"));
}

}  // namespace
