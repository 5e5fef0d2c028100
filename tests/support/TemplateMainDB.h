// A notebase written from the template and published as the program's main connection,
// for tests of what reads the main database. The caller clears the connection
// (gsvc.SetMainDB(nullptr)) before it lets the database go.
#pragma once

#include <memory>

#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"

inline std::unique_ptr<TSqlDatabase> OpenTemplateMainDB(const QString& AFile) {
  tlDocbaseTemplate::WriteTemplate(AFile);
  auto db = std::make_unique<TSqlDatabase>(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  gsvc.SetMainDB(db.get());
  return db;
}
