#include "tlKenbaseBM.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "tlUpGraderBM.h"

TKenbaseBM::TKenbaseBM(QObject* AOwner, void* P2, void* P3) : TDocbaseBM(AOwner, P2, P3) {}

TKenbaseBM::~TKenbaseBM() {
  qvTypes::MarkDestroying(this);
  try {
    DisconnectDocbase();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TKenbaseBM: disconnect failed"), {});
  }
}

void TKenbaseBM::ConnectDocbase(const QString& ADocBaseFile, bool AOpenReadOnly) {
  // An older kenbase is upgraded with its notebase, never here.
  TUpGraderBM::CheckDBSchema(ADocBaseFile, {kfKenBase}, true, umNoUpgrade);
  // A connection for writing recovers the external files as it is taken
  // (qvBlobRW::RecoverExtStorage); a read-only one writes nothing, and reads a kenbase
  // on read-only media too.
  SetDocbase(std::make_unique<TSqlDatabase>(ADocBaseFile, AOpenReadOnly ? qvSqlite3Api::ReadOnlyFlags(ADocBaseFile)
                                                                        : qvSqlite3Api::FLAGS_RW,
                                            TDbOrigin::dboForeign),
             AOpenReadOnly);
}

bool TKenbaseBM::CheckPriv(TDocbasePriv APriv, bool ToRaiseExc) {
  if (APriv != TDocbasePriv::dpAlter || !OpenReadOnly()) return true;
  if (ToRaiseExc) qvExc::RaiseExc(qvMls::UIText(STR_KenbaseReadonly));
  return false;
}

void TKenbaseBM::InitKenbase() {
  qvExc::VerifyEmpty(Docbase() != nullptr, QStringLiteral("FDocbase"));
  FKenBaseName = Docbase()->DbName(false);
}
