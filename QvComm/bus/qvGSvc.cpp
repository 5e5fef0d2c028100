/*
 * Hands out the program's shared window, module and databases, and asks the main module for
 * docbase connections. Each getter loads its pointer once, so the one it checks is the one it
 * returns. Docbase requests go through askMainBM, which both public routines run on the main
 * thread: GetDocBase insists on being called there, GetDocBaseFile moves itself there.
 */
#include "bus/qvGSvc.h"

#include "base/qvExc.h"
#include "bus/qvGenMsg.h"
#include "bus/qvModule.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvThread.h"

TqvGlobalService gsvc;

QWidget* TqvGlobalService::MainForm(bool AVerify) const {
  IZorvikForm* f = tlShellIntf::MainForm();
  QWidget* w = f ? f->Window() : nullptr;
  if (AVerify) qvExc::Verify(w != nullptr, QStringLiteral("MainForm is not initialized"));
  return w;
}

TQuorvModule* TqvGlobalService::MainBM(bool AVerify) const {
  TQuorvModule* m = FMainBM.load();
  if (AVerify) qvExc::Verify(m != nullptr, QStringLiteral("MainBizModule is not initialized"));
  return m;
}

TSqlDatabase* TqvGlobalService::MainDB(TSqlDatabase* ADatabase, bool AVerify) const {
  TSqlDatabase* db = ADatabase ? ADatabase : FMainDB.load();
  if (AVerify) qvExc::Verify(db != nullptr, QStringLiteral("FMainDB is nil!"));
  return db;
}

TSqlDatabase* TqvGlobalService::ComResDB(bool AVerify) const {
  TSqlDatabase* db = FComResDB.load();
  if (AVerify) qvExc::Verify(db != nullptr, QStringLiteral("FComResDB is nil!"));
  return db;
}

namespace {
// Sends AM_GetDocBase; the sender keeps the parameters and reads "Database" back.
TSqlDatabase* askMainBM(const TGuid& ADBGid) {
  TGenMessage msg;
  msg.Init(AM_GetDocBase, {QStringLiteral("DBGID"), QStringLiteral("Database")},
           {qvTypes::ToString(ADBGid), nullptr}, GENMSG_FLAG_DONATE);
  TqvGuard guard;
  msg.GuardBy(guard);
  // Sent, not posted: the handler has run when this returns, so its answer can be read at once.
  // The guard holds a share of the parameters until this function ends.
  msg.DeliverGenMsg(static_cast<QObject*>(gsvc.MainBM(true)), false /*send*/);
  // The message's definition fixes the type: the handler writes the connection it owns.
  return static_cast<TSqlDatabase*>(
      const_cast<void*>(msg.Params->GetValue(QStringLiteral("Database")).AsPointer()));
}
}  // namespace

TSqlDatabase* TqvGlobalService::GetDocBase(const TGuid& ADBGid) const {
  qvExc::Verify(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
  return askMainBM(ADBGid);
}

QString TqvGlobalService::GetDocBaseFile(const TGuid& ADBGid) const {
  QString file;
  qvThread::SafeSynchronize([&] {
    // Only the file name leaves the main thread; the connection is not touched outside it.
    if (TSqlDatabase* db = askMainBM(ADBGid)) file = db->FileName();
  });
  return file;
}
