/*
 * Loads knowledge-node records from database rows, stores them in tree nodes, and turns them into
 * text links and clipboard data. A record holds only the id, the title and two packed words; the
 * rest is fetched through the owning docbase module, which may vanish while the record lives on.
 * For a copy, the record fills a fixed-size clipboard record that goes out as raw bytes beside a
 * text. A tree must go through PrepareTree before OfTreeNode can be used on it.
 */
#include "tlKenNode.h"

#include <QAbstractItemView>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseBM.h"
#include "ui/qvTreeModel.h"  // needs QAbstractItemView first

#include "bus/tlShellIntf.h"
#include "values/qvUniStr.h"
#include "ui/qvDragDrop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <bit>
#include <cstring>
#include <new>

// Columns are taken by position and the statement is not stepped here, so the caller must have put
// it on a row, as LoadNodeDataById does.
void TKenNodeRec::LoadNodeData(TDocbaseBM* AOwnerDB, const TSqlRequest* AQry) {
  qvExc::Assert(AOwnerDB != nullptr, QStringLiteral("AOwnerDB is nil"));
  qvExc::Assert(AQry != nullptr, QStringLiteral("AQry is nil"));
  FOwnerDBBM = AOwnerDB;
  FNodeID = static_cast<TRowId>(AQry->FVI(0));
  FTitle = AQry->FVS(1);
  FKenAttribX = static_cast<std::uint32_t>(AQry->FVI(2));
  FKenVisualX = static_cast<std::uint32_t>(AQry->FVI(3));
}

void TKenNodeRec::LoadNodeDataById(TDocbaseBM* AOwnerDBBM, TRowId ANodeId) {
  qvExc::Assert(AOwnerDBBM != nullptr, QStringLiteral("AOwnerDB is nil"));
  qvExc::Assert(ANodeId != 0, QStringLiteral("ANodeId is nil"));
  TSqlDatabase* db = AOwnerDBBM->Docbase();
  qvExc::VerifyEmpty(db != nullptr, QStringLiteral("FDocbase"));
  auto qry = db->Prepare(QStringLiteral(
      "select FN_NODEID, FC_TITLE,FN_ATTRIBX, FN_VISUALX from TB_KENNODE  where FN_NODEID =?"));
  qry->BindArray({static_cast<std::int64_t>(ANodeId)});
  qvExc::Verify(qry->Step2(true), qvMls::UIText(STR_NoSuchNode), {ANodeId});
  LoadNodeData(AOwnerDBBM, qry.get());
}

// Members that read through the module (body blob, fields, extra data, privileges) fail this
// assertion once it is gone. Docbase, DBGuid and DBGuidStr test the pointer themselves and return
// null or empty instead.
TDocbaseBM& TKenNodeRec::Owner() const {
  qvExc::Assert(!FOwnerDBBM.isNull(), QStringLiteral("FOwnerDBBM is nil"));
  return *FOwnerDBBM;
}

TSqlDatabase* TKenNodeRec::Docbase() const { return FOwnerDBBM ? FOwnerDBBM->Docbase() : nullptr; }

TGuid TKenNodeRec::DBGuid() const { return FOwnerDBBM ? FOwnerDBBM->DBGuid() : TGuid(); }

TGuidStr TKenNodeRec::DBGuidStr() const { return FOwnerDBBM ? FOwnerDBBM->DBGuidStr() : TGuidStr(); }

TRowId TKenNodeRec::BlobId() const { return Owner().GetBodyBlobId(FNodeID); }

TUniRowId TKenNodeRec::UniRID(const QString& AExtra) const {
  return TUniRowId::ValueOf(DBGuid(), FNodeID, AExtra);
}

TVariant TKenNodeRec::LoadFV(const QString& AFieldName, bool NullToEmpty) const {
  qvExc::Assert(!AFieldName.isEmpty(), QStringLiteral("AFieldName is nil"));
  return Owner().LoadNodeFV(FNodeID, AFieldName, NullToEmpty);
}

TXtraData TKenNodeRec::XData() const { return TXtraData(Owner().GetXData(FNodeID, QString())); }

bool TKenNodeRec::IsGrantedAlter(bool AWarning) const {
  return Owner().CheckPriv(TDocbasePriv::dpAlter, AWarning);
}

bool TKenNodeRec::IsGrantedRead(bool AWarning) const {
  return Owner().CheckPriv(TDocbasePriv::dpRead, AWarning);
}

// The record has members with constructors and destructors (QPointer, QString), hence the
// placement new and the explicit destructor call. Without the latter the title's memory would
// leak.
void TKenNodeRec::PrepareTree(TqvTreeModel& ATree) {
  ATree.SetNodeDataSize(
      static_cast<int>(sizeof(TKenNodeRec)), [](void* AData) { new (AData) TKenNodeRec(); },
      [](void* AData) { static_cast<TKenNodeRec*>(AData)->~TKenNodeRec(); });
}

TKenNodeRec* TKenNodeRec::OfTreeNode(const TqvTreeModel& ATree, const TqvNode* ANode) {
  qvExc::Assert(ANode != nullptr && !ATree.IsRoot(ANode), QStringLiteral("ANode is nil"));
  qvExc::Assert(ATree.NodeDataSize() == static_cast<int>(sizeof(TKenNodeRec)),
                QStringLiteral("The tree does not hold node records"));
  return static_cast<TKenNodeRec*>(ATree.GetNodeData(ANode));
}

// ---- Node links

namespace {
const QString kLinkScheme = QStringLiteral("knode://");

// Empty text fails too, since toLongLong finds no number in it. 2147483647 passes and 2147483648
// raises; negative ids are accepted.
TRowId toNodeId(const QString& AText) {
  bool ok = false;
  const qlonglong v = AText.toLongLong(&ok, 10);
  // Node ids are signed 32-bit in the tree and on the clipboard.
  if (!ok || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(AText));
  return static_cast<TRowId>(v);
}
}  // namespace

QString TKenNodeRec::CutTitle(const QString& ATitle) {
  if (ATitle.size() <= MaxTitleUnits) return ATitle;
  qsizetype n = MaxTitleUnits;
  // With 130 units and a pair at indexes 126 and 127, n drops from 127 to 126 and the whole pair
  // goes. Index n exists because the title is over the limit here.
  if (ATitle.at(n - 1).isHighSurrogate() && ATitle.at(n).isLowSurrogate()) --n;
  return ATitle.left(n);
}

QString TKenNodeRec::KnodeLink(const TGuid& ADbid, TRowId ANodeId, const QString& ACPName) {
  qvExc::Assert(!ADbid.isNull(), QStringLiteral("KnodeLink::ADbid isnil"));
  QString link = kLinkScheme + qvTypes::ToString(ADbid);
  if (ANodeId != 0) {
    link += u'/' + QString::number(ANodeId);
    const QString name = ACPName.trimmed();
    if (!name.isEmpty()) link += u'#' + name;
  }
  return link;
}

QString TKenNodeRec::KnodeLink() const { return KnodeLink(DBGuid(), FNodeID, QString()); }

// ACPName is cleared even when the result is false; ADbid and ANodeId are then left alone. ADbid
// is set before the id is parsed, so an exception over a bad id leaves it changed.
bool TKenNodeRec::ParseLink(const QString& ALink, TGuid& ADbid, TRowId& ANodeId, QString& ACPName) {
  ACPName.clear();
  if (!ALink.startsWith(kLinkScheme, Qt::CaseInsensitive)) return false;
  const qsizetype open = ALink.indexOf(u'{');
  if (open < 0) return false;
  const qsizetype close = ALink.indexOf(u'}', open + 1);
  if (close < 0 || close == open + 1) return false;
  const QString guidText = ALink.mid(open, close - open + 1);
  TGuid guid;
  if (!qvTypes::TryCreate(guidText, guid) || !TSH::IsGuid(guidText))
    throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(guidText));
  ADbid = guid;
  // The index found is that of the brace, so the id starts at slash + 2. With the braces at 8 and
  // 45, "/42#Plan" puts hash at 49, and the length 49 - 45 - 2 = 2 yields "42".
  const qsizetype slash = ALink.indexOf(QStringLiteral("}/"));
  const qsizetype hash = ALink.indexOf(u'#');
  // Without "}/" the id is 0 and any "#name" is ignored, just as KnodeLink writes a name only
  // after an id.
  if (slash < 0) {
    ANodeId = 0;
  } else if (hash < 0) {
    ANodeId = toNodeId(ALink.mid(slash + 2));
  } else {
    // A "#" before the "}/" leaves no id text between them.
    ANodeId = toNodeId(hash > slash ? ALink.mid(slash + 2, hash - slash - 2) : QString());
    ACPName = ALink.mid(hash + 1);
  }
  return true;
}

// ---- The node-clipboard record

static_assert(std::endian::native == std::endian::little, "the record is copied as little-endian bytes");

QString TKenNodeCBRec::NodeCBFormat() { return QStringLiteral("application/x-tessaloon-cfn-zvkennode"); }

// Copying field by field assumes no alignment of DBID. Bytes 78 56 34 12 at its start give d1 =
// 0x12345678; SetDbGuid is the exact reverse.
TGuid TKenNodeCBRec::DbGuid() const {
  // Data1..Data3 little-endian, Data4 as bytes: the layout of the GUID structure.
  std::uint32_t d1 = 0;
  std::uint16_t d2 = 0, d3 = 0;
  std::memcpy(&d1, DBID, 4);
  std::memcpy(&d2, DBID + 4, 2);
  std::memcpy(&d3, DBID + 6, 2);
  return TGuid(d1, d2, d3, DBID[8], DBID[9], DBID[10], DBID[11], DBID[12], DBID[13], DBID[14], DBID[15]);
}

void TKenNodeCBRec::SetDbGuid(const TGuid& AGuid) {
  std::memcpy(DBID, &AGuid.data1, 4);
  std::memcpy(DBID + 4, &AGuid.data2, 2);
  std::memcpy(DBID + 6, &AGuid.data3, 2);
  std::memcpy(DBID + 8, AGuid.data4, 8);
}

QString TKenNodeCBRec::TitleText() const {
  // Bytes from outside may lack the terminator: never past the last unit but one.
  int n = 0;
  while (n < TitleUnits - 1 && Title[n] != 0) ++n;
  return QString(reinterpret_cast<const QChar*>(Title), n);
}

void TKenNodeCBRec::SetTitle(const QString& ATitle, int AMaxChars) {
  // The limit is held to 127 so that one zero unit remains as terminator. With the default of 62,
  // a 100-unit title gives n = 62, or 61 if a pair straddles the cut.
  int n = static_cast<int>(std::min<qsizetype>(ATitle.size(), std::min(AMaxChars, TitleUnits - 1)));
  // Cut between characters: never after the first half of a surrogate pair.
  if (n > 0 && n < ATitle.size() && ATitle.at(n - 1).isHighSurrogate()) --n;
  // Clearing the whole array supplies the terminator and keeps the tail of an earlier, longer
  // title out of the record.
  std::memset(Title, 0, sizeof(Title));
  std::memcpy(Title, ATitle.utf16(), static_cast<std::size_t>(n) * sizeof(char16_t));
}

void TKenNodeCBRec::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

// The packed layout has no gaps: 1 + 3 + 16 + 4 + 256 + 4 = 284 bytes.
QByteArray TKenNodeCBRec::ToBytes() const { return QByteArray(reinterpret_cast<const char*>(this), sizeof(*this)); }

TUniRowId TKenNodeCBRec::UniRID(const QString& AExtra) const { return TUniRowId::ValueOf(DbGuid(), NodeId, AExtra); }

// Padding is not written, so a fresh record needs Clear first, or indeterminate bytes would reach
// ToBytes.
void TKenNodeCBRec::FillWithRec(const TKenNodeRec& ARec, TNodeCopyMode AMode) {
  OpMode = AMode;
  SetDbGuid(ARec.DBGuid());
  NodeId = static_cast<std::int32_t>(ARec.FNodeID);
  SetTitle(ARec.FTitle);
  SrcNode = 0;
}

void TKenNodeCBRec::FillWithNode(const IKenTreeFrame& ATree, const QModelIndex& ATreeNode, TNodeCopyMode AMode) {
  const TKenNodeRec* rec = ATree.NodeRec(ATreeNode);
  qvExc::Assert(rec != nullptr, QStringLiteral("ATreeNode is nil"));
  FillWithRec(*rec, AMode);
}

bool TKenNodeCBRec::FillWithBytes(const QByteArray& ABytes) {
  if (ABytes.size() < static_cast<qsizetype>(sizeof(*this))) return false;
  std::memcpy(static_cast<void*>(this), ABytes.constData(), sizeof(*this));
  return true;
}

// Reads into a local record, so a failed read cannot leave this one half filled.
bool TKenNodeCBRec::FillWithCB() {
  TKenNodeCBRec rec;
  if (!TClipboardHelper::GetBuffer(NodeCBFormat(), &rec, sizeof(rec))) return false;
  *this = rec;
  return true;
}

// The title is the record's own, already cut by SetTitle, not the node's full one. A link needs a
// GUID in the record, or KnodeLink fails its assertion.
QString TKenNodeCBRec::ClipText() const {
  return OpMode == ncmCopyLink ? TKenNodeRec::KnodeLink(DbGuid(), NodeId, QString()) : TitleText();
}

void TKenNodeCBRec::CopyRecToClipBoard(const TKenNodeRec& ARec, TNodeCopyMode AMode) {
  TKenNodeCBRec rec;
  rec.Clear();
  rec.FillWithRec(ARec, AMode);
  // The system clipboard of the windowing layer needs no opening, so there is nothing
  // to retry: both parts go in one data object.
  auto* data = new QMimeData();
  data->setData(NodeCBFormat(), rec.ToBytes());
  data->setText(rec.ClipText());
  // The clipboard takes ownership of data, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

void TKenNodeCBRec::CopyToClipBoard(const IKenTreeFrame& ATree, const QModelIndex& ATreeNode, TNodeCopyMode AMode) {
  const TKenNodeRec* rec = ATree.NodeRec(ATreeNode);
  qvExc::Assert(rec != nullptr, QStringLiteral("ATreeNode is nil"));
  CopyRecToClipBoard(*rec, AMode);
}
