// What the common library and the storage layer call of the application shell: the
// main window, the notebase open dialog and the knowledge-tree navigator. The shell's
// classes implement these and register themselves while they live; the lower layers
// never include a shell header. The exception dialog plugs in through
// qvExcBoundary::SetExceptionHandler; the product record is tlAppInfo.h.
// Registration and calls: main thread only.
#pragma once

#include <QModelIndex>
#include <QString>

#include <cstdint>

class QObject;
class QStackedWidget;
class QWidget;
class TDocbaseBM;
struct TUniRowId;
struct TKenNodeRec;

// Messages of the shell that the lower layers send (MSG_PostFree, 0x810C, which the
// main window also handles, is the bus's own: qvGenMsg.h).
/// To the main window: show the navigator pane of "NavType" and move to the node
/// "DataUri" (a short row identity), focusing the tree when "SetFocus" (generic).
constexpr std::uint32_t AM_ShowNavFrm = 0x8223;
/// To the knowledge tree itself: focus the node "DataUri", with "SetFocus" (generic).
constexpr std::uint32_t AM_GoToRow = 0x8228;
/// From the notebase open dialog to the main business module: open or create the
/// notebase "DataFile" with the scrambled password "Cipwd"; "OpenForm" answers (generic).
constexpr std::uint32_t AM_ReqOpenNoteBase = 0x82AA;
/// The answer to the open dialog: "RstCode" (0 opened) and "RstMsg" (generic, posted).
constexpr std::uint32_t AM_OpenNbRst = 0x82B4;
/// To the main window: refresh the file-information base of a drive; WParam is the
/// character code of its letter, or 0 for every selected drive.
constexpr std::uint32_t AM_RefreshFIB = 0x8476;
/// To the knowledge tree ("KenTreeFrame"): reload the branch below "BrRoot" (a
/// TTreeNodeRef; its identity finds the node when the index is gone) (generic, handed over).
constexpr std::uint32_t AM_BranchChanged = 0x83EA;

/// An editor sheet as the content tabs and the knowledge tree drive it: the document
/// kind it serves, the node it shows, its pin, and the open, save and close steps. The
/// editor manager's sheets implement it; the sheet itself is the widget.
class IESFrame {
 public:
  virtual ~IESFrame() = default;
  /// The sheet's widget (what the tab shows and what takes the focus).
  virtual QWidget* SheetWidget() = 0;
  /// The content kind (FDocType): a document node type, or a tool type.
  virtual int DocType() const = 0;
  virtual bool IsPinned() const = 0;
  virtual void SetPinned(bool AValue) = 0;
  /// The open node (FNodeId; 0 while none) and its docbase module (FDocbaseBM).
  virtual std::int32_t NodeId() const = 0;
  virtual TDocbaseBM* DocbaseBM() const = 0;
  /// Saves the document when it was modified.
  virtual void SaveContent() = 0;
  /// Opens the node's body (binds the sheet with SetDocOwner, then reads).
  virtual void OpenContent(TDocbaseBM* ADocbaseBM, std::int32_t ANodeId) = 0;
  /// Lets go of the document; clears the pin.
  virtual void CloseContent() = 0;
  virtual void SetReadOnly(bool AValue) = 0;
  /// Re-binds the open document to another docbase and node (the node was moved).
  virtual void SetDocOwner(TDocbaseBM* ADocbaseBM, std::int32_t ANodeId) = 0;
};

/// The pages of the main window's editor site that hold the editor frames: rich text,
/// web archive, picture, binary file, tool sheets.
enum TEdtrPage : int { epRvf = 0, epMht, epImage, epExt, epTool, epCount };

/// The main window (message target "MainForm").
class IZorvikForm {
 public:
  virtual ~IZorvikForm() = default;
  /// The window itself (owner of dialogs, what the service locator's MainForm returns).
  virtual QWidget* Window() = 0;
  /// The answer to a later start of the program: show and restore the window.
  virtual void ShowAndRestore() = 0;
  /// AM_ShowNavFrm: shows the navigator pane of ANavType and moves to the node whose
  /// short identity text is ADataUri, giving the tree the focus when ASetFocus.
  virtual void ShowNavFrm(int ANavType, const QString& ADataUri, bool ASetFocus) = 0;
  /// The editor site (page 0 the background picture) and the page of an editor frame,
  /// where the editor manager puts the frames; null where the window has none.
  virtual QStackedWidget* EdtrFrmSite() { return nullptr; }
  virtual QWidget* EdtrFrmPage(TEdtrPage) { return nullptr; }
  /// Searches ATitle in the quick file finder (the rich-text editors' context menu).
  virtual void SrchByQuickFile(const QString&) {}
  /// The text of the search pane's search box; empty when there is no search pane.
  virtual QString SearchBoxText() { return {}; }
};

/// The notebase open dialog, as the notebase module answers it (AM_OpenNbRst).
class IPrepZnbForm {
 public:
  virtual ~IPrepZnbForm() = default;
  /// ARstCode 0: the notebase is open (remember it, close the dialog); otherwise show
  /// ARstMsg.
  virtual void ProcAM_OpenNbRst(int ARstCode, const QString& ARstMsg) = 0;
};

/// The knowledge-tree navigator (message target "KenTreeFrame"). A tree node is an
/// index of its tree model.
class IKenTreeFrame {
 public:
  virtual ~IKenTreeFrame() = default;
  /// The node record that is the data of ANode (null when ANode is not a node).
  virtual const TKenNodeRec* NodeRec(const QModelIndex& ANode) const = 0;
  /// Finds the node by its ancestor path, loading children on the way when AAutoLoad;
  /// false (and an invalid ARstNode) when the path cannot be built or a level is missing.
  virtual bool FindKenNode(const TUniRowId& AUniNodeId, bool AAutoLoad, QModelIndex& ARstNode) = 0;
  /// Focuses the node and opens it by its type (a document in a content tab, a new tab
  /// when AInNewTab; an anchored file with its program).
  virtual void OpenNode(const QModelIndex& ANode, bool AInNewTab, bool AToFocus) = 0;
  /// Handler of the quick-access and ancestor menu items (their "QAType" and "UniRID").
  virtual void QAL_ItemClick(QObject* ASender) = 0;
  /// Focuses and opens the next (or previous) document node from AThisNode in tree order.
  /// Nothing here.
  virtual void OpenNeighborNode(const QModelIndex&, bool) {}
  /// Whether ANode lies below ABranchRoot (or is it, unless AChildrenOnly).
  virtual bool IsInBranch(const QModelIndex& ANode, const QModelIndex& ABranchRoot, bool AChildrenOnly) const {
    if (!ANode.isValid() || !ABranchRoot.isValid()) return false;
    const QModelIndex root = ABranchRoot.siblingAtColumn(0);
    QModelIndex n = ANode.siblingAtColumn(0);
    if (n == root) return !AChildrenOnly;
    for (n = n.parent(); n.isValid(); n = n.parent())
      if (n == root) return true;
    return false;
  }
};

namespace tlShellIntf {

namespace detail {
template <class T>
T*& Slot() {
  static T* p = nullptr;
  return p;
}
}  // namespace detail

/// The registered main window, open dialog and knowledge tree; null when none lives.
inline IZorvikForm* MainForm() { return detail::Slot<IZorvikForm>(); }
inline IPrepZnbForm* PrepZnbForm() { return detail::Slot<IPrepZnbForm>(); }
inline IKenTreeFrame* KenTreeFrame() { return detail::Slot<IKenTreeFrame>(); }

/// Registration by the implementing classes (null when they go away).
inline void SetMainForm(IZorvikForm* AForm) { detail::Slot<IZorvikForm>() = AForm; }
inline void SetPrepZnbForm(IPrepZnbForm* AForm) { detail::Slot<IPrepZnbForm>() = AForm; }
inline void SetKenTreeFrame(IKenTreeFrame* AFrame) { detail::Slot<IKenTreeFrame>() = AFrame; }

}  // namespace tlShellIntf
