// qvFsSync: making names durable. A file's new name, a new folder or a removed entry is
// on the disk only once the folder holding it has been synced; a power cut before that
// can undo it even though the file's own content was synced. Every save path that
// renames or creates something and then depends on it (removes a source, a backup or a
// record, commits rows that name it) syncs the folder in between.
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace qvFsSync {

/// Syncs the folder AFolder (fsync of the folder itself). A file system that cannot
/// sync folders (EINVAL, ENOTSUP) needs nothing more; any other failure raises EInOutError,
/// since what was renamed or created there may not survive a power cut.
void SyncFolder(const QString& AFolder);
/// SyncFolder of a folder named by the file system's own bytes (a name that is not UTF-8).
void SyncFolder(const QByteArray& ANativeFolder);
/// Syncs the folder that holds APath.
void SyncParent(const QString& APath);
/// Creates AFolder with every missing parent, like QDir::mkpath, and syncs the folder
/// that holds each folder it created, so that the new folders survive a power cut.
/// Returns false when the folder cannot be made; a failed sync raises.
bool MakePath(const QString& AFolder);
/// Commits AFile (its content synced and renamed over the target) and syncs the
/// target's folder. False when the commit fails (AFile.errorString() says why); a
/// failed folder sync raises.
bool Commit(QSaveFile& AFile);

}  // namespace qvFsSync
