/*
 * Shows a template's page as a QGraphicsScene whose units are millimetres: the view is scaled to
 * screen size, the bands are stacked down from the top margin, text boxes and pictures are
 * BoxItems, and lines are LineItems. build lays out the scene from a template and keeps it in
 * base_ for the page and band settings, and currentTemplate reads the objects back, giving each
 * one to the band its top falls in and storing its place relative to that band. Through the hooks,
 * items keep a mouse drag inside their band and show data-set titles in place of names; shown and
 * stored convert between the two. The dialog counts as changed when the XML of currentTemplate
 * differs from saved_, which is taken after build and after each successful save.
 */
#include "ReportDesigner.h"

#include "ReportPrinting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionGraphicsItem>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace vd::report {

// What the designer gives its objects: where a drag may take one (its band), and the text an
// operator reads for a stored one (the data sets' titles for their names).
struct ReportDesigner::Hooks {
  // Set by the constructor to keptInBand: takes the item and its already snapped wanted position,
  // and returns that position moved inside the item's band.
  std::function<QPointF(const QGraphicsItem*, const QPointF&)> keepIn;
  // Set by the constructor to ReportDesigner::shown: turns a stored text into the text the
  // operator reads, with titles in place of data-set names.
  std::function<QString(const QString&)> shown;
};

namespace {

constexpr double kGrid = 1.0;   // millimetres the objects snap to
// The view is scaled by this, so scene coordinates stay in millimetres and the page shows at this
// many pixels per millimetre.
constexpr double kPerMm = 3.6;  // screen pixels per millimetre at 100 %
// type() values that let currentTemplate, keptInBand, place and deleteSelected tell the designer's
// objects apart from the page, grid, band frames and band titles.
enum { kObjectType = QGraphicsItem::UserType + 1, kLineType, kGripType };

// Rounds to the nearest grid step: with a 1 mm grid, 12.6 becomes 13 and 12.4 becomes 12.
double Snap(double v) { return std::round(v / kGrid) * kGrid; }

using DesignerHooks = ReportDesigner::Hooks;

// The snapped place of an object being moved; inside its band while the mouse drags it.
QPointF MovedTo(const QGraphicsItem* item, const QPointF& wanted, const DesignerHooks* hooks) {
  const QPointF snapped(Snap(wanted.x()), Snap(wanted.y()));
  // Clamping applies only while some item holds the mouse grab. Places set by build or by the
  // properties dialog through setPos are snapped but not kept inside a band.
  const bool dragged = item->scene() && item->scene()->mouseGrabberItem();
  return dragged && hooks && hooks->keepIn ? hooks->keepIn(item, snapped) : snapped;
}

// A text box or a picture: a rectangle the mouse moves, with a grip that sizes it.
class BoxItem : public QGraphicsRectItem {
 public:
  enum class Kind { Text, Picture };
  // The rectangle starts at the local origin and pos holds the scene top-left, so pos() is the
  // object's place and rect() carries only its size; currentTemplate and keptInBand depend on
  // this.
  BoxItem(Kind kind, const QRectF& sceneRect) : kind_(kind) {
    setRect(0, 0, sceneRect.width(), sceneRect.height());
    setPos(sceneRect.topLeft());
    // Without ItemSendsGeometryChanges, itemChange would never receive ItemPositionChange, and
    // moves would be neither snapped nor clamped.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setPen(QPen(QColor(80, 80, 200), 0, Qt::DashLine));
    // A 2×2 mm child square in the bottom-right corner; as a child it moves with the box and is
    // deleted with it.
    grip_ = new QGraphicsRectItem(0, 0, 2, 2, this);
    grip_->setBrush(QColor(80, 80, 200));
    grip_->setPen(Qt::NoPen);
    grip_->setCursor(Qt::SizeFDiagCursor);
    placeGrip();
  }
  int type() const override { return kObjectType; }
  Kind kind() const { return kind_; }
  // Only the member matching kind() is used; its rect is replaced from the item's geometry by
  // currentTemplate.
  TextBox text;
  Picture picture;
  // Set by build and place; while it is null, moves are only snapped and texts are shown as
  // stored.
  const DesignerHooks* hooks = nullptr;

  void resizeTo(const QSizeF& size) {
    prepareGeometryChange();
    // Sizes are snapped and never below 2 mm: a width of 0.4 snaps to 0 and becomes 2.
    setRect(0, 0, qMax(2.0, Snap(size.width())), qMax(2.0, Snap(size.height())));
    placeGrip();
  }
  bool onGrip(const QPointF& local) const {
    // The grip's area in box coordinates, widened by 1 mm on every side: on a 50×8 box it is hit
    // from (47,5) to (51,9).
    return grip_->rect().translated(grip_->pos()).adjusted(-1, -1, 1, 1).contains(local);
  }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
    const QRectF r = rect();
    if (kind_ == Kind::Picture) {
      painter->fillRect(r, QColor(235, 240, 250));
      painter->setPen(QPen(Qt::gray, 0));
      painter->drawLine(r.topLeft(), r.bottomRight());
      painter->drawLine(r.topRight(), r.bottomLeft());
    } else {
      // Fonts are sized in tenths of a millimetre so that the page shows them at print size.
      painter->save();
      // Draws in tenths of a millimetre, so the font gets a whole pixel size that is still fine
      // enough at print scale.
      painter->scale(0.1, 0.1);
      QFont font(text.font);
      // Points to tenths of a millimetre (1 pt ≈ 0.3528 mm): 12 pt gives 42.3, rounded to 42;
      // anything smaller than one tenth becomes 1.
      font.setPixelSize(qMax(1, int(std::round(text.size * 0.3528 * 10))));
      font.setBold(text.bold);
      painter->setFont(font);
      painter->setPen(Qt::black);
      const QRectF scaled(r.x() * 10, r.y() * 10, r.width() * 10, r.height() * 10);
      painter->drawText(scaled, int(text.align) | (text.wrap ? Qt::TextWordWrap : 0),
                        hooks && hooks->shown ? hooks->shown(text.text) : text.text);
      painter->restore();
      if (text.frame) {
        painter->setPen(QPen(Qt::black, 0.2));
        painter->drawRect(r);
      }
    }
    QStyleOptionGraphicsItem plain(*option);
    // Clears the selected state so the base class draws only the dashed outline and not Qt's own
    // selection frame; a selected box gets the red rectangle below.
    plain.state &= ~QStyle::State_Selected;
    QGraphicsRectItem::paint(painter, &plain, widget);
    if (isSelected()) {
      painter->setPen(QPen(QColor(220, 60, 60), 0));
      painter->drawRect(r);
    }
  }

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
    // Every move goes through MovedTo: it is snapped to the grid and, during a drag, kept inside
    // the band.
    if (change == ItemPositionChange) return MovedTo(this, value.toPointF(), hooks);
    return QGraphicsRectItem::itemChange(change, value);
  }
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
    // A press on the grip starts sizing instead of moving; the base handler still runs so the box
    // is selected and takes the mouse grab.
    sizing_ = onGrip(event->pos());
    QGraphicsRectItem::mousePressEvent(event);
  }
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override {
    if (sizing_) {
      // The event position is in box coordinates, so it is the new bottom-right corner and so the
      // new size.
      resizeTo(QSizeF(event->pos().x(), event->pos().y()));
      return;
    }
    QGraphicsRectItem::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override {
    sizing_ = false;
    QGraphicsRectItem::mouseReleaseEvent(event);
  }

 private:
  // Keeps the grip in the bottom-right corner after a resize.
  void placeGrip() { grip_->setPos(rect().width() - 2, rect().height() - 2); }
  Kind kind_;
  QGraphicsRectItem* grip_;
  bool sizing_ = false;
};

// A line whose first point is its pos and whose second point is an offset from it, the same
// pos-as-place rule BoxItem follows.
class LineItem : public QGraphicsLineItem {
 public:
  LineItem(const QLineF& sceneLine, double width) : width_(width) {
    setLine(QLineF(QPointF(0, 0), sceneLine.p2() - sceneLine.p1()));
    setPos(sceneLine.p1());
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    // The pen is at least 0.2 mm so thin lines stay visible; width_ keeps the width the template
    // stores.
    setPen(QPen(Qt::black, qMax(0.2, width)));
  }
  int type() const override { return kLineType; }
  double width() const { return width_; }
  const DesignerHooks* hooks = nullptr;
  void setWidth(double w) {
    width_ = w;
    setPen(QPen(Qt::black, qMax(0.2, w)));
  }
  // A 2 mm wide stroke around the line is what the mouse and rubber-band selection hit, so a
  // hairline can still be picked.
  QPainterPath shape() const override {
    QPainterPathStroker stroker;
    stroker.setWidth(2);  // easy to pick with the mouse
    QPainterPath path(line().p1());
    path.lineTo(line().p2());
    return stroker.createStroke(path);
  }

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override {
    if (change == ItemPositionChange) return MovedTo(this, value.toPointF(), hooks);
    return QGraphicsLineItem::itemChange(change, value);
  }

 private:
  double width_;
};

// The label drawn at a band's left edge; a master band names its data set by title, or by name
// when the set has no title.
QString BandTitle(const Band& b, const QHash<QString, QString>& titles) {
  switch (b.kind) {
    case Band::Kind::PageHeader:
      return QStringLiteral("页眉");
    case Band::Kind::PageFooter:
      return QStringLiteral("页脚");
    default:
      return b.dataset.isEmpty() ? QStringLiteral("主数据")
                                 : QStringLiteral("主数据：%1").arg(titles.value(b.dataset, b.dataset));
  }
}

// A text with each data set's name before its field ("[frxDBDataset1." or, for a picture's
// field, at the start) written as `to` instead of `from`.
QString Renamed(const QString& text, const QString& from, const QString& to) {
  // Matches `from` at the start of the text or after '[', with any spaces around it, followed by a
  // dot, so a plain [frxDBDataset1] variable stays unchanged. Groups 1 to 3 keep the bracket, the
  // spaces and the dot.
  const QRegularExpression name(QStringLiteral("(^|\\[)(\\s*)%1(\\s*\\.)").arg(QRegularExpression::escape(from)));
  QString out = text;
  // Backslashes in `to` are doubled because the replacement treats \1-style sequences as group
  // references.
  out.replace(name, QStringLiteral("\\1\\2%1\\3").arg(QString(to).replace(QLatin1Char('\\'), QStringLiteral("\\\\"))));
  return out;
}

// The order is the order of the alignment combo box, and editSelected maps the chosen index back
// through it. A box whose alignment is not listed shows the first entry, and accepting the dialog
// stores that entry.
const QList<QPair<QString, Qt::Alignment>>& Alignments() {
  static const QList<QPair<QString, Qt::Alignment>> list = {
      {QStringLiteral("左对齐"), Qt::AlignLeft | Qt::AlignVCenter},
      {QStringLiteral("居中"), Qt::AlignHCenter | Qt::AlignVCenter},
      {QStringLiteral("右对齐"), Qt::AlignRight | Qt::AlignVCenter},
      {QStringLiteral("左上"), Qt::AlignLeft | Qt::AlignTop},
      {QStringLiteral("中上"), Qt::AlignHCenter | Qt::AlignTop},
  };
  return list;
}

// A spin box in millimetres with one decimal, from `low` (−500 by default; 0 for a line width, 2
// for box sizes) up to 2000.
QDoubleSpinBox* Millimetres(double value, QWidget* parent, double low = -500) {
  auto* s = new QDoubleSpinBox(parent);
  s->setRange(low, 2000);
  s->setDecimals(1);
  s->setSuffix(QStringLiteral(" mm"));
  s->setValue(value);
  return s;
}

}  // namespace

// The titles are copied once from the report when the dialog is built.
ReportDesigner::ReportDesigner(Report& report, const QString& path, QWidget* parent)
    : QDialog(parent),
      report_(report),
      titles_(report.titles()),
      hooks_(std::make_unique<Hooks>()),
      path_(path),
      scene_(new QGraphicsScene(this)) {
  hooks_->keepIn = [this](const QGraphicsItem* item, const QPointF& wanted) { return keptInBand(item, wanted); };
  hooks_->shown = [this](const QString& text) { return shown(text); };
  setObjectName(QStringLiteral("ReportDesigner"));
  setWindowTitle(QStringLiteral("报表设计 - %1").arg(path));
  view_ = new QGraphicsView(scene_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setRenderHint(QPainter::TextAntialiasing);
  view_->scale(kPerMm, kPerMm);
  view_->setDragMode(QGraphicsView::RubberBandDrag);
  view_->setBackgroundBrush(QColor(150, 150, 150));
  const auto button = [this](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
  };
  btnText = button("btnText", QStringLiteral("文本框"));
  btnLine = button("btnLine", QStringLiteral("线条"));
  btnPicture = button("btnPicture", QStringLiteral("图片"));
  btnDelete = button("btnDelete", QStringLiteral("删除"));
  btnProperties = button("btnProperties", QStringLiteral("属性..."));
  btnPreview = button("btnPreview", QStringLiteral("预览"));
  btnSave = button("btnSave", QStringLiteral("保存"));
  btnClose = button("btnClose", QStringLiteral("关闭"));
  status_ = new QLabel(QStringLiteral("拖动对象移动；拖动右下角的小方块改变大小；双击或“属性...”编辑。"), this);
  auto* tools = new QHBoxLayout;
  for (QPushButton* b : {btnText, btnLine, btnPicture, btnDelete, btnProperties}) tools->addWidget(b);
  tools->addStretch();
  for (QPushButton* b : {btnPreview, btnSave, btnClose}) tools->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(view_, 1);
  layout->addWidget(status_);
  resize(1000, 720);

  connect(btnText, &QPushButton::clicked, this, [this] { addText(); });
  connect(btnLine, &QPushButton::clicked, this, [this] { addLine(); });
  connect(btnPicture, &QPushButton::clicked, this, [this] { addPicture(); });
  connect(btnDelete, &QPushButton::clicked, this, &ReportDesigner::deleteSelected);
  connect(btnProperties, &QPushButton::clicked, this, &ReportDesigner::editSelected);
  connect(btnPreview, &QPushButton::clicked, this, &ReportDesigner::preview);
  connect(btnSave, &QPushButton::clicked, this, [this] { save(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // The viewport filter catches double-clicks to open the properties dialog.
  view_->viewport()->installEventFilter(this);
  Template t = report.layout();
  // An empty report starts as a page with one master-data band, over the data bound to it.
  if (t.bands.isEmpty()) {
    Band master;
    // The band is given a data set only when exactly one is bound; otherwise it names none.
    if (report.boundNames().size() == 1) master.dataset = report.boundNames().first();
    t.bands.append(master);
  }
  build(t);
  // saved_ comes from the built scene rather than from the file, so a starting band or a
  // reordering of objects does not count as an unsaved change.
  saved_ = TemplateXml(currentTemplate());
}

ReportDesigner::~ReportDesigner() = default;

bool ReportDesigner::unsaved() const { return TemplateXml(currentTemplate()) != saved_; }

void ReportDesigner::reject() {
  if (unsaved()) {
    const auto answer =
        QMessageBox::question(this, QStringLiteral("报表设计"), QStringLiteral("是否保存对报表的修改？"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // Cancel keeps the dialog open, and so does Yes when the save fails; No closes it and drops
    // the changes.
    if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !save())) return;
  }
  QDialog::reject();
}

// The top margin plus the heights of the bands before `band`: with a 15 mm margin and bands 20 and
// 30 high, bandTop(1) is 35 and bandTop(2) is 65, the bottom of the last band.
double ReportDesigner::bandTop(int band) const {
  double top = base_.page.top;
  for (int i = 0; i < band && i < base_.bands.size(); ++i) top += base_.bands[i].height;
  return top;
}

// The first band whose bottom lies below y. The 0.001 tolerance puts an object sitting exactly on
// a bottom edge into the next band. A y below every band gives the last band, a y above the top
// margin gives band 0, and with no bands the result is −1.
int ReportDesigner::bandAt(double yMm) const {
  for (int i = 0; i < base_.bands.size(); ++i)
    if (yMm < bandTop(i + 1) - 0.001) return i;
  return base_.bands.size() - 1;
}

void ReportDesigner::build(const Template& t) {
  scene_->clear();
  // bandTop and bandAt read base_, so it has to be set before the layout below.
  base_ = t;
  const double width = t.page.size.width(),
               height = qMax(t.page.size.height(), bandTop(t.bands.size()) + t.page.bottom);
  auto* page = scene_->addRect(0, 0, width, height, QPen(Qt::black, 0), QBrush(Qt::white));
  // Z order: page −10, grid −9, band frames −8, titles −7, with objects at the default 0 above
  // them all.
  page->setZValue(-10);
  // The grid, every 5 millimetres.
  const QPen grid(QColor(225, 225, 235), 0);
  for (double x = 5; x < width; x += 5) scene_->addLine(x, 0, x, height, grid)->setZValue(-9);
  for (double y = 5; y < height; y += 5) scene_->addLine(0, y, width, y, grid)->setZValue(-9);
  for (int i = 0; i < t.bands.size(); ++i) {
    const Band& b = t.bands[i];
    const double top = bandTop(i);
    auto* area = scene_->addRect(t.page.left, top, width - t.page.left - t.page.right, b.height,
                                 QPen(QColor(120, 160, 120), 0, Qt::DashLine));
    area->setZValue(-8);
    auto* title = scene_->addSimpleText(BandTitle(b, titles_));
    title->setScale(0.3);
    title->setBrush(QColor(60, 120, 60));
    title->setPos(1, top);
    title->setZValue(-7);
    // Objects are stored relative to their band's origin (left margin, band top) and are moved
    // into page coordinates here.
    const QPointF origin(t.page.left, top);
    for (const TextBox& x : b.texts) {
      auto* item = new BoxItem(BoxItem::Kind::Text, x.rect.translated(origin));
      item->text = x;
      item->hooks = hooks_.get();
      scene_->addItem(item);
    }
    for (const Picture& p : b.pictures) {
      auto* item = new BoxItem(BoxItem::Kind::Picture, p.rect.translated(origin));
      item->picture = p;
      item->hooks = hooks_.get();
      scene_->addItem(item);
    }
    for (const Line& l : b.lines) {
      auto* line = new LineItem(QLineF(l.from + origin, l.to + origin), l.width);
      line->hooks = hooks_.get();
      scene_->addItem(line);
    }
  }
}

Template ReportDesigner::currentTemplate() const {
  // The page setup and each band's kind, height, data set and new-page flag come from base_; only
  // the objects are rebuilt from the scene.
  Template t = base_;
  for (Band& b : t.bands) {
    b.texts.clear();
    b.lines.clear();
    b.pictures.clear();
  }
  if (t.bands.isEmpty()) return t;
  // Objects in the order the page holds them, top to bottom, left to right.
  QList<QGraphicsItem*> items = scene_->items(Qt::AscendingOrder);
  // Sorting by top edge and then left edge gives the saved XML a fixed object order; being stable,
  // it keeps the scene's stacking order for objects at the same place.
  std::stable_sort(items.begin(), items.end(), [](QGraphicsItem* a, QGraphicsItem* b) {
    return a->pos().y() < b->pos().y() || (a->pos().y() == b->pos().y() && a->pos().x() < b->pos().x());
  });
  for (QGraphicsItem* item : items) {
    if (item->type() == kObjectType) {
      auto* box = static_cast<BoxItem*>(item);
      // The band comes from the box's top edge, so a box moved below its band's bottom is saved
      // into the next band.
      const int band = bandAt(box->pos().y());
      const QRectF r(box->pos().x() - t.page.left, box->pos().y() - bandTop(band), box->rect().width(),
                     box->rect().height());
      if (box->kind() == BoxItem::Kind::Text) {
        TextBox x = box->text;
        x.rect = r;
        t.bands[band].texts.append(x);
      } else {
        Picture p = box->picture;
        p.rect = r;
        t.bands[band].pictures.append(p);
      }
    } else if (item->type() == kLineType) {
      auto* line = static_cast<LineItem*>(item);
      // A line belongs to the band of its first point, and both of its ends are stored relative to
      // that band.
      const int band = bandAt(line->pos().y());
      const QPointF origin(t.page.left, bandTop(band));
      t.bands[band].lines.append(
          Line{line->pos() + line->line().p1() - origin, line->pos() + line->line().p2() - origin, line->width()});
    }
  }
  return t;
}

QString ReportDesigner::shown(const QString& stored) const {
  QString text = stored;
  // Applies every data set's rename, turning each name into its title, for example
  // "[frxDBDataset1." into "[<title>.".
  for (auto it = titles_.cbegin(); it != titles_.cend(); ++it) text = Renamed(text, it.key(), it.value());
  return text;
}

QString ReportDesigner::stored(const QString& shown) const {
  QString text = shown;
  // The reverse of shown: each title written before a field becomes its data set's name again.
  for (auto it = titles_.cbegin(); it != titles_.cend(); ++it) text = Renamed(text, it.value(), it.key());
  return text;
}

QPointF ReportDesigner::keptInBand(const QGraphicsItem* item, const QPointF& wanted) const {
  if (base_.bands.isEmpty()) return wanted;
  // The object's extent from its place (a line may run up or left of it).
  QRectF extent;
  if (item->type() == kObjectType)
    extent = static_cast<const BoxItem*>(item)->rect();
  else if (item->type() == kLineType)
    extent = QRectF(static_cast<const QGraphicsLineItem*>(item)->line().p1(),
                    static_cast<const QGraphicsLineItem*>(item)->line().p2())
                 .normalized();
  else
    return wanted;
  // The band comes from the object's current top, not the wanted one, so a drag cannot carry the
  // object out of its band.
  const int band = bandAt(item->pos().y() + extent.top());
  const double left = base_.page.left, right = base_.page.size.width() - base_.page.right;
  const double top = bandTop(band), bottom = bandTop(band + 1);
  // When the object is larger than the space, high < low and it is pinned to the left or top edge.
  const auto within = [](double v, double low, double high) { return high < low ? low : qBound(low, v, high); };
  // The extent is clamped, not the pos: with a band from 35 to 55 and a box 8 high, a wanted y of
  // 50 becomes 47.
  return QPointF(within(wanted.x() + extent.left(), left, right - extent.width()) - extent.left(),
                 within(wanted.y() + extent.top(), top, bottom - extent.height()) - extent.top());
}

// Where a new object goes: the band of the selected object, else the first master band.
QPointF ReportDesigner::newPlace() const {
  const QList<QGraphicsItem*> selected = scene_->selectedItems();
  // The first selected item's band; with nothing selected, the loop below takes the first master
  // band, and band 0 is used when there is none.
  int band = selected.isEmpty() ? -1 : bandAt(selected.first()->pos().y());
  for (int i = 0; band < 0 && i < base_.bands.size(); ++i)
    if (base_.bands[i].kind == Band::Kind::MasterData) band = i;
  // 2 mm in from the left margin and from the band top.
  return QPointF(base_.page.left + 2, bandTop(qMax(band, 0)) + 2);
}

QGraphicsItem* ReportDesigner::place(QGraphicsItem* item) {
  if (item->type() == kObjectType) static_cast<BoxItem*>(item)->hooks = hooks_.get();
  if (item->type() == kLineType) static_cast<LineItem*>(item)->hooks = hooks_.get();
  scene_->addItem(item);
  // Only the new object is left selected, so Delete and Properties act on it next.
  scene_->clearSelection();
  item->setSelected(true);
  return item;
}

QGraphicsItem* ReportDesigner::addText(const QString& text) {
  auto* item = new BoxItem(BoxItem::Kind::Text, QRectF(newPlace(), QSizeF(50, 8)));
  item->text.text = text;
  return place(item);
}

QGraphicsItem* ReportDesigner::addLine() {
  const QPointF at = newPlace();
  return place(new LineItem(QLineF(at, at + QPointF(60, 0)), 0.3));
}

QGraphicsItem* ReportDesigner::addPicture(const QString& field) {
  auto* item = new BoxItem(BoxItem::Kind::Picture, QRectF(newPlace(), QSizeF(30, 41)));
  item->picture.field = field;
  return place(item);
}

void ReportDesigner::deleteSelected() {
  // Only designer objects are deleted; the page, grid and band frames are never removed, and a
  // box's grip goes with its box.
  for (QGraphicsItem* item : scene_->selectedItems())
    if (item->type() == kObjectType || item->type() == kLineType) delete item;
}

void ReportDesigner::editSelected() {
  const QList<QGraphicsItem*> selected = scene_->selectedItems();
  // Properties edits exactly one object.
  if (selected.size() != 1) {
    status_->setText(QStringLiteral("请先选中一个对象。"));
    return;
  }
  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("属性"));
  auto* form = new QFormLayout(&dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QGraphicsItem* item = selected.first();
  if (item->type() == kLineType) {
    auto* line = static_cast<LineItem*>(item);
    // The dialog shows a line's ends in page coordinates, not relative to its band.
    const QLineF l(line->pos() + line->line().p1(), line->pos() + line->line().p2());
    auto *x1 = Millimetres(l.x1(), &dialog), *y1 = Millimetres(l.y1(), &dialog), *x2 = Millimetres(l.x2(), &dialog),
         *y2 = Millimetres(l.y2(), &dialog), *w = Millimetres(line->width(), &dialog, 0);
    form->addRow(QStringLiteral("起点 X"), x1);
    form->addRow(QStringLiteral("起点 Y"), y1);
    form->addRow(QStringLiteral("终点 X"), x2);
    form->addRow(QStringLiteral("终点 Y"), y2);
    form->addRow(QStringLiteral("线宽"), w);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    // setPos goes through itemChange, so the start point is snapped; the line is then rebuilt as
    // an offset from that place.
    line->setPos(x1->value(), y1->value());
    line->setLine(QLineF(QPointF(0, 0), QPointF(x2->value() - x1->value(), y2->value() - y1->value())));
    line->setWidth(w->value());
    return;
  }
  if (item->type() != kObjectType) return;
  auto* box = static_cast<BoxItem*>(item);
  // X and Y are page coordinates, like the line's ends.
  auto *x = Millimetres(box->pos().x(), &dialog), *y = Millimetres(box->pos().y(), &dialog),
       *w = Millimetres(box->rect().width(), &dialog, 2), *h = Millimetres(box->rect().height(), &dialog, 2);
  if (box->kind() == BoxItem::Kind::Picture) {
    auto* field = new QLineEdit(shown(box->picture.field), &dialog);
    field->setPlaceholderText(shown(QStringLiteral("frxDBDataset1.\"照片\"")));
    auto* frame = new QCheckBox(QStringLiteral("边框"), &dialog);
    frame->setChecked(box->picture.frame);
    form->addRow(QStringLiteral("照片字段"), field);
    form->addRow(QString(), frame);
    for (auto [label, spin] : {std::pair{"X", x}, std::pair{"Y", y}, std::pair{"宽", w}, std::pair{"高", h}})
      form->addRow(QString::fromUtf8(label), spin);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    // Names go back in place of titles before the field and text are stored.
    box->picture.field = stored(field->text().trimmed());
    box->picture.frame = frame->isChecked();
  } else {
    auto* text = new QPlainTextEdit(shown(box->text.text), &dialog);
    text->setMinimumSize(360, 80);
    auto* font = new QFontComboBox(&dialog);
    font->setCurrentFont(QFont(box->text.font));
    auto* size = new QDoubleSpinBox(&dialog);
    size->setRange(1, 200);
    size->setValue(box->text.size);
    auto* bold = new QCheckBox(QStringLiteral("粗体"), &dialog);
    bold->setChecked(box->text.bold);
    auto* align = new QComboBox(&dialog);
    for (const auto& [caption, value] : Alignments()) {
      align->addItem(caption);
      if (value == box->text.align) align->setCurrentIndex(align->count() - 1);
    }
    auto* frame = new QCheckBox(QStringLiteral("边框"), &dialog);
    frame->setChecked(box->text.frame);
    auto* wrap = new QCheckBox(QStringLiteral("自动换行"), &dialog);
    wrap->setChecked(box->text.wrap);
    form->addRow(QStringLiteral("内容（[数据集.\"字段\"]、[变量]）"), text);
    form->addRow(QStringLiteral("字体"), font);
    form->addRow(QStringLiteral("字号"), size);
    form->addRow(QString(), bold);
    form->addRow(QStringLiteral("对齐"), align);
    form->addRow(QString(), frame);
    form->addRow(QString(), wrap);
    for (auto [label, spin] : {std::pair{"X", x}, std::pair{"Y", y}, std::pair{"宽", w}, std::pair{"高", h}})
      form->addRow(QString::fromUtf8(label), spin);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    box->text.text = stored(text->toPlainText());
    box->text.font = font->currentFont().family();
    box->text.size = size->value();
    box->text.bold = bold->isChecked();
    box->text.align = Alignments().value(align->currentIndex()).second;
    box->text.frame = frame->isChecked();
    box->text.wrap = wrap->isChecked();
  }
  // The place is snapped and the size snapped and kept at 2 mm or more. No band clamp applies
  // here, so the new Y may put the object into another band when the template is saved.
  box->setPos(x->value(), y->value());
  box->resizeTo(QSizeF(w->value(), h->value()));
  box->update();
}

void ReportDesigner::preview() {
  // The report gets the designer's current layout only for the preview, and its own layout is put
  // back afterwards whatever the outcome.
  const Template kept = report_.layout();
  report_.setLayout(currentTemplate());
  try {
    Preview(report_, this, QStringLiteral("预览"));
  } catch (const ReportError& e) {
    QMessageBox::warning(this, QStringLiteral("错误"), e.message());
  } catch (const std::exception& e) {
    QMessageBox::warning(this, QStringLiteral("错误"), QString::fromUtf8(e.what()));
  }
  report_.setLayout(kept);
}

bool ReportDesigner::save() {
  const Template t = currentTemplate();
  try {
    // Writing through a separate Report leaves the shared report's path and bound data alone; the
    // layout is adopted and saved_ updated only when the write succeeds.
    Report written;
    written.setLayout(t);
    written.save(path_);
  } catch (const ReportError& e) {
    QMessageBox::warning(this, QStringLiteral("错误"), e.message());
    return false;
  }
  report_.setLayout(t);
  saved_ = TemplateXml(t);
  status_->setText(QStringLiteral("已保存：%1").arg(path_));
  return true;
}

bool ReportDesigner::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    // Queued so the scene first handles the click and selects the object under the mouse;
    // returning false lets the double-click carry on.
    QMetaObject::invokeMethod(this, &ReportDesigner::editSelected, Qt::QueuedConnection);
    return false;
  }
  return QDialog::eventFilter(watched, event);
}

// Runs the designer modally; the report keeps a new layout only when it was saved.
void Design(Report& report, const QString& path, QWidget* parent) {
  ReportDesigner designer(report, path, parent);
  designer.exec();
}

}  // namespace vd::report
