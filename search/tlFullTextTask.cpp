#include "tlFullTextTask.h"

#include <QList>
#include <algorithm>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "tlBackCmd.h"
#include "tlCmntTextBase.h"
#include "tlDocTextBase.h"
#include "tlKenNodeX.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "tlXData.h"
#include "values/qvTextDig.h"

namespace tlFullTextTask {

namespace {

const QString kSearchIn = QStringLiteral("Search in ");

/// Walks the docbase of AStart (its sub-tree when the row id is not 0) and, through
/// their anchors, the docbases anchored in it. AVisited holds the GUID texts of the
/// docbases this command has walked; one met again is not walked again.
void WalkDocbase(TMainBgEngine& AEngine, TBackCommand& ACmd, const TUniRowId& AStart, std::set<QString>& AVisited) {
  const QString section = kSearchIn + AStart.ToSmpStr();
  AEngine.PostCmdProgress(csSectionBegin, 0, section);
  const TGuid dbGuid = AStart.DBID.isNull() ? qvTypes::Create(AEngine.Notebase().DbGuidStr()) : AStart.DBID;
  const QString groupText = qvTypes::ToString(dbGuid);
  AVisited.insert(groupText);

  TDocTextBase* dtb = AEngine.PrepDocTextBase(dbGuid, true);
  if (!dtb) {
    // The docbase cannot be opened (its file is missing or refused): the section ends
    // here and the search goes on.
    logger().Warning(QStringLiteral("FullTextSearch: docbase %s cannot be opened, skipped"), {groupText});
    AEngine.PostCmdFinished(false, section);
    return;
  }
  TCommentTextBase* ctb = AEngine.PrepCmntTextBase(dbGuid, true);
  const QString uriPrefix = groupText + QLatin1Char('/');
  const std::int32_t root = std::int32_t(AStart.RowId);
  const QString sql = _PrepareRecursiveSQL({}, {}, {}, root) +
                      Format(QStringLiteral(" order by FN_NODEID & %d"), {dtb->BagIndexMask()});
  for (TSQLRower r : dtb->DbForText()->GetRowSet(sql)) {
    const std::int32_t nodeId = std::int32_t(r.FVI(0));
    const int nodeType = int(r.FVI(3));
    const std::uint8_t* docRec = dtb->GetTextData(nodeId);
    const std::uint8_t* cmntRec = ctb->GetTextData(nodeId);
    if (MatchInTextRec(AEngine, docRec, {}, cmntRec))
      AEngine.PostCmdResult(nodeType, groupText, uriPrefix + QString::number(nodeId),
                            r.FieldNull(2) ? QString() : r.FVS(2), int(r.FVI(4)));
    if (AEngine._ShouldStop()) break;
    const std::optional<TUniRowId> target =
        _CanStepIntoDB(ACmd, nodeType, r.FieldNull(5) ? QString() : r.FVS(5));
    if (!target) continue;
    const QString targetGuid =
        target->DBID.isNull() ? AEngine.Notebase().DbGuidStr() : qvTypes::ToString(target->DBID);
    if (AVisited.count(targetGuid)) {
      logger().Info(QStringLiteral("FullTextSearch: %s was walked already, anchor %d not followed"),
                    {targetGuid, nodeId});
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
  std::set<QString> visited;
  WalkDocbase(AEngine, ACmd, ACmd.IsSrchAllDocbase() ? TUniRowId() : ACmd.SpecNode, visited);
}

void FullTextSearch_InFIB(TMainBgEngine&, TBackCommand&) {
  // The file-information bases have no search part yet: nothing is searched on disk.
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
