#include "tlDocTextBase.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvThread.h"
#include "tlDocbaseBM.h"
#include "tlNotebaseBM.h"
#include "values/qvTextDig.h"

namespace {

const QString kSyncedHostMAV = QStringLiteral("SyncedHostMAV");
const QString kDbGuid = QStringLiteral("FG_DBGUID");
const QString kDbFile = QStringLiteral("FC_DBFILE");
const QString kDbFileId = QStringLiteral("DbFileId");
const QString kSyncedMark = QStringLiteral("SyncedHostMark");
const QString kTextFold = QStringLiteral("TextFold");
constexpr std::int32_t kMinRecSize = TDocTextBase::kLayout.MinSize;
constexpr std::int32_t kMaxRecSize = 0x100000;

/// A summary part as stored: normalised, and without the character that separates the
/// parts (a title may hold it; kept, it would split the summary into too many parts).
QString SmryPart(QString AText) {
  AText.replace(QChar(TDocTextBase::kPartSep), QLatin1Char(' '));
  return qvTextDig::zvNormalize(AText, false);
}

/// Cuts the longest parts until the joined summary has at most AMaxChars characters.
void FitSummary(QStringList& AParts, std::int64_t AMaxChars) {
  for (;;) {
    std::int64_t total = AParts.size() - 1;
    qsizetype longest = 0;
    for (qsizetype i = 0; i < AParts.size(); ++i) {
      total += AParts[i].size();
      if (AParts[i].size() > AParts[longest].size()) longest = i;
    }
    if (total <= AMaxChars || AParts[longest].isEmpty()) return;
    TTLTextBase::CutText(AParts[longest], AParts[longest].size() - (total - AMaxChars));
  }
}

}  // namespace

// ---- Creation and destruction ----

TDocTextBase::TDocTextBase(TSqlDatabase* ADocbase) : FDbForText(ADocbase) {
  qvExc::Assert(ADocbase != nullptr, QStringLiteral("ADocbase is nil"));
  FInitBagCnt = 2;
  FMinRecSize = kMinRecSize;
  FMaxRecSize = kMaxRecSize;
  FDocbaseId = ADocbase->DbGuidStr();
  if (FDocbaseId.isEmpty()) FDocbaseId = qvTypes::ToString(TGuid());
  SetXLibNaming(QStringLiteral("DTB_") + FDocbaseId, StoreFolder(CoreName()), true);
  FReqTextVer = ADocbase->Prepare(QStringLiteral("select * from VW_NODEVER where FN_NODEID=?"));
  FReqBasicText = ADocbase->Prepare(QStringLiteral("select * from VW_BASICTEXT where FN_NODEID=?"));
  FReqNodeAttSmry =
      ADocbase->Prepare(QStringLiteral("select FC_ATTSMRY from VW_NODEATTSMRY where FN_NODEID=?"));
}

TDocTextBase::~TDocTextBase() {
  FReqTextVer.reset();
  FReqBasicText.reset();
  FReqNodeAttSmry.reset();
  try {
    CleanGarbage();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TDocTextBase: clean-up of %s"), {FDocbaseId});
  }
  try {
    CloseXLib();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TDocTextBase: close %s"), {FDocbaseId});
  }
}

void TDocTextBase::CleanGarbage() {
  if (!IsOpen()) return;
  // The rows belong to the docbase's own connection, which lives on the main thread.
  // Once that docbase is closed the rows wait for the next clean-up: its records are
  // of nodes that no walk meets any more.
  TDocbaseBM* docbase = nullptr;
  if (!qvThread::IsMainThread() || !gNotebaseBM ||
      !gNotebaseBM->FindDocbase(qvTypes::Create(FDocbaseId), docbase, false) || !docbase->Docbase()) {
    logger().Info(QStringLiteral("TDocTextBase: docbase %s is not open, its deleted nodes are cleared later"),
                  {FDocbaseId});
    return;
  }
  TSqlDatabase& db = *docbase->Docbase();
  int count = 0;
  for (TSQLRower r :
       db.GetRowSet(QStringLiteral("select FN_ROWID from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT' "))) {
    ++count;
    if (r.FieldNull(0)) continue;
    TDocTextRec key{};
    key.NodeId = std::int32_t(r.FVI(0));
    DelFlexRec(&key);
  }
  if (count == 0 || db.IsReadOnly()) return;
  // The records go first: rows deleted before a failed save would leave them for ever.
  SaveXLib();
  db.Execute2(QStringLiteral("delete from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"));
}

void TDocTextBase::DelPureTextLib(const QString& ADBGuid) {
  DelXLib(QStringLiteral("DTB_") + ADBGuid, StoreFolder(QStringLiteral("DocTB")));
}

// ---- Synchronisation ----

void TDocTextBase::PrepForSrch() {
  FAllRefSucc = true;
  FSyncedHostMAV = AxSyncedHostMAV();
  FCurHostMAV = FDbForText->GetAltVer(0);
  const QString why = Mismatch();
  if (!why.isEmpty()) ResetStore(why);
  // Written only when they change: a search of a store in step leaves its files alone.
  const QString fileId = DbFileId();
  if (!fileId.isEmpty() && ReadIniString(kDbFileId) != fileId) WriteIniString(kDbFileId, fileId);
  if (ReadIniInt64(kTextFold, 0) != kTextFoldVer) WriteIniInt64(kTextFold, kTextFoldVer);
  FCurKenMAV = FSyncedHostMAV == FCurHostMAV ? FCurHostMAV : FDbForText->GetAltVer(1);
  FVers.clear();
  if (FSyncedHostMAV < FCurKenMAV) LoadVersions();
}

void TDocTextBase::LoadVersions() {
  const auto col = [](TSQLRower& ARow, int ACol) -> std::int64_t {
    return ARow.FieldNull(ACol) ? 0 : ARow.FVI(ACol);
  };
  for (TSQLRower r : FDbForText->GetRowSet(QStringLiteral("select * from VW_NODEVER"))) {
    if (r.FieldNull(0)) continue;
    FVers[std::int32_t(r.FVI(0))] = {col(r, 1), col(r, 2), col(r, 3), col(r, 4),
                                     col(r, 5), col(r, 6), col(r, 7)};
  }
}

QString TDocTextBase::Mismatch() {
  // A counter that went back, another file or another history of changes means other
  // contents under this GUID: the store's records and versions say nothing about them.
  if (FSyncedHostMAV > FCurHostMAV)
    return Format(QStringLiteral("SyncedHostMAV=%d is above the docbase's version %d"),
                  {FSyncedHostMAV, FCurHostMAV});
  const QString file = QFileInfo(FDbForText->FileName()).fileName();
  const QString storedFile = ReadIniString(kDbFile);
  if (!storedFile.isEmpty() && storedFile != file)
    return Format(QStringLiteral("the store was made for %s, the docbase is %s"), {storedFile, file});
  const QString storedId = ReadIniString(kDbFileId);
  const QString fileId = DbFileId();
  if (!storedId.isEmpty() && !fileId.isEmpty() && storedId != fileId)
    return Format(QStringLiteral("the docbase file was replaced (%s, was %s)"), {fileId, storedId});
  // The confirmed version's record is kept by the docbase until it closes after a later
  // change; when it is there it must be the one the store confirmed.
  const QString mark = ReadIniString(kSyncedMark);
  if (!mark.isEmpty() && FSyncedHostMAV > 0) {
    const QString now = VersionMark(FSyncedHostMAV);
    if (!now.isEmpty() && now != mark)
      return Format(QStringLiteral("version %d of the docbase is another change (%s, was %s)"),
                    {FSyncedHostMAV, now, mark});
  }
  if (ReadIniInt64(kTextFold, 0) != kTextFoldVer && RecCount() > 0)
    return QStringLiteral("its texts were stored lower-cased, searches now fold case");
  return {};
}

QString TDocTextBase::DbFileId() const {
  struct stat st {};
  if (::stat(QFile::encodeName(FDbForText->FileName()).constData(), &st) != 0) return {};
  return QStringLiteral("%1:%2").arg(std::uint64_t(st.st_dev)).arg(std::uint64_t(st.st_ino));
}

QString TDocTextBase::VersionMark(std::int64_t AVer) const {
  for (TSQLRower r : FDbForText->GetRowSet(
           QStringLiteral("select FD_CREATION, FC_OWNER, FC_REMARK from TB_ALTVER where FN_ALTVER=?"), {},
           {AVer}))
    return QStringLiteral("%1|%2|%3")
        .arg(r.FieldNull(0) ? QString() : r.FVS(0), r.FieldNull(1) ? QString() : r.FVS(1),
             r.FieldNull(2) ? QString() : r.FVS(2));
  return {};
}

void TDocTextBase::ResetStore(const QString& AWhy) {
  logger().Warning(QStringLiteral("%s is emptied and rebuilt: %s"), {LibDesc(), AWhy});
  EmptyXLib();
  FSyncedHostMAV = 0;
  FFailed.clear();
}

std::int64_t TDocTextBase::AxSyncedHostMAV(std::optional<std::int64_t> AValue) {
  if (AValue) {
    WriteIniUInt64(kSyncedHostMAV, std::uint64_t(*AValue));
    return *AValue;
  }
  // Compared as a signed number: a stored value past the signed range reads negative,
  // below every version, and so checks every node.
  return std::int64_t(ReadIniUInt64(kSyncedHostMAV, 0));
}

void TDocTextBase::UpdateSyncedHostMAV(std::optional<std::int64_t> ANewMAV) {
  if (!ANewMAV && FAllRefSucc && FSyncedHostMAV < FCurHostMAV) ANewMAV = FCurHostMAV;
  if (!ANewMAV) return;
  logger().Info(QStringLiteral(" FSyncedHostMAV=%d, FCurHostMAV=%d, ANewMAV=%d "),
                {FSyncedHostMAV, FCurHostMAV, *ANewMAV});
  AxSyncedHostMAV(*ANewMAV);
  WriteIniString(kSyncedMark, *ANewMAV > 0 ? VersionMark(*ANewMAV) : QString());
  FSyncedHostMAV = *ANewMAV;
  FCurKenMAV = *ANewMAV;
  SaveXLib();
}

void TDocTextBase::ResetRequest() {
  FVers.clear();
  for (TSqlRequest* r : {FReqTextVer.get(), FReqBasicText.get(), FReqNodeAttSmry.get()})
    if (r && r->Prepared()) r->Reset();
}

void TDocTextBase::SaveXIni(TMemIniFileEx& ANewXIni) {
  TTLTextBase::SaveXIni(ANewXIni);
  const QString section = CoreName();
  if (ANewXIni.ValueExists(section, kDbGuid)) {
    ANewXIni.WriteString(section, QStringLiteral("FD_UPDATION"), NowText());
  } else {
    ANewXIni.WriteString(section, kDbGuid, FDocbaseId);
    ANewXIni.WriteString(section, kDbFile, QFileInfo(FDbForText->FileName()).fileName());
    ANewXIni.WriteString(section, QStringLiteral("FD_CREATION"), NowText());
  }
}

// ---- Records ----

std::int64_t TDocTextBase::InstSize(std::int64_t ASmryLen, std::int64_t ABodyLen) {
  return kLayout.SizeOf(ASmryLen, ABodyLen);
}

TDocTextRec TDocTextBase::Head(const std::uint8_t* ARec) {
  TDocTextRec h;
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

std::unique_ptr<TFlexRecBag> TDocTextBase::NewFlexRecBag(std::int32_t ABagId) {
  return std::make_unique<TDocTextBag>(this, ABagId);
}

std::int32_t TDocTextBase::FlexRec_Size(const std::uint8_t* ARec) const {
  return std::int32_t(std::max<std::int64_t>(0, kLayout.SizeOf(ARec)));
}

QString TDocTextBase::FlexRecToString(TFlexRecBag* ABag, const std::uint8_t* ARec) const {
  const TDocTextRec h = Head(ARec);
  return Format(QStringLiteral("Offset = %d, "), {ABag ? ABag->PosOfFlexRec(ARec) : std::int64_t(-1)}) +
         Format(QStringLiteral("RowId=%d, SmryTextLen=%d, BodyTextLen=%d, InstSize=%d, SmryText=%s"),
                {h.NodeId, h.SmryTextLen, h.BodyTextLen, InstSize(h.SmryTextLen, h.BodyTextLen),
                 SmryText(ARec).toString()});
}

const std::uint8_t* TDocTextBase::FindStored(std::int32_t ANodeId) {
  TDocTextRec key{};
  key.NodeId = ANodeId;
  return FindFittingRec(&key);
}

void TDocTextBase::BagUnreadable(const QString& AWhy) {
  // A bag file that fails its checks cannot be read again: the store starts over,
  // and this pass, which lost the records read so far, confirms nothing.
  ResetStore(AWhy);
  FAllRefSucc = false;
}

// ---- Refreshing ----

const std::uint8_t* TDocTextBase::GetTextData(std::int32_t ANodeId) {
  try {
    const std::uint8_t* stored = FindStored(ANodeId);
    const std::uint8_t* fresh = nullptr;
    switch (RefreshPureText(ANodeId, stored, fresh)) {
      case rrRefreshed:
        return fresh;
      case rrUnchanged:
        return stored;
      case rrNodeNotFound:
        if (stored) {
          TDocTextRec key{};
          key.NodeId = ANodeId;
          DelFlexRec(&key);
        }
        return nullptr;
      case rrFailed:
        // What could be read is matched: the node is found by its other texts.
        FAllRefSucc = false;
        return fresh;
      case rrStopped:
        FAllRefSucc = false;
        return nullptr;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("TDocTextBase.GetTextData"));
    }
  } catch (...) {
    FAllRefSucc = false;
    logger().Exc(std::current_exception(), QStringLiteral("DBID is: %s, ANodeId is: %d"),
                 {FDocbaseId, ANodeId});
    return nullptr;
  }
}

int TDocTextBase::RefreshPureText(std::int32_t ANodeId, const std::uint8_t* AStored,
                                  const std::uint8_t*& ANewRec) {
  ANewRec = nullptr;
  if (!(FSyncedHostMAV < FCurKenMAV)) return rrUnchanged;
  if (AStored && !RecFits(AStored)) AStored = nullptr;  // lengths that do not fit: rebuilt

  // The versions read when the pass began; a node made since is asked for its own.
  TNodeVers v;
  if (const auto it = FVers.find(ANodeId); it != FVers.end()) {
    v = it->second;
  } else {
    TSqlRequest& ver = *FReqTextVer;
    if (!ver.ResetBindStep2({ANodeId}, 1, true)) {
      ver.Reset();
      return rrNodeNotFound;
    }
    const auto col = [&ver](int ACol) -> std::int64_t {
      return ver.ColumnNull(ACol) ? 0 : ver.ColumnInt(ACol);
    };
    v = {col(1), col(2), col(3), col(4), col(5), col(6), col(7)};
    ver.Reset();
  }
  const std::int64_t basicVer = v.BasicVer, digest = v.Digest, digestVer = v.DigestVer,
                     maxAttVer = v.MaxAttVer, nodeData = v.NodeData, nodeType = v.NodeType,
                     bodyVer = v.BodyVer;

  TDocTextRec work{};
  if (AStored)
    work = Head(AStored);
  else
    work.NodeId = ANodeId;
  QStringList parts;
  bool split = false;
  const auto smryParts = [&]() -> QStringList& {
    if (!split) {
      split = true;
      if (AStored && work.SmryTextLen > 0) {
        parts = SmryText(AStored).toString().split(QChar(kPartSep));
        qvExc::Verify(parts.size() == 3, QStringLiteral("pure text data is corrupt"));
      } else {
        parts = {QString(), QString(), QString()};
      }
    }
    return parts;
  };

  int result = rrRefreshed;
  bool smryChanged = false;
  bool bodyChanged = false;
  QString body;
  // A part is read again whenever its version differs from the stored one: a docbase
  // put back from an older copy has lower versions, and its texts are not the stored.
  const bool digestDue = digestVer != 0 && digestVer != work.FVerArr[1];
  const bool bodyDue = bodyVer != 0 && bodyVer != work.FVerArr[3];
  // A conversion waits for the main thread: a stop asked meanwhile is seen before it.
  if ((digestDue || bodyDue) && StopAsked()) return rrStopped;

  if (basicVer != work.FVerArr[0]) {
    TSqlRequest& basic = *FReqBasicText;
    if (!basic.ResetBindStep2({ANodeId}, 1, true)) {
      basic.Reset();
      return rrNodeNotFound;
    }
    const QString text = basic.ColumnNull(1) ? QString() : basic.ColumnText(1);
    basic.Reset();
    smryParts()[0] = SmryPart(text);
    work.FVerArr[0] = basicVer;
    smryChanged = true;
  }

  // A version that failed before is not tried again: its part stays empty.
  TFailedVers* failed = nullptr;
  if (const auto it = FFailed.find(ANodeId); it != FFailed.end()) failed = &it->second;
  const auto noteFailed = [&](std::int64_t TFailedVers::*APart, std::int64_t AVer) {
    if (!failed) failed = &FFailed[ANodeId];
    failed->*APart = AVer;
    result = rrFailed;
  };

  if (digestDue) {
    QString text;
    const bool knownBad = failed && failed->Digest == digestVer;
    if (!knownBad && GetTextFromBlob(*FDbForText, digest, text, 1)) {
      smryParts()[1] = SmryPart(text);
      work.FVerArr[1] = digestVer;
      smryChanged = true;
    } else {
      if (!knownBad) noteFailed(&TFailedVers::Digest, digestVer);
      // The stored text is of another digest: the node is not found by it any more.
      if (work.FVerArr[1] != 0 || !smryParts()[1].isEmpty()) {
        smryParts()[1].clear();
        work.FVerArr[1] = 0;
        smryChanged = true;
      }
    }
  } else if (digestVer == 0 && work.FVerArr[1] != 0) {
    smryParts()[1].clear();
    work.FVerArr[1] = 0;
    smryChanged = true;
  }

  if (maxAttVer != 0 && maxAttVer != work.FVerArr[2]) {
    TSqlRequest& att = *FReqNodeAttSmry;
    QStringList texts;
    att.ResetBind({ANodeId});
    while (att.Step2(true)) texts << (att.ColumnNull(0) ? QString() : att.ColumnText(0));
    att.Reset();
    smryParts()[2] = SmryPart(texts.join(QChar(31)));
    work.FVerArr[2] = maxAttVer;
    smryChanged = true;
  } else if (maxAttVer == 0 && work.FVerArr[2] != 0) {
    smryParts()[2].clear();
    work.FVerArr[2] = 0;
    smryChanged = true;
  }

  if (bodyDue) {
    const bool knownBad = failed && failed->Body == bodyVer;
    if (!knownBad && GetTextFromBlob(*FDbForText, nodeData, body, int(nodeType))) {
      work.FVerArr[3] = bodyVer;
      bodyChanged = true;
    } else {
      if (!knownBad) noteFailed(&TFailedVers::Body, bodyVer);
      body.clear();
      bodyChanged = work.FVerArr[3] != 0 || !AStored || Head(AStored).BodyTextLen != 0;
      work.FVerArr[3] = 0;
    }
  } else if (bodyVer == 0 && work.FVerArr[3] != 0) {
    work.FVerArr[3] = 0;
    bodyChanged = true;
  }

  if (result == rrRefreshed && !smryChanged && !bodyChanged) return rrUnchanged;
  // Both texts must fit the largest record: the summary takes at most half of it, the
  // body what is left (a longer text is searched by its beginning).
  const std::int64_t room = (FMaxRecSize - kHeadSize - 10) / 2;
  QString smry;
  if (smryChanged) {
    FitSummary(parts, room / 2);
    smry = parts.join(QChar(kPartSep));
  }
  // A body kept from a record whose summary was shorter may no longer fit beside a longer
  // one: it is cut again with it, or the record could never be written.
  if (smryChanged && !bodyChanged && AStored && RecFits(AStored) &&
      Head(AStored).BodyTextLen > room - smry.size()) {
    body = BodyText(AStored).toString();
    bodyChanged = true;
  }
  if (bodyChanged) {
    const std::int64_t smryLen = smryChanged ? smry.size() : AStored ? Head(AStored).SmryTextLen : 0;
    CutText(body, room - smryLen);
  }
  ANewRec = UpdateTextRec(AStored, work, body, smry, bodyChanged, smryChanged);
  return result;
}

const std::uint8_t* TDocTextBase::UpdateTextRec(const std::uint8_t* AStored, const TDocTextRec& AWork,
                                                const QString& ABody, const QString& ASmry, bool ABodyChanged,
                                                bool ASmryChanged) {
  if (AStored && !RecFits(AStored)) AStored = nullptr;
  const TDocTextRec old = AStored ? Head(AStored) : TDocTextRec{};
  const std::int32_t smryLen = ASmryChanged ? std::int32_t(ASmry.size()) : old.SmryTextLen;
  const std::int32_t bodyLen = ABodyChanged ? std::int32_t(ABody.size()) : old.BodyTextLen;
  const std::int64_t size = InstSize(smryLen, bodyLen);
  qvExc::Verify(size >= kMinRecSize && size <= FMaxRecSize, QStringLiteral("Invalid record size: %d"),
                {size});

  if (AStored && InstSize(old.SmryTextLen, old.BodyTextLen) == size) {
    // Same size: the texts that changed are written over the old ones. A summary whose
    // padded size stays leaves the body where it is.
    auto* rec = const_cast<std::uint8_t*>(AStored);
    TDocTextRec h = old;
    constexpr std::size_t verAt = offsetof(TDocTextRec, FVerArr);
    std::memcpy(reinterpret_cast<std::uint8_t*>(&h) + verAt,
                reinterpret_cast<const std::uint8_t*>(&AWork) + verAt, sizeof(TDocTextRec) - verAt);
    h.SmryTextLen = smryLen;
    h.BodyTextLen = bodyLen;
    std::memcpy(rec, &h, sizeof h);
    if (ASmryChanged) qvFlexRec::FlexWriteString(TextUtf16(ASmry), rec + kHeadSize, smryLen);
    if (ABodyChanged)
      qvFlexRec::FlexWriteString(TextUtf16(ABody), rec + kHeadSize + PaddedTextSize(smryLen), bodyLen);
    MarkRecBufDirty(rec, std::int32_t(size));
    return rec;
  }

  // The unchanged texts are copied out first: adding a record may move the bag's memory.
  const QString smry = ASmryChanged ? ASmry : AStored ? SmryText(AStored).toString() : QString();
  const QString body = ABodyChanged ? ABody : AStored ? BodyText(AStored).toString() : QString();
  TDocTextRec h = AWork;
  h.FAttribX &= ~kDeletedBit;
  h.SmryTextLen = smryLen;
  h.BodyTextLen = bodyLen;
  return AddFlexRec(&h, std::int32_t(size), [&](std::uint8_t* ARec, std::int32_t, void*) {
    std::memcpy(ARec, &h, sizeof h);
    qvFlexRec::FlexWriteString(TextUtf16(smry), ARec + kHeadSize, smryLen);
    qvFlexRec::FlexWriteString(TextUtf16(body), ARec + kHeadSize + PaddedTextSize(smryLen), bodyLen);
  });
}
