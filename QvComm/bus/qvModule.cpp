#include "bus/qvModule.h"

#include "base/qvExc.h"
#include "base/qvTypes.h"
#include "system/qvThread.h"

void TModuleWindow::WndProc(TMessage& AMsg) {
  FModule.WndProc(AMsg);
}

TQuorvModule::TQuorvModule(QObject* AOwner, void* P2, void* P3)
    : QObject(AOwner), Param2(P2), Param3(P3) {}

TQuorvModule::~TQuorvModule() {
  // First thing: whatever runs during the rest of the destruction (the hidden window,
  // children, unregistering) sees the module being destroyed.
  qvTypes::MarkDestroying(this);
}

THandle TQuorvModule::Handle() {
  if (!FHandle) {
    qvExc::Verify(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
    FHandle = std::make_unique<TModuleWindow>(*this);
  }
  return THandle{FHandle.get()};
}

void TQuorvModule::DefaultHandler(TMessage& AMsg) {
  if (AMsg.Msg == AM_GenNotify)
    GenNotifyHandler(static_cast<quintptr>(AMsg.WParam.Value()), AMsg.LParam.Value());
}

void TQuorvModule::GenNotifyHandler(quintptr, qintptr) {}

int TQuorvModule::Execute() {
  return 0;
}
