// TEditorFrame: the base of the editor frames, one per content kind (rich text, web
// archive, picture, binary file, tool sheets). A frame holds its sheets, each alone on a
// hidden page of its page stack pgcESFrmCont, and binds its toolbars and actions to the
// active one (ESFrameSwitched). The editor manager makes each frame on its own page of
// the main window's editor site, the first time a document of its kind opens.
// Main thread only.
#pragma once

#include "tlESFrame.h"

class QMenu;
class QStackedWidget;

class TEditorFrame : public TBaseFrame {
  Q_OBJECT
 public:
  explicit TEditorFrame(QWidget* AOwner);
  ~TEditorFrame() override;

  // ---- Virtual operations, in the design's slot order.
  /// After the active sheet changed. Base: nothing.
  virtual void ESFrameSwitched();
  /// The sheet class that serves AKind; null when the frame does not serve it.
  virtual TESFrameClass GetESFrameClass(TKenNodeType AKind) = 0;

  /// Whether the frame serves AKind.
  bool Supports(TKenNodeType AKind) { return GetESFrameClass(AKind) != nullptr; }
  /// A new sheet of AKind on a new hidden page; not made active. A kind the frame does
  /// not serve raises EVerifyException and leaves no page behind.
  TESFrame* NewESFrame(TKenNodeType AKind);
  /// Makes the sheet's page the active one (null: no page active), then
  /// ESFrameSwitched. A sheet of another frame raises and changes nothing.
  void SetActiveESFrame(TESFrame* AESFrame);
  /// The sheet on the active page (null when none).
  TESFrame* GetActiveESFrame() const;
  /// The sheet on ATabSheet: its first control when that is a sheet, else null.
  static TESFrame* GetChildESFrame(QWidget* ATabSheet);
  /// The sheet on the page ASheetIndex.
  TESFrame* GetChildESFrame(int ASheetIndex) const;
  /// How many sheets (pages) the frame holds.
  int SheetCount() const;

  QStackedWidget* pgcESFrmCont = nullptr;

 protected:
  /// Captions (UI-text ids) and object names of the context-menu items that act on the
  /// selected text.
  struct TSelTextMenuItems {
    int QuickCaption;
    const char* QuickName;
    int InetCaption;
    const char* InetName;
    int LabelCaption;
    const char* LabelName;
  };
  /// Adds to AMenu the items for the selected text ASel: the quick file search, the
  /// internet searches and the menu that makes ASel a new label (both disabled without a
  /// selection).
  void AddSelTextItems(QMenu* AMenu, const QString& ASel, const TSelTextMenuItems& AItems);

 private:
  bool FNoneActive = true;  // no page is active (the stack's current page is hidden)
};
