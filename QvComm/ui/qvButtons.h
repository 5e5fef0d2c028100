// Buttons bound to actions that take their pictures from the action and can hide their
// caption (GlyphOnly):
// - TqvSpeedButton: a flat (auto-raise) tool button; bound to a TqvAction with
//   UseDisabledIcon its glyph holds two pictures, the second shown while disabled;
// - TqvArrowButton: a tool button with a drop-down arrow part for its menu, down state
//   and group linking to its action (the search start/stop button);
// - TqvButton: a push button with its own image list and DisabledImageIndex.
// A button follows every change of its action (ActionChange). Main thread only.
#pragma once

#include "ui/qvAction.h"

#include <QPointer>
#include <QPushButton>
#include <QToolButton>

class QHBoxLayout;
class TqvButton;

namespace qvButtons {
/// The number of pictures in AGlyph: 2 when AAction is a TqvAction with UseDisabledIcon
/// whose picture and the one after it exist (AGlyph then holds both side by side, on a
/// transparent ground); otherwise 1 and AGlyph stays as it was.
int CopyActionImage2(QAction* AAction, QPixmap& AGlyph);
/// The OK and Cancel row at the foot of a dialog: right-aligned "btnOk" (the default
/// button) and "btnCancel", owned by AOwner; the caller adds the row to its layout.
QHBoxLayout* NewOkCancelRow(QWidget* AOwner, TqvButton*& AOk, TqvButton*& ACancel);
}  // namespace qvButtons

/// Binding of a button to an action: clicks trigger it, changes reach ActionChange.
class TqvActionBinding {
 public:
  virtual ~TqvActionBinding();
  QAction* Action() const { return FAction; }

 protected:
  void Bind(QAbstractButton* AButton, QAction* AAction, bool ACheckDefaults);
  /// The handling every control gets: caption, hint, enabled and visible.
  static void ApplyControlDefaults(QAbstractButton* AButton, QAction* AAction);
  virtual void ActionChange(QAction* ASender, bool ACheckDefaults) = 0;

 private:
  QPointer<QAction> FAction;
  QMetaObject::Connection FChanged, FClicked;
};

/// The icon of a glyph of ANumGlyphs pictures side by side: the first for the normal
/// look, the second (when there is one) for the disabled look.
QIcon GlyphIcon(const QPixmap& AGlyph, int ANumGlyphs);

class TqvSpeedButton : public QToolButton, public TqvActionBinding {
  Q_OBJECT
 public:
  explicit TqvSpeedButton(QWidget* AParent = nullptr);
  void SetAction(QAction* AAction, bool ACheckDefaults = false) { Bind(this, AAction, ACheckDefaults); }
  bool GlyphOnly() const { return FGlyphOnly; }
  void SetGlyphOnly(bool AValue);
  const QPixmap& Glyph() const { return FGlyph; }
  void SetGlyph(const QPixmap& AGlyph);
  int NumGlyphs() const { return FNumGlyphs; }

 protected:
  void ActionChange(QAction* ASender, bool ACheckDefaults) override;

 private:
  bool FGlyphOnly = false;
  QPixmap FGlyph;
  int FNumGlyphs = 1;
};

class TqvArrowButton : public QToolButton, public TqvActionBinding {
  Q_OBJECT
 public:
  explicit TqvArrowButton(QWidget* AParent = nullptr);
  void SetAction(QAction* AAction, bool ACheckDefaults = false);
  bool GlyphOnly() const { return FGlyphOnly; }
  void SetGlyphOnly(bool AValue);
  const QPixmap& Glyph() const { return FGlyph; }
  void SetGlyph(const QPixmap& AGlyph);
  int NumGlyphs() const { return FNumGlyphs; }
  /// Buttons of one group index (not 0) act as a group; with AllowAllUp all may be up.
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int AValue);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool AValue) { FAllowAllUp = AValue; }
  bool Down() const { return isChecked(); }
  void SetDown(bool AValue);
  /// Fires the click handler or executes the bound action.
  void Click() { click(); }

  // The action link's tests, against the action's state before its change.
  bool IsCheckedLinked() const;
  bool IsGroupIndexLinked() const;

 protected:
  void ActionChange(QAction* ASender, bool ACheckDefaults) override;

 private:
  bool FGlyphOnly = false;
  QPixmap FGlyph;
  int FNumGlyphs = 1;
  int FGroupIndex = 0;
  bool FAllowAllUp = false;
  bool FActionChecked = false;  // the action's state as last seen
  int FActionGroup = 0;
};

class TqvButton : public QPushButton, public TqvActionBinding {
  Q_OBJECT
 public:
  explicit TqvButton(QWidget* AParent = nullptr);
  void SetAction(QAction* AAction, bool ACheckDefaults = false) { Bind(this, AAction, ACheckDefaults); }
  bool GlyphOnly() const { return FGlyphOnly; }
  void SetGlyphOnly(bool AValue);
  /// The button's own image list (a button without one shows no picture).
  void SetImages(const QList<QPixmap>& AImages);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int AValue);
  int DisabledImageIndex() const { return FDisabledImageIndex; }
  void SetDisabledImageIndex(int AValue);

 protected:
  void ActionChange(QAction* ASender, bool ACheckDefaults) override;

 private:
  void UpdatePictures();
  bool FGlyphOnly = false;
  QList<QPixmap> FImages;
  int FImageIndex = -1;
  int FDisabledImageIndex = -1;
};
