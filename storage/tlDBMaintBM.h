// TDBMaintBM: the maintenance module, the operations on a docbase file as a whole. A
// docbase is the database file F and its extended-storage folder D (F with the extension
// ".zxs"); they are always copied and deleted together.
//
// The module is created for one operation and freed at its end; the operations here
// need no instance. Main thread, or a worker on files of its own.
#pragma once

#include <QString>

#include "bus/qvModule.h"
#include "tlDBPacker.h"
#include "tlMetaRS.h"

class TSqlDatabase;
class TqvGuard;

class TDBMaintBM : public TQuorvModule {
  Q_OBJECT
 public:
  using TQuorvModule::TQuorvModule;

  /// A module owned by AGuard, which frees it at scope end. Callers create every
  /// instance this way.
  static TDBMaintBM* NewInst(TqvGuard& AGuard, QObject* AOwner = nullptr, void* P3 = nullptr, void* P2 = nullptr);

  /// Compacts the docbase ADBFile (a notebase or kenbase of the current schema) and,
  /// for a notebase, each registered kenbase: blobs moved to where their size belongs,
  /// unused external files deleted, the file vacuumed into F.tmp and swapped in. Shows
  /// the report ("Vacuum finished", or the failure's text) in the check-log box; a
  /// kenbase that fails is logged and the next one follows. Needs exclusive use of the
  /// files.
  void Vacuum(const QString& ADBFile);
  /// Repairs nothing: checks the file's integrity (read-only) and returns what the
  /// check found, for the caller to show.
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
  /// renamed only after the last check; an existing ADestFile or folder is refused and
  /// left as it is, and a failure removes only what this call wrote. Incremental
  /// packages (AIncrPkg) are not applied yet: a non-empty one is refused.
  void RestoreFromFullPackage(const QString& AFullPkg, const QString& AIncrPkg, const QString& ADestFile);

 private:
  void _VacuumInner(const QString& ADBFile);
  /// The TB_PACKLOG row of a release, written from the packaged copy; returns FN_PKGID.
  static std::int64_t _WritePackLog(TSqlDatabase& APkgDB, const QString& APkgGuid, TTLFileType APkgType,
                                    std::int64_t AAltVer, const QString& APkgFile);
};

namespace tlDBMaintBM {
/// Puts every blob of ADocbase where its packed size says it belongs (inline up to the
/// extended-storage threshold, outside above it) and deletes the files of the
/// extended-storage folder that no row uses.
void reconcile_savemode(TSqlDatabase& ADocbase);
}  // namespace tlDBMaintBM
