/*
 * Shows a file or folder on one page of a stack: facts, text, a browser view or a hexadecimal
 * dump. Open clears the previous preview, notes the path and picks the page by the selected mode;
 * automatic mode tries text, browser and dump until one succeeds. ClearPreview undoes this by the
 * page on show, deletes the wrapper page made for a picture and, when Config asked for it, the
 * file itself. ReOpen and SendRePreviewMsg therefore switch that deletion off while they clear. A
 * stored list, Qt's MIME types and the file-type table decide in turn what counts as text.
 */
#include "tlPrvwFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlPrvwDump.h"
#include "ui/qvDynProps.h"
#include "ui/qvHtmlView.h"
#include "ui/qvSendInputHelper.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMutex>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

constexpr int kGroupWebDoc = 6;     // TB_FILETYPE group of web documents
constexpr int kGroupSource = 101;   // program source code
constexpr int kGroupPicture = 104;  // pictures
// Configuration value with the extensions the user marked as text, joined by ";" and without dots,
// such as "log;cfg".
const QString kPrvwAsText = QStringLiteral("USR.PrvwAsText");

/// Extensions without a previewer, kept until the program ends.
QSet<QString>& NoHandlerExts() {
  // One set for all frames of the process: an extension put here skips the MIME lookup and its
  // warning from then on.
  static QSet<QString> exts;
  return exts;
}

/// The extension's group in the notebase's file-type table (-1 for none).
int FileTypeGroup(const QString& AExt) {
  // The callers pass the extension in lower case and without its dot.
  const TVariant v = gsvc.MainDB()->QueryValue(QStringLiteral("select FN_PRTID from TB_FILETYPE where FC_EXT=?"), {},
                                               true, {AExt});
  return v.IsNullOrEmpty() ? -1 : int(v.AsInt64());
}

// Empty items are dropped, so "a;;b" gives two extensions and an empty value gives none.
QStringList SplitExtList(const QString& AList) { return AList.split(u';', Qt::SkipEmptyParts); }

/// A box of the hexadecimal view. A text document keeps lines apart as blocks, which copy
/// out with LF; what is copied or dragged out of this box has the dump's CR LF line ends.
class TDumpTextEdit final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  QMimeData* createMimeDataFromSelection() const override {
    QString text = textCursor().selection().toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    auto* data = new QMimeData;
    data->setText(text);
    return data;
  }
};

QString TimeText(const QDateTime& ATime) {
  // An invalid time, such as a creation time the file system does not record, leaves the field
  // empty.
  return ATime.isValid() ? ATime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QLineEdit* ReadOnlyEdit(QWidget* AParent) {
  auto* e = new QLineEdit(AParent);
  e->setReadOnly(true);
  return e;
}

QCheckBox* ReadOnlyCheck(QWidget* AParent) {
  auto* c = new QCheckBox(AParent);
  // A check box has no read-only state. Letting the mouse through and refusing the focus keeps the
  // user from changing it without greying it out; setChecked from the code still works.
  c->setAttribute(Qt::WA_TransparentForMouseEvents);
  c->setFocusPolicy(Qt::NoFocus);
  return c;
}

/// The read-only fields' background, 0xF9EADB as 0x00BBGGRR.
void PaintReadOnly(QWidget* AWidget) {
  QPalette p = AWidget->palette();
  // QColor takes red, green and blue in this order, so the bytes of the value above appear
  // reversed.
  p.setColor(QPalette::Base, QColor(0xDB, 0xEA, 0xF9));
  AWidget->setPalette(p);
}

}  // namespace

// The one id CreatePreviewHandler accepts; the lookups return an empty string for an extension
// without a previewer.
const QString& TPreviewFrame::TextPreviewerId() {
  static const QString id = QStringLiteral("text");
  return id;
}

// Builds the pages and the console without any texts; _Localize fills these in at the end and
// finds the labels by their place in the layouts. Moving a widget here means changing the
// positions there too.
TPreviewFrame::TPreviewFrame(QWidget* AOwner) : TBaseFrame(AOwner) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  pgcPreview = new QStackedWidget(this);
  lay->addWidget(pgcPreview, 1);

  // Facts of the file or folder.
  shtBaseInfo = new QWidget(pgcPreview);
  auto* grid = new QGridLayout(shtBaseInfo);
  edtFileName = ReadOnlyEdit(shtBaseInfo);
  edtFolderName = ReadOnlyEdit(shtBaseInfo);
  edtSize = ReadOnlyEdit(shtBaseInfo);
  dtpCreate = ReadOnlyEdit(shtBaseInfo);
  dtpModified = ReadOnlyEdit(shtBaseInfo);
  dtpAccess = ReadOnlyEdit(shtBaseInfo);
  chkReadOnly = ReadOnlyCheck(shtBaseInfo);
  ckbHidden = ReadOnlyCheck(shtBaseInfo);
  ckbSystem = ReadOnlyCheck(shtBaseInfo);
  ckbDirectory = ReadOnlyCheck(shtBaseInfo);
  ckbSymLink = ReadOnlyCheck(shtBaseInfo);
  int row = 0;
  // The fields take rows 0 to 5 in this order, which the label texts in _Localize repeat. The
  // check boxes follow in row 6, and the empty row 7 gets the spare height.
  for (QLineEdit* e : {edtFileName, edtFolderName, edtSize, dtpCreate, dtpModified, dtpAccess}) {
    PaintReadOnly(e);
    grid->addWidget(new QLabel(shtBaseInfo), row, 0);
    grid->addWidget(e, row++, 1);
  }
  auto* checks = new QHBoxLayout;
  for (QCheckBox* c : {chkReadOnly, ckbHidden, ckbSystem, ckbDirectory, ckbSymLink}) checks->addWidget(c);
  checks->addStretch();
  grid->addLayout(checks, row++, 0, 1, 2);
  grid->setRowStretch(row, 1);
  pgcPreview->addWidget(shtBaseInfo);

  // The built-in text previewer.
  shtPrvwHdr = new QWidget(pgcPreview);
  auto* hdrLay = new QVBoxLayout(shtPrvwHdr);
  hdrLay->setContentsMargins(0, 0, 0, 0);
  mmPrvwText = new QPlainTextEdit(shtPrvwHdr);
  mmPrvwText->setReadOnly(true);
  mmPrvwText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Turns off the box's built-in menu and has it emit customContextMenuRequested, which opens
  // ppmPreview below.
  mmPrvwText->setContextMenuPolicy(Qt::CustomContextMenu);
  hdrLay->addWidget(mmPrvwText);
  pgcPreview->addWidget(shtPrvwHdr);
  ppmPreview = new QMenu(this);
  actSelectAll = ppmPreview->addAction(QString());
  actCopy = ppmPreview->addAction(QString());
  actCopyAll = ppmPreview->addAction(QString());
  // The handlers that do real work run through RunGuarded, since Qt does not support exceptions
  // that leave a slot and pass through its event loop.
  connect(ppmPreview, &QMenu::triggered, this,
          [this](QAction* AAction) { qvExcBoundary::RunGuarded([&] { _PopupCommand(AAction); }); });
  connect(mmPrvwText, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& APos) { ppmPreview->popup(mmPrvwText->mapToGlobal(APos)); });

  // The browser's page; the browser itself comes on first use.
  shtEmbWB = new QWidget(pgcPreview);
  auto* wbLay = new QVBoxLayout(shtEmbWB);
  wbLay->setContentsMargins(0, 0, 0, 0);
  pgcPreview->addWidget(shtEmbWB);

  // The hexadecimal view: offsets and bytes, characters on the right.
  shtBinary = new QWidget(pgcPreview);
  auto* binLay = new QHBoxLayout(shtBinary);
  binLay->setContentsMargins(0, 0, 0, 0);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Without wrapping and in one fixed font, a line of bytes stays level with its characters in the
  // other box.
  for (QPlainTextEdit** m : {&mmPreview, &mmPreview2}) {
    *m = new TDumpTextEdit(shtBinary);
    (*m)->setReadOnly(true);
    (*m)->setLineWrapMode(QPlainTextEdit::NoWrap);
    (*m)->setFont(fixed);
    PaintReadOnly(*m);
  }
  binLay->addWidget(mmPreview, 3);
  binLay->addWidget(mmPreview2, 1);
  pgcPreview->addWidget(shtBinary);

  // The console: mode, extension, text mark, fit items.
  pnlConsole = new QWidget(this);
  auto* con = new QHBoxLayout(pnlConsole);
  con->setContentsMargins(2, 2, 2, 2);
  rdgPrvwMode = new QGroupBox(pnlConsole);
  auto* modes = new QHBoxLayout(rdgPrvwMode);  // three columns
  grpPrvwMode = new QButtonGroup(this);
  // The ids 0 to 2 are cast to TPreviewMode by GetSelMode, so the enumerators, this order and the
  // texts in _Localize must agree.
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(rdgPrvwMode);
    grpPrvwMode->addButton(r, i);
    modes->addWidget(r);
  }
  grpPrvwMode->button(int(TPreviewMode::pmBaseInfo))->setChecked(true);
  // idClicked comes from the user's clicks, not from setChecked, so SetSelMode starts no new
  // preview.
  connect(grpPrvwMode, &QButtonGroup::idClicked, this,
          [this](int) { qvExcBoundary::RunGuarded([this] { SendRePreviewMsg(); }); });
  con->addWidget(rdgPrvwMode);
  con->addWidget(new QLabel(pnlConsole));
  edtFileExt = ReadOnlyEdit(pnlConsole);
  edtFileExt->setMaximumWidth(80);
  PaintReadOnly(edtFileExt);
  con->addWidget(edtFileExt);
  ckbPrvwAsText = new QCheckBox(pnlConsole);
  connect(ckbPrvwAsText, &QCheckBox::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { _PrvwAsTextClick(); }); });
  con->addWidget(ckbPrvwAsText);
  tbFitMode = new QToolBar(pnlConsole);
  tbFitMode->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* fitGroup = new QActionGroup(this);
  int fit = 0;
  // Each action carries its number, 0 to 3 in this order, as the dynamic value "FitMode", which
  // FitMode() casts back to TFitMode. The texts in _Localize follow the same order.
  for (TDynPropsAction** a : {&tbiFitWindow, &tbiFitImage, &tbiFitWidth, &tbiFitHeight}) {
    *a = new TDynPropsAction(fitGroup);
    (*a)->setCheckable(true);
    (*a)->SetDVV(QStringLiteral("FitMode"), fit++);
    tbFitMode->addAction(*a);
  }
  tbiFitImage->setChecked(true);
  // The fit is handed over when a picture's wrapper page is made, so a new choice has to open the
  // file again.
  connect(fitGroup, &QActionGroup::triggered, this, [this] { qvExcBoundary::RunGuarded([this] { ReOpen(); }); });
  tbFitMode->setVisible(false);
  con->addWidget(tbFitMode);
  con->addStretch();
  lay->addWidget(pnlConsole);

  _Localize();
  _ShowPage(shtBaseInfo);
}

TPreviewFrame::~TPreviewFrame() {
  if (qvSmpSglt::gQuorvExitCode.load() == qvSmpSglt::ecForceExit) return;
  // An exception that left the destructor would end the program, so it is logged here instead.
  try {
    ClearPreview();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TPreviewFrame.Destroy"), {});
  }
}

void TPreviewFrame::_Localize() {
  using qvMls::UIText;
  actSelectAll->setText(UIText(STR_PRV_SelectAll));
  actCopy->setText(UIText(STR_PRV_Copy));
  actCopyAll->setText(UIText(STR_PRV_CopyAll));
  rdgPrvwMode->setTitle(UIText(STR_PRV_PreviewMode));
  // Item 1 of the console's layout is the label between the mode box and the extension field.
  static_cast<QLabel*>(pnlConsole->layout()->itemAt(1)->widget())->setText(UIText(STR_PRV_Extension));
  ckbPrvwAsText->setText(UIText(STR_PRV_ForceAsText));
  const int modeTexts[] = {STR_PRV_BasicInfo, STR_PRV_AutoDetect, STR_PRV_AsBinary};
  for (int i = 0; i < 3; ++i) grpPrvwMode->button(i)->setText(UIText(modeTexts[i]));
  const int labels[] = {STR_PRV_FileName, STR_PRV_FolderName, STR_PRV_FileSize,
                        STR_PRV_CreateDate, STR_PRV_UpdateDate, STR_PRV_LastAccess};
  auto* grid = static_cast<QGridLayout*>(shtBaseInfo->layout());
  for (int i = 0; i < 6; ++i) static_cast<QLabel*>(grid->itemAtPosition(i, 0)->widget())->setText(UIText(labels[i]));
  chkReadOnly->setText(UIText(STR_PRV_ReadOnly));
  ckbHidden->setText(UIText(STR_PRV_Hidden));
  ckbSystem->setText(UIText(STR_PRV_SystemFile));
  ckbDirectory->setText(UIText(STR_PRV_Directory));
  ckbSymLink->setText(UIText(STR_PRV_SymLink));
  const int fits[] = {STR_PRV_FitWindow, STR_PRV_FitImage, STR_PRV_FitWidth, STR_PRV_FitHeight};
  int i = 0;
  for (QAction* a : {tbiFitWindow, tbiFitImage, tbiFitWidth, tbiFitHeight}) {
    a->setText(UIText(fits[i]));
    a->setToolTip(UIText(fits[i++]));
  }
}

// The current page also serves as state: ClearPreview chooses by it what to clear, and GetCurMode
// and resizeEvent read it.
void TPreviewFrame::_ShowPage(QWidget* APage) { pgcPreview->setCurrentWidget(APage); }

// Creates the browser on the first call. When the engine cannot start, the result is null, and
// stays so on later calls because the existing label stops another try; callers have to check it.
QWebEngineView* TPreviewFrame::Browser() {
  if (!ewbPreview && !lblNoBrowser) {
    // An engine that cannot start would end the program: the page says why instead.
    if (const QString why = qvHtml::WebEngineUnavailable(); !why.isEmpty()) {
      lblNoBrowser = new QLabel(Format(qvMls::UIText(STR_WebViewUnavailable), {why}), shtEmbWB);
      lblNoBrowser->setObjectName(QStringLiteral("lblNoBrowser"));
      lblNoBrowser->setAlignment(Qt::AlignCenter);
      lblNoBrowser->setWordWrap(true);
      shtEmbWB->layout()->addWidget(lblNoBrowser);
      return nullptr;
    }
    ewbPreview = new QWebEngineView(shtEmbWB);
    qvHtml::SetAsPureHtmlViewer(*ewbPreview);
    shtEmbWB->layout()->addWidget(ewbPreview);
  }
  return ewbPreview;
}

TFitMode TPreviewFrame::FitMode() const {
  for (TDynPropsAction* a : {tbiFitWindow, tbiFitImage, tbiFitWidth, tbiFitHeight})
    if (a->isChecked()) return static_cast<TFitMode>(a->GetDVV(QStringLiteral("FitMode")).AsInt64());
  // With no action checked, the choice is the same as the one the constructor checks.
  return TFitMode::zmFitImage;
}

// AHostObject receives the request to preview again from SendRePreviewMsg. ADelFile is read when a
// preview is cleared, not when it is opened, so a change also applies to the file shown at the
// moment.
void TPreviewFrame::Config(QObject* AHostObject, bool ADelFile) {
  FHostObject = AHostObject;
  FDelFile = ADelFile;
}

bool TPreviewFrame::Open(const QString& AFileName) {
  TqvGuard guard;
  guard.GuardWaitCursor();
  // Must come before the new path is stored: it still needs the old one to delete that file when
  // FDelFile is set.
  ClearPreview();
  FFilePath = AFileName;
  const QFileInfo info(AFileName);
  // The path is already stored here, so ReOpen can try a missing file again later. The page stays
  // as it was, but emptied.
  if (AFileName.isEmpty() || !info.exists()) {
    edtFileExt->clear();
    tbFitMode->setVisible(false);
    return false;
  }
  bool result = false;
  // A folder shows its facts whatever mode is selected.
  if (info.isDir()) {
    result = _PreviewBaseInfo(AFileName);
  } else {
    switch (GetSelMode()) {
      case TPreviewMode::pmBaseInfo: result = _PreviewBaseInfo(AFileName); break;
      case TPreviewMode::pmBinary: result = _PreviewByBinViewer(); break;
      case TPreviewMode::pmAutoDetect:
        // The first previewer to return true ends the chain. A .txt file stops at the text
        // previewer; a picture not marked as text goes on to the browser; a file neither of them
        // takes ends at the dump.
        result = _PreviewByHandler() || _PreviewByBrowser() || _PreviewByBinViewer();
        break;
    }
  }
  // suffix() is the part after the last dot: "a.tar.gz" is marked and looked up as "gz".
  _UpdateTextCheck(info.isDir() ? QString() : info.suffix().toLower(), info.isDir());
  // _PreviewByBrowser sets FImagePreview for pictures and ClearPreview resets it, so the fit items
  // show for pictures alone.
  tbFitMode->setVisible(FImagePreview);
  return result;
}

bool TPreviewFrame::_PreviewBaseInfo(const QString& AFileName) {
  const QFileInfo info(AFileName);
  edtFileName->setText(info.fileName());
  edtFolderName->setText(QDir::toNativeSeparators(info.absolutePath()));
  // Tells whether the current user may write the file, which depends on the user as well as on the
  // file's mode.
  chkReadOnly->setChecked(!info.isWritable());
  ckbHidden->setChecked(info.isHidden());
  // What the system would mark as its own here: devices, pipes and sockets.
  ckbSystem->setChecked(!info.isFile() && !info.isDir() && !info.isSymLink());
  ckbDirectory->setChecked(info.isDir());
  ckbSymLink->setChecked(info.isSymLink());
  edtSize->setText(info.isDir() ? QString() : Format(QStringLiteral("%.0n"), {double(info.size())}));
  dtpCreate->setText(TimeText(info.birthTime()));
  dtpModified->setText(TimeText(info.lastModified()));
  dtpAccess->setText(TimeText(info.lastRead()));
  _ShowPage(shtBaseInfo);
  return true;
}

// False, also after an exception, lets Open go on to the next previewer. The page is switched
// after the text has been read, so a failed read does not bring up an empty text page.
bool TPreviewFrame::_PreviewByHandler() {
  try {
    // A file without an extension yields ".", for which the lookup returns no previewer.
    const QString clsId = GetPreviewHandlerCLSID_DK(QLatin1Char('.') + QFileInfo(FFilePath).suffix());
    if (clsId.isEmpty()) return false;
    mmPrvwText->setPlainText(CreatePreviewHandler(clsId, FFilePath));
    FPreviewHandler = true;
    _ShowPage(shtPrvwHdr);
    return true;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("_PreviewByPrvwHandler"), {});
    ReleasePreviewHandler();
    return false;
  }
}

bool TPreviewFrame::_PreviewByBrowser() {
  try {
    // Only the picture and web document groups are shown in the browser; false for another group
    // leads Open to the dump.
    const int group = FileTypeGroup(QFileInfo(FFilePath).suffix().toLower());
    if (group == kGroupPicture) {
      QWebEngineView* wb = Browser();
      _ShowPage(shtEmbWB);
      if (!wb) return true;  // the page says why nothing is shown
      const TFitMode fit = FitMode();
      // Kept in FWrapPage before the browser loads it, so ClearPreview can delete the page even if
      // a later step fails.
      FWrapPage = qvHtml::CreateWrapHtmlFile(*wb, FFilePath, fit, -1, -1);
      FImagePreview = true;
      wb->setUrl(QUrl::fromLocalFile(FWrapPage));
      return true;
    }
    if (group == kGroupWebDoc) {
      // The result is true even without a browser: the page then shows the reason, and Open does
      // not fall back to the dump.
      if (QWebEngineView* wb = Browser()) wb->setUrl(QUrl::fromLocalFile(QFileInfo(FFilePath).absoluteFilePath()));
      _ShowPage(shtEmbWB);
      return true;
    }
    return false;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("temp file: %s"), {FWrapPage});
    return false;
  }
}

bool TPreviewFrame::_PreviewByBinViewer() {
  try {
    mmPreview->clear();
    mmPreview2->clear();
    // Switched before the read, so a file that cannot be read, or an empty one, leaves an empty
    // dump page and the result false.
    _ShowPage(shtBinary);
    QByteArray bytes;
    QString error;
    if (!tlPrvwDump::ReadHead(FFilePath, tlPrvwDump::kHexBytes, bytes, error)) {
      logger().Error(QStringLiteral("Try to open file for read error: %s"), {FFilePath + QStringLiteral(": ") + error});
      return false;
    }
    if (bytes.isEmpty()) return false;
    QString hex, chars;
    // The 512 bytes read at most make 32 lines of 16 in each box.
    tlPrvwDump::FormatHexDump(bytes, hex, chars);
    mmPreview->setPlainText(hex);
    mmPreview2->setPlainText(chars);
    return true;
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("_PreviewByBinViewer"), {});
    return false;
  }
}

// Clears the page on show, then the files behind it. The path members end up empty, so a second
// call deletes nothing more.
void TPreviewFrame::ClearPreview() {
  const QWidget* page = pgcPreview->currentWidget();
  if (page == shtBaseInfo) {
    for (QLineEdit* e : {edtFileName, edtFolderName, edtSize, dtpCreate, dtpModified, dtpAccess}) e->clear();
    for (QCheckBox* c : {chkReadOnly, ckbHidden, ckbSystem, ckbDirectory, ckbSymLink}) c->setChecked(false);
  } else if (page == shtPrvwHdr) {
    ReleasePreviewHandler();
  } else if (page == shtEmbWB) {
    qvHtml::ClearBrowser(ewbPreview);
  } else if (page == shtBinary) {
    mmPreview->clear();
    mmPreview2->clear();
  }
  // Only the page this frame wrote: the browser's location may have followed a link to
  // any file since.
  if (!FWrapPage.isEmpty()) {
    QFile::remove(FWrapPage);
    FWrapPage.clear();
  }
  // This deletes the previewed file itself. Code that clears in order to show the same file again
  // must set FDelFile to false first.
  if (FDelFile && !FFilePath.isEmpty()) QFile::remove(FFilePath);
  FFilePath.clear();
  FImagePreview = false;
}

// Marks the button without previewing anything; the caller opens the file afterwards.
void TPreviewFrame::SetSelMode(TPreviewMode AMode) { grpPrvwMode->button(int(AMode))->setChecked(true); }

TPreviewMode TPreviewFrame::GetSelMode() const {
  const int id = grpPrvwMode->checkedId();
  // checkedId() is -1 when no button is checked.
  return id < 0 ? TPreviewMode::pmBaseInfo : static_cast<TPreviewMode>(id);
}

// The kind of page on show, not the selected mode: in automatic mode a file that ended at the dump
// gives 2, and a folder gives 0 in any mode.
int TPreviewFrame::GetCurMode() const {
  const QWidget* page = pgcPreview->currentWidget();
  if (page == shtBinary) return 2;
  if (page == shtPrvwHdr || page == shtEmbWB) return 1;
  return 0;
}

// Empties the preview and asks the host to open the file again. FFilePath is empty afterwards, so
// the host has to know the file itself; without a host the preview stays empty.
void TPreviewFrame::SendRePreviewMsg() {
  // The host opens the same file again: the clearing must not delete it.
  const bool delFile = std::exchange(FDelFile, false);
  try {
    ClearPreview();
  } catch (...) {
    FDelFile = delFile;
    throw;
  }
  // Restored on both ways out, so the file is still deleted when its preview finally ends.
  FDelFile = delFile;
  // Posted rather than delivered at once, so the click handler that led here can finish first.
  if (FHostObject) qvGenMsg::DeliverMsg(FHostObject, AM_NeedPreview, {}, {}, true /*ADoPost*/);
}

bool TPreviewFrame::ReOpen() {
  const bool delFile = std::exchange(FDelFile, false);
  // A copy is needed: Open takes its argument by reference and ClearPreview empties FFilePath
  // before the argument is used.
  const QString path = FFilePath;
  try {
    const bool result = Open(path);
    FDelFile = delFile;
    return result;
  } catch (...) {
    FDelFile = delFile;
    throw;
  }
}

// Finds the previewer for an extension: the user's list first, then the MIME type, then the
// file-type table. AForcedAsText becomes true for the user's list alone, which tells
// _UpdateTextCheck a mark from an extension that is text anyway.
QString TPreviewFrame::GetPreviewHandlerCLSID_DK(const QString& AFileExt, bool* AForcedAsText) {
  if (AForcedAsText) *AForcedAsText = false;
  // Accepts the extension with or without its dot and in any case: ".TXT" and "txt" both become
  // "txt".
  const QString ext = (AFileExt.startsWith(u'.') ? AFileExt.mid(1) : AFileExt).toLower();
  if (ext.isEmpty()) return {};
  TSqlDatabase* db = gsvc.MainDB();  // "FMainDB is nil!"
  if (SplitExtList(db->GetConfigValue(kPrvwAsText)).contains(ext, Qt::CaseInsensitive)) {
    if (AForcedAsText) *AForcedAsText = true;
    return TextPreviewerId();
  }
  const QString clsId = GetPreviewHandlerCLSIDEx(ext);
  if (!clsId.isEmpty()) return clsId;
  // Asked even for an extension in NoHandlerExts, which remembers just the failed MIME lookup. The
  // user's list is read before that set, so a new mark works at once.
  return FileTypeGroup(ext) == kGroupSource ? TextPreviewerId() : QString();
}

QString TPreviewFrame::GetPreviewHandlerCLSIDEx(const QString& AFileExtension) {
  const QString ext = AFileExtension.toLower();
  if (NoHandlerExts().contains(ext)) return {};
  // Goes by a made-up name such as "x.log" and the extension alone; no file is opened.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
  // Plain text itself is required: "html" gives text/html, so it gets no previewer here and is
  // remembered as such.
  if (type.name() == QLatin1String("text/plain")) return TextPreviewerId();
  logger().Warning(QStringLiteral("Get IPreviewHandler CLSID failed, ext: ") + ext);
  NoHandlerExts().insert(ext);
  return {};
}

// Returns the decoded text of the file's beginning. A failed read is thrown, and _PreviewByHandler
// catches it and reports no preview.
QString TPreviewFrame::CreatePreviewHandler(const QString& AClsId, const QString& AFileName) {
  if (AClsId != TextPreviewerId()) qvExc::RaiseUnhandled(QStringLiteral("%s"), {QStringLiteral("CreatePreviewHandler")});
  QByteArray bytes;
  QString error;
  // One byte above the limit is asked for to tell a cut file from one that just fits: 1,048,576
  // bytes come back whole, while 1,048,577 set cut and lose the last byte.
  if (!tlPrvwDump::ReadHead(AFileName, tlPrvwDump::kTextLimit + 1, bytes, error))
    throw EInOutError(AFileName + QStringLiteral(": ") + error, EIO);
  const bool cut = bytes.size() > tlPrvwDump::kTextLimit;
  if (cut) bytes.truncate(tlPrvwDump::kTextLimit);
  return tlPrvwDump::DecodeText(bytes, cut);
}

void TPreviewFrame::ReleasePreviewHandler() {
  mmPrvwText->clear();
  FPreviewHandler = false;
}

void TPreviewFrame::_UpdateTextCheck(const QString& AExt, bool AFolder) {
  edtFileExt->setText(AExt);
  // Set from the code: the click handler reacts to the user only (clicked, not toggled).
  const QSignalBlocker block(ckbPrvwAsText);
  bool forced = false;
  // The box can be changed when the extension is marked, so that it can be unmarked, or when it
  // would not be shown as text. For "txt" without a mark it is disabled, as a mark would change
  // nothing.
  const QString clsId = AExt.isEmpty() ? QString() : GetPreviewHandlerCLSID_DK(QLatin1Char('.') + AExt, &forced);
  ckbPrvwAsText->setChecked(forced);
  // A folder has no extension to mark.
  ckbPrvwAsText->setEnabled(!AFolder && (forced || clsId != TextPreviewerId()));
}

void TPreviewFrame::_PrvwAsTextClick() {
  const QString ext = edtFileExt->text().toLower();
  // The list holds non-empty items separated by ";". An extension that does not come back
  // from it as one item (none, or one with a ";") is refused: stored, it would read as
  // other extensions and could never be unmarked. The click then changes nothing.
  if (SplitExtList(ext) != QStringList{ext}) {
    // The click has already toggled the box, so this puts it back; setChecked emits no clicked
    // signal and does not lead here again.
    ckbPrvwAsText->setChecked(!ckbPrvwAsText->isChecked());
    qvExc::MsgBeep();
    return;
  }
  TSqlDatabase* db = gsvc.MainDB();
  QStringList list = SplitExtList(db->GetConfigValue(kPrvwAsText));
  const qsizetype before = list.size();
  // This is the state after the click: checked means the extension is to be added, as "ini" turns
  // "log;cfg" into "log;cfg;ini".
  if (ckbPrvwAsText->isChecked()) {
    if (!list.contains(ext, Qt::CaseInsensitive)) list << ext;
  } else {
    // Removes the extension in any spelling, so "LOG" and "log" both go.
    list.removeIf([&](const QString& AItem) { return AItem.compare(ext, Qt::CaseInsensitive) == 0; });
  }
  // One branch can only add and the other only remove, so an equal count means an unchanged list
  // and nothing is stored.
  if (list.size() != before) db->SetConfigValue(kPrvwAsText, list.join(u';'));
  // The other modes do not look at the mark, so their preview stays as it is.
  if (GetSelMode() == TPreviewMode::pmAutoDetect) SendRePreviewMsg();
}

void TPreviewFrame::_PopupCommand(QAction* AAction) {
  // The shortcuts sent below are meant for the text box, which therefore takes the focus first.
  mmPrvwText->setFocus();
  if (AAction == actSelectAll) {
    TSendInputHelper::SendShortCut(ssCtrl, u'a');
  } else if (AAction == actCopy) {
    TSendInputHelper::SendShortCut(ssCtrl, u'c');
  } else if (AAction == actCopyAll) {
    // Selecting and copying are queued together with a pause between them and sent by Flush; the
    // pause is left out while the program is ending.
    TSendInputHelper input;
    input.AddShortCut(ssCtrl, u'a');
    if (!qvSmpSglt::IsTerminated()) input.AddDelay(100);
    input.AddShortCut(ssCtrl, u'c');
    input.Flush();
  }
}

void TPreviewFrame::resizeEvent(QResizeEvent* AEvent) {
  TBaseFrame::resizeEvent(AEvent);
  // The facts do not depend on the frame's size, and without a path there is nothing to open.
  // Other pages are built again, a picture with a new wrapper page.
  if (pgcPreview->currentWidget() == shtBaseInfo || FFilePath.isEmpty()) return;
  qvExcBoundary::RunGuarded([this] { ReOpen(); });
}
