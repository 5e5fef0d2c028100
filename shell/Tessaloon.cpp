// Program entry: initialise the program folder and the logger, then run.
#include "qvAppDir.h"
#include "qvExcBoundary.h"
#include "qvLogger.h"

#include <QThread>

int main(int argc, char** argv) {
  TqvApplication app(argc, argv);
  QThread::currentThread()->setObjectName(QStringLiteral("TessaloonMainThread"));
  TqvLogger::InitLogger(true, TqvLogLevel::llNone);
  logger().Log(QStringLiteral("Zorvik Tessaloon started, program folder: %s"),
               {qvAppDir::ProgramFolder()}, TqvLogLevel::llInfo);
  // The main window comes later; until then the program stops after starting up.
  TqvLogger::InitLogger(false);
  return 0;
}
