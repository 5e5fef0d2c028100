// The node editor as the navigators reach it: registered as "KenNodeEditor" in place of
// the window's own while alive, it records each AM_SyncSubyObject as "type uri title".
#pragma once

#include <QObject>
#include <QStringList>

#include "base/qvResGuard.h"
#include "bus/qvGenMsg.h"

class RecordingNodeEditor : public QObject, public IMsgReceiver {
 public:
  static constexpr std::uint32_t kSyncSubyObject = 0x828C;

  RecordingNodeEditor() {
    qvGenMsg::UnregMsgTarget(QStringLiteral("KenNodeEditor"));
    qvGenMsg::RegMsgTarget(QStringLiteral("KenNodeEditor"), this);
  }
  ~RecordingNodeEditor() override { qvGenMsg::UnregMsgTarget(QStringLiteral("KenNodeEditor")); }
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg != kSyncSubyObject) return;
    const TGenMessage gm = TGenMessage::From(AMsg);
    TqvGuard guard;
    gm.GuardBy(guard);
    received << QStringLiteral("%1 %2 %3")
                    .arg(gm.PVI(QStringLiteral("NodeType")))
                    .arg(gm.PVS(QStringLiteral("UniRID")), gm.PVS(QStringLiteral("Title")));
  }
  QStringList received;
};
