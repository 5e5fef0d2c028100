#include "tlStartUp.h"

#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/tlAppInfo.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "values/qvStrings.h"
#include "system/qvCommUtils.h"
#include "system/qvVolume.h"
#include "tlBinEdtrFrm.h"
#include "tlMhtEdtrFrm.h"
#include "tlChgJnl.h"
#include "tlAppOptFm.h"
#include "tlArcMgmtESFrm.h"
#include "tlCmntESFrm.h"
#include "tlUITextESFrm.h"
#include "tlDocbaseMgmtESFrm.h"
#include "tlKenTreeFrm.h"
#include "tlLabelTreeFrm.h"
#include "tlQAMaint.h"
#include "tlESFrame.h"
#include "tlExcDialog.h"
#include "tlFileSrchTask.h"
#include "tlFindDupESFrm.h"
#include "tlFullTextTask.h"
#include "tlEdtrBM.h"
#include "tlKenHint.h"
#include "tlMainBgEng.h"
#include "tlMetaRS.h"
#include "tlNodeGroupTask.h"
#include "tlNotebaseBM.h"
#include "tlPkgJournal.h"
#include "tlPrepZnbFm.h"
#include "tlRecentNode.h"
#include "tlScrMsgBM.h"
#include "tlQuickFileESFrm.h"
#include "tlSearchFrm.h"
#include "tlShellModules.h"
#include "tlToolTreeFrm.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvImageList.h"

#include <QApplication>
#include <QMenu>
#include <QThread>

namespace tlStartUp {

void WireModules() {
  TShellModules& mods = tlShellModules::Modules();
  mods.InitNoteBM = [](bool ADoInit) {
    TNotebaseBM::InitNoteBM(ADoInit);
    // Label chips show the node icons; the list goes with the notebase module.
    if (ADoInit && gNotebaseBM && !TUtilBM::LabelImages()) {
      auto* images = new TqvImageList(16, 16, gNotebaseBM);
      for (const QPixmap& icon : gNotebaseBM->NodeIcons()) images->Add(icon);
      TUtilBM::SetLabelImages(images);
    }
  };
  mods.FibListChanged = [] { return gNotebaseBM && gNotebaseBM->FibChanged(); };
  mods.BgEngineExists = [] { return TMainBgEngine::Instance() != nullptr; };
  // The capture menu's settings live in the notebase: loaded at its open, stored at its close.
  mods.LoadCatchSettings = [] {
    if (TZorvikForm* f = gZorvikForm()) f->_TransConfig(true);
  };
  mods.SaveCatchSettings = [] {
    if (TZorvikForm* f = gZorvikForm()) f->_TransConfig(false);
  };
  tlFullTextTask::RegisterTasks();
  tlNodeGroupTask::RegisterTasks();
  TBinEditorFrame::RegisterFrame();
  TMhtEditorFrame::RegisterFrame();
  // The file tasks, and the inode look-up that the storage layer asks of the file indexes.
  tlFileSrchTask::RegisterTasks();
  mods.DispBackCmd = [](int ACmdType, QObject* AReplyWnd) {
    TMainBgEngine::DispServedCmd(std::make_unique<TBackCommand>(static_cast<TBackCmdType>(ACmdType), QString(),
                                                                THandle{AReplyWnd}));
  };
  mods.ShowOpenDialog = [](QWidget* AOwner, int& AReqFunc) {
    TPrepZnbFormRec rec;
    const int result = TQuorvForm::FormDoModal<TPrepZnbForm>(AOwner, &rec);
    AReqFunc = rec.ReqFunc;
    return result;
  };
  tlKenTreeFrm::InstallModuleEntries();
  tlLabelTreeFrm::InstallModuleEntries();
  tlQAMaint::InstallModuleEntries();
  tlSearchFrm::InstallModuleEntries();
  tlToolTreeFrm::InstallModuleEntries();
  tlDocbaseMgmtESFrm::RegisterSheet();
  tlAppOptFm::RegisterOptions();
  tlQuickFileESFrm::RegisterSheet();
  tlFindDupESFrm::RegisterSheet();
  tlCmntESFrm::RegisterSheet();
  tlArcMgmtESFrm::RegisterSheet();
  tlUITextESFrm::RegisterSheet();
  // A hint is asked for while Qt paints a tooltip: a node that cannot be read gives none.
  mods.GetNodeHint = [](int ANodeType, const TUniRowId& AUniRowId) -> QString {
    try {
      return tlKenHint::GetHint(static_cast<TKenNodeType>(ANodeType), AUniRowId);
    } catch (const std::exception&) {
      logger().Exc(std::current_exception());
      return {};
    }
  };
  mods.InitEditorBM = [](bool ADoInit) { TEditorBM::InitEditorBM(ADoInit); };
  mods.InitChgJnlBM = [](bool ADoInit) { TChgJnlBM::InitChgJnlBM(ADoInit); };
  mods.InitScrMsgBM = [](bool ADoInit) { TScrMsgBM::InitScrMsgBM(ADoInit); };
  mods.SetConvertorEditor = [](QTextEdit* ARvfConvert, QWidget* AWebConvert) {
    if (EditorBM()) EditorBM()->SetConvertorEditor(ARvfConvert, AWebConvert);
  };
  mods.SaveAllESFrame = [] {
    if (EditorBM()) EditorBM()->SaveAllESFrame();
  };
  mods.ActiveEditorFrame = []() -> TBaseFrame* { return EditorBM() ? EditorBM()->ActiveEditorFrame() : nullptr; };
  mods.ActiveESFrame = []() -> QWidget* { return EditorBM() ? EditorBM()->GetActiveESFrame() : nullptr; };
  mods.NewESFrame = [](int AKind) -> IESFrame* {
    const TEdtrPage page = TEditorBM::PageOfKind(static_cast<TKenNodeType>(AKind));
    // A kind whose editor is not part of this build opens nothing.
    if (!EditorBM() || page == epCount || !TEditorBM::FrameClasses()[page]) return nullptr;
    return EditorBM()->NewESFrame(static_cast<TKenNodeType>(AKind));
  };
  mods.CloseESFrame = [](IESFrame* ASheet) {
    return !EditorBM() || EditorBM()->CloseESFrame(dynamic_cast<TESFrame*>(ASheet));
  };
  mods.SetActiveESFrame = [](IESFrame* ASheet) {
    if (EditorBM()) EditorBM()->SetActiveESFrame(dynamic_cast<TESFrame*>(ASheet));
  };
  mods.PrepDocbase = [](const TGuid& AGuid, bool ToRaiseExc) -> TDocbaseBM* {
    return gNotebaseBM ? gNotebaseBM->PrepDocbase(AGuid, ToRaiseExc) : nullptr;
  };
  mods.GetHostNode = [](const TGuid& AGuid, bool ToRaiseExc) -> std::int64_t {
    return gNotebaseBM ? gNotebaseBM->GetHostNode(AGuid, ToRaiseExc) : 0;
  };
  mods.FullKenPath = [](const TUniRowId& AUniRowId, QStringList& APath) {
    TStringList list;
    const bool ok = gNotebaseBM && gNotebaseBM->FullKenPath(AUniRowId, list);
    for (int i = 0; i < list.Count(); ++i) APath << list[i];
    return ok;
  };
  mods.AddAncestorItem = [](QMenu* AMenu, QAction* ASepItem, const TUniRowId& AUniRowId) {
    if (gNotebaseBM) gNotebaseBM->AddAncestorItem(AMenu, ASepItem, AUniRowId);
  };
  mods.AddRecentAccNode = &TRecentAccNodeList::AddRecentAccNodeEx;
}

int RunMainBlock(QApplication& AApp) {
  QThread::currentThread()->setObjectName(QStringLiteral("TessaloonMainThread"));
  // Unhandled exceptions, of the main thread and of the workers, show the exception dialog.
  tlExcDialog::InitializeHandler();
  int status = 0;
  if (qvSmpSglt::CheckSingleton()) {
    QApplication::setQuitOnLastWindowClosed(false);  // the window may hide in the tray
    qvGenMsg::RegMsgTarget(QStringLiteral("Application"), &AApp);
    TShellModules& mods = tlShellModules::Modules();
    TZorvikForm* mainForm = nullptr;
    try {
      TUtilBM::InitUtilBM(true);
      TqvLogger::InitLogger(true, TqvLogLevel::llNone);
      logger().Log(QStringLiteral("%s started, program folder: %s"),
                   {gAppInfo().AppNameL(true), qvAppDir::ProgramFolder()}, TqvLogLevel::llInfo);
      // What a crashed run left of a backup, restore or package, before anything opens.
      tlPkgJournal::RecoverAtStart();
      tlMetaRS::InitFieldCaptions(true);
      tlShellModules::CallIf(mods.InitNoteBM, true);
      mainForm = new TZorvikForm();
    } catch (...) {
      // Without its modules or its window the program cannot run: the user is told why,
      // the log keeps it, and the program ends through the ordinary shutdown below.
      const std::exception_ptr exc = std::current_exception();
      logger().Exc(exc, QStringLiteral("Start-up failed"), {});
      qvExcBoundary::HandleException(exc);
      qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecForceExit);
      status = 1;
    }
    if (mainForm != nullptr) QApplication::exec();

    const std::int32_t old = qvSmpSglt::gQuorvExitCode.load();
    if (qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecForceExit)) {
      logger().Log(QStringLiteral("#0 After Application.Run, gQuorvExitCode fixed: %d --> %d "),
                   {old, qvSmpSglt::ecForceExit}, TqvLogLevel::llInfo);
    }
    tlShellModules::CallIf(mods.InitScrMsgBM, false);
    try {
      QApplication::processEvents();
      delete mainForm;
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Release main form"), {});
    }
    try {
      tlShellModules::StopBgEngine();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Stop background engine"), {});
    }
    // A read of the volume list may still wait on a dead mount: it is given a second and
    // then left to end on its own, touching nothing of what the steps below end.
    qvVolume::Shutdown(std::chrono::seconds(1));
    tlShellModules::CallIf(mods.InitChgJnlBM, false);
    tlShellModules::CallIf(mods.InitEditorBM, false);
    tlShellModules::CallIf(mods.InitNoteBM, false);
    TUtilBM::InitUtilBM(false);
    // Files handed to other programs (decrypted bodies) do not outlive the program.
    try {
      TCU::RemoveTempFilesAtEnd();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("Removing the temporary files"), {});
    }
    qvGenMsg::UnregMsgTarget(QStringLiteral("Application"));
    qvGenMsg::InitMsgMngr(false);
    logger().Log(QStringLiteral("#9 Tessaloon finished"), TqvLogLevel::llInfo);
    tlMetaRS::InitFieldCaptions(false);
  }
  // The units' finalisation: the single-instance module acts on the exit code (restart
  // or post-exit command), then the logger ends.
  qvSmpSglt::Finalize();
  tlExcDialog::UnInitializeHandler();
  TqvLogger::InitLogger(false);
  return status;
}

}  // namespace tlStartUp
