// The report engine: banded templates (our own XML) filled from named data sets and
// variables, drawn with QPainter onto PDF files, printers and the preview.
//
// A template holds one page description (size and margins in millimetres, orientation) and
// bands: a page header and a page footer on every page, and a master-data band drawn once per
// record of its data set (once, with no record, when it names none). Bands hold text boxes,
// lines and pictures placed in millimetres within the band. Texts carry expressions in square
// brackets: [dataset."字段"] reads a field of the current record, [name] a variable, whose
// value is itself an expression (a quoted text such as '张三', a field, another variable).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <stdexcept>

class QPagedPaintDevice;
class QPainter;
class QWidget;

namespace vd::report {

// A file that cannot be written, a printer that refuses: a sentence for the operator.
class ReportError : public std::runtime_error {
 public:
  explicit ReportError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

struct TextBox {
  QRectF rect;  // millimetres within the band
  QString text;
  // A Song face whose characters keep their own code in PDF text (Noto CJK maps many common
  // characters to Kangxi radicals there, so that 示 or 大 could not be searched).
  QString font = QStringLiteral("AR PL UMing CN");
  double size = 12;  // points
  bool bold = false;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool frame = false;
  bool wrap = false;
};

struct Line {
  QPointF from, to;  // millimetres within the band
  double width = 0.3;
};

struct Picture {
  QRectF rect;
  QString field;  // dataset."字段" holding a JPEG; empty: none
  bool frame = true;
};

struct Band {
  enum class Kind { PageHeader, MasterData, PageFooter };
  Kind kind = Kind::MasterData;
  double height = 20;    // millimetres
  QString dataset;       // master data: the data set it repeats over
  bool newPage = false;  // master data: every record on a page of its own
  QVector<TextBox> texts;
  QVector<Line> lines;
  QVector<Picture> pictures;
};

struct PageSetup {
  QSizeF size{210, 297};  // millimetres, as printed (width and height after orientation)
  bool landscape = false;
  double left = 15, top = 15, right = 15, bottom = 15;
};

struct Template {
  PageSetup page;
  QVector<Band> bands;
  bool isEmpty() const { return bands.isEmpty(); }
};

// The template file format. Reading refuses anything that is not our template (another
// program's file under the same name, a damaged file) with a message.
Template ParseTemplate(const QByteArray& xml, QString* error);
QByteArray TemplateXml(const Template& t);

// The records a report repeats over, read one after the other.
class DataSet {
 public:
  virtual ~DataSet() = default;
  virtual QStringList columns() const = 0;
  // Back before the first record (a preview draws its pages more than once).
  virtual void rewind() = 0;
  // Steps to the next record; false after the last.
  virtual bool next() = 0;
  virtual QVariant value(int column) const = 0;
};

// Records held in memory.
class RowsDataSet : public DataSet {
 public:
  RowsDataSet(QStringList columns, QVector<QVariantList> rows) : columns_(std::move(columns)), rows_(std::move(rows)) {}
  QStringList columns() const override { return columns_; }
  void rewind() override { at_ = -1; }
  bool next() override { return ++at_ < rows_.size(); }
  QVariant value(int column) const override { return rows_.value(at_).value(column); }

 private:
  QStringList columns_;
  QVector<QVariantList> rows_;
  int at_ = -1;
};

class Report {
 public:
  Report();
  ~Report();

  // Loads a template file; a file that does not exist leaves the report empty and is no
  // error. A file that is not our template also leaves it empty: false, with the message.
  bool load(const QString& path);
  const QString& path() const { return path_; }
  const QString& loadError() const { return loadError_; }
  Template& layout() { return template_; }
  const Template& layout() const { return template_; }
  void setLayout(Template t) { template_ = std::move(t); }
  // Writes the template whole (ReportError when it cannot).
  void save(const QString& path) const;

  // The data set a template names (not owned; it must outlive the drawing). `title`: what the
  // designer shows the operator for the name (the template keeps the name).
  void bind(const QString& name, DataSet* data, const QString& title = {});
  // The titles of the bound data sets that have one, by name.
  QHash<QString, QString> titles() const;
  // A variable's value is an expression text: '张三' for that text.
  void setVariable(const QString& name, const QString& expression);

  // The text of a template text with its expressions filled from the current records.
  QString expand(const QString& text) const;
  // Fields and variables the last drawing could not find, once each ("frxDBDataset1.照片").
  const QStringList& missing() const { return missing_; }

  // The template's page (size as printed, no margins: the template places everything).
  void applyPageLayout(QPagedPaintDevice& device) const;
  // Draws every page onto the device (the first page is already open); returns the number
  // of pages. Records are read one at a time and each page is finished before the next.
  // The device keeps its page layout: apply the template's first where the operator has not
  // chosen one (the preview's page setup).
  int draw(QPagedPaintDevice& device);
  // The names of the data sets bound.
  QStringList boundNames() const;
  // Writes the report as a PDF file (fonts embedded, text searchable); the file appears
  // only when complete. ReportError when it cannot be written.
  int exportPdf(const QString& path);

 private:
  struct Private;
  std::unique_ptr<Private> d_;
  Template template_;
  QString path_, loadError_;
  mutable QStringList missing_;
};

}  // namespace vd::report
