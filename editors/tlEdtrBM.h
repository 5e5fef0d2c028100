// TEditorBM: the single editor module of the process (message target "EditorBM"). It
// makes the editor frame of each content kind on first use on its page of the main
// window's editor site, keeps track of the active sheet and opens, saves and closes
// sheets for the main window; it also loads rich-text bodies for the sheets.
//
// Kinds and the main window's pages: 1 rich text (shtRVF), 2 web archive (shtMHT),
// 3 picture (shtImage), 10 binary file (shtExt), 60 to 99 tool sheets (shtTool); page 0
// of the site is the background picture. The frames belong to the main window's pages;
// the module never frees them.
//
// Lives from InitEditorBM(true), after the first successful notebase open, to
// InitEditorBM(false) at shutdown. Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "bus/qvModule.h"
#include "bus/tlShellIntf.h"
#include "tlEdtrFrm.h"

#include <QPointer>

#include <array>
#include <functional>

class QTextDocument;
class QTextEdit;
class TDocbaseBM;

class TEditorBM : public TQuorvModule {
  Q_OBJECT
 public:
  /// Makes the frame of a page kind on its main-window page.
  using TFrameClass = std::function<TEditorFrame*(QWidget* APage)>;

  explicit TEditorBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TEditorBM() override;

  /// True: makes the instance unless it exists; false: frees it (a failure is logged).
  static void InitEditorBM(bool DoInit);

  /// The frame classes of the pages, filled with the frames this build has; tests put
  /// their own in. A page without a class gives the unhandled-branch error.
  static std::array<TFrameClass, TEdtrPage::epCount>& FrameClasses();
  /// The page of a kind; epCount for a kind no frame serves.
  static TEdtrPage PageOfKind(TKenNodeType AKind);

  /// Keeps the main window's hidden converter controls.
  void SetConvertorEditor(QTextEdit* ARichView, QWidget* AEmbeddedWB);

  // ---- Frames and sheets.
  /// The frame of AKind, made on first use; any other kind raises "Unhandled
  /// conditional branch appeared: TEditorBM.GetEditorFrame".
  TEditorFrame* GetEditorFrame(TKenNodeType AKind);
  /// GetEditorFrame(AKind)->NewESFrame(AKind): a new, inactive sheet.
  TESFrame* NewESFrame(TKenNodeType AKind);
  /// Null: true at once. Otherwise saves, closes and frees the sheet and its tab sheet;
  /// a failing save leaves the sheet open and reaches the caller.
  bool CloseESFrame(TESFrame* AESFrame);
  /// SaveContent on every sheet: frames in the order rich text, web archive, picture,
  /// binary file, tool sheets, each from its last page to its first. Each sheet is saved
  /// on its own: a failing one is logged and left open, the others are still saved, and
  /// at the end one EqvException lists every failure.
  void SaveAllESFrame();
  /// CloseESFrame on every sheet, in the same order.
  void CloseAllESFrame();
  /// The frame on the active page of the editor site; null for none or the background.
  TEditorFrame* ActiveEditorFrame() const;
  /// Whether the frame's page is the active page of the editor site.
  bool IsActive(TEditorFrame* AEditorFrame) const;
  /// The active sheet of the active frame.
  TESFrame* GetActiveESFrame() const;
  /// Makes the sheet active (its frame's page shown); null shows the background page.
  void SetActiveESFrame(TESFrame* Value);

  /// The frame of a page when made (null before its first use).
  TEditorFrame* EditorFrameOf(TEdtrPage APage) const;

  // ---- Conversions.
  /// Reads the body row ABlobId of the docbase, fully unpacked, into ADoc. Raises
  /// ERvfFormatError for a body that is not a readable container (ADoc left empty).
  static void LoadRvfFromBlob(TDocbaseBM* ADocBM, TRowId ABlobId, QTextDocument& ADoc);

  // Fields of the design (the frames by kind, the hidden converter controls).
  QPointer<TEditorFrame> FRvfEditorFrame;
  QPointer<TEditorFrame> FMhtEditorFrame;
  QPointer<TEditorFrame> FImageEditorFrame;
  QPointer<TEditorFrame> FExtEditorFrame;
  QPointer<TEditorFrame> FToolSheetFrame;
  QPointer<QTextEdit> FRvfConvert;
  QPointer<QWidget> FEwbConvert;

 private:
  QPointer<TEditorFrame>& FrameField(TEdtrPage APage);
  const QPointer<TEditorFrame>& FrameField(TEdtrPage APage) const;
  /// The frames that exist, in the save order.
  std::vector<TEditorFrame*> ExistingFrames() const;
};

/// The instance (null before InitEditorBM(true) and after InitEditorBM(false)).
TEditorBM* EditorBM();
