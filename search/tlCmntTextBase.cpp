/*
 * Serves the searched text of comments from a local record library and reads the notebase only for
 * rows that may have changed. A pass starts with PrepForSrch, which loads the confirmed and the
 * current comment version. GetTextData then takes one row at a time: it finds the stored record,
 * lets RefreshPureText compare versions and has UpdateTextRec write what differs.
 * UpdateSyncedCmntMAV ends the pass and moves the confirmed version up only if FAllRefSucc
 * survived every row. FSyncedCmntMAV and FCurCmntMAV steer all of this, so rows asked for before
 * PrepForSrch are judged by stale versions.
 */
#include "tlCmntTextBase.h"

#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvSmpSglt.h"
#include "tlSqlRepo.h"
#include "values/qvTextDig.h"

namespace {

const QString kSyncedCmntMAV = QStringLiteral("SyncedCmntMAV");
const QString kMachineGuid = QStringLiteral("MachineGuid");
const QString kDbGuid = QStringLiteral("FG_DBGUID");
const QString kTextFold = QStringLiteral("TextFold");

}  // namespace

// ---- Creation and destruction ----

QString TCommentTextBase::OwnerLibName(const TGuid& AOwner) {
  // The path-comment owner is swapped for the machine GUID in the library name only; FDocbaseId
  // keeps the owner's own GUID, which the queries bind.
  return QStringLiteral("CTB_") + qvTypes::ToString(AOwner == DBID_CmntPath ? TCU::GetMachineGuid() : AOwner);
}

TCommentTextBase::TCommentTextBase(const TGuid& AOwner, TSqlDatabase* ANotebase, TSqlRequest* AReqCmnt)
    : FOwner(AOwner), FNotebase(ANotebase), FReqCmnt(AReqCmnt) {
  // Checked first because the naming call below dereferences ANotebase. AReqCmnt may be null until
  // RefreshPureText has to query.
  qvExc::Assert(ANotebase != nullptr, QStringLiteral("ANotebase is nil"));
  FInitBagCnt = 1;
  FMinRecSize = kMinRecSize;
  FMaxRecSize = kMaxRecSize;
  FDocbaseId = qvTypes::ToString(AOwner);
  SetXLibNaming(OwnerLibName(AOwner), OwnerLibFolder(ANotebase->DbGuidStr()), true);
}

TCommentTextBase::~TCommentTextBase() {
  // Leaving without saving: the garbage rows stay for a later run of the program, and
  // the library closes unsaved.
  if (qvSmpSglt::gQuorvExitCode.load() != qvSmpSglt::ecForceExit) {
    // Clean-up and closing have separate handlers: a failed clean-up must not keep the library
    // from closing, and an exception that left a destructor would end the program.
    try {
      CleanGarbage();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TCommentTextBase: clean-up of %s"), {FDocbaseId});
    }
  }
  try {
    CloseXLib();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TCommentTextBase: close %s"), {FDocbaseId});
  }
}

void TCommentTextBase::CleanGarbage() {
  // With the library not open there is nothing to delete from, so the garbage rows must stay
  // listed.
  if (!IsOpen()) return;
  TSqlDatabase& db = *gsvc.MainDB();  // "FMainDB is nil!"
  int count = 0;
  // The owner GUID is bound, never formatted into the statement.
  for (TSQLRower r : db.GetRowSet(tlUtilBM::SqlRepo(QStringLiteral("SQL_CmntGarbage")), {}, {FDocbaseId})) {
    ++count;
    // A row without an id has no record to delete but is already counted, so it alone is enough to
    // reach the delete statement below.
    if (r.FieldNull(0)) continue;
    TCmntTextRec key{};
    key.RowId = std::int32_t(r.FVI(0));
    DelFlexRec(&key);
  }
  // On a read-only database the garbage rows cannot be removed; they stay and the same deletions
  // are simply repeated at a later clean-up.
  if (count == 0 || db.IsReadOnly()) return;
  // The records go first: rows deleted before a failed save would leave them for ever.
  SaveXLib();
  db.Execute2(QStringLiteral("delete from TB_GARBAGE where FG_DBGUID=? and FC_GBGTYPE='CMNT_TEXT'"), {},
              {FDocbaseId});
}

// ---- Synchronisation ----

void TCommentTextBase::PrepForSrch() {
  FAllRefSucc = true;
  // A missing TextFold reads as 0 and so counts as the old form. This step has to precede the
  // AxSyncedCmntMAV read below, which must pick up the 0 written here for the pass to refill the
  // emptied store.
  if (ReadIniInt64(kTextFold, 0) != kTextFoldVer && RecCount() > 0) {
    logger().Warning(
        QStringLiteral("%s is emptied and rebuilt: its texts were stored lower-cased, searches now "
                       "fold case"),
        {LibDesc()});
    EmptyXLib();
    AxSyncedCmntMAV(0);
    FFailedPostil.clear();
  }
  // Tested again on its own so that a store without records also gets its mark, while a store
  // already marked is not written to.
  if (ReadIniInt64(kTextFold, 0) != kTextFoldVer) WriteIniInt64(kTextFold, kTextFoldVer);
  FSyncedCmntMAV = AxSyncedCmntMAV();
  FCurCmntMAV = FNotebase->GetAltVer(2, FDocbaseId);
}

std::int64_t TCommentTextBase::AxSyncedCmntMAV(std::optional<std::int64_t> AValue) {
  if (AValue) {
    WriteIniUInt64(kSyncedCmntMAV, std::uint64_t(*AValue));
    return *AValue;
  }
  // Compared as a signed number: a stored value past the signed range reads negative,
  // below every version, and so checks every row.
  return std::int64_t(ReadIniUInt64(kSyncedCmntMAV, 0));
}

void TCommentTextBase::UpdateSyncedCmntMAV(std::optional<std::int64_t> ANewMAV) {
  // Example: confirmed 5, current 9. If all rows succeeded, 9 is recorded and the next pass
  // answers from the records as long as the version stays 9; after one failure 5 stays and the
  // rows are checked again. A version passed in by the caller is recorded regardless of
  // FAllRefSucc.
  if (!ANewMAV && FAllRefSucc && FSyncedCmntMAV < FCurCmntMAV) ANewMAV = FCurCmntMAV;
  if (!ANewMAV) return;
  logger().Info(QStringLiteral(" FSyncedCmntMAV=%d, FCurCmntMAV=%d, ANewMAV=%d "),
                {FSyncedCmntMAV, FCurCmntMAV, *ANewMAV});
  AxSyncedCmntMAV(*ANewMAV);
  FSyncedCmntMAV = *ANewMAV;
  SaveXLib();
}

void TCommentTextBase::SaveXIni(TMemIniFileEx& ANewXIni) {
  TTLTextBase::SaveXIni(ANewXIni);
  const QString section = CoreName();
  const bool cmntPath = IsCmntPathStore();
  // The GUID key doubles as the sign that the section was filled before. The identity entries are
  // thus written once, and later saves touch only the update time.
  if (ANewXIni.ValueExists(section, cmntPath ? kMachineGuid : kDbGuid)) {
    ANewXIni.WriteString(section, QStringLiteral("FD_UPDATION"), NowText());
    return;
  }
  const QString notebaseFile = QFileInfo(FNotebase->FileName()).fileName();
  ANewXIni.WriteString(section, QStringLiteral("OnwerZnbDBF"), notebaseFile);
  ANewXIni.WriteString(section, QStringLiteral("OnwerZnbGuid"), FNotebase->DbGuidStr());
  if (cmntPath) {
    ANewXIni.WriteString(section, kMachineGuid, qvTypes::ToString(TCU::GetMachineGuid()));
    ANewXIni.WriteString(section, QStringLiteral("MachineName"), QSysInfo::machineHostName());
  } else {
    QString dbFile = notebaseFile;
    // A docbase other than the notebase has its file name looked up in TB_DBSMRY; when nothing is
    // found there, an empty name is written.
    if (FDocbaseId != FNotebase->DbGuidStr()) {
      const TVariant v = FNotebase->QueryValue(
          QStringLiteral("select FC_DBFILE from TB_DBSMRY where FG_DBGUID = ?"), {}, true, {FDocbaseId});
      dbFile = v.IsNullOrEmpty() ? QString() : QFileInfo(v.AsString()).fileName();
    }
    ANewXIni.WriteString(section, kDbGuid, FDocbaseId);
    ANewXIni.WriteString(section, QStringLiteral("FC_DBFILE"), dbFile);
  }
  ANewXIni.WriteString(section, QStringLiteral("FD_CREATION"), NowText());
}

// ---- Records ----

std::int64_t TCommentTextBase::InstSize(std::int64_t ALabelLen, std::int64_t APostilLen) {
  // Example: a label of 3 characters pads to 8 bytes and a postil of 10 to 24, giving 36 + 8 + 24
  // = 68. Two empty texts take 4 bytes each, which is the minimum of 44.
  return kLayout.SizeOf(ALabelLen, APostilLen);
}

TCmntTextRec TCommentTextBase::Head(const std::uint8_t* ARec) {
  TCmntTextRec h;
  // Copied bytewise, so the record's address needs no particular alignment. The result is a
  // detached copy: changes to it reach the store only when it is written back.
  std::memcpy(&h, ARec, sizeof h);
  return h;
}

std::unique_ptr<TFlexRecBag> TCommentTextBase::NewFlexRecBag(std::int32_t ABagId) {
  return std::make_unique<TCmntTextBag>(this, ABagId);
}

std::int32_t TCommentTextBase::FlexRec_Size(const std::uint8_t* ARec) const {
  return std::int32_t(std::max<std::int64_t>(0, kLayout.SizeOf(ARec)));
}

QString TCommentTextBase::FlexRecToString(TFlexRecBag*, const std::uint8_t* ARec) const {
  return Format(QStringLiteral("RowId=%d, LabelText=%s"), {Head(ARec).RowId, LabelText(ARec).toString()});
}

const std::uint8_t* TCommentTextBase::FindStored(std::int32_t ARowId) {
  TCmntTextRec key{};
  key.RowId = ARowId;
  return FindFittingRec(&key);
}

void TCommentTextBase::BagUnreadable(const QString& AWhy) {
  // The bag cannot be read again: the store starts over and this pass confirms nothing.
  logger().Warning(QStringLiteral("%s is emptied and rebuilt: %s"), {LibDesc(), AWhy});
  EmptyXLib();
  // FindStored can end up here in the middle of GetTextData. The 0 takes effect in the
  // RefreshPureText call that follows, so that same row is already rebuilt from the notebase.
  FSyncedCmntMAV = 0;
  FAllRefSucc = false;
}

// ---- Refreshing ----

const std::uint8_t* TCommentTextBase::GetTextData(std::int32_t ARowId) {
  try {
    const std::uint8_t* stored = FindStored(ARowId);
    const std::uint8_t* fresh = nullptr;
    const int rr = RefreshPureText(ARowId, stored, fresh);
    switch (rr) {
      case rrRefreshed:
        // The stored pointer must not be used from here on, since adding the new record may have
        // moved the memory it points into.
        return fresh;
      case rrUnchanged:
        return stored;
      case rrNoComment:
        // The comment is gone from the notebase, so its record goes too; the key needs only the
        // row id.
        if (stored) {
          TCmntTextRec key{};
          key.RowId = ARowId;
          DelFlexRec(&key);
        }
        return nullptr;
      case rrFailed:
        // The labels are matched without the postil that could not be read.
        FAllRefSucc = false;
        return fresh;
      case rrStopped:
        FAllRefSucc = false;
        return nullptr;
      default:
        qvExc::RaiseUnhandled(QStringLiteral("rr=%d"), {rr});
    }
  } catch (...) {
    // An error costs only this row: the caller sees it as having no text, and the unconfirmed pass
    // makes a later one check it again.
    FAllRefSucc = false;
    logger().Exc(std::current_exception(), QStringLiteral("DBID is: %s, ARowId is: %d"), {FDocbaseId, ARowId});
    return nullptr;
  }
}

int TCommentTextBase::RefreshPureText(std::int32_t ARowId, const std::uint8_t* AStored,
                                      const std::uint8_t*& ANewRec) {
  ANewRec = nullptr;
  // When the store is in step no query is made at all, and a null AStored then simply means that
  // the row has no comment.
  if (!(FSyncedCmntMAV < FCurCmntMAV)) return rrUnchanged;
  if (AStored && !RecFits(AStored)) AStored = nullptr;  // lengths that do not fit: rebuilt
  qvExc::Assert(FReqCmnt != nullptr, QStringLiteral("FReqCmnt is nil"));

  TSqlRequest& req = *FReqCmnt;
  if (!req.ResetBindStep2({FDocbaseId, ARowId}, 1, true)) {
    // The statement is shared, so it is reset on both paths, and the columns are taken into locals
    // before the reset.
    req.Reset();
    return rrNoComment;
  }
  // Null columns read as 0, the version a new record starts with, so a comment without labels or
  // postil leads to an empty text without any conversion.
  const auto col = [&req](int ACol) -> std::int64_t { return req.ColumnNull(ACol) ? 0 : req.ColumnInt(ACol); };
  const QString labelIds = req.ColumnNull(1) ? QString() : req.ColumnText(1);
  const std::int64_t labelVer = col(2), postil = col(3), postilVer = col(5);
  req.Reset();

  // Starting from the stored head carries over the versions of the parts that have not changed. A
  // new record starts at version 0, so any positive version counts as newer.
  TCmntTextRec work{};
  if (AStored)
    work = Head(AStored);
  else
    work.RowId = ARowId;

  QString labelText;
  bool labelChanged = false;
  if (labelVer > work.LabelAltVer) {
    work.LabelAltVer = labelVer;
    bool unknown = false;
    labelText = qvTextDig::zvNormalize(FNotebase->LabelIdToName(labelIds, unknown), false);
    labelChanged = true;
  }

  QString postilText;
  bool postilChanged = postilVer != work.PostilAltVer;
  int result = rrRefreshed;
  if (postilVer < work.PostilAltVer) {
    work.PostilAltVer = 0;
  } else if (postilVer > work.PostilAltVer) {
    const auto failed = FFailedPostil.find(ARowId);
    // Only the very version that failed is skipped; a newer postil is tried again. A skipped one
    // leaves the result at rrRefreshed, so an old failure does not hold back the confirmation for
    // ever.
    const bool knownBad = failed != FFailedPostil.end() && failed->second == postilVer;
    // A conversion waits for the main thread: a stop asked meanwhile is seen before it.
    if (!knownBad && StopAsked()) return rrStopped;
    if (!knownBad && GetTextFromBlob(*FNotebase, postil, postilText, 1)) {
      work.PostilAltVer = postilVer;
    } else {
      // The stored text is of another postil: the row is not found by it any more.
      if (!knownBad) {
        FFailedPostil[ARowId] = postilVer;
        result = rrFailed;
      }
      postilText.clear();
      // Narrows the earlier answer: the postil text is written only if there is something to clear
      // or no record yet. A row already emptied after a failure keeps its text area as it is.
      postilChanged = work.PostilAltVer != 0 || !AStored || Head(AStored).PostilTextLen != 0;
      work.PostilAltVer = 0;
    }
  }

  // Both texts must fit the largest record: each takes at most half of it.
  const std::int64_t room = (FMaxRecSize - kHeadSize - 10) / 4;
  CutText(labelText, room);
  CutText(postilText, room);
  ANewRec = UpdateTextRec(AStored, work, postilText, labelText, postilChanged, labelChanged);
  return result;
}

const std::uint8_t* TCommentTextBase::UpdateTextRec(const std::uint8_t* AOldTextRec, const TCmntTextRec& ATempRec,
                                                    const QString& APostilText, const QString& ALabelText,
                                                    bool APostilChanged, bool ALabelChanged) {
  if (AOldTextRec && !RecFits(AOldTextRec)) AOldTextRec = nullptr;
  const TCmntTextRec old = AOldTextRec ? Head(AOldTextRec) : TCmntTextRec{};
  const std::int32_t labelLen = ALabelChanged ? std::int32_t(ALabelText.size()) : old.LabelTextLen;
  const std::int32_t postilLen = APostilChanged ? std::int32_t(APostilText.size()) : old.PostilTextLen;
  const std::int64_t size = InstSize(labelLen, postilLen);
  // The lower bound also catches the -1 that InstSize gives for impossible lengths.
  qvExc::Verify(size >= kMinRecSize && size <= FMaxRecSize, QStringLiteral("Invalid record size: %d"), {size});

  // If only one text changed, an equal total means that its padded size is equal too, so the other
  // text is still in its place. A label going from 2 to 3 characters keeps its 8 bytes; going to 4
  // it needs 12 and the record is added anew. If both changed, both are written, so a shifted
  // boundary does no harm.
  if (AOldTextRec && InstSize(old.LabelTextLen, old.PostilTextLen) == size) {
    // Same size: the versions and the texts that changed are written over the old ones.
    auto* rec = const_cast<std::uint8_t*>(AOldTextRec);
    TCmntTextRec h = old;
    h.LabelAltVer = ATempRec.LabelAltVer;
    h.PostilAltVer = ATempRec.PostilAltVer;
    h.LabelTextLen = labelLen;
    h.PostilTextLen = postilLen;
    std::memcpy(rec, &h, sizeof h);
    if (ALabelChanged) qvFlexRec::FlexWriteString(TextUtf16(ALabelText), rec + kHeadSize, labelLen);
    if (APostilChanged)
      qvFlexRec::FlexWriteString(TextUtf16(APostilText), rec + kHeadSize + PaddedTextSize(labelLen), postilLen);
    // The bytes were changed directly in the bag's buffer, so the bag has to be told or the change
    // would not be known to need saving.
    MarkRecBufDirty(rec, std::int32_t(size));
    return rec;
  }

  // The unchanged texts are copied out first: adding a record may move the bag's memory.
  const QString label = ALabelChanged ? ALabelText : AOldTextRec ? LabelText(AOldTextRec).toString() : QString();
  const QString postilText =
      APostilChanged ? APostilText : AOldTextRec ? PostilText(AOldTextRec).toString() : QString();
  TCmntTextRec h = ATempRec;
  // The head may stem from a stored record; the new one must not inherit a deleted mark.
  h.FAttribX &= ~kDeletedBit;
  h.LabelTextLen = labelLen;
  h.PostilTextLen = postilLen;
  // The writer captures the head and the texts by reference, so it may run only during this call
  // and must not be kept.
  return AddFlexRec(&h, std::int32_t(size), [&](std::uint8_t* ARec, std::int32_t, void*) {
    std::memcpy(ARec, &h, sizeof h);
    qvFlexRec::FlexWriteString(TextUtf16(label), ARec + kHeadSize, labelLen);
    qvFlexRec::FlexWriteString(TextUtf16(postilText), ARec + kHeadSize + PaddedTextSize(labelLen), postilLen);
  });
}
