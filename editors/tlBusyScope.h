// TBusyScope: marks a sheet busy for the length of work that runs events (progress steps,
// dialogs). The editor manager closes no busy sheet (TEditorBM::CloseESFrame), so the
// sheet outlives the work that uses it. Nested scopes restore what they found.
#pragma once

#include <QObject>
#include <QPointer>

class TBusyScope {
 public:
  explicit TBusyScope(QObject* ASheet) : FSheet(ASheet), FWasBusy(ASheet->property("busy").toBool()) {
    ASheet->setProperty("busy", true);
  }
  ~TBusyScope() {
    if (FSheet) FSheet->setProperty("busy", FWasBusy);
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  QPointer<QObject> FSheet;
  bool FWasBusy;
};
