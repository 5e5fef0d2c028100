// tlPkgJournal: records of the package operations in flight, so that a process that dies
// in the middle of one leaves nothing half done.
//
// A backup or restore writes a record into the program folder before it makes its first
// temporary file and removes it when it ends, whatever the outcome. The next start reads
// what is left: the temporary files named in a record are removed, moves past the point
// of no return are finished, and docbases the operation had placed but not finished are
// deleted. An incremental package stages its new files in a folder inside the kenbase's
// real extended-storage folder, with a journal written before the commit; the next
// connection for writing finishes the moves when the commit happened, else drops them.
//
// Main thread, or a worker on files of its own; the start-up clean-up runs once, before
// any docbase is opened.
#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <QPair>
#include <QString>
#include <QStringList>

class TSqlDatabase;

namespace tlPkgJournal {

/// The folder of the records: "AppData/PkgTxRoom" in the program folder.
QString Room(bool ACreate);

/// The clock that stamps records, in milliseconds since the epoch (tests; null: the
/// system's). Set while no record is being made; returns the previous one.
using TClock = std::function<qint64()>;
TClock SetClock(TClock AClock);

/// One operation's record. It exists on disk (synced) from construction to destruction.
class TPkgRecord {
 public:
  /// ATempStems: the paths whose siblings "<path>.tmp_zv<n>" (and their database side
  /// files) are this operation's temporary files.
  explicit TPkgRecord(const QStringList& ATempStems);
  ~TPkgRecord();
  TPkgRecord(const TPkgRecord&) = delete;
  TPkgRecord& operator=(const TPkgRecord&) = delete;

  /// The point of no return: a process that dies from now on has the moves (from, to;
  /// done in this order) finished at the next start.
  void Commit(const QList<QPair<QString, QString>>& AMoves);
  /// The same for moves that swap the user's own files (a docbase to its ".bak" name,
  /// the new copy to its name): finished at the next start as far as they can be, and
  /// when one cannot be, nothing is undone or deleted (the log says what stays where).
  void CommitSwap(const QList<QPair<QString, QString>>& AMoves);
  /// The docbases (database files, each with its ".zxs" folder) this operation has
  /// placed or is about to place without being done: a process that dies from now on
  /// has them deleted at the next start. Replaces the moves of Commit.
  void Own(const QStringList& ADocbases);

 private:
  void Write();
  QString FFile;
  QStringList FStems;
  QList<QPair<QString, QString>> FMoves;
  bool FKeep = false;
  QStringList FOwned;
};

/// Handles every record left in Room, newest first, and removes it; each file removed
/// or moved is logged. Returns the number of records handled.
int RecoverAll();
/// Removes the files a crashed run left in the program's temporary folder (its own
/// "tmp_zv" and "_zv" names, TCU::OwnTempFilesToRemove: a file another program still
/// holds open stays); logged. Only while no other instance of the program runs.
int RemoveTempLeftovers();
/// Both of the above, at the program's start; failures are logged, never raised.
void RecoverAtStart();

/// A new staging folder "incr.tmp_zv<n>" for the files of an incremental package,
/// inside the real folder (links resolved) of AExtDir, which is created when missing:
/// the moves out of it are renames within one file system.
QString NewApplyStaging(const QString& AExtDir);
/// Written before the commit of the package's rows: syncs the staged files, then the
/// journal naming the package's GUID and the external files to delete (ADelete, file
/// names) once the new ones are in.
void WriteApplyJournal(const QString& AStaging, const QString& APkgGuid, const QStringList& ADelete);
/// Ends the staging folder AStaging of ADb: when ADb carries the package GUID of its
/// journal (the commit happened) the staged files replace those of the folder and the
/// listed files are deleted; otherwise nothing is moved. The folder is removed when
/// done; a move that fails raises and leaves the folder for the next connection.
/// Returns whether the files were moved in.
bool FinishApplyStaging(TSqlDatabase& ADb, const QString& AStaging);
/// Ends every staging folder of ADb's extended-storage folder (a connection for
/// writing calls it as it is taken). Failures are logged.
void FinishApply(TSqlDatabase& ADb);

}  // namespace tlPkgJournal
