// The print settings window (`TfrmPrintSet`), the print commands of the main window and the
// query window's certificate printing.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace vd {

// The settings of the receipt's printing (main.ini [print]); the boxes state the negation of
// the stored keys.
class PrintSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PrintSettingsWindow(QWidget* parent = nullptr);
  QCheckBox *chkIsPreview, *chkShowDlg;
  QPushButton *Button1, *Button2;

 public slots:
  void loadSettings();
  void previewToggled();
  void saveSettings();  // 确定
  void cancel();        // 取消
};

void ShowPrintSettingsWindow(QWidget* parent);

// The acceptance receipt of the applicant shown: in the preview, or printed directly (with or
// without the printer dialog).
void PrintReceipt(QWidget* parent, const QString& name, const QString& typeName, bool showDlg, bool preview);
// The university pledge form, printed directly through the printer dialog.
void PrintPledge(QWidget* parent);
// The certificates of the applicants in querytemp, in the preview.
void PreviewCertificates(QWidget* parent);
// The certificate template in the designer, over the applicants now in querytemp.
void DesignCertificates(QWidget* parent);

}  // namespace vd
