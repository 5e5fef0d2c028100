/*
 * Holds the rules and text forms of background commands and of their progress reports. DispBackCmd
 * hands a command over to TMainBgEngine, and CanIntr weighs its type against that of another
 * command. Progress objects are taken out of a message by FromMsg, and PromptCheckLog reports one
 * particular progress value to the user. Captions come from tables in tlMetaRS, looked up by code.
 */
#include "tlBackCmd.h"

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "tlMainBgEng.h"

#include <algorithm>
#include <initializer_list>

const TGuid DBID_AllDocbases = qvTypes::Create(QStringLiteral("{106C2185-BE83-4991-B0F8-91AAA00414AC}"));
const TGuid DBID_AllDrives = qvTypes::Create(QStringLiteral("{58459B80-2017-41AC-8A0B-4A64561CB6F7}"));

namespace {

bool OneOf(int AValue, std::initializer_list<int> ASet) {
  return std::find(ASet.begin(), ASet.end(), AValue) != ASet.end();
}

// A code with no table entry comes back as its decimal number, so an unknown type or stage still
// shows up in the text.
QString CaptionOr(std::span<const TIidRes> ATable, int ACode) {
  for (const TIidRes& r : ATable)
    if (r.Id == ACode) return qvMls::UIText(r.Rs);
  return QString::number(ACode);
}

}  // namespace

// ---- TBackCommand ----

TBackCommand::TBackCommand(TBackCmdType ACmdType, const QString& ACmdLine, const THandle& ARstRcvHandle)
    : CmdType(ACmdType), CmdLine(ACmdLine), RstRcvHandle(ARstRcvHandle) {}

std::uint32_t TBackCommand::DispBackCmd(std::unique_ptr<TBackCommand> ACmd) {
  return TMainBgEngine::DispBackCmd(std::move(ACmd));
}

bool TBackCommand::CanIntr(TBackCmdType AOtherType) const {
  // Tested before the switch, so bctUnknown gives false even for a stop command with an empty
  // CmdLine.
  if (AOtherType == bctUnknown) return false;  // idle
  const int other = AOtherType;
  switch (CmdType) {
    case bctRebuildFIB:
      return OneOf(other, {1, 2, 3, 4});
    case bctRefreshFIB:
      return false;
    case bctFileSearch:
    case bctFullTextSearch:
    case bctSearchSimilarNode:
    case bctSearchSimilarFile:
    case bctSearchByCreation:
    case bctSearchByUpdation:
    case bctSearchWithAttachment:
    case bctSearchKenbaseAnchor:
    case bctGroupByAuthor:
    case bctGroupBySource:
    case bctGroupByUserField:
      // The test is inverted: search and grouping commands get true for every type not listed
      // here, so a newly added type is accepted by default.
      return !OneOf(other, {1, 2, 5, 6, 31, 96});
    case bctResetSyncedHostMAV:
    case bctResetSyncedCmntMAV:
      return OneOf(other, {3, 4});
    case bctStopCommand:
      if (CmdLine.isEmpty()) return true;
      // The text 99 selects a group of types and is checked before the plain comparison. Otherwise
      // CmdLine must be the exact decimal code: "5" matches type 5 only, and "05" matches nothing.
      if (CmdLine == QLatin1String("99")) return OneOf(other, {1, 2, 3, 4});
      return CmdLine == QString::number(other);
    case bctDebugCommand:
      return !OneOf(other, {31, 96});
    default:
      // A new command type needs its own case above, or it ends here.
      qvExc::RaiseUnhandled(QStringLiteral("CmdType = %s"), {TypeCaption(CmdType)});
  }
}

QString TBackCommand::ToString() const {
  QString s = QStringLiteral("CmdId=%1, CmdType=%2").arg(CmdId).arg(TypeCaption(CmdType));
  // Free text is joined with + and not through arg, so a percent sign in it is not taken for a
  // place marker.
  if (!CmdLine.isEmpty()) s += QStringLiteral(", CmdLine = ") + CmdLine;
  if (!Sender.isEmpty()) s += QStringLiteral(", Sender = ") + Sender;
  if (NodeScope != nsUnknown)
    s += QStringLiteral(", NodeScope = ") + ScopeCaption(NodeScope);
  if (SpecNode.IsNotEmpty(true)) s += QStringLiteral(", SpecNode = ") + SpecNode.ToSmpStr();
  if (!InThisPath.isEmpty()) s += QStringLiteral(", InThisPath = ") + InThisPath;
  if (!ExtList.isEmpty()) s += QStringLiteral(", ExtList = ") + ExtList;
  return s;
}

// Two forms count: the scope nsAllNodes, or nsSpecDB with the marker id DBID_AllDocbases in
// SpecNode.
bool TBackCommand::IsSrchAllDocbase() const {
  return NodeScope == nsAllNodes || (NodeScope == nsSpecDB && SpecNode.DBID == DBID_AllDocbases);
}

QString TBackCommand::TypeCaption(int ACmdType) { return CaptionOr(tlMetaRS::BackCmdTypeCaptions(), ACmdType); }

QString TBackCommand::ScopeCaption(int ANodeScope) { return CaptionOr(tlMetaRS::NodeScopeCaptions(), ANodeScope); }

// ---- TCmdProgress ----

QString TCmdProgress::ToString() const {
  // ProgDesc is inserted last, so text such as "%4" inside it stays as it is.
  return QStringLiteral("TCmdProgress: CmdId=%1, CmdType=%2, Stage=%3, Progress=%4, ProgDesc=%5")
      .arg(CmdId)
      .arg(TBackCommand::TypeCaption(CmdType), StageCaption(Stage))
      .arg(Progress)
      .arg(ProgDesc);
}

void TCmdProgress::PromptCheckLog(const QString& AOrigMsg) const {
  if (Progress != kBgStopFailed) return;
  logger().Warning(QStringLiteral("%s"), {ToString()});
  qvExc::PromptCheckLog(qvMls::UIText(STR_OperationFailed), AOrigMsg, false);
}

// Null when WParam carries no TDynVarsEh, so callers must test the result.
std::shared_ptr<TCmdProgress> TCmdProgress::FromMsg(const TMessage& AMsg) {
  const TDynVarsEh* params = AMsg.WParam.As<TDynVarsEh>();
  if (!params) return nullptr;
  return params->GetValue(QStringLiteral("ProgObj")).AsIntf<TCmdProgress>();
}

QString TCmdProgress::StageCaption(int AStage) { return CaptionOr(tlMetaRS::CmdStageCaptions(), AStage); }
