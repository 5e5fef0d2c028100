#include "tlNodeGroupTask.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "tlBackCmd.h"
#include "tlFullTextTask.h"
#include "tlKenNodeX.h"
#include "tlMainBgEng.h"
#include "tlSqlRepo.h"
#include "values/qvTextDig.h"

namespace tlNodeGroupTask {

namespace {

using tlFullTextTask::TVisited;
using tlFullTextTask::TWalked;

// Tree statement columns shared by every walk.
constexpr int kColNodeId = 0;
constexpr int kColTitle = 2;
constexpr int kColType = 3;
constexpr int kColIcon = 4;
constexpr int kColXData = 5;
constexpr int kColExtra = 6;

/// A walk of the docbases of one command: the statement for a root, the test and
/// delivery of each row, and the docbases walked so far.
struct TWalk {
  TWalk(TMainBgEngine& AEngine, TBackCommand& ACmd) : Engine(AEngine), Cmd(ACmd) {}
  TMainBgEngine& Engine;
  TBackCommand& Cmd;
  /// The statement for a root row id (0: the whole docbase).
  std::function<QString(std::int32_t ARoot)> Sql;
  /// Called once before the rows of a docbase are read (its connection and GUID text).
  std::function<void(TSqlDatabase& ADb, const QString& AKey)> BeginDocbase;
  /// Tests and delivers one row; false skips the row entirely (no stop check, no anchor).
  std::function<bool(TSQLRower& ARow, TSqlDatabase& ADb, const QString& AKey)> Row;
  /// The statement walks the whole docbase whatever the root.
  bool WholeAlways = false;
  bool FollowAnchors = true;
  TVisited Visited;
};

/// The engine's connection to a docbase; the notebase also when named by its own GUID.
TSqlDatabase* OpenDocbase(TMainBgEngine& AEngine, const TGuid& ADBGuid) {
  if (!ADBGuid.isNull() && AEngine.DocbaseKey(ADBGuid) == AEngine.DocbaseKey(TGuid()))
    return AEngine.PrepareDocbase(TGuid(), true);
  return AEngine.PrepareDocbase(ADBGuid, true);
}

/// The name of docbase AKey for messages: FC_NAME of its summary row in the notebase,
/// its GUID text when the row or the name is missing.
QString DocbaseName(TMainBgEngine& AEngine, const QString& AKey) {
  TSqlDatabase* nb = AEngine.PrepareDocbase(TGuid(), true);
  if (!nb) return AKey;
  const TVariant v =
      nb->QueryValue(QStringLiteral("select FC_NAME from TB_DBSMRY where FG_DBGUID = ?"), {}, true, {AKey});
  return v.IsNullOrEmpty() || v.AsString().isEmpty() ? AKey : v.AsString();
}

/// Group text as the pane reads it: chr(29) separates the parts of a group path, so a
/// stored text holding it would split its group; it becomes a blank.
QString GroupPart(QString AText) {
  return AText.replace(QChar(29), QLatin1Char(' '));
}

/// Walks the docbase of AStart (its sub-tree when the row id is not 0) and, through
/// their anchors, the docbases anchored in it, each once per command. A docbase that
/// cannot be opened fails the command when the command named it (ATop): the search pane
/// gets stage 6 with the docbase's name rather than waiting for an end that never comes.
void Walk(TWalk& W, const TUniRowId& AStart, bool ATop) {
  const QString key = W.Engine.DocbaseKey(AStart.DBID);
  TSqlDatabase* db = OpenDocbase(W.Engine, AStart.DBID);
  if (!db) {
    if (ATop) qvExc::RaiseExc(qvMls::UIText(STR_NG_DocbaseGone), {DocbaseName(W.Engine, key)});
    logger().Warning(QStringLiteral("%s: docbase %s cannot be opened, skipped"),
                     {TBackCommand::TypeCaption(W.Cmd.CmdType), key});
    // Noted as walked, so further anchors to it neither look it up again nor warn again.
    W.Visited[key].Whole = true;
    return;
  }
  const std::int32_t root = W.WholeAlways ? 0 : std::int32_t(AStart.RowId);
  TWalked& walked = W.Visited[key];  // std::map: stays put while nested walks add docbases
  if (root == 0)
    walked.Whole = true;
  else
    walked.Roots.insert(root);
  // Nodes are noted only where this docbase may be walked again in this command.
  const bool track = root != 0 || !walked.Roots.empty();
  if (W.BeginDocbase) W.BeginDocbase(*db, key);
  for (TSQLRower r : db->GetRowSet(W.Sql(root))) {
    if (track && !walked.Nodes.insert(std::int32_t(r.FVI(kColNodeId))).second) {
      if (W.Engine._ShouldStop()) break;
      continue;
    }
    if (!W.Row(r, *db, key)) continue;
    if (W.Engine._ShouldStop()) break;
    if (!W.FollowAnchors) continue;
    const std::optional<TUniRowId> target = tlFullTextTask::_CanStepIntoDB(
        W.Cmd, int(r.FVI(kColType)), r.FieldNull(kColXData) ? QString() : r.FVS(kColXData));
    if (!target) continue;
    if (tlFullTextTask::WalkedAlready(W.Visited, W.Engine.DocbaseKey(target->DBID), std::int32_t(target->RowId)))
      continue;
    Walk(W, *target, false);
    // A stop met inside the anchored docbase ends this one too, before its next row.
    if (W.Engine._ShouldStop()) break;
  }
}

/// The command's starting point: the notebase when it lists every docbase.
TUniRowId StartOf(const TBackCommand& ACmd) {
  return ACmd.IsSrchAllDocbase() ? TUniRowId() : ACmd.SpecNode;
}

/// The rest of a command once stage 1 is reported: the walk and the total end.
void RunWalk(TWalk& W, const TUniRowId& AStart) {
  Walk(W, AStart, true);
  W.Engine.PostCmdFinished(true, QString());
}

/// Delivers the node of row ARow of docbase AKey under AGroup.
void PostNode(TMainBgEngine& AEngine, TSQLRower& ARow, const QString& AKey, const QString& AGroup) {
  AEngine.PostCmdResult(int(ARow.FVI(kColType)), AGroup,
                        AKey + QLatin1Char('/') + QString::number(ARow.FVI(kColNodeId)),
                        ARow.FieldNull(kColTitle) ? QString() : ARow.FVS(kColTitle), int(ARow.FVI(kColIcon)));
}

QString TextOf(TSQLRower& ARow, int ACol) {
  return ARow.FieldNull(ACol) ? QString() : ARow.FVS(ACol);
}

bool IsSysNode(TSQLRower& ARow) {
  return TKenNodeTypeHelper::IsSysType(static_cast<TKenNodeType>(ARow.FVI(kColType)));
}

/// The command's terms in order, trimmed; more than three fail with AOverflow.
std::vector<QString> ParseTerms(const QString& ACmdLine, const QString& AOverflow) {
  std::vector<QString> terms;
  qvTextDig::ParseSearchCommand(ACmdLine, true, [&terms](int, const QString& ATerm) {
    terms.push_back(ATerm.trimmed());
  });
  if (terms.size() > 3) qvExc::RaiseUnhandled(AOverflow);
  terms.resize(3);
  return terms;
}

/// One part of a score; none when the term is empty.
std::optional<double> Part(const QString& ATerm, const QString& ACandidate) {
  if (ATerm.isEmpty()) return std::nullopt;
  if (ACandidate.isEmpty()) return 0.0;
  return qvTextDig::StringSimilarityRatio(ATerm, qvTextDig::zvNormalize(ACandidate, true), false);
}

double Mean(std::initializer_list<std::optional<double>> AParts) {
  double sum = 0;
  int n = 0;
  for (const auto& p : AParts) {
    if (!p) continue;
    sum += *p;
    ++n;
  }
  return n == 0 ? 0.0 : sum / n;
}

/// The extension of a stored file's original name, without the dot.
QString ExtOf(const QString& AOrigName) {
  const qsizetype sep = std::max(AOrigName.lastIndexOf(QLatin1Char('/')), AOrigName.lastIndexOf(QLatin1Char('\\')));
  const qsizetype dot = AOrigName.lastIndexOf(QLatin1Char('.'));
  return dot > sep ? AOrigName.mid(dot + 1) : QString();
}

/// The clock of the age buckets; guarded, as the main thread may set it.
std::mutex gNowLock;
TNowSource gNowSource;

TDateTime Now() {
  {
    std::lock_guard<std::mutex> l(gNowLock);
    if (gNowSource) return gNowSource();
  }
  return qvTypes::FromQDateTime(QDateTime::currentDateTime());
}

/// ANow moved by AMonths calendar months (the day clamped to the month's last).
TDateTime AddMonths(TDateTime ANow, int AMonths) {
  return qvTypes::FromQDateTime(qvTypes::ToQDateTime(ANow).addMonths(AMonths));
}

/// Nodes grouped by the trimmed text of one TB_KENNODE column (a program constant).
void _PDS_GroupBy_TextField(TMainBgEngine& AEngine, TBackCommand& ACmd, const QString& AStage1,
                            const QString& AColumn) {
  AEngine.PostCmdProgress(csTotalBegin, 0, AStage1);
  TWalk w{AEngine, ACmd};
  const QString xfld = QLatin1Char(',') + AColumn;
  const QString xfld2 = QStringLiteral(",kn.") + AColumn;
  w.Sql = [&](std::int32_t ARoot) { return tlFullTextTask::_PrepareRecursiveSQL({}, xfld, xfld2, ARoot); };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    if (IsSysNode(r)) return false;
    const QString value = GroupPart(TextOf(r, kColExtra)).trimmed();
    if (!value.isEmpty()) PostNode(AEngine, r, AKey, value);
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

/// The user fields FC_USERFIELD0 to FC_USERFIELD9, named by FN_UFCID 1 to 10.
constexpr int kUserFields = 10;

}  // namespace

void RegisterTasks() {
  TMainBgEngine::RegisterTask(bctSearchSimilarNode, SearchSimNode);
  TMainBgEngine::RegisterTask(bctSearchSimilarFile, SearchSimFile);
  TMainBgEngine::RegisterTask(bctSearchByCreation, PDS_CreateUpdateDate);
  TMainBgEngine::RegisterTask(bctSearchByUpdation, PDS_CreateUpdateDate);
  TMainBgEngine::RegisterTask(bctSearchWithAttachment, PDS_WithAttachment);
  TMainBgEngine::RegisterTask(bctSearchKenbaseAnchor, PDS_IsAnchor);
  TMainBgEngine::RegisterTask(bctGroupByAuthor, PDS_Author);
  TMainBgEngine::RegisterTask(bctGroupBySource, PDS_Source);
  TMainBgEngine::RegisterTask(bctGroupByUserField, PDS_CustField);
}

// ---- Similar nodes and files.

TSimNodeTerms ParseSimNodeCmd(const QString& ACmdLine) {
  const auto t = ParseTerms(ACmdLine, QStringLiteral("parse_simnode_sc"));
  return {t[0], t[1], t[2]};
}

TSimFileTerms ParseSimFileCmd(const QString& ACmdLine) {
  const auto t = ParseTerms(ACmdLine, QStringLiteral("parse_simfile_sc"));
  return {t[0], ParseSizeTerm(t[1]), t[2]};
}

std::int64_t ParseSizeTerm(const QString& ATerm) {
  if (ATerm.isEmpty()) return 0;
  QString number = ATerm;
  double factor = 1;
  switch (ATerm.back().toLower().unicode()) {
    case u'b':
      number.chop(1);
      break;
    case u'k':
      number.chop(1);
      factor = 1024;
      break;
    case u'm':
      number.chop(1);
      factor = 1048576;
      break;
    default:
      break;
  }
  bool ok = false;
  const double value = number.toDouble(&ok) * factor;
  // 2^63 itself does not fit: the largest size held is just below it.
  if (!ok || !std::isfinite(value) || std::fabs(value) >= 9223372036854775808.0)
    throw EConvertError(Format(QStringLiteral("'%s' is not a valid floating point value for %s type"),
                               {ATerm, QStringLiteral("Double")}));
  return std::int64_t(std::trunc(value));
}

double _Similarity(const TSimNodeTerms& ATerms, const QString& ATitle, const QString& AAuthor) {
  return Mean({Part(ATerms.Title, ATitle), Part(ATerms.Author, AAuthor)});
}

double Similarity(const TSimFileTerms& ATerms, const QString& ATitle, std::int64_t ASize, const QString& AExt) {
  std::optional<double> size;
  if (ATerms.Size != 0) {
    // In floating point: the difference of two 64-bit sizes may not fit in one.
    const double s = double(ATerms.Size);
    const double part = ASize == 0 ? 0.0 : 1.0 - std::fabs(double(ASize) - s) / s;
    size = std::max(part, 0.0);
  }
  return Mean({Part(ATerms.Title, ATitle), size, Part(ATerms.Ext, AExt)});
}

QString _SimGroupId(double AScore) {
  if (AScore > 0.9) return QStringLiteral(">90%");
  if (AScore > 0.7) return QStringLiteral(">70%");
  if (AScore > 0.5) return QStringLiteral(">50%");
  if (AScore > 0.3) return QStringLiteral(">30%");
  return {};
}

void SearchSimNode(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("_SearchSimNode"));
  const TSimNodeTerms terms = ParseSimNodeCmd(ACmd.CmdLine);
  TWalk w{AEngine, ACmd};
  w.Sql = [](std::int32_t ARoot) {
    return tlFullTextTask::_PrepareRecursiveSQL({}, QStringLiteral(",FC_AUTHOR"), QStringLiteral(",kn.FC_AUTHOR"),
                                                ARoot);
  };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    const QString group = _SimGroupId(_Similarity(terms, TextOf(r, kColTitle), TextOf(r, kColExtra)));
    if (!group.isEmpty()) PostNode(AEngine, r, AKey, group);
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

void SearchSimFile(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("_SearchSimFile"));
  const TSimFileTerms terms = ParseSimFileCmd(ACmd.CmdLine);
  TWalk w{AEngine, ACmd};
  const QString nodesSql = tlUtilBM::SqlRepo(QStringLiteral("NODE_WITH_FILE"));
  w.Sql = [&nodesSql](std::int32_t ARoot) { return tlFullTextTask::_PrepareRecursiveSQL(nodesSql, {}, {}, ARoot); };
  w.Row = [&](TSQLRower& r, TSqlDatabase& ADb, const QString& AKey) {
    // Dropped with the connection's other cached statements when the command ends.
    TSqlRequest* files =
        ADb.PrepCachedReq(QStringLiteral("CRN_NodeFiles"), tlUtilBM::SqlRepo(QStringLiteral("SQL_NodeFiles")));
    const QString nodeTitle = TextOf(r, kColTitle);
    std::vector<QString> groups;
    files->ResetBind({r.FVI(kColNodeId)});
    while (files->Step2(true)) {
      const bool body = files->FVI(4) == 1;
      const QString title = body ? nodeTitle : (files->ColumnNull(1) ? QString() : files->FVS(1));
      const QString ext = files->ColumnNull(3) ? QString() : ExtOf(files->FVS(3));
      const QString group = _SimGroupId(Similarity(terms, title, files->FVI(2), ext));
      if (!group.isEmpty()) groups.push_back(group);
    }
    files->Reset();
    for (const QString& g : groups) PostNode(AEngine, r, AKey, g);
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

// ---- Predefined grouped lists.

void SetNowSource(TNowSource ASource) {
  std::lock_guard<std::mutex> l(gNowLock);
  gNowSource = std::move(ASource);
}

QString AgeBucket(TDateTime ATime, TDateTime ANow) {
  if (ATime < AddMonths(ANow, -12)) return qvMls::UIText(STR_SF_MoreThanYear);
  if (ATime < AddMonths(ANow, -1)) return qvMls::UIText(STR_SF_LastYear);
  if (ATime < ANow - 7) return qvMls::UIText(STR_SF_LastMonth);
  return qvMls::UIText(STR_SF_LastWeek);
}

void PDS_CreateUpdateDate(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("PDS_CreateUpdateDate"));
  const bool byUpdate = ACmd.CmdType == bctSearchByUpdation;
  // The comments of every docbase are kept in the notebase.
  std::unique_ptr<TSqlRequest> cmnt;
  if (byUpdate) cmnt = AEngine.Notebase().Prepare(tlUtilBM::SqlRepo(QStringLiteral("SQL_PDS_CMNT")));
  TWalk w{AEngine, ACmd};
  w.WholeAlways = true;  // the statement lists the whole docbase, whatever the scope
  const QString sql = tlUtilBM::SqlRepo(QStringLiteral("SQL_PDS_CUD"));
  w.Sql = [&sql](std::int32_t) { return sql; };
  std::map<QString, TDateTime> nows;  // one "now" per docbase walked
  w.BeginDocbase = [&nows](TSqlDatabase&, const QString& AKey) { nows.emplace(AKey, Now()); };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    if (IsSysNode(r)) return false;
    TDateTime time = 0;
    if (!byUpdate) {
      time = r.FVD(6, true);
    } else {
      time = std::max({r.FVD(7, true), r.FVD(8, true), r.FVD(9, true)});
      if (cmnt->ResetBindStep2({AKey, r.FVI(kColNodeId)}, 1, true))
        time = std::max({time, cmnt->FVD(1, true), cmnt->FVD(2, true)});
      cmnt->Reset();
    }
    PostNode(AEngine, r, AKey, AgeBucket(time, nows.at(AKey)));
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

void PDS_WithAttachment(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("PDS_WithAttachment"));
  TWalk w{AEngine, ACmd};
  const QString tmpl = tlUtilBM::SqlRepo(QStringLiteral("SQL_PDS_ATT"));
  w.Sql = [&tmpl](std::int32_t ARoot) { return tlFullTextTask::_PrepareRecursiveSQL(tmpl, {}, {}, ARoot); };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    if (r.FVI(kColExtra) > 0) PostNode(AEngine, r, AKey, AKey);
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

void PDS_IsAnchor(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("PDS_IsAnchor"));
  TWalk w{AEngine, ACmd};
  w.FollowAnchors = false;
  w.Sql = [](std::int32_t ARoot) { return tlFullTextTask::_PrepareRecursiveSQL({}, {}, {}, ARoot); };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    if (r.FVI(kColType) == ntKbAnch) PostNode(AEngine, r, AKey, AKey);
    return true;
  };
  RunWalk(w, TUniRowId());
}

void PDS_Author(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  _PDS_GroupBy_TextField(AEngine, ACmd, QStringLiteral("PDS_Author"), QStringLiteral("FC_AUTHOR"));
}

void PDS_Source(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  _PDS_GroupBy_TextField(AEngine, ACmd, QStringLiteral("PDS_Source"), QStringLiteral("FC_SOURCE"));
}

void PDS_CustField(TMainBgEngine& AEngine, TBackCommand& ACmd) {
  AEngine.PostCmdProgress(csTotalBegin, 0, QStringLiteral("PDS_CustField"));
  struct TField {
    int Id;
    QString Name;
  };
  // Each docbase's configuration in display order; read from the docbase itself, so an
  // id outside 1 to 10 names no column and is skipped.
  std::map<QString, std::vector<TField>> configs;
  TWalk w{AEngine, ACmd};
  w.Sql = [](std::int32_t ARoot) {
    static const QString xfld = QStringLiteral(
        ",FC_USERFIELD0,FC_USERFIELD1,FC_USERFIELD2,FC_USERFIELD3,FC_USERFIELD4,FC_USERFIELD5,FC_USERFIELD6,"
        "FC_USERFIELD7,FC_USERFIELD8,FC_USERFIELD9");
    static const QString xfld2 = QStringLiteral(
        ",kn.FC_USERFIELD0,kn.FC_USERFIELD1,kn.FC_USERFIELD2,kn.FC_USERFIELD3,kn.FC_USERFIELD4,"
        "kn.FC_USERFIELD5,kn.FC_USERFIELD6,kn.FC_USERFIELD7,kn.FC_USERFIELD8,kn.FC_USERFIELD9");
    return tlFullTextTask::_PrepareRecursiveSQL({}, xfld, xfld2, ARoot);
  };
  w.BeginDocbase = [&configs](TSqlDatabase& ADb, const QString& AKey) {
    if (configs.count(AKey)) return;
    std::vector<TField>& fields = configs[AKey];
    for (TSQLRower c : ADb.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("SQL_UFCFG")))) {
      const std::int64_t id = c.FVI(0);
      if (id < 1 || id > kUserFields) {
        logger().Warning(QStringLiteral("PDS_CustField: user field id %d of %s names no column, skipped"),
                         {id, AKey});
        continue;
      }
      fields.push_back({int(id), GroupPart(TextOf(c, 1))});
    }
  };
  w.Row = [&](TSQLRower& r, TSqlDatabase&, const QString& AKey) {
    if (IsSysNode(r)) return false;
    const QChar sep(29);
    for (const TField& f : configs.at(AKey)) {
      const QString value = GroupPart(TextOf(r, kColExtra - 1 + f.Id)).trimmed();
      if (!value.isEmpty()) PostNode(AEngine, r, AKey, AKey + sep + f.Name + sep + value);
    }
    return true;
  };
  RunWalk(w, StartOf(ACmd));
}

}  // namespace tlNodeGroupTask
