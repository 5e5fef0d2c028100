// The open dialog as the notebase module sees it: posts AM_ReqOpenNoteBase to the
// notebase module and records the answers, so tests open notebases through the real
// module without the dialog.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

#include "bus/qvGenMsg.h"
#include "bus/tlShellIntf.h"
#include "tlNotebaseBM.h"

class TOpenForm : public QObject, public IMsgReceiver, public IPrepZnbForm {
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

  /// What the open dialog does: posts the request to gNotebaseBM with the password as
  /// typed and waits for the answer, which must be exactly one.
  static TAnswer Open(const QString& AFile, const QString& APassword) {
    TOpenForm form;
    TGenMessage m;
    m.Init(AM_ReqOpenNoteBase, {QStringLiteral("DataFile"), QStringLiteral("Cipwd"), QStringLiteral("OpenForm")},
           {AFile, APassword, TVarRec(TVariant::Object(&form))}, GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(gNotebaseBM, true /*post*/);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form.answers.size(), 1u);
    return form.answers.empty() ? TAnswer{-1, {}} : form.answers.front();
  }
};
