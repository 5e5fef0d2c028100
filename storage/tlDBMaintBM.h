// TDBMaintBM: the maintenance module, the operations on a docbase file as a whole. A
// docbase is the database file F and its extended-storage folder D (F with the extension
// ".zxs"); they are always copied and deleted together.
//
// The module is created for one operation and freed at its end; the operations here
// need no instance. Main thread, or a worker on files of its own.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include "bus/qvModule.h"
#include "tlDBPacker.h"
#include "tlMetaRS.h"

class QComboBox;
class TSqlDatabase;
class TqvGuard;
class TtlDBUnpacker;

class TDBMaintBM : public TQuorvModule {
  Q_OBJECT
 public:
  using TQuorvModule::TQuorvModule;

  /// A module owned by AGuard, which frees it at scope end. Callers create every
  /// instance this way.
  static TDBMaintBM* NewInst(TqvGuard& AGuard, QObject* AOwner = nullptr, void* P3 = nullptr, void* P2 = nullptr);

  /// Compacts the docbase ADBFile (a notebase or kenbase of the current schema) and,
  /// for a notebase, each registered kenbase: blobs moved to where their size belongs,
  /// unused external files deleted, then "VACUUM" in place (atomic in SQLite) and a
  /// checkpoint; no side file is written or renamed. Shows the report in the check-log
  /// box: "Vacuum finished" and a line for each missing body, each kept file and each
  /// kenbase that failed (logged; the next one follows), or the failure's text. Needs
  /// exclusive use of the files.
  void Vacuum(const QString& ADBFile);
  /// Repairs nothing: checks the file's integrity (read-only) and returns the report
  /// of a sound file; findings (or a file SQLite cannot read) raise EVerifyException
  /// with what the check found.
  QString RepairDocbase(const QString& ADBFile);

  /// The kind of an open database from what it holds: no TB_DBSMRY, unknown; the kind
  /// its summary row names when above 0; otherwise no TB_KENNODE, the common-resource
  /// database; TB_COMMENT, a notebase; else a kenbase.
  static TTLFileType GetDbType(TSqlDatabase& ADocBase);

  /// Copies F (AOrigDBF) and D into ADestFolder (created when missing) as the names of
  /// F and D followed by AExtraExt; ANewFile is the new F. The database is copied with
  /// SQLite's backup API, so pages still in its write-ahead log come along; an existing
  /// copy and its log files are replaced. A copy that would land on F or D itself is
  /// refused (EVerifyException), as is a copy that is not there afterwards ("The file or
  /// folder does not exists: %s").
  static void CopyDocBase(const QString& AOrigDBF, const QString& ADestFolder, QString& ANewFile,
                          const QString& AExtraExt);
  /// Deletes D with its content, then F; missing ones are skipped.
  static void DeleteDocBase(const QString& AOrigDBF);
  /// Writes a new empty kenbase to ADestFile (created or replaced): the docbase template
  /// without what only a notebase has (its comment, computer, label, file-type, package,
  /// question and undelete tables and the views over them), with the welcome document as
  /// its only node, the user-field captions in the current language, the kenbase schema
  /// version and only the settings "SYS.RelAltVer", "SYS.RelPkgID", "SYS.DBSV" and
  /// "SYS.Enc"; its change records start again at 10001. One transaction: a failure
  /// leaves the plain template. The summary row is the caller's to write.
  static void CreateKenbaseTemp(const QString& ADestFile);

  /// D of a database file: its name with the extension changed to ".zxs".
  static QString ExtStgFolderOf(const QString& ADBFile);
  /// Removes the write-ahead-log side files ("-wal", "-shm", "-journal") of a database
  /// file that no connection has open, so they cannot be replayed onto a new file of
  /// that name.
  static void RemoveLogFiles(const QString& ADBFile);

  /// The precondition of an operation on a closed file: no open connection to it
  /// ("Please Disconnect first") and the file exists ("The file or folder does not
  /// exists: %s").
  void CheckConnectParam(const TSqlDatabase* ADocBase, const QString& ADBFile);

  /// A backup (kinds 2 and 5) or a full release package (kind 7) of CurDBF into
  /// FullDestName. The database is copied through SQLite's backup API (a caller with a
  /// connection open checkpoints it first) and stamped with its alteration version
  /// ("SYS.RelAltVer") and the package GUID ("SYS.RelPkgID"); a release re-masks the
  /// copy's pack modes and logs the package in TB_PACKLOG of the main database, a row
  /// that is removed again when packing fails. The external files come from CurDBF's
  /// ".zxs" folder; a missing one is logged and the package written all the same.
  void CreateFullPackage(const TPackParamFormRec& APackParam);
  /// A database file ADestFile, with its ".zxs" folder when the package holds external
  /// files, from a full package or backup (kinds 2, 5, 7: else "%s : File format is
  /// unknown or corrupt"). Both are written under temporary names beside ADestFile and
  /// renamed only after the last check, the folder first; an existing ADestFile or
  /// folder is refused and left as it is, and a failure removes only what this call
  /// wrote. A record in the program folder lets the next start remove the temporary
  /// names, or finish the renames, when the process dies first. A non-empty
  /// AIncrPkg is then applied to the restored kenbase (ApplyIncrPackage); when that
  /// fails, the restored file and folder are deleted again.
  void RestoreFromFullPackage(const QString& AFullPkg, const QString& AIncrPkg, const QString& ADestFile);

  /// An incremental package (kind 8) of the kenbase CurDBF into FullDestName: the rows
  /// of the six change-tracked tables changed since the full package BasePkg, the rows
  /// to delete (TB_TODEL), the table sequences ("zorvik_sequence") and the external
  /// files of the changed blobs. Logged in TB_PACKLOG of the main database with the
  /// chain of packages it builds on; the row is removed again when packing fails.
  void CreateIncrPackage(const TPackParamFormRec& APackParam);
  /// Brings ABaseDB (a kenbase restored from a full package, perhaps updated since, and
  /// not changed locally) up to the incremental package AIncrPkg, in one transaction.
  /// The package is outside input: its schema must be exactly the six tables (each
  /// with the receiver's columns), TB_TODEL and "zorvik_sequence", else "The
  /// differential package does not match the full package"; so is a package already
  /// applied. External files change with the rows, all or nothing: new ones are staged
  /// in a folder inside the real ".zxs" folder (links resolved) with a journal written
  /// before the commit and moved in after it, then the files of deleted blobs are
  /// deleted; a process that dies after the commit has the moves finished by the next
  /// connection for writing (tlPkgJournal). A failure leaves the database and every
  /// file as they were. ABaseDB must hold no transaction.
  void ApplyIncrPackage(TSqlDatabase& ABaseDB, const QString& AIncrPkg);
  /// Fills ADiffPkgSel with the incremental packages beside the full package named in
  /// AFullPkgSel's text that build on it, when its kind is one of AFullPkgSel's
  /// "FileFlags" (a property of ";"-separated tags); ADiffPkgSel's "FileFlags" becomes
  /// the incremental kind's tag. Returns the kind of the named file (0 for a blank text).
  static TTLFileType AddIncrPkgs(QComboBox* AFullPkgSel, QComboBox* ADiffPkgSel);

 private:
  /// Vacuums ADBFile and, for the notebase (not AIsKenbase), its kenbases; ANotes gets
  /// a line for each missing body, kept file and kenbase that failed. AVisited holds the
  /// files vacuumed so far, each vacuumed once.
  void _VacuumInner(const QString& ADBFile, QStringList& ANotes, QSet<QString>& AVisited,
                    bool AIsKenbase = false);
  /// The TB_PACKLOG row of a release, written from the packaged copy; returns FN_PKGID.
  static std::int64_t _WritePackLog(TSqlDatabase& APkgDB, const QString& APkgGuid, TTLFileType APkgType,
                                    std::int64_t AAltVer, const QString& APkgFile, std::int64_t AFromAV = -1,
                                    int AFromVer = 0);
  // The steps of the incremental packages.
  static std::int64_t _CIP_PrepBaseDB(TSqlDatabase& ASrcDB, const QString& ABasePkg, TTLFileType APackType,
                                      TqvGuard& AGuard);
  static QStringList _CIP_PrepDestDB(TSqlDatabase& ASrcDB, const QString& ADestDB, std::int64_t ABaseAV);
  static void _CIP_AddShadowRecord(TSqlDatabase& ASrcDB, const QString& ATable);
  static QString _CIP_GetPackageChain(const QString& ADbGuid, TTLFileType APackType, std::int64_t ABaseAV);
  static void _AIP_AdjustPackMode(TSqlDatabase& ABaseDB, const QString& AIncrDB);
  static QStringList _AIP_DeleteGarbage(TSqlDatabase& ABaseDB, const QStringList& AIncrTables);
  static QStringList _AIP_CopyNewRec(TSqlDatabase& ABaseDB, const QStringList& AIncrTables, TtlDBUnpacker& AUnpacker,
                                     const QString& AStaging);
};

namespace tlDBMaintBM {
/// What the reconcile did: the rows moved, the external files that rows name but that
/// are missing (their rows are left as they are), and the files kept because their name
/// matches a blob's GUID only without regard to case.
struct TReconcileResult {
  int Converted = 0;
  QStringList Missing;
  QStringList KeptByCase;
};
/// Puts every blob of ADocbase where its packed size says it belongs (inline up to the
/// extended-storage threshold, outside above it; a blob of exactly the threshold stays)
/// and deletes the files of the extended-storage folder that no row uses.
TReconcileResult reconcile_savemode(TSqlDatabase& ADocbase);
}  // namespace tlDBMaintBM
