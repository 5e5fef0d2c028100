// TBinEditorFrame: the editor frame of the binary-file sheets (kind 10). It hosts every
// TBinESFrame and binds its toolbar to the active one: replace the file (Ctrl+R), save
// (Ctrl+S), export, open in the chosen or default program (F3) and open with a program
// the user picks from the desktop's list (Ctrl+F3). The actions are enabled by the
// active sheet's state, checked again twice a second, because another program may
// change the sheet's file at any time.
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"

class QAction;
class QTimer;
class QToolBar;
class TBinESFrame;

class TBinEditorFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TBinEditorFrame(QWidget* AOwner);
  ~TBinEditorFrame() override;

  /// Puts this frame into the editor manager's table of frames (kind 10).
  static void RegisterFrame();

  /// TBinESFrame for kind 10, else null.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  void ESFrameSwitched() override;
  /// The base frame's answer, then, while a sheet is active, the frame's actions'.
  bool IsShortCut(QKeyEvent* AMessage) override;

  /// The active binary-file sheet (null when none).
  TBinESFrame* ActiveBinSheet() const;
  /// Enables the actions by the active sheet's state.
  void UpdateActions();

  // ---- Commands on the active sheet.
  void actReplaceWithExecute();
  void actSaveExecute();
  /// Asks for a name (proposed: the source name) and writes the file there; a chosen
  /// name whose extension is not the source's gets the source's extension appended.
  void actExportExecute();
  void actOpenExecute();
  void actOpenWithExecute();

  QToolBar* barExtFile = nullptr;
  QAction* actReplaceWith = nullptr;
  QAction* actSave = nullptr;
  QAction* actExport = nullptr;
  QAction* actOpen = nullptr;
  QAction* actOpenWith = nullptr;
  /// Kept from the design: no control uses it and it does nothing.
  QAction* actOpenRO = nullptr;

 private:
  QTimer* FUpdateTimer = nullptr;
};
