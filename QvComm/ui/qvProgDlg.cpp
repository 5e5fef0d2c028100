#include "ui/qvProgDlg.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>

#include "base/qvExc.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/tlShellIntf.h"
#include "system/qvCommUtils.h"
#include "system/qvLongWork.h"
#include "values/qvUniStr.h"

namespace {

// Process-wide state: the one dialog, the cancel state (it outlives the dialog until
// the next one opens) and the tick source.
TqvProgressDialog* gDialog = nullptr;
TqvProgressDialog::TCancelState gCancelState = TqvProgressDialog::csNone;
// The operation that opened the dialog processes events at each step: for as long as the
// dialog is open, nothing else joins it (held messages, waiting idle work).
std::unique_ptr<TqvLongWork> gDialogWork;

std::uint32_t SystemTick() { return static_cast<std::uint32_t>(TCU::TickCount64()); }

TqvProgressDialog::TTickSource& TickSource() {
  static TqvProgressDialog::TTickSource source = SystemTick;
  return source;
}

std::uint32_t Now() { return TickSource()(); }

constexpr int kClientWidth = 316;
constexpr int kClientHeight = 165;
constexpr int kImageLeft = 16;
constexpr int kImageTop = 12;
constexpr int kBarHeight = 16;
constexpr int kButtonHeight = 25;
constexpr int kCancelWidth = 75;
constexpr int kConfWidth = 97;
// Distance of the buttons' left edges from the right edge of the client area (they
// are anchored top-right: 316 - 224 and 316 - 112).
constexpr int kCancelRight = kClientWidth - 224;
constexpr int kConfRight = kClientWidth - 112;
constexpr std::uint32_t kDisarmMs = 3000;

QString CancelText() { return qvMls::UIText(STR_Cancel); }
QString ContinueText() { return TSH::SimpleText(qvMls::UIText(STR_Continue)); }

}  // namespace

TqvProgressDialog::TqvProgressDialog() : QDialog(nullptr) {
  setObjectName(QStringLiteral("TqvProgressDialog"));
  // No border icons: the dialog closes only with its operation; it stays above the application's windows.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setModal(false);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setTextVisible(false);
  pbProgress->setGeometry(16, 88, 284, kBarHeight);

  imProgress = new QLabel(this);
  imProgress->setObjectName(QStringLiteral("imProgress"));
  imProgress->setGeometry(kImageLeft, kImageTop, 48, 48);
  imProgress->hide();

  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->move(16, 70);

  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(224, 124, kCancelWidth, kButtonHeight);
  btnCancel->setAutoDefault(false);

  btnConfCancel = new QPushButton(this);
  btnConfCancel->setObjectName(QStringLiteral("btnConfCancel"));
  btnConfCancel->setGeometry(112, 124, kConfWidth, kButtonHeight);
  btnConfCancel->setAutoDefault(false);
  btnConfCancel->hide();

  tmProgress = new QTimer(this);
  tmProgress->setObjectName(QStringLiteral("tmProgress"));
  tmProgress->setInterval(static_cast<int>(kDisarmMs));
  tmProgress->setSingleShot(true);

  connect(btnCancel, &QPushButton::clicked, this, &TqvProgressDialog::btnCancelClick);
  connect(btnConfCancel, &QPushButton::clicked, this, &TqvProgressDialog::btnConfCancelClick);
  connect(tmProgress, &QTimer::timeout, this, &TqvProgressDialog::tmProgressTimer);

  setFixedSize(kClientWidth, kClientHeight);
}

TqvProgressDialog::~TqvProgressDialog() = default;

// ---------------------------------------------------------------------------
// Class operations

void TqvProgressDialog::ShowDialogEx(const QString& ACaption, const QString& ALabel, std::uint32_t AThreshold,
                                     bool AShowCancel, const QPixmap* AImage, bool ATransparent, int AMin,
                                     int AMax, int APosition, bool ASmooth) {
  Q_UNUSED(ASmooth);
  qvExc::Verify(gDialog == nullptr, QStringLiteral("Only one visible progress dialog is allowed at anytime"));
  gCancelState = csNone;
  gDialog = new TqvProgressDialog();
  gDialogWork = std::make_unique<TqvLongWork>();
  TqvProgressDialog& d = *gDialog;
  d.FShowBegin = Now();
  d.FThreshold = AThreshold;

  d.setWindowTitle(ACaption);
  d.lblStatus->setText(ALabel);
  d.pbProgress->setRange(AMin, AMax);
  d.pbProgress->setValue(std::clamp(APosition, AMin, std::max(AMin, AMax)));
  if (AImage && !AImage->isNull()) {
    d.FPicture = *AImage;
    if (ATransparent && !d.FPicture.hasAlphaChannel()) {
      const QImage img = d.FPicture.toImage();
      d.FPicture.setMask(d.FPicture.createMaskFromColor(img.pixelColor(0, img.height() - 1)));
    }
    d.imProgress->setPixmap(d.FPicture);
    d.imProgress->resize(d.FPicture.size());  // sizes to its picture
  }
  d.btnCancel->setVisible(AShowCancel);
  d.btnCancel->setText(CancelText());
  d.btnConfCancel->setText(qvMls::UIText(STR_SureToCancel));

  d.LayoutDialog(ACaption);
  if (AThreshold == 0) d.ShowIt();
}

void TqvProgressDialog::ShowDialog(const QString& ACaption, const QString& AText, std::uint32_t AThreshold) {
  ShowDialogEx(ACaption, AText, AThreshold, true /*AShowCancel*/, nullptr, false, 0, 100, 0, false);
}

int TqvProgressDialog::StepProgress(const QString& AText, const TVarRecs& Args, int AStep) {
  if (gDialog == nullptr || gCancelState == csConfirmed) return -1;
  QPointer<TqvProgressDialog> d = gDialog;

  const QString text = Format(AText, Args);
  if (!text.isEmpty()) {
    d->lblStatus->setText(text + QStringLiteral("        "));
    d->lblStatus->resize(d->lblStatus->width(), d->lblStatus->fontMetrics().height());
  }

  const int lo = d->pbProgress->minimum();
  const int hi = d->pbProgress->maximum();
  // An empty range has nothing to wrap around: the bar stays at its minimum rather than
  // dividing by zero.
  const int pos = hi > lo ? lo + (d->pbProgress->value() + AStep) % (hi - lo) : lo;
  d->pbProgress->setValue(pos);

  d->CheckDisarm();
  if (d->isVisible()) {
    d->repaint();
  } else if (Now() - d->FShowBegin > d->FThreshold) {
    d->ShowIt();
  }

  // Until the dialog shows, the user's keys and clicks wait for the operation's end: the
  // windows are still enabled, and a command started now would run inside this one.
  // Once it shows, the other windows are disabled and its own buttons must answer.
  QCoreApplication::processEvents(d->isVisible() ? QEventLoop::AllEvents
                                                 : QEventLoop::ExcludeUserInputEvents);
  return pos;
}

int TqvProgressDialog::StepProgress() { return StepProgress(QString(), {}, 1); }

bool TqvProgressDialog::Cancelled() { return gCancelState == csConfirmed; }

void TqvProgressDialog::CloseDialog() {
  if (gDialog == nullptr) return;
  TqvProgressDialog* d = gDialog;
  gDialog = nullptr;
  d->tmProgress->stop();
  d->hide();
  d->EnableDisabled();
  delete d;
  // The operation may not be over (its caller still finishes it): the windows are
  // enabled again, but what the user did meanwhile waits for the event loop.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  gDialogWork.reset();
}

bool TqvProgressDialog::GetIsRunning() { return gDialog != nullptr; }

bool TqvProgressDialog::GetDlgVisible() { return gDialog != nullptr && gDialog->isVisible(); }

TqvProgressDialog::TTickSource TqvProgressDialog::SetTickSource(TTickSource ASource) {
  TTickSource previous = std::move(TickSource());
  TickSource() = ASource ? std::move(ASource) : TTickSource(SystemTick);
  return previous;
}

int TqvProgressDialog::exec() { qvExc::RaiseUnsupported(QStringLiteral("TqvProgressDialog.ShowModal")); }

// ---------------------------------------------------------------------------
// Layout, showing, painting

void TqvProgressDialog::LayoutDialog(const QString& ACaption) {
  // A caption gives a tool window with a title bar; none gives a dialog border
  // without one. The frame is the window manager's, so only the client area is sized.
  Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint;
  flags |= ACaption.isEmpty() ? Qt::WindowFlags(Qt::Dialog) : (Qt::Tool | Qt::WindowTitleHint);
  setWindowFlags(flags);

  int clientWidth = kClientWidth;
  int y = 12;
  if (!FPicture.isNull()) {
    y = imProgress->y() + imProgress->height() + 12;
    if (clientWidth - 2 * imProgress->x() < FPicture.width())
      clientWidth = FPicture.width() + 2 * imProgress->x();
  }
  lblStatus->setGeometry(16, y, clientWidth - 32, lblStatus->fontMetrics().height());
  pbProgress->setGeometry(16, lblStatus->y() + lblStatus->height() + 8, clientWidth - 32, kBarHeight);
  const int buttonTop = pbProgress->y() + pbProgress->height() + 16;
  btnCancel->setGeometry(clientWidth - kCancelRight, buttonTop, kCancelWidth, kButtonHeight);
  btnConfCancel->setGeometry(clientWidth - kConfRight, buttonTop, kConfWidth, kButtonHeight);
  setFixedSize(clientWidth, btnCancel->y() + btnCancel->height() + 16);

  // Centred on the main window, or on the screen when there is none.
  QRect area;
  if (IZorvikForm* main = tlShellIntf::MainForm(); main && main->Window())
    area = main->Window()->frameGeometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
  update();
}

void TqvProgressDialog::ShowIt() {
  try {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == this || !w->isVisible() || !w->isEnabled()) continue;
      w->setEnabled(false);
      FDisabledWindows.append(w);
    }
    show();
    repaint();
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("TqvProgressDialog.ShowIt"), {},
                 TqvLogLevel::llError);
    EnableDisabled();
  }
}

void TqvProgressDialog::EnableDisabled() {
  const QList<QPointer<QWidget>> windows = std::move(FDisabledWindows);
  FDisabledWindows.clear();
  for (const QPointer<QWidget>& w : windows)
    if (w) w->setEnabled(true);
}

void TqvProgressDialog::paintEvent(QPaintEvent* AEvent) {
  QDialog::paintEvent(AEvent);
  if (FPicture.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(imProgress->pos(), FPicture);
}

// The user cannot close the dialog: the operation that opened it does.
void TqvProgressDialog::closeEvent(QCloseEvent* AEvent) { AEvent->ignore(); }

void TqvProgressDialog::reject() {}

// ---------------------------------------------------------------------------
// Two-step cancel

void TqvProgressDialog::btnCancelClick() {
  switch (gCancelState) {
    case csNone:
      gCancelState = csAsked;
      btnCancel->setText(ContinueText());
      btnConfCancel->show();
      FArmedAt = Now();
      tmProgress->start();
      break;
    case csAsked:
      Disarm();
      break;
    case csConfirmed:
      break;
  }
}

void TqvProgressDialog::btnConfCancelClick() {
  tmProgress->stop();
  if (gCancelState == csAsked) gCancelState = csConfirmed;
}

void TqvProgressDialog::tmProgressTimer() {
  tmProgress->stop();
  if (gCancelState == csAsked) Disarm();
}

void TqvProgressDialog::Disarm() {
  gCancelState = csNone;
  btnCancel->setText(CancelText());
  btnConfCancel->hide();
  tmProgress->stop();
}

// The timer disarms on the system's clock; a step checks the tick source as well, so
// the disarm follows whatever clock the dialog runs on.
void TqvProgressDialog::CheckDisarm() {
  if (gCancelState == csAsked && Now() - FArmedAt >= kDisarmMs) Disarm();
}
