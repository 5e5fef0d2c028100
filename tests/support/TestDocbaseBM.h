// The smallest docbase module, for tests of what is built on one: opens the file as
// asked and refuses changes when it is open read-only.
#pragma once

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "values/qvDynVars.h"

/// Writes a notebase from the template at AFile, opens it in ABM and registers it as
/// "Notes" under ADbGuid, written by AAuthGuid.
inline void OpenTemplateNotebase(TDocbaseBM& ABM, const QString& AFile, const QString& ADbGuid,
                                 const QString& AAuthGuid) {
  tlDocbaseTemplate::WriteTemplate(AFile);
  ABM.ConnectDocbase(AFile, false);
  TDynVarsEh summary;
  summary.SetValue(QStringLiteral("FG_DBGUID"), ADbGuid);
  summary.SetValue(QStringLiteral("FN_DBTYPE"), 1);
  summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
  summary.SetValue(QStringLiteral("FG_AUTHGUID"), AAuthGuid);
  ABM.RegisterSelf(summary);
}

class TTestDocbaseBM : public TDocbaseBM {
 public:
  using TDocbaseBM::TDocbaseBM;
  ~TTestDocbaseBM() override { DisconnectDocbase(); }
  void ConnectDocbase(const QString& AFile, bool AOpenReadOnly) override {
    SetDocbase(std::make_unique<TSqlDatabase>(AFile, AOpenReadOnly ? qvSqlite3Api::FLAGS_RO : qvSqlite3Api::FLAGS_RW,
                                              TDbOrigin::dboOwn),
               AOpenReadOnly);
  }
  bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) override {
    const bool ok = APriv == TDocbasePriv::dpRead || !OpenReadOnly();
    if (!ok && ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_KenbaseReadonly));
    return ok;
  }
  /// Opens AFile as a notebase written from the template, registered under a fixed GUID.
  void OpenNew(const QString& AFile);
  /// A new top-level node.
  TRowId NewDocNode(const QString& ATitle, TKenNodeType AType) {
    return NewKenNode(0, ATitle, 1.0, AType, QString());
  }
  std::int64_t BlobCount() {
    return Docbase()->QueryValue(QStringLiteral("select count(*) from TB_BLOB"), {}, true, {}).AsInt64();
  }
};

/// A docbase whose alteration right the test switches (a kenbase turned read-only); its
/// connection stays writable, so only the caller's own check keeps a refused write out.
class TSwitchedDocbaseBM final : public TTestDocbaseBM {
 public:
  bool CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) override {
    const bool ok = APriv == TDocbasePriv::dpRead || !refuse;
    if (!ok && ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_KenbaseReadonly));
    return ok;
  }
  bool refuse = false;
};

inline void TTestDocbaseBM::OpenNew(const QString& AFile) {
  OpenTemplateNotebase(*this, AFile, QStringLiteral("{11111111-2222-3333-4444-555555555555}"),
                       QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
}
