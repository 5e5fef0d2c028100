// TRvfEditorFrame: the editor frame of the rich-text sheets (message target
// "RvfEditorFrame"). It hosts every TRvfESFrame and binds the actions they share to the
// active one. For now it carries the save action (rvaSave1, Ctrl+S, enabled only while
// the active sheet is modified) and the node-link paste; the toolbars, ruler, find box,
// format painter, auto-save and menus come later.
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"

#include <QMetaObject>
#include <QPointer>

class QAction;
class QTextEdit;
class TRvfESFrame;
struct TKenNodeCBRec;

class TRvfEditorFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TRvfEditorFrame(QWidget* AOwner);
  ~TRvfEditorFrame() override;

  /// TRvfESFrame for kind 1, else null.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  /// Binds the save action to the active sheet.
  void ESFrameSwitched() override;

  /// The active rich-text sheet (null when none).
  TRvfESFrame* ActiveRvfSheet() const;
  /// Saves the active sheet under a wait cursor (the save action).
  void rvaSave1Execute();
  /// Enables the save action while the active sheet is modified.
  void UpdateSaveAction();

  /// Inserts a link to the node into the active sheet's editor.
  void PasteNodeLink(const TKenNodeCBRec& ANodeInfo);
  /// The same into AEdit: a selection becomes the link; without one the node's title (at
  /// most 127 characters) is inserted as the link. The current text style is kept.
  static void PasteNodeLinkInto(QTextEdit* AEdit, const TKenNodeCBRec& ANodeInfo);

  QAction* rvaSave1 = nullptr;

 private:
  QPointer<TRvfESFrame> FBoundSheet;
  QMetaObject::Connection FDocWatch;
  QMetaObject::Connection FDocWatch2;
};
