// TRvfEditorFrame: the editor frame of the rich-text sheets (message target
// "RvfEditorFrame"). It hosts every TRvfESFrame and carries what they share, bound to
// the active one: the toolbars "File", "Table", "Font", "Para", "TableRC", "Search" and
// the misc bar, the rich-text actions (alRichView) with their shortcuts, the find box with
// its remembered history and the find and replace dialog, the ruler, export, page setup, print
// preview and print, the context menu of the sheets' editors, the auto-save timer, the
// node-link paste, the paste submenu (one item per clipboard format), cutting the
// selection into a new node, copying it into a field of the sheet's node, the colour
// submenus, the format painter and the bookmark submenu.
//
// The actions work on the default editor (_DefEditor: the active sheet's editor). Their
// shortcuts answer only while the focus is inside the active sheet: they are bound to
// that sheet's editor alone (IsShortCut answers the same for the main window).
//
// The format dialogs and the borders are in tlRvFmtDlgs. Left out, as Qt's rich text has
// no counterpart: footnotes, endnotes, sidenotes, text boxes, DOCX export.
// Main thread only.
#pragma once

#include "tlEdtrFrm.h"
#include "ui/qvEhLib.h"

#include <QCursor>
#include <QDialog>
#include <QMetaObject>
#include <QPageLayout>
#include <QPointer>
#include <QTextDocument>

#include <functional>

class QAction;
class QCheckBox;
class QMimeData;
class QFontComboBox;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QTextEdit;
class QTimer;
class QToolBar;
class QToolButton;
class TRvRuler;
class TRvfESFrame;
struct TKenNodeCBRec;

/// Generic message to "RvfEditorFrame": the page margins or the loaded document changed.
constexpr std::uint32_t AM_MarginsChanged = 0x8408;

namespace tlRvfEdtrFrm {
/// Sent to "MainForm": pins the tab of "ESFrame" and answers its tree node in "Node".
constexpr std::uint32_t AM_PinContentSheet = 0x820A;
/// Sent to "KenTreeFrame": a new rich-text node at "RefNode" by "AttMode"; the tree
/// answers "Created" true once the node exists and then has the clipboard pasted into it.
constexpr std::uint32_t AM_NewNodeWithContent = 0x8214;
/// To "RvfEditorFrame": paste the clipboard into the active sheet (a new node's).
constexpr std::uint32_t AM_PasteContent = 0x834F;
/// Posted to "RvfEditorFrame" by a sheet on a left-button release while the format
/// painter is on.
constexpr std::uint32_t AM_ApplyFmtClone = 0x846C;

/// The pasteable formats of the paste submenu, by their "ID".
enum TPasteFormatId : int { pfRvf = 1, pfRtf = 2, pfAnsiText = 3, pfUnicodeText = 4, pfBitmap = 5,
                            pfHtml = 7, pfGraphicFiles = 8, pfUrl = 9 };
struct TPasteFormat {
  int Id;
  QString Format;  // the MIME type
  QString Caption;
};
/// The formats of AData the rich-text editors paste, in the submenu's order: our
/// container, RTF, HTML, text (twice: "Text" and "Unicode text"), a picture, local
/// picture files, web addresses.
QList<TPasteFormat> PasteFormats(const QMimeData* AData);
/// Pastes the format AId of AData into AEdit.
void PasteFormat(QTextEdit* AEdit, int AId, const QMimeData* AData);
/// The node record on the clipboard when it is a node link (OpMode ncmCopyLink).
bool ClipboardNodeLink(TKenNodeCBRec& ARec);
}  // namespace tlRvfEdtrFrm

/// The find box of the "Search" bar: its drop-down offers "<Copy Search Text>" once.
class TRvFindBox : public TDBComboBoxEh {
  Q_OBJECT
 public:
  explicit TRvFindBox(QWidget* AParent);
  void showPopup() override;
  /// Whether the item is the "<Copy Search Text>" marker.
  bool IsCopySearchItem(int AIndex) const;
};

/// The find and replace dialog of the rich-text sheets (modeless; one for find, one for
/// replace).
class TRvFindDialog : public QDialog {
  Q_OBJECT
 public:
  TRvFindDialog(QWidget* AParent, bool AReplace);
  QTextDocument::FindFlags Flags() const;
  bool ReplaceMode() const { return FReplace; }

  QLineEdit* edtFind = nullptr;
  QLineEdit* edtReplace = nullptr;
  QCheckBox* chkCase = nullptr;
  QCheckBox* chkWord = nullptr;
  QCheckBox* chkUp = nullptr;
  QPushButton* btnFindNext = nullptr;
  QPushButton* btnReplace = nullptr;
  QPushButton* btnReplaceAll = nullptr;
  /// Called with the search text on every search the dialog starts.
  std::function<void(const QString&)> OnSearch;
  /// The editor searched (the frame's default editor).
  std::function<QTextEdit*()> Editor;

 private:
  void FindNextClick();
  void ReplaceClick();
  void ReplaceAllClick();
  bool FReplace;
};

/// The insert-hyperlink dialog: the link's text and target, the target also from a node
/// link on the clipboard ("Paste Node Link") or a picked file ("Select File").
class TRvHyperlinkDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TRvHyperlinkDialog(QWidget* AParent);
  /// "Paste Node Link" is enabled only while the clipboard holds a whole node record of a
  /// link.
  void InitPasteNodeLinkButton();
  void btnPasteNodeLinkClick();
  void btnSelTgtFileClick();
  /// OK only with a target.
  void UpdateOKButton();

  QLineEdit* edtText = nullptr;
  QLineEdit* edtTarget = nullptr;
  QPushButton* btnPasteNodeLink = nullptr;
  QPushButton* btnSelTgtFile = nullptr;
  QPushButton* btnOK = nullptr;
};

class TRvfEditorFrame : public TEditorFrame {
  Q_OBJECT
 public:
  explicit TRvfEditorFrame(QWidget* AOwner);
  ~TRvfEditorFrame() override;

  /// TRvfESFrame for kind 1, else null.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override;
  /// Binds the actions, the font boxes and the find dialogs to the active sheet.
  void ESFrameSwitched() override;
  /// The action list's shortcuts, only while the focus is inside the active sheet.
  bool IsShortCut(QKeyEvent* AMessage) override;

  /// The active rich-text sheet (null when none).
  TRvfESFrame* ActiveRvfSheet() const;
  TRvfESFrame* ActiveESFrame2() const { return ActiveRvfSheet(); }
  /// The editor the actions work on: the active sheet's (null when none).
  QTextEdit* _DefEditor() const;
  /// Saves the active sheet under a wait cursor (the save action).
  void rvaSave1Execute();
  /// Enables the save action while the active sheet is modified.
  void UpdateSaveAction();
  /// Enables the actions by the default editor (and its read-only state).
  void UpdateActions();

  /// Inserts a link to the node into the active sheet's editor.
  void PasteNodeLink(const TKenNodeCBRec& ANodeInfo);
  /// The same into AEdit: a selection becomes the link; without one the node's title (at
  /// most 127 characters) is inserted as the link. The current text style is kept.
  static void PasteNodeLinkInto(QTextEdit* AEdit, const TKenNodeCBRec& ANodeInfo);

  // ---- File commands.
  /// "New": an empty document replaces the active one (after CanReplaceCurDoc); the
  /// sheet is modified, so saving writes the empty body.
  void rvaNew1Execute();
  /// Replaces the active document by a file the user picks (after CanReplaceCurDoc).
  void rvaOpen1Execute();
  /// Loads AFile into ASheet (nil: the active sheet) as its new content (modified;
  /// FOrigFileName). A file of a kind the converter does not read (see CanOpenIntoSheet)
  /// is refused with EVerifyException before anything changes.
  void OpenFileIntoSheet(const QString& AFile, TRvfESFrame* ASheet = nullptr);
  /// Whether AFile is of a kind that can replace a document: rvf, rtf, html, htm, hml or text.
  static bool CanOpenIntoSheet(const QString& AFile);
  /// Exports the active document to a file the user picks, proposed from the node.
  void rvaExport1Execute();
  /// The proposed export name of the active sheet's node: its body's file name, else its
  /// title, as a plain base name.
  QString ProposedExportName() const;
  void PageSetupExecute();
  void PrintPreviewExecute();
  void PrintExecute();
  /// Prints the active document on APrinter with the frame's page loop.
  void PrintTo(QPrinter& APrinter);
  /// The dialogs of the print commands: true when confirmed. Tests put their own in
  /// (null restores the default).
  using TPrintDialogRun = std::function<bool(QPrinter& APrinter)>;
  static void SetPrintDialogRun(TPrintDialogRun ARun);

  // ---- Find.
  /// The find box writes its value into the history (newest first, no duplicates, at
  /// most 12 entries).
  void UpdateFindBoxData();
  /// Enter or F3 in the find box: writes its value and finds the next occurrence in the
  /// default editor; empty text beeps.
  void FindBoxFindNext();
  /// "<Copy Search Text>": the box takes the search pane's search text; empty beeps.
  void CopySearchText();
  /// The find or replace dialog, starting with GetInitFindText.
  void FindExecute(bool AReplace);
  /// Hides the find and replace dialogs.
  void HideModelessDlgs();
  /// The find dialog's start text (see tlRvActions::GetInitFindText).
  QString GetInitFindText() const;
  /// The history as written back at the end: no marker, no blank entries.
  QStringList FindHistory() const;
  static constexpr const char* kFindHisKey = "RvfFindHis";

  // ---- Auto-save.
  /// Reads USR.AutoSaveInterval (seconds, default 300; "FMainDB is nil!" without a main
  /// database) and starts the timer.
  void _SetAutoSaveCfg();
  /// The timer's tick: saves the active sheet when it is modified.
  void tmrAutoSaveTimer();

  /// The context menu of a sheet's editor at APos (editor coordinates), built and
  /// returned without showing it.
  QMenu* BuildContextMenu(QTextEdit* AEdit, const QPoint& APos);
  /// The trimmed selected text at the last context-menu popup.
  QString FSelText;

  // ---- Paste, cut and copy submenus.
  /// Rebuilds the paste submenu from the clipboard (empty without a default editor).
  void smiPastePopup();
  /// The clipboard's node link into the active sheet (nothing without one).
  void actPasteNodeLinkExecute();
  /// Paste special: the user picks one of the clipboard's formats.
  void rvaPasteSpecialExecute();
  /// The chooser of paste special: the index into AFormats, or -1. Tests put their own
  /// in (null restores the dialog).
  using TPasteSpecialAsk = std::function<int(const QList<tlRvfEdtrFrm::TPasteFormat>& AFormats)>;
  static void SetPasteSpecialAsk(TPasteSpecialAsk AAsk);
  /// Cuts the selection into a new node beside or below the sheet's node: ASender is
  /// tbiNodeBefore, tbiNodeChild, tbiNodeAfter or actCutTextAsChildNode. The node is
  /// made first; the selection leaves the document only once it exists.
  void tbiNodePosClick(QObject* ASender);
  /// The cut and copy submenus follow the cut and copy actions.
  void UpdateCutCopyItems();
  /// A copy-as item: the selected text into the field of the item's "Target".
  void CopyAsClick(QObject* AItem);

  // ---- Colours.
  /// Builds a colour submenu on its first popup.
  void FillColorMenu(QMenu* AMenu);
  /// A colour item: its colour becomes the menu's action's, is applied and shown.
  void ColorItemClick(QMenu* AMenu, QObject* AItem);
  /// Applies the colour of the text colour or background colour action to the selection.
  void ApplyColorAction(QAction* AAction);

  // ---- Format painter (one for every rich-text sheet).
  void rvaSwitchFmtCloneStateExecute();
  void rvaSwitchFmtCloneStateUpdate();
  /// Whether the painter is on, and whether it stays on after applying.
  static bool FmtCloneOn();
  static bool FmtCloneSticky();
  /// The painter's cursor (screen cursor 99, "FmtPainter").
  static QCursor FmtPainterCursor();

  // ---- Bookmarks.
  /// Rebuilds the bookmark submenu from the default editor's anchors.
  void smiBookmarkPopup();
  /// Scrolls the default editor to the item's "RVItemNo", puts the caret there and
  /// focuses the editor.
  void BookmarkClick(QObject* AItem);

  QV_BEGIN_MSG_MAP(TEditorFrame)
  QV_MSG(AM_MarginsChanged, ProcAM_MarginsChanged)
  QV_MSG(tlRvfEdtrFrm::AM_PasteContent, ProcAM_PasteContent)
  QV_MSG(tlRvfEdtrFrm::AM_ApplyFmtClone, ProcAM_ApplyFmtClone)
  QV_END_MSG_MAP()
  void ProcAM_MarginsChanged(TMessage& AMsg);
  /// Pastes the clipboard into the default editor (the new node's sheet).
  void ProcAM_PasteContent(TMessage& AMsg);
  /// Applies the painter's copied text format to the selection of the active sheet.
  void ProcAM_ApplyFmtClone(TMessage& AMsg);
  /// The ruler takes the page's margins from the editor manager's page layout.
  void UpdateRulerMargins();

 protected:
  /// Enter and F3 in the find box.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 public:

  // ---- Controls and actions.
  QWidget* TBDock1 = nullptr;
  TRvRuler* RVRuler1 = nullptr;
  QToolBar* barRvfFile = nullptr;
  QToolBar* barTableBorder = nullptr;
  QToolBar* barFont = nullptr;
  QToolBar* barPara = nullptr;
  QToolBar* barTableRowCol = nullptr;
  QToolBar* barSearch = nullptr;
  QToolBar* tbMisc = nullptr;
  QFontComboBox* cmbFont = nullptr;
  QComboBox* cmbFontSize = nullptr;
  TRvFindBox* cbbFindText = nullptr;
  QToolButton* tbiInsertX = nullptr;
  QToolButton* tbiCut1 = nullptr;
  QToolButton* tbiCopy1 = nullptr;
  QToolButton* tbiPaste1 = nullptr;
  QToolButton* tbiFmtClone = nullptr;
  QMenu* smiCut = nullptr;
  QMenu* smiCopy = nullptr;
  QMenu* smiPaste = nullptr;
  QMenu* smiBookmark = nullptr;
  QMenu* smiActFontColor1 = nullptr;
  QMenu* smiActFontBackColor1 = nullptr;
  QAction* tbiNodeBefore = nullptr;
  QAction* tbiNodeChild = nullptr;
  QAction* tbiNodeAfter = nullptr;
  QList<QAction*> FCopyAsItems;  // Title, Source, Author, Remark, Digest, Postil
  QMenu* smiInsertX = nullptr;
  QMenu* sbiMoreEdit = nullptr;
  QMenu* smiStyles = nullptr;
  QTimer* tmrAutoSave = nullptr;
  QList<QAction*> alRichView;

  QAction* rvaNew1 = nullptr;
  QAction* rvaOpen1 = nullptr;
  QAction* rvaSave1 = nullptr;
  QAction* rvaExport1 = nullptr;
  QAction* rvaCut1 = nullptr;
  QAction* rvaCopy1 = nullptr;
  QAction* rvaPaste1 = nullptr;
  QAction* rvaPasteAsText1 = nullptr;
  QAction* rvaPasteSpecial1 = nullptr;
  QAction* actPasteNodeLink = nullptr;
  QAction* actCutTextAsChildNode = nullptr;
  QAction* rvaSwitchFmtCloneState = nullptr;
  QAction* rvaFontColor1 = nullptr;
  QAction* rvaFontBackColor1 = nullptr;
  QAction* rvaUndo1 = nullptr;
  QAction* rvaRedo1 = nullptr;
  QAction* rvaSelectAll1 = nullptr;
  QAction* rvaCharCase1 = nullptr;
  QAction* rvaShowSpecialCharacters1 = nullptr;  // "More Edit": non-printing characters
  QAction* rvaBold1 = nullptr;
  QAction* rvaItalic1 = nullptr;
  QAction* rvaUnderline1 = nullptr;
  QAction* rvaStrikeOut1 = nullptr;
  QAction* rvaGrowFont1 = nullptr;
  QAction* rvaShrinkFont1 = nullptr;
  QAction* rvaClearFormat1 = nullptr;
  QAction* rvaFont1 = nullptr;         // the standard character dialog
  QAction* rvaFontEx1 = nullptr;       // the advanced one
  QAction* rvaParagraph1 = nullptr;    // the standard paragraph dialog
  QAction* rvaParagraphEx1 = nullptr;  // the advanced one (background, border, page breaking)
  QAction* rvaObjectProps1 = nullptr;  // the picture or table at the caret
  QList<QAction*> rvaParaBorders;      // box, top, bottom, left, right, none
  QList<QAction*> rvaCellBorders;      // by tlRvFmt::TCellBorders
  QList<QAction*> rvaStyles;  // Normal text, Heading, Subheading, Keywords
  QAction* rvaAlignLeft1 = nullptr;
  QAction* rvaAlignCenter1 = nullptr;
  QAction* rvaAlignRight1 = nullptr;
  QAction* rvaJustify1 = nullptr;
  QAction* rvaBullets1 = nullptr;
  QAction* rvaNumbering1 = nullptr;
  QAction* rvaIndentInc1 = nullptr;
  QAction* rvaIndentDec1 = nullptr;
  QAction* rvaInsertTable1 = nullptr;
  QAction* rvaInsertPicture1 = nullptr;
  QAction* rvaInsertFile1 = nullptr;
  QAction* rvaInsertHyperlink1 = nullptr;
  QAction* rvaInsertSymbol1 = nullptr;
  QAction* rvaInsertHLine1 = nullptr;
  QAction* actInsDateTime = nullptr;
  QAction* rvaInsertPageBreak1 = nullptr;
  QAction* rvaRemovePageBreak1 = nullptr;
  QAction* rvaTableRowAbove1 = nullptr;
  QAction* rvaTableRowBelow1 = nullptr;
  QAction* rvaTableColLeft1 = nullptr;
  QAction* rvaTableColRight1 = nullptr;
  QAction* rvaTableDeleteRows1 = nullptr;
  QAction* rvaTableDeleteCols1 = nullptr;
  QAction* rvaTableDelete1 = nullptr;
  QAction* rvaTableMerge1 = nullptr;
  QAction* rvaTableSplit1 = nullptr;
  QAction* rvaTableSort1 = nullptr;
  QAction* rvaTableSelect1 = nullptr;
  QAction* rvaFind1 = nullptr;
  QAction* rvaFindNext1 = nullptr;
  QAction* rvaReplace1 = nullptr;
  QAction* actMarkAll = nullptr;
  QAction* rvaPageSetup1 = nullptr;
  QAction* rvaPrintPreview1 = nullptr;
  QAction* rvaPrint1 = nullptr;

  /// The dialogs of the insert commands; tests put their own in (null restores them).
  /// Table: rows and columns; hyperlink: text and target; symbol: the character.
  using TTableAsk = std::function<bool(int& ARows, int& ACols)>;
  using TLinkAsk = std::function<bool(QString& AText, QString& ATarget)>;
  using TSymbolAsk = std::function<bool(QString& ASymbol)>;
  static void SetInsertAsks(TTableAsk ATable, TLinkAsk ALink, TSymbolAsk ASymbol);

  QPointer<TRvFindDialog> FFindDialog;
  QPointer<TRvFindDialog> FReplaceDialog;

 private:
  QAction* NewAction(const char* AName, int ACaption, const QKeySequence& AKey, int AIcon,
                     const std::function<void(QTextEdit*)>& AProc, bool AModifies = true);
  void CreateActions();
  void CreateToolbars();
  void _Localize();
  void LoadFindHistory();
  void SaveFindHistory();
  void BindEditor(QTextEdit* AEdit);
  void UpdateFontBoxes();
  // Shows or hides the marks of tabs, blanks and paragraph ends in AEdit as the "More Edit" toggle says.
  void ShowNonPrinting(QTextEdit* AEdit);
  void InsertActionDone(QAction* AAction);
  void CreateSubmenus();
  /// The painter on or off, its action and the active sheet's cursor following.
  void SetFmtCloneOn(bool AOn);
  void RunEditorProc(const std::function<void(QTextEdit*)>& AProc, bool AModifies);

  QPointer<TRvfESFrame> FBoundSheet;
  QPointer<QTextEdit> FBoundEditor;
  QMetaObject::Connection FDocWatch;
  QMetaObject::Connection FDocWatch2;
  QMetaObject::Connection FCaretWatch;
  QMetaObject::Connection FMenuWatch;
  QMetaObject::Connection FPageWatch;
  QList<QAction*> FModifying;  // the actions that change the document
  QString FLastSearch;
  bool FHistoryLoaded = false;
  /// The text cut as a new node (our container), waiting for the tree's paste request:
  /// the new node gets it whatever the clipboard holds by then.
  QByteArray FCutContent;
};
