// The entry window (`Tfrmluru`): one applicant's application beside the list of applicants.
#pragma once

#include <optional>

#include "ApplicantRules.h"
#include "EntryView.h"

#include <QByteArray>
#include <QHash>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;
class QTreeWidget;

namespace vd {

class ApplicantModel;
class PickList;
class TreeCombo;
struct FieldDescription;

class EntryWindow : public QWidget, public EntryView {
  Q_OBJECT
 public:
  explicit EntryWindow(QWidget* parent = nullptr);
  ~EntryWindow() override;

  // EntryView
  bool HasCurrentApplicant() const override;
  QString ApplicantName() const override;
  QString QualificationTypeName() const override;

  // Controls, by their component names.
  QLineEdit *edtbmh, *edtXm, *edtSfzh, *edtZsbh, *edtGzdw, *edtHj, *edtCsd, *edtTxdz, *edtYb, *edtLxdh, *edtMobile,
      *edtDzyx, *edtDah, *edtJddwName, *edtJddwAdd, *edtJddwTel, *edtJddwZip, *edtMs, *edtMsZz, *edtSj, *edtSjZz,
      *edtWyhyj, *edtZr, *edtGxyj, *edtRemark, *LabeledEdit1;
  PickList *cbbIDStyle, *cbbZgzl, *cbbZylb, *cbbXb, *cbbMz, *cbbZzmm, *cbbZgxw, *cbbZgxl, *cbbCszy, *cbbSxpdJd,
      *cbbStzkJd, *cbbxxkcJd, *cbbPthJd;
  TreeCombo *cbbByxx, *cbbSxzy, *cbbJszw, *cbbRjxk;
  QTreeWidget *tvSsyx, *tvSxzy, *tvJszw, *TreeView1, *TreeView2, *tvRjxk;
  QDateEdit *dtCsrq, *dtTbsj, *dtpWyhyj;
  QCheckBox *chkSxpdJd, *chkStzkJd, *chkxxkcJd, *chkPthJd, *chkMs, *chkSj, *chkWyhyj;
  QRadioButton *rbPending, *rbRejected, *rbApproved;  // rgRdjgyj
  QButtonGroup* rgRdjgyj;
  QLabel *Image1, *lblGxyj;
  QTableView* DBGrid1;
  QPushButton *BitBtn4, *BitBtn6, *BitBtn5, *BitBtn2, *Button4, *Button12, *Button16, *Button7, *Button8;
  QStatusBar* StatusBar1;
  // Search (group "查询") and batch processing of what it found.
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4;
  QLineEdit *Edit1, *Edit2;
  PickList *ComboBox1, *ComboBox2;
  QPushButton *Button1, *Button2, *Button5;
  QLabel* Label27;
  QPushButton *Button10, *Button11, *Button9, *Button15;

  const QByteArray& photo() const { return photo_; }
  // The form as a record (name cleaned, number upper-cased, batch values from the globals).
  VdRcd collect() const;
  const QVector<FieldDescription>& fields() const;
  bool loading() const { return loading_; }
  // Opens the statement (over bm, with its values) as the applicant list, sorted as the
  // column titles say, and counts it.
  void openList(const QString& select, const QVariantList& params);

 public slots:
  void setUpForm();
  void showCurrentApplicant();
  void loadCurrentApplicant();
  void ShowRecordCount();
  // Takes the other stations' changes into the list (on a database server).
  void followOtherStations();
  void addApplicant();
  void updateApplicant();
  void deleteApplicant();
  void clearEntry();
  void editWorkHistory();
  void pickSubjectCode();
  void pickMajorCode();
  void captureWithCamera();
  void captureWithWebcam();
  void choosePhotoFile();
  void qualificationTypeChanged();
  // Re-reads the list after data changed elsewhere and loads its current row.
  void ReloadList();
  void searchApplicants();   // 查询
  void showAll();            // 显示全部
  void openMoreSearch();     // 更多查询
  void markFoundPending();   // 暂不处理
  void markFoundRejected();  // 不同意
  void markFoundApproved();  // 同意
  void deleteFound();        // 数据批量删除
  // A click on a column title sorts the list by it, ascending first, then the other way.
  void sortByColumn(int section);
  // A double click on the list widens it over the form, and back.
  void toggleListWidth();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int rowAtPress_ = -1;      // the current row when the list was last pressed
  QList<int> narrowWidths_;  // the list's column widths before it was widened
  void buildForm();
  void buildPersonSection();
  void buildEducationSection();
  void buildContactSection();
  void buildAssessmentSection();
  void buildOpinionSection();
  void buildTreePickers();
  QWidget* buildPhotoPanel();
  void buildListAndButtons(QWidget* photoPanel);
  QWidget* buildSearchSection();
  QWidget* buildBatchSection();
  void setBatchEnabled(bool enabled);
  // The ids of the applicants the list shows: what the batch commands act on.
  QStringList shownIds() const;
  // The code search of the major or the teaching subject, its pick written into the combo.
  void pickCode(TreeCombo* combo, bool subjects);
  void batchOpinion(const QString& flag);

  // The form's controls, named after their components; `place` puts one under its label.
  QLabel* place(const QString& caption, QWidget* field, bool wide = false);
  QLineEdit* newEdit(const char* name, int maxLength = 0);
  PickList* newList(const char* name);
  TreeCombo* newTreeCombo(const char* name, bool editable);
  QTreeWidget* newTree(const char* name);
  QDateEdit* newDate(const char* name);
  QCheckBox* newCheck(const char* name);
  // Lays the fields out in that many label-field pairs a row.
  // `labelCap`: the widest a label may be beside its field; longer ones wrap.
  void arrangeForm(int pairs, int labelCap);
  int pairsForWidth(int width) const;
  int LabelCap() const;
  // The labels' width for that many pairs in that width: every label whole where they fit
  // (no caption broken in the middle of a word), else LabelCap().
  int labelCapFor(int width, int pairs) const;
  int widestLabel() const;
  void fillLists();
  void loadTrees();
  void loadSchools();
  EntryChoices choices() const;
  void applyChoices(const EntryChoices& c);
  // The record from the form, and back: both, and clearing, follow one table of bindings.
  void loadRecord(const VdRcd& record);
  void clearForm();
  void bindFields();
  void setOpinion(const QString& flag);
  // 删除 and 个人简历 follow whether the list has a current row.
  void syncRowButtons();
  // Saves the record; false (after "保存失败") when nothing was stored.
  bool save(bool adding);
  void setPhoto(const QByteArray& jpeg);
  // After a capture window: temp.jpg becomes the photo when one was taken.
  void takeCapturedPhoto(const QString& portrait);
  // temp.jpg holds the photo shown (removed when there is none); VdError when it cannot.
  void WritePhotoWorkFile(const QByteArray& jpeg);
  void fieldChanged();
  void afterSave();
  QString rjxkGroup_;
  QWidget* formSide_ = nullptr;
  int gridWidth_ = 0;
  QString sortColumn_;
  bool sortAscending_ = true;
  QByteArray photo_;
  bool loading_ = false;
  bool shown_ = false;
  // The identity number as the shown record was loaded; none for a new applicant.
  std::optional<QString> loadedNumber_;
  struct Private;
  Private* d_;
};

}  // namespace vd
