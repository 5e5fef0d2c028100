// TKenNodeRec: the in-memory record of one knowledge node, the data of each tree node of
// the knowledge tree: the open docbase module that holds the node, its id, title and
// the two packed words (type and icon). Every statement that feeds node records keeps
// FN_NODEID, FC_TITLE, FN_ATTRIBX and FN_VISUALX as its first four columns.
// The owner is watched, not owned: once its module is gone the record has no owner.
// Main thread only, like the docbase modules it reads through.
#pragma once

#include <QPointer>
#include <QString>

#include "base/qvTypes.h"
#include "base/qvVariant.h"
#include "tlKenNodeX.h"
#include "tlUniRowId.h"
#include "values/qvXData.h"

class TDocbaseBM;
class TSqlDatabase;
class TSqlRequest;

struct TKenNodeRec {
  QPointer<TDocbaseBM> FOwnerDBBM;
  TRowId FNodeID = 0;
  QString FTitle;
  TKenAttribX FKenAttribX;
  TKenVisualX FKenVisualX;

  /// Fills the record from the first four columns of the row AQry stands on.
  void LoadNodeData(TDocbaseBM* AOwnerDB, const TSqlRequest* AQry);
  /// Reads node ANodeId of the owner's connection; a missing row fails Verify with
  /// "No Such Node: FN_NODEID=%d".
  void LoadNodeDataById(TDocbaseBM* AOwnerDBBM, TRowId ANodeId);
  /// Frees a record made with new.
  static void Dispose(TKenNodeRec* ARec) { delete ARec; }

  TKenNodeType NodeType() const { return FKenAttribX.NodeType(); }
  /// Replaces only the type byte (the type masked to 7 bits).
  void SetNodeType(int ANodeType) { FKenAttribX.SetNodeType(ANodeType); }
  int IconIndex() const { return FKenVisualX.IconIndex(); }
  void SetIconIndex(int AIconIndex) { FKenVisualX.SetIconIndex(AIconIndex); }

  /// The owner's connection; null without an owner.
  TSqlDatabase* Docbase() const;
  /// The owner's database GUID; empty without an owner.
  TGuid DBGuid() const;
  TGuidStr DBGuidStr() const;
  /// The node's body blob id (0 when it has none).
  TRowId BlobId() const;
  /// (owner's GUID, node id, AExtra).
  TUniRowId UniRID(const QString& AExtra = {}) const;
  /// One TB_KENNODE column of the node; unassigned when the row is gone, and with
  /// NullToEmpty also for a NULL.
  TVariant LoadFV(const QString& AFieldName, bool NullToEmpty) const;
  /// The node's extra data (a NULL FC_XDATA is the empty extra data).
  TXtraData XData() const;
  /// The owner's alteration check: false for a kenbase opened read-only, and with
  /// AWarning the refusal is raised instead.
  bool IsGrantedAlter(bool AWarning) const;
  /// The owner's check for reading, which always grants it.
  bool IsGrantedRead(bool AWarning) const;

  bool IsFileAnch() const { return TKenNodeTypeHelper::IsFileAnch(NodeType()); }
  bool CanHasChild(const TNodeTypes& ANodeTypes) const {
    return TKenNodeTypeHelper::CanHasChild(NodeType(), ANodeTypes);
  }
  bool CanCreateChild(const TNodeTypes& ANodeTypes) const {
    return TKenNodeTypeHelper::CanCreateChild(NodeType(), ANodeTypes);
  }
  bool CanHasBody() const { return TKenNodeTypeHelper::CanHasBody(NodeType()); }

 private:
  TDocbaseBM& Owner() const;
};

using PKenNodeRec = TKenNodeRec*;
