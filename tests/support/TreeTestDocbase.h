// Docbase files for the knowledge-tree tests: the template with the database's own
// summary row (what creating a notebase or kenbase writes) and without the template's
// bodies and welcome page, so that a test's own nodes are all there is besides the
// predefined ones.
#pragma once

#include "base/qvTypes.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"

#include <QString>

/// Writes the file; with AAllNodes even the predefined nodes go (a kenbase's tree).
inline void WriteTreeTestDocbase(const QString& AFile, const TGuid& AGuid, bool AAllNodes = false) {
  tlDocbaseTemplate::WriteTemplate(AFile);
  TSqlDatabase db(AFile, qvSqlite3Api::FLAGS_RW, TDbOrigin::dboOwn);
  db.Execute2(QStringLiteral("insert into TB_DBSMRY (FN_DBSID, FG_DBGUID, FC_NAME, FG_AUTHGUID) values (1, ?, ?, ?)"),
              {}, {qvTypes::ToString(AGuid), QStringLiteral("Test"), qvTypes::ToString(qvTypes::NewGuid())});
  db.Execute2(QStringLiteral("delete from TB_BLOB"));
  db.Execute2(AAllNodes ? QStringLiteral("delete from TB_KENNODE")
                        : QStringLiteral("delete from TB_KENNODE where FN_NODEID=-1"));  // the welcome page
}
