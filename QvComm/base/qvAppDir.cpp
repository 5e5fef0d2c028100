/*
 * Works out the program folder from the environment on each call and creates it.
 */
#include "base/qvAppDir.h"

#include <QDir>
#include <QStandardPaths>

namespace qvAppDir {

QString ProgramFolder() {
  QString dir = qEnvironmentVariable("TESSALOON_HOME");
  if (dir.isEmpty()) {
    // An empty variable counts as unset, here as for TESSALOON_HOME above.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    dir = data + QStringLiteral("/tessaloon");
  }
  dir = QDir::cleanPath(QDir(dir).absolutePath());
  QDir().mkpath(dir);
  return dir;
}

QString ProgramName() {
  return QStringLiteral("tessaloon");
}

}  // namespace qvAppDir
