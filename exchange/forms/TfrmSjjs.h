// "导入WEB系统导出的人员数据用于打印证书": receiving the service's data package.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vd {

class TfrmSjjs : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSjjs(QWidget* parent = nullptr);
  QLineEdit* edtWebData;
  QPushButton *Button1, *Button2, *Button3;
  QProgressBar* Gauge1;
  QLabel *Label2, *Label3, *Label4;
  QPlainTextEdit* mmolog;
  // Run after an import: the entry window reloads its list and current record.
  std::function<void()> reloadEntry;

  void Button1Click();  // 选择
  void Button2Click();  // 导入

 protected:
  void reject() override;

 private:
  bool running_ = false;
};

void ShowfrmSjjs(QWidget* parent, std::function<void()> reloadEntry);

}  // namespace vd
