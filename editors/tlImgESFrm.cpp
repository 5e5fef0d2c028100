#include "tlImgESFrm.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGenMsg.h"
#include "db/qvSQLite3.h"
#include "stores/qvBlobRW.h"
#include "system/qvCommUtils.h"
#include "tlDocbaseBM.h"
#include "tlImgEdtrFrm.h"
#include "ui/qvDynProps.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlImgESFrm {

QSize FitShownSize(TFitMode AMode, QSize ANatural, QSize AView) {
  const bool known = ANatural.width() > 0 && ANatural.height() > 0;
  const int w = AView.width(), h = AView.height();
  switch (AMode) {
    case TFitMode::zmFitWindow: {
      // A view or a picture of width 0 has an infinite height-to-width ratio; an unknown
      // picture counts as square.
      const double viewRatio = w <= 0 ? INFINITY : double(h) / double(w);
      const double imageRatio = known ? double(ANatural.height()) / double(ANatural.width()) : 1.0;
      return imageRatio >= viewRatio ? QSize(-1, std::max(1, h)) : QSize(std::max(1, w), -1);
    }
    case TFitMode::zmFitImage:
      return QSize(-1, -1);
    case TFitMode::zmFitWidth:
      return QSize(std::max(1, known ? std::min(ANatural.width(), w - 50) : w), -1);
    case TFitMode::zmFitHeight:
      return QSize(-1, std::max(1, known ? std::min(ANatural.height(), h - 40) : h));
  }
  qvExc::RaiseUnhandled(QStringLiteral("%s.%s"), {QStringLiteral("tlImgESFrm"), QStringLiteral("FitShownSize")});
}

QSize ResolveShownSize(QSize AFit, QSize APicture) {
  if (APicture.width() <= 0 || APicture.height() <= 0) return QSize(0, 0);
  if (AFit.width() < 0 && AFit.height() < 0) return APicture;
  if (AFit.height() < 0) {
    return QSize(AFit.width(), std::max(1, int(std::lround(double(AFit.width()) * APicture.height() / APicture.width()))));
  }
  if (AFit.width() < 0) {
    return QSize(std::max(1, int(std::lround(double(AFit.height()) * APicture.width() / APicture.height()))), AFit.height());
  }
  return AFit;
}

QRect PrintRect(QSize APicture, const QRect& APage) {
  QSize size = APicture;
  if (size.width() > APage.width() || size.height() > APage.height()) size = size.scaled(APage.size(), Qt::KeepAspectRatio);
  return QRect(APage.left() + (APage.width() - size.width()) / 2, APage.top() + (APage.height() - size.height()) / 2,
               size.width(), size.height());
}

}  // namespace tlImgESFrm

namespace {

using namespace tlImgESFrm;

constexpr std::uint32_t kPageColor = 0xF9EADB;  // 0x00BBGGRR

// The extension of a stored file name when it is letters and digits only, else empty:
// the stored name comes from a kenbase and names nothing but the picture's type.
QString StoredExtension(const QString& AStoredName) {
  const qsizetype dot = AStoredName.lastIndexOf(u'.');
  if (dot < 0) return {};
  const QString ext = AStoredName.mid(dot + 1);
  const bool plain = std::all_of(ext.begin(), ext.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  });
  return plain ? ext : QString();
}

// The file-name part of a stored name (a name written elsewhere may hold a folder).
QString StoredBaseName(const QString& AStoredName) {
  const qsizetype sep = std::max(AStoredName.lastIndexOf(u'/'), AStoredName.lastIndexOf(u'\\'));
  return AStoredName.mid(sep + 1);
}

// The name under which a picture file from disk is kept: its own when its extension is
// one StoredExtension takes, else with the extension of the picture type its content
// shows appended ("photo" holding a JPEG becomes "photo.jpg"), so that the stored body
// can be opened again. Empty when neither the name nor the content names a picture type.
QString StorableName(const QString& AFile) {
  if (!StoredExtension(AFile).isEmpty()) return AFile;
  QString ext;
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(AFile, QMimeDatabase::MatchContent);
  if (mime.name().startsWith(QStringLiteral("image/"))) ext = mime.preferredSuffix();
  if (ext.isEmpty() || StoredExtension(QStringLiteral("x.") + ext).isEmpty()) {
    ext = QString::fromLatin1(QImageReader::imageFormat(AFile));
  }
  if (ext.isEmpty() || StoredExtension(QStringLiteral("x.") + ext).isEmpty()) return {};
  return AFile + u'.' + ext;
}

}  // namespace

// ---------------------------------------------------------------------------
// TImgView

class TImgView::TCanvas final : public QWidget {
 public:
  explicit TCanvas(TImgView* AView) : QWidget(AView), FView(AView) {}
  void Forget() { FScaled = QPixmap(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QImage& pic = FView->FPicture;
    if (!pic.isNull()) {
      // Scaled once per shown size: a large picture is not scaled again at every paint.
      if (FScaled.size() != size()) {
        FScaled = QPixmap::fromImage(size() == pic.size() ? pic
                                                          : pic.scaled(size(), Qt::IgnoreAspectRatio,
                                                                       Qt::SmoothTransformation));
      }
      p.drawPixmap(0, 0, FScaled);
    } else if (!FView->FNotice.isEmpty()) {
      p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                 FView->FNotice);
    }
  }

 private:
  TImgView* FView;
  QPixmap FScaled;
};

TImgView::TImgView(TImgESFrame* ASheet) : QScrollArea(ASheet), FSheet(ASheet) {
  setObjectName(QStringLiteral("EmbeddedWB1"));
  setFrameShape(QFrame::NoFrame);
  setAcceptDrops(false);
  setFocusPolicy(Qt::StrongFocus);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setWidgetResizable(false);
  FCanvas = new TCanvas(this);
  setWidget(FCanvas);
  FCanvas->resize(0, 0);
}

bool TImgView::ShowFile(const QString& AFile) {
  FCanvas->Forget();
  FFile = AFile;
  FPicture = QImage();
  FNotice.clear();
  QImageReader reader(AFile);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (!reader.read(&FPicture) || FPicture.isNull()) {
    FPicture = QImage();
    // No reader knows the bytes (the metafile formats have none here), or the bytes are
    // damaged: the notice stands in for the picture.
    const QString suffix = QFileInfo(AFile).suffix();
    const bool known = !format.isEmpty() || QImageReader::supportedImageFormats().contains(suffix.toLower().toLatin1());
    FNotice = known ? Format(qvMls::UIText(STR_IMG_CannotShow), {reader.errorString()})
                    : Format(qvMls::UIText(STR_IMG_FormatUnsupported), {suffix.toUpper()});
  }
  FCanvas->update();
  return !FPicture.isNull();
}

void TImgView::Clear() {
  FCanvas->Forget();
  FFile.clear();
  FPicture = QImage();
  FNotice.clear();
  FCanvas->resize(0, 0);
  FCanvas->update();
}

void TImgView::Refit(TFitMode AMode, QSize ANatural) {
  FMode = AMode;
  FNatural = ANatural;
  if (!FPicture.isNull()) {
    FCanvas->resize(ResolveShownSize(FitShownSize(AMode, ANatural, size()), FPicture.size()));
  } else if (!FNotice.isEmpty()) {
    FCanvas->resize(viewport()->size());
  } else {
    FCanvas->resize(0, 0);
  }
  FCanvas->update();
}

QSize TImgView::ShownSize() const { return FPicture.isNull() ? QSize() : FCanvas->size(); }

bool TImgView::event(QEvent* AEvent) {
  // The sheet's own keys come before any shortcut of the windows around it.
  if (AEvent->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(AEvent);
    if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_S || key->key() == Qt::Key_Tab)) {
      AEvent->accept();
      return true;
    }
  }
  return QScrollArea::event(AEvent);
}

void TImgView::keyPressEvent(QKeyEvent* AEvent) {
  if (FSheet->HandleViewKey(AEvent)) {
    AEvent->accept();
    return;
  }
  QScrollArea::keyPressEvent(AEvent);
}

void TImgView::resizeEvent(QResizeEvent* AEvent) {
  QScrollArea::resizeEvent(AEvent);
  qvExcBoundary::RunGuarded([this] { FSheet->Refit(); });
}

// ---------------------------------------------------------------------------
// TImgESFrame

TImgESFrame::TImgESFrame(QWidget* AOwner) : TESFrame(AOwner) {
  FDocType = ntDocImg;
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  EmbeddedWB1 = new TImgView(this);
  EmbeddedWB1->setAutoFillBackground(true);
  QPalette pal = EmbeddedWB1->palette();
  pal.setColor(QPalette::Window, qvDynProps::ColorFromValue(kPageColor));
  EmbeddedWB1->setPalette(pal);
  lay->addWidget(EmbeddedWB1);
  setFocusProxy(EmbeddedWB1);
}

TImgESFrame::~TImgESFrame() { DeleteTempFile(false); }

bool TImgESFrame::GetReadOnly() { return FReadOnly; }

void TImgESFrame::SetReadOnly(bool AValue) { FReadOnly = AValue || BodyUnreadable(); }

TFitMode TImgESFrame::FrameFitMode() const {
  auto* frame = qobject_cast<TImageEditorFrame*>(EditorFrame());
  return frame ? frame->GetFitMode() : TFitMode::zmFitImage;
}

void TImgESFrame::LoadFromDB() {
  DeleteTempFile(false);
  if (FBlobId != 0) {
    std::unique_ptr<TqvBlobReader> reader = qvBlobRW::NewBlobReader(*FDocbaseBM->Docbase(), FBlobId, upmBoth);
    const TBlobOptField& opt = reader->OptFields();
    const QString stored = opt.FC_ORIGNAME.IsNullOrEmpty() ? QString() : opt.FC_ORIGNAME.AsString();
    const QString ext = StoredExtension(stored);
    qvExc::Verify(!ext.isEmpty(), qvMls::UIText(STR_IMG_NoExtension),
                  {QString::fromLatin1(metaObject()->className()), static_cast<std::int64_t>(FBlobId)});
    // The body may be a decrypted copy of an enciphered one: it goes into the private
    // temporary folder, named by the program, and is deleted when the sheet closes.
    FTempImgFile = TCU::GetTempFile(QStringLiteral("x.") + ext);
    reader->ReadToFile(FTempImgFile);
    const auto positive = [](const TVariant& AValue) {
      return AValue.IsNullOrEmpty() || AValue.AsInt64() <= 0 || AValue.AsInt64() > INT32_MAX
                 ? -1
                 : static_cast<int>(AValue.AsInt64());
    };
    FOrigWidth = positive(opt.FN_INT1);
    FOrigHeight = positive(opt.FN_INT2);
    FOrigFileName = StoredBaseName(stored);
    if (QFileInfo::exists(FTempImgFile)) InnerLoadFrFile(FTempImgFile, FrameFitMode());
  } else {
    EmbeddedWB1->Clear();
  }
  EmbeddedWB1->setFocus(Qt::OtherFocusReason);
  emit StateChanged();
}

void TImgESFrame::SaveToDB() {
  const QString base = QFileInfo(FOrigFileName).fileName();
  qvExc::Verify(TCU::FileCanRead(FTempImgFile), qvMls::UIText(STR_IMG_FileInUse), {FTempImgFile});
  const std::int64_t width = FOrigWidth, height = FOrigHeight;
  FBlobId = FDocbaseBM->NewBlobFrFile(QString(), FNodeId, QStringLiteral("FN_NODEDATA"), FBlobId, FTempImgFile,
                                      [&](TBlobOptField& AOpt, const QString&) {
                                        AOpt.FC_ORIGNAME = base;
                                        AOpt.FN_INT1 = width;
                                        AOpt.FN_INT2 = height;
                                      });
  FOrigFileName = base;
  emit StateChanged();
}

void TImgESFrame::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) { TESFrame::OpenContent(ADocbaseBM, ANodeId); }

void TImgESFrame::CloseContent() {
  EmbeddedWB1->Clear();
  DeleteTempFile(false);
  FOrigFileName.clear();
  FOrigWidth = -1;
  FOrigHeight = -1;
  TESFrame::CloseContent();
  emit StateChanged();
}

bool TImgESFrame::IsEmpty() { return EmbeddedWB1->IsEmpty(); }

bool TImgESFrame::Modified() {
  if (FBlobId != 0) return FOrigFileName.contains(u'/');
  return !IsEmpty();
}

void TImgESFrame::HandleModelessDlg(bool) {}

void TImgESFrame::_LoadFrFile(const QString& AImageFile) {
  qvExc::VerifyFileExists(AImageFile);
  const QString name = StorableName(QFileInfo(AImageFile).absoluteFilePath());
  qvExc::Verify(!name.isEmpty(), qvMls::UIText(STR_RVX_NotPicture), {AImageFile});
  // The copy is complete before the shown picture is let go: a copy that fails leaves
  // the sheet with its picture and its temporary file.
  const QString copy = TCU::GetTempFile(QFileInfo(name).fileName());
  try {
    TCU::CopyFileOver(AImageFile, copy);
  } catch (...) {
    QFile::remove(copy);
    throw;
  }
  DeleteTempFile(false);
  FTempImgFile = copy;
  FOrigWidth = -1;
  FOrigHeight = -1;
  // Named before it is shown: the size learnt while showing belongs to the new picture,
  // not to the stored body.
  FOrigFileName = name;
  InnerLoadFrFile(FTempImgFile, TFitMode::zmFitImage);
  emit StateChanged();
}

void TImgESFrame::InnerLoadFrFile(const QString& AFile, TFitMode AFitMode) {
  qvExc::VerifyFileExists(AFile);
  try {
    if (auto* frame = qobject_cast<TImageEditorFrame*>(EditorFrame())) frame->SetFitMode(AFitMode);
    EmbeddedWB1->ShowFile(AFile);
    DeleteTempFile(true);
    FTempImgFile = AFile;
    // A stored size that is not the decoded picture's (the row came from elsewhere) is
    // not believed: it would stretch the picture, and a following side could grow to
    // millions of pixels.
    const QSize decoded = EmbeddedWB1->Picture().size();
    if (!decoded.isEmpty() && FOrigWidth != -1 && decoded != QSize(FOrigWidth, FOrigHeight)) {
      logger().Log(QStringLiteral("The stored picture size %dx%d is not the picture's %dx%d (blob id=%d)"),
                   {static_cast<std::int64_t>(FOrigWidth), static_cast<std::int64_t>(FOrigHeight),
                    static_cast<std::int64_t>(decoded.width()), static_cast<std::int64_t>(decoded.height()),
                    static_cast<std::int64_t>(FBlobId)},
                   TqvLogLevel::llWarning);
      FOrigWidth = decoded.width();
      FOrigHeight = decoded.height();
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Load the file(%s) failed"), {AFile});
    EmbeddedWB1->Clear();
    throw;
  }
  DocumentComplete();
  EmbeddedWB1->Refit(AFitMode, QSize(FOrigWidth, FOrigHeight));
}

void TImgESFrame::DocumentComplete() {
  if (FOrigWidth != -1 || FTempImgFile.isEmpty()) return;
  // The natural size is the file's own, whatever the picture is fitted to.
  QSize natural = QImageReader(FTempImgFile).size();
  if (!natural.isValid() || natural.isEmpty()) natural = EmbeddedWB1->Picture().size();
  if (natural.isEmpty()) return;
  FOrigWidth = natural.width();
  FOrigHeight = natural.height();
  if (Modified() || FBlobId == 0 || !FDocbaseBM || !FDocbaseBM->Docbase()) return;
  // A read-only kenbase keeps its rows as they are; the size is learnt again next time.
  if (!FDocbaseBM->CheckPriv(TDocbasePriv::dpAlter, false)) return;
  // Storing the size is a convenience: a write that fails is logged, the picture stays
  // shown and the size is learnt again next time.
  try {
    FDocbaseBM->Docbase()->SmpUpd(QStringLiteral("TB_BLOB"), QStringLiteral("FN_INT1;FN_INT2"),
                                  {static_cast<std::int64_t>(FOrigWidth), static_cast<std::int64_t>(FOrigHeight)},
                                  {static_cast<std::int64_t>(FBlobId)}, QStringLiteral("FN_BLOBID"));
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("Storing the picture size failed (blob id=%d)"),
                 {static_cast<std::int64_t>(FBlobId)});
  }
}

void TImgESFrame::ChangeFitMode(TFitMode aMode) {
  if (FTempImgFile.isEmpty() || !QFileInfo::exists(FTempImgFile) || EmbeddedWB1->IsEmpty()) return;
  EmbeddedWB1->Refit(aMode, QSize(FOrigWidth, FOrigHeight));
}

void TImgESFrame::_SaveToFile(const QString& aFile) {
  if (FTempImgFile.isEmpty() || !QFileInfo::exists(FTempImgFile)) return;
  TCU::CopyFileOver(FTempImgFile, aFile);
}

void TImgESFrame::DeleteTempFile(bool AKeepImg) {
  if (AKeepImg || FTempImgFile.isEmpty()) return;
  if (QFileInfo::exists(FTempImgFile) && !QFile::remove(FTempImgFile)) {
    logger().Log(QStringLiteral("Delete temporary file failed,File: %s"), {FTempImgFile}, TqvLogLevel::llError);
  }
  FTempImgFile.clear();
}

void TImgESFrame::PrintTo(QPrinter& APrinter) {
  const QImage& pic = EmbeddedWB1->Picture();
  qvExc::VerifyBeep(!pic.isNull());
  QPainter painter;
  if (!painter.begin(&APrinter)) qvExc::RaiseExc(QStringLiteral("The printer cannot be started: %s"), {APrinter.printerName()});
  // The picture as the screen shows it at natural size (96 dots an inch), made smaller
  // when it does not fit the page.
  const double scale = APrinter.resolution() / 96.0;
  const QSize printed(std::max(1, int(pic.width() * scale)), std::max(1, int(pic.height() * scale)));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PrintRect(printed, painter.viewport()), pic);
  painter.end();
}

bool TImgESFrame::HandleViewKey(QKeyEvent* AKey) {
  if (AKey->modifiers() != Qt::ControlModifier) return false;
  if (AKey->key() == Qt::Key_S) {
    if (TEditorFrame* frame = EditorFrame()) {
      qvGenMsg::DeliverMsg(static_cast<QObject*>(frame), tlImgEdtrFrm::AM_SaveContent, TMsgParam(), TMsgParam(), true);
    }
    return true;
  }
  if (AKey->key() == Qt::Key_Tab) {
    qvGenMsg::TryDeliverMsg(QStringLiteral("MainForm"), AM_GotoNextTab, TMsgParam(), TMsgParam(), true);
    return true;
  }
  return false;
}

void TImgESFrame::Refit() { ChangeFitMode(FrameFitMode()); }
