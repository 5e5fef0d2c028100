#include "tlPkgJournal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlDBMaintBM.h"
#include "tlDBPacker.h"

namespace {

const QString kRecordExt = QStringLiteral(".pkgtx");
const QString kApplyStem = QLatin1String(qvBlobRW::ApplyStagingStem);
const QString kApplyJournal = QLatin1String(qvBlobRW::ApplyJournalName);

QByteArray Native(const QString& APath) { return QFile::encodeName(APath); }

bool Exists(const QString& APath) {
  struct stat st {};
  return ::lstat(Native(APath).constData(), &st) == 0;
}

// Removes a file or a folder with its content; logged as what a crashed run left: by
// default what a package operation left, with AOwnTemp a temporary file of the program's
// own (a document's working copy, say), which no package operation made.
void RemoveLeft(const QString& APath, bool AOwnTemp = false) {
  const QFileInfo fi(APath);
  const bool ok = fi.isDir() && !fi.isSymLink() ? QDir(APath).removeRecursively() : QFile::remove(APath);
  if (ok)
    logger().Warning(AOwnTemp
                         ? QStringLiteral("Removed a temporary file an earlier run of the program left: %s")
                         : QStringLiteral("Removed what an interrupted package operation left: %s"),
                     {APath});
  else
    logger().Error(
        AOwnTemp ? QStringLiteral("Cannot remove a temporary file an earlier run of the program left: %s")
                 : QStringLiteral("Cannot remove what an interrupted package operation left: %s"),
        {APath});
}

// Writes AData to AFile through a synced temporary file renamed over it, then syncs the
// folder: the file holds the old text or the new one, never a part.
void WriteSynced(const QString& AFile, const QByteArray& AData) {
  const QString temp = AFile + QStringLiteral(".new");
  const int fd = ::open(Native(temp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  qvExc::VerifyOsError(fd >= 0, temp);
  const bool written = ::write(fd, AData.constData(), size_t(AData.size())) == AData.size() && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(Native(temp).constData());
    qvExc::RaiseOsErrorCode(err, temp);
  }
  if (::rename(Native(temp).constData(), Native(AFile).constData()) != 0)
    qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {temp, AFile}));
  tlDBPacker::SyncPath(QFileInfo(AFile).absolutePath());
}

// The temporary siblings "<stem>.tmp_zv<n>" of AStem, with the side files of a database
// of that name and the file the zip library writes before it renames it to that name
// ("<stem>.tmp_zv<n>.XXXXXX").
QStringList TempsOf(const QString& AStem) {
  const QFileInfo fi(AStem);
  const QRegularExpression own(u'^' + QRegularExpression::escape(fi.fileName()) +
                               QStringLiteral("\\.tmp_zv\\d+(-wal|-shm|-journal|\\.[A-Za-z0-9]{6})?$"));
  QStringList found;
  for (const QString& name : QDir(fi.absolutePath()).entryList(
           QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
    if (own.match(name).hasMatch()) found << fi.absolutePath() + u'/' + name;
  return found;
}

// A docbase this operation owned: its folder, then its database with the side files.
void RemoveDocbase(const QString& ADBFile) {
  const QString ext = TDBMaintBM::ExtStgFolderOf(ADBFile);
  if (Exists(ext)) RemoveLeft(ext);
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    if (Exists(ADBFile + QLatin1String(suffix))) RemoveLeft(ADBFile + QLatin1String(suffix));
  if (Exists(ADBFile)) RemoveLeft(ADBFile);
}

void Recover(const QJsonObject& ARecord) {
  QList<QPair<QString, QString>> moves;
  for (const QJsonValue& m : ARecord.value(QStringLiteral("moves")).toArray())
    moves.append({m.toArray().at(0).toString(), m.toArray().at(1).toString()});
  // Past the point of no return. The moves were made in their order, and a later one may
  // give a name back that an earlier one took away (a swap: F to F.bak, then F.tmp to
  // F), so only the last move found done tells how far the run came: every move before
  // it is done, every move after it is still to do.
  const bool keep = ARecord.value(QStringLiteral("keep")).toBool();
  qsizetype done = 0;
  for (qsizetype i = moves.size(); i > 0; --i) {
    if (!Exists(moves[i - 1].first) && Exists(moves[i - 1].second)) {
      done = i;
      break;
    }
  }
  QList<QString> placed;
  for (qsizetype i = 0; i < done; ++i) placed << moves[i].second;
  // A target that something else took meanwhile undoes the whole operation instead, but
  // for a swap, whose moved names hold the user's own files: those stay as they are.
  bool forward = true;
  for (qsizetype i = done; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    if (Exists(from) && tlDBPacker::RenameNoReplace(from, to)) {
      logger().Warning(QStringLiteral("An interrupted package operation was finished: %s -> %s"), {from, to});
      placed << to;
      tlDBPacker::SyncPath(QFileInfo(to).absolutePath());
      continue;
    }
    logger().Error(QStringLiteral("An interrupted package operation cannot be finished: %s -> %s"), {from, to});
    forward = false;
    break;
  }
  if (!moves.isEmpty()) {
    if (!forward && !keep)
      for (const QString& p : placed) RemoveLeft(p);
    tlDBPacker::SyncPath(QFileInfo(moves.back().second).absolutePath());
  }
  for (const QJsonValue& d : ARecord.value(QStringLiteral("owned")).toArray()) RemoveDocbase(d.toString());
  for (const QJsonValue& s : ARecord.value(QStringLiteral("stems")).toArray())
    for (const QString& t : TempsOf(s.toString())) RemoveLeft(t);
}

}  // namespace

namespace tlPkgJournal {

namespace {
TClock& ClockSlot() {
  static TClock clock;
  return clock;
}
}  // namespace

TClock SetClock(TClock AClock) { return std::exchange(ClockSlot(), std::move(AClock)); }

QString Room(bool ACreate) {
  const QString dir = qvAppDir::ProgramFolder() + QStringLiteral("/AppData/PkgTxRoom");
  // A new folder is synced in its parent: the records written in it rely on it.
  if (ACreate) qvExc::Verify(qvFsSync::MakePath(dir), QStringLiteral("Cannot create the folder %s"), {dir});
  return dir;
}

TPkgRecord::TPkgRecord(const QStringList& ATempStems) {
  for (const QString& s : ATempStems) FStems << QFileInfo(s).absoluteFilePath();
  // Named by a stamp first, so that the newest record sorts last. The stamp is the time
  // in milliseconds, but always above the one before in this process: a record made
  // inside another one (a restore into the open dialog's temporary name) in the same
  // millisecond, or after the clock was set back, still sorts after it and is ended first.
  static std::atomic<qint64> last{0};
  const qint64 now = ClockSlot() ? ClockSlot()() : QDateTime::currentMSecsSinceEpoch();
  qint64 prev = last.load(), stamp = std::max(now, prev + 1);
  while (!last.compare_exchange_weak(prev, stamp)) stamp = std::max(now, prev + 1);
  FFile = Room(true) + u'/' +
          QStringLiteral("%1-%2")
              .arg(stamp, 15, 10, QLatin1Char('0'))
              .arg(QRandomGenerator::global()->bounded(99999999), 8, 10, QLatin1Char('0')) +
          kRecordExt;
  Write();
}

TPkgRecord::~TPkgRecord() {
  // Synced, so that a record of a finished operation never comes back.
  if (::unlink(Native(FFile).constData()) != 0) {
    logger().Warning(QStringLiteral("Cannot remove the package record %s"), {FFile});
    return;
  }
  try {
    tlDBPacker::SyncPath(QFileInfo(FFile).absolutePath());
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Syncing the package records"), {});
  }
}

void TPkgRecord::Commit(const QList<QPair<QString, QString>>& AMoves) {
  FMoves = AMoves;
  FKeep = false;
  FOwned.clear();
  Write();
}

void TPkgRecord::CommitSwap(const QList<QPair<QString, QString>>& AMoves) {
  FMoves = AMoves;
  FKeep = true;
  FOwned.clear();
  Write();
}

void TPkgRecord::Own(const QStringList& ADocbases) {
  FMoves.clear();
  FKeep = false;
  FOwned.clear();
  for (const QString& d : ADocbases) FOwned << QFileInfo(d).absoluteFilePath();
  Write();
}

void TPkgRecord::Write() {
  QJsonArray moves;
  for (const auto& [from, to] : FMoves) moves.append(QJsonArray{from, to});
  const QJsonObject record{{QStringLiteral("stems"), QJsonArray::fromStringList(FStems)},
                           {QStringLiteral("moves"), moves},
                           {QStringLiteral("keep"), FKeep},
                           {QStringLiteral("owned"), QJsonArray::fromStringList(FOwned)}};
  WriteSynced(FFile, QJsonDocument(record).toJson(QJsonDocument::Compact));
}

int RecoverAll() {
  const QString room = Room(false);
  if (!QFileInfo(room).isDir()) return 0;
  QDir dir(room);
  // A record text cut short before its rename.
  for (const QString& f : dir.entryList({u'*' + kRecordExt + QStringLiteral(".new")}, QDir::Files | QDir::Hidden))
    RemoveLeft(dir.filePath(f));
  QStringList records = dir.entryList({u'*' + kRecordExt}, QDir::Files | QDir::Hidden, QDir::Name);
  // Newest first: an operation that runs inside another (a restore into the temporary
  // name of the open dialog's restore) is ended before the outer one decides.
  std::reverse(records.begin(), records.end());
  int handled = 0;
  for (const QString& f : records) {
    const QString file = dir.filePath(f);
    QFile in(file);
    QJsonParseError err{};
    const QJsonDocument doc = in.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(in.readAll(), &err)
                                                           : QJsonDocument();
    in.close();
    try {
      if (doc.isObject()) Recover(doc.object());
      else logger().Error(QStringLiteral("A package record cannot be read: %s"), {file});
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("An interrupted package operation: %s"), {file});
      continue;  // kept: the next start tries again
    }
    QFile::remove(file);
    ++handled;
  }
  if (handled > 0) tlDBPacker::SyncPath(room);
  return handled;
}

int RemoveTempLeftovers() {
  // A file handed to another program outlives the run that made it; while that program
  // still has it open it stays.
  int removed = 0;
  for (const QString& file : TCU::OwnTempFilesToRemove()) {
    RemoveLeft(file, true);
    ++removed;
  }
  return removed;
}

void RecoverAtStart() {
  try {
    RecoverAll();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Recovering interrupted package operations"), {});
  }
  try {
    RemoveTempLeftovers();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Removing temporary files of an earlier run"), {});
  }
}

QString NewApplyStaging(const QString& AExtDir) {
  qvExc::Verify(qvFsSync::MakePath(AExtDir), QStringLiteral("Cannot create the folder %s"), {AExtDir});
  const QString real = QFileInfo(AExtDir).canonicalFilePath();
  return tlDBPacker::NewTempBeside(real + u'/' + kApplyStem, true);
}

void WriteApplyJournal(const QString& AStaging, const QString& APkgGuid, const QStringList& ADelete) {
  for (const QString& f : QDir(AStaging).entryList(QDir::Files | QDir::Hidden))
    tlDBPacker::SyncPath(AStaging + u'/' + f);
  const QJsonObject journal{{QStringLiteral("package"), APkgGuid},
                            {QStringLiteral("delete"), QJsonArray::fromStringList(ADelete)}};
  WriteSynced(AStaging + u'/' + kApplyJournal, QJsonDocument(journal).toJson(QJsonDocument::Compact));
  // The staging folder's own name too: the commit that follows relies on it.
  qvFsSync::SyncParent(AStaging);
}

bool FinishApplyStaging(TSqlDatabase& ADb, const QString& AStaging) {
  const QString real = QFileInfo(AStaging).absolutePath();
  QFile in(AStaging + u'/' + kApplyJournal);
  const QJsonObject journal =
      in.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(in.readAll()).object() : QJsonObject();
  in.close();
  const QString pkg = journal.value(QStringLiteral("package")).toString();
  const bool committed = !pkg.isEmpty() && ADb.GetConfigValue(QStringLiteral("SYS.RelPkgID")) == pkg;
  if (committed) {
    // Committed: the staged files replace those of the folder (an updated blob keeps its
    // GUID, so its file name), then the files of the blobs that went.
    QStringList moved;
    for (const QString& name : QDir(AStaging).entryList(QDir::Files | QDir::Hidden)) {
      if (!tlDBPacker::IsExtStgEntryName(name)) continue;
      const QString from = AStaging + u'/' + name, to = real + u'/' + name;
      if (::rename(Native(from).constData(), Native(to).constData()) != 0)
        qvExc::RaiseOsError(Format(QStringLiteral("%s -> %s"), {from, to}));
      moved << name;
    }
    // The new files are in before the old ones go.
    if (!moved.isEmpty()) tlDBPacker::SyncPath(real);
    for (const QJsonValue& v : journal.value(QStringLiteral("delete")).toArray()) {
      const QString name = v.toString();
      if (!tlDBPacker::IsExtStgEntryName(name) || moved.contains(name)) continue;
      const QString file = real + u'/' + name;
      if (Exists(file) && !QFile::remove(file))
        logger().Warning(QStringLiteral("TDBMaintBM.ApplyIncrPackage: cannot delete %s"), {file});
    }
    tlDBPacker::SyncPath(real);
  }
  if (!QDir(AStaging).removeRecursively()) qvExc::RaiseOsError(AStaging);
  return committed;
}

void FinishApply(TSqlDatabase& ADb) {
  try {
    if (ADb.FileName().isEmpty()) return;
    const QString ext = qvBlobRW::ExtStgDir(ADb, {}, false);
    if (!QFileInfo(ext).isDir()) return;
    const QString real = QFileInfo(ext).canonicalFilePath();
    const QRegularExpression own(u'^' + kApplyStem + QStringLiteral("\\.tmp_zv\\d+$"));
    for (const QString& name : QDir(real).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
      if (!own.match(name).hasMatch()) continue;
      const QString staging = real + u'/' + name;
      const bool committed = FinishApplyStaging(ADb, staging);
      logger().Warning(committed ? QStringLiteral("An interrupted incremental package was finished: %s")
                                 : QStringLiteral("Removed what an interrupted package operation left: %s"),
                       {staging});
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Finishing an interrupted incremental package"), {});
  }
}

}  // namespace tlPkgJournal
