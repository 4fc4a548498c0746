// The template designer: the page with its bands and a millimetre grid; text boxes, lines and
// pictures added, moved, sized, edited and deleted with the mouse; the template saved.
#pragma once

#include "Report.h"

#include <QDialog>
#include <QHash>

#include <memory>

class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QPushButton;

namespace vd::report {

class ReportDesigner : public QDialog {
  Q_OBJECT
 public:
  // Edits the report's template; 保存 writes it to `path`. The report's bound data and
  // variables serve the preview.
  ReportDesigner(Report& report, const QString& path, QWidget* parent = nullptr);
  ~ReportDesigner() override;

  QGraphicsScene* scene() const { return scene_; }
  // The template as the page now shows it.
  Template currentTemplate() const;

  QPushButton *btnText, *btnLine, *btnPicture, *btnDelete, *btnProperties, *btnPreview, *btnSave, *btnClose;

 public slots:
  // New objects go into the band of the selected object (else the first master-data band),
  // at its top left.
  QGraphicsItem* addText(const QString& text = QStringLiteral("[变量]"));
  QGraphicsItem* addLine();
  QGraphicsItem* addPicture(const QString& field = {});
  void deleteSelected();
  void editSelected();
  void preview();
  // Writes the template; false (after saying why) when it cannot be written.
  bool save();
  // Whether the page differs from the template as loaded or last saved.
  bool unsaved() const;

  // A stored text as the operator reads and edits it (the data sets' titles for their names),
  // and back.
  QString shown(const QString& stored) const;
  QString stored(const QString& shown) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Closing with unsaved changes asks "是否保存对报表的修改？" (yes saves, cancel stays).
  void reject() override;

 private:
  void build(const Template& t);
  int bandAt(double yMm) const;
  QPointF newPlace() const;
  // Adds the object to the page as the one selection.
  QGraphicsItem* place(QGraphicsItem* item);
  double bandTop(int band) const;
  // The place nearest to `wanted` where the object lies wholly inside the band it is in.
  QPointF keptInBand(const QGraphicsItem* item, const QPointF& wanted) const;

 public:
  struct Hooks;

 private:
  Report& report_;
  QHash<QString, QString> titles_;  // of the bound data sets, by name
  std::unique_ptr<Hooks> hooks_;
  QString path_;
  Template base_;  // page and bands as loaded; the objects come from the page shown
  QGraphicsScene* scene_;
  QGraphicsView* view_;
  QLabel* status_;
  QByteArray saved_;  // the template as loaded or last saved
};

// Opens the designer modally.
void Design(Report& report, const QString& path, QWidget* parent);

}  // namespace vd::report
