/*
 * Keeps one volume's file names as records, each a fixed head followed by the UTF-16 name, found
 * through locators ordered by inode. A refresh looks at the state of the change journal first. If
 * the saved position can still be resumed, it replays the new change records onto the entries.
 * Otherwise it walks the volume, either comparing it with the entries or filling an emptied
 * library, and replays what the journal gathered meanwhile. The journal id, the next position and
 * the scan time are kept in the library's ini and written only after the work they describe has
 * ended, so a refresh cut short is repeated. A failed refresh erases them and asks for another one
 * later.
 */
#include "tlFileInfoBase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QSysInfo>
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/qvExc.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvCrypto.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "system/qvThread.h"
#include "tlBackCmd.h"
#include "tlChgJnl.h"
#include "tlFibNames.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "tlUtilBM.h"
#include "values/qvTextDig.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// These keys stand in the library's ini section named by CoreName(). AskRefreshLater erases that
// section as a whole, so whatever is kept here must be something a rebuild can write again.
const QString kDrive = QStringLiteral("Drive");
const QString kMachineGuid = QStringLiteral("MachineGuid");
const QString kMachineName = QStringLiteral("MachineName");
const QString kVolSN = QStringLiteral("VolSN");
const QString kFibGuid = QStringLiteral("FibGuid");
const QString kUsnJnlId = QStringLiteral("UsnJnlId");
const QString kNextUsn = QStringLiteral("NextUsn");
const QString kCreation = QStringLiteral("FD_CREATION");
const QString kUpdation = QStringLiteral("FD_UPDATION");
// When the last scan that brought every folder in line began (ns since the epoch): a
// folder whose times are older shows the names the index holds.
const QString kScanStamp = QStringLiteral("ScanStamp");
// The condition of "SQL_FibGarbage" for the bases no longer enrolled.
const QString kIneffectiveOnly = QStringLiteral(" AND FD_ENROLLDATE IS NULL");
constexpr std::int32_t kTermPollInterval = 50;
constexpr std::size_t kNameOffset = sizeof(TFileEntryRec);

// Copied byte by byte because records start on 4-byte boundaries and the head is packed, so a
// 64-bit field may be misaligned for a direct read.
std::uint64_t rd64(const std::uint8_t* P) {
  std::uint64_t v;
  std::memcpy(&v, P, 8);
  return v;
}

// Gives a copy of the head: a change made to it reaches the record only when it is written back,
// as MarkDeleted does.
TFileEntryRec HeadOf(const std::uint8_t* ARec) {
  TFileEntryRec h;
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

/// A head that carries only what finding an entry needs.
TFileEntryRec KeyOf(std::uint64_t AFrn) {
  // Zeroed first, so that a lookup which copies the whole head reads no undefined bytes.
  TFileEntryRec h{};
  h.FileFRN = AFrn;
  return h;
}


/// The computer name written with each FIB.
QString MachineName() { return QSysInfo::machineHostName(); }

/// Whether a name can be kept: the file system's bytes decoded to a name that names the
/// file again, within the record's limit. Bytes that are not UTF-8 decode with
/// replacement characters, which name nothing on the disk.
bool UsableName(const QString& AName) {
  // The limit is 520 UTF-16 units, not characters: a character outside the basic plane counts as
  // two. The length also has to fit the 16 bits of NameLen.
  return !AName.isEmpty() && AName.size() <= 520 && !AName.contains(QChar::ReplacementCharacter);
}

/// Sets the batch mode for a scope; the mode is reset whatever happens.
class TBatchScope {
 public:
  TBatchScope(TFlexRecLibrary& ALib, TFlexBatchMode AMode) : FLib(ALib) { FLib.ChangeBatchMode(AMode); }
  ~TBatchScope() {
    try {
      // The caller may have ended the mode already, hence the test. A failure is only logged,
      // because a destructor that throws while another exception unwinds would end the program.
      if (FLib.CurBatchMode() != TFlexBatchMode::fbNone) FLib.ChangeBatchMode(TFlexBatchMode::fbNone);
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TFileInfoBase: reset of the batch mode"), {});
    }
  }
  // A copy would switch the batch mode off when it dies, while the first scope still counts on it.
  TBatchScope(const TBatchScope&) = delete;
  TBatchScope& operator=(const TBatchScope&) = delete;

 private:
  TFlexRecLibrary& FLib;
};

}  // namespace

// ---- Entries ----

int TEntryOffset::CmprBy_FileFRN(const void* A, const void* B) {
  // Reads the first eight bytes of each locator, so FileFRN must stay its first field. The values
  // are compared, not subtracted: a difference of 2^32 cut to an int would be 0 and make two
  // inodes equal.
  const std::uint64_t a = rd64(static_cast<const std::uint8_t*>(A));
  const std::uint64_t b = rd64(static_cast<const std::uint8_t*>(B));
  return a < b ? -1 : (a > b ? 1 : 0);
}

QString TEntryOffset::ToString() const {
  // Inodes are written in decimal, padded with zeros to 16 digits: 42 gives 0000000000000042. A
  // longer number keeps all its digits.
  return QStringLiteral("FileFRN=%1, PrtFRN=%2").arg(FileFRN, 16, 10, QLatin1Char('0')).arg(PrtFRN, 16, 10, QLatin1Char('0'));
}

namespace tlFileInfoBase {

QString FileName(const std::uint8_t* ARec) {
  const TFileEntryRec h = HeadOf(ARec);
  QString name(h.NameLen, Qt::Uninitialized);
  // NameLen counts UTF-16 units, hence the factor of two. The zero bytes that may follow the name
  // in the record are not taken.
  std::memcpy(name.data(), ARec + kNameOffset, std::size_t(h.NameLen) * 2);
  return name;
}

QString LowerFileName(const std::uint8_t* ARec) { return qvTextDig::zvNormalize(FileName(ARec), true); }

QString ToString(const std::uint8_t* ARec) {
  return QStringLiteral("%1 %2").arg(HeadOf(ARec).FileFRN, 16, 10, QLatin1Char('0')).arg(FileName(ARec));
}

// The hash of what follows the last dot, whatever its case: "a.tar.GZ" and "b.gz" both hash "gz",
// and ".profile" hashes "profile". Folders, names without a dot and names ending in one give 0.
std::uint16_t ExtHashOf(const QString& AName, bool AIsFolder) {
  if (AIsFolder) return 0;
  const qsizetype dot = AName.lastIndexOf(u'.');
  if (dot < 0 || dot + 1 == AName.size()) return 0;
  // Most extensions are short and ASCII: lower-cased in place, without a new text (a
  // build hashes every name of the volume).
  const QStringView ext = QStringView(AName).mid(dot + 1);
  char16_t buf[32];
  if (ext.size() <= 32) {
    bool ascii = true;
    // Stops at the first unit beyond ASCII. What buf holds by then is dropped, and the whole
    // extension goes the slower way below.
    for (qsizetype i = 0; i < ext.size() && ascii; ++i) {
      const char16_t c = ext[i].unicode();
      ascii = c < 0x80;
      buf[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
    // The length is given in bytes, two for each unit, just as on the slower way, so both hash the
    // same kind of data.
    if (ascii) return qvCrypto::Hash16(buf, std::int64_t(ext.size()) * 2);
  }
  const QString lower = qvTextDig::zvNormalize(ext.toString(), true);
  return qvCrypto::Hash16(lower.utf16(), std::int64_t(lower.size()) * 2);
}

void FillWithUsn(std::uint8_t* ARecSpace, std::int32_t ARecSize, const TUsnRecord& AUsn) {
  const QString& name = AUsn.FileName;
  const std::int32_t len = std::int32_t(name.size());
  // The writes below rely on this size: a smaller space would be overrun by the name.
  qvExc::Assert(ARecSize == TFileEntryRec::InstSize(len), QStringLiteral("FillWithUsn: record size"));
  // The part of the head that the bag keeps for itself is zeroed here too. A caller that
  // overwrites a live record must save that part and put it back, as AddOrUpdateEntry does.
  TFileEntryRec h{};
  h.NameLen = std::uint16_t(len);
  h.Attributes = AUsn.FileAttributes & TFileInfoBase::kAttrMask;
  // Must come after the attributes are set, since they are what tells a folder from a file.
  h.ExtHash = ExtHashOf(name, h.IsFolder());
  h.FileFRN = AUsn.FileReferenceNumber;
  h.PrtFRN = AUsn.ParentFileReferenceNumber;
  std::memcpy(ARecSpace, &h, sizeof h);
  // Clears the whole space after the head first, so that bytes left over when the size is rounded
  // up are zero and hold nothing of an earlier record.
  std::memset(ARecSpace + kNameOffset, 0, std::size_t(ARecSize) - kNameOffset);
  std::memcpy(ARecSpace + kNameOffset, name.utf16(), std::size_t(len) * 2);
}

}  // namespace tlFileInfoBase

// ---- Creation ----

TFileInfoBase::TSeams& TFileInfoBase::Seams() {
  // One set for all bases. PostRefresh and ReportRebuild call a function set here in place of the
  // message or the engine.
  static TSeams s;
  return s;
}

TFileInfoBase::TFileInfoBase(QChar ADriveLetter, std::uint64_t AVolSN, const QString& AFibGuid)
    : TTLTextBase(std::int32_t(sizeof(TEntryOffset)), &TEntryOffset::CmprBy_FileFRN),
      FDriveLetter(ADriveLetter.toUpper()),
      FVolSN(AVolSN),
      FDbGuid(AFibGuid) {
  FMinRecSize = kMinRecSize;
  FMaxRecSize = kMaxRecSize;
  // The base name is made of the volume's serial number, so FVolSN has to be set before this call.
  SetXLibNaming(FIB_BaseName(FVolSN), FIB_Folder(), true);
}

TFileInfoBase::TFileInfoBase(QChar ADriveLetter, TSqlDatabase* ANotebase)
    : TTLTextBase(std::int32_t(sizeof(TEntryOffset)), &TEntryOffset::CmprBy_FileFRN),
      FDriveLetter(ADriveLetter.toUpper()) {
  FMinRecSize = kMinRecSize;
  FMaxRecSize = kMaxRecSize;
  TSqlDatabase* db = ANotebase ? ANotebase : gBgNotebaseDB.load();
  qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
  bool found = false;
  const std::int64_t compId = TUtilBM::CompId();
  // The first row with a serial number is taken. The query sets no order, so it should match one
  // volume for a computer and drive letter.
  for (TSQLRower r : db->GetRowSet(
           QStringLiteral("select FN_VOLSN, FG_DBGUID from VW_DATABASE where FN_COMPID = ? and FC_DRVLET = ?"), {},
           {compId, QString(FDriveLetter)})) {
    if (r.FieldNull(0)) continue;
    // The database holds the serial as a signed number; the cast gives back the same 64 bits, also
    // for values above INT64_MAX.
    FVolSN = std::uint64_t(r.FVI(0));
    FDbGuid = r.FVS(1);
    found = true;
    break;
  }
  qvExc::VerifyExists(found, QStringLiteral("FIB of drive %s:\\ "), {QString(FDriveLetter)});
  SetXLibNaming(FIB_BaseName(FVolSN), FIB_Folder(), true);
}

TFileInfoBase::~TFileInfoBase() {
  try {
    // Closed here and not left to the base class: once this destructor has ended, virtual calls no
    // longer reach the overrides that know the record layout.
    CloseXLib();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TFileInfoBase: close drive %s"), {QString(FDriveLetter)});
  }
}

QString TFileInfoBase::FIB_Folder() { return TCU::RelExeDir(StoreFolder(QStringLiteral("FileIB"))); }

QString TFileInfoBase::FIB_BaseName(std::uint64_t AVolSN) {
  // FibGarbage accepts only names of this form, so the two must change together. The serial is
  // written in decimal, at most 20 digits for 64 bits, which is the length its pattern allows.
  return QStringLiteral("FIB_%1_%2").arg(TUtilBM::CompGuidStr()).arg(AVolSN);
}

bool TFileInfoBase::PredByDrive(const TFileInfoBase* AFib, QChar AChar) {
  // FDriveLetter is upper-cased by both constructors, so only the character asked for needs it
  // here. A null base or a null character matches nothing.
  return AFib && !AChar.isNull() && AFib->FDriveLetter == AChar.toUpper();
}

QStringList TFileInfoBase::FibGarbage(TSqlDatabase& ADatabase, bool AIneffectiveOnly) {
  const QString guid = TUtilBM::CompGuidStr();
  // Base names come from the notebase: only those of the form this computer writes are
  // taken, so that no stored text can name a file elsewhere.
  const QRegularExpression valid(QStringLiteral("^FIB_") + QRegularExpression::escape(guid) +
                                 QStringLiteral("_[0-9]{1,20}$"));
  // Only the fixed condition is put into the text of the query; the computer's id is passed as a
  // bound value.
  const QString sql = Format(tlUtilBM::SqlRepo(QStringLiteral("SQL_FibGarbage")),
                             {AIneffectiveOnly ? kIneffectiveOnly : QString()});
  QStringList names;
  ADatabase.QueryList(sql, {}, names, 0, nullptr, -1, false, {guid});
  const qsizetype listed = names.size();
  names.removeIf([&valid](const QString& AName) { return !valid.match(AName).hasMatch(); });
  if (names.size() < listed)
    logger().Warning(QStringLiteral("DelFibFile: %d base names that this computer never writes were skipped"),
                     {std::int64_t(listed - names.size())});
  return names;
}

void TFileInfoBase::DelFibFile(TSqlDatabase& ADatabase, bool AIneffectiveOnly) {
  const QString folder = FIB_Folder();
  for (const QString& name : FibGarbage(ADatabase, AIneffectiveOnly)) DelXLib(name, folder);
}

// ---- Library ----

void TFileInfoBase::OpenXLib() {
  TTLTextBase::OpenXLib();
  // An emptying reopens the library: the journal stays.
  if (FChgJnl) return;
  try {
    FChgJnl = std::make_unique<TChangeJournal>(FDriveLetter, QStringLiteral("MainForm"));
  } catch (...) {
    // A library open without its journal object would be half usable, as RefreshEntry requires
    // both. It is closed again before the error goes on.
    TTLTextBase::CloseXLib();
    throw;
  }
}

void TFileInfoBase::CloseXLib() {
  FChgJnl.reset();
  // The name index is derived from the records, so it goes before they do. NameIndex makes an
  // empty one at the next use.
  FNameIndex.reset();
  TTLTextBase::CloseXLib();
}

TFibNameIndex& TFileInfoBase::NameIndex() {
  // Made at the first use and empty then: Sync has to be called before it can serve. The reference
  // holds until CloseXLib.
  if (!FNameIndex) FNameIndex = std::make_unique<TFibNameIndex>();
  return *FNameIndex;
}

QString TFileInfoBase::ValidateXIni(bool ToInit) {
  const QString fault = TTLTextBase::ValidateXIni(ToInit);
  if (!fault.isEmpty()) return fault;
  // Another drive letter is no fault, because the entries belong to the volume and not to the
  // letter. The new letter is stored at once and the library stays as it is.
  if (ReadIniString(kDrive) != QString(FDriveLetter)) {
    WriteIniString(kDrive, QString(FDriveLetter));
    LibIni()->UpdateFile();
  }
  return {};
}

void TFileInfoBase::SaveXIni(TMemIniFileEx& ANewXIni) {
  TTLTextBase::SaveXIni(ANewXIni);
  ANewXIni.WriteString(CoreName(), kUpdation, NowText());
}

std::unique_ptr<TFlexRecBag> TFileInfoBase::NewFlexRecBag(std::int32_t ABagId) {
  return std::make_unique<TFileEntryBag>(this, ABagId);
}

std::int32_t TFileInfoBase::FlexRec_Id(const void* ARec) const {
  // Only the low 32 bits of the inode: 0x100000005 and 5 share the id 5. FlexLoc_Id must cut in
  // the same way, and code that needs one certain inode has to compare all 64 bits.
  return std::int32_t(std::uint32_t(rd64(static_cast<const std::uint8_t*>(ARec) + offsetof(TFileEntryRec, FileFRN))));
}

std::int32_t TFileInfoBase::FlexRec_Size(const std::uint8_t* ARec) const {
  // The size follows from the name length alone, so a name may be overwritten in place only by one
  // that gives the same size.
  return TFileEntryRec::InstSize(HeadOf(ARec).NameLen);
}

void TFileInfoBase::BagUnreadable(const QString& AWhy) {
  // The index is rebuilt from the volume at the next refresh.
  logger().Warning(QStringLiteral("File index %s: a bag cannot be read (%s)"), {ToString(), AWhy});
}

void TFileInfoBase::MarkDeleted(std::uint8_t* ARec, std::int32_t ASize) {
  TFileEntryRec h = HeadOf(ARec);
  h.Attributes |= kDeletedBit;
  // Only the four attribute bytes are written back; the name and both inodes stay readable in the
  // deleted record.
  std::memcpy(ARec + offsetof(TFileEntryRec, Attributes), &h.Attributes, 4);
  TTLTextBase::MarkDeleted(ARec, ASize);
}

bool TFileInfoBase::XRecIsDeleted(const std::uint8_t* ARec) const { return HeadOf(ARec).IsDeleted(); }

QString TFileInfoBase::FlexRecToString(TFlexRecBag*, const std::uint8_t* ARec) const {
  return tlFileInfoBase::ToString(ARec);
}

std::int32_t TFileInfoBase::FlexLoc_Id(const std::uint8_t* ALoc) const {
  return std::int32_t(std::uint32_t(rd64(ALoc)));
}

std::int32_t TFileInfoBase::FlexLoc_Pos(const std::uint8_t* ALoc) const {
  std::int32_t pos;
  std::memcpy(&pos, ALoc + offsetof(TEntryOffset, Position), 4);
  return pos;
}

void TFileInfoBase::GetLocator(std::uint8_t* ALocBuf, const std::uint8_t* ARec, std::int32_t APos) const {
  TEntryOffset loc;
  loc.FileFRN = rd64(ARec + offsetof(TFileEntryRec, FileFRN));
  // The parent is kept in the locator as well, which lets IsInFolder climb from folder to folder
  // without touching the records. Code that changes a record's parent in place has to change it
  // here too.
  loc.PrtFRN = rd64(ARec + offsetof(TFileEntryRec, PrtFRN));
  loc.Position = APos;
  std::memcpy(ALocBuf, &loc, sizeof loc);
}

QString TFileInfoBase::FlexLocToString(TFlexRecBag*, const std::uint8_t* ALoc) const {
  TEntryOffset loc;
  std::memcpy(&loc, ALoc, sizeof loc);
  return loc.ToString();
}

// ---- Entries ----

const std::uint8_t* TFileInfoBase::FindEntry(std::uint64_t AFrn) {
  const TFileEntryRec key = KeyOf(AFrn);
  const std::uint8_t* rec = FindRecByXRec(&key);
  // The inode is compared in full, since the id the library works with holds only half of it.
  // Callers here copy what they need from the record before they look up or change another one.
  return rec && HeadOf(rec).FileFRN == AFrn ? rec : nullptr;
}

void TFileInfoBase::AddOrUpdateEntry(const TUsnRecord& ARec) {
  if (!UsableName(ARec.FileName)) {
    // The counter is also the only sign that nothing was stored: ScanVolume compares it before and
    // after the call to decide whether an entry changed.
    ++FBadNames;
    return;
  }
  // InstSizeOf takes the name in bytes, while FillWithUsn checks against InstSize, which takes
  // units. The two must agree for the same name.
  const std::int32_t size = TFileEntryRec::InstSizeOf(2 * std::int32_t(ARec.FileName.size()));
  const TFileEntryRec key = KeyOf(ARec.FileReferenceNumber);
  std::uint8_t* loc = nullptr;
  std::int32_t idx = 0;
  // In append mode the library was emptied before the scan, so the lookup is skipped and the
  // record is added straight away.
  if (CurBatchMode() != TFlexBatchMode::fbAppend && FindLocByXRec(&key, loc, idx)) {
    std::int32_t oldSize = 0;
    std::uint8_t* old = CurBag()->FlexRecAt(FlexLoc_Pos(loc), &oldSize);
    // Overwritten in place only when the size is the same, as when "ab" becomes "cd". Otherwise
    // the entry goes through AddFlexRec under the same key.
    if (old && oldSize == size) {
      // The record keeps its own header (flag, update count): the bag checks it on load.
      TFlexRecHeader head;
      std::memcpy(&head, old, sizeof head);
      tlFileInfoBase::FillWithUsn(old, size, ARec);
      std::memcpy(old, &head, sizeof head);
      // The parent may have changed with the name: the locator carries it too.
      std::memcpy(loc + offsetof(TEntryOffset, PrtFRN), &ARec.ParentFileReferenceNumber, 8);
      // The bytes were changed behind the library's back, so the bag has to be told, or the change
      // might never be saved.
      CurBag()->MarkRecBufDirty(old, size);
      return;
    }
  }
  AddFlexRec(
      &key, size,
      [&ARec](std::uint8_t* ASpace, std::int32_t ASize, void*) { tlFileInfoBase::FillWithUsn(ASpace, ASize, ARec); });
}

bool TFileInfoBase::DeleteEntry(std::uint64_t AFrn) {
  const TFileEntryRec key = KeyOf(AFrn);
  return DelFlexRec(&key);
}

bool TFileInfoBase::IsInFolder(std::uint64_t APrtEntFrn, std::uint64_t AEntFrn, std::uint64_t AFolderFrn) {
  // Climbs from parent to parent until AFolderFrn turns up. With 7 in 5 and 5 in the root 2, a
  // search for folder 5 from parent 7 ends at the first step, and one for folder 3 goes 7, 5, 2
  // and gives false.
  if (APrtEntFrn == AFolderFrn) return true;
  const std::uint64_t root = FChgJnl ? FChgJnl->RootFRN() : 0;
  // A record without a parent starts from the entry itself, whose stored parent is then the first
  // one tested.
  std::uint64_t cur = APrtEntFrn != 0 ? APrtEntFrn : AEntFrn;
  // Inodes are reused: stale parents can make a cycle, so the walk is bounded and
  // stops at an inode met before.
  std::vector<std::uint64_t> seen;
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    if (cur == root) return false;
    if (std::find(seen.begin(), seen.end(), cur) != seen.end()) return false;
    seen.push_back(cur);
    TEntryOffset key{};
    key.FileFRN = cur;
    std::uint8_t* loc = nullptr;
    std::int32_t idx = 0;
    // An ancestor that is not indexed ends the climb: the entry then counts as outside the folder.
    if (!FindLocByXLoc(&key, loc, idx)) return false;
    TEntryOffset found;
    std::memcpy(&found, loc, sizeof found);
    if (found.PrtFRN == AFolderFrn) return true;
    cur = found.PrtFRN;
  }
  return false;
}

bool TFileInfoBase::IsInRecycleBin(std::uint64_t APrtEntFrn, std::uint64_t AEntFrn) {
  // The trash folders and the folders directly in them ("files", "info") are known by
  // inode: their content is not indexed, so the parent walk would not find them.
  if (FTrashFolders.count(APrtEntFrn)) return true;
  // Without a journal the trash folders' inodes are not known, and only the set above can answer.
  if (!FChgJnl) return false;
  for (const std::uint64_t bin : FChgJnl->RecycleBinFRNs())
    if (IsInFolder(APrtEntFrn, AEntFrn, bin)) return true;
  return false;
}

void TFileInfoBase::ReadTrashFolders() {
  // Built anew at each refresh, because an inode of a trash folder since removed may now belong to
  // an ordinary one.
  FTrashFolders.clear();
  if (!FChgJnl) return;
  // A trash folder may have been made since the last refresh: it is looked for again.
  const QStringList paths = FChgJnl->ReadRecycleBins();
  for (const std::uint64_t bin : FChgJnl->RecycleBinFRNs()) FTrashFolders.insert(bin);
  for (const QString& p : paths) {
    // Links are left out, so that one lying in the trash cannot mark a folder elsewhere as trash.
    // ScanVolume does not descend into the inodes gathered here.
    for (const QFileInfo& sub : QDir(p).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
      struct stat ss {};
      if (::lstat(QFile::encodeName(sub.filePath()).constData(), &ss) == 0) FTrashFolders.insert(ss.st_ino);
    }
  }
}

QString TFileInfoBase::MountPath() const { return FChgJnl ? FChgJnl->MountPath() : QString(); }

TFibTrust TFileInfoBase::Trust() {
  if (!IsOpen() || !FChgJnl) return TFibTrust::ftUnknown;
  // The stamp is written when a scan has completed and erased after a failed refresh, so without
  // it the entries cannot be taken as complete.
  if (ReadIniInt64(kScanStamp, 0) <= 0) return TFibTrust::ftNotBuilt;
  TUsnJournalData d;
  if (!FChgJnl->QueryStast(d))
    return FChgJnl->LastError() == ENOSPC ? TFibTrust::ftNotFollowed : TFibTrust::ftBehind;
  // Current means that the saved position belongs to the journal now running and that no refresh
  // has failed since the last good one.
  return ReadIniUInt64(kUsnJnlId, 0) == d.UsnJournalID && FFailedRefreshes == 0 ? TFibTrust::ftCurrent
                                                                               : TFibTrust::ftBehind;
}

// ---- Refresh ----

bool TFileInfoBase::RefreshEntry(std::int64_t& ACount) {
  // The result is false only when the work was cut short. Errors are caught below, answered with a
  // later refresh, and still give true.
  ACount = 0;
  qvExc::Verify(IsOpen() && FChgJnl, QStringLiteral(" Flex Lib Is Closed!"));
  try {
    // Comes first, because both the scan and the replay of records ask which folders are trash.
    ReadTrashFolders();
    TUsnJournalData jnl;
    bool followed = FChgJnl->QueryStast(jnl);
    if (!followed) {
      const int err = FChgJnl->LastError();
      if (err == ERROR_JOURNAL_DELETE_IN_PROGRESS) {
        AskRefreshLater();
        return true;
      }
      // With these two errors the volume is scanned while a journal is started. Any other error is
      // raised, and the handler below turns it into a later refresh.
      if (err != ERROR_JOURNAL_NOT_ACTIVE && err != ENOSPC)
        qvExc::RaiseOsErrorCode(err, Format(QStringLiteral("Query journal of drive %s:\\"), {QString(FDriveLetter)}));
      bool cancelled = false;
      followed = StartJournalAndScan(ACount, cancelled);
      if (cancelled) return false;
    } else if (!InitEntryList(jnl, ACount)) {
      return false;
    }
    // Also needed right after a scan: what changed while the walk was under way is in the journal
    // and not surely in the entries.
    if (followed && !ProcessNewJnlRec(ACount)) return false;
    if (AlterCount() > kSaveAfterAlters) SaveXLib();
    FFailedRefreshes = 0;
    if (followed) {
      FChgJnl->RegJnlNotify();
    } else {
      // Nothing tells of the volume's changes: the index is brought up to date again later
      // (one request at a time, whatever else asks for refreshes meanwhile).
      const std::int64_t now = TCU::TickCount64();
      if (now >= FNotFollowedDue) {
        // Due one second before the posted message arrives, so that this message finds its time
        // reached and posts the next one, while refreshes asked for earlier post none.
        FNotFollowedDue = now + kNotFollowedRefreshMS - 1000;
        PostRefresh(kNotFollowedRefreshMS);
      }
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("RefreshEntry of drive %s:\\"), {QString(FDriveLetter)});
    AskRefreshLater();
  }
  return true;
}

void TFileInfoBase::AskRefreshLater() {
  // Takes the journal position and the scan stamp along, so the next refresh finds no stamp and
  // builds from an emptied library.
  if (IsOpen()) LibIni()->EraseSection(CoreName());
  // A journal that keeps failing is asked again less and less often.
  std::int64_t delay = kRefreshDelayMS;
  // Doubles once for each earlier failure: none gives the base delay, three give eight times as
  // much. The loop ends at the limit, so the value cannot overflow, and the line after it trims
  // what went past.
  for (int i = 0; i < FFailedRefreshes && delay < kMaxRefreshDelayMS; ++i) delay *= 2;
  delay = std::min<std::int64_t>(delay, kMaxRefreshDelayMS);
  ++FFailedRefreshes;
  PostRefresh(int(delay));
}

void TFileInfoBase::PostRefresh(int ADelayMS) {
  if (Seams().PostRefresh) {
    Seams().PostRefresh(FDriveLetter, ADelayMS);
    return;
  }
  try {
    qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_RefreshFIB, qintptr(FDriveLetter.unicode()), 0, true,
                         ADelayMS);
  } catch (...) {
    // Only logged: this is also reached from the exception handler of RefreshEntry, which must not
    // throw again.
    logger().Exc(std::current_exception(), QStringLiteral("Post AM_RefreshFIB, Driver %s:\\"), {QString(FDriveLetter)});
  }
}

bool TFileInfoBase::PrepScan(std::int64_t ANowNs) {
  const std::int64_t stamp = ReadIniInt64(kScanStamp, 0);
  // The last scan serves only when it ended on this computer and the clock has not gone
  // back since (a folder's times would then say nothing).
  if (stamp > 0 && stamp <= ANowNs && ReadIniString(kMachineGuid) == TUtilBM::CompGuidStr()) return true;
  // The scan that follows only appends, so no old entry may remain.
  EmptyXLib();
  // A build cut short leaves no keys behind: the next refresh builds again.
  for (const QString& key : {kUsnJnlId, kNextUsn, kScanStamp}) LibIni()->DeleteKey(CoreName(), key);
  return false;
}

void TFileInfoBase::WriteScanKeys(bool ACold, std::int64_t AStampNs) {
  WriteIniString(kMachineGuid, TUtilBM::CompGuidStr());
  WriteIniString(kMachineName, MachineName());
  WriteIniString(kDrive, QString(FDriveLetter));
  // Only the low 32 bits are shown, in two groups of four hex digits: 0x1234ABCD gives
  // "1234-ABCD".
  const std::uint32_t sn = std::uint32_t(FVolSN);
  WriteIniString(kVolSN, QStringLiteral("%1-%2")
                             .arg(sn >> 16, 4, 16, QLatin1Char('0'))
                             .arg(sn & 0xFFFF, 4, 16, QLatin1Char('0'))
                             .toUpper());
  WriteIniString(kFibGuid, FDbGuid);
  if (ACold) WriteIniString(kCreation, NowText());
  // The time is the one taken before the scan began. A folder changed during the walk then has
  // later times than the stamp, and the next scan reads it.
  WriteIniInt64(kScanStamp, AStampNs);
}

namespace {

std::int64_t RealNowNs() {
  // The wall clock and not a monotonic one, because ScanVolume compares the stamp with the times
  // the file system gives its folders.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool TFileInfoBase::StartJournalAndScan(std::int64_t& ACount, bool& ACancelled) {
  const std::int64_t now = RealNowNs();
  // Read before PrepScan, which deletes the key when it empties the library.
  const std::int64_t stamp = ReadIniInt64(kScanStamp, 0);
  const bool cold = !PrepScan(now);
  std::int64_t changed = 0;
  bool scanned = false;
  ACancelled = false;
  // Held in an optional so that the batch can be ended before the keys are written, and still ends
  // by itself if CreateJnl throws.
  std::optional<TBatchScope> batch;
  batch.emplace(*this, cold ? TFlexBatchMode::fbAppend : TFlexBatchMode::fbAlter);
  const bool running =
      FChgJnl->CreateJnl(0x800000, 0x100000, [&](const tlVolJournal::TStartSink& ASink) {
        scanned = ScanVolume(&ASink, cold, stamp, changed);
      });
  batch.reset();
  // Still false when the scan was stopped, and also when CreateJnl never came to call it. No keys
  // are written then, so the next refresh does not take the entries for complete.
  if (!scanned) {
    ACancelled = true;
    return false;
  }
  TUsnJournalData d;
  if (running && FChgJnl->QueryStast(d)) {
    WriteIniUInt64(kUsnJnlId, d.UsnJournalID);
    // The records since the journal was published: it starts empty, at FirstUsn.
    WriteIniInt64(kNextUsn, d.FirstUsn);
  } else {
    // No position to resume from is left, but the scan stamp below is still written: the next
    // refresh scans again and reads only the folders changed since.
    WriteIniUInt64(kUsnJnlId, 0);
    WriteIniInt64(kNextUsn, 0);
    logger().Info(QStringLiteral("%s:\\ the file index is not followed in this run: it is brought up to date at "
                                 "every refresh"),
                  {QString(FDriveLetter)});
  }
  WriteScanKeys(cold, now);
  ACount += changed;
  if (cold) ReportRebuild(changed);
  return running;
}

void TFileInfoBase::ReportRebuild(std::int64_t AAdded) {
  const QString desc = QStringLiteral("Rebuild drive ") + QString(FDriveLetter);
  // Clamped, because the progress message takes 32 bits: a larger count would wrap and might turn
  // negative.
  const std::int32_t n = std::int32_t(std::min<std::int64_t>(AAdded, INT32_MAX));
  if (Seams().Progress) {
    Seams().Progress(n, desc);
  } else if (gMainBgEngine && gBgWorkerThreadId.load() == qvThread::CurrentTID()) {
    // Reported only from the engine's own worker thread; a rebuild run on another thread stays
    // silent.
    gMainBgEngine->PostCmdProgress(csDataProcessed, n, desc);
  }
}

bool TFileInfoBase::InitEntryList(const TUsnJournalData& AJnl, std::int64_t& ACount) {
  const std::uint64_t savedId = ReadIniUInt64(kUsnJnlId, 0);
  const std::int64_t savedNext = ReadIniInt64(kNextUsn, 0);
  const QString drive = QString(FDriveLetter);
  // Resuming needs the same journal, a position it still holds and a completed scan. With a saved
  // position of 500, a journal starting at 300 can go on, while one starting at 800 has lost the
  // records from 500 to 799 and forces a scan.
  if (savedId == AJnl.UsnJournalID && savedNext >= AJnl.FirstUsn && ReadIniInt64(kScanStamp, 0) > 0) {
    if (ReadIniString(kMachineName) != MachineName()) WriteIniString(kMachineName, MachineName());
    if (ReadIniString(kDrive) != drive) WriteIniString(kDrive, drive);
    return true;
  }
  if (savedId != AJnl.UsnJournalID) {
    // The journal started again (lost events): its records since then do not reach back.
    logger().Info(QStringLiteral("%s:\\ the journal was invalid once: saved UsnJnlId=%d, current UsnJournalID=%d"),
                  {drive, savedId, AJnl.UsnJournalID});
  } else {
    logger().Assert(false, QStringLiteral("%s:\\ the journal was truncated: saved NextUsn=%d, current FirstUsn=%d"),
                    {drive, savedNext, AJnl.FirstUsn});
  }
  // The running journal keeps what changes from here on; the scan reads what changed
  // before in the folders' times.
  const std::int64_t now = RealNowNs();
  const std::int64_t stamp = ReadIniInt64(kScanStamp, 0);
  const bool cold = !PrepScan(now);
  std::int64_t changed = 0;
  bool scanned = false;
  {
    const TBatchScope batch(*this, cold ? TFlexBatchMode::fbAppend : TFlexBatchMode::fbAlter);
    // No sink is passed: the running journal already has its watches and its map of names.
    scanned = ScanVolume(nullptr, cold, stamp, changed);
  }
  if (!scanned) return false;
  WriteIniUInt64(kUsnJnlId, AJnl.UsnJournalID);
  // AJnl was read before the scan, so the changes made during the walk come after this position
  // and are replayed next.
  WriteIniInt64(kNextUsn, AJnl.NextUsn);
  WriteScanKeys(cold, now);
  ACount += changed;
  if (cold) ReportRebuild(changed);
  return true;
}

bool TFileInfoBase::ProcessNewJnlRec(std::int64_t& ACount) {
  TTermCheck term;
  term.SetAll(kTermPollInterval);
  const std::int64_t next = ReadIniInt64(kNextUsn, 0);
  const std::uint64_t id = ReadIniUInt64(kUsnJnlId, 0);
  FBadNames = 0;
  // The listings show the folders as they are during one read of the journal, so they are dropped
  // before it and after it.
  FListings.clear();
  FDropTrees.clear();
  std::int64_t read = 0;
  {
    const TBatchScope batch(*this, TFlexBatchMode::fbAlter);
    read = FChgJnl->IterUsnRec(id, next, kFibReasonMask, false, [&](const TUsnRecord& ARec, bool& AStop) {
      NewJnlLogProc(ARec);
      AStop = term.CheckTerminated();
    });
    // Runs after the last record, when entries moved out of a trashed folder already carry their
    // new parent, and still inside the batch.
    DropTrees();
  }
  FListings.clear();
  if (FBadNames > 0)
    logger().Warning(QStringLiteral("%s:\\ %d names that are not UTF-8 were left out of the index"),
                     {QString(FDriveLetter), FBadNames});
  // The position is not saved here, so the next refresh reads the same records again. Applying one
  // twice has to give the same entries.
  if (term.Terminated) return false;
  if (next < FChgJnl->NextUsn()) WriteIniInt64(kNextUsn, FChgJnl->NextUsn());
  // Counts the journal records read, whereas a scan adds the entries it changed.
  ACount += read;
  return true;
}

void TFileInfoBase::NewJnlLogProc(const TUsnRecord& ARec) {
  const std::uint32_t reason = ARec.Reason;
  const std::uint64_t frn = ARec.FileReferenceNumber;
  const std::uint64_t prt = ARec.ParentFileReferenceNumber;
  // A delete wins over everything else the record says: a file made and removed
  // between two reads must not stay behind as a ghost entry.
  if (reason & USN_REASON_FILE_DELETE) {
    const std::uint8_t* rec = FindEntry(frn);
    if (!rec) return;
    // The head and the name are copied because SurvivingName looks up other entries before they
    // are last used.
    const TFileEntryRec h = HeadOf(rec);
    if (!h.IsFolder() && !ARec.FileName.isEmpty()) {
      // A file of more than one name (hard links): the entry keeps the name it has when
      // another one went, and takes a surviving one in the same folder when its own went.
      const QString name = tlFileInfoBase::FileName(rec);
      // If inode 9 is indexed as "a" and its second name "b" in the same folder is deleted, the
      // record names "b", and the entry "a" stays.
      if (h.PrtFRN != prt || name != ARec.FileName) return;
      const QString other = SurvivingName(prt, frn, name);
      if (!other.isEmpty()) {
        TUsnRecord moved = ARec;
        moved.FileName = other;
        // Worked out again, because the attributes depend on the name as well as on the kind of
        // entry.
        moved.FileAttributes = tlVolJournal::AttributesOf(QFile::encodeName(other), false);
        AddOrUpdateEntry(moved);
        return;
      }
    }
    DeleteEntry(frn);
  } else if (reason & USN_REASON_FILE_CREATE) {
    if (!IsInRecycleBin(prt, frn)) AddOrUpdateEntry(ARec);
  } else if (reason & USN_REASON_RENAME_OLD_NAME) {
    // The new name comes in a record of its own and adds the entry again. The content of a renamed
    // folder needs no change, since it refers to the folder by inode.
    DeleteEntry(frn);
  } else if (reason & USN_REASON_RENAME_NEW_NAME) {
    if (IsInRecycleBin(prt, frn)) {
      DeleteEntry(frn);
      // What a folder held went to the trash with it.
      if (ARec.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) FDropTrees.push_back(frn);
    } else {
      AddOrUpdateEntry(ARec);
    }
  } else if (reason & 0x800) {  // security change
    if (IsInRecycleBin(prt, frn)) DeleteEntry(frn);
  }
}

QByteArray TFileInfoBase::FolderPath(std::uint64_t AFolder) {
  if (!FChgJnl) return {};
  const std::uint64_t root = FChgJnl->RootFRN();
  std::vector<QString> names;
  // Collects the names from the folder upwards. With 7 named "b" in 5 named "a" under the mount
  // "/data", names holds b, a and the path becomes "/data/a/b". The root itself gives the mount
  // path.
  for (std::uint64_t cur = AFolder; cur != root;) {
    const std::uint8_t* rec = FindEntry(cur);
    // An empty path means that the folder cannot be placed. The bound on the depth also ends a
    // cycle of stale parents.
    if (!rec || names.size() > std::size_t(kMaxFolderDepth)) return {};
    names.push_back(tlFileInfoBase::FileName(rec));
    cur = HeadOf(rec).PrtFRN;
  }
  QByteArray path = QFile::encodeName(FChgJnl->MountPath());
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // A mount path of "/" already ends with the separator and must not get a second one.
    if (!path.endsWith('/')) path += '/';
    path += QFile::encodeName(*it);
  }
  return path;
}

QString TFileInfoBase::SurvivingName(std::uint64_t AFolder, std::uint64_t AFrn, const QString& AGone) {
  auto it = FListings.find(AFolder);
  if (it == FListings.end()) {
    // Read once per journal read: the folder as it is now, after every change of the batch.
    std::vector<std::pair<std::uint64_t, QByteArray>> names;
    const QByteArray path = FolderPath(AFolder);
    // A folder that has no path or cannot be opened leaves an empty list, which is kept as well:
    // its files then have no surviving name for the rest of this read.
    if (DIR* dir = path.isEmpty() ? nullptr : ::opendir(path.constData())) {
      while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_ino, QByteArray(e->d_name));
      ::closedir(dir);
    }
    it = FListings.emplace(AFolder, std::move(names)).first;
  }
  for (const auto& [ino, name] : it->second) {
    if (ino != AFrn) continue;
    const QString decoded = QFile::decodeName(name);
    // The name that went is passed over even if the folder shows it again, and so is a name the
    // index could not hold.
    if (decoded != AGone && UsableName(decoded)) return decoded;
  }
  return {};
}

void TFileInfoBase::DropTrees() {
  if (FDropTrees.empty()) return;
  // One pass over the entries gives each folder's children; then the trees go.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> children;  // parent, inode
  ForEachLiveHead([&](std::int32_t, std::int64_t, const TFileEntryRec& AHead) {
    const std::uint64_t parent = AHead.PrtFRN, ino = AHead.FileFRN;  // the head is packed
    children.emplace_back(parent, ino);
  });
  // Sorting by parent puts the children of a folder next to each other, so each one's content is a
  // single range.
  std::sort(children.begin(), children.end());
  std::vector<std::uint64_t> todo = std::move(FDropTrees);
  // A vector that was moved from is in an unspecified state; clearing it makes the list surely
  // empty for the next batch.
  FDropTrees.clear();
  std::unordered_set<std::uint64_t> done;
  while (!todo.empty()) {
    const std::uint64_t folder = todo.back();
    todo.pop_back();
    // Stale parents can form a cycle, and a folder may have been noted twice; each is handled
    // once.
    if (!done.insert(folder).second) continue;
    // Zero is the lowest inode, so this finds the folder's first child. With (5,9), (5,12), (7,3),
    // folder 5 starts at (5,9) and stops at (7,3).
    auto it = std::lower_bound(children.begin(), children.end(), std::make_pair(folder, std::uint64_t(0)));
    for (; it != children.end() && it->first == folder; ++it) {
      const std::uint8_t* rec = FindEntry(it->second);
      if (!rec || HeadOf(rec).PrtFRN != folder) continue;  // moved out meanwhile
      DeleteEntry(it->second);
      // Files are put on the list as well: they have no range of their own, so they cost one
      // search and no test of their kind is needed.
      todo.push_back(it->second);
    }
  }
}
