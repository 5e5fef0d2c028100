/*
 * A modal dialog that creates or edits one label or label group and stores it as a row of
 * TB_KENLABEL. It works directly on the record passed in: the constructor fills the controls from
 * the record's operand, Undo fills them again, and OK checks the caption, writes the row and puts
 * a new row's id into the record. Until OK, edits touch only the controls; a change to what the
 * sample shows stamps FNeedUpdate, and a timer later redraws the sample chip from them. FCapEdit
 * points to the caption field being edited, so it must be set before loading starts.
 */
#include "tlLabelDsgn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "tlColorCodec.h"
#include "tlNodeIconFm.h"
#include "tlUtilBM.h"
#include "ui/qvEhLib.h"
#include "ui/qvLabelGroup.h"

namespace {

// The wait between the latest change and the redraw of the sample. The timer polls every 50 ms, so
// the redraw can come up to one tick later.
constexpr int kRefreshDelayMS = 100;
constexpr int kDropDownRows = 12;
constexpr int kSwatchSize = 14;
// The built-in group of the labels that belong to no group ("UnGrouped").
constexpr std::int32_t kUnGroupedId = -1;
// The first style column (FN_FRAMECOLOR) of the group statement.
constexpr int kGroupFmtCol = 7;

// Value holds blue, green and red from the high byte down: 0x0000FF is red and 0xC07000 is a blue.
// The name is kept as a text id and looked up on each call of ColorName.
struct TColorEntry {
  TColor Value;
  int TextId;
};

// The colours offered and their names, in the order the lists show them.
const TColorEntry kFontColors[] = {
    {0x0000C0, STR_LD_ColDarkRed},   {0x0000FF, STR_LD_ColRed},       {0x00C0FF, STR_LD_ColOrange},
    {0x00FFFF, STR_LD_ColYellow},    {0x50D092, STR_LD_ColLightGreen}, {0x50B000, STR_LD_ColGreen},
    {0xF0B000, STR_LD_ColLightBlue}, {0xC07000, STR_LD_ColBlue},      {0x602000, STR_LD_ColDarkBlue},
    {0xA03070, STR_LD_ColPurple},    {0x000000, STR_LD_ColBlack},
};
// No value here repeats one of the font colours. ColorName searches both tables with a single
// value, so a shared value would get the font table's name.
const TColorEntry kBackgroundColors[] = {
    {0xFFFFFF, STR_LD_ColWhite},     {0xF2F2F2, STR_LD_ColLightGray},  {0xE1ECEE, STR_LD_ColIvory},
    {0xC3D9DD, STR_LD_ColTan},       {0xF1D9C6, STR_LD_ColSteelBlue},  {0xF1E5DB, STR_LD_ColPaleBlue},
    {0xDBDBF2, STR_LD_ColRose},      {0xDDF1EA, STR_LD_ColPaleOlive},  {0xECDFE5, STR_LD_ColLavender},
    {0xF3EEDA, STR_LD_ColPaleAqua},  {0xD9E9FD, STR_LD_ColPaleOrange},
};
// The font sizes offered.
const struct {
  int Size;
  int TextId;
} kFontSizes[] = {{9, STR_Smallest}, {10, STR_Smaller}, {11, STR_Middle}, {12, STR_Bigger}, {13, STR_Biggest}};

// Takes the table by reference, so it stays an array with a known length and the range loop works
// without a separate count.
QList<TColor> Values(const auto& AEntries) {
  QList<TColor> list;
  for (const TColorEntry& e : AEntries) list << e.Value;
  return list;
}

QIcon Swatch(TColor AColor) {
  QPixmap pixmap(kSwatchSize, kSwatchSize);
  pixmap.fill(tlColorCodec::ToQColor(AColor));
  QPainter painter(&pixmap);
  painter.setPen(Qt::gray);
  // A one-pixel outline ends one pixel past the given width and height, so 13 by 13 frames the
  // whole 14-pixel square. The frame keeps white visible on a white list.
  painter.drawRect(0, 0, kSwatchSize - 1, kSwatchSize - 1);
  return QIcon(pixmap);
}

// Each item carries its colour as a uint in the item data. SelectValue and CurrentValue work on
// that data and not on the text, which is translated.
QComboBox* ColorCombo(QWidget* AParent, const QString& AName, const QList<TColor>& AColors) {
  auto* combo = new QComboBox(AParent);
  combo->setObjectName(AName);
  combo->setMaxVisibleItems(kDropDownRows);
  for (TColor c : AColors) combo->addItem(Swatch(c), TLabelDesigner::ColorName(c), QVariant::fromValue<uint>(c));
  return combo;
}

// Selects AValue in ACombo; a value the list does not offer is added at its end.
void SelectValue(QComboBox* ACombo, uint AValue, const QString& AName, const QIcon& AIcon = {}) {
  // Font sizes are stored as int and colours as uint, but QVariant compares numbers by value, so
  // both are found. A stored size of 14 is not among 9 to 13 and is appended as "14" at index 5; a
  // later Undo then finds it there instead of adding it again.
  int index = ACombo->findData(QVariant::fromValue<uint>(AValue));
  if (index < 0) {
    ACombo->addItem(AIcon, AName, QVariant::fromValue<uint>(AValue));
    index = ACombo->count() - 1;
  }
  ACombo->setCurrentIndex(index);
}

// With no current item the data is invalid and this gives 0, which as a colour means black.
uint CurrentValue(const QComboBox* ACombo) { return ACombo->currentData().toUInt(); }

}  // namespace

// ---------------------------------------------------------------------------
// The parameter record

TKenLabel* TLabelDesignerRec::OpAsLabel() const { return qobject_cast<TKenLabel*>(Operand.data()); }

// qobject_cast gives null for a null operand and for an object of another class, so at most the
// matching one of the two accessors yields an object. The getters below rely on this and fall back
// to empty values.
TLabelGroup* TLabelDesignerRec::OpAsGroup() const { return qobject_cast<TLabelGroup*>(Operand.data()); }

QString TLabelDesignerRec::Caption() const {
  if (TKenLabel* chip = OpAsLabel()) return chip->Caption();
  if (TLabelGroup* group = OpAsGroup()) return group->Caption();
  return {};
}

// A chip keeps its hint as the widget's tool tip, a group in a property of its own.
QString TLabelDesignerRec::Hint() const {
  if (TKenLabel* chip = OpAsLabel()) return chip->toolTip();
  if (TLabelGroup* group = OpAsGroup()) return group->Hint();
  return {};
}

QString TLabelDesignerRec::Remark() const {
  if (TKenLabel* chip = OpAsLabel()) return chip->Remark;
  if (TLabelGroup* group = OpAsGroup()) return group->Remark;
  return {};
}

bool TLabelDesignerRec::SpecFmt() const {
  if (TKenLabel* chip = OpAsLabel()) return chip->SpecFmt;
  if (TLabelGroup* group = OpAsGroup()) return group->SpecFmt;
  return false;
}

// The false passed to TransFmtData copies from the chip into the format; RefreshSample passes true
// for the opposite direction. Without an operand the result is a default-constructed format, which
// is what a new entry starts with.
TLabelFormat TLabelDesignerRec::Format() const {
  TLabelFormat format;
  if (TKenLabel* chip = OpAsLabel())
    format.TransFmtData(false, chip);
  else if (TLabelGroup* group = OpAsGroup())
    format = group->LabelFormat;
  return format;
}

// ---------------------------------------------------------------------------
// Colours

const QList<TColor>& TLabelDesigner::FontColors() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const QList<TColor> list = Values(kFontColors);
  return list;
}

const QList<TColor>& TLabelDesigner::BackgroundColors() {
  static const QList<TColor> list = Values(kBackgroundColors);
  return list;
}

QString TLabelDesigner::ColorName(TColor AColor) {
  // The two tables differ in length, so the loop runs over their start pointers and picks the
  // matching end for each.
  for (const auto* table : {std::begin(kFontColors), std::begin(kBackgroundColors)}) {
    const TColorEntry* end = table == std::begin(kFontColors) ? std::end(kFontColors) : std::end(kBackgroundColors);
    for (const TColorEntry* e = table; e != end; ++e)
      if (e->Value == AColor) return qvMls::UIText(e->TextId);
  }
  // A colour in neither table is named by its hex code in the usual red-green-blue order, so
  // 0x0A0B0C becomes "#0C0B0A".
  const QColor c = tlColorCodec::ToQColor(AColor);
  return c.name(QColor::HexRgb).toUpper();
}

// ---------------------------------------------------------------------------
// Creation

TLabelDesigner::TLabelDesigner(QWidget* AOwner, void* P2, void* P3)
    : TQuorvForm(AOwner, P2, P3), FFormRec(P2 ? static_cast<TLabelDesignerRec*>(P2) : &FOwnRec) {
  setObjectName(QStringLiteral("LabelDesigner"));
  setProperty("HelpContext", 11018);
  _CreateControls();
  _Localize();
  TLabelDesignerRec& rec = *FFormRec;
  // A nonzero id alone also counts as editing, and that includes the built-in group's -1. _Write
  // therefore inserts only when LabelId is 0.
  FEditing = rec.IsEditing() || rec.LabelId != 0;

  // For a label the group's row is shown as context only: its caption and single-select box come
  // from the parent group and are locked. A parent that cannot be found ends the construction
  // here, before any field is loaded.
  if (rec.IsLabel) {
    FCapEdit = edtLabelCap;
    FCapLabel = lblLabelCap;
    TSqlDatabase* db = gsvc.MainDB();
    TVarRecs binds;
    auto req = db->Prepare(TUtilBM::GetGroupInfoSQL(QString::number(rec.PrtId), {}, binds));
    req->BindArray(binds);
    qvExc::VerifyExists(req->Step2(true), QStringLiteral("Group Info(by Child Label Id=%d)"), {rec.LabelId});
    // Columns 1 and 2 of the group statement are the single-select flag and the caption. The
    // built-in group shows its translated name instead of the stored caption.
    FSingleSel = req->FVI(1) != 0;
    edtGroupCap->setText(rec.PrtId == kUnGroupedId ? qvMls::UIText(STR_UnGroupedLabels) : req->FVS(2));
    edtGroupCap->setReadOnly(true);
    ckbSingleSel->setEnabled(false);
  } else {
    FCapEdit = edtGroupCap;
    FCapLabel = lblGroupCap;
    // The dialog's fixed size follows its layout: hiding the row shrinks it.
    lblLabelCap->hide();
    edtLabelCap->hide();
    // A new group has no flag to take over and starts with multiple selection.
    FSingleSel = rec.IsEditing() && rec.OpAsGroup() && rec.OpAsGroup()->SingleSel;
    // The texts of the built-in group are locked here, and _Write leaves them out of its update as
    // well; the two places must stay in step.
    if (rec.IsEditing() && rec.LabelId == kUnGroupedId) {
      edtGroupCap->setReadOnly(true);
      ckbSingleSel->setEnabled(false);
      edtHint->setReadOnly(true);
      edtRemark->setReadOnly(true);
    }
  }
  setWindowTitle(qvMls::UIText(rec.IsLabel ? STR_LD_EditLabel : STR_LD_EditLabelGroup));
  // Loading runs before the signals are connected, so filling the controls does not call their
  // handlers. It needs FCapEdit and FSingleSel, both set in the branches above.
  _LoadLabelBaseData();
  _TransFmtData(rec.Format());

  // _TransFmtData has already started the timer through _SetImageIndex. RefreshSample at the end
  // of the constructor clears that request, so the first tick finds nothing to do and stops the
  // timer.
  FIdleTimer.setInterval(50);
  connect(&FIdleTimer, &QTimer::timeout, this, [this] {
    // The timer runs only while a redraw is pending. RefreshSample clears the stamp before it does
    // anything else, so even a failed redraw lets the timer stop instead of being tried again on
    // every tick.
    qvExcBoundary::RunGuarded([this] { IdleHandler(TCU::TickCount64()); });
    if (FNeedUpdate == 0) FIdleTimer.stop();
  });
  // Any change of what the sample shows refreshes it later.
  for (QLineEdit* e : {edtLabelCap, edtGroupCap, edtHint, edtRemark})
    connect(e, &QLineEdit::textChanged, this, [this] { _NeedUpdate(); });
  for (QComboBox* c : {cbxFrameColor, cbxBgColor, cbxFontSize, cbxFontColor})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { _NeedUpdate(); });
  for (QCheckBox* c : {ckbBold, ckbItalic, ckbUnderline, ckbStrikeOut, ckbShadow})
    connect(c, &QCheckBox::toggled, this, [this] { _NeedUpdate(); });
  connect(cbxSpecFmt, &QCheckBox::toggled, this,
          [this](bool AChecked) { qvExcBoundary::RunGuarded([&] { _SpecFmtToggled(AChecked); }); });
  // The handlers below can throw, for instance on a refused caption or a database error, and an
  // exception must not travel through Qt's signal delivery. RunGuarded therefore wraps each call.
  connect(btnChangeIcon, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnChangeIconClick(); }); });
  connect(btnDelIcon, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnDelIconClick(); }); });
  connect(btnUndo, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnUndoClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { qvExcBoundary::RunGuarded([this] { btnOKClick(); }); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  RefreshSample();
}

TLabelDesigner::~TLabelDesigner() { FIdleTimer.stop(); }

// ARec is used in place and must outlive the dialog. After a successful insert its LabelId holds
// the new row's id; Cancel writes nothing, since only btnOKClick calls _Write.
bool TLabelDesigner::Execute(QWidget* AOwner, TLabelDesignerRec& ARec) {
  return FormDoModalOK<TLabelDesigner>(AOwner, &ARec);
}

void TLabelDesigner::_CreateControls() {
  auto* lay = new QVBoxLayout(this);
  lay->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog border

  // The panel has no layout, because RefreshSample places the chip by hand. The minimum size gives
  // the chip room in a dialog that otherwise shrinks to its contents.
  FSamplePanel = new QWidget(this);
  FSamplePanel->setObjectName(QStringLiteral("pnlSample"));
  FSamplePanel->setMinimumSize(320, 48);
  ktlSample = new TKenLabel(FSamplePanel);
  ktlSample->setObjectName(QStringLiteral("ktlSample"));
  ktlSample->SetImages(TUtilBM::LabelImages());
  lay->addWidget(FSamplePanel);

  auto* form = new QFormLayout;
  lblGroupCap = new QLabel(this);
  edtGroupCap = new QLineEdit(this);
  edtGroupCap->setObjectName(QStringLiteral("edtGroupCap"));
  ckbSingleSel = new QCheckBox(this);
  ckbSingleSel->setObjectName(QStringLiteral("ckbSingleSel"));
  auto* groupRow = new QHBoxLayout;
  groupRow->addWidget(edtGroupCap, 1);
  groupRow->addWidget(ckbSingleSel);
  form->addRow(lblGroupCap, groupRow);
  lblLabelCap = new QLabel(this);
  edtLabelCap = new QLineEdit(this);
  edtLabelCap->setObjectName(QStringLiteral("edtLabelCap"));
  form->addRow(lblLabelCap, edtLabelCap);
  auto* lblHint = new QLabel(this);
  lblHint->setObjectName(QStringLiteral("lblHint"));
  edtHint = new QLineEdit(this);
  edtHint->setObjectName(QStringLiteral("edtHint"));
  form->addRow(lblHint, edtHint);
  auto* lblRemark = new QLabel(this);
  lblRemark->setObjectName(QStringLiteral("lblRemark"));
  edtRemark = new QLineEdit(this);
  edtRemark->setObjectName(QStringLiteral("edtRemark"));
  form->addRow(lblRemark, edtRemark);
  lay->addLayout(form);

  cbxSpecFmt = new QCheckBox(this);
  cbxSpecFmt->setObjectName(QStringLiteral("cbxSpecFmt"));
  lay->addWidget(cbxSpecFmt);

  grpFmt = new QGroupBox(this);
  grpFmt->setObjectName(QStringLiteral("grpFmt"));
  auto* grid = new QGridLayout(grpFmt);
  cbxFrameColor = ColorCombo(grpFmt, QStringLiteral("cbxFrameColor"), FontColors());
  cbxBgColor = ColorCombo(grpFmt, QStringLiteral("cbxBgColor"), BackgroundColors());
  cbxFontColor = ColorCombo(grpFmt, QStringLiteral("cbxFontColor"), FontColors());
  cbxFontSize = new QComboBox(grpFmt);
  cbxFontSize->setObjectName(QStringLiteral("cbxFontSize"));
  for (const auto& s : kFontSizes) cbxFontSize->addItem(qvMls::UIText(s.TextId), s.Size);
  // The order here is the order of the grid rows 0 to 3. The style boxes then take row 4 and the
  // icon buttons row 5 through the same running counter.
  const struct {
    QWidget* Edit;
    const char* Name;
  } rows[] = {{cbxFrameColor, "lblFrameColor"}, {cbxBgColor, "lblBgColor"}, {cbxFontSize, "lblFontSize"},
              {cbxFontColor, "lblFontColor"}};
  int row = 0;
  for (const auto& r : rows) {
    auto* label = new QLabel(grpFmt);
    label->setObjectName(QString::fromLatin1(r.Name));
    label->setBuddy(r.Edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(r.Edit, row, 1, 1, 2);
    ++row;
  }
  auto* lblStyle = new QLabel(grpFmt);
  lblStyle->setObjectName(QStringLiteral("lblStyle"));
  grid->addWidget(lblStyle, row, 0, Qt::AlignTop);
  auto* styles = new QGridLayout;
  ckbBold = new QCheckBox(grpFmt);
  ckbItalic = new QCheckBox(grpFmt);
  ckbUnderline = new QCheckBox(grpFmt);
  ckbStrikeOut = new QCheckBox(grpFmt);
  ckbShadow = new QCheckBox(grpFmt);
  int i = 0;
  for (QCheckBox* c : {ckbBold, ckbItalic, ckbUnderline, ckbStrikeOut, ckbShadow}) {
    // Fills two columns from left to right: bold and italic in row 0, underline and strikeout in
    // row 1, and the shadow box, with i = 4, alone in row 2.
    styles->addWidget(c, i / 2, i % 2);
    ++i;
  }
  grid->addLayout(styles, row++, 1, 1, 2);
  auto* lblIcon = new QLabel(grpFmt);
  lblIcon->setObjectName(QStringLiteral("lblIcon"));
  btnChangeIcon = new QPushButton(grpFmt);
  btnChangeIcon->setObjectName(QStringLiteral("btnChangeIcon"));
  btnDelIcon = new QPushButton(grpFmt);
  btnDelIcon->setObjectName(QStringLiteral("btnDelIcon"));
  grid->addWidget(lblIcon, row, 0);
  grid->addWidget(btnChangeIcon, row, 1);
  grid->addWidget(btnDelIcon, row, 2);
  lay->addWidget(grpFmt);

  btnUndo = new QPushButton(this);
  btnUndo->setObjectName(QStringLiteral("btnUndo"));
  btnOK = new QPushButton(this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnUndo);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  lay->addLayout(buttons);
}

void TLabelDesigner::_Localize() {
  using qvMls::UIText;
  lblGroupCap->setText(UIText(STR_LD_LabelGroup));
  ckbSingleSel->setText(UIText(STR_LD_SingleSelect));
  lblLabelCap->setText(UIText(STR_LD_LabelCaption));
  // These captions have no member of their own and are found by object name. The result is used
  // without a null test, so the names must match those set in _CreateControls, which has to run
  // first.
  findChild<QLabel*>(QStringLiteral("lblHint"))->setText(UIText(STR_LD_Hint));
  findChild<QLabel*>(QStringLiteral("lblRemark"))->setText(UIText(STR_LD_Remark));
  cbxSpecFmt->setText(UIText(STR_LD_SpecifiedFormat));
  findChild<QLabel*>(QStringLiteral("lblFrameColor"))->setText(UIText(STR_LD_FrameColor));
  findChild<QLabel*>(QStringLiteral("lblBgColor"))->setText(UIText(STR_LD_BackgroundColor));
  findChild<QLabel*>(QStringLiteral("lblFontSize"))->setText(UIText(STR_LD_FontSize));
  findChild<QLabel*>(QStringLiteral("lblFontColor"))->setText(UIText(STR_LD_FontColor));
  findChild<QLabel*>(QStringLiteral("lblStyle"))->setText(UIText(STR_LD_Style));
  findChild<QLabel*>(QStringLiteral("lblIcon"))->setText(UIText(STR_LD_LabelIcon));
  ckbBold->setText(UIText(STR_LD_Bold));
  ckbItalic->setText(UIText(STR_LD_Italic));
  ckbUnderline->setText(UIText(STR_LD_Underline));
  ckbStrikeOut->setText(UIText(STR_LD_Strikethrough));
  ckbShadow->setText(UIText(STR_LD_WithShadow));
  btnChangeIcon->setText(UIText(STR_LD_ChangeIcon));
  btnDelIcon->setText(UIText(STR_LD_DeleteIcon));
  btnUndo->setText(UIText(STR_LD_Undo));
  btnOK->setText(UIText(STR_LD_OK));
  btnCancel->setText(UIText(STR_LD_Cancel));
}

void TLabelDesigner::showEvent(QShowEvent* AEvent) {
  // The mark limits centring and focusing to the first show; a dialog hidden and shown again stays
  // where the user moved it.
  const bool first = !property("tlShown").toBool();
  TQuorvForm::showEvent(AEvent);
  if (!first) return;
  setProperty("tlShown", true);
  // Centred on the screen; the caption edit takes the focus.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FCapEdit->setFocus();
}

// ---------------------------------------------------------------------------
// Loading

void TLabelDesigner::_LoadLabelBaseData() {
  const TLabelDesignerRec& rec = *FFormRec;
  FCapEdit->setText(rec.Caption());
  // FSingleSel keeps the value found at construction, so Undo can restore the box after the user
  // changed it.
  ckbSingleSel->setChecked(FSingleSel);
  edtHint->setText(rec.Hint());
  edtRemark->setText(rec.Remark());
  // With its signal blocked, the box can be set without running _SpecFmtToggled, which on clearing
  // would read the parent group from the database and refill the format controls. The enabled
  // state of the format group is then set by hand, as the handler would have done.
  const QSignalBlocker block(cbxSpecFmt);
  cbxSpecFmt->setChecked(rec.SpecFmt());
  grpFmt->setEnabled(cbxSpecFmt->isChecked());
}

// Sets the format controls from AFormat; ReadFmt is its inverse, and a new format field has to be
// added to both. Colours or sizes outside the lists are added to them, so a stored format is shown
// unchanged.
void TLabelDesigner::_TransFmtData(const TLabelFormat& AFormat) {
  SelectValue(cbxFrameColor, AFormat.FrameColor, ColorName(AFormat.FrameColor), Swatch(AFormat.FrameColor));
  SelectValue(cbxBgColor, AFormat.BgColor, ColorName(AFormat.BgColor), Swatch(AFormat.BgColor));
  SelectValue(cbxFontColor, AFormat.FontColor, ColorName(AFormat.FontColor), Swatch(AFormat.FontColor));
  SelectValue(cbxFontSize, static_cast<uint>(AFormat.FontSize), QString::number(AFormat.FontSize));
  // The font style is a bit set: 1 bold, 2 italic, 4 underline, 8 strikeout. A value of 5 checks
  // bold and underline.
  ckbBold->setChecked(AFormat.FontStyle & 1);
  ckbItalic->setChecked(AFormat.FontStyle & 2);
  ckbUnderline->setChecked(AFormat.FontStyle & 4);
  ckbStrikeOut->setChecked(AFormat.FontStyle & 8);
  ckbShadow->setChecked(AFormat.HasShadow);
  _SetImageIndex(AFormat.ImageIndex);
}

// Reads the controls even while the format group is disabled. They then hold the inherited format,
// so that is what gets stored beside a cleared FB_SPECFMT.
TLabelFormat TLabelDesigner::ReadFmt() const {
  TLabelFormat format;
  format.FrameColor = CurrentValue(cbxFrameColor);
  format.BgColor = CurrentValue(cbxBgColor);
  format.FontColor = CurrentValue(cbxFontColor);
  format.FontSize = static_cast<std::int32_t>(CurrentValue(cbxFontSize));
  format.SetFontStyleVal((ckbBold->isChecked() ? 1 : 0) | (ckbItalic->isChecked() ? 2 : 0) |
                         (ckbUnderline->isChecked() ? 4 : 0) | (ckbStrikeOut->isChecked() ? 8 : 0));
  format.HasShadow = ckbShadow->isChecked();
  format.ImageIndex = FImageIndex;
  return format;
}

void TLabelDesigner::_SetImageIndex(int AIndex) {
  // Any negative index becomes -1, the one value for "no icon" that is kept and stored.
  FImageIndex = AIndex < 0 ? -1 : AIndex;
  btnDelIcon->setEnabled(FImageIndex >= 0);
  // The index lives in a field and not in a control that sends a change signal, so the redraw has
  // to be requested here.
  _NeedUpdate();
}

TLabelFormat TLabelDesigner::_InheritedFmt() const {
  TLabelFormat format;
  if (!FFormRec->IsLabel) return format;  // a group without its own style shows the default
  TSqlDatabase* db = gsvc.MainDB();
  TVarRecs binds;
  auto req = db->Prepare(TUtilBM::GetGroupInfoSQL(QString::number(FFormRec->PrtId), {}, binds));
  req->BindArray(binds);
  // Reads the style columns of the parent group from FN_FRAMECOLOR on. If the group has no row,
  // the default format stays.
  if (req->Step2(true)) format.ReadFromRequest(*req, kGroupFmtCol);
  return format;
}

void TLabelDesigner::_SpecFmtToggled(bool AChecked) {
  grpFmt->setEnabled(AChecked);
  // Clearing the box replaces the user's format with the inherited one. Checking it again does not
  // bring the old choices back; the inherited values then serve as the starting point, and only
  // Undo restores the operand's format.
  if (!AChecked) _TransFmtData(_InheritedFmt());
  _NeedUpdate();
}

// ---------------------------------------------------------------------------
// The sample

void TLabelDesigner::_NeedUpdate() {
  // Every change renews the stamp, so the wait starts again: with edits at 1000 and 1060 ms it
  // counts from 1060. Fast typing thus leads to one redraw instead of one per key.
  FNeedUpdate = TCU::TickCount64();
  if (!FIdleTimer.isActive()) FIdleTimer.start();
}

// The time is passed in and not read here, so a caller decides what counts as now. Returns whether
// the sample was redrawn.
bool TLabelDesigner::IdleHandler(std::int64_t ANow) {
  if (!TCU::NeedToDo(FNeedUpdate, kRefreshDelayMS, ANow)) return false;
  RefreshSample();
  return true;
}

void TLabelDesigner::RefreshSample() {
  FNeedUpdate = 0;
  TLabelFormat format = ReadFmt();
  ktlSample->SetCaption(FCapEdit ? FCapEdit->text() : QString());
  ktlSample->setToolTip(edtHint->text());
  ktlSample->Remark = edtRemark->text();
  format.TransFmtData(true, ktlSample);
  // The chip must have its caption and format before it is sized, and its size before it is
  // centred.
  ktlSample->AdjustBounds();
  ktlSample->adjustSize();
  // In a panel 320 wide, a chip of 100 goes to x = 110. A chip of 400 would get -40; the lower
  // limit of 0 keeps its beginning in view.
  ktlSample->move(std::max(0, (FSamplePanel->width() - ktlSample->width()) / 2),
                  std::max(0, (FSamplePanel->height() - ktlSample->height()) / 2));
  ktlSample->show();
}

// ---------------------------------------------------------------------------
// The buttons

void TLabelDesigner::btnChangeIconClick() {
  // The picker works on a copy, so a cancelled choice leaves the current icon alone.
  int index = FImageIndex;
  if (TNodeIconForm::PickIcon(this, index)) _SetImageIndex(index);
}

void TLabelDesigner::btnDelIconClick() { _SetImageIndex(-1); }

// Takes everything from the record again. That works because edits never reach the record or its
// operand before OK.
void TLabelDesigner::btnUndoClick() {
  _LoadLabelBaseData();
  _TransFmtData(FFormRec->Format());
  _NeedUpdate();
}

void TLabelDesigner::btnOKClick() {
  const QString caption = FCapEdit->text();
  // The checks run from cheap to costly, with the database last. Their results are not tested
  // here, so a failed check has to leave by exception; that skips both the write and done(), and
  // the dialog stays open with the user's input.
  qvEhLib::VerifyNotNull(FCapEdit, qvMls::UIText(STR_IdentMustHaveValue), {FCapLabel->text()});
  qvEhLib::VerifyInput(FCapEdit, !caption.contains(u'|'), qvMls::UIText(STR_QF_InvalidChars), {QStringLiteral("|")});
  TLabelDesignerRec& rec = *FFormRec;
  // The entry's own id is handed to the duplicate check, so an edited label that keeps its caption
  // does not collide with itself. A new entry has no row yet and passes 0.
  const std::int64_t self = FEditing ? rec.LabelId : 0;
  if (!TUtilBM::CheckUniqueCaption(rec.PrtId, self, caption, false))
    qvEhLib::VerifyInput(FCapEdit, false, qvMls::UIText(STR_LabelNameDuplicate), {caption});
  _Write(caption, ReadFmt());
  done(mrOk);
}

void TLabelDesigner::_Write(const QString& ACaption, const TLabelFormat& AFormat) {
  TSqlDatabase* db = gsvc.MainDB();
  TLabelDesignerRec& rec = *FFormRec;
  const bool builtIn = !rec.IsLabel && rec.LabelId == kUnGroupedId;
  // The order of these twelve values is the column order of all three statements below. A new
  // column must go into this list and into each statement at the same position.
  TVarRecs values{ckbSingleSel->isChecked() ? 1 : 0,
                  ACaption,
                  edtHint->text(),
                  edtRemark->text(),
                  cbxSpecFmt->isChecked() ? 1 : 0,
                  static_cast<std::int64_t>(AFormat.FrameColor),
                  static_cast<std::int64_t>(AFormat.BgColor),
                  AFormat.ImageIndex,
                  AFormat.FontSize,
                  static_cast<std::int64_t>(AFormat.FontColor),
                  AFormat.GetFontStyleVal(),
                  AFormat.HasShadow ? 1 : 0};
  if (FEditing) {
    if (builtIn) {
      // The built-in group shows a translated caption and remark: only its style is
      // stored, so the row keeps its own texts.
      values.erase(values.begin(), values.begin() + 4);
      values.push_back(static_cast<std::int64_t>(rec.LabelId));
      db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SPECFMT=?, FN_FRAMECOLOR=?, FN_BGCOLOR=?, "
                                  "FN_IMAGEINDEX=?, FN_FONTSIZE=?, FN_FONTCOLOR=?, FN_FONTSTYLE=?, FB_HASSHADOW=? "
                                  "where FN_LBLID=?"),
                   {}, values);
    } else {
      // The id comes last because the where clause holds the last placeholder.
      values.push_back(static_cast<std::int64_t>(rec.LabelId));
      db->Execute2(QStringLiteral("update TB_KENLABEL set FB_SINGLESEL=?, FC_CAPTION=?, FC_HINT=?, FC_REMARK=?, "
                                  "FB_SPECFMT=?, FN_FRAMECOLOR=?, FN_BGCOLOR=?, FN_IMAGEINDEX=?, FN_FONTSIZE=?, "
                                  "FN_FONTCOLOR=?, FN_FONTSTYLE=?, FB_HASSHADOW=? where FN_LBLID=?"),
                   {}, values);
    }
    // Sent after the update, so a listener that reads the row finds the new values.
    TUtilBM::NotifyLabelAltered(amEdit, QString::number(rec.LabelId));
    return;
  }
  // A new entry goes behind its siblings: with a highest order of 300 it gets 400, and under an
  // empty parent coalesce gives 0 and it gets 100. LabelId is 0 at this point, so the second
  // condition leaves out a row with id 0.
  const double order =
      db->QueryValue(QStringLiteral("select coalesce(max(FF_SIBORD), 0) from TB_KENLABEL where FN_PRTID=? and FN_LBLID<>?"),
                     {}, true, {static_cast<std::int64_t>(rec.PrtId), static_cast<std::int64_t>(rec.LabelId)})
          .AsDouble() +
      100;
  // Three more values complete the fifteen of the insert: parent, node type and sibling order.
  values.push_back(static_cast<std::int64_t>(rec.PrtId));
  values.push_back(static_cast<int>(rec.IsLabel ? ntKenLabel : ntLabelGroup));
  values.push_back(order);
  db->Execute2(QStringLiteral("insert into TB_KENLABEL (FB_SINGLESEL, FC_CAPTION, FC_HINT, FC_REMARK, FB_SPECFMT, "
                              "FN_FRAMECOLOR, FN_BGCOLOR, FN_IMAGEINDEX, FN_FONTSIZE, FN_FONTCOLOR, FN_FONTSTYLE, "
                              "FB_HASSHADOW, FN_PRTID, FN_TYPE, FF_SIBORD) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
               {}, values);
  // The id must be read before this connection inserts another row. Storing it in the record hands
  // it to the caller and supplies the id for the notice below.
  rec.LabelId = static_cast<std::int32_t>(db->LastInsertRowID());
  // Label views learn of the new row as they do of one added from a label menu.
  TUtilBM::NotifyLabelAltered(amInsert, QString::number(rec.LabelId));
}
