// TQuorvModule: the base of every business module (notebase, docbase, utility, engine...).
// A module is a non-visual object with a hidden window of its own, so that the message
// bus can send and post window messages to it from any thread and it handles them in
// its message table on the main thread. The hidden window is created on first use,
// on the main thread.
#pragma once

#include "bus/qvGenMsg.h"

#include <QObject>

#include <memory>

class TQuorvModule;

/// The hidden window of a module: hands its messages to the module's window procedure.
class TModuleWindow final : public QObject, public IMsgReceiver {
  Q_OBJECT
 public:
  explicit TModuleWindow(TQuorvModule& AModule) : FModule(AModule) {}
  void WndProc(TMessage& AMsg) override;

 private:
  TQuorvModule& FModule;
};

class TQuorvModule : public QObject, public IMsgReceiver {
  Q_OBJECT
 public:
  /// P2 and P3 are the caller's creation parameters, readable in the constructor body
  /// of every descendant (they are stored before it runs).
  explicit TQuorvModule(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
  ~TQuorvModule() override;

  /// The hidden window, created on first use (main thread only).
  THandle Handle();
  bool HandleAllocated() const { return FHandle != nullptr; }

  /// AM_GenNotify reaches GenNotifyHandler; other messages without a handler do nothing.
  void DefaultHandler(TMessage& AMsg) override;
  virtual void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam);
  virtual int Execute();

  /// Creates a T, runs Execute and frees the instance, also when Execute raises.
  template <class T>
  static int Run(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr) {
    std::unique_ptr<T> module(new T(AOwner, P2, P3));
    module->setParent(nullptr);  // freed here, not by the owner
    return module->Execute();
  }

 protected:
  void* Param2;
  void* Param3;

 private:
  std::unique_ptr<TModuleWindow> FHandle;
};
