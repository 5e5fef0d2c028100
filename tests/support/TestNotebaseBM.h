// The smallest notebase module, for tests of what reads the notebase (its ini sections,
// its settings): opens the file read-write and allows every change.
#pragma once

#include "db/qvSQLite3.h"
#include "tlNotebaseBM.h"

#include <memory>

class TTestNotebaseBM final : public TNotebaseBM {
 public:
  ~TTestNotebaseBM() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn), AReadOnly);
  }
  bool CheckPriv(TDocbasePriv, bool) override { return true; }
};
