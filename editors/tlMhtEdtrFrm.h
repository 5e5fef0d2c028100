// TMhtEditorFrame: the editor frame of the web-archive sheets (kind 2). Its toolbar
// "File" replaces the active sheet's page by a page file (Ctrl+R), saves the shown page
// (Ctrl+S), exports it through the view's own save, goes forward and back, copies the
// selected text (with a submenu that puts it into a field of the node: "Copy Text
// as..."), previews and prints, and finds text. The view's context menu (ppmContext)
// searches the selected text in the quick file finder or on the internet, makes it a new
// label, and shows the page's properties in a small dialog of the frame's own.
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"
#include "tlMhtESFrm.h"

#include <QMetaObject>
#include <QPointer>

class QAction;
class QDialog;
class QMenu;
class QToolBar;

class TMhtEditorFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TMhtEditorFrame(QWidget* AOwner);
  ~TMhtEditorFrame() override;

  /// Puts this frame into the editor manager's table of frames (kind 2).
  static void RegisterFrame();

  QV_BEGIN_MSG_MAP(TEditorFrame)
  QV_MSG(tlMhtESFrm::AM_SaveContent, ProcAM_SaveContent)
  QV_END_MSG_MAP()

  /// TMhtESFrame for kind 2, else null.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  /// Binds the actions to the active sheet.
  void ESFrameSwitched() override;
  /// The base frame's answer, then, while a sheet is active, the frame's actions'.
  bool IsShortCut(QKeyEvent* AKey) override;
  /// AM_SaveContent: runs the save action.
  void ProcAM_SaveContent(TMessage& AMsg);

  /// The active web-archive sheet (null when none).
  TMhtESFrame* ActiveMhtSheet() const;
  /// Enables the actions by the active sheet's state.
  void UpdateActions();
  /// The context menu for the active sheet: FSelText := the trimmed selected text, the
  /// items enabled by it, "Search Internet" filled for it. The caller owns the menu.
  QMenu* BuildContextMenu();
  /// The page-properties dialog of the active sheet (title, address, size); the caller
  /// shows it. Null without a sheet.
  QDialog* NewPropDlg();

  // ---- The commands (on the active sheet).
  /// When the sheet may be replaced, a page file picked with the page filter is shown.
  void actReplaceWithExecute();
  /// SaveContent under a wait cursor. A page that cannot be converted into a web archive
  /// is logged and shown with the advice to save it through export; the sheet stays
  /// modified.
  void actSaveExecute();
  /// The save picker ("Export", the page's title proposed), then the view's own save.
  void actExportExecute();
  void actForwardExecute();
  void actGoBackExecute();
  /// The selected text onto the clipboard as text.
  void actCopyExecute();
  /// ExtTextToX with the item's "Target" and the selected text.
  void CopyXExecute(QAction* AItem);
  void actPrintPreviewExecute();
  void actPrintExecute();
  void actFindExecute();
  void actShowPropDlgExecute();

  QToolBar* barMhtFile = nullptr;
  QAction* actReplaceWith = nullptr;
  QAction* actSave = nullptr;
  QAction* actExport = nullptr;
  QAction* actForward = nullptr;
  QAction* actGoBack = nullptr;
  QAction* actCopy = nullptr;
  QMenu* smiCopyX = nullptr;
  QAction* actPrintPreview = nullptr;
  QAction* actPrint = nullptr;
  QAction* actFind = nullptr;
  QAction* actShowPropDlg = nullptr;
  QString FSelText;

 private:
  QPointer<TMhtESFrame> FBoundSheet;
  QMetaObject::Connection FSheetWatch;
  QMetaObject::Connection FMenuWatch;
};
