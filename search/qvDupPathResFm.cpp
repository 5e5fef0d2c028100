/*
 * Builds a fixed-layout dialog that shows a path split into folder and file name and collects one
 * of four answers plus a check box state. Data enters and leaves through the record behind Param2:
 * FormCreate reads it and done writes it back. Button clicks and reject both pass through done, so
 * the record is filled on each of these ways out.
 */
#include "qvDupPathResFm.h"

#include "base/qvMls.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

using qvMls::UIText;

TDupPathResForm::TDupPathResForm(QWidget* AOwner, void* P2, void* P3) : TQuorvForm(AOwner, P2, P3) {
  setObjectName(QStringLiteral("DupPathResForm"));
  setWindowTitle(UIText(STR_DPR_Caption));
  // A dialog border of a fixed client size; Qt centres a modal dialog on its owner.
  setFixedSize(521, 185);
  setSizeGripEnabled(false);

  lblPrompt = new QLabel(UIText(STR_DPR_Prompt), this);
  lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
  lblPrompt->setGeometry(16, 12, 489, 20);
  QFont bold = lblPrompt->font();
  bold.setBold(true);
  lblPrompt->setFont(bold);

  // ALabel is a reference to the member pointer, so each call fills the label member and returns
  // the field.
  auto edit = [this](const QString& AName, int AY, QLabel*& ALabel, int ACaption) {
    ALabel = new QLabel(UIText(ACaption), this);
    ALabel->setGeometry(16, AY + 3, 90, 20);
    auto* e = new QLineEdit(this);
    e->setObjectName(AName);
    e->setGeometry(110, AY, 395, 24);
    e->setReadOnly(true);
    ALabel->setBuddy(e);
    return e;
  };
  edtFolder = edit(QStringLiteral("edtFolder"), 40, lblFolder, STR_DPR_FolderName);
  edtFileName = edit(QStringLiteral("edtFileName"), 70, lblFileName, STR_DPR_FileName);

  chkFellowThis = new QCheckBox(UIText(STR_DPR_FellowThis), this);
  chkFellowThis->setObjectName(QStringLiteral("chkFellowThis"));
  // Sized to its caption: the glyph, the spacing and the text.
  QStyleOptionButton opt;
  opt.initFrom(chkFellowThis);
  const int glyph = chkFellowThis->style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, chkFellowThis) +
                    chkFellowThis->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, chkFellowThis);
  // For example, a 13 pixel glyph, 6 of spacing and a 100 pixel text give a width of 13 + 6 + 100
  // + 4 = 123, so a longer translation widens the box.
  chkFellowThis->setGeometry(
      110, 102, glyph + chkFellowThis->fontMetrics().horizontalAdvance(chkFellowThis->text()) + 4, 20);

  grpResolve = new QGroupBox(this);
  grpResolve->setObjectName(QStringLiteral("grpResolve"));
  grpResolve->setGeometry(16, 128, 372, 48);
  auto button = [](QWidget* AParent, const QString& AName, int ACaption, int AX, int AY) {
    auto* b = new QPushButton(UIText(ACaption), AParent);
    b->setObjectName(AName);
    b->setGeometry(AX, AY, 110, 28);
    // Qt makes push buttons in a dialog auto-default, so Enter could press one of them; with this
    // off, Enter chooses no answer.
    b->setAutoDefault(false);
    return b;
  };
  btnOverride = button(grpResolve, QStringLiteral("btnOverride"), STR_DPR_Override, 10, 12);
  btnRename = button(grpResolve, QStringLiteral("btnRename"), STR_DPR_Rename, 131, 12);
  btnShip = button(grpResolve, QStringLiteral("btnShip"), STR_DPR_Ignore, 252, 12);
  // Its parent is the form, not the group box: y 140 equals the group's 128 plus the 12 used
  // inside it, so the four buttons form one row.
  btnAbort = button(this, QStringLiteral("btnAbort"), STR_DPR_Abort, 395, 140);

  connect(btnOverride, &QPushButton::clicked, this, [this] { done(kOverride); });
  connect(btnRename, &QPushButton::clicked, this, [this] { done(kRename); });
  connect(btnShip, &QPushButton::clicked, this, [this] { done(kIgnore); });
  connect(btnAbort, &QPushButton::clicked, this, [this] { done(kAbort); });
}

void TDupPathResForm::FormCreate() {
  const auto* rec = static_cast<const TDupPathResFormRec*>(Param2());
  if (!rec) return;
  const QFileInfo fi(rec->FullPath);
  edtFolder->setText(fi.path());
  edtFileName->setText(fi.fileName());
}

void TDupPathResForm::done(int AResult) {
  if (auto* rec = static_cast<TDupPathResFormRec*>(Param2())) {
    // Stored before the base call, which ends the modal loop, so a caller that reads the record
    // afterwards finds both values set.
    rec->FellowThis = chkFellowThis->isChecked();
    rec->MResult = AResult;
  }
  TQuorvForm::done(AResult);
}

// QDialog::reject would end with 0, which is none of the four results.
void TDupPathResForm::reject() { done(kAbort); }
