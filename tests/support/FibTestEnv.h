// What the tests of the file-information bases share: the utility and notebase modules
// with a notebase written from the template, this computer's row and its FIB list synced
// from the volumes the test declared, and the change-journal module with short delays.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "TestDocbaseBM.h"
#include "bus/qvGenMsg.h"
#include "tlChgJnl.h"
#include "tlFileInfoBase.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"

class TFibTestEnv {
 public:
  /// The modules and a notebase at AFile (opened by the notebase module).
  void OpenNotebase(const QString& AFile) {
    TUtilBM::InitUtilBM(true);
    TNotebaseBM::InitNoteBM(true);
    const QString guid = qvTypes::ToString(qvTypes::NewGuid());
    OpenTemplateNotebase(*gNotebaseBM, AFile, guid, guid);
    nb = gNotebaseBM->Docbase();
  }
  /// This computer's row and its FIBs (of the volumes declared so far), then the journal
  /// module.
  void Enrol() {
    // The computer's id is kept for the process: each test's notebase gets its row.
    ASSERT_EQ(TUtilBM::RegisterComputer(*nb, TUtilBM::CompId() ? TUtilBM::CompGuid() : TGuid()), TUtilBM::CompId());
    Sync();
    saved = TChgJnlBM::Delays();
    TChgJnlBM::Delays() = {20, 100000, 100000};
    TChgJnlBM::InitChgJnlBM(true);
  }
  /// The FIB list synced again from the volumes.
  void Sync() {
    const bool was = gNotebaseBM->SafeStartTx();
    gNotebaseBM->SyncFibList();
    gNotebaseBM->SafeCommitTx(was);
  }
  /// Everything undone, the FIB seams too.
  void Close() {
    TFileInfoBase::Seams() = {};
    TChgJnlBM::InitChgJnlBM(false);
    TChgJnlBM::Delays() = saved;
    TNotebaseBM::InitNoteBM(false);
    TUtilBM::InitUtilBM(false);
    qvGenMsg::InitMsgMngr(false);
  }

  TSqlDatabase* nb = nullptr;

 private:
  TChgJnlBM::TDelays saved;
};
