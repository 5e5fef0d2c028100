#include "tlFullTextTask.h"

#include <QList>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "tlBackCmd.h"
#include "tlCmntTextBase.h"
#include "tlDocTextBase.h"
#include "tlFileSrchTask.h"
#include "tlKenNodeX.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "tlXData.h"
#include "values/qvTextDig.h"

namespace tlFullTextTask {

namespace {

const QString kSearchIn = QStringLiteral("Search in ");

/// Walks the docbase of AStart (its sub-tree when the row id is not 0) and, through
/// their anchors, the docbases anchored in it. AVisited holds what this command has
/// walked: an anchor to a docbase walked whole, or to a sub-tree walked, is not followed
/// (docbases anchoring each other end), and a node read once is not matched again (a
/// whole docbase walked after one of its sub-trees reports that sub-tree's nodes once).
void WalkDocbase(TMainBgEngine& AEngine, TBackCommand& ACmd, const TUniRowId& AStart, TVisited& AVisited) {
  const QString section = kSearchIn + AStart.ToSmpStr();
  AEngine.PostCmdProgress(csSectionBegin, 0, section);
  const QString groupText = AEngine.DocbaseKey(AStart.DBID);
  const TGuid dbGuid = qvTypes::Create(groupText);
  const std::int32_t root = std::int32_t(AStart.RowId);
  TWalked& walked = AVisited[groupText];  // std::map: stays put while nested walks add docbases
  if (root == 0)
    walked.Whole = true;
  else
    walked.Roots.insert(root);

  // The stores are readied once per command: what a pass found (a failed text) holds
  // until the command ends, across every walk of the docbase.
  TDocTextBase* dtb = AEngine.PrepDocTextBase(dbGuid, !walked.Readied);
  if (!dtb) {
    // The docbase cannot be opened (its file is missing or refused): the section ends
    // here and the search goes on.
    logger().Warning(QStringLiteral("FullTextSearch: docbase %s cannot be opened, skipped"), {groupText});
    AEngine.PostCmdFinished(false, section);
    return;
  }
  TCommentTextBase* ctb = AEngine.PrepCmntTextBase(dbGuid, !walked.Readied);
  walked.Readied = true;
  const QString uriPrefix = groupText + QLatin1Char('/');
  // A whole walk that no sub-tree walk of this docbase came before needs no node list:
  // nothing walks the docbase again in this command.
  const bool track = root != 0 || !walked.Roots.empty();
  const QString sql = _PrepareRecursiveSQL({}, {}, {}, root) +
                      Format(QStringLiteral(" order by FN_NODEID & %d"), {dtb->BagIndexMask()});
  for (TSQLRower r : dtb->DbForText()->GetRowSet(sql)) {
    const std::int32_t nodeId = std::int32_t(r.FVI(0));
    // A node read by an earlier walk of this command was matched and its anchor
    // followed there.
    if (track && !walked.Nodes.insert(nodeId).second) {
      if (AEngine._ShouldStop()) break;
      continue;
    }
    const int nodeType = int(r.FVI(3));
    const std::uint8_t* docRec = dtb->GetTextData(nodeId);
    const std::uint8_t* cmntRec = ctb->GetTextData(nodeId);
    // A store that met the stop before a conversion gave no record: the walk ends here
    // rather than at the next termination poll.
    if ((!docRec || !cmntRec) && TTLTextBase::StopAsked()) {
      AEngine.StopNow();
      break;
    }
    if (MatchInTextRec(AEngine, docRec, {}, cmntRec))
      AEngine.PostCmdResult(nodeType, groupText, uriPrefix + QString::number(nodeId),
                            r.FieldNull(2) ? QString() : r.FVS(2), int(r.FVI(4)));
    if (AEngine._ShouldStop()) break;
    const std::optional<TUniRowId> target =
        _CanStepIntoDB(ACmd, nodeType, r.FieldNull(5) ? QString() : r.FVS(5));
    if (!target) continue;
    const QString targetKey = AEngine.DocbaseKey(target->DBID);
    if (WalkedAlready(AVisited, targetKey, std::int32_t(target->RowId))) {
      logger().Info(QStringLiteral("FullTextSearch: %s was walked already, anchor %d not followed"),
                    {target->ToSmpStr(), nodeId});
      continue;
    }
    WalkDocbase(AEngine, ACmd, *target, AVisited);
  }
  // Only a complete walk of the whole docbase tells the stores that they are in step.
  if (root == 0 && gBgStopCode.load() == 0) {
    dtb->UpdateSyncedHostMAV();
    ctb->UpdateSyncedCmntMAV();
  }
  AEngine.PostCmdFinished(false, section);
}

}  // namespace

bool WalkedAlready(const TVisited& AVisited, const QString& AKey, std::int32_t ARoot) {
  const auto it = AVisited.find(AKey);
  if (it == AVisited.end()) return false;
  const TWalked& w = it->second;
  return w.Whole || (ARoot != 0 && (w.Roots.count(ARoot) || w.Nodes.count(ARoot)));
}

void RegisterTasks() {
  TMainBgEngine::RegisterTask(bctFullTextSearch, FullTextSearch);
  TMainBgEngine::RegisterTask(bctResetSyncedHostMAV, ResetSyncedHostMAV);
  TMainBgEngine::RegisterTask(bctResetSyncedCmntMAV, ResetSyncedCmntMAV);
}

void FullTextSearch(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("Full text search ... "));
  switch (ACmd.NodeScope) {
    case nsSpecSubTree:
    case nsSpecDB:
      FullTextSearch_InDTB(AEngine, ACmd);
      break;
    case nsSpecFIB:
      FullTextSearch_InFIB(AEngine, ACmd);
      break;
    case nsAllNodes:
      FullTextSearch_InDTB(AEngine, ACmd);
      if (gBgStopCode.load() == 0) FullTextSearch_InFIB(AEngine, ACmd);
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("NodeScope = %s"), {TBackCommand::ScopeCaption(ACmd.NodeScope)});
  }
  AEngine.PostCmdFinished(true, QString());
}

void FullTextSearch_InDTB(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  TVisited visited;
  WalkDocbase(AEngine, ACmd, ACmd.IsSrchAllDocbase() ? TUniRowId() : ACmd.SpecNode, visited);
}

void FullTextSearch_InFIB(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  tlFileSrchTask::SearchInFIB(AEngine, ACmd, false /*AWholeCmd*/);
}

QString _PrepareRecursiveSQL(const QString& ATemplate, const QString& AXFld, const QString& AXFld2,
                             std::int32_t ARootRowId) {
  QString sql = ATemplate.isEmpty() ? tlUtilBM::SqlRepo(QStringLiteral("SUBTREE_BY_ID")) : ATemplate;
  sql.replace(QStringLiteral("$XFLD2$"), AXFld2);
  sql.replace(QStringLiteral("$XFLD$"), AXFld);
  if (ARootRowId != 0)
    return Format(sql, {QStringLiteral("FN_NODEID"), ARootRowId, QString()});
  return Format(sql, {QStringLiteral("FN_PNODEID"), 0, QStringLiteral(" and FN_NODEID<>-95 ")});
}

bool MatchInTextRec(TMainBgEngine& AEngine, const std::uint8_t* ADocRec, QStringView AFileName,
                    const std::uint8_t* ACmntRec) {
  QList<QStringView> texts;
  const auto add = [&texts](QStringView AText) {
    if (!AText.isEmpty()) texts.push_back(AText);
  };
  if (ADocRec) {
    // A summary of empty fields is only the separators of its parts (30) and of the
    // fields inside them (31): it holds no text to match.
    const QStringView smry = TDocTextBase::SmryText(ADocRec);
    if (std::any_of(smry.begin(), smry.end(), [](QChar c) { return c.unicode() != 30 && c.unicode() != 31; }))
      add(smry);
    add(TDocTextBase::BodyText(ADocRec));
  }
  add(AFileName);
  if (ACmntRec) {
    add(TCommentTextBase::LabelText(ACmntRec));
    add(TCommentTextBase::PostilText(ACmntRec));
  }
  if (texts.isEmpty()) return false;
  return AEngine.MatchEngine()->MatchInMultiStrings(texts);
}

std::optional<TUniRowId> _CanStepIntoDB(const TBackCommand& ACmd, int ANodeType, const QString& AXData) {
  if (ANodeType != ntKbAnch) return std::nullopt;
  if (!ACmd.IsSrchAllDocbase() && ACmd.NodeScope != nsSpecSubTree) return std::nullopt;
  const QString ref = TXtraDataHelper::GetXItem(TXtraData(AXData), TXDataItem::xiRefNode);
  try {
    return TUniRowId(ref);
  } catch (const Exception& e) {
    // An anchor read from a kenbase may hold anything: it is not followed.
    logger().Warning(QStringLiteral("Kenbase anchor with unreadable RefUri '%s': %s"), {ref, e.Message()});
    return std::nullopt;
  }
}

void ResetSyncedHostMAV(TMainBgEngine& AEngine, TBackCommand&) {
  for (TSQLRower r : AEngine.Notebase().GetRowSet(tlUtilBM::SqlRepoF(QStringLiteral("SQL_DBList"), {0}))) {
    if (r.FieldNull(1)) continue;
    if (TDocTextBase* dtb = AEngine.PrepDocTextBase(qvTypes::Create(r.FVS(1)), false))
      dtb->UpdateSyncedHostMAV(0);
  }
}

void ResetSyncedCmntMAV(TMainBgEngine& AEngine, TBackCommand&) {
  AEngine.PrepCmntTextBase(DBID_CmntPath, false)->UpdateSyncedCmntMAV(0);
}

}  // namespace tlFullTextTask
