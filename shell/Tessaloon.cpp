// Program entry: the main block. Single instance first, then the logger and the bus;
// at the end the bus is finalised and the single-instance module restarts the program
// or runs the post-exit command when the exit code asks for it.
#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/tlAppInfo.h"
#include "bus/qvGenMsg.h"
#include "system/qvSmpSglt.h"
#include "tlMetaRS.h"

#include <QThread>

int main(int argc, char** argv) {
  TqvApplication app(argc, argv);
  QThread::currentThread()->setObjectName(QStringLiteral("TessaloonMainThread"));
  if (!qvSmpSglt::CheckSingleton()) return 0;
  qvGenMsg::RegMsgTarget(QStringLiteral("Application"), &app);
  TqvLogger::InitLogger(true, TqvLogLevel::llNone);
  logger().Log(QStringLiteral("%s started, program folder: %s"),
               {gAppInfo().AppNameL(true), qvAppDir::ProgramFolder()}, TqvLogLevel::llInfo);
  tlMetaRS::InitFieldCaptions(true);

  // The main window comes later; until then the program stops after starting up.
  qvSmpSglt::SetExitCodeIfRunning(qvSmpSglt::ecForceExit);

  tlMetaRS::InitFieldCaptions(false);
  qvGenMsg::UnregMsgTarget(QStringLiteral("Application"));
  qvGenMsg::InitMsgMngr(false);
  qvSmpSglt::Finalize();
  TqvLogger::InitLogger(false);
  return 0;
}
