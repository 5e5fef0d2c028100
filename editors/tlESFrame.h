// TESFrame: the base of every editor sheet, one open document (a node's body) or one
// open tool. A sheet lives alone on a hidden page (TTabSheet) of its editor frame's page
// stack (TEditorFrame::pgcESFrmCont); the main window's content tabs point at sheets, and
// the knowledge tree, the main window and the editor manager drive them through the
// operations below only, without knowing the content kind.
//
// Calling order every sheet can rely on:
//   open in a new tab    TEditorBM::NewESFrame, OpenContent, SetReadOnly, (tab made)
//                        TEditorBM::SetActiveESFrame, SetFocus when asked;
//   reuse a tab          SaveContent, CloseContent, then as above from OpenContent on;
//   activate a tab       TEditorBM::SetActiveESFrame (HandleModelessDlg as it says);
//   close a tab          TEditorBM::CloseESFrame: SaveContent, CloseContent, freed;
//   close the notebase   TEditorBM::SaveAllESFrame: SaveContent on every sheet;
//   node moved           SetDocOwner with the new docbase module and node id.
//
// A body this program cannot read (not our container, damaged, of a newer format)
// leaves the sheet read-only with a notice, and such a sheet never saves, so the stored
// body is never overwritten.
// Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "bus/tlShellIntf.h"
#include "tlDocbaseBM.h"
#include "tlKenNodeX.h"
#include "ui/qvBaseFrm.h"

#include <QPointer>
#include <QWidget>

class TEditorFrame;
class TESFrame;

/// Generic message to "KenTreeFrame": put text into a field of a node {DocbaseBM
/// (a watched reference), NodeId, Where, Text}; the tree forwards it to the node editor.
constexpr std::uint32_t AM_ExtTextTo = 0x8390;

/// The hidden page that owns one sheet, on an editor frame's page stack.
class TTabSheet : public QWidget {
  Q_OBJECT
 public:
  explicit TTabSheet(QWidget* AParent = nullptr);
};

/// What a frame gives for a kind: makes the sheet on its tab sheet (null: not served).
using TESFrameClass = TESFrame* (*)(TTabSheet* AOwner);

class TESFrame : public TBaseFrame, public IESFrame {
  Q_OBJECT
 public:
  /// AOwner must be a TTabSheet ("AOwner must be a TTabSheet" otherwise). Each sheet
  /// class's constructor sets FDocType to its kind.
  explicit TESFrame(QWidget* AOwner);
  ~TESFrame() override;

  /// The class value of T for TEditorFrame::GetESFrameClass: T made on the tab sheet,
  /// filling it.
  template <class T>
  static TESFrame* ClassOf(TTabSheet* AOwner) {
    return TBaseFrame::InstFrame<T>(AOwner);
  }

  // ---- The sheet protocol, in the design's slot order.
  /// Whether the document may not be changed. Base: true.
  virtual bool GetReadOnly();
  /// Sets the read-only state of the editor. Sheets keep a sheet whose body was not
  /// readable read-only whatever is asked (BodyUnreadable). Base: nothing.
  void SetReadOnly(bool AValue) override;
  /// Reads body FBlobId into the editor and clears the modified state. Base: nothing.
  virtual void LoadFromDB();
  /// Writes the document as the node's body (a new row bound to FN_NODEDATA when
  /// FBlobId is 0, else that row rewritten), keeps the row id and clears the modified
  /// state. Base: nothing.
  virtual void SaveToDB();
  /// Binds the sheet to the node (SetDocOwner) and loads its body (LoadFromDB). A body
  /// that fails to load, in its container or in the blob layer below, leaves the sheet
  /// bound, read-only and unable to save, and the user is told.
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) override;
  /// Unbinds: docbase, node, blob and pin cleared; FDocType stays. Subclasses also empty
  /// their editor and delete their temporary files.
  void CloseContent() override;
  /// Whether the document has no content. Base: true.
  virtual bool IsEmpty();
  /// Whether the document changed since it was loaded or saved. Base: false.
  virtual bool Modified();
  /// True when the sheet becomes the active one, false when it stops being it. Base:
  /// nothing.
  virtual void HandleModelessDlg(bool ToInit);

  // ---- Operations.
  /// SaveToDB when Modified; nothing otherwise, and nothing ever for a sheet whose body
  /// could not be read.
  void SaveContent() override;
  /// False when read-only; true when empty; otherwise the user is asked.
  bool CanReplaceCurDoc();
  /// Posts AM_ExtTextTo to "KenTreeFrame" with the trimmed text; nothing for blank text.
  void ExtTextToX(const QString& AWhere, const QString& AText);
  /// Binds the sheet to the node and finds its body row (0 when it has none).
  void SetDocOwner(TDocbaseBM* ANewDBBM, TRowId ANodeId) override;
  /// The editor frame that hosts the sheet; null when its tab sheet is on no page stack.
  TEditorFrame* EditorFrame() const;
  /// The owning tab sheet.
  TTabSheet* ParentSheet() const;
  /// Focuses the first focusable child unless the focus is inside already; else the
  /// sheet itself.
  void SetFocus();

  // ---- The sheet as the content tabs and the knowledge tree see it (IESFrame).
  QWidget* SheetWidget() override { return this; }
  int DocType() const override { return FDocType; }
  bool IsPinned() const override { return FIsPinned; }
  void SetPinned(bool AValue) override { FIsPinned = AValue; }
  TRowId NodeId() const override { return FNodeId; }
  TDocbaseBM* DocbaseBM() const override { return FDocbaseBM; }

  /// Whether the loaded body could not be read (the sheet then never saves).
  bool BodyUnreadable() const { return FBodyUnreadable; }

  // ---- Fields, in the design's order (public: the main window reads and writes them).
  QPointer<TDocbaseBM> FDocbaseBM;
  TRowId FNodeId = 0;
  TRowId FBlobId = 0;
  bool FIsPinned = false;
  TKenNodeType FDocType = ntUnknown;

 protected:
  /// Marks the loaded body unreadable: the sheet goes read-only and never saves.
  void SetBodyUnreadable(bool AValue);

 private:
  bool FBodyUnreadable = false;
};
