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
//
// Its services: files converted into rich text or plain text through the main window's
// hidden rich-text document; the pure text of a body for the background engine's worker
// (AM_NeedPureText, the one message that comes from another thread); the clipboard test
// of the rich-text editors; their colour menus and the editor icons; rich-text log views.
#pragma once

#include "base/qvLogger.h"
#include "base/qvTypes.h"
#include "bus/qvModule.h"
#include "bus/tlShellIntf.h"
#include "stores/qvHtml.h"
#include "tlColorCodec.h"
#include "ui/qvDynProps.h"
#include "tlEdtrFrm.h"

#include <QPageLayout>
#include <QPointer>
#include <QWidgetAction>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QColor;
class QFontDialog;
class QMenu;
class QMimeData;
class QTextDocument;
class QTextEdit;
class TDocbaseBM;
class TStream;
class TqvImageList;

/// From the background engine's worker, sent and waited for: the pure text of the body
/// in the temporary file "FileName" (".rvf" or ".mht"); generic, the sender keeps
/// "CmdId", "FileName", "Text" and "Succ".
constexpr std::uint32_t AM_NeedPureText = 0x8384;

/// An item of a colour menu: its dynamic property "Color" holds the colour, and its
/// caption is drawn in that colour unless it is a plain item ("&Auto", "Tr&ansparent",
/// "More Colors").
class TColorMenuItem : public QWidgetAction, public TDynPropsCarrier {
  Q_OBJECT
 public:
  TColorMenuItem(QObject* AParent, const QString& ACaption, bool APlain);
  bool Plain() const { return FPlain; }
  /// The stored colour ("Color"; clNone when unset).
  TColor Color();

 private:
  bool FPlain;
};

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
  /// Null: true at once. A sheet whose dynamic property "busy" is true (a web-archive
  /// sheet converting a page for its save): false, the sheet left as it is. Otherwise saves, closes and frees the sheet and its tab sheet;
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

  /// The picture open dialog (dlgOpenPict): a picture file that exists, chosen by the
  /// user; true with AFileName set.
  static bool SelectPicture(QString& AFileName);

  /// The frame of a page when made (null before its first use).
  TEditorFrame* EditorFrameOf(TEdtrPage APage) const;

  // ---- Conversions.
  /// Reads the body row ABlobId of the docbase, fully unpacked, into ADoc. Raises
  /// ERvfFormatError for a body that is not a readable container (ADoc left empty).
  static void LoadRvfFromBlob(TDocbaseBM* ADocBM, TRowId ABlobId, QTextDocument& ADoc);
  /// The hidden converter document (the main window's); "FRvfConvert is nil" before
  /// SetConvertorEditor.
  QTextDocument& RvfConvert() const;
  /// Clears the converter and loads AFile into it by its lower-case extension: "rvf"
  /// our container ("FRvfConvert.LoadRVF fail"); "rtf" as RTF (LoadRtfIntoRV); "html",
  /// "htm", "hml" as HTML from the file's folder, pictures left out; anything else as
  /// text when it looks like text, unless it is a format of another word processor (doc,
  /// docx, odt, wri, ...); the rest through the office converter (LoadOfficeFile). A
  /// failure is logged and raised again.
  void LoadIntoRichView(const QString& AFile);
  /// Loads AFile through the office converter (tlOfficeConv), pictures left out; fails
  /// "There is no converter for this file: %s" when none is installed.
  void LoadOfficeFile(const QString& AFile);
  /// The largest text file loaded as rich text.
  static constexpr std::int64_t kMaxRichTextSize = 32LL * 1024 * 1024;
  /// Loads a text file into the converter, one paragraph a line, plain style: the
  /// byte-order mark decides the encoding, else UTF-8, else Windows-1252. A file larger
  /// than kMaxRichTextSize fails before it is read.
  void LoadTextIntoRV(const QString& AFileName);
  /// Loads an RTF file into the converter with its pictures. A file that is not RTF
  /// raises ERtfFormatError; one over kMaxRtfFile bytes or one that cannot be read
  /// raises EInOutError.
  void LoadRtfIntoRV(const QString& AFileName);
  static constexpr qint64 kMaxRtfFile = 512LL * 1024 * 1024;
  /// The text digest of a web archive's HTML part (read without a browser, nothing
  /// fetched); ATimeOutMS is kept for the callers and not needed. A failure is logged
  /// ("Load file into browser error, AFile=%s") and raised again.
  void LoadIntoBrowsor(const QString& AFile, int ATimeOutMS, THtmlText& AHtmlTxt);
  /// The plain text of a rich-text body (NUL characters as blanks); the converter is
  /// left empty.
  QString GeTextFrRvfStream(TStream& AStream);
  QString GeTextFrRvfFile(const QString& ARvfFile);

  // ---- The clipboard.
  /// Whether AData holds something the rich-text editor can paste, in this order: HTML,
  /// our rich-text container, RTF, a URL, Unicode text, a file list, a picture.
  static bool HasRvfSupportedCF(const QMimeData* AData);
  /// The same for the clipboard.
  static bool HasRvfSupportedCF();
  /// The MIME type of our rich-text container on the clipboard and in drags.
  static const QString& RvfMimeType();
  /// The MIME types of RTF, as the desktop's programs name it.
  static const QStringList& RtfMimeTypes();
  /// The first of them that AData holds; empty when none.
  static QString RtfMimeTypeOf(const QMimeData* AData);

  // ---- Colour menus and the editor icons.
  using TColorClick = std::function<void(QObject* AItem)>;
  /// The colour chooser of "More Colors...": true with the chosen colour. The default
  /// is QColorDialog; tests put their own in (null restores the default).
  using TColorPicker = std::function<bool(QColor& AColor)>;
  static void SetColorPicker(TColorPicker APicker);
  /// The text colours and the background colours the rich-text toolbars offer.
  static const std::vector<TColor>& TextColors();
  static const std::vector<TColor>& BackColors();
  /// Adds one item per colour to AParentItem, each with the dynamic property "Color" and
  /// its caption drawn in that colour; the first gets the plain caption "&Auto", or with
  /// AFirstIsTrn "Tr&ansparent" and no colour; with AIncMoreColor a "More Colors" item
  /// that asks for a colour, stores it in its "Color" and calls AClickEvent.
  void CreateColorItem(const std::vector<TColor>& ArrColors, QMenu* AParentItem, const TColorClick& AClickEvent,
                       bool AFirstIsTrn, bool AIncMoreColor);
  /// Redraws editor icon AIndex from the icon as loaded, with a bar of ANewColor from
  /// (1, 12) to (15, 16) (white for no colour); the buttons showing it repaint.
  void UpdateColorIcon(int AIndex, TColor ANewColor);
  /// The editor icons ("ImgLstEdtr").
  TqvImageList* iglEdtrIcon() const { return FEdtrIcons.get(); }
  /// The shared font dialog of the rich-text editors: installed fonts only, effects
  /// shown, sizes kFontSizeMin to kFontSizeMax.
  QFontDialog* fdCom();
  static constexpr int kFontSizeMin = 1;
  static constexpr int kFontSizeMax = 72;

  // ---- Log views (rich-text views used as logs).
  /// Above 200 lines the oldest three quarters go first; then the formatted text is a
  /// new line in the style of its level (none normal, error red, warning olive, info
  /// blue), and the view scrolls to the end.
  static void AddLog(QTextEdit* ALogView, const QString& LogText, const TVarRecs& Args, TqvLogLevel ALevel);
  static void ClearLog(QTextEdit* ALogView);
  /// Offers to save the view as text under ABaseFN + "yyyymmdd_hhnnss" + ".txt":
  /// "UTF-8" with a byte-order mark, "ANSI" as UTF-8 without one.
  void SaveLog(QTextEdit* ALogView, const QString& ABaseFN);
  /// Asks where to save a text file, proposing AFileName: "Text Files (*.txt)" as
  /// "ANSI" (UTF-8 without a byte-order mark) or "UTF-8" (with one); ".txt" is added to
  /// a name without extension. True with AFileName and AUtf8 set when one was chosen.
  static bool SelectSaveTextFile(QString& AFileName, bool& AUtf8);
  /// The save dialog of SelectSaveTextFile: true with the file and AUtf8 for the "UTF-8"
  /// choice.
  /// The default is a QFileDialog; tests put their own in (null restores it).
  using TSaveTextDialog = std::function<bool(QString& AFileName, bool& AUtf8)>;
  static void SetSaveTextDialog(TSaveTextDialog ADialog);

  // ---- The shared print settings and their handlers.
  /// The page of printing and PDF export (the shared print engine's): A4, 2 cm margins
  /// until the page setup changes it.
  const QPageLayout& PageLayout() const { return FPageLayout; }
  void SetPageLayout(const QPageLayout& ALayout) { FPageLayout = ALayout; }
  /// The page margins or the loaded document changed: AM_MarginsChanged is posted to
  /// "RvfEditorFrame" when that target is registered.
  void RVAControlPanel1MarginsChanged();
  /// A printing step: the application hint (the main window's status tip) becomes the
  /// printing message of the page and step (empty for other steps).
  void RVPrint1SendingToPrinter(int APageCompleted, int AStep);

  QV_BEGIN_MSG_MAP(TQuorvModule)
  QV_MSG(AM_NeedPureText, ProdAM_NeedPureText)
  QV_END_MSG_MAP()

  /// The background engine's request: "Text" the pure text of "FileName" and "Succ"
  /// true; any failure leaves "Succ" false with the error text in "Text". Nothing ever
  /// reaches the sending thread.
  void ProdAM_NeedPureText(TMessage& AMsg);

  // Fields of the design (the frames by kind, the hidden converter controls).
  QPointer<TEditorFrame> FRvfEditorFrame;
  QPointer<TEditorFrame> FMhtEditorFrame;
  QPointer<TEditorFrame> FImageEditorFrame;
  QPointer<TEditorFrame> FExtEditorFrame;
  QPointer<TEditorFrame> FToolSheetFrame;
  QPointer<QTextEdit> FRvfConvert;
  QPointer<QWidget> FEwbConvert;

 private:
  std::unique_ptr<TqvImageList> FEdtrIcons;
  QList<QPixmap> FEdtrIconsAsLoaded;  // what UpdateColorIcon draws from
  QPointer<QFontDialog> FFontDialog;
  TColorClick FColorItemClick;
  QPageLayout FPageLayout;

  QPointer<TEditorFrame>& FrameField(TEdtrPage APage);
  const QPointer<TEditorFrame>& FrameField(TEdtrPage APage) const;
  /// The frames that exist, in the save order.
  std::vector<TEditorFrame*> ExistingFrames() const;
};

/// The instance (null before InitEditorBM(true) and after InitEditorBM(false)).
TEditorBM* EditorBM();
