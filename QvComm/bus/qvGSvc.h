// The service locator: one global record through which any code reaches the main
// window, the main business module (the notebase module), the main database and the
// common-resource database, and asks the main module for a docbase's connection.
// The fields are set on the main thread (by the notebase module) and may be read from
// any thread.
#pragma once

#include "base/qvTypes.h"

#include <QString>

#include <atomic>

class QWidget;
class TQuorvModule;
class TSqlDatabase;

struct TqvGlobalService {
  /// The main window; with AVerify an absent one raises "MainForm is not initialized".
  QWidget* MainForm(bool AVerify = true) const;
  /// The main business module; with AVerify an absent one raises "MainBizModule is not initialized".
  TQuorvModule* MainBM(bool AVerify = true) const;
  void SetMainBM(TQuorvModule* AModule) { FMainBM.store(AModule); }
  /// ADatabase when given, else the notebase's connection; with AVerify a missing one
  /// raises "FMainDB is nil!".
  TSqlDatabase* MainDB(TSqlDatabase* ADatabase = nullptr, bool AVerify = true) const;
  void SetMainDB(TSqlDatabase* ADatabase) { FMainDB.store(ADatabase); }
  /// The common-resource database; with AVerify a missing one raises "FComResDB is nil!".
  TSqlDatabase* ComResDB(bool AVerify = true) const;
  void SetComResDB(TSqlDatabase* ADatabase) { FComResDB.store(ADatabase); }

  /// The open connection of the docbase ADBGid, asked of the main module with
  /// AM_GetDocBase; null when it cannot be opened. Main thread only: connections belong
  /// to the thread that opened them, so a worker asks for the file (GetDocBaseFile) and
  /// opens its own read-only connection.
  TSqlDatabase* GetDocBase(const TGuid& ADBGid) const;
  /// The file of the docbase ADBGid (empty when it cannot be opened); any thread.
  QString GetDocBaseFile(const TGuid& ADBGid) const;

 private:
  std::atomic<TQuorvModule*> FMainBM{nullptr};
  std::atomic<TSqlDatabase*> FMainDB{nullptr};
  std::atomic<TSqlDatabase*> FComResDB{nullptr};
};

extern TqvGlobalService gsvc;
