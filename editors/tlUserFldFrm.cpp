/*
 * Shows the ten user fields of one node in editors built at run time from the docbase's
 * definitions (TB_UFCFG), and writes the edited ones back. OpenContent builds the editors when the
 * docbase changes and fills them from the node's row; edits collect in FChanged and set FModified;
 * SaveContent writes those columns. CloseContent and OpenContent drop edits still pending, so
 * SaveContent has to come before them. Each editor carries its column name, data type and
 * definition id as properties, and conversion in both directions switches on that type. The menu
 * actions work on FActiveEdit, which PrepOperations sets.
 */
#include "tlUserFldFrm.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCursor>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlDocbaseBM.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlUFSettingFm.h"
#include "ui/qvEhLib.h"
#include "ui/qvVCLUtils.h"

namespace {

using qvMls::UIText;

// These column names of TB_UFCFG also name the properties kept on each editor. kVL is set on text
// combos alone and holds their list as last read or written.
const char* const kUFCID = "FN_UFCID";
const char* const kFldName = "FC_FLDNAME";
const char* const kDataType = "FN_DATATYPE";
const char* const kVL = "FC_VL";

// Placement of the editors in the scroll box.
constexpr int kLeft = 82;
constexpr int kRowHeight = 23;
constexpr int kTop = 5;
constexpr int kHeight = 21;
constexpr int kRightGap = 84;  // the width left of and right of the editor together
constexpr int kEditButtonGlyph = 31;

// The fixed layouts of stored dates and times, in Qt's notation.
const QString kDateTimeFmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kDateFmt = QStringLiteral("yyyy-MM-dd");
const QString kTimeFmt = QStringLiteral("HH:mm:ss");

// A date editor shows its minimum as the blank (Null) value.
const QDateTime kNullDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC);
// A time editor has no spare value below midnight, so its blank is a state of its own: the
// property below, shown as the special text at 00:00:00. Midnight entered by the user is a
// value like any other.
const char* const kTimeBlank = "UFTimeBlank";

// The special text appears when the time equals the minimum, 00:00:00. Setting it for the blank
// and removing it otherwise is what tells a blank from midnight on screen. Turning the blank on
// can change the time and so emit dateTimeChanged; callers that run after the signal is connected
// block signals first.
void SetTimeBlank(QDateTimeEdit* AEdit, bool ABlank) {
  AEdit->setProperty(kTimeBlank, ABlank);
  AEdit->setSpecialValueText(ABlank ? QStringLiteral(" ") : QString());
  if (ABlank) AEdit->setTime(QTime(0, 0));
}

bool IsTimeBlank(const QWidget* AEdit) { return AEdit->property(kTimeBlank).toBool(); }

bool IsUserFieldName(const QString& AName) {
  static const QRegularExpression re(QStringLiteral("^FC_USERFIELD[0-9]$"));
  return re.match(AName).hasMatch();
}

// A float as the program stores it: "." as the decimal separator, whatever the locale.
bool ParseFloat(const QString& AText, double& AValue) {
  // Takes "1.", ".5" and "-2e3", but not "1,5", "inf" or an empty text. A number such as 1e999
  // passes the pattern and is turned down after the conversion.
  static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  const QString t = AText.trimmed();
  if (!re.match(t).hasMatch()) return false;
  bool ok = false;
  AValue = t.toDouble(&ok);
  return ok && std::isfinite(AValue);
}

// A number too large for 64 bits matches the pattern but fails in toLongLong, so the result is
// false and not a wrapped value.
bool ParseInt(const QString& AText, qlonglong& AValue) {
  static const QRegularExpression re(QStringLiteral("^[+-]?\\d+$"));
  const QString t = AText.trimmed();
  if (!re.match(t).hasMatch()) return false;
  bool ok = false;
  AValue = t.toLongLong(&ok);
  return ok;
}

// The float shown with at most four decimals.
QString FloatText(double AValue) {
  // 2.5 goes from "2.5000" to "2.5", and 3 from "3.0000" to "3." to "3". The point is always there
  // to stop the loop, so the zeros of 100 stay. -0.00001 rounds to "-0.0000", is cut to "-0" and
  // is shown as "0".
  QString s = QString::number(AValue, 'f', 4);
  while (s.endsWith(u'0')) s.chop(1);
  if (s.endsWith(u'.')) s.chop(1);
  return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

// The layout is fixed: in "2024-03-05 14:07:09" the space is at index 10 and the length is 19.
// Anything else gives an invalid value, which the editor shows as blank. UTC has no
// daylight-saving gaps, so no stored time is shifted when shown.
QDateTime ParseDateTime(const QString& AText) {
  if (AText.size() != 19 || AText.at(10) != u' ') return {};
  const QDate d = QDate::fromString(AText.left(10), kDateFmt);
  const QTime t = QTime::fromString(AText.mid(11), kTimeFmt);
  return d.isValid() && t.isValid() ? QDateTime(d, t, Qt::UTC) : QDateTime();
}

// The inner line edit of an editable combo is set as well; a custom-group combo has none, and
// lineEdit() is null there.
void SetUFEditReadOnly(QWidget* AEditor, bool AReadOnly) {
  qvEhLib::SetEditReadOnly(AEditor, AReadOnly);
  if (auto* cb = qobject_cast<QComboBox*>(AEditor); cb && cb->lineEdit()) cb->lineEdit()->setReadOnly(AReadOnly);
}

}  // namespace

TUserFldFrame::TUserFldFrame(QWidget* AOwner) : TBaseFrame(AOwner) {
  setObjectName(QStringLiteral("UserFldFrame"));
  setProperty("HelpContext", kHelpContext);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  scbUserFields = new QScrollArea(this);
  scbUserFields->setObjectName(QStringLiteral("scbUserFields"));
  scbUserFields->setFrameShape(QFrame::NoFrame);
  scbUserFields->setWidgetResizable(true);
  scbUserFields->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The page's own colour shows through.
  scbUserFields->viewport()->setAutoFillBackground(false);
  FHost = new QWidget(scbUserFields);
  FHost->setObjectName(QStringLiteral("pnlUserFields"));
  // Below this height the box scrolls and the rows are not squeezed: 5 + 23 * 10 + 2 = 237, while
  // the last editor ends at 5 + 23 * 9 + 21 = 233.
  FHost->setMinimumHeight(kTop + kRowHeight * kFieldCount + 2);
  // The host follows the width of the viewport; its resize events reach eventFilter, which places
  // the editors again.
  FHost->installEventFilter(this);
  scbUserFields->setWidget(FHost);
  lay->addWidget(scbUserFields);

  ppmOperations = new QMenu(this);
  ppmOperations->setObjectName(QStringLiteral("ppmOperations"));
  // The body of an action runs through RunGuarded, because an exception must not leave a Qt slot.
  const auto add = [this](const char* AName, std::function<void()> AProc) {
    QAction* a = ppmOperations->addAction(QString());
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, [AProc = std::move(AProc)] { qvExcBoundary::RunGuarded(AProc); });
    return a;
  };
  // FActiveEdit is read when an action runs, not here, where no editor exists yet. Without an
  // active editor the text is empty.
  const auto text = [this] { return _EditorText(FActiveEdit); };
  actPickFile = add("actPickFile", [this] { _ActPickFile(); });
  actFileInfo = add("actFileInfo", [text] { TCU::TryShowFileInfo(text()); });
  actOpen = add("actOpen", [text] { TCU::ShellExecPath(text()); });
  actPickFolder = add("actPickFolder", [this] { _ActPickFolder(); });
  actOpenFolder = add("actOpenFolder", [text] { TCU::ShellExecPath(text(), {}, false /*AOpen*/); });
  actBrowse = add("actBrowse", [text] {
    // Stored text decides nothing alone: an address opens only as a web, mail or file
    // address (a local program is refused by the desktop services), never through a
    // handler of another scheme.
    const QUrl url = QUrl::fromUserInput(text().trimmed());
    const QString scheme = url.scheme().toLower();
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                     QStringLiteral("mailto"), QStringLiteral("file")};
    // A bare host name without a scheme was completed to http by fromUserInput and passes. An
    // empty field gives an invalid URL and fails the check.
    qvExc::VerifyBeep(url.isValid() && allowed.contains(scheme));
    IDesktopServices& d = qvDesktopSvc::Desktop();
    if (!d.OpenUrl(url)) throw EqvException(d.LastError().Text);
  });
  actMail = add("actMail", [text] { TCU::TrySendEmail(UIText(STR_UF_MailSubject), text().trimmed()); });
  actDate = add("actDate", [this] {
    // _SetEditorText replaces the whole value without recording an edit, so _EditorPosted has to
    // follow or SaveContent would skip the field. The text must have the stored layout, since
    // _StrToEditor parses a date field by it.
    _SetEditorText(FActiveEdit, QDate::currentDate().toString(kDateFmt));
    _EditorPosted(FActiveEdit);
  });
  actTime = add("actTime", [this] {
    _SetEditorText(FActiveEdit, QTime::currentTime().toString(kTimeFmt));
    _EditorPosted(FActiveEdit);
  });
  actClear = add("actClear", [this] {
    qvExc::VerifyBeep(!FReadOnly && FActiveEdit);
    _StrToEditor(FActiveEdit, TVariant::Null());
    _EditorPosted(FActiveEdit);
  });
  ppmOperations->addSeparator();
  actSettings = add("actSettings", [this] { _ActSettings(); });
  _Localize();
}

TUserFldFrame::~TUserFldFrame() = default;

void TUserFldFrame::_Localize() {
  actPickFile->setText(UIText(STR_UF_PickFile));
  actFileInfo->setText(UIText(STR_ShowFileProperty));
  actOpen->setText(UIText(STR_UF_Open));
  actPickFolder->setText(UIText(STR_UF_PickFolder));
  actOpenFolder->setText(UIText(STR_UF_OpenFolder));
  actBrowse->setText(UIText(STR_UF_BrowserTarget));
  actMail->setText(UIText(STR_UF_SendMail));
  actDate->setText(UIText(STR_UF_InsertDate));
  actTime->setText(UIText(STR_Time));
  actClear->setText(UIText(STR_UF_Clear));
  actSettings->setText(UIText(STR_UF_Config));
}

// ---------------------------------------------------------------------------
// Building the editors

void TUserFldFrame::_FreeEditors() {
  // The three lists run in parallel by index and are emptied together. FChanged and FActiveEdit
  // point to the same widgets and would dangle if they were kept. FModified is left to the caller.
  for (QWidget* w : FEdtrs) delete w;
  for (QLabel* w : FLabels) delete w;
  for (QToolButton* w : FButtons) delete w;
  FEdtrs.clear();
  FLabels.clear();
  FButtons.clear();
  FChanged.clear();
  FActiveEdit = nullptr;
}

// All definitions are read and checked before the screen is touched. If building fails after that,
// the half-built set is freed, so FEdtrs never keeps only some of the fields. Both ways out also
// end the redraw lock taken on FHost.
void TUserFldFrame::_CreateUFEditors() {
  TSqlDatabase* db = FDocbaseBM ? FDocbaseBM->Docbase() : nullptr;
  qvExc::Verify(db != nullptr, QStringLiteral("FDocbase"));
  struct TRow {
    std::int64_t Id;
    QString Name;
    int Type;
    QString Title;
    TVariant VL;
  };
  std::vector<TRow> rows;
  for (TSQLRower r :
       db->GetRowSet(QStringLiteral("select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FC_VL  from TB_UFCFG "
                                    "order by FF_SIBORD"))) {
    // The names become column names of the node's select and update: only the ten user
    // columns are accepted.
    const QString name = r.FVS(1);
    qvExc::Verify(IsUserFieldName(name), UIText(STR_UF_BadFieldName), {name});
    rows.push_back({r.FVI(0), name, static_cast<int>(r.FVI(2)), r.FieldNull(3) ? QString() : r.FVS(3),
                    r.FieldNull(4) ? TVariant::Null() : TVariant(r.FVS(4))});
  }
  qvExc::Verify(rows.size() == kFieldCount, UIText(STR_UF_CountInvalid));
  qvVCLUtils::LockWndRedraw(FHost, true);
  try {
    scbUserFields->verticalScrollBar()->setValue(0);
    _FreeEditors();
    // The position on screen comes from FF_SIBORD, not from the digit in the column name:
    // FC_USERFIELD7 may well be in the first row.
    for (int i = 0; i < kFieldCount; ++i) {
      const TRow& r = rows[static_cast<std::size_t>(i)];
      _CreateUFEditorsInner(i, r.Id, r.Name, r.Type, r.Title, r.VL);
    }
  } catch (...) {
    _FreeEditors();
    qvVCLUtils::LockWndRedraw(FHost, false);
    throw;
  }
  // Called directly, because a host whose size has not changed gets no resize event for the new
  // editors.
  _PlaceEditors();
  qvVCLUtils::LockWndRedraw(FHost, false);
}

// Builds the editor, button and label of one field and appends each at the same index of its list.
// The type decides the widget class and the signals. _StrToEditor and _EditorToStr cast by that
// type without a check, so a new type, or another widget for an old one, has to be changed in all
// three places.
void TUserFldFrame::_CreateUFEditorsInner(int AIndex, std::int64_t AUFCID, const QString& AFldName, int ADataType,
                                          const QString& ATitle, const TVariant& AVL) {
  QWidget* ed = nullptr;
  const auto lineEdit = [this](const QString& APattern) {
    auto* e = new QLineEdit(FHost);
    if (!APattern.isEmpty()) e->setValidator(new QRegularExpressionValidator(QRegularExpression(APattern), e));
    // textEdited comes from typing and not from setText, so filling the editor is not taken for an
    // edit.
    connect(e, &QLineEdit::textEdited, this, [this, e] { _EditorPosted(e); });
    return e;
  };
  // Serves the date, date-time and time editors. APopup also separates the two ways of being
  // blank: editors with a calendar use kNullDateTime, the time editor uses its own flag.
  const auto dateEdit = [this](QDateTimeEdit* AEdit, const QString& AFormat, bool APopup) {
    AEdit->setDisplayFormat(AFormat);
    AEdit->setTimeSpec(Qt::UTC);
    AEdit->setSpecialValueText(QStringLiteral(" "));
    // calendarWidget() is null until the popup is enabled and the format has a date part, so both
    // are set before it is used below.
    AEdit->setCalendarPopup(APopup);
    if (APopup) {
      AEdit->setMinimumDateTime(kNullDateTime);
      AEdit->setDateTime(kNullDateTime);
      // The calendar of a blank editor opens on today, not on the blank's year 100.
      AEdit->calendarWidget()->installEventFilter(this);
      // The event filter sees only the calendar when it is shown; this property leads it back to
      // the editor.
      AEdit->calendarWidget()->setProperty("UFEditor", QVariant::fromValue(static_cast<QObject*>(AEdit)));
    } else {
      AEdit->setButtonSymbols(QAbstractSpinBox::NoButtons);
      SetTimeBlank(AEdit, true);
      // The first key typed into a blank time starts from 00:00:00.
      AEdit->installEventFilter(this);
    }
    AEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Connected after the blank value is set, so the set-up itself is not reported as an edit.
    connect(AEdit, &QDateTimeEdit::dateTimeChanged, this, [this, AEdit] {
      if (FLoading) return;
      // A blank time moved by the wheel or page keys shows a value: it is one now.
      if (DataTypeOf(AEdit) == ldtTime && IsTimeBlank(AEdit) && AEdit->time() != QTime(0, 0)) {
        // The blank flag is taken off and the time set with signals blocked, or this handler would
        // be entered again. A blank moved by one hour thus becomes the plain value 01:00:00.
        const QSignalBlocker block(AEdit);
        const QTime shown = AEdit->time();
        SetTimeBlank(AEdit, false);
        AEdit->setTime(shown);
      }
      _EditorPosted(AEdit);
    });
    return AEdit;
  };
  switch (ADataType) {
    case ldtInteger:
      // Eighteen digits always fit into 64 bits, so ParseInt cannot overflow on typed input. A
      // lone sign passes here, fails in ParseInt and is saved as Null.
      ed = lineEdit(QStringLiteral("[+-]?\\d{0,18}"));
      break;
    case ldtFloat:
      // Four decimals are what FloatText shows, so a loaded value fits the pattern and can be
      // edited further. A lone "." passes here but not in ParseFloat, and is saved as Null.
      ed = lineEdit(QStringLiteral("[+-]?\\d*(\\.\\d{0,4})?"));
      break;
    case ldtText: {
      auto* cb = new TDBComboBoxEh(FHost);
      cb->setEditable(true);
      cb->setInsertPolicy(QComboBox::NoInsert);
      cb->Items = SplitRecentList(AVL.IsNullOrEmpty() ? QString() : AVL.AsString());
      cb->MapListsChanged();
      // Filling an empty QComboBox makes its first item current. The text is emptied here, and the
      // index set to -1 for a custom group below, or a mere suggestion would look like the node's
      // value.
      cb->setEditText(QString());
      cb->setProperty(kVL, AVL.IsNullOrEmpty() ? QString() : AVL.AsString());
      // Typing only marks the field. The recent list waits for editingFinished; otherwise typing
      // "abc" would offer "a", "ab" and "abc" to it in turn.
      connect(cb->lineEdit(), &QLineEdit::textEdited, this, [this, cb] {
        if (!FChanged.contains(cb)) FChanged.append(cb);
        FModified = true;
      });
      connect(cb->lineEdit(), &QLineEdit::editingFinished, this, [this, cb] {
        // editingFinished also comes when the focus just passes through, so an editor without an
        // edit is left out.
        if (FChanged.contains(cb)) qvExcBoundary::RunGuarded([this, cb] { _PickListPosted(cb); });
      });
      connect(cb, &QComboBox::activated, this,
              [this, cb] { qvExcBoundary::RunGuarded([this, cb] { _EditorPosted(cb); }); });
      ed = cb;
      break;
    }
    case ldtDateTime:
      ed = dateEdit(new QDateTimeEdit(FHost), kDateTimeFmt, true);
      break;
    case ldtDate:
      ed = dateEdit(new QDateEdit(FHost), kDateFmt, true);
      break;
    case ldtTime:
      ed = dateEdit(new QTimeEdit(FHost), kTimeFmt, false);
      break;
    case ldtPath:
      ed = lineEdit(QString());
      break;
    case ldtCustomGroup: {
      auto* cb = new TDBComboBoxEh(FHost);
      // Unlike SplitRecentList, this keeps blank entries. Choosing one is saved as Null, so a
      // blank item can stand for no group.
      cb->Items = AVL.IsNullOrEmpty() ? QStringList() : AVL.AsString().split(u';');
      cb->MapListsChanged();
      cb->setCurrentIndex(-1);
      // activated comes from a choice by the user and not from setCurrentIndex, so loading a value
      // does not post it.
      connect(cb, &QComboBox::activated, this, [this, cb] { _EditorPosted(cb); });
      ed = cb;
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("_CreateUFEditorsInner"));
  }
  ed->setObjectName(QStringLiteral("edtUF%1").arg(AIndex));
  ed->setProperty(kUFCID, static_cast<qlonglong>(AUFCID));
  ed->setProperty(kFldName, AFldName);
  ed->setProperty(kDataType, ADataType);
  // New editors take the current state here, as SetReadOnly does nothing when its value has not
  // changed.
  SetUFEditReadOnly(ed, FReadOnly);
  ed->show();
  FEdtrs.append(ed);

  auto* btn = new QToolButton(FHost);
  btn->setObjectName(QStringLiteral("btnUF%1").arg(AIndex));
  // The button does not take the focus, so a click on it does not end the typing in an editor.
  btn->setFocusPolicy(Qt::NoFocus);
  btn->setAutoRaise(true);
  const QList<QPixmap>& icons = TNotebaseBM::SmallIcons();
  if (kEditButtonGlyph < icons.size()) btn->setIcon(QIcon(icons.at(kEditButtonGlyph)));
  connect(btn, &QToolButton::clicked, this, [this, ed] { qvExcBoundary::RunGuarded([this, ed] { PopupOperations(ed); }); });
  btn->show();
  FButtons.append(btn);

  auto* lbl = new QLabel(FHost);
  lbl->setObjectName(QStringLiteral("lblUF%1").arg(AIndex));
  // The default caption ends with the digit of the column, not of the row: FC_USERFIELD3 gives the
  // user-field text followed by 3.
  lbl->setText(ATitle.isEmpty() ? UIText(STR_UserField) + AFldName.right(1) : ATitle);
  lbl->setToolTip(lbl->text());
  lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lbl->setBuddy(ed);
  lbl->show();
  FLabels.append(lbl);
}

void TUserFldFrame::_PlaceEditors() {
  // Anchored left, top and right: the editors follow the width of the box.
  const int width = std::max(40, FHost->width() - kRightGap);
  // With a host 400 wide, width is 316: the editor starts at 82 and is 295 wide, and the button
  // fills 377 to 398. In a very narrow box width stays at 40, which leaves the editor 19.
  for (int i = 0; i < FEdtrs.size(); ++i) {
    const int top = kRowHeight * i + kTop;
    FEdtrs[i]->setGeometry(kLeft, top, width - kHeight, kHeight);
    FButtons[i]->setGeometry(kLeft + width - kHeight, top, kHeight, kHeight);
    FLabels[i]->setGeometry(2, top, kLeft - 4, kHeight);
  }
}

// Watches the host, the time editors and the calendars. No event is swallowed: each goes on to the
// base class after the work here, so the key that ends a blank time still reaches the editor.
bool TUserFldFrame::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FHost && AEvent->type() == QEvent::Resize) _PlaceEditors();
  if (AEvent->type() == QEvent::KeyPress && !FReadOnly) {
    auto* ed = qobject_cast<QDateTimeEdit*>(AWatched);
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    const bool edits = (!key->text().isEmpty() && key->text().at(0).isDigit()) || key->key() == Qt::Key_Up ||
                       key->key() == Qt::Key_Down;
    if (ed && DataTypeOf(ed) == ldtTime && IsTimeBlank(ed) && edits) {
      // The blank becomes 00:00:00, a value the user may keep: it counts as an edit even
      // when the keys leave it as it is.
      {
        const QSignalBlocker block(ed);
        SetTimeBlank(ed, false);
        // The key that follows is then applied to the hours.
        ed->setSelectedSection(QDateTimeEdit::HourSection);
      }
      _EditorPosted(ed);
    }
  }
  if (AEvent->type() == QEvent::Show) {
    if (auto* cal = qobject_cast<QCalendarWidget*>(AWatched)) {
      auto* ed = qobject_cast<QDateTimeEdit*>(cal->property("UFEditor").value<QObject*>());
      if (ed && ed->dateTime() == kNullDateTime) cal->setCurrentPage(QDate::currentDate().year(), QDate::currentDate().month());
    }
  }
  return TBaseFrame::eventFilter(AWatched, AEvent);
}

QWidget* TUserFldFrame::FirstUFEditor() const { return FEdtrs.isEmpty() ? nullptr : FEdtrs.first(); }

QLabel* TUserFldFrame::EditorLabel(int AIndex) const {
  return AIndex >= 0 && AIndex < FLabels.size() ? FLabels.at(AIndex) : nullptr;
}

// Gives 0 for null and for an editor whose type has not been set yet, as during its construction.
int TUserFldFrame::DataTypeOf(const QWidget* AEditor) { return AEditor ? AEditor->property(kDataType).toInt() : 0; }

// ---------------------------------------------------------------------------
// Opening, saving, closing

void TUserFldFrame::OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeID) {
  // The editors are built again for another docbase, also when the node moved there and
  // the frame was only re-pointed.
  const bool newDb = ADocbaseBM != FDocbaseBM || ADocbaseBM != FDefsOf || FEdtrs.isEmpty();
  try {
    if (newDb) {
      FDocbaseBM = ADocbaseBM;
      // While the editors are being replaced no node counts as shown, and SaveContent does nothing
      // for id 0.
      FNodeId = 0;
      _CreateUFEditors();
      FDefsOf = ADocbaseBM;
    }
    if (newDb || ANodeID != FNodeId) {
      FNodeId = ANodeID;
      _ReadValues();
    }
  } catch (...) {
    // A node that cannot be shown leaves no editors behind to be edited in vain (they
    // would belong to the node or definitions shown before), and the docbase is not
    // taken: the next open tries again.
    _FreeEditors();
    FDocbaseBM = nullptr;
    FDefsOf = nullptr;
    FNodeId = 0;
    FModified = false;
    throw;
  }
  // This is also reached when the node already shown is opened again. Its values are not read a
  // second time, yet pending edits are forgotten, so a caller that wants them has to save first.
  FChanged.clear();
  FModified = false;
}

void TUserFldFrame::_ReadValues() {
  QStringList names;
  for (QWidget* ed : FEdtrs) names << ed->property(kFldName).toString();
  // Reset by hand on both ways out. If it stayed true, _EditorPosted would ignore later edits and
  // SaveContent would not write them.
  FLoading = true;
  try {
    bool found = false;
    if (FNodeId != 0 && !names.isEmpty()) {
      for (TSQLRower r : FDocbaseBM->Docbase()->GetRowSet(
               QStringLiteral("select %s from TB_KENNODE where FN_NODEID=?"), {names.join(u',')},
               {static_cast<std::int64_t>(FNodeId)})) {
        // The select names the columns in the order of the editors, so column i of the result
        // belongs to FEdtrs[i].
        for (int i = 0; i < FEdtrs.size(); ++i)
          _StrToEditor(FEdtrs[i], r.FieldNull(i) ? TVariant::Null() : TVariant(r.FVS(i)));
        found = true;
        break;
      }
    }
    // With node id 0 or no such row, the editors are blanked, so the values of the node shown
    // before do not stay on screen.
    if (!found)
      for (QWidget* ed : FEdtrs) _StrToEditor(ed, TVariant::Null());
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
}

// Writes only the fields in FChanged. The other columns keep what is stored, including text that
// its editor could not parse and shows as blank. If the privilege check or the update throws,
// FChanged and FModified stay set and the save can be repeated.
void TUserFldFrame::SaveContent() {
  if (!FDocbaseBM || FNodeId == 0 || !FModified) return;
  QStringList names;
  TVarRecs values;
  for (QWidget* ed : FEdtrs) {
    if (!FChanged.contains(ed)) continue;
    // A text field's recent list takes a value still being typed.
    if (DataTypeOf(ed) == ldtText) _PickListPosted(ed);
    names << ed->property(kFldName).toString();
    values.push_back(TVarRec(_EditorToStr(ed)));
  }
  if (!names.isEmpty()) {
    FDocbaseBM->CheckPriv(TDocbasePriv::dpAlter, true);
    FDocbaseBM->Docbase()->SmpUpd(QStringLiteral("TB_KENNODE"), names.join(u';'), values,
                                  {static_cast<std::int64_t>(FNodeId)}, QStringLiteral("FN_NODEID"));
  }
  FChanged.clear();
  FModified = false;
}

// Blanks the editors and forgets pending edits without saving them. The widgets stay in both
// cases: without AResetDB another node of the same docbase needs only its values read, with it the
// next OpenContent builds the editors again.
void TUserFldFrame::CloseContent(bool AResetDB) {
  FLoading = true;
  for (QWidget* ed : FEdtrs) _StrToEditor(ed, TVariant::Null());
  FLoading = false;
  if (AResetDB) {
    FDocbaseBM = nullptr;
    FDefsOf = nullptr;
  }
  FNodeId = 0;
  FChanged.clear();
  FModified = false;
}

// Changes only where values are saved to; editors and pending edits stay, so the next SaveContent
// writes them to the new node. FDefsOf is left alone on purpose: it still names the docbase the
// editors were built from, by which OpenContent and _PickListPosted notice the move.
void TUserFldFrame::SetUserFieldOwner(TDocbaseBM* ANewDocbaseBM, TRowId ANewNodeID) {
  FDocbaseBM = ANewDocbaseBM;
  FNodeId = ANewNodeID;
}

void TUserFldFrame::SetReadOnly(bool AValue) {
  if (AValue == FReadOnly) return;
  FReadOnly = AValue;
  for (QWidget* ed : FEdtrs) SetUFEditReadOnly(ed, AValue);
}

bool TUserFldFrame::IsShortCut(QKeyEvent* AKey) {
  if (!AKey) return false;
  const QKeySequence key(AKey->keyCombination());
  for (QAction* a : ppmOperations->actions()) {
    if (a->shortcut().isEmpty() || a->shortcut() != key) continue;
    QWidget* ed = nullptr;
    for (QWidget* e : FEdtrs)
      if (e->isAncestorOf(QApplication::focusWidget()) || e == QApplication::focusWidget()) ed = e;
    if (!ed) return false;
    // Visibility and enabling still belong to the editor used last, so they are set for the
    // focused one before they are read. A key that matches is reported as handled even if its
    // action does not apply to this field.
    PrepOperations(ed);
    if (a->isVisible() && a->isEnabled()) a->trigger();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Values

QStringList TUserFldFrame::SplitRecentList(const QString& AStored) {
  if (AStored.isEmpty()) return {};
  // Written with "|"; lists kept with ";" (as older versions and the dialog wrote them)
  // stay readable.
  QStringList items = AStored.split(AStored.contains(u'|') ? u'|' : u';');
  // As "|" wins wherever it occurs, "a;b|c" gives "a;b" and "c". Blank entries are dropped, so "a|
  // |c" gives two items; the others keep their spaces.
  items.removeIf([](const QString& s) { return s.trimmed().isEmpty(); });
  return items;
}

// Stored text that does not fit the data type shows as blank and raises no error. The editor's
// signals are blocked, so a load is not an edit; code that sets a value for the user calls
// _EditorPosted itself.
void TUserFldFrame::_StrToEditor(QWidget* AEditor, const TVariant& AText) {
  const QSignalBlocker block(AEditor);
  const QString s = AText.IsNullOrEmpty() ? QString() : AText.AsString();
  switch (DataTypeOf(AEditor)) {
    case ldtInteger: {
      qlonglong v = 0;
      static_cast<QLineEdit*>(AEditor)->setText(ParseInt(s, v) ? QString::number(v) : QString());
      break;
    }
    case ldtFloat: {
      double v = 0;
      static_cast<QLineEdit*>(AEditor)->setText(ParseFloat(s, v) ? FloatText(v) : QString());
      break;
    }
    case ldtDateTime: {
      const QDateTime dt = ParseDateTime(s);
      static_cast<QDateTimeEdit*>(AEditor)->setDateTime(dt.isValid() ? dt : kNullDateTime);
      break;
    }
    case ldtDate: {
      const QDate d = s.size() == 10 ? QDate::fromString(s, kDateFmt) : QDate();
      static_cast<QDateTimeEdit*>(AEditor)->setDateTime(d.isValid() ? QDateTime(d, QTime(0, 0), Qt::UTC)
                                                                    : kNullDateTime);
      break;
    }
    case ldtTime: {
      const QTime t = s.size() == 8 ? QTime::fromString(s, kTimeFmt) : QTime();
      auto* e = static_cast<QDateTimeEdit*>(AEditor);
      // The flag comes first, because turning the blank on sets the time to 00:00:00. A stored
      // "00:00:00" is a valid time and is shown as such; "8:05" has the wrong length and gives a
      // blank.
      SetTimeBlank(e, !t.isValid());
      if (t.isValid()) e->setTime(t);
      break;
    }
    case ldtText:
      static_cast<QComboBox*>(AEditor)->setEditText(s);
      break;
    case ldtPath:
      static_cast<QLineEdit*>(AEditor)->setText(s);
      break;
    case ldtCustomGroup: {
      auto* cb = static_cast<QComboBox*>(AEditor);
      // A value that has left the group's list is not found and gives -1. The combo then shows
      // nothing, but the stored value stays until the user makes a choice.
      cb->setCurrentIndex(s.isEmpty() ? -1 : cb->findText(s));
      break;
    }
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TUserFldFrame.OpenContent"));
  }
}

TVariant TUserFldFrame::_EditorToStr(QWidget* AEditor) const {
  const int type = DataTypeOf(AEditor);
  QString s;
  switch (type) {
    case ldtInteger: {
      qlonglong v = 0;
      if (ParseInt(static_cast<QLineEdit*>(AEditor)->text(), v)) s = QString::number(v);
      break;
    }
    case ldtFloat: {
      double v = 0;
      // The shortest text that reads back as the same double is stored. It may contain an
      // exponent, which ParseFloat accepts when the value is loaded again.
      if (ParseFloat(static_cast<QLineEdit*>(AEditor)->text(), v))
        s = QString::number(v, 'g', QLocale::FloatingPointShortest);
      break;
    }
    case ldtDateTime: {
      const QDateTime dt = static_cast<QDateTimeEdit*>(AEditor)->dateTime();
      if (dt != kNullDateTime) s = dt.toString(kDateTimeFmt);
      break;
    }
    case ldtDate: {
      const QDateTime dt = static_cast<QDateTimeEdit*>(AEditor)->dateTime();
      if (dt != kNullDateTime) s = dt.date().toString(kDateFmt);
      break;
    }
    case ldtTime: {
      if (!IsTimeBlank(AEditor)) s = static_cast<QDateTimeEdit*>(AEditor)->time().toString(kTimeFmt);
      break;
    }
    case ldtText:
    case ldtCustomGroup:
      s = static_cast<QComboBox*>(AEditor)->currentText();
      break;
    case ldtPath:
      s = static_cast<QLineEdit*>(AEditor)->text();
      break;
    default:
      qvExc::RaiseUnhandled(QStringLiteral("TUserFldFrame.SaveContent"));
  }
  // Blank or unparsable input becomes Null, never an empty string. The trimming serves the test
  // alone: other text is returned with its outer spaces.
  if (s.trimmed().isEmpty()) return TVariant::Null();
  return s;
}

QString TUserFldFrame::_EditorText(QWidget* AEditor) const {
  const TVariant v = AEditor ? _EditorToStr(AEditor) : TVariant::Null();
  return v.IsNullOrEmpty() ? QString() : v.AsString();
}

// Sets the value without recording an edit. FLoading is off again on return, so the _EditorPosted
// that callers add takes effect.
void TUserFldFrame::_SetEditorText(QWidget* AEditor, const QString& AText) {
  qvExc::VerifyBeep(AEditor != nullptr);
  FLoading = true;
  _StrToEditor(AEditor, AText);
  FLoading = false;
}

// Changes made while FLoading is set are ignored. For a text field this also updates the recent
// list, which can write to the docbase at once, before SaveContent.
void TUserFldFrame::_EditorPosted(QWidget* AEditor) {
  if (FLoading || !AEditor) return;
  if (!FChanged.contains(AEditor)) FChanged.append(AEditor);
  FModified = true;
  if (DataTypeOf(AEditor) == ldtText) _PickListPosted(AEditor);
}

void TUserFldFrame::_PickListPosted(QWidget* AEditor) {
  auto* cb = static_cast<TDBComboBoxEh*>(AEditor);
  if (!FChanged.contains(cb)) FChanged.append(cb);
  FModified = true;
  // The list belongs to the definitions the editor was built from: after a move to
  // another docbase it is not written into that docbase's definitions.
  if (FReadOnly || !FDocbaseBM || FDocbaseBM != FDefsOf) return;
  const QString before = cb->property(kVL).toString();
  const QString text = cb->currentText();
  // The items are built again from the stored list, so the new value is added to what the docbase
  // was last known to hold.
  cb->Items = SplitRecentList(before);
  const QString list = qvEhLib::AddMRUItemToPickList(cb, text, u'|');
  {
    // Changing the items can alter the text of a combo, so the user's text is put back, without
    // signals.
    const QSignalBlocker block(cb);
    cb->setEditText(text);
  }
  // editingFinished can come many times for the same text; an unchanged list needs neither the
  // privilege check nor a write.
  if (list == before) return;
  // The list is the docbase's, shared by all its nodes.
  FDocbaseBM->CheckPriv(TDocbasePriv::dpAlter, true);
  FDocbaseBM->Docbase()->Execute2(QStringLiteral("update TB_UFCFG set FC_VL=? where FN_UFCID=?"), {},
                                  {list.isEmpty() ? TVarRec(TVariant::Null()) : TVarRec(list),
                                   static_cast<std::int64_t>(cb->property(kUFCID).toLongLong())});
  // Set only after the update: if that throws, the property still holds the old list and the next
  // post tries again.
  cb->setProperty(kVL, list);
}

// ---------------------------------------------------------------------------
// The operations menu

void TUserFldFrame::PrepOperations(QWidget* AEditor) {
  FActiveEdit = AEditor;
  const int t = DataTypeOf(AEditor);
  const bool text = t == ldtText;
  const bool path = t == ldtPath;
  actPickFile->setVisible(text || path);
  actPickFile->setEnabled(!FReadOnly);
  actFileInfo->setVisible(path);
  actOpen->setVisible(path);
  actOpen->setEnabled(!_EditorText(AEditor).isEmpty());
  actPickFolder->setVisible(text || path);
  actPickFolder->setEnabled(!FReadOnly);
  actOpenFolder->setVisible(path);
  actBrowse->setVisible(text);
  actMail->setVisible(text);
  // A date-time field gets neither action. ParseDateTime takes only the full 19 characters, so a
  // date or a time alone would blank the field.
  actDate->setVisible(text || t == ldtDate);
  actTime->setVisible(text || t == ldtTime);
  actClear->setEnabled(!FReadOnly);
  // Writing today's date or the time is an edit too.
  actDate->setEnabled(!FReadOnly);
  actTime->setEnabled(!FReadOnly);
}

void TUserFldFrame::PopupOperations(QWidget* AEditor, const QPoint* APos) {
  PrepOperations(AEditor);
  // popup() returns at once and the action runs later, so the editor has to be remembered in
  // FActiveEdit.
  ppmOperations->popup(APos ? *APos : QCursor::pos());
}

void TUserFldFrame::_ActPickFile() {
  qvExc::VerifyBeep(!FReadOnly && FActiveEdit);
  const QString cur = _EditorText(FActiveEdit).trimmed();
  QString folder;
  QString name;
  if (TCU::IsValidFullPath(cur, false)) {
    const QFileInfo fi(cur);
    folder = fi.absolutePath();
    name = fi.fileName();
  }
  QString file;
  if (!TCU::SelSingleFile(file, {}, folder, name)) return;
  _SetEditorText(FActiveEdit, file);
  _EditorPosted(FActiveEdit);
}

void TUserFldFrame::_ActPickFolder() {
  qvExc::VerifyBeep(!FReadOnly && FActiveEdit);
  const QString cur = _EditorText(FActiveEdit).trimmed();
  // The dialog starts in the parent of the current path: for "/a/b" that is "/a". A text that is
  // not a full path gives no start folder.
  const QString start = TCU::IsValidFullPath(cur, false) ? QFileInfo(cur).absolutePath() : QString();
  QString folder;
  if (!TCU::SelectFolder(folder, start)) return;
  _SetEditorText(FActiveEdit, folder);
  _EditorPosted(FActiveEdit);
}

void TUserFldFrame::_ActSettings() {
  qvExc::VerifyBeep(FDocbaseBM != nullptr);
  TUsrFldSettingFormRec rec;
  rec.Clear();
  rec.FieldName = FActiveEdit ? FActiveEdit->property(kFldName).toString() : QString();
  rec.DBGuid = FDocbaseBM->DBGuid();
  rec.ReadOnly = FReadOnly;
  // The dialog keeps only a pointer to rec, which lives on this stack; that works because the call
  // is modal. Nothing is rebuilt here: if rows were posted, the dialog itself sends
  // AM_UFCfgChanged as it closes.
  TQuorvForm::FormDoModal<TUsrFldSettingForm>(window(), &rec);
}
