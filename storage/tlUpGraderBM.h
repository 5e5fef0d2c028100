// TUpGraderBM: the schema check every database file passes before it is opened,
// vacuumed or registered (is it a database of an accepted kind, does its schema version
// equal the one this build expects), and the upgrade of an older notebase or kenbase by
// the steps compiled in, in place or safely on a copy.
//
// Schema versions are dates yyyymmdd kept as text under "SYS.DBSV" in TB_SYSCONF (a file
// without one is judged by "SV.KBT"). A step takes a file from one version date to a
// later one; the upgrade walks the dates day by day from the file's version and chains
// the steps it finds, and must end exactly at the expected version.
//
// A safe upgrade works beside the database file F and its extended-storage folder D:
// the copy F.tmp/D.tmp is upgraded and swapped in, the originals stay as F.bak/D.bak
// until the next safe upgrade of the file; any failure puts the originals back. Upgrading
// a notebase upgrades the kenbases registered in it, each in its own check.
//
// The file checked may come from someone else: it is always opened as a foreign file.
// When no upgrade is asked it is only looked at, in a way that leaves no side files and
// works on read-only media (qvSqlite3Api::LookFlags). Any failure to read its kind or
// version makes it an invalid file, never an exception of the check; a file that could
// not be opened, read or written as a file is reported as such, not as a damaged one.
//
// The class operations may run on the main thread or, without upgrade, on a worker:
// each call has its own module and connection. Progress steps only on the main thread.
// An upgrade needs exclusive use of its files.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "bus/qvModule.h"
#include "db/qvMStrHolder.h"
#include "tlFileHelper.h"

class TSqlDatabase;

enum TSchemaCheckResult : int {
  scrNoError = 0,        // accepted kind, expected version
  scrInvalidFile = 1,    // missing, unreadable, unknown kind or kind not accepted
  scrLowVer = 2,         // older, not upgraded
  scrHighVer = 3,        // newer than this build
  scrUpgrdFail = 4,      // an upgrade was tried and failed
  scrUpgrdPartSucc = 5,  // the notebase was upgraded, some registered kenbase was not
  scrUpgrdSuccess = 6,   // upgraded
};

/// True for results 1 to 4.
bool IsErrorState(TSchemaCheckResult AResult);

namespace tlPkgJournal {
class TPkgRecord;
}

enum TUpgradeMode : int {
  umNoUpgrade = 0,       // only check
  umInplaceUpgrade = 1,  // upgrade the file itself
  umSafeUpgrade = 2,     // upgrade a copy and swap it in
};

class TUpGraderBM : public TQuorvModule {
  Q_OBJECT
 public:
  /// The resource name of the upgrade SQL.
  static constexpr const char* UpgradeSqlResName = "TLUpgradeSQL";

  explicit TUpGraderBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TUpGraderBM() override;

  /// Checks ADBFile against the kinds AsWhat (empty: any known kind) and the version this
  /// build expects, upgrading an older notebase or kenbase as AUpgradeMode says. With
  /// ToRaiseExc an error result raises EqvException with the result's text.
  static TSchemaCheckResult CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat, bool ToRaiseExc,
                                          TUpgradeMode AUpgradeMode);
  /// CheckDBSchema without raising; AText is the result's text, or, for a file that could
  /// not be opened, read or written, what kept it from being used.
  static TSchemaCheckResult CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat, TUpgradeMode AUpgradeMode,
                                          QString& AText);
  /// CheckDBSchema without raising; then shows the result's text (the user's explicit
  /// upgrade command).
  static TSchemaCheckResult CheckDBSchema2(const QString& ADBFile, TTLFileTypeSet AsWhat,
                                           TUpgradeMode AUpgradeMode);
  /// The result's text for the file; a value outside the enumeration raises.
  static QString SchemaCheckRstMsg(TSchemaCheckResult ACheckResult, const QString& ADBFile);

  /// Whether a step of that name ("N20210909_20220202") exists.
  static bool HasStep(const QString& AName);
  /// The day-by-day walk from version AFrom to ATo for the kind letter ALetter ("N" or
  /// "K"): for each candidate date after AFrom up to ATo, ARunStep is offered the name
  /// "<letter><from>_<candidate>" and returns whether a step of that name ran (the
  /// candidate then becomes the new start). AOnCandidate follows each candidate. When the
  /// last candidate had no step, fails with "Can't upgrade from %s to %s, ...". Returns
  /// the number of candidates.
  static int WalkSteps(QChar ALetter, int AFrom, int ATo, const std::function<bool(const QString&)>& ARunStep,
                       const std::function<void()>& AOnCandidate = {});

  /// Renames a file or folder; true when done. Replaceable so that tests can make a
  /// step of the swap fail; an empty hook restores rename(2). Returns the previous hook.
  using TRenameHook = std::function<bool(const QString& AFrom, const QString& ATo)>;
  static TRenameHook SetRenameHook(TRenameHook AHook);

 private:
  TSchemaCheckResult _CheckDBSchema(const QString& ADBFile, TTLFileTypeSet AsWhat);
  int _UpgradeDocbase();
  void _DoUpgrade(int AFromVer, int AToVer);
  int _UpgradeRegKenbas();
  void _ExecScript(const QString& AName);
  void _SetSchemaVer(int AVersion);
  void _CloseDocBase();
  void _StepProgress() const;

  // The steps.
  void N20210909_20220202();
  void K20210909_20220202();
  void upgrade_comment_data();

  // The side files of a safe upgrade.
  void _DelOldMidFile() const;
  void _VerifyNotInUse() const;
  void _SwapIn(tlPkgJournal::TPkgRecord& ARecord) const;
  void _RenOrigToBak() const;
  void _RenTempToOrig() const;
  void _TryToRecover() const;

  const TMStrHolder& mshSqlRepo;
  std::unique_ptr<TSqlDatabase> FDocBase;
  QString FDBFile;  // F, absolute
  TTLFileType FDocbaseType = kfUnknown;
  int FCurSchemaVer = 0;
  TUpgradeMode FUpgradeMode = umNoUpgrade;
  QString FAccessError;  // SQLite's text when the file could not be opened, read or written

  using TStepProc = void (TUpGraderBM::*)();
  struct TStep {
    const char* Name;
    TStepProc Proc;
  };
  static const TStep kSteps[];
};
