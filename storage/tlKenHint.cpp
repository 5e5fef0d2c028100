/*
 * Builds the hint text of a tree node, and a bit mask telling which extras the node has. GetHint
 * collects values from the node's database row or from its path on disk, adds the comment's labels
 * and postil, and lets Compose join them with the captions. One process-wide state holds the
 * captions, the working values and the last hint; it has no lock, hence the main-thread checks. A
 * repeated request for the same node is answered from that state, so ClearHintCache must run after
 * the node or its comment changes. GetSmpHint reads the same rows but caches nothing.
 */
#include "tlKenHint.h"

#include <QFileInfo>
#include <QStringList>
#include <array>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "system/qvCommUtils.h"
#include "system/qvThread.h"
#include "tlNotebaseBM.h"
#include "tlUtilBM.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

namespace {

// Sizes the captions, the values and the id table alike, so khiPostil must stay the last item.
constexpr int kItemCount = khiPostil + 1;

// Columns of "NodeHint" and "SQL_Comment", by position.
enum : int { nhTitle = 0, nhSource, nhAuthor, nhUpdation, nhDigest, nhUserField, nhAttCnt, nhXDataD };
enum : int { cmCmntId = 0, cmLabel, cmLabelVer, cmPostil, cmXDataPt };

// LastUri and LastHint count only while HasLast is true. Values is working space that GetHint
// refills for each hint it builds.
struct THintState {
  std::array<QString, kItemCount> Captions;
  QString AlsoHas;
  bool CaptionsLoaded = false;
  std::array<QString, kItemCount> Values;
  TUniRowId LastUri;
  bool HasLast = false;
  QString LastHint;
};

THintState& State() {
  static THintState s;
  return s;
}

void VerifyMainThread() {
  qvExc::Assert(qvThread::IsMainThread(), QStringLiteral("Must be called in MAIN thread"));
}

QString Cut(const QString& AText) { return TSH::ExtLeft(AText, tlKenHint::kMaxHintValueLen, true); }

bool IsDocType(TKenNodeType AType) { return TKenNodeTypeHelper::IsDocType(AType); }

// A label list holds a label when it names one id at least (";" alone is what deleting
// the last label leaves).
bool ListNamesLabel(const QString& AList) {
  for (const QChar c : AList)
    if (c != u';' && !c.isSpace()) return true;
  return false;
}

// The hint row of a knowledge node, or null (the guard resets it).
TSqlRequest* HintRow(const TUniRowId& AUri, TqvGuard& AGuard) {
  qvExc::VerifyEmpty(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
  TDocbaseBM* db = gNotebaseBM->PrepDocbase(AUri.DBID, true);
  return db->QueryHintData(static_cast<TRowId>(AUri.RowId), AGuard);
}

TSqlRequest* CommentRow(TKenNodeType AType, const TUniRowId& AUri, TqvGuard& AGuard) {
  // As with HintRow, the row may be read only while the caller's guard lives.
  qvExc::VerifyEmpty(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
  return gNotebaseBM->QueryComment(AType, AUri, AGuard);
}

QString Compose() {
  THintState& s = State();
  QStringList lines;
  // The two loops rely on the order of the khi constants. Items up to khiUpdation print caption
  // and value; those from khiDigest on print the caption alone, so only whether their value is
  // empty matters. A title "A" with a digest and a postil gives two lines, the second naming both
  // extras.
  for (int i = khiTitle; i <= khiUpdation; ++i)
    if (!s.Values[i].isEmpty()) lines << s.Captions[i] + QStringLiteral(": ") + s.Values[i];
  QStringList also;
  for (int i = khiDigest; i <= khiPostil; ++i)
    if (!s.Values[i].isEmpty()) also << s.Captions[i];
  if (!also.isEmpty()) lines << s.AlsoHas + QStringLiteral(": ") + also.join(QStringLiteral(", "));
  return lines.join(QStringLiteral("\r\n"));
}

}  // namespace

namespace tlKenHint {

void InitHintItemCap() {
  VerifyMainThread();
  // Listed in the order of the khi constants, because the same index picks caption and value. A
  // further call reloads the captions, but a cached hint keeps the old ones until ClearHintCache.
  static constexpr int kIds[kItemCount] = {STR_Title,      STR_Source,     STR_FolderName, STR_Author,
                                           STR_FileSize,   STR_UpdateDate, STR_Digest,     STR_CustomField,
                                           STR_Attachment, STR_Label,      STR_Postil};
  THintState& s = State();
  for (int i = 0; i < kItemCount; ++i) s.Captions[i] = qvMls::UIText(kIds[i]);
  s.AlsoHas = qvMls::UIText(STR_AlsoHas);
  s.CaptionsLoaded = true;
}

void ClearHintCache() {
  VerifyMainThread();
  State().HasLast = false;
  State().LastHint.clear();
}

QString GetHint(TKenNodeType ANodeType, const TUniRowId& AUniRowId) {
  VerifyMainThread();
  THintState& s = State();
  if (!s.CaptionsLoaded) InitHintItemCap();
  if (s.HasLast && s.LastUri.Equals(AUniRowId, false)) return s.LastHint;
  // The values are shared between calls; without this, items of the previous node would show up in
  // this hint.
  for (QString& v : s.Values) v.clear();

  if (TKenNodeTypeHelper::IsKenTreeType(ANodeType)) {
    TqvGuard guard;
    if (TSqlRequest* r = HintRow(AUniRowId, guard)) {
      s.Values[khiTitle] = Cut(r->FVS(nhTitle));
      s.Values[khiSource] = Cut(r->FVS(nhSource));
      s.Values[khiAuthor] = r->FVS(nhAuthor);
      const TDateTime upd = r->FVD(nhUpdation, true);
      // A zero date means none is recorded, and its line is left out.
      if (upd != 0) s.Values[khiUpdation] = qvDateTimeHelper::ToText(upd, TDTPart::dtpBothWoSec);
      if (!TUtilBM::FieldIsBlank(*r, nhDigest, nhXDataD)) s.Values[khiDigest] = r->FVS(nhDigest);
      s.Values[khiCustFld] = r->FVS(nhUserField);
      // Just a marker that is never shown, since Compose prints only the caption for this item.
      if (r->FVI(nhAttCnt) > 0) s.Values[khiAttachment] = QStringLiteral("HAS");
    }
  } else if (ANodeType >= ntFile && ANodeType <= ntCmntFolder) {
    qvExc::VerifyEmpty(gNotebaseBM != nullptr, QStringLiteral("gNotebaseBM"));
    const QString path = gNotebaseBM->GetFileNameByUri(ANodeType, AUniRowId, TVariant());
    // Without a path the file items stay empty, and the hint can still consist of the comment's
    // part.
    if (!path.isEmpty()) {
      const QFileInfo fi(path);
      s.Values[khiTitle] = Cut(fi.fileName());
      s.Values[khiFolder] = Cut(fi.path());
      // Size and date need an existing file; a folder or a missing file shows only its name and
      // parent folder.
      if (ANodeType == ntFile && fi.isFile()) {
        s.Values[khiFileSize] = TCU::GetSizeDesc(fi.size());
        s.Values[khiUpdation] =
            qvDateTimeHelper::ToText(qvTypes::FromQDateTime(fi.lastModified()), TDTPart::dtpBothWoSec);
      }
    }
  } else {
    qvExc::RaiseExc(QStringLiteral("ANodeType=%s"), {TKenNodeTypeHelper::Caption(ANodeType)});
  }

  // Applies to database nodes and disk files alike, as both may carry a comment.
  if (TKenNodeTypeHelper::CanHasComment(ANodeType)) {
    TqvGuard guard;
    if (TSqlRequest* c = CommentRow(ANodeType, AUniRowId, guard)) {
      const QString labels = c->FVS(cmLabel);
      if (ListNamesLabel(labels)) s.Values[khiLabel] = labels;
      if (!TUtilBM::FieldIsBlank(*c, cmPostil, cmXDataPt)) s.Values[khiPostil] = c->FVS(cmPostil);
    }
  }

  // The cache is written last, so a failure further up leaves the previous node's id and hint
  // still matching each other.
  s.LastHint = Compose();
  s.LastUri = AUniRowId;
  s.HasLast = true;
  return s.LastHint;
}

std::uint32_t GetSmpHint(TKenNodeType ANodeType, const TUniRowId& AUniRowId) {
  VerifyMainThread();
  // Bit 1 is the digest, 2 the user field, 3 attachments, 4 labels and 5 the postil; bit 0 stays
  // clear. A digest with a postil gives 2 + 32 = 34.
  std::uint32_t bits = 0;
  if (IsDocType(ANodeType)) {
    TqvGuard guard;
    if (TSqlRequest* r = HintRow(AUniRowId, guard)) {
      if (!TUtilBM::FieldIsBlank(*r, nhDigest, nhXDataD)) bits |= 1u << 1;
      if (!r->FVS(nhUserField).isEmpty()) bits |= 1u << 2;
      if (r->FVI(nhAttCnt) > 0) bits |= 1u << 3;
    }
  }
  if (TKenNodeTypeHelper::CanHasComment(ANodeType)) {
    TqvGuard guard;
    if (TSqlRequest* c = CommentRow(ANodeType, AUniRowId, guard)) {
      const QString labels = c->FVS(cmLabel);
      // Stricter than GetHint, which lists labels as soon as the list names an id: here at least
      // one id must still resolve to a name.
      if (ListNamesLabel(labels)) {
        bool unknown = false;
        // Only labels that still exist count.
        if (!gsvc.MainDB()->LabelIdToName(labels, unknown).isEmpty()) bits |= 1u << 4;
      }
      if (!TUtilBM::FieldIsBlank(*c, cmPostil, cmXDataPt)) bits |= 1u << 5;
    }
  }
  return bits;
}

}  // namespace tlKenHint
