// What the label screens' tests share: the notebase module on a notebase from the
// template with two label groups ("Colours", single-select, and "Topics") and five
// labels, one document node as the owner of labels, and a recording label view.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "bus/qvGenMsg.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"

// A label view as far as the label messages reach it: records "name kind params".
class TRecordingLabelView : public QObject, public IMsgReceiver {
 public:
  TRecordingLabelView(const QString& AName, QStringList& ALog) : FName(AName), FLog(ALog) {
    qvGenMsg::RegMsgTarget(FName, this);
  }
  ~TRecordingLabelView() override { qvGenMsg::UnregMsgTarget(FName); }
  void ProcAM_LabelAltered(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    FLog << FName + QStringLiteral(" altered ") + m.PVS(QStringLiteral("LabelIds"));
  }
  void ProcAM_LabelListChanged(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    FLog << FName + QStringLiteral(" listchanged ") + m.PVS(QStringLiteral("NewIdList")) + u' ' +
                m.PVS(QStringLiteral("Sender"));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_LabelAltered, ProcAM_LabelAltered)
  QV_MSG(AM_LabelListChanged, ProcAM_LabelListChanged)
  QV_END_MSG_MAP()

 private:
  QString FName;
  QStringList& FLog;
};

class LabelNotebaseTest : public ::testing::Test {
 protected:
  // Groups and labels by id.
  static constexpr std::int64_t kColours = 10, kRed = 11, kGreen = 12;
  static constexpr std::int64_t kTopics = 20, kWork = 21, kHome = 22, kTravel = 23;

  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath(QStringLiteral("Notes.znb")),
                         QStringLiteral("{99999999-2222-3333-4444-555555555555}"),
                         QStringLiteral("{88888888-2222-3333-4444-555555555555}"));
    db = gNotebaseBM->Docbase();
    AddRow(kColours, 0, 36, QStringLiteral("Colours"), 100, true);
    AddRow(kRed, kColours, 35, QStringLiteral("Red"), 100);
    AddRow(kGreen, kColours, 35, QStringLiteral("Green"), 200);
    AddRow(kTopics, 0, 36, QStringLiteral("Topics"), 200);
    AddRow(kWork, kTopics, 35, QStringLiteral("Work"), 100);
    AddRow(kHome, kTopics, 35, QStringLiteral("Home"), 200);
    AddRow(kTravel, kTopics, 35, QStringLiteral("Travel"), 300);
    const TRowId note = gNotebaseBM->NewKenNode(0, QStringLiteral("Note"), 100, ntDocRvf, {});
    owner = TUniRowId::ValueOf(gNotebaseBM->DBGuid(), note, QStringLiteral("Note"));
  }
  void TearDown() override {
    qvGenMsg::InitMsgMngr(false);
    TNotebaseBM::InitNoteBM(false);
  }

  void AddRow(std::int64_t AId, std::int64_t APrtId, int AType, const QString& ACaption, double ASibOrd,
              bool ASingleSel = false) {
    db->Execute2(QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, "
                                "FB_SINGLESEL, FB_SPECFMT) values (?, ?, ?, ?, ?, ?, 0)"),
                 {}, {AId, APrtId, AType, ACaption, ASibOrd, ASingleSel ? 1 : 0});
  }
  // The owner's stored labels (FC_LABEL), made with its comment row when needed.
  void StoreLabels(const QString& AText) {
    const std::int64_t cmnt = gNotebaseBM->PrepCmntRecForOwner(ntDocRvf, owner, true);
    db->Execute2(QStringLiteral("update TB_COMMENT set FC_LABEL=? where FN_CMNTID=?"), {}, {AText, cmnt});
  }
  QString StoredLabels() {
    return db->QueryValue(QStringLiteral("select FC_LABEL from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"), {}, true,
                          {owner.DbidStr(), owner.RowId})
        .AsString();
  }
  bool RowExists(std::int64_t AId) {
    return db->QueryValue(QStringLiteral("select count(*) from TB_KENLABEL where FN_LBLID=?"), {}, true, {AId})
               .AsInt64() == 1;
  }
  // Posts a label message to ATarget as the label menus do, and lets it arrive.
  static void SendSelected(QObject* ATarget, bool AIsGroup, std::int64_t ALabelId) {
    TGenMessage::DonateGenMsg(ATarget, AM_LabelSelected, {QStringLiteral("IsGroup"), QStringLiteral("LabelId")},
                              {AIsGroup, ALabelId}, false);
  }

  QTemporaryDir dir;
  RecordingPresenter presenter;
  TSqlDatabase* db = nullptr;
  TUniRowId owner;
};
