// The open dialog as the notebase module answers it: records each answer to an open
// request (AM_OpenNbRst). Shared by the tests and the fuzz targets.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <vector>

#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "tlNotebaseBM.h"

class TOpenNotebaseForm : public QObject, public IMsgReceiver, public IPrepZnbForm {
 public:
  struct TAnswer {
    int Code;
    QString Msg;
  };
  std::vector<TAnswer> answers;
  void ProcAM_OpenNbRst(int ARstCode, const QString& ARstMsg) override { answers.push_back({ARstCode, ARstMsg}); }
  void OnOpenNbRst(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    ProcAM_OpenNbRst(static_cast<int>(m.PVI(QStringLiteral("RstCode"))), m.PVS(QStringLiteral("RstMsg")));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_OpenNbRst, OnOpenNbRst)
  QV_END_MSG_MAP()

  /// What the open dialog does: posts the open request to gNotebaseBM with the password
  /// as typed and lets it be handled; the answers given.
  static std::vector<TAnswer> Ask(const QString& AFile, const QString& APassword) {
    TOpenNotebaseForm form;
    TGenMessage m;
    m.Init(AM_ReqOpenNoteBase, {QStringLiteral("DataFile"), QStringLiteral("Cipwd"), QStringLiteral("OpenForm")},
           {AFile, APassword, TVarRec(TVariant::Object(&form))}, GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(gNotebaseBM, true /*post*/);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    return form.answers;
  }
};
