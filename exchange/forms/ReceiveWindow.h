// The receive window (`TfrmSjjs`), "导入WEB系统导出的人员数据用于打印证书": receiving the service's data package.
#pragma once

#include "Receive.h"

#include <QDialog>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vd {

class ReceiveWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ReceiveWindow(QWidget* parent = nullptr);
  QLineEdit* edtWebData;
  QPushButton *Button1, *Button2, *Button3;
  QProgressBar* Gauge1;
  QLabel *Label2, *Label3, *Label4;
  QPlainTextEdit* mmolog;
  // Run after an import: the entry window reloads its list and current record.
  std::function<void()> reloadEntry;

  void choosePackage();   // 选择
  void receivePackage();  // 导入

 protected:
  void reject() override;

 private:
  bool running_ = false;
  // The chosen package, extracted into its own folder until it is received or replaced.
  std::unique_ptr<ReceivedPackage> package_;
};

void ShowReceiveWindow(QWidget* parent, std::function<void()> reloadEntry);

}  // namespace vd
