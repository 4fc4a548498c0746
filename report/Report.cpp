/*
 * Reads and writes report templates as XML, binds named data sets to them and paints them page by
 * page onto a paged device or into a PDF. ParseTemplate turns XML into a Template of page setup
 * and bands that hold text boxes, lines and pictures, clamping every number, and TemplateXml
 * writes the same shape back. Report holds the loaded template, the bound data sets with their
 * lower-cased column lookups, and named variables. expand replaces each bracketed expression in a
 * text with a literal, a field value, a variable or a number. draw repeats every master band once
 * per record between the first header and footer on each page, and collects unresolved names in
 * missing_ along the way.
 */
#include "Report.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>
#include <functional>

namespace vd::report {

namespace {

// Template texts: the alignment as words.
QString AlignText(Qt::Alignment a) {
  // Center is tested before right. A vertical center writes no word, and AlignOf reads a missing
  // vertical word as VCenter, so AlignRight|AlignVCenter round-trips as "right" and
  // AlignLeft|AlignTop as "left top".
  const QString h = a & Qt::AlignHCenter ? QStringLiteral("center")
                    : a & Qt::AlignRight ? QStringLiteral("right")
                                         : QStringLiteral("left");
  const QString v = a & Qt::AlignTop      ? QStringLiteral("top")
                    : a & Qt::AlignBottom ? QStringLiteral("bottom")
                                          : QString();
  return v.isEmpty() ? h : h + QLatin1Char(' ') + v;
}

Qt::Alignment AlignOf(const QString& text) {
  Qt::Alignment a = Qt::AlignLeft;
  // These are substring tests, and later ones win, so "center right" reads as right.
  if (text.contains(QLatin1String("center"))) a = Qt::AlignHCenter;
  if (text.contains(QLatin1String("right"))) a = Qt::AlignRight;
  // Top wins over bottom if both appear.
  if (text.contains(QLatin1String("top")))
    a |= Qt::AlignTop;
  else if (text.contains(QLatin1String("bottom")))
    a |= Qt::AlignBottom;
  else
    a |= Qt::AlignVCenter;
  return a;
}

QString KindText(Band::Kind k) {
  switch (k) {
    case Band::Kind::PageHeader:
      return QStringLiteral("pageHeader");
    case Band::Kind::PageFooter:
      return QStringLiteral("pageFooter");
    default:
      // MasterData and any other kind are all written as masterData.
      return QStringLiteral("masterData");
  }
}

// Up to eight significant digits, so 12.5 stays "12.5" rather than gaining trailing zeros.
QString Num(double v) { return QString::number(v, 'g', 8); }

// A number attribute within sane bounds (a template is outside input).
double Number(const QXmlStreamAttributes& a, const char* name, double fallback, double low = -5000,
              double high = 5000) {
  bool ok = false;
  const double v = a.value(QLatin1String(name)).toDouble(&ok);
  // A non-numeric, infinite or NaN value takes the fallback, and anything else is clamped: a page
  // width of 99999 becomes 2000, and "abc" becomes 210.
  return ok && std::isfinite(v) ? qBound(low, v, high) : fallback;
}

bool Flag(const QXmlStreamAttributes& a, const char* name) {
  const auto v = a.value(QLatin1String(name));
  // Only "1" or "true" count as set, so "yes" or "TRUE" read as false.
  return v == QLatin1String("1") || v == QLatin1String("true");
}

}  // namespace

Template ParseTemplate(const QByteArray& xml, QString* error) {
  Template t;
  QXmlStreamReader r(xml);
  // Every failure returns an empty Template and sets the error, if one is asked for.
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    return Template();
  };
  bool root = false;
  Band* band = nullptr;
  while (!r.atEnd()) {
    const QXmlStreamReader::TokenType token = r.readNext();
    // A document with a DOCTYPE is refused as soon as the declaration is met, before anything in
    // it is used.
    if (token == QXmlStreamReader::DTD) return fail(QStringLiteral("报表模板含有DOCTYPE声明，不予读取"));
    if (token == QXmlStreamReader::StartElement) {
      const QStringView name = r.name();
      const QXmlStreamAttributes a = r.attributes();
      // The first start element must be report, or the whole input is rejected.
      if (!root) {
        if (name != QLatin1String("report")) return fail(QStringLiteral("不是本系统的报表模板"));
        root = true;
      } else if (name == QLatin1String("page")) {
        t.page.size = QSizeF(Number(a, "width", 210, 10, 2000), Number(a, "height", 297, 10, 2000));
        // Any orientation other than exactly "landscape" means portrait.
        t.page.landscape = a.value(QLatin1String("orientation")) == QLatin1String("landscape");
        t.page.left = Number(a, "left", 15, 0, 500);
        t.page.top = Number(a, "top", 15, 0, 500);
        t.page.right = Number(a, "right", 15, 0, 500);
        t.page.bottom = Number(a, "bottom", 15, 0, 500);
      } else if (name == QLatin1String("band")) {
        // No more than 64 bands are accepted.
        if (t.bands.size() >= 64) return fail(QStringLiteral("报表模板的区域太多"));
        Band b;
        const auto kind = a.value(QLatin1String("type"));
        b.kind = kind == QLatin1String("pageHeader")   ? Band::Kind::PageHeader
                 : kind == QLatin1String("pageFooter") ? Band::Kind::PageFooter
                                                       : Band::Kind::MasterData;
        b.height = Number(a, "height", 20, 0, 2000);
        b.dataset = a.value(QLatin1String("dataset")).toString();
        b.newPage = Flag(a, "newPage");
        t.bands.append(b);
        // The pointer is taken right after the append and cleared at the band's end tag, so text,
        // line and picture elements outside a band are ignored.
        band = &t.bands.last();
      } else if (band && band->texts.size() + band->lines.size() + band->pictures.size() >= 2000) {
        return fail(QStringLiteral("报表模板的对象太多"));
      } else if (band && name == QLatin1String("text")) {
        TextBox box;
        // Width and height have a lower bound of 0, so a box is never given a negative size.
        box.rect = QRectF(Number(a, "x", 0), Number(a, "y", 0), Number(a, "w", 20, 0), Number(a, "h", 6, 0));
        if (a.hasAttribute(QLatin1String("font"))) box.font = a.value(QLatin1String("font")).toString();
        box.size = Number(a, "size", 12, 1, 400);
        box.bold = Flag(a, "bold");
        box.align = AlignOf(a.value(QLatin1String("align")).toString());
        box.frame = Flag(a, "frame");
        box.wrap = Flag(a, "wrap");
        // Collects the text of nested elements too, and leaves the reader after the text's end
        // tag.
        box.text = r.readElementText(QXmlStreamReader::IncludeChildElements);
        band->texts.append(box);
      } else if (band && name == QLatin1String("line")) {
        band->lines.append(Line{QPointF(Number(a, "x1", 0), Number(a, "y1", 0)),
                                QPointF(Number(a, "x2", 0), Number(a, "y2", 0)), Number(a, "width", 0.3, 0, 20)});
      } else if (band && name == QLatin1String("picture")) {
        Picture p;
        p.rect = QRectF(Number(a, "x", 0), Number(a, "y", 0), Number(a, "w", 20, 0), Number(a, "h", 20, 0));
        p.field = a.value(QLatin1String("field")).toString();
        // A picture is framed unless a frame attribute says otherwise, so frame="0" turns the
        // frame off and a missing attribute leaves it on.
        p.frame = !a.hasAttribute(QLatin1String("frame")) || Flag(a, "frame");
        band->pictures.append(p);
      }
    } else if (token == QXmlStreamReader::EndElement && r.name() == QLatin1String("band")) {
      band = nullptr;
    }
  }
  // XML errors are reported with the reader's message and line number.
  if (r.hasError())
    return fail(QStringLiteral("报表模板已损坏（%1，第%2行）").arg(r.errorString()).arg(r.lineNumber()));
  // Empty input has no start element, so it fails here.
  if (!root) return fail(QStringLiteral("不是本系统的报表模板"));
  // A cleared error means success, and load relies on that.
  if (error) error->clear();
  return t;
}

QByteArray TemplateXml(const Template& t) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeStartElement(QStringLiteral("report"));
  w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
  w.writeStartElement(QStringLiteral("page"));
  w.writeAttribute(QStringLiteral("width"), Num(t.page.size.width()));
  w.writeAttribute(QStringLiteral("height"), Num(t.page.size.height()));
  w.writeAttribute(QStringLiteral("orientation"),
                   t.page.landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
  w.writeAttribute(QStringLiteral("left"), Num(t.page.left));
  w.writeAttribute(QStringLiteral("top"), Num(t.page.top));
  w.writeAttribute(QStringLiteral("right"), Num(t.page.right));
  w.writeAttribute(QStringLiteral("bottom"), Num(t.page.bottom));
  w.writeEndElement();
  for (const Band& b : t.bands) {
    w.writeStartElement(QStringLiteral("band"));
    w.writeAttribute(QStringLiteral("type"), KindText(b.kind));
    w.writeAttribute(QStringLiteral("height"), Num(b.height));
    if (!b.dataset.isEmpty()) w.writeAttribute(QStringLiteral("dataset"), b.dataset);
    if (b.newPage) w.writeAttribute(QStringLiteral("newPage"), QStringLiteral("1"));
    for (const TextBox& x : b.texts) {
      w.writeStartElement(QStringLiteral("text"));
      w.writeAttribute(QStringLiteral("x"), Num(x.rect.x()));
      w.writeAttribute(QStringLiteral("y"), Num(x.rect.y()));
      w.writeAttribute(QStringLiteral("w"), Num(x.rect.width()));
      w.writeAttribute(QStringLiteral("h"), Num(x.rect.height()));
      // The font is always written, even when empty.
      w.writeAttribute(QStringLiteral("font"), x.font);
      w.writeAttribute(QStringLiteral("size"), Num(x.size));
      if (x.bold) w.writeAttribute(QStringLiteral("bold"), QStringLiteral("1"));
      w.writeAttribute(QStringLiteral("align"), AlignText(x.align));
      if (x.frame) w.writeAttribute(QStringLiteral("frame"), QStringLiteral("1"));
      if (x.wrap) w.writeAttribute(QStringLiteral("wrap"), QStringLiteral("1"));
      w.writeCharacters(x.text);
      w.writeEndElement();
    }
    for (const Line& l : b.lines) {
      w.writeStartElement(QStringLiteral("line"));
      w.writeAttribute(QStringLiteral("x1"), Num(l.from.x()));
      w.writeAttribute(QStringLiteral("y1"), Num(l.from.y()));
      w.writeAttribute(QStringLiteral("x2"), Num(l.to.x()));
      w.writeAttribute(QStringLiteral("y2"), Num(l.to.y()));
      w.writeAttribute(QStringLiteral("width"), Num(l.width));
      w.writeEndElement();
    }
    for (const Picture& p : b.pictures) {
      w.writeStartElement(QStringLiteral("picture"));
      w.writeAttribute(QStringLiteral("x"), Num(p.rect.x()));
      w.writeAttribute(QStringLiteral("y"), Num(p.rect.y()));
      w.writeAttribute(QStringLiteral("w"), Num(p.rect.width()));
      w.writeAttribute(QStringLiteral("h"), Num(p.rect.height()));
      if (!p.field.isEmpty()) w.writeAttribute(QStringLiteral("field"), p.field);
      // Frame is always written, because the parser treats a missing frame attribute as framed.
      w.writeAttribute(QStringLiteral("frame"), p.frame ? QStringLiteral("1") : QStringLiteral("0"));
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

struct Report::Private {
  QHash<QString, DataSet*> data;
  QHash<QString, QString> titles;
  QHash<QString, QString> variables;
  // Column positions of the bound data sets, by name.
  QHash<QString, QHash<QString, int>> columns;
};

Report::Report() : d_(std::make_unique<Private>()) {}
Report::~Report() = default;

bool Report::load(const QString& path) {
  // Everything is reset first, so a failed load leaves an empty template.
  template_ = Template();
  path_ = path;
  loadError_.clear();
  QFile f(path);
  // A missing file is not an error: the report simply has an empty template.
  if (!f.exists()) return true;
  // A FIFO or a device is never opened: the first would wait for a writer for ever.
  if (!QFileInfo(path).isFile()) {
    loadError_ = QStringLiteral("报表模板 %1 不是普通文件（而是文件夹、管道或设备），不能读取").arg(path);
    return false;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    loadError_ = QStringLiteral("无法读取报表模板 %1").arg(path);
    return false;
  }
  // Files over 16 MiB are refused before any parsing.
  if (f.size() > 16 * 1024 * 1024) {
    loadError_ = QStringLiteral("报表模板 %1 太大").arg(path);
    return false;
  }
  QString error;
  template_ = ParseTemplate(f.readAll(), &error);
  // Relies on ParseTemplate clearing the error on success.
  if (!error.isEmpty()) {
    loadError_ = QStringLiteral("%1：%2").arg(path, error);
    return false;
  }
  return true;
}

void Report::save(const QString& path) const {
  QSaveFile f(path);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
  // leaves the old template in place.
  if (!f.open(QIODevice::WriteOnly) || f.write(TemplateXml(template_)) < 0 || !f.commit())
    throw ReportError(QStringLiteral("无法保存报表模板 %1：%2").arg(path, f.errorString()));
}

void Report::bind(const QString& name, DataSet* data, const QString& title) {
  d_->data.insert(name, data);
  // An empty title keeps any title set before.
  if (!title.isEmpty()) d_->titles.insert(name, title);
  QHash<QString, int>& columns = d_->columns[name];
  // operator[] creates the entry, and clearing it drops the columns of a set bound earlier under
  // this name. A null data set leaves the map empty, so every field lookup on it fails.
  columns.clear();
  if (!data) return;
  const QStringList names = data->columns();
  for (int i = 0; i < names.size(); ++i)
    if (!columns.contains(names[i].toLower())) columns.insert(names[i].toLower(), i);
}

QHash<QString, QString> Report::titles() const { return d_->titles; }

// Only the expression is stored. expand evaluates it each time it is used.
void Report::setVariable(const QString& name, const QString& expression) { d_->variables.insert(name, expression); }

namespace {

// dataset."字段" or dataset.字段
const QRegularExpression& FieldPattern() {
  // Matches `staff.name` (bare field, capture 3) and `staff . "start date"` (quoted field, capture
  // 2), with set staff in both.
  static const QRegularExpression pattern(
      QString::fromUtf8(R"re(^\s*([^."\s]+)\s*\.\s*(?:"([^"]*)"|([^."\s]+))\s*$)re"));
  return pattern;
}

}  // namespace

QString Report::expand(const QString& text) const {
  QString out;
  int i = 0;
  while (i < text.size()) {
    const int open = text.indexOf(QLatin1Char('['), i);
    const int close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open + 1);
    // A '[' without a later ']' leaves the rest of the text as it is.
    if (open < 0 || close < 0) {
      out += text.mid(i);
      break;
    }
    out += text.mid(i, open - i);
    // Recursive so that a variable's expression can itself name a variable or a field.
    const std::function<QString(const QString&, int)> value = [&](const QString& expression, int depth) -> QString {
      const QString e = expression.trimmed();
      if (e.size() >= 2 && ((e.startsWith(QLatin1Char('\'')) && e.endsWith(QLatin1Char('\''))) ||
                            (e.startsWith(QLatin1Char('"')) && e.endsWith(QLatin1Char('"'))))) {
        const QChar quote = e[0];
        // A doubled quote inside becomes one, so 'it''s' gives it's.
        return e.mid(1, e.size() - 2).replace(QString(2, quote), QString(quote));
      }
      const QRegularExpressionMatch m = FieldPattern().match(e);
      if (m.hasMatch()) {
        const QString set = m.captured(1), field = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
        DataSet* data = d_->data.value(set);
        // Field names match case-insensitively, but set names are case-sensitive.
        const int column = d_->columns.value(set).value(field.toLower(), -1);
        if (!data || column < 0) {
          const QString name = set + QLatin1Char('.') + field;
          // Each unresolved name is recorded once, and its place renders empty.
          if (!missing_.contains(name)) missing_ << name;
          return QString();
        }
        const QVariant v = data->value(column);
        // Byte-array values render as empty text.
        return v.typeId() == QMetaType::QByteArray ? QString() : v.toString();
      }
      // Variables may chain up to 16 levels deep. Past that, the name falls through to the number
      // test and is then recorded as missing.
      if (d_->variables.contains(e) && depth < 16) return value(d_->variables.value(e), depth + 1);
      bool number = false;
      e.toDouble(&number);
      // Numbers come out exactly as written, so [3.50] stays "3.50".
      if (number) return e;
      if (!missing_.contains(e)) missing_ << e;
      return QString();
    };
    // Brackets do not nest: in "[a[b]c]" the expression is "a[b" and "c]" is copied as literal
    // text.
    out += value(text.mid(open + 1, close - open - 1), 0);
    i = close + 1;
  }
  return out;
}

namespace {

// Millimetres to device units.
struct Scale {
  // Device units per millimetre.
  double perMm;
  QRectF rect(const QRectF& mm, const QPointF& origin) const {
    // The band origin, in millimetres, is added before scaling.
    return QRectF((origin.x() + mm.x()) * perMm, (origin.y() + mm.y()) * perMm, mm.width() * perMm,
                  mm.height() * perMm);
  }
  QPointF point(const QPointF& mm, const QPointF& origin) const {
    return QPointF((origin.x() + mm.x()) * perMm, (origin.y() + mm.y()) * perMm);
  }
};

}  // namespace

void Report::applyPageLayout(QPagedPaintDevice& device) const {
  // The size is stored as printed, so the layout is never turned once more.
  device.setPageLayout(
      QPageLayout(QPageSize(template_.page.size, QPageSize::Millimeter), QPageLayout::Portrait, QMarginsF()));
}

QStringList Report::boundNames() const { return d_->data.keys(); }

int Report::draw(QPagedPaintDevice& device) {
  missing_.clear();
  const PageSetup& page = template_.page;
  QPainter painter;
  if (!painter.begin(&device)) throw ReportError(QStringLiteral("无法在打印设备上绘制报表"));
  // At 300 dpi this is about 11.81 units per millimetre.
  const Scale scale{device.logicalDpiX() / 25.4};
  const double pageHeight = page.size.height();
  const double bodyTop = page.top, bodyBottom = pageHeight - page.bottom;
  const Band* header = nullptr;
  const Band* footer = nullptr;
  QVector<const Band*> masters;
  for (const Band& b : template_.bands) {
    // Only the first header and first footer are used, and master bands keep their template order.
    if (b.kind == Band::Kind::PageHeader && !header) header = &b;
    if (b.kind == Band::Kind::PageFooter && !footer) footer = &b;
    if (b.kind == Band::Kind::MasterData) masters << &b;
  }
  const double footerHeight = footer ? footer->height : 0;

  const auto drawBand = [&](const Band& b, double top) {
    const QPointF origin(page.left, top);
    for (const Line& l : b.lines) {
      // Lines are never drawn thinner than 0.1 mm.
      painter.setPen(QPen(Qt::black, qMax(0.1, l.width) * scale.perMm));
      painter.drawLine(scale.point(l.from, origin), scale.point(l.to, origin));
    }
    for (const Picture& p : b.pictures) {
      const QRectF r = scale.rect(p.rect, origin);
      QByteArray jpeg;
      // A picture field that doesn't match dataset.field, such as an empty one, leaves only the
      // frame.
      const QRegularExpressionMatch m = FieldPattern().match(p.field);
      if (m.hasMatch()) {
        const QString set = m.captured(1), field = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
        DataSet* data = d_->data.value(set);
        const int column = d_->columns.value(set).value(field.toLower(), -1);
        if (data && column >= 0)
          jpeg = data->value(column).toByteArray();
        else if (!missing_.contains(set + QLatin1Char('.') + field))
          missing_ << set + QLatin1Char('.') + field;
      }
      // Only a JPEG is a photo: anything else leaves the frame empty.
      QImage image;
      // The data is decoded only when its first two bytes are those a JPEG begins with.
      if (jpeg.startsWith("\xFF\xD8")) image.loadFromData(jpeg, "JPG");
      if (!image.isNull()) {
        // Keeps the aspect ratio and centres the image: a 400×300 image in a 30×40 mm frame is
        // drawn at 30×22.5 mm, centred vertically.
        const QSizeF fitted = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatio);
        const QRectF target(r.center().x() - fitted.width() / 2, r.center().y() - fitted.height() / 2, fitted.width(),
                            fitted.height());
        painter.drawImage(target, image);
      }
      if (p.frame) {
        painter.setPen(QPen(Qt::black, 0.2 * scale.perMm));
        painter.drawRect(r);
      }
    }
    for (const TextBox& t : b.texts) {
      const QRectF r = scale.rect(t.rect, origin);
      // The size is given in points, so it does not go through the millimetre scale.
      QFont font(t.font);
      font.setPointSizeF(t.size);
      font.setBold(t.bold);
      painter.setFont(font);
      painter.setPen(Qt::black);
      // The text is inset 0.5 mm on the left and right.
      painter.drawText(r.adjusted(0.5 * scale.perMm, 0, -0.5 * scale.perMm, 0),
                       int(t.align) | (t.wrap ? Qt::TextWordWrap : 0), expand(t.text));
      if (t.frame) {
        painter.setPen(QPen(Qt::black, 0.2 * scale.perMm));
        painter.drawRect(r);
      }
    }
  };

  // Counts pages, starting with the first one.
  int pages = 1;
  double y = bodyTop;
  const auto startPage = [&](bool newPage) {
    if (newPage) {
      if (!device.newPage()) throw ReportError(QStringLiteral("无法开始新的一页"));
      ++pages;
    }
    y = bodyTop;
    if (header) {
      drawBand(*header, y);
      y += header->height;
    }
    // The footer is painted when the page starts, so any field in it shows the record current at
    // that moment.
    if (footer) drawBand(*footer, bodyBottom - footerHeight);
  };
  startPage(false);
  bool pageHasRecord = false;
  for (const Band* master : masters) {
    // A master band with no dataset name is printed once, without data.
    DataSet* data = master->dataset.isEmpty() ? nullptr : d_->data.value(master->dataset);
    // A band whose set is named but not bound is skipped, and the set's name is recorded as
    // missing.
    if (!master->dataset.isEmpty() && !data) {
      if (!missing_.contains(master->dataset)) missing_ << master->dataset;
      continue;
    }
    const auto place = [&] {
      // A record goes on a new page when it does not fit, or when each record takes one.
      if (pageHasRecord && (master->newPage || y + master->height > bodyBottom - footerHeight)) startPage(true);
      drawBand(*master, y);
      y += master->height;
      pageHasRecord = true;
    };
    if (!data) {
      place();
      continue;
    }
    // Rewinding makes every draw start at the first record.
    data->rewind();
    while (data->next()) place();
  }
  painter.end();
  // The number of pages drawn.
  return pages;
}

int Report::exportPdf(const QString& path) {
  // Writes into a temporary file, so a failed export leaves no half-written PDF at the path.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw ReportError(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
  int pages = 0;
  {
    QPdfWriter pdf(&file);
    // 300 dpi gives about 11.81 device units per millimetre in draw.
    pdf.setResolution(300);
    applyPageLayout(pdf);
    pdf.setCreator(QStringLiteral("Veldana"));
    // The title is the file name without its last suffix: b.report.pdf gives b.report.
    pdf.setTitle(QFileInfo(path).completeBaseName());
    pages = draw(pdf);
  }
  if (!file.commit()) throw ReportError(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
  return pages;
}

}  // namespace vd::report
