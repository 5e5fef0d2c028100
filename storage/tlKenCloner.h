// TtlKenCloner: copies one knowledge node, or a node with its whole subtree, from one
// database into another (or the same one), with its digest, body and attachment blobs
// and its comment (labels and postil) in the notebase. One cloner per copy operation;
// progress shows in the process-wide progress dialog, which also lets the user cancel
// between nodes. Each node is copied in a transaction of its own unless the caller
// holds one; its comment follows the node's transaction: committed after it, and inside
// a caller's transaction on the destination committed or rolled back with that one. The
// walk is iterative and copies each source node once, so neither a deep chain nor a
// parent cycle in a received kenbase can exhaust the stack. Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "db/qvDataCloner.h"
#include "stores/qvBlobRW.h"

#include <functional>
#include <memory>
#include <unordered_set>

class TtlKenCloner;
/// Before each node: (cloner, source node id, new parent id).
using TBeforeCloneEvent = std::function<void(TtlKenCloner& ASender, TRowId ASrcNodeId, TRowId ANewPrtNodeId)>;
/// After each node: (cloner, source node id, new node id).
using TAfterCloneEvent = std::function<void(TtlKenCloner& ASender, TRowId ASrcNodeId, TRowId ANewNodeId)>;

class TtlKenCloner {
 public:
  /// Reads the source's GUID and prepares the statements; without a notebase
  /// (the main database) "FMainDB is nil!".
  TtlKenCloner(TSqlDatabase* ASrcDB, TSqlDatabase* ADestDB);
  ~TtlKenCloner();
  TtlKenCloner(const TtlKenCloner&) = delete;
  TtlKenCloner& operator=(const TtlKenCloner&) = delete;

  /// Copies ASrcNodeId under ANewPrtNodeId with sibling order ANewSibOrd, and with
  /// ARecursion its subtree (children keep their own order). Returns the new root id,
  /// 0 when cancelled before the first node.
  TRowId Clone(TRowId ASrcNodeId, TRowId ANewPrtNodeId, double ANewSibOrd, bool ARecursion);
  /// Whether both connections reach the same database file.
  static bool SameDatabase(TSqlDatabase* AOne, TSqlDatabase* AOther);
  /// Whether the user cancelled the last Clone.
  bool CancelledByUser() const { return FCancelledByUser; }
  int Count() const { return FCount; }

  TBeforeCloneEvent BeforeKenClone;
  TAfterCloneEvent AfterKenClone;

 private:
  TRowId _CloneKenNode(TRowId ASrcId, TRowId ANewPrtId, bool ARecursion, const double* ASibOrd);
  TRowId _CloneOneKenNode(TRowId ASrcId, TRowId ANewPrtId, const double* ASibOrd, int& ASrcType);
  void _CloneSubyBlob(TRowId ASrcBlobId, TRowId ANewNodeId, const QString& AFieldName);
  void _CloneKenUsage(TRowId ASrcId, TRowId ANewId);
  void _BindParams(TSqlRequest& ASrcReq, void* AExtraParam, TSqlRequest& ADestReq);
  bool _Cancelled() const;

  TSqlDatabase* FSrcDB;
  TSqlDatabase* FDestDB;
  TSqlDatabase* FMainDB;
  std::unique_ptr<TqvDataCloner> FDataCloner;
  std::unique_ptr<TSqlRequest> FBlobIdsSrc;
  std::unique_ptr<TSqlRequest> FAttsSrc;  // a node's attachments, prepared on first use
  TGuidStr FSrcDBID;
  TGuidStr FDestDBID;
  std::unique_ptr<TqvBlobCloner> FBlobCloner;
  int FCount = 0;
  bool FCancelledByUser = false;
  bool FOwnDialog = false;
  bool FSameFile = false;
  int FPNodeIdIdx = 0, FSibOrdIdx = 0, FOrigBaseIdx = 0, FSrcOrigBaseIdx = -1, FAttribXIdx = 0, FSrcAttribXIdx = -1,
      FVisualXIdx = 0, FSrcVisualXIdx = -1;
  std::unique_ptr<TSqlRequest> FReqKenCmnt;
  // The copies made by this Clone: a copy into its own subtree is not copied again.
  std::unordered_set<std::int64_t> FNewIds;
};
