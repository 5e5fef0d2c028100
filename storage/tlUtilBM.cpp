/*
 * Serves the notebase's user interface from one shared module: it builds the file, node and label
 * menus, registers this computer, keeps volume folders open for inode lookups, and edits labels
 * and their groups. The basic file and node menus store their target in the module, and a clicked
 * item reads it back from there. Label changes go to the main database and are then announced to
 * the registered label views. Search results are records filled in on demand: GetSrchRstFrNode
 * passes a cached volume handle to the record, which confirms its path by inode before taking over
 * size, time and labels.
 */
#include "tlUtilBM.h"

#include "tlDocbaseBM.h"
#include "tlNotebaseBM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "app/tlKreeSO.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "stores/qvFileTX.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"
#include "tlAdminIntf.h"
#include "tlSearchIntf.h"
#include "tlSqlRepo.h"
#include "tlXData.h"
#include "ui/qvDynProps.h"
#include "ui/qvEhLib.h"
#include "ui/qvImageList.h"
#include "ui/qvKenLabel.h"
#include "ui/qvLabelGroup.h"
#include "ui/qvTB2K.h"
#include "ui/qvTreeModel.h"
#include "ui/qvVCLUtils.h"
#include "values/qvStrings.h"
#include "values/qvUniStr.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvXData.h"

// The text on offer as a new label. ProcAM_LabelSelected reads it when the message arrives, not
// when the group is clicked, so it has to keep its value until then. Blank text makes that handler
// do nothing.
QString gNewLabelText;

namespace {

const QString kTargetName = QStringLiteral("UtilBM");
const QString kBaseFileOper = QStringLiteral("BaseFileOper");
const QString kBaseNodeOper = QStringLiteral("BaseNodeOper");
const QString kCaller = QStringLiteral("Caller");
const QString kOptPage = QStringLiteral("OptPage");
constexpr int kClearDelayMSec = 30000;
// Idle handles are looked at every 30 seconds but closed after five minutes without use, so they
// go at the first look past the 300000 ms mark.
constexpr std::int64_t kKeepVolMSec = 5 * 60 * 1000;

// Created and deleted by InitUtilBM alone. Instance() returns null before the first call and after
// the last, so its callers must check.
TUtilBM* gUtilBM = nullptr;
// The computer id is published after the GUID it belongs to, so a reader that sees the
// id also sees the GUID.
std::atomic<std::int64_t> gCompId{0};
TGuid gCompGuid;

// Removes the direct items of AParent that carry AVarName (their submenus go with them).
void RemoveTagged(QWidget* AParent, const QString& AVarName) {
  TDynPropsAction* item = nullptr;
  while (qvTB2K::FindChildByDynVar(AParent, AVarName, std::nullopt, &item)) {
    // Taking the item out of the parent is what ends the loop: deletion is deferred, so an item
    // left in place would be found again by the next search.
    AParent->removeAction(item);
    // Later: the item may be the one whose click is rebuilding the menu.
    item->deleteLater();
  }
}

// A reference at index 2 gives 3, the place right behind it. No reference gives 0, and so does one
// that is not among the parent's actions, because indexOf then returns -1; in both cases the new
// items start at the top.
int IndexAfter(QWidget* AParent, QAction* ARefItem) {
  return ARefItem ? static_cast<int>(AParent->actions().indexOf(ARefItem)) + 1 : 0;
}

// A click handler that keeps exceptions inside the event loop's boundary.
TNotifyEvent Guarded(std::function<void()> AProc) {
  return [AProc = std::move(AProc)](QObject*) { qvExcBoundary::RunGuarded(AProc); };
}

// A refused desktop request raises as the program's open routine does: a missing
// association as a warning, anything else as an error.
void CheckDesktop(bool AOk) {
  if (AOk) return;
  const TDesktopError e = qvDesktopSvc::Desktop().LastError();
  if (e.Code == IDesktopServices::errNoAssociation) throw EVerifyException(e.Text);
  throw EqvException(e.Text);
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "PATH_2" passes, "2PATH"
// and the empty name do not. FillCmdText relies on this to leave other text that happens to stand
// between two percent signs as it is.
bool IsEnvName(const QString& AName) {
  if (AName.isEmpty()) return false;
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const char16_t c = AName[i].unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

}  // namespace

// ---- Enumerations and small types ----

QString TBasicOperHelper::Caption(TBasicFileOper AOper) {
  switch (AOper) {
    case bfoOpen:
      return qvMls::UIText(STR_Open);
    case bfoOpenWith:
      return qvMls::UIText(STR_OpenWith);
    case bfoLocate:
      return qvMls::UIText(STR_Locate);
    case bfoCopyName:
      return qvMls::UIText(STR_CopyFileName);
    case bfoCopyFldr:
      return qvMls::UIText(STR_CopyFolderName);
    case bfoCopyPath:
      return qvMls::UIText(STR_CopyFullPath);
    case bfoShowInfo:
      return qvMls::UIText(STR_ShowFileProperty);
  }
  // Reached when the value matches none of the cases, for instance after a cast from an integer
  // outside the enumeration.
  qvExc::RaiseUnhandled(QStringLiteral("Self = %d"), {static_cast<int>(AOper)});
}

QString TBasicOperHelper::Caption(TBasicNodeOper AOper) {
  switch (AOper) {
    case bnoOpen:
      return qvMls::UIText(STR_Open);
    case bnoOnenInNew:
      return qvMls::UIText(STR_OpenInNewSheet);
    case bnoLocate:
      return qvMls::UIText(STR_Locate);
    case bnoCopyName:
      return qvMls::UIText(STR_CopyTitle);
  }
  qvExc::RaiseUnhandled(QStringLiteral("Self = %d"), {static_cast<int>(AOper)});
}

TVolumnHandle::~TVolumnHandle() {
  // A negative descriptor marks a volume that could not be opened; such an entry exists just to
  // remember the error, and there is nothing to close.
  if (FVolHandle >= 0) ::close(FVolHandle);
}

void TToolNodeData::SetAll(TKenNodeType ANodeType, std::int32_t ARowId, const QString& ATitle,
                           int AIconIndex) {
  NodeType = ANodeType;
  RowId = ARowId;
  Title = ATitle;
  IconIndex = AIconIndex;
}

// ---- Lifecycle ----

TUtilBM::TUtilBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {
  // Finish or undo what a crash left half done before anything reads those files.
  TFileTransactor::RestoreAll(true /*ToPromptExc*/, false /*BlobTxOnly*/, nullptr);
  // Qt's global random generator is seeded from the system: nothing to seed here.
  tlUtilBM::SqlRepoHolder();
  // GetVolHandle addresses its delayed clean-up message to this name, so the module has to be
  // registered before the first volume is opened.
  qvGenMsg::RegMsgTarget(kTargetName, this);
  TDelayedMsgMngr::EnableTimer(Handle());
}

TUtilBM::~TUtilBM() {
  try {
    // An exception that left the destructor would end the program, so a failed unregistration is
    // logged and the volume handles are still released.
    qvGenMsg::UnregMsgTarget(kTargetName);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TUtilBM.Destroy"), {}, TqvLogLevel::llError);
  }
  FVolHandles.clear();
}

// Calling it again with true keeps the existing module and merely sets the GUID source once more.
// Calling it with false is harmless when no module exists, as deleting a null pointer does
// nothing.
void TUtilBM::InitUtilBM(bool ToInit) {
  if (ToInit) {
    if (!gUtilBM) gUtilBM = new TUtilBM();
    // The docbases list this computer's enrolled bases (-92) by its GUID.
    TDocbaseBM::SetCompGuidSource([] { return TUtilBM::CompGuidStr(); });
    return;
  }
  TDocbaseBM::SetCompGuidSource({});
  // The destructor logs what fails while freeing; it never raises.
  delete std::exchange(gUtilBM, nullptr);
}

TUtilBM* TUtilBM::Instance() { return gUtilBM; }

void TUtilBM::ProcMSG_EnableMsgMngrTimer(TMessage&) {
  // Once the program is terminating the timer stays off, so no delayed message is started on a
  // module that is about to go.
  if (!qvSmpSglt::IsTerminated()) TDelayedMsgMngr::EnableTimer(Handle());
}

// ---- This computer ----

std::int64_t TUtilBM::CompId() {
  // The usual call ends here without entering SafeSynchronize. Callers that still see 0 go through
  // it, and the id is tested again inside, so that two of them do not both register the computer.
  // If registration raises, the id stays 0 and a later call tries again.
  const std::int64_t known = gCompId.load(std::memory_order_acquire);
  if (known != 0) return known;
  qvThread::SafeSynchronize([] {
    if (gCompId.load() != 0) return;
    const TGuid guid = TCU::GetMachineGuid();
    const std::int64_t id = RegisterComputer(*gsvc.MainDB(), guid);
    gCompGuid = guid;
    gCompId.store(id, std::memory_order_release);
  });
  return gCompId.load(std::memory_order_acquire);
}

// Gives an empty GUID until CompId has succeeded once; it does not start the registration itself.
// The acquire load must come before the plain read of gCompGuid, because it is what makes the GUID
// written by another thread visible here.
TGuid TUtilBM::CompGuid() { return gCompId.load(std::memory_order_acquire) != 0 ? gCompGuid : TGuid(); }

TGuidStr TUtilBM::CompGuidStr() { return qvTypes::ToString(CompGuid()); }

// Finds the computer's row by its machine GUID and returns the row's id. A missing row is
// inserted; an existing one is written again just when the serial, the host name or the system's
// product name differs, so an ordinary start causes no write.
std::int64_t TUtilBM::RegisterComputer(TSqlDatabase& ANotebase, const TGuid& AMachGuid) {
  const TGuidStr guid = qvTypes::ToString(AMachGuid);
  // The volume that holds the system stands in for the system drive.
  TVolumeInfo sysVol;
  // The serial is narrowed to a signed 32-bit number before it is stored and compared: 0x80000001
  // becomes -2147483647. Without the same narrowing on both sides an unchanged volume would look
  // changed at each start. 0 stands for a volume that was not found.
  const std::int64_t serial =
      qvVolume::VolumeOfPath(QStringLiteral("/"), sysVol) ? static_cast<std::int32_t>(sysVol.Serial) : 0;
  const QString compName = QSysInfo::machineHostName();
  const QString prodStr = QSysInfo::prettyProductName();

  std::int64_t id = 0;
  bool changed = false;
  {
    // The inner block ends the read statement before the same table is inserted into or updated
    // below.
    auto q = ANotebase.Prepare(QStringLiteral(
        "select FN_COMPID, FN_SYSVOLSN, FC_COMPNAME, FC_WINPRODSTR from TB_COMPINFO where FG_MACHGUID = ?"));
    q->BindArray({guid});
    if (q->Step2(true)) {
      id = q->FVI(0);
      changed = q->FVI(1) != serial || q->FVS(2) != compName || q->FVS(3) != prodStr;
    }
  }
  if (id == 0)
    return ANotebase.SmpIns(QStringLiteral("TB_COMPINFO"),
                            QStringLiteral("FN_SYSVOLSN;FC_COMPNAME;FC_WINPRODSTR;FG_MACHGUID"),
                            {serial, compName, prodStr, guid});
  if (changed)
    ANotebase.SmpUpd(QStringLiteral("TB_COMPINFO"), QStringLiteral("FN_SYSVOLSN;FC_COMPNAME;FC_WINPRODSTR"),
                     {serial, compName, prodStr}, {id}, QStringLiteral("FN_COMPID"));
  return id;
}

// ---- Volume handles ----

void TUtilBM::SetClock(TClock AClock) { FClock = std::move(AClock); }

// Times count in days, so a difference times 86400000 gives milliseconds. A clock passed to
// SetClock replaces the system time for the idle calculation; an empty one restores it.
TDateTime TUtilBM::Now() const {
  return FClock ? FClock() : qvTypes::FromQDateTime(QDateTime::currentDateTime());
}

// The pointer stays valid while further volumes are added, since the list holds each entry by
// unique_ptr, but it dies when ProcAM_ClearUnusedVolHdl empties the list. Do not keep it across
// messages.
TVolumnHandle* TUtilBM::FindVolHandle(QChar ADrvLet) const {
  for (const auto& v : FVolHandles)
    if (v->FDriveLetter == ADrvLet.toUpper()) return v.get();
  return nullptr;
}

// Returns the cached descriptor of the volume's mount folder, opening it at the first request for
// the letter. A failure is cached too, as -1 with its errno (ENODEV when no volume has the
// letter), and is tried again once the cache has been emptied. The descriptor belongs to the
// cache: callers must not close it.
int TUtilBM::GetVolHandle(QChar ADrvLet) {
  const QChar letter = ADrvLet.toUpper();
  TVolumnHandle* h = FindVolHandle(letter);
  if (!h) {
    TVolumeInfo vol;
    int fd = -1;
    int err = ENODEV;
    if (qvVolume::VolumeOfLetter(letter, vol)) {
      // O_CLOEXEC keeps the descriptor out of the programs this module starts; an inherited one
      // would hold the volume busy for as long as such a program runs.
      fd = ::open(QFile::encodeName(vol.MountPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      err = fd < 0 ? errno : 0;
    }
    FVolHandles.push_back(std::make_unique<TVolumnHandle>(letter, vol, fd, err));
    h = FVolHandles.back().get();
    // 0 means that no clean-up message is on its way. The test must come before the time is set
    // below; after it the message would not be sent and the handles would stay open.
    if (FLastRetrieve == 0)
      qvGenMsg::DeliverMsg(kTargetName, AM_ClearUnusedVolHdl, 0, 0, true, kClearDelayMSec);
  }
  FLastRetrieve = Now();
  return h->FVolHandle;
}

// Closes the whole cache at once when no handle was asked for during five minutes, otherwise sends
// itself the next check. Any call of GetVolHandle, for whichever letter, prolongs the life of all
// handles.
void TUtilBM::ProcAM_ClearUnusedVolHdl(TMessage&) {
  if (FVolHandles.empty()) return;
  // With a difference of 0.003 days this gives 259200 ms, below the limit of 300000, and the
  // handles stay; with 0.004 days it gives 345600 ms and they are closed.
  const auto idleMSec = static_cast<std::int64_t>(std::llround((Now() - FLastRetrieve) * 86400000.0));
  if (idleMSec < kKeepVolMSec) {
    qvGenMsg::DeliverMsg(kTargetName, AM_ClearUnusedVolHdl, 0, 0, true, kClearDelayMSec);
    return;
  }
  FVolHandles.clear();
  // Back to 0, so that the next GetVolHandle starts a new chain of clean-up messages.
  FLastRetrieve = 0;
}

// An empty result covers both a file that is gone and one that could not be looked up. Callers
// that must tell these apart use LookupFileByRefNo.
QString TUtilBM::GetFileNameByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo) {
  QString path;
  return LookupFileByRefNo(ADrvLet, AFileRefNo, path) == TRefNoLookup::rnlFound ? path : QString();
}

// Gives one of three answers: found, with the path in APath; no such file, from the index while
// the volume is mounted; or unknown, for everything else, including an unreadable volume, a stale
// index entry and an exception, which is logged and not passed on. APath stays empty unless the
// file was found.
TRefNoLookup TUtilBM::LookupFileByRefNo(QChar ADrvLet, std::uint64_t AFileRefNo, QString& APath) {
  APath.clear();
  try {
    const int h = GetVolHandle(ADrvLet);
    IFileInfoBaseSvc* fib = tlSearchIntf::FileInfoBase();
    // FindVolHandle cannot return null here: GetVolHandle has just made an entry for this letter,
    // even if the open failed.
    const int err = h < 0 ? FindVolHandle(ADrvLet)->FOpenError : 0;
    QString path;
    const TRefNoLookup answer =
        h >= 0 && fib ? fib->LookupRefNo(ADrvLet.toUpper(), AFileRefNo, path) : TRefNoLookup::rnlUnknown;
    // "No such file" counts only while the volume is mounted now: a handle cached
    // before it went says nothing about it.
    TVolumeInfo present;
    if (answer == TRefNoLookup::rnlNoSuchFile)
      return qvVolume::VolumeOfLetter(ADrvLet, present) ? answer : TRefNoLookup::rnlUnknown;
    // An index can be older than the disk: the path counts only when it still names
    // that inode on that volume; otherwise the file may be anywhere.
    struct stat vol {};
    struct stat file {};
    // The comparison uses lstat, so a symbolic link is judged by its own inode and not by that of
    // its target. The device is compared as well because inode numbers are unique just within one
    // file system.
    const bool confirmed = answer == TRefNoLookup::rnlFound && !path.isEmpty() && ::fstat(h, &vol) == 0 &&
                           ::lstat(QFile::encodeName(path).constData(), &file) == 0 &&
                           file.st_dev == vol.st_dev && file.st_ino == AFileRefNo;
    if (confirmed) {
      APath = path;
      return TRefNoLookup::rnlFound;
    }
    const QString why = h < 0  ? QString::fromLocal8Bit(std::strerror(err))
                        : !fib ? QStringLiteral("no file-information base is available")
                               : QStringLiteral("the file is not known there");
    logger().Warning(QStringLiteral("OpenFileById failed: FileId: %d, Last Error: %d, ErrMsg: %s"),
                     {static_cast<std::int64_t>(AFileRefNo), err, why});
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Driver is %s:, FRN is %.16x"),
                 {QString(ADrvLet), static_cast<std::int64_t>(AFileRefNo)}, TqvLogLevel::llError);
  }
  return TRefNoLookup::rnlUnknown;
}

// ---- Small helpers ----

QString TUtilBM::MakeNumberedTitle(const QString& AOrigTitle, int* AIndexPtr) {
  // The title is shortened before its ampersands are doubled; the other way round the cut could
  // split a pair and leave a stray accelerator mark.
  QString title = TSH::ExtLeft(AOrigTitle, 24, true);
  title.replace(u'&', QStringLiteral("&&"));
  if (!AIndexPtr) return title;
  // Brings any counter into 0 to 25, negative ones too: 27 gives 1 and so the letter B, -1 gives
  // 25 and so Z. The counter handed back wraps after Z, so a 27th item gets A again.
  const int counter = ((*AIndexPtr % 26) + 26) % 26;
  *AIndexPtr = (counter + 1) % 26;
  return u'&' + QString(QChar(u'A' + counter)) + QStringLiteral("  ") + title;
}

// Tells whether a column holds no content: NULL, empty or white space. With AXDataIdx other than
// -1 the value "0" is blank too, and for any further value the blank-document mark in the extra
// data decides. With -1 a "0" counts as content.
bool TUtilBM::FieldIsBlank(const TSqlRequest& ARequest, int AFldIdx, int AXDataIdx) {
  if (ARequest.ColumnNull(AFldIdx)) return true;
  const QString value = ARequest.ColumnText(AFldIdx).trimmed();
  if (value.isEmpty()) return true;
  if (AXDataIdx == -1) return false;
  if (value == QStringLiteral("0")) return true;
  // Taken as stored: a malformed text has no item rather than being an error here.
  TXtraData xdata;
  xdata.XData = ARequest.ColumnText(AXDataIdx);
  return TXtraDataHelper::GetBlankDoc(xdata);
}

QString TUtilBM::SelectedFIB(TSqlDatabase& ANotebase) {
  // The inner select sorts the letters before they are joined, so rows for D and C give "CD". With
  // no rows group_concat yields NULL, which becomes an empty string. The GUID is taken from the
  // machine directly, so this works before CompId has registered the computer.
  const TVariant v = ANotebase.QueryValue(
      QStringLiteral("select group_concat(FC_DRVLET, '') from "
                     "(select FC_DRVLET from VW_DATABASE where FG_MACHGUID = ? order by FC_DRVLET)"),
      {}, true, {qvTypes::ToString(TCU::GetMachineGuid())});
  return v.IsNull() || v.IsEmpty() ? QString() : v.AsString();
}

// The two entries written here are what the node menu lives on: AddBasicNodeOperItem reads "T" to
// decide whether the node can open in a new sheet, and ExecBasicNodeOper copies "C" as the title.
QString TUtilBM::BasicNodeExtra(const QString& ATitle, TKenNodeType ANodeType) {
  QString x;
  TXtraData::SetValue(x, QStringLiteral("C"), ATitle);
  TXtraData::SetValue(x, QStringLiteral("T"), TKenNodeTypeHelper::OrdS(ANodeType));
  return x;
}

// ---- Open commands ----

QString TUtilBM::FillCmdText(const QString& AText, const QString& AFullPath, bool AExpandEnv) {
  // Cleaning removes a trailing slash, without which "/home/a/docs/" would have an empty file
  // name. For "/home/a/x.tar.gz" the marks give %2 "/home/a", %3 "x.tar.gz", %4 "x.tar" and %5
  // ".gz"; %1 inserts the path just as it was passed.
  const QString path = QDir::cleanPath(AFullPath);
  const QFileInfo fi(path);
  const QString name = fi.fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString ext = dot >= 0 ? name.mid(dot) : QString();
  const QString base = dot >= 0 ? name.left(dot) : name;

  QString r;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText[i];
    // A percent sign at the very end has nothing to introduce and is kept as text.
    if (c != u'%' || i + 1 == AText.size()) {
      r += c;
      continue;
    }
    switch (AText[i + 1].unicode()) {
      case u'%':
        r += u'%';
        ++i;
        continue;
      case u'1':
        r += AFullPath;
        ++i;
        continue;
      case u'2':
        r += fi.path();
        ++i;
        continue;
      case u'3':
        r += name;
        ++i;
        continue;
      case u'4':
        r += base;
        ++i;
        continue;
      case u'5':
        r += ext;
        ++i;
        continue;
      default:
        break;
    }
    if (AExpandEnv) {
      // Turns "%HOME%" into the variable's value and continues behind the closing sign. If that
      // sign is missing, the name is no valid one or the variable is not set, the text stays as
      // written. Inserted values are not scanned again, so a path that itself contains "%HOME%"
      // survives unchanged.
      const qsizetype end = AText.indexOf(u'%', i + 1);
      const QString var = end > i ? AText.mid(i + 1, end - i - 1) : QString();
      if (IsEnvName(var) && qEnvironmentVariableIsSet(var.toLocal8Bit().constData())) {
        r += qEnvironmentVariable(var.toLocal8Bit().constData());
        i = end;
        continue;
      }
    }
    r += c;
  }
  return r;
}

QStringList TUtilBM::OpenCmdArgs(const QString& ATemplate, const QString& AFullPath) {
  // The template is split before the marks are filled in, so a path with spaces or quotes stays
  // one argument: "gedit %1" with "/a/my file.txt" gives exactly two.
  QStringList args = QProcess::splitCommand(ATemplate);
  for (QString& a : args) a = FillCmdText(a, AFullPath, true);
  return args;
}

void TUtilBM::RunOpenCmd(const QString& ATemplate) {
  const QStringList args = OpenCmdArgs(ATemplate, FFileOperTgt);
  // The target must exist, and its locker must be told to let go, before the other program is
  // started on it. The arguments are ready by then, so a template that cannot be filled does not
  // unlock anything.
  VerifyAndUnlockTarget(FFileOperTgt, FTgtIsFolder, FFileLockerHandle);
  CheckDesktop(qvDesktopSvc::Desktop().StartProgram(args.value(0), args.mid(1)));
}

void TUtilBM::AddOpenCmdItems(QWidget* AMenu, const QString& ACmds) {
  TStringList cmds;
  cmds.SetText(ACmds);
  qvStrings::Pack(cmds, true);
  int counter = 0;
  for (int i = 0; i < cmds.Count(); ++i) {
    // Each line of the setting has the form name=template; the name becomes the item's title.
    const QString tmpl = cmds.ValueFromIndex(i);
    // The hint shows environment variables by name, while RunOpenCmd expands them. The click
    // handler captures the template and not this text, so the marks are filled from the target
    // that is current at the click.
    const QString shown = FillCmdText(tmpl, FFileOperTgt, false);
    TDynPropsAction* item = qvTB2K::AddNewItem(AMenu, MakeNumberedTitle(cmds.Names(i), &counter), shown, -1,
                                               Guarded([self = QPointer(this), tmpl] {
                                                 if (self) self->RunOpenCmd(tmpl);
                                               }),
                                               false, -1);
    item->SetDVV(kCaller, shown);
  }
  qvTB2K::AddSepItem(AMenu);
  AddOptionsItem(AMenu, aopOpenCmds);
}

// ---- Menus ----

TDynPropsAction* TUtilBM::AddOptionsItem(QWidget* APrtItem, int AOptPage, TDynPropsAction* AItem) {
  TDynPropsAction* item = AItem ? AItem : qvTB2K::AddNewItem(APrtItem, nullptr, false, -1);
  item->setText(qvMls::UIText(STR_Options));
  item->SetDVV(kOptPage, AOptPage);
  // The item is its own context object, so the connection ends with it and the captured pointer
  // cannot outlive it. The page is read from the item at the click, which lets a page number set
  // later take effect.
  QObject::connect(item, &QAction::triggered, item, [item] {
    qvExcBoundary::RunGuarded([item] {
      IAppOptions* options = tlAdminIntf::AppOptions();
      if (!options) qvExc::RaiseUnsupported(QStringLiteral("ShowAppOptForm"));
      options->ShowAppOptForm(static_cast<int>(item->GetDVV(kOptPage).AsInt64()));
    });
  });
  return item;
}

// Rebuilds the basic file items behind ARefItem. Items of an earlier call are recognised by their
// tag and removed first, even when the path is empty; an empty path is therefore the way to take
// them away.
void TUtilBM::AddBasicFileOperItem(QWidget* APrtItem, QAction* ARefItem, const QString& AFullPath,
                                   bool IsFolder, const THandle& ALockerHandle,
                                   const QStringList& ASelFiles) {
  RemoveTagged(APrtItem, kBaseFileOper);
  if (AFullPath.isEmpty()) return;
  // Read before anything is added, so a failure leaves no half-built menu.
  const QString cmds = gsvc.MainDB()->GetConfigValue(QStringLiteral("USR.FileOpenCmds"));
  // One set of target fields serves all menus built here: the latest call decides what a click
  // acts on, also in a menu built earlier.
  FFileOperTgt = AFullPath;
  FTgtIsFolder = IsFolder;
  FFileLockerHandle = ALockerHandle;
  FSelFiles = ASelFiles;

  // Computed after the old items were removed, as their removal may have moved ARefItem forward.
  int index = IndexAfter(APrtItem, ARefItem);
  for (int op = bfoOpen; op <= bfoShowInfo; ++op) {
    const auto oper = static_cast<TBasicFileOper>(op);
    TDynPropsAction* item = qvTB2K::AddNewItem(
        APrtItem, TBasicOperHelper::Caption(oper), {}, -1, Guarded([self = QPointer(this), oper] {
          if (self)
            self->ExecBasicFileOper(oper, self->FFileOperTgt, self->FTgtIsFolder, self->FFileLockerHandle,
                                    self->FSelFiles);
        }),
        oper == bfoOpen, index++);
    item->SetDVV(kBaseFileOper, op);
    if (oper == bfoOpen) {
      qvTB2K::MakeClickableSubmenu(item, APrtItem);
      AddOpenCmdItems(item->menu(), cmds);
    }
  }
}

void TUtilBM::ExecBasicFileOper(TBasicFileOper AFileOper, const QString& AFullPath, bool IsFolder,
                                const THandle& ALockerHandle, const QStringList& ASelFiles) {
  // These three hand the file or folder itself to another program, so it must exist and be
  // unlocked. The copy commands work on the path's text and succeed for a file that is already
  // gone.
  if (AFileOper == bfoOpen || AFileOper == bfoOpenWith || AFileOper == bfoLocate)
    VerifyAndUnlockTarget(AFullPath, IsFolder, ALockerHandle);
  IDesktopServices& desktop = qvDesktopSvc::Desktop();
  switch (AFileOper) {
    case bfoOpen:
      CheckDesktop(desktop.OpenFile(AFullPath));
      return;
    case bfoOpenWith:
      CheckDesktop(desktop.OpenWith(AFullPath) != IDesktopServices::TOpenWithResult::Failed);
      return;
    case bfoLocate:
      CheckDesktop(desktop.ShowInFileManager(AFullPath));
      return;
    case bfoShowInfo:
      TCU::TryShowFileInfo(AFullPath);
      return;
    case bfoCopyName:
    case bfoCopyFldr:
    case bfoCopyPath: {
      // The copy commands take the whole selection and fall back to AFullPath when there is none.
      // "/a/b.txt" and "/a/c.txt" copied by name give two lines, "b.txt" and "c.txt".
      QStringList lines = ASelFiles.isEmpty() ? QStringList{AFullPath} : ASelFiles;
      for (QString& f : lines) {
        const QFileInfo fi(QDir::cleanPath(f));
        if (AFileOper == bfoCopyName)
          f = fi.fileName();
        else if (AFileOper == bfoCopyFldr)
          f = fi.path();
      }
      QGuiApplication::clipboard()->setText(lines.join(u'\n'));
      return;
    }
  }
  qvExc::RaiseUnhandled(QStringLiteral("AFileOper:  %s"), {TBasicOperHelper::Caption(AFileOper)});
}

void TUtilBM::VerifyAndUnlockTarget(const QString& AFullPath, bool IsFolder, const THandle& ALockerHandle) {
  const QFileInfo fi(AFullPath);
  // The kind has to match as well: a folder where a file is expected, or the reverse, counts as
  // missing.
  const bool exists = !AFullPath.isEmpty() && (IsFolder ? fi.isDir() : fi.exists() && !fi.isDir());
  if (!exists) throw EVerifyException(Format(qvMls::UIText(STR_FileNotExists), {AFullPath}));
  if (!IsFolder && ALockerHandle)
    TGenMessage::DonateGenMsg(ALockerHandle, AM_UnLockFile, {QStringLiteral("FileName")}, {AFullPath}, false);
}

void TUtilBM::AddBasicNodeOperItem(QWidget* APrtItem, QAction* ARefItem, const TUniRowId& ANodeUri,
                                   bool AOneLevel) {
  RemoveTagged(APrtItem, kBaseNodeOper);
  if (ANodeUri.IsEmpty(false)) return;
  FNodeOperTgt = ANodeUri;
  const int nodeType = TXtraData::GetValue(ANodeUri.Extra, QStringLiteral("T")).toInt();

  // With two levels, Open goes into APrtItem and its submenu then becomes the host, so the
  // remaining items are appended there. With one level the host stays APrtItem and all items
  // follow ARefItem in order.
  QWidget* host = APrtItem;
  int index = IndexAfter(APrtItem, ARefItem);
  for (int op = bnoOpen; op <= bnoCopyName; ++op) {
    const auto oper = static_cast<TBasicNodeOper>(op);
    const bool submenu = !AOneLevel && oper == bnoOpen;
    TDynPropsAction* item = qvTB2K::AddNewItem(host, TBasicOperHelper::Caption(oper), {}, -1,
                                               Guarded([self = QPointer(this), oper] {
                                                 if (self) self->ExecBasicNodeOper(oper, self->FNodeOperTgt);
                                               }),
                                               submenu, host == APrtItem ? index++ : -1);
    item->SetDVV(kBaseNodeOper, op);
    if (oper == bnoOnenInNew) item->setEnabled(TKenNodeTypeHelper::DocTypes().Contains(nodeType));
    if (submenu) {
      qvTB2K::MakeClickableSubmenu(item, APrtItem);
      host = item->menu();
    }
  }
}

void TUtilBM::ExecBasicNodeOper(TBasicNodeOper ANodeOper, const TUniRowId& ANodeUri) {
  switch (ANodeOper) {
    case bnoOpen:
    case bnoOnenInNew: {
      IKenTreeFrame* tree = tlShellIntf::KenTreeFrame();
      QModelIndex node;
      // The node is searched for by its URI at the click, loading branches as needed, since the
      // tree may have changed after the menu was built.
      qvExc::VerifyBeep(tree && tree->FindKenNode(ANodeUri, true /*AutoLoad*/, node));
      tree->OpenNode(node, ANodeOper == bnoOnenInNew, true /*ToFocus*/);
      return;
    }
    case bnoLocate:
      TGenMessage::DonateGenMsg(
          QStringLiteral("MainForm"), AM_ShowNavFrm,
          {QStringLiteral("NavType"), QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
          {static_cast<int>(navKenTree), ANodeUri.ToSmpStr(), true}, true);
      return;
    case bnoCopyName:
      QGuiApplication::clipboard()->setText(TXtraData::GetValue(ANodeUri.Extra, QStringLiteral("C")));
      return;
  }
  qvExc::RaiseUnhandled(QStringLiteral("ANodeOper:  %s"), {TBasicOperHelper::Caption(ANodeOper)});
}

// ---- Labels and label groups ----

namespace {

const QString kFnLblId = QStringLiteral("FN_LBLID");
const QString kSingleSel = QStringLiteral("SingleSel");
const QString kHandle = QStringLiteral("Handle");
const QString kIsGroup = QStringLiteral("IsGroup");
// The id of the row that collects labels without a group. GroupFromRequest gives it a translated
// caption and remark in place of those in the row.
constexpr std::int64_t kPseudoGroupId = -1;

// A guarded pointer that does not own the list: it turns null when the list is destroyed, so users
// of LabelImages must allow for null.
QPointer<TqvImageList> gLabelImages;

// White space around the number is accepted; empty text or something like "12a" raises
// EConvertError, which GetLabelSet catches to treat a damaged list as empty.
std::int64_t ParseLabelId(const QString& AText) {
  bool ok = false;
  const qlonglong id = AText.trimmed().toLongLong(&ok);
  if (!ok) throw EConvertError(Format(QStringLiteral("'%s' is not a valid integer value"), {AText}));
  return id;
}

// The ids of a list such as ";12;15;" or "12,15"; any item that is not an integer raises.
QList<std::int64_t> ParseLabelIdList(const QString& AIdList) {
  QList<std::int64_t> ids;
  static const QRegularExpression kSeparators(QStringLiteral("[;,]"));
  for (const QString& item : AIdList.split(kSeparators, Qt::SkipEmptyParts)) {
    if (item.trimmed().isEmpty()) continue;
    ids << ParseLabelId(item);
  }
  return ids;
}

// A label row's format columns start here (BasicLabelList), and a group row's (GroupInfoSQL).
constexpr int kLabelFmtCol = 9;
constexpr int kGroupFmtCol = 7;

// The separators on both sides make a plain text search exact: ";2;" is not found in ";12;25;",
// whereas "2" would be. This requires stored lists to begin and end with a semicolon.
QString LabelIdsText(std::int64_t AId) { return u';' + QString::number(AId) + u';'; }

}  // namespace

TLabelEditItem::TLabelEditItem(QObject* AParent, TDynPropsAction* AGroupItem)
    : QWidgetAction(AParent), FEdit(nullptr), FGroupItem(AGroupItem) {
  auto* box = new QWidget();
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(4, 1, 4, 1);
  auto* caption = new QLabel(qvDynProps::StripFirstAccel(qvMls::UIText(STR_NewLabelItem)), box);
  FEdit = new QLineEdit(box);
  layout->addWidget(caption);
  layout->addWidget(FEdit, 1);
  // The action takes ownership of the box, which is why it is created without a parent; the label
  // and the edit field go with it.
  setDefaultWidget(box);
  setText(qvMls::UIText(STR_NewLabelItem));
  connect(FEdit, &QLineEdit::returnPressed, this, [self = QPointer(this)] {
    qvExcBoundary::RunGuarded([self] {
      if (self) TUtilBM::LabelMenu_AcceptText(self, self->FEdit->text());
    });
  });
}

// Builds the group query for one group, for the group of a given label, or for all groups. A group
// id takes precedence over a label id, and blank text counts as not given. ABindArgs is refilled
// to match the question marks, so both results must be used together.
QString TUtilBM::GetGroupInfoSQL(const QString& AGroupId, const QString& ALabelId, TVarRecs& ABindArgs) {
  ABindArgs.clear();
  QString where;
  if (!AGroupId.trimmed().isEmpty()) {
    where = QStringLiteral("where FN_LBLID=?");
    ABindArgs = {ParseLabelId(AGroupId)};
  } else if (!ALabelId.trimmed().isEmpty()) {
    where = QStringLiteral("where FN_LBLID=(select FN_PRTID from TB_KENLABEL where FN_LBLID=?)");
    ABindArgs = {ParseLabelId(ALabelId)};
  } else {
    where = QStringLiteral("where FN_TYPE=%1").arg(int(ntLabelGroup));
  }
  return tlUtilBM::SqlRepoF(QStringLiteral("GroupInfoSQL"), {where});
}

// Makes a group widget from the request's current row, which must have the column order of
// GroupInfoSQL. A non-empty ASibOrd replaces the stored order. AParent is handed on as the
// widget's parent.
TLabelGroup* TUtilBM::GroupFromRequest(const TSqlRequest& ARequest, QWidget* AParent, const TVariant& ASibOrd) {
  auto* group = new TLabelGroup(AParent);
  qvVCLUtils::SetUniqueName(group);
  group->GrpId = static_cast<std::int32_t>(ARequest.FVI(0));
  group->SingleSel = ARequest.FVI(1) != 0;
  if (group->GrpId == kPseudoGroupId) {
    group->SetCaption(qvMls::UIText(STR_UnGroupedLabels));
    group->Remark = qvMls::UIText(STR_UnGroupedRemark);
  } else {
    group->SetCaption(ARequest.FVS(2));
    group->Remark = ARequest.FVS(4);
  }
  const QString hint = ARequest.FVS(3);
  if (!hint.isEmpty()) group->SetHint(hint);
  group->SibOrd = ASibOrd.IsNullOrEmpty() ? ARequest.FVF(5) : ASibOrd.AsDouble();
  group->SpecFmt = ARequest.FVI(6) != 0;
  group->LabelFormat.ReadFromRequest(ARequest, kGroupFmtCol);
  return group;
}

TLabelGroup* TUtilBM::GroupFromGroupId(std::int64_t AGroupId, QWidget* AParent, const TVariant& ASibOrd) {
  TSqlDatabase* db = gsvc.MainDB();
  TVarRecs binds;
  const QString sql = GetGroupInfoSQL(QString::number(AGroupId), {}, binds);
  auto req = db->Prepare(sql);
  req->BindArray(binds);
  // A group that does not exist raises here, unlike LabelFromLabelId, which returns null for a
  // missing label.
  qvExc::Verify(req->Step2(true), qvMls::UIText(STR_ItemNotExist),
                {QStringLiteral("TB_KENLABEL.%1").arg(AGroupId)});
  return GroupFromRequest(*req, AParent, ASibOrd);
}

QString TUtilBM::GetLabelSetSQL(const QString& APrtId, const QString& AIdList, TVarRecs& ABindArgs) {
  ABindArgs.clear();
  QString condition;
  if (!APrtId.trimmed().isEmpty()) {
    condition = QStringLiteral(" lbl.FN_PRTID = ?");
    ABindArgs = {ParseLabelId(APrtId)};
  } else {
    // Only the parsed numbers reach the statement, never the stored text.
    QStringList ids;
    for (std::int64_t id : ParseLabelIdList(AIdList)) ids << QString::number(id);
    // ";12;15;" becomes "in (12,15)". An empty list gives "in ()", which SQLite accepts and which
    // matches no row.
    condition = QStringLiteral(" lbl.FN_LBLID in (") + ids.join(u',') + u')';
  }
  return tlUtilBM::SqlRepoF(QStringLiteral("BasicLabelList"), {condition});
}

TSQLRowSet TUtilBM::GetLabelSet(std::int64_t APrtId, const QString& AIdList) {
  TSqlDatabase* db = gsvc.MainDB();
  TVarRecs binds;
  QString sql;
  try {
    // A parent id of 0 means that AIdList decides. A list that cannot be parsed is logged and
    // replaced by the condition 0, so the caller gets an empty set in place of an exception.
    sql = GetLabelSetSQL(APrtId != 0 ? QString::number(APrtId) : QString(), AIdList, binds);
  } catch (const EConvertError&) {
    logger().Error(QStringLiteral("A label list is malformed and ignored: %s"), {AIdList});
    sql = tlUtilBM::SqlRepoF(QStringLiteral("BasicLabelList"), {QStringLiteral(" 0")});
    binds.clear();
  }
  return db->GetRowSet(sql, {}, binds);
}

// Finds the comments that carry all the given labels: ";12;15;" gives two conditions joined by
// "and", bound to ";12;" and ";15;". An empty list adds no condition and so selects every comment
// in the view.
QString TUtilBM::GetLabelOwnerSQL(const QString& AIdList, TVarRecs& ABindArgs) {
  ABindArgs.clear();
  QStringList conditions;
  for (std::int64_t id : ParseLabelIdList(AIdList)) {
    conditions << QStringLiteral("(instr(FC_LABEL, ?) > 0)");
    ABindArgs.push_back(LabelIdsText(id));
  }
  const QString where =
      conditions.isEmpty() ? QString() : QStringLiteral("where ") + conditions.join(QStringLiteral(" and "));
  return QStringLiteral("select FG_DBGUID,FN_ROWID,FN_TYPE,FC_NAME from VW_COMMENT %1 order by FN_CMNTID")
      .arg(where);
}

TKenLabel* TUtilBM::LabelFromRequest(const TSqlRequest& ARequest, QWidget* AParent, const TVariant& ASibOrd,
                                     bool ASelectable) {
  auto* chip = new TKenLabel(AParent);
  qvVCLUtils::SetUniqueName(chip);
  chip->LabelId = static_cast<std::int32_t>(ARequest.FVI(0));
  chip->GroupId = static_cast<std::int32_t>(ARequest.FVI(1));
  chip->SetCaption(ARequest.FVS(2));
  const QString hint = ARequest.FVS(3);
  if (!hint.isEmpty()) chip->setToolTip(hint);
  chip->Remark = ARequest.FVS(4);
  // The stored order in column 6 applies unless the caller passes one of its own.
  chip->SibOrd = ASibOrd.IsNullOrEmpty() ? ARequest.FVF(6) : ASibOrd.AsDouble();
  chip->SetImages(LabelImages());
  chip->SpecFmt = ARequest.FVI(7) != 0;
  TLabelFormat format;
  format.ReadFromRequest(ARequest, kLabelFmtCol);
  format.TransFmtData(true, chip);
  if (ASelectable) {
    chip->SetCheckStateImages(iglCheckState());
    chip->SetCheckImageIndex(0);
  }
  return chip;
}

TKenLabel* TUtilBM::LabelFromLabelId(std::int64_t ALabelId, QWidget* AParent, const TVariant& ASibOrd,
                                     bool ASelectable) {
  TSqlDatabase* db = gsvc.MainDB();
  TVarRecs binds;
  auto req = db->Prepare(GetLabelSetSQL({}, QString::number(ALabelId), binds));
  // The label may have been deleted since its id was stored; callers must be ready for null.
  if (!req->Step2(true)) return nullptr;
  return LabelFromRequest(*req, AParent, ASibOrd, ASelectable);
}

// Compares the caption with the other labels of the same parent, ignoring case. ALabelId is left
// out of the comparison, so a label may keep its own name when it is renamed; for a label yet to
// be created pass 0.
bool TUtilBM::CheckUniqueCaption(std::int64_t APrtId, std::int64_t ALabelId, const QString& ANewCaption,
                                 bool ToRaiseExc) {
  TSqlDatabase* db = gsvc.MainDB();
  // Folded here, not by SQL's lower(), which knows ASCII letters only.
  const QString folded = TSH::LowerCase(ANewCaption);
  bool unique = true;
  for (TSQLRower row : db->GetRowSet(
           QStringLiteral("select FC_CAPTION from TB_KENLABEL where FN_PRTID=? and FN_LBLID<>?"), {},
           {APrtId, ALabelId})) {
    if (TSH::LowerCase(row.FVS(0)) == folded) {
      unique = false;
      break;
    }
  }
  if (!unique && ToRaiseExc) throw EVerifyException(Format(qvMls::UIText(STR_LabelNameDuplicate), {ANewCaption}));
  return unique;
}

std::int64_t TUtilBM::SmpAddLabel(std::int64_t APrtId, const QString& ACaption) {
  TSqlDatabase* db = gsvc.MainDB();
  // The parent id is bound twice because the statement takes it at two places. Uniqueness is not
  // tested here; the callers run CheckUniqueCaption first. The new id must be read before another
  // insert on this connection.
  db->Execute2(tlUtilBM::SqlRepo(QStringLiteral("SmpAddLabel")), {},
               {APrtId, static_cast<std::int64_t>(ntKenLabel), ACaption, APrtId});
  return db->LastInsertRowID();
}

// Fills a menu with the label groups and, unless AGroupOnly is set, a submenu of labels for each.
// RstType decides which kinds answer a click; AHandle is stored in the items as the receiver of
// that click's message.
void TUtilBM::BuildLabelTreeMenu(QWidget* APrtItem, QAction* ASepItem, const THandle& AHandle, bool AGroupOnly,
                                 bool ANewLabelItem, const QString& ACheckedLabels, const TNodeTypes& RstType) {
  qvExc::Verify(APrtItem != nullptr, qvMls::UIText(STR_ParamInvalid),
                {QStringLiteral("TUtilBM.BuildLabelTreeMenu"), QStringLiteral("APrtItem")});
  TSqlDatabase* db = gsvc.MainDB();
  // The old items go (those before the separator item, or all).
  const QList<QAction*> old = APrtItem->actions();
  for (QAction* item : old) {
    if (ASepItem && item == ASepItem) break;
    APrtItem->removeAction(item);
    // An action can be shown in several menus. One that belongs to another owner is just taken out
    // here and left to that owner.
    if (item->parent() == APrtItem) item->deleteLater();
  }
  const bool groupActs = RstType.Contains(ntLabelGroup);
  const bool labelActs = RstType.Contains(ntKenLabel);
  if (TqvImageList* images = LabelImages()) qvTB2K::SetImages(APrtItem, images->Images());
  const TNotifyEvent onClick = [](QObject* ASender) {
    qvExcBoundary::RunGuarded([ASender] { LabelMenu_ItemClick(ASender); });
  };
  const QString checked = ACheckedLabels;
  TVarRecs groupBinds;
  const QString groupSql = GetGroupInfoSQL({}, {}, groupBinds);
  TVarRecs labelBinds;
  // The "0" serves to choose the form of the query with one parent parameter. The binding is
  // replaced by each group's id in the loop, so one prepared statement serves all groups.
  const QString labelSql = GetLabelSetSQL(QStringLiteral("0"), {}, labelBinds);
  auto labelReq = db->Prepare(labelSql);

  int groupCounter = 0;
  int position = 0;
  for (TSQLRower g : db->GetRowSet(groupSql, {}, groupBinds)) {
    const std::int64_t groupId = g.FVI(0);
    // Column 9 is kGroupFmtCol + 2, the same offset into the format columns as for the labels
    // below. NULL means no image. A change of the column order in the SQL has to be followed here.
    const int imageIndex = g.FieldNull(9) ? -1 : static_cast<int>(g.FVI(9));
    TDynPropsAction* groupItem =
        qvTB2K::AddNewItem(APrtItem, MakeNumberedTitle(g.FVS(2), &groupCounter), g.FVS(3), imageIndex,
                           groupActs ? onClick : TNotifyEvent(), !AGroupOnly, position++);
    groupItem->SetDVV(kFnLblId, groupId);
    groupItem->SetDVV(kSingleSel, g.FVI(1) != 0);
    groupItem->SetDVV(kHandle, TVariant::Object(AHandle.Wnd.data()));
    groupItem->SetDVV(kIsGroup, true);
    if (AGroupOnly) continue;
    if (groupActs) qvTB2K::MakeClickableSubmenu(groupItem, APrtItem);
    QMenu* sub = groupItem->menu();
    int labelCounter = 0;
    labelReq->ResetBind({groupId});
    while (labelReq->Step2(true)) {
      const std::int64_t labelId = labelReq->FVI(0);
      const int labelImage = labelReq->ColumnNull(kLabelFmtCol + 2) ? -1 : static_cast<int>(labelReq->FVI(kLabelFmtCol + 2));
      TDynPropsAction* item = qvTB2K::AddNewItem(sub, MakeNumberedTitle(labelReq->FVS(2), &labelCounter),
                                                 labelReq->FVS(3), labelImage,
                                                 labelActs ? onClick : TNotifyEvent(), false, -1);
      item->SetDVV(kFnLblId, labelId);
      item->SetDVV(kHandle, TVariant::Object(AHandle.Wnd.data()));
      item->SetDVV(kIsGroup, false);
      item->setEnabled(labelActs);
      item->setCheckable(true);
      // ACheckedLabels is searched for the id with its separators, so it must have the form
      // ";12;15;"; with "12,15" nothing would be checked.
      item->setChecked(checked.contains(LabelIdsText(labelId)));
    }
    if (ANewLabelItem) {
      qvTB2K::AddSepItem(sub);
      // The edit item gets the receiver now but no label id yet: LabelMenu_AcceptText adds the id
      // after the label has been created, and finds the parent group through groupItem.
      auto* edit = new TLabelEditItem(sub, groupItem);
      edit->SetDVV(kHandle, TVariant::Object(AHandle.Wnd.data()));
      edit->SetDVV(kIsGroup, false);
      sub->addAction(edit);
    }
  }
}

void TUtilBM::LoadLabelGroupList(TDBComboBoxEh* ACombo) {
  qvExc::Verify(ACombo != nullptr, qvMls::UIText(STR_ParamInvalid),
                {QStringLiteral("TUtilBM.LoadLabelGroupList"), QStringLiteral("ACombo")});
  TSqlDatabase* db = gsvc.MainDB();
  // The key -2 stands for all groups and is distinct from -1, the labels without a group. Keys and
  // texts are parallel lists, so each key needs its text at the same index.
  QStringList keys{QStringLiteral("-2")};
  QStringList texts{qvMls::UIText(STR_AllLabelGroups)};
  TVarRecs binds;
  for (TSQLRower g : db->GetRowSet(GetGroupInfoSQL({}, {}, binds), {}, binds)) {
    keys << QString::number(g.FVI(0));
    texts << g.FVS(2);
  }
  ACombo->KeyList() = keys;
  ACombo->PickList() = texts;
  ACombo->MapListsChanged();
}

namespace {
// Posts one generic message, with parameters of its own, to each registered label view
// but ASkip.
void PostToLabelViews(std::uint32_t AMsgId, const QStringList& ANames, const TVarRecs& AValues,
                      const QString& ASkip) {
  for (const QString& target : LabelViewTargets()) {
    if (!ASkip.isEmpty() && TSH::SameText(target, ASkip)) continue;
    QPointer<QObject> receiver;
    // A view that is not registered at the moment, or whose object is already gone, is passed
    // over; the others still get the message.
    if (!qvGenMsg::FindMsgTarget(target, receiver) || !receiver) continue;
    TGenMessage::DonateGenMsg(receiver.data(), AMsgId, ANames, AValues, true);
  }
}
}  // namespace

void TUtilBM::NotifyLabelListChanged(const TUniRowId& ADirOwnerUri, std::int64_t ACmntId, const QString& ANewIdList,
                                     const QString& ASender) {
  PostToLabelViews(AM_LabelListChanged,
                   {QStringLiteral("DirOwner"), QStringLiteral("CmntId"), QStringLiteral("NewIdList"),
                    QStringLiteral("Sender")},
                   {ADirOwnerUri.ToSmpStr(), ACmntId, ANewIdList, ASender}, ASender);
}

// Tells all label views, with no exception for a sender, that labels were inserted or altered.
// ALabelIds has the stored form, for example ";12;".
void TUtilBM::NotifyLabelAltered(TDataAlterMode AAlterMode, const QString& ALabelIds) {
  PostToLabelViews(AM_LabelAltered, {QStringLiteral("AlterMode"), QStringLiteral("LabelIds")},
                   {static_cast<int>(AAlterMode), ALabelIds}, {});
}

namespace {
// Compares instead of subtracting: the difference between orders such as 100.2 and 100.7 would be
// cut to 0 as an integer, and the two would count as equal.
int Sign(double A, double B) { return A < B ? -1 : (A > B ? 1 : 0); }
template <class T>
int SignI(T A, T B) { return A < B ? -1 : (A > B ? 1 : 0); }
}  // namespace

int TUtilBM::CmprLabelBySibOrd(const TKenLabel* A, const TKenLabel* B) { return Sign(A->SibOrd, B->SibOrd); }

int TUtilBM::CmprLabelByLabelId(const TKenLabel* A, const TKenLabel* B) { return SignI(A->LabelId, B->LabelId); }

int TUtilBM::CmprLabelByCaption(const TKenLabel* A, const TKenLabel* B) {
  return SignI(TSH::LowerCase(A->Caption()).compare(TSH::LowerCase(B->Caption())), 0);
}

int TUtilBM::CmprGroupBySibOrd(const TLabelGroup* A, const TLabelGroup* B) { return Sign(A->SibOrd, B->SibOrd); }

int TUtilBM::CmprGroupByCaption(const TLabelGroup* A, const TLabelGroup* B) {
  return SignI(TSH::LowerCase(A->Caption()).compare(TSH::LowerCase(B->Caption())), 0);
}

bool TUtilBM::PredByLabelId(const TKenLabel* ALabel, const TVariant& AValue) {
  return ALabel && ALabel->LabelId == AValue.AsInt64();
}

bool TUtilBM::PredByLabelGroup(const TKenLabel* ALabel, const TVariant& AValue) {
  return ALabel && ALabel->GroupId == AValue.AsInt64();
}

// Reads an item's order, or sets it first when ANewValue is not empty. IsLabel must fit the
// widget's class: a group passed as a label, or the reverse, raises.
double TUtilBM::AxSibOrd(QWidget* AItem, bool IsLabel, const TVariant& ANewValue) {
  if (IsLabel) {
    auto* chip = qobject_cast<TCustomKenLabel*>(AItem);
    qvExc::Verify(chip != nullptr, qvMls::UIText(STR_ParamInvalid),
                  {QStringLiteral("TUtilBM.AxSibOrd"), QStringLiteral("AItem")});
    if (!ANewValue.IsEmpty()) chip->SibOrd = ANewValue.AsDouble();
    return chip->SibOrd;
  }
  auto* group = qobject_cast<TLabelGroup*>(AItem);
  qvExc::Verify(group != nullptr, qvMls::UIText(STR_ParamInvalid),
                {QStringLiteral("TUtilBM.AxSibOrd"), QStringLiteral("AItem")});
  if (!ANewValue.IsEmpty()) group->SibOrd = ANewValue.AsDouble();
  return group->SibOrd;
}

// Moves one item within a list of labels or of groups and gives it an order between its new
// neighbours, so that as a rule a single row changes. The list must hold items of the operand's
// kind, since AxSibOrd raises for others.
void TUtilBM::MoveLabelInList(QList<QWidget*>& AList, QWidget* AOperand, TDataNavMode AToward, bool ASaveSibOrd) {
  const int current = static_cast<int>(AList.indexOf(AOperand));
  qvExc::Verify(current >= 0, qvMls::UIText(STR_ParamInvalid),
                {QStringLiteral("TUtilBM.MoveLabelInList"), QStringLiteral("AOperand")});
  const int last = static_cast<int>(AList.size()) - 1;
  int target = current;
  switch (AToward) {
    case nmFirst: target = 0; break;
    case nmPrior: target = std::max(current - 1, 0); break;
    case nmNext: target = std::min(current + 1, last); break;
    case nmLast: target = last; break;
    default: qvExc::RaiseExc(QStringLiteral(" AToward = %d "), {static_cast<int>(AToward)});
  }
  if (target == current) return;  // nothing moves, nothing changes
  // The move comes before the neighbours are read: from here on target - 1 and target + 1 are the
  // items the operand will stand between, and the operand itself is not one of them.
  AList.move(current, target);
  const bool isLabel = qobject_cast<TCustomKenLabel*>(AOperand) != nullptr;
  std::optional<double> before, after;
  if (target > 0) before = AxSibOrd(AList.at(target - 1), isLabel);
  if (target < last) after = AxSibOrd(AList.at(target + 1), isLabel);
  if (before && after && *before == *after) {
    // No order lies between equal neighbours: the list in its new order is numbered
    // afresh, so the moved item stands apart from both.
    RenumberLabelList(AList, isLabel, ASaveSibOrd);
    return;
  }
  // One value in the knowledge tree's descending direction: the midpoint of two
  // different bounds, the order before + 100 at the end, the order after - 100 at the
  // top.
  TKreeSibOrd generator;
  generator.Init(before, after, 1, true);
  // With the orders 100, 200 and 300, moving the third item up one place gives 150, moving it to
  // the top gives 0, and moving the first item to the end gives 400.
  const double order = generator.Current();
  AxSibOrd(AOperand, isLabel, order);
  if (ASaveSibOrd) {
    const std::int64_t id = isLabel ? static_cast<TCustomKenLabel*>(AOperand)->LabelId
                                    : static_cast<TLabelGroup*>(AOperand)->GrpId;
    gsvc.MainDB()->Execute2(QStringLiteral("update TB_KENLABEL set FF_SIBORD=? where FN_LBLID=?"), {}, {order, id});
  }
}

// Numbers the items 100, 200, 300 and so on in list order, which leaves room for later midpoints.
// When saving, all updates share one transaction, so a failure does not leave the stored list half
// renumbered.
void TUtilBM::RenumberLabelList(const QList<QWidget*>& AList, bool IsLabel, bool ASaveSibOrd) {
  const auto renumber = [&] {
    double order = 100;
    for (QWidget* item : AList) {
      AxSibOrd(item, IsLabel, order);
      if (ASaveSibOrd) {
        const std::int64_t id =
            IsLabel ? static_cast<TCustomKenLabel*>(item)->LabelId : static_cast<TLabelGroup*>(item)->GrpId;
        gsvc.MainDB()->Execute2(QStringLiteral("update TB_KENLABEL set FF_SIBORD=? where FN_LBLID=?"), {},
                                {order, id});
      }
      order += 100;
    }
  };
  if (ASaveSibOrd)
    gsvc.MainDB()->ExecInSafeTx(renumber);
  else
    renumber();
}

TqvImageList* TUtilBM::iglCheckState() { return qvKenLabel::CheckStateImages(); }

TqvImageList* TUtilBM::LabelImages() { return gLabelImages; }

void TUtilBM::SetLabelImages(TqvImageList* AImages) { gLabelImages = AImages; }

void TUtilBM::LabelMenu_ItemClick(QObject* ASender) {
  // The cast goes across from QObject to the property carrier, so one handler serves ordinary menu
  // items and TLabelEditItem alike. A sender without properties or without a receiver is ignored.
  auto* item = dynamic_cast<TDynPropsCarrier*>(ASender);
  if (!item) return;
  QObject* target = item->GetDVV(kHandle).AsObject();
  if (!target) return;
  TGenMessage::DonateGenMsg(target, AM_LabelSelected, {kIsGroup, QStringLiteral("LabelId")},
                            {item->GetDVV(kIsGroup).AsBoolean(), item->GetDVV(kFnLblId).AsInt64()}, true);
}

// Creates a label from the text typed into the menu and then acts as if it had been clicked. When
// the name is already taken it warns and returns before the field is cleared, so the text can be
// corrected.
void TUtilBM::LabelMenu_AcceptText(TLabelEditItem* AItem, const QString& AText) {
  if (!AItem || !AItem->GroupItem()) return;
  const QString caption = AText.trimmed();
  if (caption.isEmpty()) return;
  const std::int64_t groupId = AItem->GroupItem()->GetDVV(kFnLblId).AsInt64();
  if (!CheckUniqueCaption(groupId, 0, caption, false)) {
    qvExc::ShowWarningMsg(qvMls::UIText(STR_LabelNameDuplicate), {caption});
    return;
  }
  const std::int64_t id = SmpAddLabel(groupId, caption);
  // The id has to be on the item before LabelMenu_ItemClick runs at the end, because that is where
  // the message takes it from.
  AItem->SetDVV(kFnLblId, id);
  AItem->Edit()->clear();
  // Hides the submenu that holds the field and then each menu above it: Return in an embedded edit
  // field does not close menus the way a click on an item does.
  for (QObject* o : AItem->associatedObjects())
    for (QMenu* m = qobject_cast<QMenu*>(o); m; m = qobject_cast<QMenu*>(m->parentWidget())) m->hide();
  // The insertion is announced before the selection is sent, so the views are told of the new
  // label first.
  NotifyLabelAltered(amInsert, LabelIdsText(id));
  LabelMenu_ItemClick(AItem);
}

void TUtilBM::ProcAM_LabelSelected(TMessage& AMsg) {
  const TGenMessage msg = TGenMessage::From(AMsg);
  // The editors' menus let only groups be clicked: the offered text joins that group.
  if (!msg.PVB(kIsGroup)) return;
  const std::int64_t groupId = msg.PVI(QStringLiteral("LabelId"));
  const QString caption = gNewLabelText.trimmed();
  if (caption.isEmpty()) return;
  if (!CheckUniqueCaption(groupId, 0, caption, false)) {
    qvExc::ShowWarningMsg(qvMls::UIText(STR_LabelNameDuplicate), {caption});
    return;
  }
  const std::int64_t id = SmpAddLabel(groupId, caption);
  NotifyLabelAltered(amInsert, LabelIdsText(id));
}

// ---- TCmdRstRec ----

namespace {

QString XPartName(int APartIdx) {
  // The index goes straight into a table of one-letter keys, so anything outside 0 to 8 has to be
  // stopped here.
  qvExc::Verify(APartIdx >= 0 && APartIdx < 9, QStringLiteral("APartIdx = %d"), {APartIdx});
  return QString(QChar(TCmdRstRec::XPartKeys[APartIdx]));
}

}  // namespace

std::unique_ptr<TCmdRstRec> TCmdRstRec::New(int ANodeType, const QString& ATitle, int AIconIndex) {
  auto rec = std::make_unique<TCmdRstRec>();
  rec->SetAxNodeType(static_cast<std::uint8_t>(ANodeType));
  rec->Title = ATitle;
  rec->IconIndex = AIconIndex;
  return rec;
}

void TCmdRstRec::ItemDtor_CmdRstRec(void* AItem) { delete static_cast<TCmdRstRec*>(AItem); }

// The record must have been created with new and must no longer be held by the unique_ptr that New
// returned; otherwise it would be deleted twice. Do not touch it after this call.
void TCmdRstRec::Dispose() { delete this; }

QString TCmdRstRec::GetXPart(int APartIdx) const {
  return TXtraData::GetValue(XData.XData, XPartName(APartIdx));
}

void TCmdRstRec::SetXPart(int APartIdx, const QString& AValue) {
  // Paths, titles and group names may hold "|": SetValue stores it escaped.
  TXtraData::SetValue(XData.XData, XPartName(APartIdx), AValue);
}

// AttribX packs four values: bits 0 to 7 the node type, 8 and 9 the completion state, 10 to 14 the
// drive letter, 15 and 16 the label state. Each setter must keep to its own width, or it changes
// its neighbour.
void TCmdRstRec::SetAxNodeType(std::uint8_t ANodeType) { TCU::SetBinBits(AttribX, 0, 8, ANodeType); }

std::uint8_t TCmdRstRec::AxNodeType(std::uint8_t ANewNodeType) {
  SetAxNodeType(ANewNodeType);
  return 0;
}

TCompleteResult TCmdRstRec::AxComplRst() const {
  return static_cast<TCompleteResult>((AttribX & TCU::GetBinMask(8, 2, true)) >> 8);
}

TCompleteResult TCmdRstRec::AxComplRst(TCompleteResult ANewComplRst) {
  TCU::SetBinBits(AttribX, 8, 2, static_cast<std::uint32_t>(ANewComplRst));
  return ANewComplRst;
}

QChar TCmdRstRec::AxDriveLetter() const {
  // The stored number counts from A, so 2 reads as C. A record whose letter was not set has 0 in
  // these bits and reads as A.
  return QChar(static_cast<char16_t>(u'A' + ((AttribX & TCU::GetBinMask(10, 5, true)) >> 10)));
}

QChar TCmdRstRec::AxDriveLetter(const QString& ANewDriveLetter) {
  // Five bits hold 0..31: only A to Z is a letter, and nothing may spill into the
  // has-label bits.
  const QChar letter = ANewDriveLetter.isEmpty() ? QChar() : ANewDriveLetter.at(0).toUpper();
  qvExc::Verify(letter >= u'A' && letter <= u'Z', QStringLiteral("ANewDriveLetter = %s"), {ANewDriveLetter});
  TCU::SetBinBits(AttribX, 10, 5, static_cast<std::uint32_t>(letter.unicode() - u'A'));
  return letter;
}

TVariant TCmdRstRec::AxHasLabel() const {
  // 0 means not known, 1 no label, 2 has a label. The difference between 0 and 1 matters to
  // CompleteLabelInfo, which queries the notebase for the first and skips the query for the
  // second.
  const std::uint32_t tmp = (AttribX & TCU::GetBinMask(15, 2, true)) >> 15;
  switch (tmp) {
    case 0:
      return TVariant();
    case 1:
      return TVariant(false);
    case 2:
      return TVariant(true);
    default:
      qvExc::RaiseExc(QStringLiteral("tmp = %d"), {static_cast<int>(tmp)});
  }
}

void TCmdRstRec::AxHasLabel(const TVariant& ANewHasLabel) {
  const std::uint32_t v = ANewHasLabel.IsEmpty() ? 0 : (ANewHasLabel.AsBoolean() ? 2 : 1);
  TCU::SetBinBits(AttribX, 15, 2, v);
}

bool TCmdRstRec::IsGroupNode() const {
  return TKenNodeTypeHelper::IsKenGroupType(static_cast<TKenNodeType>(AxNodeType()));
}

TUniRowId TCmdRstRec::NodeUri() const { return TUniRowId(GetXPart(xpNodeUri)); }

QString TCmdRstRec::FullPath() const {
  const QString folder = GetXPart(xpFolder);
  // Without a folder the result is the bare title and no path; CompleteFileInfo tests the folder
  // part before it relies on this. The slash test below keeps a file in the root at "/a.txt"
  // instead of "//a.txt".
  if (folder.isEmpty()) return Title;
  return folder.endsWith(u'/') ? folder + Title : folder + u'/' + Title;
}

void TCmdRstRec::ClearGarbage() {
  SetXPart(xpCmdId, {});
  SetXPart(xpGroup, {});
}

// Looks in the user's own trash folder and in the two per-user places on the file's volume: for
// user id 1000 on "/media/usb" these are "/media/usb/.Trash-1000" and "/media/usb/.Trash/1000".
// Without a mount path just the first is checked.
bool TCmdRstRec::IsInTrash(const QString& APath, const QString& AMountPath) {
  const auto under = [&](const QString& AFolder) {
    const QString f = QDir::cleanPath(AFolder);
    // Comparing with the slash appended keeps a sibling such as "Trash2" from counting as part of
    // "Trash".
    return !f.isEmpty() && (APath == f || APath.startsWith(f + u'/'));
  };
  const QByteArray xdg = qgetenv("XDG_DATA_HOME");
  const QString dataHome =
      xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : QString::fromLocal8Bit(xdg);
  if (under(dataHome + QStringLiteral("/Trash"))) return true;
  if (AMountPath.isEmpty()) return false;
  const QString mount = AMountPath == QStringLiteral("/") ? QString() : AMountPath;
  const QString uid = QString::number(::getuid());
  return under(mount + QStringLiteral("/.Trash-") + uid) || under(mount + QStringLiteral("/.Trash/") + uid);
}

// Fills in folder, name, size, time and labels of a file result, and ends in crComplSucc or
// crComplFail in every case; exceptions are logged and count as failure. GetSrchRstFrNode calls it
// just for records not yet completed, so a failed one is not tried again there.
void TCmdRstRec::CompleteFileInfo(int AVolHandle, QChar ADriveChar) {
  const std::int64_t frn = NodeUri().RowId;
  try {
    TUtilBM* util = TUtilBM::Instance();
    struct stat st {};
    struct stat vol {};
    // The index may be older than the disk, and inodes are reused: only the same inode on
    // the same volume counts, checked again before anything is read.
    const auto confirm = [&](const QString& APath) {
      return !APath.isEmpty() && ::fstat(AVolHandle, &vol) == 0 &&
             ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && st.st_dev == vol.st_dev &&
             static_cast<std::uint64_t>(st.st_ino) == static_cast<std::uint64_t>(frn);
    };
    // A result that carries its folder is confirmed there; the index is asked only when
    // that path no longer holds the inode (the file was renamed or moved meanwhile).
    QString path = AVolHandle >= 0 && !GetXPart(xpFolder).isEmpty() ? FullPath() : QString();
    if (!confirm(path))
      path = AVolHandle >= 0 && util ? util->GetFileNameByRefNo(ADriveChar, static_cast<std::uint64_t>(frn)) : QString();
    // Besides the answer this leaves in st the data of the path finally chosen; the size, time and
    // folder test below read it from there.
    const bool confirmed = confirm(path);
    if (!confirmed) {
      const int err = AVolHandle < 0 ? EBADF : ENOENT;
      logger().Warning(
          QStringLiteral("OpenFileById failed: Driver: %s, FileId: %d, FileName:%s, Last Error: %d, ErrMsg: %s"),
          {QString(ADriveChar), frn, Title, err, QString::fromLocal8Bit(std::strerror(err))});
      AxComplRst(crComplFail);
      return;
    }
    TVolumeInfo volume;
    qvVolume::VolumeOfLetter(ADriveChar.toUpper(), volume);
    if (IsInTrash(path, volume.MountPath)) {
      // The entry stands for a deleted file.
      AxComplRst(crComplFail);
      return;
    }
    const QFileInfo fi(path);
    SetXPart(xpFolder, fi.path());
    Title = fi.fileName();
    // Either sign is enough: the stored type or what the disk says now. A folder's size and time
    // are cleared, so values from an earlier state do not remain.
    if (IsFolder() || S_ISDIR(st.st_mode)) {
      SetXPart(xpSize, {});
      SetXPart(xpUpdation, {});
    } else {
      SetXPart(xpSize, Format(QStringLiteral("%.0n"), {static_cast<double>(st.st_size)}));
      const QDateTime mtime = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
      SetXPart(xpUpdation, qvDateTimeHelper::ToText(qvTypes::FromQDateTime(mtime), TDTPart::dtpBoth));
    }
    CompleteLabelInfo(true);
    // Set last, so that an exception while the labels are read still ends in crComplFail.
    AxComplRst(crComplSucc);
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Driver is %s:, FRN is %.16x"), {QString(ADriveChar), frn},
                 TqvLogLevel::llError);
    AxComplRst(crComplFail);
  }
}

// On the first completion it fetches the comment id and label ids, unless the record is already
// known to have no label. In any case it then turns the ids it holds into names, so a call with
// false refreshes the names without asking for the comment.
void TCmdRstRec::CompleteLabelInfo(bool AFirstCompl) {
  if (AFirstCompl) {
    const TVariant has = AxHasLabel();
    if (has.IsEmpty() || has.AsBoolean()) {
      qvExc::VerifyEmpty(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
      TqvGuard guard;
      if (TSqlRequest* c =
              gNotebaseBM->QueryComment(static_cast<TKenNodeType>(AxNodeType()), NodeUri(), guard)) {
        SetXPart(xpCmntId, c->FVS(0));
        SetXPart(xpLabelIds, c->FVS(1));
      }
    }
  }
  TSqlDatabase* db = gsvc.MainDB();
  bool unknown = false;
  SetXPart(xpLabels, db->LabelIdToName(GetXPart(xpLabelIds), unknown));
}

namespace {

QString SrchTypeCaption(int ASrchType) {
  try {
    // This text goes into error messages, so an unknown type yields its number; an exception here
    // would hide the error being reported.
    return qvMls::Find(tlMetaRS::BackCmdTypeCaptions(), ASrchType);
  } catch (const Exception&) {
    return QString::number(ASrchType);
  }
}

}  // namespace

// Gives a result group's node its URI. For some search types the group's name is a database GUID
// and becomes the database part; for others it is plain text and is kept under DBID_ResultGroup.
// Type 28 has both: level 0 is a database, levels 1 and 2 are named groups, and any other level
// raises.
TUniRowId TCmdRstRec::GroupNodeUri(int ASrchType, const QString& AGroupName, int AGroupLevel) {
  const auto dbGroup = [&] { return TUniRowId::ValueOf(TGuidStr(AGroupName), 0); };
  const auto namedGroup = [&] { return TUniRowId::ValueOf(DBID_ResultGroup, 0, AGroupName); };
  switch (ASrchType) {
    case 3:
    case 4:
    case 23:
    case 24:
      return dbGroup();
    case 11:
    case 12:
    case 21:
    case 22:
    case 25:
    case 27:
      return namedGroup();
    case 28:
      if (AGroupLevel == 0) return dbGroup();
      if (AGroupLevel == 1 || AGroupLevel == 2) return namedGroup();
      qvExc::RaiseExc(QStringLiteral(" ASrchType =%s, AGroupLevel=%d "), {SrchTypeCaption(ASrchType), AGroupLevel});
    default:
      qvExc::RaiseExc(QStringLiteral(" ASrchType =%s "), {SrchTypeCaption(ASrchType)});
  }
}

TCmdRstRec* TUtilBM::GetSrchRstFrNode(TqvTreeModel* ATree, TqvNode* ARstNode, bool ToComp) {
  qvExc::Assert(ARstNode != nullptr, QStringLiteral("ARstNode is nil"));
  qvExc::Assert(ATree != nullptr, QStringLiteral("ATree is nil"));
  // The node's data area holds a pointer to the record, not the record itself, hence the double
  // indirection.
  auto* rec = *static_cast<TCmdRstRec**>(ATree->GetNodeData(ARstNode));
  qvExc::Assert(rec != nullptr, QStringLiteral("Result is nil"));
  // Completion waits until a caller asks for it with ToComp, and happens once per record. Entries
  // that are not files have nothing to look up on disk and are marked as done at once.
  if (ToComp && rec->AxComplRst() == crUnCompl) {
    const auto type = static_cast<TKenNodeType>(rec->AxNodeType());
    if (TKenNodeTypeHelper::IsFileEntry(type))
      rec->CompleteFileInfo(GetVolHandle(rec->AxDriveLetter()), rec->AxDriveLetter());
    else
      rec->AxComplRst(crComplSucc);
  }
  return rec;
}

TToolNodeData* TUtilBM::GetToolNodeData(const TqvTreeModel* ATree, const TqvNode* ANode) {
  // Nodes of another tree and the root are turned away before the data area is read as a pointer,
  // so null is the answer for anything that is not an ordinary node of this tree.
  if (!ATree || !ANode || ANode->Owner != ATree || ATree->IsRoot(ANode)) return nullptr;
  return *static_cast<TToolNodeData**>(ATree->GetNodeData(ANode));
}
