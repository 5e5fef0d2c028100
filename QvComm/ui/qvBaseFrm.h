// TBaseFrame: the base of every frame (navigator panes, editor frames and sheets,
// embedded panels). AM_GenNotify (0x810F) reaches GenNotifyHandler unless the frame's
// message table takes it first; IsShortCut lets the main window ask the frame that holds
// the focus whether it takes a key; InstFrame<T> creates a frame that fills its parent.
// Main thread only.
#pragma once

#include "bus/qvGenMsg.h"
#include "ui/qvVCLUtils.h"

#include <QBoxLayout>
#include <QFrame>

class QKeyEvent;

class TBaseFrame : public QFrame, public IMsgReceiver {
  Q_OBJECT
 public:
  explicit TBaseFrame(QWidget* AOwner = nullptr);
  ~TBaseFrame() override;

  THandle Handle() { return THandle{this}; }
  void DefaultHandler(TMessage& AMsg) override;
  virtual void GenNotifyHandler(quintptr ANotifyCode, qintptr AParam);
  /// Whether the frame takes the key (false here; descendants ask their actions).
  virtual bool IsShortCut(QKeyEvent* AMessage);

  /// A new T owned by AParent, filling it through its layout (one is made when AParent
  /// has none), shown; AParent does not repaint until the frame is in place.
  template <class T>
  static T* InstFrame(QWidget* AParent) {
    qvVCLUtils::LockWndRedraw(AParent, true);
    struct TUnlock {
      QWidget* Parent;
      ~TUnlock() { qvVCLUtils::LockWndRedraw(Parent, false); }
    } unlock{AParent};
    T* frame = new T(AParent);
    PlaceInParent(frame, AParent);
    return frame;
  }

 private:
  static void PlaceInParent(QWidget* AFrame, QWidget* AParent);
};
