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
