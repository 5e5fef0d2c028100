/*
 * Works out what a file kind means on disk from one constant table: tag, extension, caption, file
 * name and default folder. Def finds a kind's row by code, while ParseFileName and ValueOf scan
 * the same table by extension or tag, so a changed tag alters both the names written and the names
 * recognised. FileName and ParseFileName mirror each other and must change together, as must
 * VerText and VerOfText. Folders are worked out on every call from the main database's settings,
 * so nothing is cached here. A kind that a method cannot serve ends in RaiseUnhandled, with
 * NameForMsg supplying the text.
 */
#include "tlFileHelper.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "base/tlAppInfo.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "values/qvDateTimeHelper.h"

namespace {

// None and Empty differ in DefaultFolder: None raises, while Empty returns an empty folder, which
// Join turns into a bare file name.
enum class TFolder : std::uint8_t { None, Data, Backup, Package, Program, Empty };

struct TKindDef {
  TTLFileType Kind;
  const char* Tag;
  int Caption;  // a UI-text id; 0 for a kind without a caption
  TFolder Folder;
  const char* SubFolder;  // below the program folder
};

// In code order: ValueOf and ParseFileName take the first match.
constexpr TKindDef kKinds[] = {
    {kfUnknown, "UNK", STR_Unknown, TFolder::None, nullptr},
    {kfNoteBase, "ZNB", STR_ZorvikNotebase, TFolder::Data, nullptr},
    {kfNBackup, "NBK", STR_NotebaseBackup, TFolder::Backup, nullptr},
    {kfDummy1, "dum", 0, TFolder::None, nullptr},
    {kfKenBase, "ZKB", STR_ZorvikKenbase, TFolder::Data, nullptr},
    {kfKBackup, "KBK", STR_KenbaseBackup, TFolder::Backup, nullptr},
    {kfDummy2, "dum", 0, TFolder::None, nullptr},
    {kfKFullPkg, "ZKP", STR_KenPackage, TFolder::Package, nullptr},
    {kfKDiffPkg, "KPP", STR_KenPackagePatchFile, TFolder::Package, nullptr},
    {kfComRes, "QCR", STR_CommonResource, TFolder::Program, "AppData"},
    {kfExtStg, "ZXS", STR_ExtStorage, TFolder::Empty, nullptr},
    {kfLang, "TSV", STR_InterfaceText, TFolder::Program, "Lang"},
    {kfTessal, "EXE", STR_ProductName, TFolder::None, nullptr},
    {kfExitCmd, "BAT", STR_PostExitScript, TFolder::Program, "ExitCmd"},
    {kfAppData, "APP", 0, TFolder::Program, "AppData"},  // caption: the folder's fixed name
    {kfFIBase, "FIB", STR_FileInfoBase, TFolder::None, nullptr},
};

// Returns null for a code outside the table, so callers test the result before reading a row. A
// found pointer stays valid for good, as the table is constant.
const TKindDef* Def(TTLFileType AKind) {
  for (const TKindDef& d : kKinds)
    if (d.Kind == AKind) return &d;
  return nullptr;
}

// The caption for a failure text: never raises itself.
QString NameForMsg(TTLFileType AKind) {
  const TKindDef* d = Def(AKind);
  // Mirrors the test on which Caption raises, so a failure text for such a kind shows its number
  // instead of raising a second failure.
  if (d == nullptr || (d->Caption == 0 && AKind != kfAppData))
    return QString::number(static_cast<int>(AKind));
  return TTLFileTypeHelper::Caption(AKind);
}

// The file name after the last "/" and its extension (with its point) after the last ".".
void SplitName(const QString& AFileName, QString& AName, QString& AExt) {
  // Without a "/" the search gives -1 and mid(0) keeps the whole text. Cutting at the last point
  // matters because versions hold one too: "kb/a_V10.20.zkp" splits into "a_V10.20" and ".zkp".
  const QString file = AFileName.mid(AFileName.lastIndexOf(u'/') + 1);
  const int dot = file.lastIndexOf(u'.');
  AName = dot < 0 ? file : file.left(dot);
  AExt = dot < 0 ? QString() : file.mid(dot);
}

QString Join(const QString& AFolder, const QString& AName) {
  if (AFolder.isEmpty()) return AName;
  return AFolder.endsWith(u'/') ? AFolder + AName : AFolder + u'/' + AName;
}

// A setting of the main database, or empty when it is NULL or blank.
QString MainDbSetting(TSqlDatabase& ADb, const QString& AName) {
  const QString v = ADb.GetConfigValue(AName);
  // Trimming serves only the blank test; a value that is set comes back with its spaces.
  return v.trimmed().isEmpty() ? QString() : v;
}

QString DataFolder() {
  TSqlDatabase* db = gsvc.MainDB(nullptr, false);
  // Having no main database is a normal case here, not a failure.
  if (db == nullptr) return qvAppDir::ProgramFolder();
  const QString v = MainDbSetting(*db, QStringLiteral("USR.UserDataDir"));
  return v.isEmpty() ? QFileInfo(db->FileName()).absolutePath() : v;
}

QString BackupFolder() {
  if (TSqlDatabase* db = gsvc.MainDB(nullptr, false)) {
    const QString v = MainDbSetting(*db, QStringLiteral("USR.BackupDir"));
    if (!v.isEmpty()) return v;
  }
  // Also reached without a main database; DataFolder then gives the program folder, so backups go
  // to "Backup" below that.
  return Join(DataFolder(), QStringLiteral("Backup"));
}

}  // namespace

QString TTLFileTypeHelper::Tag(TTLFileType AKind) {
  const TKindDef* d = Def(AKind);
  return QString::fromLatin1(d != nullptr ? d->Tag : "UNK");
}

QString TTLFileTypeHelper::Ext(TTLFileType AKind) { return u'.' + Tag(AKind).toLower(); }

QString TTLFileTypeHelper::Caption(TTLFileType AKind) {
  const TKindDef* d = Def(AKind);
  // Must come before the zero test, since this kind's row has no text id and would raise.
  if (AKind == kfAppData) return QStringLiteral("AppData");
  if (d == nullptr || d->Caption == 0)
    qvExc::RaiseUnhandled(QStringLiteral("TTLFileTypeHelper.Name: %s"),
                          {QString::number(static_cast<int>(AKind))});
  return qvMls::UIText(d->Caption);
}

QString TTLFileTypeHelper::Filter(TTLFileType AKind) {
  return Caption(AKind) + QStringLiteral(" (*") + Ext(AKind) + u')';
}

QString TTLFileTypeHelper::VerText(int AVer) {
  // The two fixed decimals keep a minor's leading zero: 1005 becomes "10.05", which VerOfText
  // reads back as 1005. The invariant format matters because VerOfText drops points only, and a
  // decimal comma would make it return 0.
  return Format(QStringLiteral("%.2f"), {AVer / 100.0}, TFormatSettings::Invariant());
}

int TTLFileTypeHelper::VerOfText(const QString& AText) {
  QString digits = AText;
  digits.remove(u'.');
  // One leading minus is allowed; an empty text or a lone "-" yields 0.
  const int start = digits.startsWith(u'-') ? 1 : 0;
  if (digits.size() <= start) return 0;
  // Stricter than toInt, which would also take surrounding blanks or a plus sign.
  for (int i = start; i < digits.size(); ++i)
    if (digits[i] < u'0' || digits[i] > u'9') return 0;
  bool ok = false;
  const int v = digits.toInt(&ok);
  // A number too large for int also gives 0, so 0 can mean version zero or unreadable text.
  return ok ? v : 0;
}

QString TTLFileTypeHelper::FileName(TTLFileType AKind, const QString& ABaseName, int AVer, int ABaseVer) {
  const QString ext = Ext(AKind);
  // Only packages use AVer, and only the incremental one uses ABaseVer; left at their default of 0
  // they appear as "_V0.00". Backup names hold the current time, so call once and keep the result
  // rather than composing the same name again.
  switch (AKind) {
    case kfNBackup:
    case kfKBackup:
      return ABaseName + u'@' +
             qvDateTimeHelper::ToTimeStampStr(qvTypes::FromQDateTime(QDateTime::currentDateTime())) + ext;
    case kfKFullPkg:
      return ABaseName + QStringLiteral("_V") + VerText(AVer) + ext;
    case kfKDiffPkg:
      return ABaseName + QStringLiteral("_V") + VerText(AVer) + QStringLiteral("(V") + VerText(ABaseVer) +
             u')' + ext;
    case kfComRes:
      return QStringLiteral("TLComResDB") + ext;
    default:
      return ABaseName + ext;
  }
}

QString TTLFileTypeHelper::DefaultFullName(TTLFileType AKind, const QString& ABaseName, int AVer,
                                           int ABaseVer) {
  // Asking for a name can touch the disk: DefaultFolder creates a missing folder, and raises for
  // kinds without one.
  return Join(DefaultFolder(AKind), FileName(AKind, ABaseName, AVer, ABaseVer));
}

QString TTLFileTypeHelper::DiffPkgPatt(TTLFileType AKind, const QString& ABaseName, int AVer) {
  if (AKind != kfKFullPkg) qvExc::RaiseUnhandled(QStringLiteral("DiffPkgPatt: %s"), {NameForMsg(AKind)});
  // The "*" stands for the incremental package's own version; the rest must match what FileName
  // writes for kfKDiffPkg.
  return ABaseName + QStringLiteral("_V*(V") + VerText(AVer) + u')' + Ext(kfKDiffPkg);
}

QString TTLFileTypeHelper::DefaultFolder(TTLFileType AKind) {
  const TKindDef* d = Def(AKind);
  QString folder;
  // A code outside the table is handled as None and raises, so d is never null in the Program
  // case.
  switch (d != nullptr ? d->Folder : TFolder::None) {
    case TFolder::Data:
      folder = DataFolder();
      break;
    case TFolder::Backup:
      folder = BackupFolder();
      break;
    case TFolder::Package:
      folder = Join(DataFolder(), QStringLiteral("KBRel"));
      break;
    case TFolder::Program:
      folder = TCU::RelExeDir(QString::fromLatin1(d->SubFolder));
      break;
    case TFolder::Empty:
      return {};
    case TFolder::None:
      qvExc::RaiseUnhandled(QStringLiteral("TTLFileTypeHelper.DefaultFolder: %s"), {NameForMsg(AKind)});
  }
  // Runs for each folder class except Empty, which has already returned. A folder that cannot be
  // created raises here, before a caller tries to write into it.
  if (!folder.isEmpty() && !QFileInfo::exists(folder))
    qvExc::Verify(QDir().mkpath(folder), QStringLiteral("Cannot create the folder %s"), {folder});
  return folder;
}

// No return follows the switch, so RaiseUnhandled must not come back; PeerFile and OriginalFile
// rely on the same.
int TTLFileTypeHelper::MatchingDBSV(TTLFileType AKind) {
  switch (AKind) {
    case kfNoteBase:
      return gAppInfo().MatchingNBT;
    case kfKenBase:
      return gAppInfo().MatchingKBT;
    case kfComRes:
      return gAppInfo().MatchingComResDB;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("MatchingDBSV: %s"), {NameForMsg(AKind)});
  }
}

TTLFileType TTLFileTypeHelper::PeerFile(TTLFileType AKind) {
  switch (AKind) {
    case kfKFullPkg:
      return kfKDiffPkg;
    case kfKDiffPkg:
      return kfKFullPkg;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("PeerFile: %s"), {NameForMsg(AKind)});
  }
}

// Database kinds are not their own original: kfNoteBase or kfKenBase passed in raises.
TTLFileType TTLFileTypeHelper::OriginalFile(TTLFileType AKind) {
  switch (AKind) {
    case kfNBackup:
      return kfNoteBase;
    case kfKBackup:
    case kfKFullPkg:
    case kfKDiffPkg:
      return kfKenBase;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("OriginalFile: %s"), {NameForMsg(AKind)});
  }
}

TTLFileType TTLFileTypeHelper::ParseFileName(const QString& AFileName, QString& ABaseName, int& AVer,
                                             int& ABaseVer) {
  // Each branch fills the base name only after its form has been checked, so a kfUnknown result
  // leaves it empty.
  ABaseName.clear();
  QString n, ext;
  SplitName(AFileName, n, ext);
  TTLFileType kind = kfUnknown;
  if (!ext.isEmpty()) {
    for (const TKindDef& d : kKinds) {
      if (d.Kind != kfUnknown && ext.compare(Ext(d.Kind), Qt::CaseInsensitive) == 0) {
        kind = d.Kind;
        break;
      }
    }
  }
  switch (kind) {
    case kfNBackup:
    case kfKBackup: {
      // The last "@" counts because a base name may hold one: "a@b@x" gives "a@b". The stamp
      // itself is not checked.
      const int at = n.lastIndexOf(u'@');
      if (at < 0) return kfUnknown;
      ABaseName = n.left(at);
      return kind;
    }
    case kfKFullPkg: {
      // The last "_V" starts the version, so "My_Vault_V10.20" gives "My_Vault" and 1020. Text
      // that is no version still parses, with AVer 0.
      const int v = n.lastIndexOf(QStringLiteral("_V"));
      if (v < 0) return kfUnknown;
      ABaseName = n.left(v);
      AVer = VerOfText(n.mid(v + 2));
      return kind;
    }
    case kfKDiffPkg: {
      const int v = n.lastIndexOf(QStringLiteral("_V"));
      if (v < 0) return kfUnknown;
      // For "kb_V10.22(V10.20)", r is "10.22(V10.20)" and b is 5: the left part gives 1022, and
      // the rest, "10.20)", loses its last character and gives 1020.
      const QString r = n.mid(v + 2);
      const int b = r.lastIndexOf(QStringLiteral("(V"));
      if (b < 0) return kfUnknown;
      const QString baseVer = r.mid(b + 2);
      AVer = VerOfText(r.left(b));
      // With one character or none after "(V" there is no version to read, only the closing
      // bracket at most.
      ABaseVer = baseVer.size() <= 1 ? 0 : VerOfText(baseVer.left(baseVer.size() - 1));
      ABaseName = n.left(v);
      return kind;
    }
    case kfUnknown:
      return kfUnknown;
    default:
      ABaseName = n;
      return kind;
  }
}

TTLFileType TTLFileTypeHelper::ValueOf(const QString& ATag) {
  // Table tags are compared as written, so the placeholders' lower-case "dum" never equals the
  // upper-cased text and gives kfUnknown.
  const QString tag = ATag.toUpper();
  for (const TKindDef& d : kKinds)
    if (tag == QLatin1String(d.Tag)) return d.Kind;
  return kfUnknown;
}
