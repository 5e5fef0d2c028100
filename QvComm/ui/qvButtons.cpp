/*
 * Keeps buttons in step with the actions they are bound to. Bind links both directions and then
 * calls ActionChange, which also runs on later changes of the action: it copies caption, hint and
 * state, works out the pictures, and clears the caption again on a glyph-only button. The tool
 * buttons hold their pictures as one strip in FGlyph, cut by FNumGlyphs, so those two must change
 * together; the push button picks from its own list by index.
 */
#include "ui/qvButtons.h"

#include <QHBoxLayout>

#include <QPainter>

namespace qvButtons {

QHBoxLayout* NewOkCancelRow(QWidget* AOwner, TqvButton*& AOk, TqvButton*& ACancel) {
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  AOk = new TqvButton(AOwner);
  AOk->setObjectName(QStringLiteral("btnOk"));
  AOk->setDefault(true);
  ACancel = new TqvButton(AOwner);
  ACancel->setObjectName(QStringLiteral("btnCancel"));
  row->addWidget(AOk);
  row->addWidget(ACancel);
  return row;
}

// Only a complete pair counts: index 3 in a list of 4 has no picture after it, so the result is 1.
// For 16x16 pictures the strip is 32x16, the disabled one starting at x = 16.
int CopyActionImage2(QAction* AAction, QPixmap& AGlyph) {
  auto* action = qobject_cast<TqvAction*>(AAction);
  if (!action) return 1;
  const QList<QPixmap>& images = action->Images();
  const int index = action->ImageIndex();
  if (images.isEmpty() || index < 0 || index >= images.size() || !action->UseDisabledIcon() ||
      index + 1 >= images.size())
    return 1;
  const QSize size = images[index].size();
  QPixmap glyph(size.width() * 2, size.height());
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  p.drawPixmap(0, 0, images[index]);
  p.drawPixmap(size.width(), 0, images[index + 1]);
  p.end();
  AGlyph = glyph;
  return 2;
}

}  // namespace qvButtons

// A count below 1 is taken as 1, which keeps the division valid. With a single picture Qt derives
// the disabled look from the normal one.
QIcon GlyphIcon(const QPixmap& AGlyph, int ANumGlyphs) {
  if (AGlyph.isNull()) return {};
  const int n = std::max(ANumGlyphs, 1);
  const int w = AGlyph.width() / n;
  QIcon icon;
  icon.addPixmap(AGlyph.copy(0, 0, w, AGlyph.height()), QIcon::Normal);
  if (n >= 2) icon.addPixmap(AGlyph.copy(w, 0, w, AGlyph.height()), QIcon::Disabled);
  return icon;
}

namespace {
// A glyph of several pictures reduced to its first one.
QPixmap FirstPicture(const QPixmap& AGlyph, int ANumGlyphs) {
  if (AGlyph.isNull() || ANumGlyphs <= 1) return AGlyph;
  return AGlyph.copy(0, 0, AGlyph.width() / ANumGlyphs, AGlyph.height());
}
}  // namespace

// ---------------------------------------------------------------------------
// TqvActionBinding

TqvActionBinding::~TqvActionBinding() {
  // The lambdas hold this binding, so the links must go with it. The button classes list their
  // widget base first, so the widget still exists here.
  QObject::disconnect(FChanged);
  QObject::disconnect(FClicked);
}

// Drops the earlier links first, so a rebound button no longer follows the old action. A null
// action only unbinds and leaves the button's look as it was. ACheckDefaults reaches just the
// ActionChange call made here; later changes pass false.
void TqvActionBinding::Bind(QAbstractButton* AButton, QAction* AAction, bool ACheckDefaults) {
  QObject::disconnect(FChanged);
  QObject::disconnect(FClicked);
  FAction = AAction;
  if (!AAction) return;
  FChanged = QObject::connect(AAction, &QAction::changed, AButton, [this] {
    if (FAction) ActionChange(FAction, false);
  });
  FClicked = QObject::connect(AButton, &QAbstractButton::clicked, AAction, [this] {
    if (FAction) FAction->trigger();
  });
  ActionChange(AAction, ACheckDefaults);
}

void TqvActionBinding::ApplyControlDefaults(QAbstractButton* AButton, QAction* AAction) {
  AButton->setText(AAction->text());
  AButton->setToolTip(AAction->toolTip());
  AButton->setEnabled(AAction->isEnabled());
  AButton->setVisible(AAction->isVisible());
}

// ---------------------------------------------------------------------------
// TqvSpeedButton

TqvSpeedButton::TqvSpeedButton(QWidget* AParent) : QToolButton(AParent) {
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TqvSpeedButton::SetGlyphOnly(bool AValue) {
  FGlyphOnly = AValue;
  if (AValue) setText(QString());
}

void TqvSpeedButton::SetGlyph(const QPixmap& AGlyph) {
  FGlyph = AGlyph;
  setIcon(GlyphIcon(FGlyph, FNumGlyphs));
}

void TqvSpeedButton::ActionChange(QAction* ASender, bool) {
  // What a speed button takes from any action: its caption, hint, state and, while the
  // button has no glyph of its own, the action's picture.
  ApplyControlDefaults(this, ASender);
  if (ASender->isCheckable()) {
    setCheckable(true);
    setChecked(ASender->isChecked());
  }
  // Back to one picture before asking the action again: if it no longer offers a pair,
  // CopyActionImage2 leaves the glyph alone and returns 1, and a 32x16 strip would be drawn as one
  // wide picture.
  if (FNumGlyphs > 1) {
    FGlyph = FirstPicture(FGlyph, FNumGlyphs);
    FNumGlyphs = 1;
  }
  if (FGlyph.isNull()) {
    auto* action = qobject_cast<TqvAction*>(ASender);
    if (action && action->ImageIndex() >= 0 && action->ImageIndex() < action->Images().size())
      FGlyph = action->Images()[action->ImageIndex()];
    else if (!ASender->icon().isNull())
      FGlyph = ASender->icon().pixmap(iconSize());
  }
  const int n = qvButtons::CopyActionImage2(ASender, FGlyph);
  if (n != FNumGlyphs) FNumGlyphs = n;
  if (!FGlyph.isNull()) setIconSize(QSize(FGlyph.width() / FNumGlyphs, FGlyph.height()));
  setIcon(GlyphIcon(FGlyph, FNumGlyphs));
  if (FGlyphOnly) setText(QString());
}

// ---------------------------------------------------------------------------
// TqvArrowButton

TqvArrowButton::TqvArrowButton(QWidget* AParent) : QToolButton(AParent) {
  setPopupMode(QToolButton::MenuButtonPopup);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TqvArrowButton::SetAction(QAction* AAction, bool ACheckDefaults) {
  if (AAction) {
    // Recorded before Bind, whose ActionChange then finds no difference and leaves the button's
    // down state and group index as they are.
    FActionChecked = AAction->isChecked();
    auto* action = qobject_cast<TqvAction*>(AAction);
    FActionGroup = action ? action->GroupIndex() : 0;
  }
  Bind(this, AAction, ACheckDefaults);
}

void TqvArrowButton::SetGlyphOnly(bool AValue) {
  FGlyphOnly = AValue;
  if (AValue) setText(QString());
}

void TqvArrowButton::SetGlyph(const QPixmap& AGlyph) {
  FGlyph = AGlyph;
  setIcon(GlyphIcon(FGlyph, FNumGlyphs));
}

void TqvArrowButton::SetGroupIndex(int AValue) {
  FGroupIndex = AValue;
  setCheckable(AValue != 0);
}

void TqvArrowButton::SetDown(bool AValue) {
  // Qt ignores setChecked on a button that is not checkable.
  setCheckable(true);
  setChecked(AValue);
}

// During ActionChange FActionChecked still holds the action's previous state, so this tells
// whether button and action agreed before the change. The test must come before the new state is
// stored.
bool TqvArrowButton::IsCheckedLinked() const {
  return Action() && FGroupIndex != 0 && FAllowAllUp && FActionChecked == Down();
}

bool TqvArrowButton::IsGroupIndexLinked() const {
  return Action() && FActionGroup == FGroupIndex;
}

void TqvArrowButton::ActionChange(QAction* ASender, bool) {
  auto* action = qobject_cast<TqvAction*>(ASender);
  if (action && !action->Images().isEmpty() && action->ImageIndex() >= 0 &&
      action->ImageIndex() < action->Images().size()) {
    if (FNumGlyphs > 1) FGlyph = FirstPicture(FGlyph, FNumGlyphs);
    FNumGlyphs = qvButtons::CopyActionImage2(ASender, FGlyph);
    if (!FGlyph.isNull()) setIconSize(QSize(FGlyph.width() / FNumGlyphs, FGlyph.height()));
    setIcon(GlyphIcon(FGlyph, FNumGlyphs));
  }
  ApplyControlDefaults(this, ASender);
  // The action link: the down state and the group index follow the action only while
  // they were linked to it.
  const bool checked = ASender->isChecked();
  if (checked != FActionChecked) {
    if (IsCheckedLinked()) SetDown(checked);
    FActionChecked = checked;
  }
  const int group = action ? action->GroupIndex() : 0;
  // With both at 2, an action moving to 3 takes the button along; a button set to 5 keeps 5.
  if (group != FActionGroup) {
    if (IsGroupIndexLinked()) SetGroupIndex(group);
    FActionGroup = group;
  }
  if (FGlyphOnly) setText(QString());
}

// ---------------------------------------------------------------------------
// TqvButton

TqvButton::TqvButton(QWidget* AParent) : QPushButton(AParent) {}

void TqvButton::SetGlyphOnly(bool AValue) {
  FGlyphOnly = AValue;
  if (AValue) setText(QString());
}

void TqvButton::SetImages(const QList<QPixmap>& AImages) {
  FImages = AImages;
  UpdatePictures();
}

void TqvButton::SetImageIndex(int AValue) {
  FImageIndex = AValue;
  UpdatePictures();
}

void TqvButton::SetDisabledImageIndex(int AValue) {
  FDisabledImageIndex = AValue;
  UpdatePictures();
}

// Each setter runs this, so the list and the indexes may be set in any order. An invalid normal
// index clears the icon even when the disabled index is valid.
void TqvButton::UpdatePictures() {
  if (FImages.isEmpty() || FImageIndex < 0 || FImageIndex >= FImages.size()) {
    setIcon(QIcon());
    return;
  }
  QIcon icon;
  icon.addPixmap(FImages[FImageIndex], QIcon::Normal);
  if (FDisabledImageIndex >= 0 && FDisabledImageIndex < FImages.size())
    icon.addPixmap(FImages[FDisabledImageIndex], QIcon::Disabled);
  setIcon(icon);
}

// With ACheckDefaults an index already set on the button is kept, -1 meaning not set. Otherwise an
// action with index 4 gives 4 and 5, looked up in the button's own list. An action without a
// picture (-1) gives -1 and 0, and UpdatePictures then shows none.
void TqvButton::ActionChange(QAction* ASender, bool ACheckDefaults) {
  ApplyControlDefaults(this, ASender);
  auto* action = qobject_cast<TqvAction*>(ASender);
  if (action && (!ACheckDefaults || FImageIndex == -1)) FImageIndex = action->ImageIndex();
  if (action && (!ACheckDefaults || FDisabledImageIndex == -1)) FDisabledImageIndex = action->ImageIndex() + 1;
  UpdatePictures();
  if (FGlyphOnly) setText(QString());
}
