// TCatchScreenForm: the screen-capture window. It freezes a picture of the primary
// screen, shows it frameless and full-screen, and lets the user pick a rectangle with two
// left clicks (either direction; a second click that would pick nothing is ignored, a right
// click drops the first corner, Esc cancels). The cross-hair and the rubber rectangle are
// painted in aqua over the frozen picture. The part picked goes to the clipboard or into a
// PNG, JPEG or BMP file, as the destination says; the window then closes with OK, or with
// Cancel when nothing was saved. A file is written beside its target and put in its place
// only when whole, so a failed write keeps the file it would have replaced.
//
// The screen is grabbed through QScreen::grabWindow(0) (X11). A display server that
// refuses it (Wayland) gives an empty picture: then the desktop portal's non-interactive
// screenshot is asked for over D-Bus, and when that gives none either the user is told
// that capturing is not available here and no window opens. With the cursor asked for, the standard arrow
// is drawn where the pointer is (the current cursor's own shape cannot be read). The
// cross-hair stands at the pointer from the start, so that the frozen picture is told from
// the live screen at once. Where the window cannot be shown over the whole screen (not
// mapped, or not given the screen's size) the user is told so and the capture ends instead
// of waiting in a modal loop nobody can see. Main thread only.
#pragma once

#include "base/qvVariant.h"
#include "ui/qvForms.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>

class TCatchScreenForm : public TQuorvForm {
  Q_OBJECT
 public:
  TCatchScreenForm(QWidget* AOwner, void* P2, void* P3);
  ~TCatchScreenForm() override;

  /// Freezes the screen into the form. ACatchTo: unassigned for the clipboard, a file
  /// name, or an empty string to ask for one. False (the user warned) when the screen
  /// gave no picture.
  bool CatchFullScreen(const TVariant& ACatchTo, bool AWithCursor);
  /// Freezes AImage as if it were the screen, the pointer at ACursor (none: hidden).
  void SetFrozenImage(const QImage& AImage, const TVariant& ACatchTo, bool AWithCursor,
                      std::optional<QPoint> ACursor);
  /// The primary screen's picture, empty when the display server refuses it (through
  /// the grabber installed by SetGrabber when there is one).
  static QImage GrabScreen();
  /// The screen through the desktop portal's non-interactive screenshot (for display
  /// servers that refuse a grab); empty without a session bus, a portal, or an answer
  /// within ATimeoutMs.
  static QImage PortalScreenshot(int ATimeoutMs = 10000);
  /// The picture the portal answered with (a local file's URI), read; the file the
  /// portal wrote for the request is deleted once read. Empty for another URI or a
  /// file that is no picture (which stays).
  static QImage TakePortalPicture(const QString& AUri);
  /// Installs the screen grabber (tests give a picture; null restores the screen's).
  static void SetGrabber(std::function<QImage()> AGrabber);
  /// Draws the standard arrow with its tip at APos into AImage.
  static void DrawArrow(QImage& AImage, const QPoint& APos);

  /// Shows the form over the whole screen and runs its modal loop; when the window is not
  /// shown there within AWaitMs, hides it, tells the user and gives mrCancel.
  int ShowOverScreen(int AWaitMs = 2000);
  /// Whether AWindow is shown and covers its whole screen (tests may install another
  /// probe through SetOverlayProbe; null restores this one).
  static bool CoversScreen(const QWidget* AWindow);
  static void SetOverlayProbe(std::function<bool(const QWidget*)> AProbe);

  /// Puts the picked part (Picture) where the destination says. False when the file
  /// dialog was cancelled or writing failed (the user warned).
  bool SavePicture();

  const QImage& Frozen() const { return FFrozen; }
  const QImage& Picture() const { return FBitmap; }
  bool IsSelecting() const { return FIsSelecting; }
  /// The save dialog's filter, in the design's "caption|pattern|…" form.
  static QString SaveFilter();
  /// The picture format of a file name by its lower-case extension ("PNG", "JPG",
  /// "BMP"), empty for any other.
  static QByteArray FormatOf(const QString& AFileName);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void ResetSelection();

  TVariant FCatchTo;
  bool FWithCursor = false;
  QImage FFrozen;
  QImage FBitmap;
  bool FIsSelecting = false;
  int FX1 = -1, FY1 = -1, FX2 = -1, FY2 = -1;
  QPoint FMouse{-1, -1};
};
