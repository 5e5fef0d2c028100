#include "tlFileImpRun.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvBlobRW.h"
#include "stores/qvHtml.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseBM.h"
#include "tlEdtrBM.h"
#include "tlFileImpFm.h"
#include "tlKenNodeX.h"
#include "tlSqlRepo.h"
#include "ui/qvHtmlView.h"
#include "ui/qvRichView.h"
#include "values/qvXData.h"

namespace {

const QString kNodeTable = QStringLiteral("TB_KENNODE");
const QString kOrigSize = QStringLiteral("OrigSize");
const QString kOrigLWT = QStringLiteral("OrigLWT");
const QString kBlankDoc = QStringLiteral("BlankDoc");
const TNodeTypes kDocTypes{ntDocRvf, ntDocMht, ntDocImg, ntDocBin};

TVarRec XDataParam(const QString& AXData) {
  return AXData.isEmpty() ? TVarRec(TVariant::Null()) : TVarRec(TVariant(AXData));
}

}  // namespace

TFileImpWriter::TFileImpWriter(TDocbaseBM& ATarget, TDefStyleFunc ADefStyle, const QByteArray& ARootFolder)
    : FTarget(ATarget), FDefStyle(std::move(ADefStyle)) {
  if (!ARootFolder.isEmpty()) {
    char* real = ::realpath(ARootFolder.constData(), nullptr);
    // A root that cannot be resolved bounds everything out rather than nothing.
    FRoot = real ? QByteArray(real) : QByteArray("/nonexistent/");
    std::free(real);
  }
  TSqlDatabase* db = FTarget.Docbase();
  qvExc::Verify(db != nullptr, QStringLiteral("FOwnerDBBM isnil"));
  FInsReq =
      db->PrepCachedReq(QStringLiteral("CRN_FileImpIns"), tlUtilBM::SqlRepo(QStringLiteral("IMP_InsertSQL")));
  FUpdReq =
      db->PrepCachedReq(QStringLiteral("CRN_FileImpUpd"), tlUtilBM::SqlRepo(QStringLiteral("IMP_UpdateSQL")));
}

TFileImpWriter::~TFileImpWriter() {
  // The statements are the run's: a later run prepares them again.
  if (TSqlDatabase* db = FTarget.Docbase()) {
    db->UnprepCachedReq(QStringLiteral("CRN_FileImpIns"));
    db->UnprepCachedReq(QStringLiteral("CRN_FileImpUpd"));
  }
}

// ---------------------------------------------------------------------------
// What changed

QString TFileImpWriter::OrigSizeText(std::int64_t ASize) { return QString::number(ASize); }

std::optional<std::int64_t> TFileImpWriter::ReadOrigSize(const QString& ABlobXData) {
  bool ok = false;
  const std::int64_t v = TXtraData::GetValue(ABlobXData, kOrigSize).toLongLong(&ok);
  return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

QString TFileImpWriter::OrigLWTText(std::int64_t AUtcMS) {
  return QDateTime::fromMSecsSinceEpoch(AUtcMS, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<std::int64_t> TFileImpWriter::ReadOrigLWT(const QString& ABlobXData) {
  // Date and time are read apart and joined as UTC: read as one local time, an hour
  // that local time skips in spring would not parse.
  const QString text = TXtraData::GetValue(ABlobXData, kOrigLWT).trimmed();
  const int blank = text.indexOf(u' ');
  if (blank < 0) return std::nullopt;
  const QDate date = QDate::fromString(text.left(blank), QStringLiteral("yyyy-MM-dd"));
  QTime time = QTime::fromString(text.mid(blank + 1), QStringLiteral("HH:mm:ss.zzz"));
  if (!time.isValid()) time = QTime::fromString(text.mid(blank + 1), QStringLiteral("HH:mm:ss"));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
}

bool TFileImpWriter::SummaryChanged(const TMappingRec& ARec) {
  return ARec.NodeTitle != ARec.FileName || ARec.OldImpStyle() != ARec.NewImpStyle;
}

bool TFileImpWriter::BodyChanged(const TMappingRec& ARec) {
  if (SummaryChanged(ARec)) return true;
  if (ReadOrigSize(ARec.BlobXData) != ARec.FileSize) return true;
  const std::optional<std::int64_t> recorded = ReadOrigLWT(ARec.BlobXData);
  return !recorded || ARec.LastWriteUtcMS > *recorded;
}

// ---------------------------------------------------------------------------
// Writing one row

bool TFileImpWriter::_ImpOneFile_Import(TMappingRec& ARec, std::int32_t AParentNodeId,
                                        const QString& AFullName, const QByteArray& ANativeName) {
  const bool summary = SummaryChanged(ARec);
  const bool body = BodyChanged(ARec);
  if (!summary && !body) return false;
  const TMappingRec saved = ARec;
  const bool hadNode = ARec.HasNode();
  // A blob written to an external file inside this transaction belongs to it: the blob
  // writer's file transaction is completed with the commit and undone with a rollback,
  // and a body dropped here leaves its file to the docbase's "EXT_FILE" garbage.
  const bool wasActive = FTarget.SafeStartTx();
  try {
    if (summary) _WriteNode(ARec, AParentNodeId);
    if (body)
      _WriteBody(ARec, hadNode, AFullName,
                 ANativeName.isEmpty() ? QFile::encodeName(AFullName) : ANativeName);
    if (hadNode && !TKenNodeTypeHelper::CanHasChild(static_cast<TKenNodeType>(ARec.NodeType), kDocTypes))
      FTarget.DeleteNodeRow(ARec.NodeId, true /*DelChildOnly*/);
    FTarget.SafeCommitTx(wasActive);
  } catch (...) {
    FTarget.SafeRollbackTx(wasActive);
    ARec = saved;
    throw;
  }
  return true;
}

void TFileImpWriter::_WriteNode(TMappingRec& ARec, std::int32_t AParentNodeId) {
  const int style = ARec.NewImpStyle;
  const auto type = static_cast<TKenNodeType>(TImportStyleHelper::NodeType(style));
  const int oldStyle = ARec.OldImpStyle();
  int icon = ARec.IconIndex;
  // A node that shows its old type's default icon takes the new type's; an icon the
  // user chose stays. A new row (icon 0, old style 0, type 0 whose icon is 0) thus gets
  // its type's default icon.
  if (style != oldStyle && icon == TKenNodeTypeHelper::DefaultIconIndex(
                                       static_cast<TKenNodeType>(TImportStyleHelper::NodeType(oldStyle))))
    icon = TKenNodeTypeHelper::DefaultIconIndex(type);
  QString xdata = ARec.XData;
  TXtraData::SetValue(xdata, QStringLiteral("ImpStyle"), QString::number(style));
  TXtraData::SetValue(xdata, QStringLiteral("StFolder"), QString());
  TXtraData::SetValue(xdata, QStringLiteral("RefUri"), QString());
  const QString title = ARec.HasFile() ? ARec.FileName : ARec.NodeTitle;
  TSqlDatabase* db = FTarget.Docbase();
  if (ARec.HasNode()) {
    FUpdReq->ResetBind({title, static_cast<int>(type), icon, ARec.SibOrd, XDataParam(xdata),
                        static_cast<std::int64_t>(ARec.NodeId)});
    FUpdReq->Step2(false);
    FUpdReq->Reset();
    // A node gone since the mapping was read must fail the row, not pass as imported.
    qvExc::Verify(db->LastChangeCount() == 1, QStringLiteral("CRN_FileImpUpd change no rows! NodeId=%d"),
                  {static_cast<std::int64_t>(ARec.NodeId)});
  } else {
    FInsReq->ResetBind({static_cast<std::int64_t>(AParentNodeId), title, static_cast<int>(type), icon,
                        ARec.SibOrd, XDataParam(xdata)});
    FInsReq->Step2(false);
    FInsReq->Reset();
    ARec.NodeId = static_cast<std::int32_t>(db->LastInsertRowID());
  }
  ARec.NodeTitle = title;
  ARec.NodeType = static_cast<std::uint8_t>(type);
  ARec.IconIndex = icon;
  ARec.XData = xdata;
}

void TFileImpWriter::_WriteBody(TMappingRec& ARec, bool AHadNode, const QString& AFullName,
                                const QByteArray& ANativeName) {
  const auto type = static_cast<TKenNodeType>(TImportStyleHelper::NodeType(ARec.NewImpStyle));
  if (TKenNodeTypeHelper::CanHasBody(type)) {
    if (!ARec.IsFolder) {
      _LoadFileContent(ARec, AFullName, ANativeName);
      return;
    }
    if (type == ntDocRvf) return;  // a folder's rich-text node keeps its body
  }
  if (AHadNode && ARec.BlobId != 0) FTarget.DeleteNodeBody(ARec.NodeId, ARec.BlobId);
  ARec.BlobId = 0;
  ARec.BlobXData.clear();
}

void TFileImpWriter::_LoadFileContent(TMappingRec& ARec, const QString& AFullName,
                                      const QByteArray& ANativeName) {
  const QByteArray native = ANativeName.isEmpty() ? QFile::encodeName(AFullName) : ANativeName;
  // The file is opened by name now, maybe long after the mapping was read: it may have
  // gone, or a link may lead elsewhere. Only a regular file (after its links) is read: a
  // missing one would leave an empty body passing for the file's, and a pipe or a device
  // would block the run or read without end.
  struct stat st {};
  if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EVerifyException(Format(qvMls::UIText(STR_FileNotExists), {AFullName}));
  if (!FRoot.isEmpty()) {
    char* real = ::realpath(native.constData(), nullptr);
    const QByteArray target = real ? QByteArray(real) : QByteArray();
    std::free(real);
    qvExc::Verify(tlFileImpFm::LiesInside(target, FRoot), qvMls::UIText(STR_FIR_LinkOutside), {AFullName});
  }
  // Qt opens files by their names as text; a name whose bytes are no text is reached
  // through a link that has one, for as long as this row is written.
  std::unique_ptr<QTemporaryDir> alias;
  const QString openable = tlFileImpFm::OpenablePath(
      native, ARec.FileName.isEmpty() ? QFileInfo(AFullName).fileName() : ARec.FileName, alias);
  qvExc::Verify(!openable.isEmpty(), qvMls::UIText(STR_FileNotExists), {AFullName});
  // A body stays below 2 GiB: a larger file fails its row before it is copied and read
  // whole into memory only to be refused by the blob writer.
  qvExc::Verify(ARec.FileSize <= std::numeric_limits<std::int32_t>::max(),
                QStringLiteral("A blob must stay below 2 GiB: %d bytes"), {ARec.FileSize});
  QString bxdata = ARec.BlobXData;
  TXtraData::SetValue(bxdata, kOrigSize, OrigSizeText(ARec.FileSize));
  TXtraData::SetValue(bxdata, kOrigLWT, OrigLWTText(ARec.LastWriteUtcMS));
  THtmlText html;
  TqvGuard guard;  // the temporary web archive of a page lives as long as this row
  QString stored = openable;
  // The entry's own name: the file may be reached through a link of another.
  QString origName = ARec.FileName.isEmpty() ? QFileInfo(AFullName).fileName() : ARec.FileName;
  const int style = ARec.NewImpStyle;
  TRowId blobId = 0;
  switch (style) {
    case isRvf: {
      TEditorBM* bm = EditorBM();
      qvExc::Verify(bm != nullptr, QStringLiteral("EditorBM is nil"));
      bm->LoadIntoRichView(openable);
      QTextDocument& doc = bm->RvfConvert();
      TXtraData::SetValue(bxdata, kBlankDoc, qvRichView::IsEmpty(doc) ? QStringLiteral("True") : QString());
      blobId = FTarget.NewBlobFrRV(
          kNodeTable, ARec.NodeId, QStringLiteral("FN_NODEDATA"), ARec.BlobId, origName, doc,
          [&bxdata](TBlobOptField& AOpt, const QString&) { AOpt.FC_XDATA = bxdata; });
      break;
    }
    case isMht: {
      TEditorBM* bm = EditorBM();
      qvExc::Verify(bm != nullptr, QStringLiteral("EditorBM is nil"));
      if (!origName.endsWith(QStringLiteral(".mht"), Qt::CaseInsensitive)) {
        // A page is stored as the web archive the browser saves of it, under the
        // page's own name with ".mht", never under the temporary name.
        stored = TCU::GetTempFile(QStringLiteral(".mht"), &guard);
        try {
          qvHtml::CreateMhtFile(QUrl::fromLocalFile(openable).toString(), stored, kBrowserWaitMS);
        } catch (const Exception&) {
          EqvException::RaiseOuterExc(QStringLiteral("FEwbConvert.Wait fail"));
        }
        origName = QFileInfo(origName).completeBaseName() + QStringLiteral(".mht");
      }
      bm->LoadIntoBrowsor(stored, kBrowserWaitMS, html);
      break;
    }
    case isImage:
      qvExc::VerifyParam(FDefStyle && FDefStyle(ARec.Ext().toLower()) == isImage,
                         QStringLiteral("_LoadFileContent"),
                         QStringLiteral("Invalid Import style, AMapRec.FullName = %s"), {AFullName});
      break;
    case isBinary:
      break;
    default:
      qvExc::RaiseExc(QStringLiteral("AMapRec.NewImpStyle=%d"), {style});
  }
  if (style != isRvf) {
    TXtraData::SetValue(bxdata, kBlankDoc, QString());
    blobId = FTarget.NewBlobFrFile(kNodeTable, ARec.NodeId, QStringLiteral("FN_NODEDATA"), ARec.BlobId,
                                   stored, [&](TBlobOptField& AOpt, const QString&) {
                                     AOpt.FC_XDATA = bxdata;
                                     AOpt.FC_ORIGNAME = origName;
                                   });
  }
  ARec.BlobId = static_cast<std::int32_t>(blobId);
  ARec.BlobXData = bxdata;
  _SaveHtmlText(ARec.NodeId, html);
}

void TFileImpWriter::_SaveHtmlText(TRowId ANodeId, const THtmlText& AHtmlTxt) {
  QStringList cols;
  TVarRecs values;
  if (!AHtmlTxt.Author.isEmpty()) {
    cols << QStringLiteral("FC_AUTHOR=?");
    values.push_back(AHtmlTxt.Author);
  }
  QStringList lines;
  for (const QString& s : {AHtmlTxt.Keywords, AHtmlTxt.Desc})
    if (!s.isEmpty()) lines << s;
  if (!lines.isEmpty()) {
    TEditorBM* bm = EditorBM();
    qvExc::Verify(bm != nullptr, QStringLiteral("EditorBM is nil"));
    QTextDocument& doc = bm->RvfConvert();
    doc.clear();
    doc.setPlainText(lines.join(u'\n'));
    // A page imported again rewrites its digest in place: a new blob each time would
    // leave the previous one behind, bound to nothing.
    const TVariant old = FTarget.LoadNodeFV(ANodeId, QStringLiteral("FN_DIGEST"), true);
    const TRowId oldId = old.IsNullOrEmpty() ? 0 : static_cast<TRowId>(old.AsInt64());
    const TRowId digest = FTarget.NewBlobFrRV(
        kNodeTable, ANodeId, QStringLiteral("FN_DIGEST"), oldId, QString(), doc,
        [](TBlobOptField& AOpt, const QString&) { AOpt.FN_BDT = static_cast<int>(bdtAidRVF); });
    doc.clear();
    cols << QStringLiteral("FN_DIGEST=?");
    values.push_back(static_cast<std::int64_t>(digest));
  }
  if (cols.isEmpty()) return;
  values.push_back(static_cast<std::int64_t>(ANodeId));
  // The column names are the two constants above; every value is bound.
  FTarget.Docbase()->Execute2(
      QStringLiteral("update TB_KENNODE set ") + cols.join(u',') + QStringLiteral(" where FN_NODEID=?"), {},
      values);
}
