// A fake of the application shell for tests: a main window, a notebase open dialog
// and a knowledge tree that record what the lower layers ask of them. Registers
// itself with tlShellIntf while alive. The main window is a real widget that takes
// window messages (and records their ids), so messages to the application object
// reach it as they reach the program's main window.
#pragma once

#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include <vector>

class RecordingShell final : public IZorvikForm, public IPrepZnbForm, public IKenTreeFrame {
 public:
  /// The main window: records the ids of the window messages it receives.
  class MainWindow final : public QWidget, public IMsgReceiver {
   public:
    std::vector<std::uint32_t> messages;
    void WndProc(TMessage& AMsg) override { messages.push_back(AMsg.Msg); }
  };

  RecordingShell() {
    tlShellIntf::SetMainForm(this);
    tlShellIntf::SetPrepZnbForm(this);
    tlShellIntf::SetKenTreeFrame(this);
  }
  ~RecordingShell() override {
    tlShellIntf::SetMainForm(nullptr);
    tlShellIntf::SetPrepZnbForm(nullptr);
    tlShellIntf::SetKenTreeFrame(nullptr);
  }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  // IZorvikForm
  QWidget* Window() override { return &window; }
  void ShowAndRestore() override { calls << QStringLiteral("ShowAndRestore"); }
  void ShowNavFrm(int ANavType, const QString& ADataUri, bool ASetFocus) override {
    calls << QStringLiteral("ShowNavFrm %1 %2 %3").arg(ANavType).arg(ADataUri).arg(ASetFocus);
  }
  // IPrepZnbForm
  void ProcAM_OpenNbRst(int ARstCode, const QString& ARstMsg) override {
    calls << QStringLiteral("OpenNbRst %1 %2").arg(ARstCode).arg(ARstMsg);
  }
  // IKenTreeFrame
  const TKenNodeRec* NodeRec(const QModelIndex&) const override { return nullptr; }
  bool FindKenNode(const TUniRowId&, bool AAutoLoad, QModelIndex& ARstNode) override {
    calls << QStringLiteral("FindKenNode %1").arg(AAutoLoad);
    ARstNode = QModelIndex();
    return false;
  }
  void OpenNode(const QModelIndex&, bool AInNewTab, bool AToFocus) override {
    calls << QStringLiteral("OpenNode %1 %2").arg(AInNewTab).arg(AToFocus);
  }
  void QAL_ItemClick(QObject*) override { calls << QStringLiteral("QAL_ItemClick"); }

  MainWindow window;
  QStringList calls;  // one line per call of an interface operation
};
