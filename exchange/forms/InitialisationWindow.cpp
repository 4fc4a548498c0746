/*
 * Modal dialog that loads a dictionary package chosen by the operator through a
 * DictionaryInitialiser on the data module, with progress texts shown in Label1. The clearing
 * group is built but hidden, and its Button1 is not connected here. The two callbacks given to
 * ShowInitialisationWindow are stored on the window: applicantsCleared goes to the initialiser,
 * and batchLoaded runs only after a run that reports success.
 */
#include "InitialisationWindow.h"

#include "ErrorBoundary.h"

#include "DataModule.h"
#include "DictionaryInit.h"
#include "Errors.h"
#include "WindowPrompter.h"

#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vd {

InitialisationWindow::InitialisationWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmCsh"));
  setWindowTitle(QStringLiteral("系统初始化"));
  GroupBox1 = new QGroupBox(QStringLiteral("导入基础信息"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Label1 = new QLabel(GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setMinimumWidth(360);
  Label1->setWordWrap(true);
  Button5 = new QPushButton(QStringLiteral("浏览"), GroupBox1);
  Button5->setObjectName(QStringLiteral("Button5"));
  auto* row = new QHBoxLayout(GroupBox1);
  row->addWidget(Label1, 1);
  row->addWidget(Button5);

  GroupBox2 = new QGroupBox(QStringLiteral("清空报名信息"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  Button1 = new QPushButton(QStringLiteral("清空"), GroupBox2);
  Button1->setObjectName(QStringLiteral("Button1"));
  (new QHBoxLayout(GroupBox2))->addWidget(Button1);
  GroupBox2->setVisible(false);

  Button4 = new QPushButton(QStringLiteral("退出"), this);
  Button4->setObjectName(QStringLiteral("Button4"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Button4);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1);
  layout->addWidget(GroupBox2);
  layout->addLayout(buttons);

  connect(Button5, &QPushButton::clicked, this, Guarded(this, &InitialisationWindow::importPackage));
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &InitialisationWindow::quit));
}

void InitialisationWindow::importPackage() {
  Prompter& prompter = CurrentPrompter();
  const QString package =
      prompter.chooseOpenFile(QStringLiteral("Open Existing ZIP File"),
                              QStringLiteral("ZIP Files (*.ZIP, *.EXE) (*.zip *.ZIP *.exe *.EXE)"), QDir::homePath());
  // A cancelled dialog is reported as abandoned instead of ending silently.
  if (package.isEmpty()) {
    prompter.notice(QStringLiteral("用户中途放弃选择zip文件！"));
    return;
  }
  // No gauge is given, so the initialiser's texts only reach Label1.
  WidgetProgress progress(nullptr, Label1);
  DictionaryInitialiser init(*vdDataModule, progress);
  init.applicantsCleared = applicantsCleared;
  // Disabled so the package cannot be started twice; only a VdError is caught, shown as an error,
  // before the button is enabled again.
  Button5->setEnabled(false);
  bool imported = false;
  try {
    imported = init.Run(package);
  } catch (const VdError& e) {
    prompter.error(e.message());
  }
  Button5->setEnabled(true);
  // A failed or refused run neither runs batchLoaded nor reports success.
  if (!imported) return;
  if (batchLoaded) batchLoaded();
  Label1->setText(QStringLiteral("导入成功！"));
  prompter.success(QStringLiteral("导入成功！"));
}

// Quit closes through reject, like the window's close button.
void InitialisationWindow::quit() { reject(); }

void ShowInitialisationWindow(QWidget* parent, std::function<void()> batchLoaded,
                              std::function<void()> applicantsCleared) {
  // The window lives on the stack; exec returns when it closes, so the callbacks are only used
  // meanwhile.
  InitialisationWindow window(parent);
  window.batchLoaded = std::move(batchLoaded);
  window.applicantsCleared = std::move(applicantsCleared);
  window.exec();
}

}  // namespace vd
