// TImageEditorFrame: the editor frame of the picture sheets (kind 3). Its toolbar
// "File" replaces the active sheet's picture by another file (Ctrl+R), saves it
// (Ctrl+S), exports it, and previews and prints it; its toolbar "Image" holds the four
// mutually exclusive fit items, whose dynamic property "FitMode" holds the TFitMode
// (0 "Fit Window", 1 "Fit Image", checked at start, 2 "Fit Width", 3 "Fit Height").
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"

#include <QMetaObject>
#include <QPointer>

class QAction;
class QToolBar;
class TImgESFrame;

namespace tlImgEdtrFrm {
/// To the picture (and web-archive) frames: run the save action.
constexpr std::uint32_t AM_SaveContent = 0x82BE;
}  // namespace tlImgEdtrFrm

class TImageEditorFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TImageEditorFrame(QWidget* AOwner);
  ~TImageEditorFrame() override;

  QV_BEGIN_MSG_MAP(TEditorFrame)
  QV_MSG(tlImgEdtrFrm::AM_SaveContent, ProcAM_SaveContent)
  QV_END_MSG_MAP()

  /// TImgESFrame for kind 3, else null.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  /// Binds the actions to the active sheet.
  void ESFrameSwitched() override;
  /// The base frame's answer, then, while a sheet is active, the frame's actions.
  bool IsShortCut(QKeyEvent* AKey) override;

  /// The "FitMode" of the checked fit item.
  TFitMode GetFitMode();
  /// Checks the fit item of AValue; a value without an item raises the unhandled-branch
  /// error "SetFitMode, Value = %s" with the value's name.
  void SetFitMode(TFitMode AValue);
  /// AM_SaveContent: runs the save action.
  void ProcAM_SaveContent(TMessage& AMsg);

  /// The active picture sheet (null when none).
  TImgESFrame* ActiveImgSheet() const;
  /// Enables the actions by the active sheet's state.
  void UpdateActions();

  // ---- The commands (on the active sheet).
  /// When the sheet may be replaced, the editor manager's picture dialog picks a file,
  /// which the sheet shows (under a wait cursor).
  void actReplaceWithExecute();
  /// SaveContent under a wait cursor.
  void actSaveExecute();
  /// Beeps without a temporary picture; otherwise the save picker (title "Export", the
  /// sheet's file name proposed, its extension the default one) and the picture copied
  /// to the chosen name, with the default extension appended when the chosen one differs.
  void actExportExecute();
  void actPrintPreviewExecute();
  void actPrintExecute();

  QToolBar* barImgFile = nullptr;
  QToolBar* tbFitMode = nullptr;
  QAction* actReplaceWith = nullptr;
  QAction* actSave = nullptr;
  QAction* actExport = nullptr;
  QAction* actPrintPreview = nullptr;
  QAction* actPrint = nullptr;
  QAction* tbiFitWindow = nullptr;
  QAction* tbiFitImage = nullptr;
  QAction* tbiFitWidth = nullptr;
  QAction* tbiFitHeight = nullptr;

 private:
  QPointer<TImgESFrame> FBoundSheet;
  QMetaObject::Connection FSheetWatch;
};
