/*
 * Turns one branch of the node table, or all of it for id 0, into a file in one of two forms. The
 * tab-separated form goes straight from query rows to a writer. The text tree takes three steps:
 * ReadBranch loads the nodes, TreeLines draws them, and ExportTextTree joins and encodes the
 * lines. Both end in SafeWriteFile, reached only once the whole content exists, so a failing query
 * leaves the target file alone.
 */
#include "tlImpExpBM.h"

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvStreams.h"
#include "stores/qvTSVParser.h"
#include "tlSqlRepo.h"
#include "values/qvTextTreeGen.h"

#include <unordered_set>

TKenTreeNode::~TKenTreeNode() {
  // The subtree is taken apart level by level instead of by nested destructors.
  std::vector<std::unique_ptr<TKenTreeNode>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TKenTreeNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->Children) pending.push_back(std::move(child));
    // The moves above leave null pointers in the vector. Without this clear, the node's own
    // destructor would take them over as pending and dereference null.
    node->Children.clear();
  }
}

TKenTreeNode* TKenTreeNode::AddChild(TRowId ANodeId, const QString& ATitle) {
  Children.push_back(std::make_unique<TKenTreeNode>(ANodeId, ATitle));
  // The pointer stays valid while more siblings are added, because the vector moves only the
  // owning pointers, not the nodes.
  return Children.back().get();
}

TImpExpBM::TImpExpBM(QObject* AOwner, void* P2, void* P3) : TQuorvModule(AOwner, P2, P3) {}

void TImpExpBM::ExportTSV(TSqlDatabase& ADocbase, TRowId ANodeId, const QString& AFileName) {
  // The start condition is built from the integer id only.
  const QString filter = ANodeId != 0 ? QStringLiteral("FN_NODEID=%1").arg(ANodeId) : QStringLiteral("FN_PNODEID=0");
  TqvTSVWriter writer;
  writer.WriteStrs({QStringLiteral("FN_NODEID"), QStringLiteral("FN_PNODEID"), QStringLiteral("FN_MAXVER"),
                    QStringLiteral("FC_TITLE")},
                   stRecord);
  // Columns are read by position, so the query must return them in the order of the header.
  // stRecord after the title ends the record.
  for (TSQLRower r : ADocbase.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("ExpNodeList")), {filter})) {
    writer.WriteString(QString::number(r.FVI(0)), stField);
    writer.WriteString(QString::number(r.FVI(1)), stField);
    writer.WriteString(QString::number(r.FVI(2)), stField);
    writer.WriteString(r.FVS(3), stRecord);
  }
  TStream* out = writer.Stream();
  // Writing leaves the position at the end, so it is set back for the copy to take in the content
  // from its first byte.
  out->SetPosition(0);
  qvIniFiles::SafeWriteFile(AFileName, qvStreams::CopyFrom(*out, out->Size()));
}

std::unique_ptr<TKenTreeNode> TImpExpBM::ReadBranch(TSqlDatabase& ADocbase, TRowId ANodeId) {
  std::unique_ptr<TKenTreeNode> root;
  if (ANodeId != 0) {
    root = std::make_unique<TKenTreeNode>(
        ANodeId, ADocbase.QueryValue(QStringLiteral("select FC_TITLE from TB_KENNODE where FN_NODEID=?"), {}, true,
                                     {ANodeId})
                     .AsString());
  } else {
    root = std::make_unique<TKenTreeNode>(0, QStringLiteral("Dummy"));
  }
  const QString childSql = QStringLiteral("select FN_NODEID, FC_TITLE from  TB_KENNODE where FN_PNODEID=?");
  // The start id counts as seen from the outset, so a descendant that leads back to it is cut as
  // well.
  std::unordered_set<TRowId> seen{ANodeId};
  // Depth first: a node's children are read, then each child's branch in turn.
  std::vector<TKenTreeNode*> pending{root.get()};
  while (!pending.empty()) {
    TKenTreeNode* node = pending.back();
    pending.pop_back();
    for (TSQLRower r : ADocbase.GetRowSet(childSql, {}, {node->NodeId})) {
      const TRowId id = r.FVI(0);
      if (!seen.insert(id).second) {
        logger().Warning(QStringLiteral("ReadBranch: node %d met again under %d (parent cycle), skipped"),
                         {id, node->NodeId});
        continue;
      }
      node->AddChild(id, r.FVS(1));
    }
    // Pushed in reverse because the list is worked from its end: for children 5, 6, 7 the order
    // pushed is 7, 6, 5, and 5 is read next.
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it) pending.push_back(it->get());
  }
  return root;
}

QStringList TImpExpBM::TreeLines(const TKenTreeNode& ARoot) {
  QStringList lines;
  TTextTreeGenerator gen(lines);
  if (ARoot.NodeId != 0) gen.AddChildNode(std::nullopt, std::nullopt, TChildPos::cpUnique, ARoot.Title, ARoot.NodeId);
  // Per parent: all its children first, then each child's children in turn.
  std::vector<const TKenTreeNode*> pending{&ARoot};
  while (!pending.empty()) {
    const TKenTreeNode* node = pending.back();
    pending.pop_back();
    const int count = node->ChildCount();
    for (int i = 0; i < count; ++i) {
      const TKenTreeNode& child = *node->Children[i];
      // Each child is keyed to its parent and previous sibling: with children 5 and 6 under 2,
      // node 5 gets parent 2 and no sibling, node 6 gets parent 2 and sibling 5.
      gen.AddChildNode(node->NodeId,
                       i > 0 ? std::optional<TTextTreeGenerator::TKey>(node->Children[i - 1]->NodeId) : std::nullopt,
                       TTextTreeGenerator::PosOf(i, count), child.Title, child.NodeId);
    }
    for (int i = count - 1; i >= 0; --i) pending.push_back(node->Children[i].get());
  }
  gen.Flush();
  return lines;
}

void TImpExpBM::ExportTextTree(TSqlDatabase& ADocbase, TRowId ANodeId, const QString& AFileName) {
  // The tree is a temporary that is freed at the end of this statement; the lines are held
  // separately and outlive it.
  const QStringList lines = TreeLines(*ReadBranch(ADocbase, ANodeId));
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  qvIniFiles::SafeWriteFile(AFileName, qvIniFiles::EncodeIniText(text, TIniEncoding::ieUTF8));
}
