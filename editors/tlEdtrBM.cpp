/*
 * Owns one editor frame per page, builds it on first need, and activates, saves and closes the
 * sheets on it. It also reads files and blobs of several formats for import and text extraction;
 * most of these conversions share one borrowed rich-text document, which SetConvertorEditor must
 * supply first and which each of them overwrites. A worker asks for a file's plain text by message
 * and finds the answer in the message's parameters. The rest are aids the editors share: colour
 * menus, icons, the font dialog, log views and print notices. InitEditorBM creates and destroys
 * the instance that EditorBM hands out.
 */
#include "tlEdtrBM.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "system/qvCommUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "tlDocbaseBM.h"
#include "stores/qvStreams.h"
#include "tlNotebaseBM.h"
#include "tlOfficeConv.h"
#include "ui/qvImageList.h"
#include "tlImgEdtrFrm.h"
#include "tlRvActions.h"
#include "tlRvfEdtrFrm.h"
#include "tlToolSheetFrm.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvStrings.h"
#include "values/qvTextDig.h"
#include "values/qvUniStr.h"

#include <cerrno>

#include <QClipboard>
#include <QColorDialog>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLineEdit>
#include <QIntValidator>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTextFragment>
#include <QUrl>

namespace {

const QString kTargetName = QStringLiteral("EditorBM");
TEditorBM* gEditorBM = nullptr;

// The save and close order of the frames.
constexpr TEdtrPage kFrameOrder[] = {epRvf, epMht, epImage, epExt, epTool};

}  // namespace

TEditorBM* EditorBM() { return gEditorBM; }

TEditorBM::TEditorBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {
  // The editor icons, our own pictures in the order the rich-text actions use.
  TNotebaseBM::RestoreNodeIconList(FEdtrIconsAsLoaded, QStringLiteral("ImgLstEdtr"));
  // A second set of the same pictures: UpdateColorIcon repaints this one and needs the icons as
  // loaded to draw from.
  FEdtrIcons = std::make_unique<TqvImageList>(16, 16);
  for (const QPixmap& pic : FEdtrIconsAsLoaded) FEdtrIcons->Add(pic);
  Handle();  // the hidden window that AM_NeedPureText reaches from the worker
  FPageLayout = tlRvActions::DefaultPageLayout();
  // Registered last, so no message finds the module half built.
  qvGenMsg::RegMsgTarget(kTargetName, this);
}

TEditorBM::~TEditorBM() {
  qvTypes::MarkDestroying(this);
  // Unregistered before anything is torn down, so no named message is delivered to a dying module.
  qvGenMsg::UnregMsgTarget(kTargetName);
  // The main window may be the dialog's parent and have deleted it already; the guarded pointer is
  // then null and the delete does nothing.
  delete FFontDialog.data();
}

// Both directions can be repeated: a second True keeps the existing module, a second False finds
// none and returns.
void TEditorBM::InitEditorBM(bool DoInit) {
  if (DoInit) {
    if (gEditorBM == nullptr) gEditorBM = new TEditorBM();
    return;
  }
  if (gEditorBM == nullptr) return;
  TEditorBM* module = gEditorBM;
  // Cleared before the delete, so code that runs during the destruction gets null from EditorBM
  // instead of a half-destroyed module.
  gEditorBM = nullptr;
  try {
    delete module;
  } catch (...) {
    // A failing destructor is logged and goes no further, so the caller's shutdown continues.
    logger().Exc(std::current_exception(), QStringLiteral("InitEditorBM(False)"), {});
  }
}

// The table is returned by reference so that a frame class can add itself, as
// TBinEditorFrame::RegisterFrame does. The initial entries go by position and must follow the
// values of TEdtrPage. Changing an entry does not touch a frame that already exists, because
// GetEditorFrame asks the table for a class only when the page has no frame.
std::array<TEditorBM::TFrameClass, epCount>& TEditorBM::FrameClasses() {
  // The frames this build has; the others come with their editors.
  static std::array<TFrameClass, epCount> classes{
      [](QWidget* APage) -> TEditorFrame* { return TBaseFrame::InstFrame<TRvfEditorFrame>(APage); },
      TFrameClass{},
      [](QWidget* APage) -> TEditorFrame* { return TBaseFrame::InstFrame<TImageEditorFrame>(APage); },
      TFrameClass{},
      [](QWidget* APage) -> TEditorFrame* { return TBaseFrame::InstFrame<TToolSheetFrame>(APage); },
  };
  return classes;
}

TEdtrPage TEditorBM::PageOfKind(TKenNodeType AKind) {
  const int kind = static_cast<int>(AKind);
  switch (kind) {
    case ntDocRvf:
      return epRvf;
    case ntDocMht:
      return epMht;
    case ntDocImg:
      return epImage;
    case ntDocBin:
      return epExt;
    default:
      // Tool kinds run from 60 to 99, both included. Any other kind not named above gives epCount,
      // which is no page but the mark for "not served"; test for it before using the result as an
      // index.
      return kind >= 60 && kind <= 99 ? epTool : epCount;
  }
}

// Conversions clear and refill the document of ARichView, so it must not be an editor the user
// works in.
void TEditorBM::SetConvertorEditor(QTextEdit* ARichView, QWidget* AEmbeddedWB) {
  FRvfConvert = ARichView;
  FEwbConvert = AEmbeddedWB;
}

// Returns the guarded pointer itself, not the frame, so GetEditorFrame can store a new frame
// through it. It reads null again once the frame is destroyed.
QPointer<TEditorFrame>& TEditorBM::FrameField(TEdtrPage APage) {
  switch (APage) {
    case epRvf:
      return FRvfEditorFrame;
    case epMht:
      return FMhtEditorFrame;
    case epImage:
      return FImageEditorFrame;
    case epExt:
      return FExtEditorFrame;
    case epTool:
      return FToolSheetFrame;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TEditorBM.FrameField"));
  }
}

const QPointer<TEditorFrame>& TEditorBM::FrameField(TEdtrPage APage) const {
  // The switch exists once; the cast only reaches it, and the result is const again for the
  // caller.
  return const_cast<TEditorBM*>(this)->FrameField(APage);
}

TEditorFrame* TEditorBM::EditorFrameOf(TEdtrPage APage) const { return FrameField(APage).data(); }

TEditorFrame* TEditorBM::GetEditorFrame(TKenNodeType AKind) {
  const TEdtrPage page = PageOfKind(AKind);
  // epCount lies one past the end of the table, so it is tested before the index is used.
  const TFrameClass cls = page == epCount ? TFrameClass{} : FrameClasses()[page];
  IZorvikForm* form = tlShellIntf::MainForm();
  QWidget* site = form && page != epCount ? form->EdtrFrmPage(page) : nullptr;
  // Raised for a kind without a page, a page without a registered frame class, or a main form that
  // is missing or offers no site.
  if (!cls || !site) qvExc::RaiseUnhandled(QStringLiteral("TEditorBM.GetEditorFrame"));
  QPointer<TEditorFrame>& field = FrameField(page);
  // Empty on first use and again after the frame died with its page; in both cases a new frame is
  // built.
  if (!field) field = cls(site);
  return field.data();
}

TESFrame* TEditorBM::NewESFrame(TKenNodeType AKind) { return GetEditorFrame(AKind)->NewESFrame(AKind); }

namespace {
// The dynamic property a sheet sets while it must not be closed (see CloseESFrame).
constexpr char kSheetBusy[] = "busy";
}  // namespace

bool TEditorBM::CloseESFrame(TESFrame* AESFrame) {
  if (!AESFrame) return true;
  // A sheet busy with work that waits in an event loop (a web-archive sheet converting a
  // page for its save) may not go yet: its tab stays and the close is asked again later.
  if (AESFrame->property(kSheetBusy).toBool()) return false;
  // The save must come first, because CloseContent clears the node and blob ids it needs. If it
  // throws, nothing has been closed or deleted and the sheet stays open with its changes.
  AESFrame->SaveContent();
  AESFrame->CloseContent();
  // The page is fetched while the sheet still exists, and the sheet is deleted before it. The page
  // is the sheet's parent: deleted first, it would take the sheet along and leave AESFrame
  // dangling for a second delete.
  TTabSheet* sheet = AESFrame->ParentSheet();
  delete AESFrame;
  delete sheet;
  return true;
}

std::vector<TEditorFrame*> TEditorBM::ExistingFrames() const {
  std::vector<TEditorFrame*> frames;
  for (TEdtrPage page : kFrameOrder) {
    // Lists frames that exist already and creates none, so saving or closing everything does not
    // build unused editors.
    if (TEditorFrame* frame = FrameField(page).data()) frames.push_back(frame);
  }
  return frames;
}

// Tries every sheet even after one fails, collects the messages and throws a single exception at
// the end. EAbort is caught ahead of the general handler, since otherwise a user's cancel would be
// listed as a failure.
void TEditorBM::SaveAllESFrame() {
  QStringList failures;
  bool kept = false;
  for (TEditorFrame* frame : ExistingFrames()) {
    for (int i = frame->SheetCount() - 1; i >= 0; --i) {
      TESFrame* sheet = frame->GetChildESFrame(i);
      if (!sheet) continue;
      try {
        sheet->SaveContent();
      } catch (const EAbort&) {
        // The user chose to keep the sheet open (it asked): no failure to report.
        kept = true;
      } catch (...) {
        const std::exception_ptr exc = std::current_exception();
        logger().Exc(exc, QStringLiteral("SaveAllESFrame: node %d"), {static_cast<std::int64_t>(sheet->FNodeId)});
        // A tool sheet shows no node: it is named by its tool.
        const QString message = qvExcBoundary::MessageOf(exc);
        failures << (sheet->FNodeId == 0 && TKenNodeTypeHelper::IsToolTreeType(sheet->FDocType)
                         ? Format(qvMls::UIText(STR_ES_ToolSaveFailed),
                                  {TKenNodeTypeHelper::Caption(sheet->FDocType), message})
                         : Format(qvMls::UIText(STR_ES_SaveFailed),
                                  {static_cast<std::int64_t>(sheet->FNodeId), message}));
      }
    }
  }
  // Real failures win over a cancel: when both happened, the caller gets the list of messages and
  // not the abort.
  if (!failures.isEmpty()) {
    throw EqvException(qvMls::UIText(STR_ES_SomeNotSaved) + QStringLiteral("\r\n") +
                       failures.join(QStringLiteral("\r\n")));
  }
  // Tells the caller that a sheet is still unsaved, although there is no failure to describe.
  if (kept) throw EAbort(QStringLiteral("A sheet was kept open"));
}

void TEditorBM::CloseAllESFrame() {
  for (TEditorFrame* frame : ExistingFrames()) {
    // Counted downwards because closing a sheet takes it off the frame: upwards, the sheet that
    // moves into the freed place would be skipped. A busy sheet stays open.
    for (int i = frame->SheetCount() - 1; i >= 0; --i) CloseESFrame(frame->GetChildESFrame(i));
  }
}

TEditorFrame* TEditorBM::ActiveEditorFrame() const {
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  // Page 0 holds no editor; SetActiveESFrame selects it when no sheet is active. An empty stack
  // reports -1 and is covered as well.
  if (!site || site->currentIndex() <= 0) return nullptr;
  QWidget* page = site->currentWidget();
  // Direct children only, because the frame sits immediately on the page and the widgets inside it
  // must not be taken for it.
  const QList<QWidget*> kids = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (kids.isEmpty()) return nullptr;
  return qobject_cast<TEditorFrame*>(kids.first());
}

bool TEditorBM::IsActive(TEditorFrame* AEditorFrame) const {
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  // A frame counts as active when its page is the one shown, whether or not it has a sheet.
  return AEditorFrame && site && site->currentIndex() >= 0 && AEditorFrame->parentWidget() == site->currentWidget();
}

TESFrame* TEditorBM::GetActiveESFrame() const {
  TEditorFrame* frame = ActiveEditorFrame();
  return frame ? frame->GetActiveESFrame() : nullptr;
}

void TEditorBM::SetActiveESFrame(TESFrame* Value) {
  // The outgoing sheet is looked up first: once the frame or the page has switched,
  // GetActiveESFrame would name the new one.
  if (TESFrame* cur = GetActiveESFrame()) {
    // The rich-text find and replace dialogs stay open between rich-text sheets.
    if (cur->FDocType == ntDocMht) {
      cur->HandleModelessDlg(false);
    } else if (cur->FDocType == ntDocRvf && (!Value || Value->FDocType != ntDocRvf)) {
      cur->HandleModelessDlg(false);
    }
  }
  IZorvikForm* form = tlShellIntf::MainForm();
  QStackedWidget* site = form ? form->EdtrFrmSite() : nullptr;
  if (Value) {
    TEditorFrame* frame = Value->EditorFrame();
    qvExc::Verify(frame != nullptr, QStringLiteral("The sheet is on no editor frame"));
    // The frame selects its sheet before its page is shown, so the page does not appear with the
    // previous sheet.
    frame->SetActiveESFrame(Value);
    if (site && !IsActive(frame)) site->setCurrentWidget(frame->parentWidget());
    if (Value->FDocType == ntDocMht) Value->HandleModelessDlg(true);
  } else if (site) {
    site->setCurrentIndex(0);
  }
}

bool TEditorBM::SelectPicture(QString& AFileName) {
  return TCU::SelSingleFile(AFileName, qvMls::UIText(STR_IMG_PictFilter));
}

// Reads the whole blob into memory and decodes it into the caller's document, so the shared
// converter document is not touched. A body that cannot be decoded throws out of here.
void TEditorBM::LoadRvfFromBlob(TDocbaseBM* ADocBM, TRowId ABlobId, QTextDocument& ADoc) {
  qvExc::Assert(ADocBM != nullptr && ADocBM->Docbase() != nullptr, QStringLiteral("ADocBM is nil"));
  std::unique_ptr<TqvBlobReader> reader = qvBlobRW::NewBlobReader(*ADocBM->Docbase(), ABlobId, upmBoth);
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than the buffer holds, so only n bytes are appended; zero or
    // less ends the loop.
    const std::int64_t n = reader->Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  qvRichView::DecodeBody(bytes, ADoc);
}

// ---- Conversions ----

namespace {

/// Removes every picture of ADoc: an imported page keeps its text only, as an importer
/// that answers every picture request with none.
void RemovePictures(QTextDocument& ADoc) {
  QTextCursor cur(&ADoc);
  for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
    // The positions are collected first, because removing text while walking the block's fragments
    // would invalidate the iterator.
    QList<QPair<int, int>> spans;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (f.isValid() && f.charFormat().isImageFormat()) spans.append({f.position(), f.length()});
    }
    // Removed from the back, so the earlier positions stay right. With pictures at 5 and 9, taking
    // 9 first leaves 5 in place; taking 5 first would move the other to 8.
    for (qsizetype i = spans.size() - 1; i >= 0; --i) {
      cur.setPosition(spans[i].first);
      cur.setPosition(spans[i].first + spans[i].second, QTextCursor::KeepAnchor);
      cur.removeSelectedText();
    }
  }
  // What the page named stays out of the document, loaded or not.
  for (const QTextFormat& f : ADoc.allFormats()) {
    // The document's format list still holds the formats of pictures just removed, which is where
    // their names come from. An empty resource is stored under each name.
    if (f.isImageFormat()) ADoc.addResource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()), QVariant());
  }
}

// The word-processor formats of other programs: never read as text, whatever their first
// bytes look like.
bool IsOfficeExt(const QString& AExt) {
  static const QStringList kinds{
      QStringLiteral("rtf"),  QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("docm"),
      QStringLiteral("dot"),  QStringLiteral("dotx"), QStringLiteral("odt"),  QStringLiteral("ott"),
      QStringLiteral("fodt"), QStringLiteral("sxw"),  QStringLiteral("wri"),  QStringLiteral("wpd"),
      QStringLiteral("wps"),  QStringLiteral("abw")};
  // An exact comparison: the caller passes the extension in lower case and without its dot.
  return kinds.contains(AExt);
}

}  // namespace

QTextDocument& TEditorBM::RvfConvert() const {
  // Fails when no converter editor was set or when it has been destroyed since. Fetch the document
  // anew for each conversion instead of keeping the reference.
  qvExc::Assert(!FRvfConvert.isNull(), QStringLiteral("FRvfConvert is nil"));
  return *FRvfConvert->document();
}

// Chooses the reader by extension first and by content last. "notes.log" holding plain text goes
// to the text reader, while "letter.DOC" becomes "doc" and goes to the converter without its bytes
// being examined. The document is cleared before reading, so after a failure the previous content
// is gone. The error is logged with the file name and passed on to the caller.
void TEditorBM::LoadIntoRichView(const QString& AFile) {
  try {
    QTextDocument& doc = RvfConvert();
    doc.clear();
    const QString ext = QFileInfo(AFile).suffix().toLower();
    if (ext == QLatin1String("rvf")) {
      QFile f(AFile);
      bool ok = f.open(QIODevice::ReadOnly);
      if (ok) {
        try {
          qvRichView::DecodeBody(f.readAll(), doc);
        } catch (const ERvfFormatError&) {
          // A file that cannot be opened and one that is not in our format end in the same message
          // below; other exceptions pass through unchanged.
          ok = false;
        }
      }
      qvExc::Verify(ok, QStringLiteral("FRvfConvert.LoadRVF fail"));
    } else if (ext == QLatin1String("rtf")) {
      LoadRtfIntoRV(AFile);
    } else if (ext == QLatin1String("html") || ext == QLatin1String("htm") || ext == QLatin1String("hml")) {
      // The pictures would be dropped at once: they are not read at all.
      qvRichView::LoadHtmlFile(doc, AFile, false /*ATakePictures*/);
      RemovePictures(doc);
    } else if (!IsOfficeExt(ext) && qvTextDig::IsTextFile(AFile)) {
      LoadTextIntoRV(AFile);
    } else {
      LoadOfficeFile(AFile);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Load file into TRichView failed! filename= %s"), {AFile});
    throw;
  }
}

void TEditorBM::LoadRtfIntoRV(const QString& AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EInOutError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, f.errorString()}), ENOENT);
  // The whole file is held while it is read: a size no document comes near is refused.
  if (f.size() > kMaxRtfFile)
    throw EInOutError(Format(QStringLiteral("The file \"%s\" is too large to be read as RTF."), {AFileName}), EFBIG);
  // Asks for one byte more than the limit: a file that grew after the size test then returns too
  // many bytes and is refused, instead of being cut off unnoticed.
  const QByteArray bytes = f.read(kMaxRtfFile + 1);
  if (f.error() != QFileDevice::NoError || bytes.size() > kMaxRtfFile)
    throw EInOutError(Format(QStringLiteral("Cannot read file \"%s\". %s"), {AFileName, f.errorString()}), EIO);
  qvRtf::ReadRtf(bytes, RvfConvert());
}

void TEditorBM::LoadOfficeFile(const QString& AFile) {
  // Without a converter the document would stay empty and pass for the file's content.
  const tlOfficeConv::TConvertFunc convert = tlOfficeConv::Converter();
  qvExc::Verify(static_cast<bool>(convert), qvMls::UIText(STR_EB_NoConverter), {AFile});
  QTemporaryDir work;  // private (0700), removed with what the converter left in it
  qvExc::Verify(work.isValid(), qvMls::UIText(STR_EB_ConvertFailed), {AFile, work.errorString()});
  // The result names an HTML file, normally inside the work folder, so that folder must live until
  // LoadHtmlFile has read it.
  const QString html = convert(AFile, work.path(), tlOfficeConv::kTimeOutMS);
  QTextDocument& doc = RvfConvert();
  doc.clear();
  qvRichView::LoadHtmlFile(doc, html);
  // The pictures were loaded with the page here and are taken out afterwards.
  RemovePictures(doc);
}

void TEditorBM::LoadTextIntoRV(const QString& AFileName) {
  // The whole file goes into memory twice (its lines, then the document): one huge log
  // must not end the program, nor the folder import it is part of.
  const std::int64_t size = QFileInfo(AFileName).size();
  // Tested before the file is opened; a size equal to the limit still passes. The message shows
  // both sizes.
  qvExc::Verify(size <= kMaxRichTextSize, qvMls::UIText(STR_EB_TextTooLarge),
                {TCU::GetSizeDesc(size), TCU::GetSizeDesc(kMaxRichTextSize), AFileName});
  TStringList lines;
  lines.LoadFromFile(AFileName);  // the byte-order mark, else UTF-8, else Windows-1252
  QTextDocument& doc = RvfConvert();
  doc.clear();
  QTextCursor cur(&doc);
  for (int i = 0; i < lines.Count(); ++i) {
    // A block break goes before each line but the first, because a cleared document already has
    // one block. Three lines need two breaks; a break before the first would leave an empty
    // paragraph on top. The formats are given explicitly so that each line starts plain.
    if (i > 0) cur.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cur.insertText(lines[i], QTextCharFormat());
  }
}

void TEditorBM::LoadIntoBrowsor(const QString& AFile, int, THtmlText& AHtmlTxt) {
  try {
    // Emptied before the file is opened, so after a failure the caller does not find an earlier
    // page's text.
    AHtmlTxt.Clear();
    TFileStream stream(AFile, TFileMode::fmOpen, TFileAccess::faRead);
    TqvMSHTMLParser parser;
    parser.GetDocTextFrMhtStream(stream, AHtmlTxt);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Load file into browser error, AFile=%s"), {AFile});
    throw;
  }
}

QString TEditorBM::GeTextFrRvfStream(TStream& AStream) {
  // Fetched before the stream is read, so a missing converter editor fails at once.
  QTextDocument& doc = RvfConvert();
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const std::int64_t n = AStream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  QString text;
  try {
    qvRichView::DecodeBody(bytes, doc);
    text = qvRichView::PlainText(doc);  // NUL characters and pictures as blanks
  } catch (...) {
    // Cleared on failure as on success: the shared document should neither keep a large body in
    // memory nor show a partly decoded one to its next user.
    doc.clear();
    throw;
  }
  doc.clear();
  return text;
}

QString TEditorBM::GeTextFrRvfFile(const QString& ARvfFile) {
  TFileStream stream(ARvfFile, TFileMode::fmOpen, TFileAccess::faRead);
  return GeTextFrRvfStream(stream);
}

// Answers a request for a file's plain text by writing "Text" and "Succ" into the message the
// worker sent. Only web archives and our own rich-text files are served; another extension is an
// error. The inner handler reports a failure through the message, while the outer one covers the
// case where the message itself cannot be used.
void TEditorBM::ProdAM_NeedPureText(TMessage& AMsg) {
  // Declared outside both try blocks, so either handler can name the file in the log.
  QString file;
  try {
    const TGenMessage msg = TGenMessage::From(AMsg);
    file = msg.PVS(QStringLiteral("FileName"));
    try {
      const QString ext = QFileInfo(file).suffix();
      if (ext.compare(QLatin1String("mht"), Qt::CaseInsensitive) == 0) {
        THtmlText html;
        LoadIntoBrowsor(file, 120000, html);
        msg.SetParam(QStringLiteral("Text"), html.BodyText);
        // Set after the text is in place, so success is not announced for an answer that could not
        // be written.
        msg.SetParam(QStringLiteral("Succ"), true);
      } else if (ext.compare(QLatin1String("rvf"), Qt::CaseInsensitive) == 0) {
        msg.SetParam(QStringLiteral("Text"), GeTextFrRvfFile(file));
        msg.SetParam(QStringLiteral("Succ"), true);
      } else {
        qvExc::RaiseUnhandled(QStringLiteral("FileName = %s"), {file});
      }
    } catch (...) {
      const std::exception_ptr exc = std::current_exception();
      // On failure "Text" carries the error message and "Succ" is left alone, so the receiver must
      // look at "Succ" before using the text.
      msg.SetParam(QStringLiteral("Text"), qvExcBoundary::MessageOf(exc));
      logger().Exc(exc, QStringLiteral("ProdAM_NeedPureText fail! FileName = %s"), {file});
    }
  } catch (...) {
    // Not even the parameters could be read or written: nothing may reach the worker.
    logger().Exc(std::current_exception(), QStringLiteral("ProdAM_NeedPureText fail! FileName = %s"), {file});
  }
}

// ---- The clipboard ----

const QString& TEditorBM::RvfMimeType() {
  static const QString type = QStringLiteral("application/x-tessaloon-rvf");
  return type;
}

const QStringList& TEditorBM::RtfMimeTypes() {
  static const QStringList types{QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                                 QStringLiteral("text/richtext")};
  return types;
}

// The order of RtfMimeTypes decides when several names are offered; an empty string means there is
// no RTF.
QString TEditorBM::RtfMimeTypeOf(const QMimeData* AData) {
  if (!AData) return {};
  for (const QString& type : RtfMimeTypes())
    if (AData->hasFormat(type)) return type;
  return {};
}

bool TEditorBM::HasRvfSupportedCF(const QMimeData* AData) {
  if (!AData) return false;
  // HTML, our container, RTF, a URL, Unicode text, a file list, then pictures (bitmap,
  // device-independent bitmap and its version 5 are all images here). The metafile
  // formats have no counterpart.
  const QString formats[] = {QStringLiteral("text/html"), RvfMimeType(),          QStringLiteral("text/rtf"),
                             QStringLiteral("application/rtf"), QStringLiteral("text/uri-list"),
                             QStringLiteral("text/plain")};
  for (const QString& f : formats)
    if (AData->hasFormat(f)) return true;
  // Catches text/richtext, which the list above does not name.
  if (!RtfMimeTypeOf(AData).isEmpty() || AData->hasImage()) return true;
  // Data that offers just an encoded picture, such as image/png, counts too.
  for (const QString& f : AData->formats())
    if (f.startsWith(QLatin1String("image/"))) return true;
  return false;
}

bool TEditorBM::HasRvfSupportedCF() { return HasRvfSupportedCF(QGuiApplication::clipboard()->mimeData()); }

// ---- Colour menus and the editor icons ----

namespace {

/// What a colour item shows in its menu: the caption, in the item's colour unless plain.
class TColorItemWidget final : public QWidget {
 public:
  explicit TColorItemWidget(TColorMenuItem* AItem) : FItem(AItem) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(fontMetrics().height() + 6);
    setMinimumWidth(fontMetrics().horizontalAdvance(AItem->text()) + 24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (underMouse()) p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(170));
    QColor c = palette().color(QPalette::WindowText);
    if (!FItem->Plain()) {
      const TColor stored = FItem->Color();
      // clNone would turn into a transparent colour and the caption could not be seen, so it is
      // drawn in the normal text colour.
      c = tlColorCodec::IsNone(stored) ? palette().color(QPalette::WindowText) : tlColorCodec::ToQColor(stored);
    }
    p.setPen(c);
    p.drawText(rect().adjusted(12, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
               FItem->text());
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* AEvent) override {
    // A release outside the item does nothing, so the user can press, move away and let go without
    // choosing.
    if (AEvent->button() != Qt::LeftButton || !rect().contains(AEvent->position().toPoint())) return;
    // The menu is hidden by hand, before the trigger, so a dialog opened by the click does not
    // compete with an open popup. Hiding may run code that destroys the item, hence the guarded
    // copy.
    QPointer<TColorMenuItem> item = FItem;
    if (auto* menu = qobject_cast<QMenu*>(parentWidget())) menu->hide();
    if (item) item->trigger();
  }

 private:
  // Not guarded: the item owns this widget as its default widget and deletes it, so it outlives
  // the widget.
  TColorMenuItem* FItem;
};

TEditorBM::TColorPicker& ColorPicker() {
  static TEditorBM::TColorPicker picker;
  return picker;
}

TEditorBM::TSaveTextDialog& SaveTextDialog() {
  static TEditorBM::TSaveTextDialog dialog;
  return dialog;
}

}  // namespace

TColorMenuItem::TColorMenuItem(QObject* AParent, const QString& ACaption, bool APlain)
    : QWidgetAction(AParent), FPlain(APlain) {
  setText(ACaption);
}

// The value is kept as a 64-bit number because system colours such as 0xFF000008 do not fit a
// signed 32-bit one. An item without a stored colour reports clNone.
TColor TColorMenuItem::Color() {
  const TVariant v = GetDVV(QStringLiteral("Color"));
  return v.IsNullOrEmpty() ? clNone : static_cast<TColor>(v.AsInt64());
}

// An empty picker brings the standard colour dialog back.
void TEditorBM::SetColorPicker(TColorPicker APicker) { ColorPicker() = std::move(APicker); }

// Blue is the high byte, so 0x0000FF is red and 0xC07000 a blue. The first entry must stay the
// automatic colour, because CreateColorItem gives the first item the special caption.
const std::vector<TColor>& TEditorBM::TextColors() {
  static const std::vector<TColor> colors = {tlColorCodec::clWindowText, 0x0000C0, 0x0000FF, 0x00C0FF,
                                             0x00FFFF, 0x50D092, 0x50B000, 0xF0B000,
                                             0xC07000, 0x602000, 0xA03070};
  return colors;
}

const std::vector<TColor>& TEditorBM::BackColors() {
  static const std::vector<TColor> colors = {clNone,   0xF2F2F2, 0xE1ECEE, 0xC3D9DD, 0xF1D9C6, 0xF1E5DB,
                                             0xDBDBF2, 0xDDF1EA, 0xECDFE5, 0xF3EEDA, 0xD9E9FD};
  return colors;
}

// Adds one item per colour and, if asked, a last one that lets the user pick any colour. The items
// are children of the menu and go with it. The clicked item is handed to the handler, which reads
// the colour from it.
void TEditorBM::CreateColorItem(const std::vector<TColor>& ArrColors, QMenu* AParentItem,
                                const TColorClick& AClickEvent, bool AFirstIsTrn, bool AIncMoreColor) {
  qvExc::Assert(AParentItem != nullptr, QStringLiteral("AParentItem is nil"));
  const auto add = [&](TColorMenuItem* AItem, const TColorClick& AOnClick) {
    AItem->setDefaultWidget(new TColorItemWidget(AItem));
    AParentItem->addAction(AItem);
    // The item is also the connection's context, so the connection ends with it. The handler is
    // copied, since the caller's may be gone by the time of the click.
    QObject::connect(AItem, &QAction::triggered, AItem, [AItem, AOnClick] {
      if (AOnClick) AOnClick(AItem);
    });
  };
  for (std::size_t i = 0; i < ArrColors.size(); ++i) {
    const bool first = i == 0;
    const QString caption = !first ? QStringLiteral("◇■◇■◇■◇")
                                   : qvMls::UIText(AFirstIsTrn ? STR_EB_Transparent : STR_EB_Auto);
    auto* item = new TColorMenuItem(AParentItem, caption, first);
    // With AFirstIsTrn the first item stores clNone whatever the table says; otherwise it stores
    // the table's first colour under the caption for automatic.
    item->SetDVV(QStringLiteral("Color"), static_cast<std::int64_t>(first && AFirstIsTrn ? clNone : ArrColors[i]));
    add(item, AClickEvent);
  }
  if (AIncMoreColor) {
    FColorItemClick = AClickEvent;
    auto* more = new TColorMenuItem(AParentItem, TSH::SimpleText(qvMls::UIText(STR_EB_MoreColors)), true);
    // The picker may run an event loop in which the module is destroyed; the guarded pointer lets
    // the lambda notice that afterwards.
    QPointer<TEditorBM> self = this;
    add(more, [self](QObject* AItem) {
      auto* item = static_cast<TColorMenuItem*>(AItem);
      QColor chosen = tlColorCodec::ToQColor(item->Color());
      const TColorPicker& picker = ColorPicker();
      // A picker set through SetColorPicker changes the colour in place and returns whether the
      // user accepted. With the dialog, an invalid colour means cancel and leaves the previous
      // one.
      const bool ok = picker ? picker(chosen) : [&] {
        const QColor c = QColorDialog::getColor(chosen.isValid() ? chosen : QColor(Qt::black));
        if (c.isValid()) chosen = c;
        return c.isValid();
      }();
      if (!ok || !self) return;
      // Stored before the handler runs, because the handler reads it from the item. It is also the
      // colour the picker starts from next time.
      item->SetDVV(QStringLiteral("Color"), static_cast<std::int64_t>(tlColorCodec::FromQColor(chosen)));
      if (self->FColorItemClick) self->FColorItemClick(item);
    });
  }
  // The menu's window is white behind the coloured captions.
  QPalette pal = AParentItem->palette();
  pal.setColor(QPalette::Window, Qt::white);
  AParentItem->setPalette(pal);
}

void TEditorBM::UpdateColorIcon(int AIndex, TColor ANewColor) {
  TqvImageList* icons = iglEdtrIcon();
  // An index outside the icon list, or beyond the icons as loaded, is ignored.
  if (!icons || !icons->Valid(AIndex) || AIndex >= FEdtrIconsAsLoaded.size()) return;
  // Drawn from the icon as loaded, so a second colour replaces the first bar and the
  // picture above it never moves.
  QPixmap pic(icons->Width(), icons->Height());
  // A new pixmap starts with undefined content, so it is cleared before the icon is drawn over it.
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.drawPixmap(0, 0, FEdtrIconsAsLoaded[AIndex]);
  // Both corner points belong to the rectangle: 1 to 14 and 12 to 15 make a bar 14 wide and 4
  // high, at the bottom of a 16 by 16 icon.
  p.fillRect(QRect(QPoint(1, 12), QPoint(14, 15)),
             tlColorCodec::IsNone(ANewColor) ? QColor(Qt::white) : tlColorCodec::ToQColor(ANewColor));
  // Painting has to end before the pixmap is handed to the list.
  p.end();
  icons->Replace(AIndex, pic);
}

QFontDialog* TEditorBM::fdCom() {
  // Built on first use, and again if the main window was destroyed and took the dialog with it.
  if (!FFontDialog) {
    FFontDialog = new QFontDialog(tlShellIntf::MainForm() ? tlShellIntf::MainForm()->Window() : nullptr);
    // Qt's own dialog, whose family box lists only the installed fonts and shows the
    // effects; its size box takes 1 to 72 points (the only field that takes a number).
    FFontDialog->setOption(QFontDialog::DontUseNativeDialog);
    for (QLineEdit* edit : FFontDialog->findChildren<QLineEdit*>()) {
      if (auto* sizes = qobject_cast<QIntValidator*>(const_cast<QValidator*>(edit->validator())))
        sizes->setRange(kFontSizeMin, kFontSizeMax);
    }
  }
  return FFontDialog.data();
}

// ---- Log views ----

void TEditorBM::AddLog(QTextEdit* ALogView, const QString& LogText, const TVarRecs& Args, TqvLogLevel ALevel) {
  qvExc::Assert(ALogView != nullptr, QStringLiteral("ALogView is nil"));
  QTextDocument* doc = ALogView->document();
  const bool empty = doc->isEmpty();
  // An empty document still reports one block, so it is counted as zero lines here.
  const int count = empty ? 0 : doc->blockCount();
  if (count > 200) {
    // The oldest three quarters go (lines 0 to count div 4 * 3 - 1).
    QTextCursor cut(doc);
    cut.movePosition(QTextCursor::Start);
    // The division comes first: 201 lines give 50 * 3 = 150 removed and 51 kept. The selection
    // ends at the start of the first kept line, so the line breaks between go too.
    cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count / 4 * 3);
    cut.removeSelectedText();
  }
  // The styles of the log views by level: normal, red, olive, blue; Arial 10.
  QTextCharFormat fmt;
  fmt.setFontFamilies({QStringLiteral("Arial")});
  fmt.setFontPointSize(10);
  switch (ALevel) {
    case TqvLogLevel::llError:
      fmt.setForeground(QColor(Qt::red));
      break;
    case TqvLogLevel::llWarning:
      fmt.setForeground(QColor(0x80, 0x80, 0x00));
      break;
    case TqvLogLevel::llInfo:
      fmt.setForeground(QColor(Qt::blue));
      break;
    default:
      fmt.setForeground(ALogView->palette().color(QPalette::Text));
      break;
  }
  QTextCursor cur(doc);
  cur.movePosition(QTextCursor::End);
  // An empty view already has a line to write on; a new block there would leave a blank one at the
  // top.
  if (!doc->isEmpty()) cur.insertBlock();
  // Without arguments the text is taken as it stands, so a percent sign in a ready-made message is
  // not read as a format.
  cur.insertText(Args.empty() ? LogText : Format(LogText, Args), fmt);
  // The view takes over the cursor at the end, so it scrolls to the new line; a selection the user
  // had made is lost.
  ALogView->setTextCursor(cur);
  ALogView->ensureCursorVisible();
}

void TEditorBM::ClearLog(QTextEdit* ALogView) {
  qvExc::Assert(ALogView != nullptr, QStringLiteral("ALogView is nil"));
  ALogView->clear();
}

void TEditorBM::SetSaveTextDialog(TSaveTextDialog ADialog) { SaveTextDialog() = std::move(ADialog); }

void TEditorBM::SaveLog(QTextEdit* ALogView, const QString& ABaseFN) {
  qvExc::Assert(ALogView != nullptr, QStringLiteral("ALogView is nil"));
  // The time stamp keeps the proposed names of logs saved one after another apart.
  QString file = ABaseFN + qvDateTimeHelper::ToTimeStampStr(qvTypes::FromQDateTime(QDateTime::currentDateTime())) + QStringLiteral(".txt");
  bool utf8 = false;
  if (!SelectSaveTextFile(file, utf8)) return;
  qvRichView::SaveTextToFile(*ALogView->document(), file, utf8);
}

bool TEditorBM::SelectSaveTextFile(QString& AFileName, bool& AUtf8) {
  AUtf8 = false;
  // A dialog set through SetSaveTextDialog replaces everything below: its name and encoding are
  // returned as given, and no extension is added.
  if (const TSaveTextDialog& dialog = SaveTextDialog()) return dialog(AFileName, AUtf8);
  // The filter names the encoding: the design's "ANSI" (UTF-8 here, without a mark)
  // or "UTF-8" (with the mark).
  const QString filter = qvMls::UIText(STR_EB_TextFilesFilter).section(u'|', 0, 0);
  const QString ansi = filter + QStringLiteral(" - ") + qvMls::UIText(STR_EB_EncAnsi);
  const QString withMark = filter + QStringLiteral(" - ") + qvMls::UIText(STR_EB_EncUtf8);
  QString chosen;
  QWidget* owner = tlShellIntf::MainForm() ? tlShellIntf::MainForm()->Window() : nullptr;
  QString file = QFileDialog::getSaveFileName(owner, QString(), AFileName,
                                              ansi + QStringLiteral(";;") + withMark, &chosen);
  if (file.isEmpty()) return false;
  // The dialog returns the chosen filter as text, so the two filter texts must differ for the
  // encoding to be recognised.
  AUtf8 = chosen == withMark;
  // "log" becomes "log.txt"; a name that has an extension, such as "log.dat", keeps it.
  if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".txt");
  // Written on success only: after a cancel the caller's name is unchanged, though AUtf8 was
  // already set to false.
  AFileName = file;
  return true;
}

// ---- The shared print settings.

void TEditorBM::RVAControlPanel1MarginsChanged() {
  // Posted rather than delivered at once, so the editor frame reacts after the code that changed
  // the margins has finished.
  qvGenMsg::TryDeliverMsg(QStringLiteral("RvfEditorFrame"), AM_MarginsChanged, 0, 0, true /*post*/);
}

void TEditorBM::RVPrint1SendingToPrinter(int APageCompleted, int AStep) {
  IZorvikForm* main = tlShellIntf::MainForm();
  QWidget* window = main ? main->Window() : nullptr;
  // Without a main window there is nowhere to show progress, and printing goes on silently.
  if (!window) return;
  QStatusTipEvent tip(tlRvActions::GetPrintingMessage(APageCompleted, AStep));
  // Sent, not posted, because the event lives on this stack frame. A main window shows such a tip
  // in its status bar, like the tip of a menu item.
  QCoreApplication::sendEvent(window, &tip);
}
