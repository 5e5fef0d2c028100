// TqvProgressDialog: the one progress dialog of the process, for long operations
// that run on the main thread (packaging, restore, vacuum, upgrade, cloning,
// imports). The operation drives it through the class operations only:
//
//   TqvProgressDialog::ShowDialog(caption, text, 1000);
//   TqvGuard g; g.GuardFinally([] {}, [] { TqvProgressDialog::CloseDialog(); });
//   for (...) { if (TqvProgressDialog::StepProgress() < 0) break; ... }
//
// The dialog stays hidden until a step finds its threshold passed, so short runs
// show nothing. Each step processes pending events, which is where clicks on its
// buttons are handled; until it shows, the user's input waits (it is not processed
// inside the operation), and while it shows, the application's other windows are
// disabled. While the dialog is open a long work (TqvLongWork) runs: posted messages
// and idle work wait for its end. Cancelling takes two clicks: the first arms a
// confirmation button that disarms itself after 3 seconds.
//
// Main thread only. Time comes from a replaceable tick source (SetTickSource), so
// tests move time forward without waiting.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "base/qvVarRecHelper.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TqvProgressDialog : public QDialog {
  Q_OBJECT
 public:
  /// The cancel state: none, asked (first click done), confirmed.
  enum TCancelState : std::uint8_t { csNone, csAsked, csConfirmed };
  /// A millisecond tick count; differences are taken modulo 2^32.
  using TTickSource = std::function<std::uint32_t()>;

  /// Opens the dialog: AThreshold ms must pass before a step shows it (0: shown at
  /// once). AImage may be null (no picture); with ATransparent a picture without an
  /// alpha channel takes the colour of its bottom-left pixel as transparent. ASmooth
  /// is accepted for callers; Qt's bar is always continuous. A dialog already open:
  /// EVerifyException "Only one visible progress dialog is allowed at anytime".
  static void ShowDialogEx(const QString& ACaption, const QString& ALabel, std::uint32_t AThreshold,
                           bool AShowCancel, const QPixmap* AImage, bool ATransparent, int AMin, int AMax,
                           int APosition, bool ASmooth);
  /// ShowDialogEx with the cancel button, no picture, range 0..100 from 0.
  static void ShowDialog(const QString& ACaption, const QString& AText, std::uint32_t AThreshold);
  /// Formats AText with Args (a non-empty result becomes the status text), advances the
  /// bar by AStep (wrapping inside the range), shows the dialog once the threshold has
  /// passed and processes pending events. -1 when no dialog is open or cancelling was
  /// confirmed; else the new position.
  static int StepProgress(const QString& AText, const TVarRecs& Args, int AStep);
  /// StepProgress with no text and step 1.
  static int StepProgress();
  /// True once the user confirmed cancelling; stays so until the next ShowDialogEx.
  static bool Cancelled();
  /// Closes and frees the dialog, enables the windows it disabled and processes
  /// pending events but the user's input; then ends its long work. Does nothing
  /// without an open dialog.
  static void CloseDialog();
  static bool GetIsRunning();
  static bool GetDlgVisible();

  /// Replaces the tick source (null restores the system's); returns the previous one.
  static TTickSource SetTickSource(TTickSource ASource);

  /// Refused: the dialog is never modal (EqvException "Unsupported or unimplemented
  /// features: TqvProgressDialog.ShowModal").
  int exec() override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void reject() override;

 private:
  TqvProgressDialog();
  ~TqvProgressDialog() override;

  void LayoutDialog(const QString& ACaption);
  void ShowIt();
  void EnableDisabled();
  void btnCancelClick();
  void btnConfCancelClick();
  void tmProgressTimer();
  void Disarm();
  void CheckDisarm();

  QProgressBar* pbProgress;
  QLabel* imProgress;  // holds the picture; hidden, the form paints it
  QLabel* lblStatus;
  QPushButton* btnCancel;
  QPushButton* btnConfCancel;
  QTimer* tmProgress;
  QPixmap FPicture;
  std::uint32_t FShowBegin = 0;
  std::uint32_t FThreshold = 0;
  std::uint32_t FArmedAt = 0;
  QList<QPointer<QWidget>> FDisabledWindows;
};
