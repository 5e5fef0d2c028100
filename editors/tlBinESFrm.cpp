/*
 * Shows and edits a node body that is an ordinary file, by way of a temporary working copy.
 * LoadFromDB unpacks the blob into that copy and LoadFrFile makes it from a picked file; both end
 * in _LoadDoc, which fills the fields and the preview. Other programs edit the copy directly, so
 * Modified finds a change by comparing its name and last-write time with those of the last load or
 * save, and SaveToDB stores the copy back into the blob. FTempFile is the state they share: its
 * preview is cleared before the file is deleted, and a copy already handed to a program is left on
 * disk.
 */
#include "tlBinESFrm.h"

#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QScopeGuard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <utility>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDocbaseBM.h"
#include "tlFileHelper.h"
#include "tlNotebaseBM.h"
#include "ui/qvDynProps.h"

namespace {

// Blue is 0xF9, green 0xEA and red 0xDB, which gives a pale blue.
constexpr std::int64_t kFieldColor = 0xF9EADB;  // 0x00BBGGRR, the read-only fields
const QString kConfirmSection = QStringLiteral("BinOpenWith");

// The last-write time of a file in nanoseconds since the epoch; 0 when it cannot be read.
std::int64_t WriteTimeNs(const QString& AFile) {
  // Seconds and nanoseconds are joined so that two writes within one second still differ: 2 s and
  // 5 ns give 2000000005.
  struct stat st {};
  if (AFile.isEmpty() || ::stat(QFile::encodeName(AFile).constData(), &st) != 0) return 0;
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Whether both names are the same file (links and other names of it included).
bool SameFile(const QString& A, const QString& B) {
  // Compares device and inode numbers rather than names. When either name cannot be read the
  // answer is false, so an export target that does not exist yet counts as a different file.
  struct stat a {}, b {};
  return ::stat(QFile::encodeName(A).constData(), &a) == 0 && ::stat(QFile::encodeName(B).constData(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The last element of a stored source name, which may hold a folder of another system.
QString ShownName(const QString& AOrigName) {
  // The later of the two separators decides: in "C:\docs\a.bin" it is at index 7, so the text from
  // index 8, "a.bin", is returned. Without a separator both searches give -1 and the whole name
  // stays.
  return AOrigName.mid(std::max(AOrigName.lastIndexOf(u'/'), AOrigName.lastIndexOf(u'\\')) + 1);
}

// Returned by reference so that SetSaveReadHook can exchange the stored hook. It is empty until
// one is installed, and SaveToDB tests it before the call.
TBinESFrame::TSaveReadHook& SaveReadHook() {
  static TBinESFrame::TSaveReadHook hook;
  return hook;
}

}  // namespace

// Builds the controls in dependent order: the fields before the actions placed in them, pnlPreview
// before the preview frame it hosts, and _Localize last, because it finds the labels by the object
// names given here.
TBinESFrame::TBinESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntDocBin;
  setObjectName(QStringLiteral("BinESFrame"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);

  pnlBaseInfo = new QWidget(this);
  pnlBaseInfo->setObjectName(QStringLiteral("pnlBaseInfo"));
  auto* grid = new QGridLayout(pnlBaseInfo);
  auto edit = [this](const char* AName) {
    auto* e = new QLineEdit(pnlBaseInfo);
    e->setObjectName(QString::fromLatin1(AName));
    e->setReadOnly(true);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, qvDynProps::ColorFromValue(kFieldColor));
    e->setPalette(pal);
    return e;
  };
  edtOrigFile = edit("edtOrigFile");
  edtTempFile = edit("edtTempFile");
  edtSize = edit("edtSize");
  edtLastSave = edit("edtLastSave");
  edtOpenWith = edit("edtOpenWith");

  actLocate = new QAction(this);
  actLocate->setObjectName(QStringLiteral("actLocate"));
  actFileProp = new QAction(this);
  actFileProp->setObjectName(QStringLiteral("actFileProp"));
  actSelAppForOpen = new QAction(QStringLiteral("..."), this);
  actSelAppForOpen->setObjectName(QStringLiteral("actSelAppForOpen"));
  actResetToDef = new QAction(this);
  actResetToDef->setObjectName(QStringLiteral("actResetToDef"));
  actSetAsDef = new QAction(this);
  actSetAsDef->setObjectName(QStringLiteral("actSetAsDef"));
  const std::pair<QAction*, void (TBinESFrame::*)()> commands[] = {
      {actLocate, &TBinESFrame::actLocateExecute},
      {actFileProp, &TBinESFrame::actFilePropExecute},
      {actSelAppForOpen, &TBinESFrame::actSelAppForOpenExecute},
      {actResetToDef, &TBinESFrame::actResetToDefExecute},
      {actSetAsDef, &TBinESFrame::actSetAsDefExecute}};
  // The commands stop by throwing, and an exception must not leave a Qt slot, so each call goes
  // through RunGuarded. The method pointer is copied into the lambda because the array ends with
  // the constructor.
  for (const auto& [action, method] : commands) {
    connect(action, &QAction::triggered, this,
            [this, m = method] { qvExcBoundary::RunGuarded([this, m] { (this->*m)(); }); });
  }
  // The open-with field's ellipsis and the temporary-file field's buttons.
  edtOpenWith->addAction(actSelAppForOpen, QLineEdit::TrailingPosition);
  edtTempFile->addAction(actLocate, QLineEdit::TrailingPosition);
  edtTempFile->addAction(actFileProp, QLineEdit::TrailingPosition);

  imgAssoc = new QLabel(pnlBaseInfo);
  imgAssoc->setObjectName(QStringLiteral("imgAssoc"));
  imgAssoc->setFixedSize(36, 36);
  imgAssoc->setAlignment(Qt::AlignCenter);
  btnClear = new QPushButton(pnlBaseInfo);
  btnClear->setObjectName(QStringLiteral("btnClear"));
  connect(btnClear, &QPushButton::clicked, actResetToDef, &QAction::trigger);
  btnDebug = new QPushButton(QStringLiteral("Debug"), pnlBaseInfo);
  btnDebug->setObjectName(QStringLiteral("btnDebug"));
  btnDebug->hide();
  connect(btnDebug, &QPushButton::clicked, this,
          [this] { qvExcBoundary::RunGuarded([this] { FPreviewFrame->Open(FTempFile); }); });

  const std::pair<QLineEdit*, const char*> rows[] = {{edtOrigFile, "lblOrigFile"},
                                                     {edtTempFile, "lblTempFile"},
                                                     {edtSize, "lblSize"},
                                                     {edtLastSave, "lblLastSave"},
                                                     {edtOpenWith, "lblOpenWith"}};
  int row = 0;
  for (const auto& [field, labelName] : rows) {
    auto* label = new QLabel(pnlBaseInfo);
    label->setObjectName(QString::fromLatin1(labelName));
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  }
  // The icon spans the first two rows of column 2. After the loop row is 5, so btnClear lands in
  // row 4 beside the open-with field and btnDebug in row 3.
  grid->addWidget(imgAssoc, 0, 2, 2, 1);
  grid->addWidget(btnClear, row - 1, 2);
  grid->addWidget(btnDebug, row - 2, 2);
  grid->setColumnStretch(1, 1);
  lay->addWidget(pnlBaseInfo);

  pnlPreview = new QWidget(this);
  pnlPreview->setObjectName(QStringLiteral("pnlPreview"));
  lay->addWidget(pnlPreview, 1);
  FPreviewFrame = TBaseFrame::InstFrame<TPreviewFrame>(pnlPreview);
  // The preview is not to delete the file it shows: the sheet owns the temporary file and removes
  // it in _DropTempFile.
  FPreviewFrame->Config(this, false /*ADelFile*/);
  _Localize();
}

TBinESFrame::~TBinESFrame() {
  // An exception leaving a destructor would end the program, so a failure is only logged.
  try {
    FPreviewFrame->ClearPreview();
    _DropTempFile();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TBinESFrame: temporary file %s"), {FTempFile});
  }
}

void TBinESFrame::_Localize() {
  using qvMls::UIText;
  const std::pair<const char*, int> labels[] = {{"lblOrigFile", STR_BIN_Source},
                                                {"lblTempFile", STR_BIN_TempFile},
                                                {"lblSize", STR_BIN_FileSize},
                                                {"lblLastSave", STR_BIN_UpdateDate},
                                                {"lblOpenWith", STR_BIN_AssocApp}};
  // The result of findChild is used unchecked: each name here must match a label name given in the
  // constructor, or a null pointer is dereferenced.
  for (const auto& [name, id] : labels) findChild<QLabel*>(QString::fromLatin1(name))->setText(UIText(id));
  btnClear->setText(UIText(STR_BIN_RestoreDefault));
  actResetToDef->setText(UIText(STR_BIN_RestoreDefault));
  actLocate->setText(UIText(STR_BIN_Locate));
  actLocate->setToolTip(UIText(STR_BIN_Locate));
  actLocate->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
  actFileProp->setText(UIText(STR_BIN_FileInfo));
  actFileProp->setToolTip(UIText(STR_BIN_FileInfo));
  actFileProp->setIcon(QIcon::fromTheme(QStringLiteral("document-properties")));
  actSelAppForOpen->setToolTip(UIText(STR_BIN_SelectProgram));
  actSelAppForOpen->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
}

// ---- The sheet protocol.

bool TBinESFrame::GetReadOnly() { return FReadOnly; }
// A sheet whose body is reported unreadable stays read-only even when false is passed.
void TBinESFrame::SetReadOnly(bool AValue) { FReadOnly = AValue || BodyUnreadable(); }

void TBinESFrame::LoadFromDB() {
  // Without a body row there is nothing to read, and the sheet keeps what it shows.
  if (FBlobId == 0) return;
  std::unique_ptr<TqvBlobReader> reader = qvBlobRW::NewBlobReader(*FDocbaseBM->Docbase(), FBlobId, upmBoth);
  TBlobOptField opt;
  opt.Clear();
  reader->OptFieldTo(opt);
  // The stored name is kept as it is and written back by the next save; only the
  // temporary file's name is reduced (GetExtTempFile), as the name may come from someone else.
  const QString origName = opt.FC_ORIGNAME.AsString();
  const QString temp = TCU::GetExtTempFile(origName);
  // The fields change only after the whole body has been unpacked. A failed read removes the
  // partial file, and the sheet still shows its former document.
  try {
    reader->ReadToFile(temp);
  } catch (...) {
    QFile::remove(temp);
    throw;
  }
  FOpenedByOtherExe = false;
  // A stored program that UsableProgram rejects arrives here as an empty string, so the sheet
  // falls back to the desktop's default application.
  _LoadDoc(origName, temp, UsableProgram(opt.FC_TXT1.AsString()));
  StoreLastSaveState();
}

void TBinESFrame::SaveToDB() {
  // A large file is packed while events are processed: a second save (a key, the
  // tab's close) would store the same file over the one being stored.
  if (FSaving) throw EBeepException(QStringLiteral("VerifyBeep..."));
  FSaving = true;
  setProperty("busy", true);  // the editor manager does not close a busy sheet
  // The sheet may be destroyed while events are processed. The guard resets the busy state on
  // return and on an exception alike, but touches the sheet only if it still exists.
  const QPointer<TBinESFrame> self(this);
  const auto idle = qScopeGuard([self] {
    if (!self) return;
    self->FSaving = false;
    self->setProperty("busy", false);
  });
  _PreviewBaseInfo();
  qvExc::Verify(TCU::FileCanRead(FTempFile), qvMls::UIText(STR_BIN_CannotAccess), {FTempFile});
  // Copied to locals because the members may change, or the sheet vanish, during the store; the
  // lambda below uses these locals only.
  const QString origName = FOrigName;
  const bool newRow = FBlobId == 0;
  const QString program = FOpenWithExe;
  // The last-write time is taken before the file is read: a change written while the
  // save runs leaves the sheet modified, so the next save stores it.
  const QString savedFile = FTempFile;
  const std::int64_t savedTime = WriteTimeNs(FTempFile);
  const TRowId blob = FDocbaseBM->NewBlobFrFile(QString(), FNodeId, QStringLiteral("FN_NODEDATA"), FBlobId, FTempFile,
                                      [&](TBlobOptField& AOptField, const QString&) {
                                        AOptField.FC_ORIGNAME = origName;
                                        // A program chosen before the node had a body row
                                        // could not be written then: it goes with the row.
                                        if (newRow && !program.isEmpty()) AOptField.FC_TXT1 = program;
                                      });
  // Nothing of the sheet may be touched past this point once it has been destroyed, although the
  // blob has been stored.
  if (!self) return;
  // Keeping the returned id makes the next save write to this row instead of creating another, and
  // lets UpdateOpenWithExe write to it.
  FBlobId = blob;
  if (const TSaveReadHook& hook = SaveReadHook()) hook(FTempFile);
  _LoadDoc(origName, FTempFile, FOpenWithExe);
  // StoreLastSaveState would take the present time and hide a late change. If the time was 100
  // before the read and a program writes at 150 during the save, Modified compares 150 with 100
  // and reports the change.
  FLastSaveName = savedFile;
  FLastSaveTime = savedTime;
}

TBinESFrame::TSaveReadHook TBinESFrame::SetSaveReadHook(TSaveReadHook AHook) {
  return std::exchange(SaveReadHook(), std::move(AHook));
}

void TBinESFrame::CloseContent() {
  // Clear would delete the working copy that the running save is still reading.
  if (FSaving) throw EBeepException(QStringLiteral("VerifyBeep..."));
  TESFrame::CloseContent();
  Clear();
}

// Empty means that no file is on disk, not that it has no bytes: a file of length 0 is still a
// document that can be saved.
bool TBinESFrame::IsEmpty() { return FTempFile.isEmpty() || !QFileInfo::exists(FTempFile); }

bool TBinESFrame::Modified() {
  // Another program may change the file of a read-only sheet too, but nothing can store
  // it: counted as modified, every save would fail and the sheet could never be closed.
  if (FReadOnly) return false;
  // Without a body row, an existing file has not been stored yet and counts as modified. With a
  // row but no file there is nothing to store, so a working copy deleted from outside does not
  // count as a change.
  if (FBlobId == 0) return !IsEmpty();
  if (IsEmpty()) return false;
  if (FTempFile != FLastSaveName) return true;
  return WriteTimeNs(FTempFile) != FLastSaveTime;
}

// ---- Operations.

void TBinESFrame::LoadFrFile(const QString& AFile) {
  if (!QFileInfo(AFile).isFile()) {
    qvExc::MsgBeep();
    return;
  }
  // The new copy is complete before the old one is given up, so a failed copy leaves the shown
  // document untouched.
  const QString temp = TCU::GetExtTempFile(AFile);
  try {
    TCU::CopyFileOver(AFile, temp);
  } catch (...) {
    QFile::remove(temp);
    throw;
  }
  FPreviewFrame->ClearPreview();
  _DropTempFile();  // the file shown so far, made by this sheet
  FOpenedByOtherExe = false;
  _LoadDoc(QFileInfo(AFile).fileName(), temp, FOpenWithExe);
  // With no last-save name, the new file's name differs from it and Modified reports true on a
  // writable sheet until SaveToDB has stored the file.
  FLastSaveName.clear();
  FLastSaveTime = 0;
}

void TBinESFrame::SaveToFile(const QString& AFile) {
  _PreviewBaseInfo();
  // The working copy itself is no export target: replacing it would lose what another
  // program may still be writing to it.
  qvExc::Verify(FTempFile.isEmpty() || !SameFile(AFile, FTempFile),
                QStringLiteral("The document cannot be exported onto its own temporary file: %s"), {AFile});
  // The working copy goes first, so changes not yet saved are exported too. The stored body is
  // used only when no copy is on disk.
  if (!IsEmpty()) {
    TCU::CopyFileOver(FTempFile, AFile);
    return;
  }
  qvExc::VerifyBeep(FDocbaseBM && FBlobId != 0);
  // The body goes to a temporary file first: AFile is replaced only by a complete copy.
  TqvGuard guard;
  const QString staged = TCU::GetTempFile(AFile, &guard);
  qvBlobRW::BlobToFile(*FDocbaseBM->Docbase(), FBlobId, staged, QByteArray(), nullptr, upmBoth);
  TCU::CopyFileOver(staged, AFile);
}

// Gives the name as shown, without folders. FOrigName keeps the full stored name, and that is what
// SaveToDB writes back.
QString TBinESFrame::GetOrigName() const { return edtOrigFile->text(); }

// The order matters: the preview is cleared before the file is deleted, _DropTempFile needs
// FTempFile and FOpenedByOtherExe before they are reset, and StoreLastSaveState must come last to
// find no file and forget the last save. FBlobId is not changed here.
void TBinESFrame::Clear() {
  for (QLineEdit* e : {edtSize, edtLastSave, edtOpenWith, edtTempFile, edtOrigFile}) e->clear();
  imgAssoc->clear();
  imgAssoc->setToolTip(QString());
  FPreviewFrame->ClearPreview();
  _DropTempFile();
  FTempFile.clear();
  FOrigName.clear();
  FFileSize = 0;
  FOpenWithExe.clear();
  FOpenedByOtherExe = false;
  StoreLastSaveState();
}

void TBinESFrame::StoreLastSaveState() {
  if (!FTempFile.isEmpty() && QFileInfo::exists(FTempFile)) {
    FLastSaveName = FTempFile;
    FLastSaveTime = WriteTimeNs(FTempFile);
  } else {
    FLastSaveName.clear();
    FLastSaveTime = 0;
  }
}

void TBinESFrame::UpdateOpenWithExe(const QString& AProgram) {
  // Without a body row there is nothing to update; SaveToDB writes the chosen program when it
  // creates the row. An empty AProgram on an existing row takes the choice back.
  if (FBlobId == 0 || !FDocbaseBM) return;
  FDocbaseBM->Docbase()->SmpUpd(QStringLiteral("TB_BLOB"), QStringLiteral("FC_TXT1"), {AProgram}, {FBlobId},
                                QStringLiteral("FN_BLOBID"));
}

void TBinESFrame::OpenInProgram() {
  if (IsEmpty()) return;
  IDesktopServices& desktop = qvDesktopSvc::Desktop();
  bool started = false;
  if (FOpenWithExe.isEmpty()) {
    // No program chosen: the desktop's default application, which the field shows.
    qvExc::Verify(!edtOpenWith->text().isEmpty(), qvMls::UIText(STR_BIN_NoProgram));
    started = desktop.OpenFile(FTempFile);
  } else {
    qvExc::Verify(QFileInfo(FOpenWithExe).isFile(), qvMls::UIText(STR_FileNotExists), {FOpenWithExe});
    // A refusal leaves FOpenedByOtherExe as it was, so a file that was never handed out can still
    // be deleted.
    if (!_ConfirmProgram(FOpenWithExe)) return;
    started = desktop.StartProgram(FOpenWithExe, {FTempFile});
  }
  if (!started) ReportStartFailure(desktop);
  // From here on the program may be using the file, so _DropTempFile leaves it on disk. The mark
  // lasts until another document is loaded or the sheet is cleared.
  FOpenedByOtherExe = true;
}

void TBinESFrame::ReportStartFailure(IDesktopServices& ADesktop) {
  const QString error = ADesktop.LastError().Text;
  logger().Warning(QStringLiteral("ShellExec open file fail!,origin error message: %s"), {error});
  qvExc::PromptCheckLog(qvMls::UIText(STR_OperationFailed), error, true);
  throw EAbort(QStringLiteral("Operation aborted"));  // not reached: the prompt aborts
}

// ---- Commands.

void TBinESFrame::actSelAppForOpenExecute() {
  qvExc::VerifyBeep(!GetReadOnly());
  // All files first: programs here have no extension of their own.
  const QString filter = TCU::QtFileFilter(qvMls::UIText(STR_AllFilesFilter)) + QStringLiteral(";;") +
                         TTLFileTypeHelper::Filter(kfTessal);
  QString program;
  if (!qvDesktopSvc::Desktop().SelectFile(program, filter, QString(), QString(),
                                          qvMls::UIText(STR_BIN_SelectProgram)) ||
      program.isEmpty())
    return;
  // A cancelled dialog has returned by now, so the former choice stays intact. The member is set
  // even when no body row exists yet, because SaveToDB takes the program from it.
  FOpenWithExe = program;
  _SetOpenWithExe(program);
  UpdateOpenWithExe(program);
  _RememberProgram(program);  // picked here: no question when it is used
}

void TBinESFrame::actResetToDefExecute() {
  qvExc::VerifyBeep(!GetReadOnly());
  // The row is written first: if that throws, the sheet still shows the program that is stored.
  UpdateOpenWithExe(QString());
  FOpenWithExe.clear();
  _SetOpenWithExe(QString());
}

void TBinESFrame::actFilePropExecute() {
  qvExc::VerifyBeep(!IsEmpty());
  qvDesktopSvc::Desktop().ShowProperties(FTempFile);
}

void TBinESFrame::actLocateExecute() {
  qvExc::VerifyBeep(!IsEmpty());
  qvDesktopSvc::Desktop().ShowInFileManager(FTempFile);
}

void TBinESFrame::actSetAsDefExecute() { qvExc::VerifyBeep(!GetReadOnly()); }

void TBinESFrame::ProcAM_NeedPreview(TMessage&) {
  if (!IsEmpty()) FPreviewFrame->Open(FTempFile);
}

QString TBinESFrame::UsableProgram(const QString& AStored) {
  QString program = AStored.trimmed();
  // One pair of enclosing quotes is removed, so "/opt/app/run" in quotes becomes the bare path.
  // The length test keeps a single quote character from counting as both ends.
  if (program.size() >= 2 && program.startsWith(u'"') && program.endsWith(u'"'))
    program = program.mid(1).chopped(1);
  static const QRegularExpression windowsPath(QStringLiteral("^[A-Za-z]:|\\\\|%"));
  // Only an absolute path without a backslash or percent sign passes. "run" and "C:\app.exe" fail
  // for want of a leading slash, "/opt/%1" for its percent sign; the caller then gets an empty
  // string, which means no chosen program.
  if (!program.startsWith(u'/') || windowsPath.match(program).hasMatch()) return {};
  return program;
}

// ---- Helpers.

void TBinESFrame::_LoadDoc(const QString& AOrigName, const QString& ATempFile, const QString& AOpenWithExe) {
  // SaveToDB passes FTempFile and FOpenWithExe themselves by reference, so clearing these members
  // before the assignments would empty the arguments. The file name must also be set before
  // _SetOpenWithExe, which looks up the default application for it. The last-save state is left to
  // the callers, since a load from the docbase, a picked file and a save each need a different
  // one.
  FTempFile = ATempFile;
  FOrigName = AOrigName;
  edtOrigFile->setText(ShownName(AOrigName));
  edtTempFile->setText(FTempFile);
  const QFileInfo info(FTempFile);
  const QIcon icon = QFileIconProvider().icon(info);
  imgAssoc->setPixmap(icon.pixmap(32, 32));
  imgAssoc->setToolTip(QMimeDatabase().mimeTypeForFile(info).comment());
  FFileSize = info.exists() ? info.size() : 0;
  edtSize->setText(TCU::GetSizeDesc(FFileSize));
  edtLastSave->setText(info.exists() ? info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                     : QString());
  FOpenWithExe = AOpenWithExe;
  _SetOpenWithExe(AOpenWithExe);
  FPreviewFrame->Open(FTempFile);
}

void TBinESFrame::_SetOpenWithExe(const QString& AProgram) {
  QPalette pal = edtOpenWith->palette();
  if (!AProgram.isEmpty()) {
    edtOpenWith->setText(AProgram);
    // The normal colour is set again because an earlier default application may have left the text
    // grey.
    pal.setColor(QPalette::Text, palette().color(QPalette::Text));
  } else {
    // With no program chosen, the default application's name is shown in grey. It is display only:
    // FOpenWithExe stays empty, and OpenInProgram then leaves the choice to the desktop.
    const bool exists = !FTempFile.isEmpty() && QFileInfo::exists(FTempFile);
    edtOpenWith->setText(exists ? qvDesktopSvc::DefaultAppForFile(FTempFile).Name : QString());
    pal.setColor(QPalette::Text, Qt::gray);
  }
  edtOpenWith->setPalette(pal);
}

void TBinESFrame::_PreviewBaseInfo() {
  FPreviewFrame->SetSelMode(TPreviewMode::pmBaseInfo);
  if (FPreviewFrame->GetCurMode() != 0) FPreviewFrame->ReOpen();
  // Pending events are handled before the caller goes on to the file. User input is held back, so
  // no key or click can start another command in between.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TBinESFrame::_DropTempFile() {
  // Removes the working copy only if no program was given it. FTempFile keeps its value, so the
  // caller has to clear or replace it.
  if (!FTempFile.isEmpty() && !FOpenedByOtherExe && QFileInfo::exists(FTempFile)) QFile::remove(FTempFile);
}

QString TBinESFrame::_ConfirmKey() const {
  // The confirmation belongs to one node of one docbase: node 42 gives the docbase's GUID followed
  // by "_42", so agreeing to a program for one node does not cover another.
  return (FDocbaseBM ? FDocbaseBM->DBGuidStr() : QString()) + u'_' + QString::number(FNodeId);
}

bool TBinESFrame::_ConfirmProgram(const QString& AProgram) {
  const QString section = TNotebaseBM::FullIniSec(kConfirmSection, QStringLiteral("%m"));
  // Only the exact path confirmed before passes without a question; if the row later names another
  // program, the user is asked again. A refusal is not remembered, so the next attempt asks too.
  if (TNotebaseBM::IniReadString(nullptr, section, _ConfirmKey(), false) == AProgram) return true;
  if (!qvExc::ConfirmYN(qvMls::UIText(STR_BIN_ConfirmProgram), {AProgram})) return false;
  _RememberProgram(AProgram);
  return true;
}

void TBinESFrame::_RememberProgram(const QString& AProgram) {
  // Section, key and last argument must match those _ConfirmProgram reads with, or the remembered
  // program would not be found. The new path replaces the node's former one.
  TNotebaseBM::IniWriteString(nullptr, TNotebaseBM::FullIniSec(kConfirmSection, QStringLiteral("%m")),
                              _ConfirmKey(), AProgram, false);
}
