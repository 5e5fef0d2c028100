/*
 * Edits the formats of a QTextEdit's characters, paragraphs, pictures, tables and table cells,
 * mostly through modal dialogs. A dialog for characters or paragraphs is loaded with the formats
 * found in the selection, shows a value where they agree and a blank where they differ, and
 * records what the user touches. After Ok, its Apply takes one format of the document and returns
 * a copy with just the touched fields replaced, and ChangeRuns or ChangeBlocks calls it for each
 * run or paragraph within one undo step. So Load comes first, then the dialog runs, then AnyChange
 * and Apply. Dialogs for a picture or a table take the single format in their constructor instead
 * and write back nearly all their fields. Process-wide hooks can stand in for running a dialog and
 * for choosing a colour or font.
 */
#include "tlRvFmtDlgs.h"

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "ui/qvRichView.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFontDialog>
#include <QImage>
#include <QUrl>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

namespace tlRvFmt {

namespace {

// Holder of the colour hook that all colour buttons share. The function-local static exists from
// the first call on, whatever the order of static initialisation, and the reference lets SetPicker
// assign to it.
std::function<bool(QColor&)>& ColorPicker() {
  static std::function<bool(QColor&)> picker;
  return picker;
}

// Appends Ok and Cancel below what ALayout holds so far, so the constructors call it last. The box
// is a child of the dialog and is deleted with it.
void AddButtons(QDialog* ADialog, QVBoxLayout* ALayout) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, ADialog);
  QObject::connect(box, &QDialogButtonBox::accepted, ADialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, ADialog, &QDialog::reject);
  ALayout->addWidget(box);
}

// A box's state for a flag of the formats: checked, unchecked, or the third state when
// they differ.
Qt::CheckState StateOf(const QList<bool>& AValues) {
  // No formats at all count as the flag being off.
  if (AValues.isEmpty()) return Qt::Unchecked;
  for (bool v : AValues)
    if (v != AValues.first()) return Qt::PartiallyChecked;
  return AValues.first() ? Qt::Checked : Qt::Unchecked;
}

// The one value all formats share, or nullopt.
template <class T, class F>
std::optional<T> Common(const QList<F>& AFormats, const std::function<T(const F&)>& AGet) {
  // T has to be named by the caller, since a lambda does not let the compiler deduce it through
  // std::function. Values are compared exactly: sizes 12 and 12.5 give nullopt, and so does an
  // empty list, which the dialogs then show as a blank.
  if (AFormats.isEmpty()) return std::nullopt;
  const T first = AGet(AFormats.first());
  for (const F& f : AFormats)
    if (!(AGet(f) == first)) return std::nullopt;
  return first;
}

// Puts a loaded state on the box. The third state is offered just where the formats differ, so the
// user can click back to "leave as it is"; where they agree the box toggles between two states.
void LoadBox(QCheckBox* ABox, Qt::CheckState AState) {
  const QSignalBlocker block(ABox);
  ABox->setTristate(AState == Qt::PartiallyChecked);
  ABox->setCheckState(AState);
}

// A box the user changed: its state differs from the loaded one (a box left in its
// third state stays as it was for each format).
bool BoxChanged(const QCheckBox* ABox, Qt::CheckState ALoaded) {
  // States are compared, not clicks. Loaded partial and now checked is a change; loaded checked,
  // then unchecked and checked again, is none.
  return ABox->checkState() != ALoaded && ABox->checkState() != Qt::PartiallyChecked;
}

// A spin box that shows blank at its minimum: the formats differ there.
void LoadSpin(QDoubleSpinBox* ASpin, const std::optional<double>& AValue) {
  // setValue clamps to the box's range and rounds to its decimals, so the box may show 13 for a
  // margin of 12.6. The document keeps 12.6 as long as the user leaves the box alone, because
  // Apply skips untouched fields.
  const QSignalBlocker block(ASpin);
  ASpin->setValue(AValue ? *AValue : ASpin->minimum());
}

}  // namespace

// ---------------------------------------------------------------------------
// TColorButton

TColorButton::TColorButton(QWidget* AParent, const QString& ANoneText) : QPushButton(AParent), FNoneText(ANoneText) {
  // Show runs here too, so that the button has its text before the first SetColor.
  connect(this, &QPushButton::clicked, this, [this] { Pick(); });
  Show();
}

// Replaces the colour dialog for every button of the process; an empty function brings
// QColorDialog back.
void TColorButton::SetPicker(std::function<bool(QColor&)> APicker) { ColorPicker() = std::move(APicker); }

// Loads a colour, as opposed to the user picking one, hence FChanged is reset. An invalid colour
// stands for "none" and also for formats that differ; as long as Changed() is false neither is
// written back.
void TColorButton::SetColor(const QColor& AColor) {
  FColor = AColor;
  FChanged = false;
  Show();
}

// Lets the user choose, starting from black when there is no colour yet. The hook edits the colour
// in place and returns whether it was accepted; QColorDialog reports a cancel through an invalid
// colour. An accepted colour counts as changed even when it equals the old one, which is how
// formats that differ can all be given the colour shown.
void TColorButton::Pick() {
  QColor c = FColor.isValid() ? FColor : QColor(Qt::black);
  bool ok = false;
  if (ColorPicker()) {
    ok = ColorPicker()(c);
  } else {
    c = QColorDialog::getColor(c, this);
    ok = c.isValid();
  }
  if (!ok) return;
  FColor = c;
  FChanged = true;
  Show();
}

// Brings icon and text in line with FColor: red gives a red swatch and "#ff0000", an invalid
// colour gives FNoneText. The icon has to be removed in that case, or the swatch of the previous
// colour would stay.
void TColorButton::Show() {
  if (!FColor.isValid()) {
    setIcon(QIcon());
    setText(FNoneText);
    return;
  }
  QPixmap swatch(24, 12);
  swatch.fill(FColor);
  setIcon(QIcon(swatch));
  setText(FColor.name());
}

// ---------------------------------------------------------------------------
// TRvCharDialog

TRvCharDialog::TRvCharDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("RvCharDialog"));
  setWindowTitle(qvMls::UIText(STR_FMT_CharCaption));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lay->addLayout(form);
  cmbFamily = new QFontComboBox(this);
  cmbFamily->setEditable(true);
  form->addRow(qvMls::UIText(STR_FMT_Family), cmbFamily);
  cmbSize = new QComboBox(this);
  cmbSize->setEditable(true);
  for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) cmbSize->addItem(QString::number(size));
  form->addRow(qvMls::UIText(STR_FMT_Size), cmbSize);
  auto* flags = new QHBoxLayout;
  // The pairs hold the addresses of the members, so the loop both creates the boxes and fills the
  // members. The order matters: FBoxes, the getters in Load and the FLoaded indices 0 to 4 in
  // Apply all follow it.
  for (auto [box, caption] : {std::pair{&chkBold, STR_FMT_Bold}, std::pair{&chkItalic, STR_FMT_Italic},
                              std::pair{&chkUnderline, STR_FMT_Underline}, std::pair{&chkStrikeOut, STR_FMT_StrikeOut},
                              std::pair{&chkOverline, STR_FMT_Overline}}) {
    *box = new QCheckBox(qvMls::UIText(caption), this);
    flags->addWidget(*box);
    FBoxes << *box;
  }
  form->addRow(flags);
  btnColor = new TColorButton(this, qvMls::UIText(STR_FMT_Auto));
  form->addRow(qvMls::UIText(STR_FMT_Color), btnColor);
  btnBackColor = new TColorButton(this, qvMls::UIText(STR_FMT_NoColor));
  form->addRow(qvMls::UIText(STR_FMT_BackColor), btnBackColor);
  cmbVAlign = new QComboBox(this);
  // The Qt enum value travels as the item's data, so Load finds an entry with findData and Apply
  // reads it with currentData, independent of the translated captions and of the order of the
  // entries.
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_VNormal), int(QTextCharFormat::AlignNormal));
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Superscript), int(QTextCharFormat::AlignSuperScript));
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Subscript), int(QTextCharFormat::AlignSubScript));
  form->addRow(qvMls::UIText(STR_FMT_VAlign), cmbVAlign);
  cmbCaps = new QComboBox(this);
  cmbCaps->addItem(qvMls::UIText(STR_FMT_CapsNone), int(QFont::MixedCase));
  cmbCaps->addItem(qvMls::UIText(STR_FMT_CapsAll), int(QFont::AllUppercase));
  cmbCaps->addItem(qvMls::UIText(STR_FMT_CapsSmall), int(QFont::SmallCaps));
  form->addRow(qvMls::UIText(STR_FMT_Caps), cmbCaps);
  speSpacing = new QDoubleSpinBox(this);
  speSpacing->setRange(-21, 100);  // -21: the selection differs
  // A single blank, because Qt takes an empty special text as "no special text" and would show the
  // number.
  speSpacing->setSpecialValueText(QStringLiteral(" "));
  speSpacing->setDecimals(1);
  form->addRow(qvMls::UIText(STR_FMT_Spacing), speSpacing);
  AddButtons(this, lay);
  // Connected after the lists are filled: the first addItem moves a combo box's index from -1 to
  // 0, which would otherwise be noted as a change by the user.
  connect(cmbFamily, &QFontComboBox::currentFontChanged, this, [this] { FFamilyChanged = true; });
  connect(cmbFamily, &QComboBox::editTextChanged, this, [this] { FFamilyChanged = true; });
  connect(cmbSize, &QComboBox::editTextChanged, this, [this] { FSizeChanged = true; });
  connect(cmbVAlign, &QComboBox::currentIndexChanged, this, [this] { FVAlignChanged = true; });
  connect(cmbCaps, &QComboBox::currentIndexChanged, this, [this] { FCapsChanged = true; });
  connect(speSpacing, &QDoubleSpinBox::valueChanged, this, [this] { FSpacingChanged = true; });
}

// Shows what AFormats have in common and makes that the baseline for AnyChange and Apply. It can
// be called again for other formats, since the baseline is rebuilt from scratch.
void TRvCharDialog::Load(const QList<QTextCharFormat>& AFormats) {
  using F = QTextCharFormat;
  {
    const QSignalBlocker b1(cmbFamily), b2(cmbSize), b3(cmbVAlign), b4(cmbCaps);
    // The first family of the list stands for the whole list; a format without a family yields an
    // empty string.
    const auto family = Common<QString, F>(AFormats, [](const F& f) { return f.fontFamilies().toStringList().value(0); });
    if (family && !family->isEmpty()) cmbFamily->setCurrentFont(QFont(*family));
    // Set in every case, because a font combo box starts out with a font of its own, which would
    // otherwise look like the selection's family when there is none or when the families differ.
    cmbFamily->setEditText(family ? *family : QString());
    const auto size = Common<double, F>(AFormats, [](const F& f) { return f.fontPointSize(); });
    // Qt reports 0 for a format without a point size; that shows as a blank, just as sizes that
    // differ do.
    cmbSize->setEditText(size && *size > 0 ? QString::number(*size) : QString());
    const auto valign = Common<int, F>(AFormats, [](const F& f) { return int(f.verticalAlignment()); });
    // Index -1 leaves the box empty. It results from values that differ and also from a value the
    // list does not offer, and Apply writes nothing for it.
    cmbVAlign->setCurrentIndex(valign ? cmbVAlign->findData(*valign) : -1);
    const auto caps = Common<int, F>(AFormats, [](const F& f) { return int(f.fontCapitalization()); });
    cmbCaps->setCurrentIndex(caps ? cmbCaps->findData(*caps) : -1);
  }
  // The box holds absolute spacing. A percentage spacing reads as 0, and percentage is also the
  // type Qt reports for a format that has no letter spacing set.
  LoadSpin(speSpacing, Common<double, F>(AFormats, [](const F& f) {
             return f.fontLetterSpacingType() == QFont::AbsoluteSpacing ? f.fontLetterSpacing() : 0.0;
           }));
  // Same order as FBoxes. Weights from DemiBold up count as bold, so a DemiBold run shows a
  // checked box and keeps its exact weight unless the user changes the box.
  const std::function<bool(const F&)> getters[] = {
      [](const F& f) { return f.fontWeight() >= QFont::DemiBold; }, [](const F& f) { return f.fontItalic(); },
      [](const F& f) { return f.fontUnderline(); }, [](const F& f) { return f.fontStrikeOut(); },
      [](const F& f) { return f.fontOverline(); }};
  // FLoaded runs parallel to FBoxes; leftovers of an earlier Load would shift its indices.
  FLoaded.clear();
  for (int i = 0; i < FBoxes.size(); ++i) {
    QList<bool> values;
    for (const F& f : AFormats) values << getters[i](f);
    FLoaded << StateOf(values);
    LoadBox(FBoxes[i], FLoaded.last());
  }
  // A format without a brush has no colour of its own. Mapping it to an invalid QColor keeps it
  // apart from real black, which color() would report for it.
  const auto fg = Common<QColor, F>(AFormats, [](const F& f) {
    return f.foreground().style() == Qt::NoBrush ? QColor() : f.foreground().color();
  });
  btnColor->SetColor(fg ? *fg : QColor());
  const auto bg = Common<QColor, F>(AFormats, [](const F& f) {
    return f.background().style() == Qt::NoBrush ? QColor() : f.background().color();
  });
  btnBackColor->SetColor(bg ? *bg : QColor());
  // Has to stay the last step, so that nothing the filling above may have set off counts as the
  // user's work.
  FFamilyChanged = FSizeChanged = FVAlignChanged = FCapsChanged = FSpacingChanged = false;
}

// Tells the caller whether applying is worth an undo step. Before a Load, FLoaded.value(i) yields
// Unchecked, the state new boxes have.
bool TRvCharDialog::AnyChange() const {
  bool boxes = false;
  for (int i = 0; i < FBoxes.size(); ++i) boxes = boxes || BoxChanged(FBoxes[i], FLoaded.value(i));
  return boxes || FFamilyChanged || FSizeChanged || FVAlignChanged || FCapsChanged || FSpacingChanged ||
         btnColor->Changed() || btnBackColor->Changed();
}

// Called once per run with that run's own format. Properties the dialog does not know, such as a
// link's target, and fields the user left alone pass through unchanged, so a mixed selection stays
// mixed in them.
QTextCharFormat TRvCharDialog::Apply(const QTextCharFormat& AOwn) const {
  QTextCharFormat f = AOwn;
  if (f.isImageFormat()) return f;  // a picture keeps its own format
  // A blank family means "leave it" and is not written as an empty name.
  if (FFamilyChanged && !cmbFamily->currentText().trimmed().isEmpty())
    f.setFontFamilies({cmbFamily->currentText().trimmed()});
  bool ok = false;
  const double size = cmbSize->currentText().toDouble(&ok);
  if (FSizeChanged && ok && size >= 1 && size <= 1638) f.setFontPointSize(size);
  if (BoxChanged(chkBold, FLoaded.value(0))) f.setFontWeight(chkBold->isChecked() ? QFont::Bold : QFont::Normal);
  if (BoxChanged(chkItalic, FLoaded.value(1))) f.setFontItalic(chkItalic->isChecked());
  if (BoxChanged(chkUnderline, FLoaded.value(2))) f.setFontUnderline(chkUnderline->isChecked());
  if (BoxChanged(chkStrikeOut, FLoaded.value(3))) f.setFontStrikeOut(chkStrikeOut->isChecked());
  if (BoxChanged(chkOverline, FLoaded.value(4))) f.setFontOverline(chkOverline->isChecked());
  // An invalid colour removes the property, so the run falls back to the default instead of
  // getting a brush of its own.
  if (btnColor->Changed()) {
    if (btnColor->Color().isValid()) f.setForeground(btnColor->Color());
    else f.clearForeground();
  }
  if (btnBackColor->Changed()) {
    if (btnBackColor->Color().isValid()) f.setBackground(btnBackColor->Color());
    else f.clearBackground();
  }
  // With index -1 there is no item data, and toInt() would turn that into 0, a real alignment.
  if (FVAlignChanged && cmbVAlign->currentIndex() >= 0)
    f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(cmbVAlign->currentData().toInt()));
  if (FCapsChanged && cmbCaps->currentIndex() >= 0)
    f.setFontCapitalization(QFont::Capitalization(cmbCaps->currentData().toInt()));
  // The type goes with the value, because a spacing without a type is read as a percentage. The
  // minimum is the blank and is not written.
  if (FSpacingChanged && speSpacing->value() > speSpacing->minimum()) {
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(speSpacing->value());
  }
  return f;
}

// ---------------------------------------------------------------------------
// TRvParaDialog

QDoubleSpinBox* TRvParaDialog::Spin(double AMin, double AMax) {
  // Makes a spin box for values from AMin to AMax and has its changes recorded. Spin(0, 500) gets
  // the range -1 to 500, where -1 is the blank and 0 remains a real value.
  auto* s = new QDoubleSpinBox(this);
  // One step below the range stands for "the paragraphs differ" and shows blank.
  s->setRange(AMin - 1, AMax);
  s->setSpecialValueText(QStringLiteral(" "));
  s->setDecimals(0);
  connect(s, &QDoubleSpinBox::valueChanged, this, [this, s] {
    // Listed once however often the value moves. A box that was changed and set back stays listed,
    // so its value is then written to every selected paragraph.
    if (!FChanged.contains(s)) FChanged << s;
  });
  return s;
}

TRvParaDialog::TRvParaDialog(QWidget* AParent, bool AAdvanced) : QDialog(AParent) {
  setObjectName(AAdvanced ? QStringLiteral("RvParaDialogEx") : QStringLiteral("RvParaDialog"));
  setWindowTitle(qvMls::UIText(STR_MRV_ParaCaption));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lay->addLayout(form);
  cbxAlign = new QComboBox(this);
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignLeft), int(Qt::AlignLeft));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignCenter), int(Qt::AlignHCenter));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignRight), int(Qt::AlignRight));
  cbxAlign->addItem(qvMls::UIText(STR_MRV_AlignJustify), int(Qt::AlignJustify));
  connect(cbxAlign, &QComboBox::currentIndexChanged, this, [this] { FAlignChanged = true; });
  form->addRow(qvMls::UIText(STR_MRV_Alignment), cbxAlign);
  speLeft = Spin(0, kMaxIndent);
  form->addRow(qvMls::UIText(STR_MRV_LeftIndent), speLeft);
  speRight = Spin(0, kMaxIndent);
  form->addRow(qvMls::UIText(STR_MRV_RightIndent), speRight);
  // A negative first-line indent makes a hanging paragraph, whose first line starts left of the
  // others.
  speFirst = Spin(-kMaxIndent, kMaxIndent);
  form->addRow(qvMls::UIText(STR_MRV_FirstIndent), speFirst);
  speBefore = Spin(0, 500);
  form->addRow(qvMls::UIText(STR_MRV_SpaceBefore), speBefore);
  speAfter = Spin(0, 500);
  form->addRow(qvMls::UIText(STR_MRV_SpaceAfter), speAfter);
  // In percent of the normal line height: 100 is single, 150 one and a half lines; 49 is the
  // blank.
  speLine = Spin(50, 500);
  form->addRow(qvMls::UIText(STR_MRV_LineSpacing), speLine);
  // btnBackColor exists just in the advanced form, and Load and Apply take a null pointer there as
  // the sign of the simple one. Further advanced fields belong inside this block and behind those
  // tests.
  if (AAdvanced) {
    btnBackColor = new TColorButton(this, qvMls::UIText(STR_FMT_NoColor));
    form->addRow(qvMls::UIText(STR_FMT_BackColor), btnBackColor);
    auto* sides = new QHBoxLayout;
    // Top, bottom, left, right is also the order of the sides arrays in Load and Apply. The two
    // boxes appended further down get indices 4 and 5.
    for (auto [box, caption] : {std::pair{&chkTop, STR_FMT_Top}, std::pair{&chkBottom, STR_FMT_Bottom},
                                std::pair{&chkLeft, STR_FMT_Left}, std::pair{&chkRight, STR_FMT_Right}}) {
      *box = new QCheckBox(qvMls::UIText(caption), this);
      sides->addWidget(*box);
      FBoxes << *box;
    }
    form->addRow(qvMls::UIText(STR_FMT_Borders), sides);
    speBorderWidth = Spin(0, qvRichView::MaxBorderWidth);
    // Spin sets whole numbers; widths may be fractions such as 0.5. The blank remains at -1.
    speBorderWidth->setDecimals(1);
    form->addRow(qvMls::UIText(STR_FMT_BorderWidth), speBorderWidth);
    btnBorderColor = new TColorButton(this, qvMls::UIText(STR_FMT_Auto));
    form->addRow(qvMls::UIText(STR_FMT_BorderColor), btnBorderColor);
    cmbBorderStyle = new QComboBox(this);
    cmbBorderStyle->addItem(qvMls::UIText(STR_FMT_Solid), int(QTextFrameFormat::BorderStyle_Solid));
    cmbBorderStyle->addItem(qvMls::UIText(STR_FMT_Dotted), int(QTextFrameFormat::BorderStyle_Dotted));
    cmbBorderStyle->addItem(qvMls::UIText(STR_FMT_Dashed), int(QTextFrameFormat::BorderStyle_Dashed));
    cmbBorderStyle->addItem(qvMls::UIText(STR_FMT_Double), int(QTextFrameFormat::BorderStyle_Double));
    connect(cmbBorderStyle, &QComboBox::currentIndexChanged, this, [this] {
      // The style box shares the list with the spin boxes, so clearing FChanged in Load resets it
      // too.
      if (!FChanged.contains(cmbBorderStyle)) FChanged << cmbBorderStyle;
    });
    form->addRow(qvMls::UIText(STR_FMT_BorderStyle), cmbBorderStyle);
    spePadding = Spin(0, qvRichView::MaxBorderWidth);
    spePadding->setDecimals(1);
    form->addRow(qvMls::UIText(STR_FMT_Padding), spePadding);
    chkPageBreak = new QCheckBox(qvMls::UIText(STR_FMT_PageBreak), this);
    chkKeepTogether = new QCheckBox(qvMls::UIText(STR_FMT_KeepTogether), this);
    FBoxes << chkPageBreak << chkKeepTogether;
    form->addRow(chkPageBreak);
    form->addRow(chkKeepTogether);
  }
  AddButtons(this, lay);
}

// Shows what the paragraphs share and makes it the baseline for Apply. In the simple form FLoaded
// stays empty, which fits its empty FBoxes.
void TRvParaDialog::Load(const QList<QTextBlockFormat>& AFormats) {
  using F = QTextBlockFormat;
  {
    const QSignalBlocker block(cbxAlign);
    const auto align = Common<int, F>(AFormats, [](const F& f) {
      // The vertical bits are masked off, as the box is about the horizontal part. Centre is
      // tested first, and a paragraph without a horizontal alignment counts as left, which is how
      // it appears in left-to-right text.
      const Qt::Alignment h = f.alignment() & Qt::AlignHorizontal_Mask;
      return int(h & Qt::AlignHCenter ? Qt::AlignHCenter : h ? h : Qt::AlignLeft);
    });
    cbxAlign->setCurrentIndex(align ? cbxAlign->findData(*align) : -1);
  }
  LoadSpin(speLeft, Common<double, F>(AFormats, [](const F& f) { return f.leftMargin(); }));
  LoadSpin(speRight, Common<double, F>(AFormats, [](const F& f) { return f.rightMargin(); }));
  LoadSpin(speFirst, Common<double, F>(AFormats, [](const F& f) { return f.textIndent(); }));
  LoadSpin(speBefore, Common<double, F>(AFormats, [](const F& f) { return f.topMargin(); }));
  LoadSpin(speAfter, Common<double, F>(AFormats, [](const F& f) { return f.bottomMargin(); }));
  // Fixed, minimum and other line heights are not percentages and read as 100. Such a paragraph
  // keeps its own kind of height until the user changes the field.
  LoadSpin(speLine, Common<double, F>(AFormats, [](const F& f) {
             return f.lineHeightType() == QTextBlockFormat::ProportionalHeight ? f.lineHeight() : 100.0;
           }));
  FLoaded.clear();
  if (btnBackColor) {
    const auto bg = Common<QColor, F>(AFormats, [](const F& f) {
      return f.background().style() == Qt::NoBrush ? QColor() : f.background().color();
    });
    btnBackColor->SetColor(bg ? *bg : QColor());
    const int sides[] = {qvRichView::bsTop, qvRichView::bsBottom, qvRichView::bsLeft, qvRichView::bsRight};
    for (int i = 0; i < 4; ++i) {
      QList<bool> values;
      // Sides is a bit set. With a top border on one of two paragraphs the values for bsTop are
      // true and false, and the box goes to its third state.
      for (const F& f : AFormats) values << bool(qvRichView::ParaBorderOf(f).Sides & sides[i]);
      FLoaded << StateOf(values);
      LoadBox(FBoxes[i], FLoaded.last());
    }
    // Width, colour, style and space of the borders the paragraphs have (of a new one
    // when none has).
    QList<qvRichView::TParaBorder> borders;
    for (const F& f : AFormats) borders << qvRichView::ParaBorderOf(f);
    // A paragraph without sides counts with the default width. Next to a bordered paragraph of
    // another width the field therefore goes blank. The padding below works the same way.
    const auto width = Common<double, qvRichView::TParaBorder>(
        borders, [](const qvRichView::TParaBorder& b) { return b.Sides ? b.Width : qvRichView::TParaBorder().Width; });
    LoadSpin(speBorderWidth, width);
    const auto pad = Common<double, qvRichView::TParaBorder>(
        borders, [](const qvRichView::TParaBorder& b) { return b.Sides ? b.Padding : qvRichView::TParaBorder().Padding; });
    LoadSpin(spePadding, pad);
    const auto color = Common<QColor, qvRichView::TParaBorder>(borders, [](const qvRichView::TParaBorder& b) { return b.Color; });
    btnBorderColor->SetColor(color ? *color : QColor());
    {
      const QSignalBlocker block(cmbBorderStyle);
      const auto style = Common<int, qvRichView::TParaBorder>(borders, [](const qvRichView::TParaBorder& b) { return b.Style; });
      cmbBorderStyle->setCurrentIndex(style ? cmbBorderStyle->findData(*style) : -1);
    }
    QList<bool> breaks, keeps;
    for (const F& f : AFormats) {
      // The policy is a set of flags, so the bit for a break before the paragraph is tested rather
      // than the whole value.
      breaks << bool(f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
      keeps << f.nonBreakableLines();
    }
    // Appended behind the four sides, which makes them indices 4 and 5, as the loads below and
    // Apply expect.
    FLoaded << StateOf(breaks) << StateOf(keeps);
    LoadBox(chkPageBreak, FLoaded[4]);
    LoadBox(chkKeepTogether, FLoaded[5]);
  }
  // After all setters, as in the character dialog: the fields now hold the baseline and nothing
  // counts as touched.
  FChanged.clear();
  FAlignChanged = false;
}

// The colour buttons are null in the simple form, hence the tests before asking them.
bool TRvParaDialog::AnyChange() const {
  bool boxes = false;
  for (int i = 0; i < FBoxes.size(); ++i) boxes = boxes || BoxChanged(FBoxes[i], FLoaded.value(i));
  return boxes || FAlignChanged || !FChanged.isEmpty() || (btnBackColor && btnBackColor->Changed()) ||
         (btnBorderColor && btnBorderColor->Changed());
}

// Returns AOwn with the touched fields replaced; called once per paragraph, so margins or borders
// that differ between paragraphs survive unless their field was changed.
QTextBlockFormat TRvParaDialog::Apply(const QTextBlockFormat& AOwn) const {
  QTextBlockFormat f = AOwn;
  // A field the user changed and left on a value (not blank).
  auto changed = [this](QDoubleSpinBox* ASpin) {
    // The null test lets the advanced fields be passed as well; a value at the minimum is the
    // blank, which means "leave it".
    return ASpin && FChanged.contains(ASpin) && ASpin->value() > ASpin->minimum();
  };
  if (FAlignChanged && cbxAlign->currentIndex() >= 0) {
    // setAlignment replaces the whole value, so the paragraph's vertical bits have to be put back.
    const Qt::Alignment vertical = f.alignment() & Qt::AlignVertical_Mask;
    f.setAlignment(Qt::Alignment(cbxAlign->currentData().toInt()) | vertical);
  }
  if (changed(speLeft)) f.setLeftMargin(speLeft->value());
  if (changed(speRight)) f.setRightMargin(speRight->value());
  if (changed(speFirst)) f.setTextIndent(speFirst->value());
  if (changed(speBefore)) f.setTopMargin(speBefore->value());
  if (changed(speAfter)) f.setBottomMargin(speAfter->value());
  // Turns a fixed or minimum height into a proportional one, since the number in the field is a
  // percentage.
  if (changed(speLine)) f.setLineHeight(speLine->value(), QTextBlockFormat::ProportionalHeight);
  // The simple form ends here; the fields used below do not exist in it.
  if (!btnBackColor) return f;
  if (btnBackColor->Changed()) {
    if (btnBackColor->Color().isValid()) f.setBackground(btnBackColor->Color());
    else f.clearBackground();
  }
  // The border is read as one value, changed part by part and written back whole, so the parts the
  // user left alone stay as this paragraph has them.
  qvRichView::TParaBorder border = qvRichView::ParaBorderOf(f);
  const int sides[] = {qvRichView::bsTop, qvRichView::bsBottom, qvRichView::bsLeft, qvRichView::bsRight};
  for (int i = 0; i < 4; ++i) {
    // Sides are switched one by one. Say paragraph A has a top border and B has none: checking
    // Bottom gives A top and bottom but B just the bottom, as the Top box stayed in its third
    // state.
    if (!BoxChanged(FBoxes[i], FLoaded.value(i))) continue;
    if (FBoxes[i]->isChecked()) border.Sides |= sides[i];
    else border.Sides &= ~sides[i];
  }
  if (changed(speBorderWidth) || (FChanged.contains(speBorderWidth) && speBorderWidth->value() == 0))
    border.Width = std::max(0.0, speBorderWidth->value());
  if (changed(spePadding) || (FChanged.contains(spePadding) && spePadding->value() == 0))
    border.Padding = std::max(0.0, spePadding->value());
  // A border needs a colour to be drawn with, so an invalid one is not taken over.
  if (btnBorderColor->Changed() && btnBorderColor->Color().isValid()) border.Color = btnBorderColor->Color();
  if (FChanged.contains(cmbBorderStyle) && cmbBorderStyle->currentIndex() >= 0)
    border.Style = cmbBorderStyle->currentData().toInt();
  qvRichView::SetParaBorder(f, border);
  if (BoxChanged(chkPageBreak, FLoaded.value(4)))
    f.setPageBreakPolicy(chkPageBreak->isChecked() ? QTextFormat::PageBreak_AlwaysBefore : QTextFormat::PageBreak_Auto);
  if (BoxChanged(chkKeepTogether, FLoaded.value(5))) f.setNonBreakableLines(chkKeepTogether->isChecked());
  return f;
}

// ---------------------------------------------------------------------------
// TRvPictureDialog

TRvPictureDialog::TRvPictureDialog(QWidget* AParent, const QTextImageFormat& AFormat, const QSize& ANatural)
    : QDialog(AParent), FNatural(ANatural) {
  setObjectName(QStringLiteral("RvPictureDialog"));
  setWindowTitle(qvMls::UIText(STR_FMT_PictureCaption));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lay->addLayout(form);
  speWidth = new QSpinBox(this);
  speWidth->setRange(1, 20000);
  // A format without a width shows the picture's natural one, and at least 1 when that is unknown
  // too. Natural 640 x 480 with no size in the format gives 640 and, below, 480.
  speWidth->setValue(int(std::lround(AFormat.width() > 0 ? AFormat.width() : std::max(1, ANatural.width()))));
  form->addRow(qvMls::UIText(STR_FMT_Width), speWidth);
  speHeight = new QSpinBox(this);
  speHeight->setRange(1, 20000);
  speHeight->setValue(int(std::lround(AFormat.height() > 0 ? AFormat.height() : std::max(1, ANatural.height()))));
  form->addRow(qvMls::UIText(STR_FMT_Height), speHeight);
  chkKeepRatio = new QCheckBox(qvMls::UIText(STR_FMT_KeepRatio), this);
  chkKeepRatio->setChecked(true);
  form->addRow(chkKeepRatio);
  cmbVAlign = new QComboBox(this);
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Baseline), int(QTextCharFormat::AlignBaseline));
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Middle), int(QTextCharFormat::AlignMiddle));
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Top), int(QTextCharFormat::AlignTop));
  cmbVAlign->addItem(qvMls::UIText(STR_FMT_Bottom), int(QTextCharFormat::AlignBottom));
  const int v = cmbVAlign->findData(int(AFormat.verticalAlignment()));
  // An alignment the list does not offer, such as AlignNormal, shows as the first entry, the
  // baseline.
  cmbVAlign->setCurrentIndex(v < 0 ? 0 : v);
  form->addRow(qvMls::UIText(STR_FMT_PicVAlign), cmbVAlign);
  // The proportions follow the picture's own.
  connect(speWidth, &QSpinBox::valueChanged, this, [this](int AValue) {
    // Leaves the height alone when the ratio is off, when the natural width is unknown (it is the
    // divisor below) or when the user is in the height box.
    if (!chkKeepRatio->isChecked() || FNatural.width() <= 0 || speHeight->hasFocus()) return;
    // Keeps the height's handler from answering. When the width box has no focus, a 1000 x 10
    // picture set to width 20 would get height 1, and that would turn the width into 100.
    const QSignalBlocker block(speHeight);
    // For a natural 640 x 480, a width of 320 gives 320 * 480 / 640 = 240. The division is done in
    // double and rounded at the end; very flat pictures come out as 0 and are raised to 1.
    speHeight->setValue(std::max(1, int(std::lround(double(AValue) * FNatural.height() / FNatural.width()))));
  });
  connect(speHeight, &QSpinBox::valueChanged, this, [this](int AValue) {
    if (!chkKeepRatio->isChecked() || FNatural.height() <= 0 || speWidth->hasFocus()) return;
    const QSignalBlocker block(speWidth);
    speWidth->setValue(std::max(1, int(std::lround(double(AValue) * FNatural.width() / FNatural.height()))));
  });
  AddButtons(this, lay);
}

// Writes its three fields without asking for changes, so after Ok the picture has an explicit size
// even if it had none before.
QTextImageFormat TRvPictureDialog::Apply(const QTextImageFormat& AOwn) const {
  QTextImageFormat f = AOwn;
  f.setWidth(speWidth->value());
  f.setHeight(speHeight->value());
  f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(cmbVAlign->currentData().toInt()));
  return f;
}

// ---------------------------------------------------------------------------
// TRvTableDialog

TRvTableDialog::TRvTableDialog(QWidget* AParent, const QTextTableFormat& AFormat) : QDialog(AParent) {
  setObjectName(QStringLiteral("RvTableDialog"));
  setWindowTitle(qvMls::UIText(STR_FMT_TableCaption));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  lay->addLayout(form);
  // One table has one value per field, so these boxes need no blank and start at 0.
  auto spin = [this](double AValue, double AMax) {
    auto* s = new QDoubleSpinBox(this);
    s->setRange(0, AMax);
    s->setDecimals(1);
    s->setValue(AValue);
    return s;
  };
  speBorder = spin(AFormat.border(), qvRichView::MaxBorderWidth);
  form->addRow(qvMls::UIText(STR_FMT_BorderWidth), speBorder);
  // The type is named because 0 is an int and std::max could not deduce one common type.
  spePadding = spin(std::max<qreal>(0, AFormat.cellPadding()), 100);
  form->addRow(qvMls::UIText(STR_FMT_CellPadding), spePadding);
  speSpacing = spin(std::max<qreal>(0, AFormat.cellSpacing()), 100);
  form->addRow(qvMls::UIText(STR_FMT_CellSpacing), speSpacing);
  speWidth = new QSpinBox(this);
  speWidth->setRange(0, 100);
  // 0 stands for "no percentage width"; a table sized in another way, or not at all, shows it.
  speWidth->setValue(AFormat.width().type() == QTextLength::PercentageLength ? int(AFormat.width().rawValue()) : 0);
  form->addRow(qvMls::UIText(STR_FMT_TableWidth), speWidth);
  cmbAlign = new QComboBox(this);
  cmbAlign->addItem(qvMls::UIText(STR_MRV_AlignLeft), int(Qt::AlignLeft));
  cmbAlign->addItem(qvMls::UIText(STR_MRV_AlignCenter), int(Qt::AlignHCenter));
  cmbAlign->addItem(qvMls::UIText(STR_MRV_AlignRight), int(Qt::AlignRight));
  const Qt::Alignment h = AFormat.alignment() & Qt::AlignHorizontal_Mask;
  // Reduced to the three entries of the box: a table that is neither centred nor right-aligned
  // shows as left.
  const int a = cmbAlign->findData(int(h & Qt::AlignHCenter ? Qt::AlignHCenter : h & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft));
  cmbAlign->setCurrentIndex(a < 0 ? 0 : a);
  form->addRow(qvMls::UIText(STR_MRV_Alignment), cmbAlign);
  btnBackColor = new TColorButton(this, qvMls::UIText(STR_FMT_NoColor));
  // SetColor does not count as a change, so a background brush with a pattern stays whole unless a
  // colour is picked.
  btnBackColor->SetColor(AFormat.background().style() == Qt::NoBrush ? QColor() : AFormat.background().color());
  form->addRow(qvMls::UIText(STR_FMT_BackColor), btnBackColor);
  AddButtons(this, lay);
}

// Starts from the table's own format, so what the dialog does not show, such as column widths and
// header rows, is kept.
QTextTableFormat TRvTableDialog::Apply(const QTextTableFormat& AOwn) const {
  QTextTableFormat f = AOwn;
  f.setBorder(speBorder->value());
  f.setCellPadding(spePadding->value());
  f.setCellSpacing(speSpacing->value());
  // A plain QTextLength() is a variable width: the layout sizes the table itself.
  f.setWidth(speWidth->value() > 0 ? QTextLength(QTextLength::PercentageLength, speWidth->value()) : QTextLength());
  f.setAlignment(Qt::Alignment(cmbAlign->currentData().toInt()));
  if (btnBackColor->Changed()) {
    if (btnBackColor->Color().isValid()) f.setBackground(btnBackColor->Color());
    else f.clearBackground();
  }
  return f;
}

// ---------------------------------------------------------------------------
// Applying

QList<QTextCharFormat> SelectedCharFormats(const QTextEdit* AEdit) {
  // Collects what the character dialog is loaded with. The list is not empty on return, whichever
  // way is taken.
  QList<QTextCharFormat> out;
  const QTextCursor c = AEdit->textCursor();
  // Without a selection the typing format is meant, the same one ChangeRuns then changes.
  if (!c.hasSelection()) return {AEdit->currentCharFormat()};
  const QTextDocument* doc = AEdit->document();
  const int from = c.selectionStart(), to = c.selectionEnd();
  // The selection is half open: a paragraph that starts exactly at its end has no selected text
  // and is not visited.
  for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      // For a selection from 5 to 10, a fragment from 10 to 14 and one from 2 to 5 are both
      // outside.
      if (frag.position() + frag.length() <= from || frag.position() >= to) continue;
      // Pictures are left out, as their formats would blank fields that the text agrees on, and
      // Apply does not change them.
      if (!frag.charFormat().isImageFormat()) out << frag.charFormat();
    }
  // Reached when just pictures or paragraph ends are selected.
  if (out.isEmpty()) out << c.charFormat();
  return out;
}

// Walks from the paragraph of the selection's start through that of its end, both included;
// without a selection that is the caret's paragraph. ChangeBlocks takes the same walk, so the
// dialog shows exactly the paragraphs that will change.
QList<QTextBlockFormat> SelectedBlockFormats(const QTextEdit* AEdit) {
  QList<QTextBlockFormat> out;
  const QTextCursor c = AEdit->textCursor();
  const QTextDocument* doc = AEdit->document();
  const QTextBlock last = doc->findBlock(c.selectionEnd());
  for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
    out << b.blockFormat();
    if (b == last) break;
  }
  return out;
}

// Replaces the format of each selected run by what AChange makes of it, or the typing format when
// nothing is selected. A null or read-only editor is passed over in silence.
void ChangeRuns(QTextEdit* AEdit, const std::function<QTextCharFormat(const QTextCharFormat&)>& AChange) {
  if (!AEdit || AEdit->isReadOnly()) return;
  const QTextCursor c = AEdit->textCursor();
  if (!c.hasSelection()) {
    AEdit->setCurrentCharFormat(AChange(AEdit->currentCharFormat()));
    return;
  }
  QTextDocument* doc = AEdit->document();
  const int from = c.selectionStart(), to = c.selectionEnd();
  // The runs first, then the changes: a change splits and joins fragments.
  std::vector<std::tuple<int, int, QTextCharFormat>> runs;
  for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      // Cut to the selection: a fragment from 0 to 10 under a selection from 4 to 20 yields the
      // run from 4 to 10.
      const int s = std::max(from, frag.position()), e = std::min(to, frag.position() + frag.length());
      if (s < e) runs.emplace_back(s, e, frag.charFormat());
    }
  // A cursor of its own leaves the user's caret and selection where they are; the edit block makes
  // one undo step of all runs.
  QTextCursor edit(doc);
  edit.beginEditBlock();
  for (const auto& [s, e, format] : runs) {
    const QTextCharFormat next = AChange(format);
    // An unchanged run is not written, which keeps needless entries out of the undo history.
    if (next == format) continue;
    edit.setPosition(s);
    edit.setPosition(e, QTextCursor::KeepAnchor);
    // Replaces rather than merges, because a merge could not take away a property that AChange
    // cleared. The positions collected above stay valid, as formatting does not alter the text's
    // length.
    edit.setCharFormat(next);
  }
  edit.endEditBlock();
}

// The paragraph counterpart of ChangeRuns. Stepping on with next() while changing works because a
// block format neither adds nor removes paragraphs.
void ChangeBlocks(QTextEdit* AEdit, const std::function<QTextBlockFormat(const QTextBlockFormat&)>& AChange) {
  if (!AEdit || AEdit->isReadOnly()) return;
  const QTextCursor c = AEdit->textCursor();
  QTextDocument* doc = AEdit->document();
  const QTextBlock last = doc->findBlock(c.selectionEnd());
  QTextCursor edit(doc);
  edit.beginEditBlock();
  for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
    const QTextBlockFormat own = b.blockFormat();
    const QTextBlockFormat next = AChange(own);
    // Paragraphs that come out equal are skipped; the others get the whole new format, so cleared
    // properties really go.
    if (!(next == own)) {
      edit.setPosition(b.position());
      edit.setBlockFormat(next);
    }
    if (b == last) break;
  }
  edit.endEditBlock();
}

// The font dialog returns a complete font, so what the user meant is found by comparing it with
// the font it started from. Starting at 10 points and just ticking bold makes a 12-point run bold
// and leaves it at 12.
QTextCharFormat ApplyFontChanges(const QTextCharFormat& AOwn, const QFont& AOld, const QFont& ANew) {
  QTextCharFormat f = AOwn;
  if (f.isImageFormat()) return f;
  if (ANew.family() != AOld.family()) f.setFontFamilies({ANew.family()});
  // pointSizeF() is -1 for a font sized in pixels, which must not become a point size.
  if (ANew.pointSizeF() > 0 && ANew.pointSizeF() != AOld.pointSizeF()) f.setFontPointSize(ANew.pointSizeF());
  if (ANew.bold() != AOld.bold()) f.setFontWeight(ANew.bold() ? QFont::Bold : QFont::Normal);
  if (ANew.italic() != AOld.italic()) f.setFontItalic(ANew.italic());
  if (ANew.underline() != AOld.underline()) f.setFontUnderline(ANew.underline());
  if (ANew.strikeOut() != AOld.strikeOut()) f.setFontStrikeOut(ANew.strikeOut());
  return f;
}

// Sets the sides of the selected paragraphs to exactly ASides, a set of qvRichView side bits; 0
// takes all sides away. Width, colour and style stay as each paragraph has them.
void SetParaBorderSides(QTextEdit* AEdit, int ASides) {
  ChangeBlocks(AEdit, [ASides](const QTextBlockFormat& AOwn) {
    QTextBlockFormat f = AOwn;
    qvRichView::TParaBorder b = qvRichView::ParaBorderOf(f);
    b.Sides = ASides;
    qvRichView::SetParaBorder(f, b);
    return f;
  });
}

// Works in two passes within one undo step: first the table's own border is handed to its cells,
// then the cells of the selected rectangle get or lose sides according to AWhich. The code after
// the checks uses the pointers directly and so relies on VerifyBeep not returning when its
// condition is false.
void SetCellBorders(QTextEdit* AEdit, TCellBorders AWhich, double AWidth, const QColor& AColor) {
  qvExc::VerifyBeep(AEdit != nullptr && !AEdit->isReadOnly());
  QTextCursor c = AEdit->textCursor();
  QTextTable* table = c.currentTable();
  qvExc::VerifyBeep(table != nullptr);
  int row0 = 0, rows = 1, col0 = 0, cols = 1;
  // A complex selection is a rectangle of cells. Otherwise the one cell at the caret is the
  // rectangle, and its top, bottom, left and right all count as outer sides.
  if (c.hasComplexSelection()) {
    c.selectedTableCells(&row0, &rows, &col0, &cols);
  } else {
    const QTextTableCell cell = table->cellAt(c);
    row0 = cell.row();
    col0 = cell.column();
  }
  QTextCursor edit(AEdit->document());
  edit.beginEditBlock();
  using P = QTextFormat::Property;
  // The three arrays and the sides and keep flags below share one order: top, bottom, left, right.
  const P widths[] = {P::TableCellTopBorder, P::TableCellBottomBorder, P::TableCellLeftBorder, P::TableCellRightBorder};
  const P brushes[] = {P::TableCellTopBorderBrush, P::TableCellBottomBorderBrush, P::TableCellLeftBorderBrush,
                       P::TableCellRightBorderBrush};
  const P styles[] = {P::TableCellTopBorderStyle, P::TableCellBottomBorderStyle, P::TableCellLeftBorderStyle,
                      P::TableCellRightBorderStyle};
  // Qt draws a table's own border around every cell whatever the cell says, so no side
  // could go without one: that border moves onto the cells' sides that have none of
  // their own, and the table keeps none.
  if (QTextTableFormat tf = table->format(); tf.border() > 0) {
    // A border brush without a style would draw nothing, so black takes its place.
    const QBrush brush = tf.borderBrush().style() == Qt::NoBrush ? QBrush(Qt::black) : tf.borderBrush();
    for (int r = 0; r < table->rows(); ++r)
      for (int k = 0; k < table->columns(); ++k) {
        QTextTableCell cell = table->cellAt(r, k);
        // cellAt returns a merged cell for each grid position it covers; it is handled once, at
        // its top left position.
        if (cell.row() != r || cell.column() != k) continue;
        QTextTableCellFormat f = cell.format().toTableCellFormat();
        for (int i = 0; i < 4; ++i) {
          // A side the cell defines itself wins over the table's border.
          if (f.hasProperty(widths[i])) continue;
          f.setProperty(widths[i], tf.border());
          f.setProperty(brushes[i], brush);
          f.setProperty(styles[i], int(tf.borderStyle()));
        }
        cell.setFormat(f);
      }
    // With the table's border at 0, later calls skip this pass. Collapsing lets neighbouring cells
    // share one line.
    tf.setBorder(0);
    tf.setBorderCollapse(true);
    table->setFormat(tf);
  }
  // Must follow the pass above: a side cleared here would look like one without a border of its
  // own there and be given the table's again.
  for (int r = row0; r < row0 + rows; ++r)
    for (int k = col0; k < col0 + cols; ++k) {
      QTextTableCell cell = table->cellAt(r, k);
      if (cell.row() != r || cell.column() != k) continue;  // covered by a merged cell
      // Last row and column the cell covers: a cell at row 1 spanning 2 rows ends at row 2. A
      // merged cell may reach past the rectangle, hence the >= in the tests for bottom and right.
      const int lastRow = r + cell.rowSpan() - 1, lastCol = k + cell.columnSpan() - 1;
      const bool top = r == row0, bottom = lastRow >= row0 + rows - 1;
      const bool left = k == col0, right = lastCol >= col0 + cols - 1;
      bool sides[4] = {false, false, false, false};  // top, bottom, left, right
      bool keep[4] = {false, false, false, false};    // sides left as they are
      // In a 2 x 2 rectangle the top left cell gets top and left for cbOutside, bottom and right
      // for cbInside, and loses the other two. The four single-side choices touch just the outer
      // side they name and keep everything else. cbNone sets neither flag, so all four sides are
      // cleared.
      switch (AWhich) {
        case cbAll: sides[0] = sides[1] = sides[2] = sides[3] = true; break;
        case cbOutside: sides[0] = top; sides[1] = bottom; sides[2] = left; sides[3] = right; break;
        case cbInside: sides[0] = !top; sides[1] = !bottom; sides[2] = !left; sides[3] = !right; break;
        case cbTop: sides[0] = top; keep[1] = keep[2] = keep[3] = true; keep[0] = !top; break;
        case cbBottom: sides[1] = bottom; keep[0] = keep[2] = keep[3] = true; keep[1] = !bottom; break;
        case cbLeft: sides[2] = left; keep[0] = keep[1] = keep[3] = true; keep[2] = !left; break;
        case cbRight: sides[3] = right; keep[0] = keep[1] = keep[2] = true; keep[3] = !right; break;
        case cbNone: break;
      }
      QTextTableCellFormat f = cell.format().toTableCellFormat();
      for (int i = 0; i < 4; ++i) {
        // Tested before sides, since a kept side has sides[i] false and would be cleared below.
        if (keep[i]) continue;
        if (sides[i]) {
          f.setProperty(widths[i], AWidth);
          f.setProperty(brushes[i], QBrush(AColor));
          f.setProperty(styles[i], int(QTextFrameFormat::BorderStyle_Solid));
        } else {
          // The table has no border of its own now: a side without one is none.
          f.clearProperty(widths[i]);
          f.clearProperty(brushes[i]);
          f.clearProperty(styles[i]);
        }
      }
      cell.setFormat(f);
    }
  edit.endEditBlock();
}

// Looks for a picture the user means and returns its position and format. APos and AFormat are
// written just when the result is true.
bool PictureAtCaret(const QTextEdit* AEdit, int& APos, QTextImageFormat& AFormat) {
  const QTextCursor c = AEdit->textCursor();
  const QTextDocument* doc = AEdit->document();
  QList<int> places;
  // A selection counts when it is exactly one character long; with a longer one no picture is
  // found.
  if (c.hasSelection() && c.selectionEnd() - c.selectionStart() == 1) places << c.selectionStart();
  // The character after the caret is tried before the one in front of it, so between two pictures
  // the right one is taken.
  if (!c.hasSelection()) places << c.position() << c.position() - 1;
  for (int at : places) {
    // At the document's start the second place is -1; the last character is the closing paragraph
    // end, which is no picture. This also keeps at + 1 a valid position.
    if (at < 0 || at >= doc->characterCount() - 1) continue;
    // A cursor needs a non-const document; this one just reads.
    QTextCursor probe(const_cast<QTextDocument*>(doc));
    // A cursor reports the format of the character before it, so it has to stand one further.
    probe.setPosition(at + 1);
    const QTextCharFormat f = probe.charFormat();
    // At the start of a paragraph the cursor reports the format of what follows instead, so a
    // paragraph end before a picture would pass as the picture. The character itself settles it.
    if (f.isImageFormat() && doc->characterAt(at) == QChar::ObjectReplacementCharacter) {
      APos = at;
      AFormat = f.toImageFormat();
      return true;
    }
  }
  return false;
}

// Expects APos as PictureAtCaret returned it, with no edit in between: the one character there
// gets the whole format.
void SetPictureFormat(QTextEdit* AEdit, int APos, const QTextImageFormat& AFormat) {
  qvExc::VerifyBeep(AEdit != nullptr && !AEdit->isReadOnly());
  QTextCursor c(AEdit->document());
  c.setPosition(APos);
  c.setPosition(APos + 1, QTextCursor::KeepAnchor);
  c.setCharFormat(AFormat);
}

void SetTableFormat(QTextEdit* AEdit, QTextTable* ATable, const QTextTableFormat& AFormat) {
  qvExc::VerifyBeep(AEdit != nullptr && !AEdit->isReadOnly() && ATable != nullptr);
  QTextCursor c(AEdit->document());
  c.beginEditBlock();
  ATable->setFormat(AFormat);
  c.endEditBlock();
}

}  // namespace tlRvFmt

namespace tlRvFmt {

namespace {

std::function<bool(QDialog&)>& DialogRun() {
  static std::function<bool(QDialog&)> run;
  return run;
}
std::function<bool(QFont&)>& FontAsk() {
  static std::function<bool(QFont&)> ask;
  return ask;
}

// Shows the dialog modally, or hands it to the hook, and tells whether it was accepted. The hook
// sees the loaded dialog and can set its fields before returning.
bool Run(QDialog& ADialog) { return DialogRun() ? DialogRun()(ADialog) : ADialog.exec() == QDialog::Accepted; }

// Called first in the Execute routines, so nobody fills in a dialog whose result could not be
// applied.
void VerifyEditable(const QTextEdit* AEdit) { qvExc::VerifyBeep(AEdit != nullptr && !AEdit->isReadOnly()); }

}  // namespace

// Takes over the running of all dialogs made here; an empty function returns to exec().
void SetDialogRun(std::function<bool(QDialog&)> ARun) { DialogRun() = std::move(ARun); }
void SetFontAsk(std::function<bool(QFont&)> AAsk) { FontAsk() = std::move(AAsk); }

// Offers the font at the caret and gives the selected runs what differs in the answer. Both fonts
// are needed: the old one is the baseline of ApplyFontChanges.
void FontExecute(QTextEdit* AEdit, QWidget* AParent) {
  VerifyEditable(AEdit);
  const QFont old = AEdit->currentCharFormat().font();
  QFont font = old;
  bool ok = false;
  if (FontAsk()) {
    ok = FontAsk()(font);
  } else {
    font = QFontDialog::getFont(&ok, old, AParent);
  }
  if (!ok) return;
  ChangeRuns(AEdit, [&](const QTextCharFormat& AOwn) { return ApplyFontChanges(AOwn, old, font); });
}

// The extended font dialog. It stays alive until ChangeRuns returns, as the lambda reads the
// fields through d.
void FontExExecute(QTextEdit* AEdit, QWidget* AParent) {
  VerifyEditable(AEdit);
  TRvCharDialog d(AParent);
  d.Load(SelectedCharFormats(AEdit));
  // AnyChange is asked after the dialog has run; Ok without a change leaves the document and its
  // undo history untouched.
  if (!Run(d) || !d.AnyChange()) return;
  ChangeRuns(AEdit, [&d](const QTextCharFormat& AOwn) { return d.Apply(AOwn); });
}

// AAdvanced adds background, borders and page flow to the same dialog; loading and applying go the
// same way for both forms.
void ParagraphExecute(QTextEdit* AEdit, QWidget* AParent, bool AAdvanced) {
  VerifyEditable(AEdit);
  TRvParaDialog d(AParent, AAdvanced);
  d.Load(SelectedBlockFormats(AEdit));
  if (!Run(d) || !d.AnyChange()) return;
  ChangeBlocks(AEdit, [&d](const QTextBlockFormat& AOwn) { return d.Apply(AOwn); });
}

// Properties of the object at the caret. The picture is looked for first, so one inside a table
// cell gets its own dialog and not the table's.
void ObjectPropsExecute(QTextEdit* AEdit, QWidget* AParent) {
  VerifyEditable(AEdit);
  int pos = 0;
  QTextImageFormat picture;
  if (PictureAtCaret(AEdit, pos, picture)) {
    const QVariant res = AEdit->document()->resource(QTextDocument::ImageResource, QUrl(picture.name()));
    // The resource may be held as an image or as the bytes of a picture file. Bytes give no QImage
    // here, so the size is empty and they are decoded below. If that fails too, the dialog starts
    // without a natural size and cannot keep proportions.
    QSize natural = res.value<QImage>().size();
    if (natural.isEmpty()) natural = QImage::fromData(res.toByteArray()).size();
    TRvPictureDialog d(AParent, picture, natural);
    if (Run(d)) SetPictureFormat(AEdit, pos, d.Apply(picture));
    return;
  }
  QTextTable* table = AEdit->textCursor().currentTable();
  // Neither a picture nor a table at the caret: there is nothing to show properties of.
  qvExc::VerifyBeep(table != nullptr);
  TRvTableDialog d(AParent, table->format());
  if (Run(d)) SetTableFormat(AEdit, table, d.Apply(table->format()));
}

}  // namespace tlRvFmt
