#include "tlCatchScreenFm.h"

#include <QClipboard>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include "base/qvExc.h"
#include "base/qvFsSync.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"

namespace {
using qvMls::UIText;
// The rubber rectangle and the cross-hair.
const QColor kAqua(0x00, 0xFF, 0xFF);
std::function<QImage()> gGrabber;
std::function<bool(const QWidget*)> gOverlayProbe;

// Waits for the desktop portal's answer to one screenshot request.
class TPortalAnswer : public QObject {
  Q_OBJECT
 public:
  QEventLoop Loop;
  QString Uri;
 public Q_SLOTS:
  void Response(uint ACode, const QVariantMap& AResults) {
    if (ACode == 0) Uri = AResults.value(QStringLiteral("uri")).toString();
    Loop.quit();
  }
};
}  // namespace

TCatchScreenForm::TCatchScreenForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("CatchScreenForm"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  ResetSelection();
}

TCatchScreenForm::~TCatchScreenForm() = default;

QString TCatchScreenForm::SaveFilter() { return UIText(STR_CS_SaveFilter); }

QByteArray TCatchScreenForm::FormatOf(const QString& AFileName) {
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  if (ext == QStringLiteral("png")) return "PNG";
  if (ext == QStringLiteral("jpg")) return "JPG";
  if (ext == QStringLiteral("bmp")) return "BMP";
  return {};
}

void TCatchScreenForm::SetGrabber(std::function<QImage()> AGrabber) { gGrabber = std::move(AGrabber); }

QImage TCatchScreenForm::GrabScreen() {
  if (gGrabber) return gGrabber();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QImage image = screen->grabWindow(0).toImage();
  return image.isNull() ? PortalScreenshot() : image;
}

QImage TCatchScreenForm::PortalScreenshot(int ATimeoutMs) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return {};
  // The request's object path is known before the call, so the answer cannot be missed.
  const QString token = QStringLiteral("tessaloon") + QUuid::createUuid().toString(QUuid::Id128);
  QString sender = bus.baseService();
  sender.remove(0, 1).replace(u'.', u'_');
  const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  TPortalAnswer answer;
  const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
  if (!bus.connect(service, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &answer,
                   SLOT(Response(uint, QVariantMap))))
    return {};
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                     QStringLiteral("Screenshot"));
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
  const QDBusMessage reply = bus.call(call, QDBus::Block, ATimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    bus.disconnect(service, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &answer,
                   SLOT(Response(uint, QVariantMap)));
    return {};
  }
  QTimer::singleShot(ATimeoutMs, &answer.Loop, &QEventLoop::quit);
  answer.Loop.exec();
  bus.disconnect(service, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), &answer,
                 SLOT(Response(uint, QVariantMap)));
  return TakePortalPicture(answer.Uri);
}

QImage TCatchScreenForm::TakePortalPicture(const QString& AUri) {
  const QUrl url(AUri);
  if (!url.isLocalFile()) return {};
  const QString file = url.toLocalFile();
  const QImage image(file);
  // A full-screen picture of whatever was on the screen must not stay behind in the
  // user's pictures: it was written for this request alone. Only a plain file goes.
  const QFileInfo info(file);
  if (!image.isNull() && info.isFile() && !info.isSymLink() && !QFile::remove(file))
    logger().Warning(QStringLiteral("The screenshot file could not be deleted: %s"), {file});
  return image;
}

void TCatchScreenForm::DrawArrow(QImage& AImage, const QPoint& APos) {
  // The standard arrow, tip first, white with a black edge. APos and the arrow are in
  // logical pixels: the painter scales them by the picture's device pixel ratio.
  static const QPolygon kArrow({QPoint(0, 0), QPoint(0, 16), QPoint(4, 12), QPoint(7, 19), QPoint(9, 18),
                                QPoint(6, 11), QPoint(11, 11)});
  QPainter p(&AImage);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawPolygon(kArrow.translated(APos));
}

bool TCatchScreenForm::CatchFullScreen(const TVariant& ACatchTo, bool AWithCursor) {
  qvExc::Assert(ACatchTo.IsEmpty() || ACatchTo.IsText(), QStringLiteral("ACatchTo should be Unassigned or Empty string"));
  const QImage image = GrabScreen();
  if (image.isNull()) {
    qvExc::ShowWarningMsg(UIText(STR_CS_NotAvailable));
    return false;
  }
  std::optional<QPoint> cursor;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QPoint pos = QCursor::pos(screen);
    if (screen->geometry().contains(pos)) cursor = pos - screen->geometry().topLeft();
    setGeometry(screen->geometry());
  }
  SetFrozenImage(image, ACatchTo, AWithCursor, cursor);
  // The cross-hair at the pointer from the start: the frozen picture looks like the live
  // screen, and nothing else would show that the capture is waiting for its corners.
  if (cursor) FMouse = *cursor;
  qvExc::MsgBeep();
  return true;
}

void TCatchScreenForm::SetFrozenImage(const QImage& AImage, const TVariant& ACatchTo, bool AWithCursor,
                                      std::optional<QPoint> ACursor) {
  FCatchTo = ACatchTo;
  FWithCursor = AWithCursor;
  FFrozen = AImage.convertToFormat(QImage::Format_RGB32);
  // The cursor is in logical pixels; a scaled screen's picture has more device pixels.
  const QRect logical(QPoint(0, 0), FFrozen.deviceIndependentSize().toSize());
  if (FWithCursor && ACursor && logical.contains(*ACursor)) DrawArrow(FFrozen, *ACursor);
  setWindowState(windowState() | Qt::WindowFullScreen);
  ResetSelection();
  update();
}

void TCatchScreenForm::SetOverlayProbe(std::function<bool(const QWidget*)> AProbe) {
  gOverlayProbe = std::move(AProbe);
}

bool TCatchScreenForm::CoversScreen(const QWidget* AWindow) {
  const QWindow* w = AWindow ? AWindow->windowHandle() : nullptr;
  if (!w || !w->isExposed() || !w->screen()) return false;
  return w->geometry().contains(w->screen()->geometry());
}

int TCatchScreenForm::ShowOverScreen(int AWaitMs) {
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  const auto probe = gOverlayProbe ? gOverlayProbe : &CoversScreen;
  // The window system maps and sizes the window a moment after it is asked to.
  for (QDeadlineTimer wait(AWaitMs); !probe(this);) {
    if (!isVisible()) return result();  // closed meanwhile
    if (wait.hasExpired()) {
      hide();
      qvExc::ShowWarningMsg(UIText(STR_CS_CannotShow));
      setResult(mrCancel);
      return mrCancel;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return exec();
}

void TCatchScreenForm::ResetSelection() {
  FIsSelecting = false;
  FX1 = FY1 = FX2 = FY2 = -1;
}

bool TCatchScreenForm::SavePicture() {
  if (FCatchTo.IsEmpty()) {
    QGuiApplication::clipboard()->setImage(FBitmap);
    return true;
  }
  if (!FCatchTo.IsText()) qvExc::RaiseUnhandled(QStringLiteral("TCatchScreenForm.SavePicture"));
  const bool ask = FCatchTo.AsString().isEmpty();
  QString file = FCatchTo.AsString();
  for (;;) {
    if (ask && !qvDesktopSvc::Desktop().SelectSaveFile(file, TCU::QtFileFilter(SaveFilter()), QString(), file,
                                                       QString(), QStringLiteral("bmp")))
      return false;
    const QByteArray format = FormatOf(file);
    if (format.isEmpty()) {
      // Only the three formats of the filter can be written: the user may choose again.
      qvExc::ShowWarningMsg(UIText(STR_CS_BadExtension), {file});
      if (!ask) return false;
      continue;
    }
    // Written beside the target and moved over it only when whole: a failed write keeps
    // the file it would have replaced.
    QSaveFile out(file);
    QImageWriter writer(&out, format);
    bool saved = false;
    try {
      saved = out.open(QIODevice::WriteOnly) && writer.write(FBitmap) && qvFsSync::Commit(out);
    } catch (const Exception&) {
      saved = false;  // written, but its folder could not be synced
    }
    if (!saved) qvExc::ShowWarningMsg(UIText(STR_CS_SaveFailed), {file});
    return saved;
  }
}

void TCatchScreenForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, FFrozen);
  p.setPen(kAqua);
  p.setBrush(Qt::NoBrush);
  if (FMouse.x() < 0) return;
  if (FIsSelecting)
    p.drawRect(QRect(QPoint(FX1, FY1), FMouse).normalized());
  else {
    p.drawLine(FMouse.x(), 0, FMouse.x(), height());
    p.drawLine(0, FMouse.y(), width(), FMouse.y());
  }
}

void TCatchScreenForm::mouseMoveEvent(QMouseEvent* AEvent) {
  FMouse = AEvent->position().toPoint();
  update();
}

void TCatchScreenForm::mousePressEvent(QMouseEvent* AEvent) {
  const QPoint pos = AEvent->position().toPoint();
  FMouse = pos;
  if (AEvent->button() == Qt::LeftButton) {
    if (!FIsSelecting) {
      FIsSelecting = true;
      FX1 = pos.x();
      FY1 = pos.y();
      update();
      return;
    }
    // A second click in the first one's row or column picks nothing: it is ignored and
    // the selection goes on.
    if (pos.x() == FX1 || pos.y() == FY1) return;
    FX2 = pos.x();
    FY2 = pos.y();
    // The clicks are in logical pixels, the frozen picture in device pixels.
    const qreal dpr = FFrozen.devicePixelRatio();
    const int left = qRound(std::min(FX1, FX2) * dpr), top = qRound(std::min(FY1, FY2) * dpr);
    const int right = qRound(std::max(FX1, FX2) * dpr), bottom = qRound(std::max(FY1, FY2) * dpr);
    FBitmap = FFrozen.copy(QRect(left, top, right - left, bottom - top));
    FBitmap.setDevicePixelRatio(1);
    done(SavePicture() ? mrOk : mrCancel);
  } else if (AEvent->button() == Qt::RightButton && FIsSelecting) {
    ResetSelection();
    update();
  }
}

void TCatchScreenForm::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) {
    done(mrCancel);
    return;
  }
  TQuorvForm::keyPressEvent(AEvent);
}

#include "tlCatchScreenFm.moc"
