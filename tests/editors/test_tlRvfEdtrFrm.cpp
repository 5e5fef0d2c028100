// The rich-text frame: its actions round-tripped through save and reopen, shortcuts bound
// to the active sheet, the find box and its history, the find dialog's start text,
// auto-save, export, printing texts and the page loop; offscreen on a notebase from the
// template.
#include "EditorsTestUtil.h"
#include "FakeTextLib.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "TestNotebaseBM.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "system/qvLongWork.h"
#include "system/qvSmpSglt.h"
#include "tlEdtrBM.h"
#include "tlNotebaseBM.h"
#include "tlRvActions.h"
#include "tlRvRuler.h"
#include "tlRvfESFrm.h"
#include "tlRvfEdtrFrm.h"
#include "tlRvaLocalize.h"
#include "tlKenNode.h"
#include "bus/qvGenMsg.h"
#include "ui/qvRichView.h"
#include "ui/qvTreeModel.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPdfWriter>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <functional>

namespace {

// A message target that records what reaches it and answers as a test wants.
class SpyTarget : public QObject, public IMsgReceiver {
 public:
  // The name is cleared before it is taken, so a target already registered under it gives way to
  // the spy. The bus is handed a plain pointer to this object, which is why the destructor has to
  // undo the registration.
  explicit SpyTarget(const QString& AName) : FName(AName) {
    qvGenMsg::UnregMsgTarget(AName);
    qvGenMsg::RegMsgTarget(AName, this);
  }
  // Spies are locals of a test, so the name is unregistered here; otherwise a later message to it
  // would go to a dead object.
  ~SpyTarget() override { qvGenMsg::UnregMsgTarget(FName); }
  void WndProc(TMessage& AMsg) override {
    // The number is noted before the handler runs, so an arrival counts in received whether or not
    // a test has set OnMsg.
    received << AMsg.Msg;
    if (OnMsg) OnMsg(TGenMessage::From(AMsg));
  }
  // An empty handler makes the spy a pure recorder. A set one gets the message as a TGenMessage
  // and can answer the sender through it, by SetParam or by putting an object into Params.
  std::function<void(const TGenMessage&)> OnMsg;
  QList<std::uint32_t> received;

 private:
  QString FName;
};

// Records the status tips (the application hint) that reach the main window.
class HintRecorder : public QObject {
 public:
  // Returning false lets the event travel on to its receiver: the filter watches without
  // swallowing, so the window behaves as it does without it.
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::StatusTip) hints << static_cast<QStatusTipEvent*>(AEvent)->tip();
    return false;
  }
  QStringList hints;
};

// A main window whose search pane holds a text.
class SearchMain final : public IZorvikForm {
 public:
  QWidget* Window() override { return nullptr; }
  void ShowAndRestore() override {}
  void ShowNavFrm(int, const QString&, bool) override {}
  QString SearchBoxText() override { return text; }
  // The titles are collected so that a test can compare what a quick file request passed on, in
  // the order it came.
  void SrchByQuickFile(const QString& ATitle) override { quick << ATitle; }
  QString text;
  QStringList quick;
};

// The fixture shares one notebase, one editor manager and one rich-text frame among the sheets of
// a test. The frame is reached through ebm->FRvfEditorFrame; several tests delete it there and
// call Open again, which brings up a new frame that reads its stored settings afresh.
class RvfFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb");
    OpenTemplateNotebase(nb, file, QStringLiteral("{11111111-2222-3333-4444-555555555555}"),
                         QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    // From here on the globals point at members of the fixture, so TearDown must clear them before
    // those members are destroyed.
    gNotebaseBM = &nb;
    gsvc.SetMainDB(nb.Docbase());
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    site.window.show();
    site.window.activateWindow();
    // In Qt a widget reports hasFocus only inside the active window, so the focus checks and the
    // shortcut tests depend on this wait succeeding.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&site.window));
  }
  void TearDown() override {
    // The three hooks are static and outlive the frame. Emptying them keeps the answers one test
    // installed, such as the table size, from reaching the next test.
    TRvfEditorFrame::SetInsertAsks({}, {}, {});
    // The frame goes while the notebase and the globals are still in place, because an orderly
    // destruction writes the find history into the notebase's settings. Deleting is harmless when
    // no frame was made, as the pointer is then null.
    delete ebm->FRvfEditorFrame.data();
    TEditorBM::InitEditorBM(false);
    gsvc.SetMainDB(nullptr);
    gNotebaseBM = nullptr;
    // The exit code is global to the process and decides whether a dying frame stores its history,
    // so it is put back for the test that follows.
    qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  }

  // Makes a sheet for the node, loads it, makes it editable and active, and gives its editor the
  // focus. Activation comes before the focus since the frame's actions and shortcuts hang on the
  // active sheet's editor. The sheet belongs to nb; a test on another notebase has to repeat these
  // steps itself.
  TRvfESFrame* Open(TRowId ANodeId) {
    auto* sheet = dynamic_cast<TRvfESFrame*>(ebm->NewESFrame(ntDocRvf));
    // A function that returns a value cannot use the ASSERT_ macros, which leave by a plain
    // return, so the check here is an EXPECT_.
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&nb, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    sheet->RVEdit1->setFocus();
    return sheet;
  }
  // A sheet holding AText, saved.
  TRvfESFrame* OpenSaved(const QString& ATitle, const QString& AText) {
    TRvfESFrame* sheet = Open(NewNode(ATitle));
    // The text goes in as key clicks, the way a user enters it, so the sheet counts as modified
    // and has undo steps; saving then clears the modified state but leaves the undo steps.
    Type(sheet->RVEdit1, AText);
    sheet->SaveContent();
    return sheet;
  }
  TRvfESFrame* Reopen(TRvfESFrame* ASheet) {
    // The node id is read first because the sheet is gone once it is closed. The caller must go on
    // with the returned sheet and drop the old pointer.
    const TRowId n = ASheet->FNodeId;
    EXPECT_TRUE(ebm->CloseESFrame(ASheet));
    return Open(n);
  }
  // The pointer is looked up anew at each call, so this follows a frame that was deleted and made
  // again. A copy kept in a local variable holds only as long as the frame it was taken from.
  TRvfEditorFrame* Frame() { return dynamic_cast<TRvfEditorFrame*>(ebm->FRvfEditorFrame.data()); }
  TRowId NewNode(const QString& ATitle) { return nb.NewKenNode(0, ATitle, 1.0, ntDocRvf, QString()); }
  static void Type(QWidget* AEdit, const QString& AText) { QTest::keyClicks(AEdit, AText); }
  static void SelectAll(TRvfESFrame* ASheet) { ASheet->RVEdit1->selectAll(); }
  // The format of the character at APos.
  static QTextCharFormat CharAt(TRvfESFrame* ASheet, int APos) {
    // A cursor of its own is used, so looking at a format does not move the editor's caret or
    // selection.
    QTextCursor c(ASheet->RVEdit1->document());
    c.setPosition(APos);
    // QTextCursor::charFormat describes the character before the position. Stepping over the
    // wanted character puts the cursor right behind it: for APos 3 the position becomes 4 and the
    // format is that of character 3, even where the style changes between 2 and 3.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return c.charFormat();
  }

  QString file;
  TTestNotebaseBM nb;
  // Plays the main window. A test that installs a main form of its own must put this one back
  // before its local goes out of scope.
  FakeEditorSite site;
  TEditorBM* ebm = nullptr;
  // Records message boxes and beeps. The answers pushed into it are what the next questions get,
  // so a test queues them before triggering the action that asks.
  RecordingPresenter presenter;
  // Stands in for the file pickers: chosen is the path they return, chosenFilter the filter, and
  // onSelect runs while the picker counts as open.
  RecordingDesktop desktop;
};

TEST_F(RvfFrameTest, EachFormattingActionSurvivesSaveAndReopen) {
  // A case pairs an action with a check. The check runs twice, on the edited sheet and on the
  // reopened one, so it may read nothing but the document of the sheet it is given.
  struct TCase {
    const char* name;
    std::function<void(TRvfEditorFrame*, TRvfESFrame*)> act;
    std::function<bool(TRvfESFrame*)> check;
  };
  const std::vector<TCase> cases = {
      {"bold by Ctrl+B",
       [](TRvfEditorFrame*, TRvfESFrame* s) {
         // These three characters take positions 0 to 2, so the first character typed after Ctrl+B
         // is at position 3; the check compares 0 with 3.
         Type(s->RVEdit1, QStringLiteral("ab "));
         QTest::keyClick(s->RVEdit1, Qt::Key_B, Qt::ControlModifier);
         Type(s->RVEdit1, QStringLiteral("cd"));
       },
       [](TRvfESFrame* s) {
         return CharAt(s, 0).fontWeight() < QFont::Bold && CharAt(s, 3).fontWeight() >= QFont::Bold;
       }},
      {"heading",
       [](TRvfEditorFrame* f, TRvfESFrame* s) {
         Type(s->RVEdit1, QStringLiteral("Title"));
         SelectAll(s);
         // The style at index 1 is the first heading level. The check wants its bold and blue look
         // as well as the block's heading level, so losing either the look or the structure in the
         // stored body is noticed.
         f->rvaStyles[1]->trigger();
       },
       [](TRvfESFrame* s) {
         const QTextCharFormat c = CharAt(s, 1);
         return c.fontWeight() >= QFont::Bold && c.foreground().color() == QColor(0, 0, 255) &&
                s->RVEdit1->document()->begin().blockFormat().headingLevel() == 1;
       }},
      {"list",
       [](TRvfEditorFrame* f, TRvfESFrame* s) {
         Type(s->RVEdit1, QStringLiteral("one"));
         f->rvaBullets1->trigger();
       },
       [](TRvfESFrame* s) {
         const QTextList* l = s->RVEdit1->document()->begin().textList();
         return l && l->format().style() == QTextListFormat::ListDisc;
       }},
      {"table merge",
       [](TRvfEditorFrame* f, TRvfESFrame* s) {
         // The hook takes the place of the question for the table's size; true means the user
         // accepted the 2 rows and 3 columns set through the references.
         TRvfEditorFrame::SetInsertAsks(
             [](int& ARows, int& ACols) {
               ARows = 2;
               ACols = 3;
               return true;
             },
             {}, {});
         f->rvaInsertTable1->trigger();
         QTextTable* t = s->RVEdit1->textCursor().currentTable();
         // Inside this lambda a failed ASSERT_ leaves the lambda alone, not the test; the check
         // that follows then finds no merged table and stops the test.
         ASSERT_NE(t, nullptr);
         QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
         // A selection reaching from one cell into another is taken by Qt as a selection of whole
         // cells, which is what the merge works on. Here it covers the first two cells of the top
         // row.
         c.setPosition(t->cellAt(0, 1).firstCursorPosition().position(), QTextCursor::KeepAnchor);
         s->RVEdit1->setTextCursor(c);
         f->rvaTableMerge1->trigger();
       },
       [](TRvfESFrame* s) {
         // The table need not start at the document's first position, so the loop tries the blocks
         // in order until one lies in a table. If none does, currentTable stays null and the check
         // fails.
         QTextCursor c(s->RVEdit1->document());
         for (QTextBlock b = s->RVEdit1->document()->begin(); b.isValid() && !c.currentTable(); b = b.next())
           c = QTextCursor(b);
         QTextTable* t = c.currentTable();
         // Merging two cells does not change the grid: the table still counts 2 rows and 3
         // columns, and cell (0, 0) shows the merge through its column span of 2.
         return t && t->rows() == 2 && t->columns() == 3 && t->cellAt(0, 0).columnSpan() == 2;
       }},
      {"centred paragraph",
       [](TRvfEditorFrame* f, TRvfESFrame* s) {
         Type(s->RVEdit1, QStringLiteral("middle"));
         f->rvaAlignCenter1->trigger();
       },
       [](TRvfESFrame* s) {
         // The alignment may carry a vertical flag as well, so the horizontal bit is masked out
         // instead of comparing the whole value.
         return s->RVEdit1->document()->begin().blockFormat().alignment() & Qt::AlignHCenter;
       }},
  };
  // A case gets its own node and sheet and closes it at the end, so text or formats of one case
  // cannot satisfy the check of another.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRvfESFrame* s = Open(NewNode(QString::fromLatin1(c.name)));
    c.act(Frame(), s);
    // Checking before the save tells an action that did nothing apart from a format that the
    // stored body lost.
    ASSERT_TRUE(c.check(s)) << "before saving";
    ASSERT_TRUE(Frame()->rvaSave1->isEnabled());
    Frame()->rvaSave1->trigger();
    EXPECT_FALSE(s->Modified());
    s = Reopen(s);
    EXPECT_TRUE(c.check(s)) << "after reopening";
    EXPECT_TRUE(ebm->CloseESFrame(s));
  }
}

TEST_F(RvfFrameTest, ShortcutsReachOnlyTheActiveSheet) {
  TRvfESFrame* a = Open(NewNode(QStringLiteral("a")));
  TRvfESFrame* b = Open(NewNode(QStringLiteral("b")));
  // The sheet opened last is the active one, so the first sheet has to be made active again before
  // the actions are expected on it.
  ebm->SetActiveESFrame(a);
  a->RVEdit1->setFocus();
  ASSERT_TRUE(a->RVEdit1->hasFocus());
  // The actions (and their shortcuts) are on the active sheet's editor alone.
  EXPECT_TRUE(a->RVEdit1->actions().contains(Frame()->rvaBold1));
  EXPECT_FALSE(b->RVEdit1->actions().contains(Frame()->rvaBold1));
  // The main window's question: only with the focus inside the active sheet.
  QKeyEvent ctrlB(QEvent::ShortcutOverride, Qt::Key_B, Qt::ControlModifier);
  // The find box belongs to the frame but lies outside the sheet, so with the focus there Ctrl+B
  // must be declined and the sheet's typing format must stay unbold.
  Frame()->cbbFindText->setFocus();
  ASSERT_TRUE(Frame()->cbbFindText->hasFocus());
  EXPECT_FALSE(Frame()->IsShortCut(&ctrlB));
  EXPECT_LT(a->RVEdit1->currentCharFormat().fontWeight(), QFont::Bold);
  a->RVEdit1->setFocus();
  // IsShortCut does more than answer: on a match it runs the action, so the typing format is bold
  // right after the call.
  EXPECT_TRUE(Frame()->IsShortCut(&ctrlB));
  EXPECT_GE(a->RVEdit1->currentCharFormat().fontWeight(), QFont::Bold);
  // Keys typed into the active sheet reach it.
  QTest::keyClick(a->RVEdit1, Qt::Key_B, Qt::ControlModifier);
  // The format was bold, so one run of the action turns it off. Had the key run the action twice,
  // it would have ended bold again.
  EXPECT_LT(a->RVEdit1->currentCharFormat().fontWeight(), QFont::Bold);
}

TEST_F(RvfFrameTest, WithoutARichTextSheetTheActionsAreDisabled) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("x"));
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  EXPECT_TRUE(Frame()->rvaBold1->isEnabled());
  // The frame alone is told that there is no sheet; the sheet itself stays open and is activated
  // again further down.
  Frame()->SetActiveESFrame(nullptr);
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  EXPECT_FALSE(Frame()->rvaBold1->isEnabled());
  EXPECT_FALSE(Frame()->rvaExport1->isEnabled());
  Frame()->rvaBold1->trigger();  // disabled: nothing runs
  EXPECT_EQ(presenter.beeps.size(), 0u);
  // A read-only sheet keeps find and export, not the editing actions.
  ebm->SetActiveESFrame(s);
  // Editing actions and reading actions part here: UpdateActions works out the enabled states anew
  // after the switch, and the sheet's read-only state must count for bold but not for find or
  // export.
  s->SetReadOnly(true);
  Frame()->UpdateActions();
  EXPECT_FALSE(Frame()->rvaBold1->isEnabled());
  EXPECT_TRUE(Frame()->rvaFind1->isEnabled());
  EXPECT_TRUE(Frame()->rvaExport1->isEnabled());
  // The last sheet closed: nothing to save.
  s->SetReadOnly(false);
  Type(s->RVEdit1, QStringLiteral("y"));
  Frame()->UpdateActions();
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  // The sheet closes with unsaved text in it, and the actions must fall back to disabled by
  // themselves: UpdateActions is not called between the close and the checks.
  EXPECT_TRUE(ebm->CloseESFrame(s));
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  EXPECT_FALSE(Frame()->rvaBold1->isEnabled());
}

TEST_F(RvfFrameTest, FindHistoryKeepsTwelveNewestFirstAndSurvivesAnOrderlyClose) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  // The words searched below all stand in the text, so each search has something to find and the
  // last one can be checked by its selection.
  Type(s->RVEdit1, QStringLiteral("w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13"));
  TRvFindBox* box = Frame()->cbbFindText;
  // Fourteen searches run against a limit of twelve entries, which pushes out the two oldest.
  for (int i = 0; i < 14; ++i) {
    box->setEditText(QStringLiteral("w%1").arg(i));
    Frame()->FindBoxFindNext();
  }
  box->setEditText(QStringLiteral("w5"));  // again: moves to the top, no second entry
  // Before this search the list holds w13 down to w2, twelve entries. As w5 is already among them
  // it is moved and not added, so the length stays at twelve and w2 is not pushed out.
  Frame()->FindBoxFindNext();
  EXPECT_EQ(s->RVEdit1->textCursor().selectedText(), QStringLiteral("w5"));
  QStringList expected{QStringLiteral("w5")};  // then w13 down to w2: w0 and w1 fell out
  // Counting from 13 down to 2 gives twelve words; leaving out w5 makes eleven, which with the w5
  // at the front fill the list.
  for (int i = 13; i >= 2; --i)
    if (i != 5) expected << QStringLiteral("w%1").arg(i);
  ASSERT_EQ(expected.size(), 12);
  EXPECT_EQ(Frame()->FindHistory(), expected);
  // The popup puts the special item into the box's list next to the words. The comparison after
  // the new frame has read the stored list shows that the item stayed out of it.
  box->showPopup();  // adds "<Copy Search Text>", which is never written
  box->hidePopup();

  // An orderly close writes the history; a new frame reads it.
  delete ebm->FRvfEditorFrame.data();
  Open(NewNode(QStringLiteral("again")));
  EXPECT_EQ(Frame()->FindHistory(), expected);

  // An exit without saving leaves the stored history as it was.
  Frame()->cbbFindText->setEditText(QStringLiteral("lost"));
  Frame()->UpdateFindBoxData();
  // The code has to be set before the delete, as it is the frame's destruction that decides
  // whether to write. It goes back to running before the next frame is made.
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecForceExit;
  delete ebm->FRvfEditorFrame.data();
  qvSmpSglt::gQuorvExitCode = qvSmpSglt::ecRunning;
  Open(NewNode(QStringLiteral("third")));
  EXPECT_EQ(Frame()->FindHistory(), expected);

  // A stored list longer than the cap (edited, or from another version) is cut on reading.
  QStringList thirty;
  for (int i = 0; i < 30; ++i) thirty << QStringLiteral("e%1").arg(i);
  // The old frame is deleted before the value is stored by hand. The other way round, its own
  // closing write would replace the thirty entries with its list.
  delete ebm->FRvfEditorFrame.data();
  // The history is one string in the notebase's settings with | between the words. It is written
  // here in the frame's own section and key, so that the next frame picks it up.
  TNotebaseBM::IniWriteString(nullptr, TNotebaseBM::FullIniSec(QStringLiteral("MRS"), QString()),
                              QStringLiteral("RvfFindHis"), thirty.join(u'|'), true);
  Open(NewNode(QStringLiteral("fourth")));
  // The cut keeps the front of the list, e0 to e11, since the newest entries stand first.
  EXPECT_EQ(Frame()->FindHistory(), thirty.mid(0, 12));
  EXPECT_EQ(Frame()->cbbFindText->Items.size(), 12);
}

TEST_F(RvfFrameTest, CopySearchTextTakesThePanesTextAndBeepsWhenEmpty) {
  Open(NewNode(QStringLiteral("doc")));
  TRvFindBox* box = Frame()->cbbFindText;
  // The special item is put in when the list drops down, so the box is opened once before the item
  // is looked for.
  box->showPopup();
  box->hidePopup();
  // The item is found through IsCopySearchItem rather than by its caption or a fixed place. The -1
  // left by an unsuccessful search fails the assertion below before it can be used as an index.
  int marker = -1;
  for (int i = 0; i < box->count(); ++i)
    if (box->IsCopySearchItem(i)) marker = i;
  ASSERT_GE(marker, 0);
  box->showPopup();  // only once per box
  box->hidePopup();
  int markers = 0;
  for (int i = 0; i < box->count(); ++i) markers += box->IsCopySearchItem(i) ? 1 : 0;
  EXPECT_EQ(markers, 1);

  // Emitting activated stands for the user picking the item. With no text to take, the one trace
  // is a beep.
  Q_EMIT box->activated(marker);  // the fake main window's search pane is empty
  EXPECT_EQ(presenter.beeps.size(), 1u);
  SearchMain main;
  // The spaces around the word show that the text is trimmed on its way into the box.
  main.text = QStringLiteral("  needle ");
  tlShellIntf::SetMainForm(&main);
  Q_EMIT box->activated(marker);
  // The main form is a local of this test, so the fixture's site is put back as soon as the choice
  // has been handled.
  tlShellIntf::SetMainForm(&site);
  EXPECT_EQ(box->currentText(), QStringLiteral("needle"));
  EXPECT_EQ(presenter.beeps.size(), 1u);
}

TEST_F(RvfFrameTest, FindDialogStartText) {
  using tlRvActions::GetInitFindText;
  // The inputs of the choice in one row: the editor's selection and whether the editor has the
  // focus, the box's text and whether the box has it, the last search, and the text the dialog
  // should open with.
  struct TCase {
    QString sel;
    bool editFocused;
    QString box;
    bool boxFocused;
    QString last;
    QString expected;
  };
  const QString cr = QStringLiteral("one\rtwo");
  const std::vector<TCase> cases = {
      {"sel", true, "box", false, "last", "sel"},      // the editor's selection first
      {"sel", false, "box", true, "last", "box"},      // the focused box
      {"sel", false, "box", false, "last", "box"},     // then the box's text
      {cr, true, "box", false, "last", "box"},         // a two-paragraph selection: the box
      {cr, true, "", false, "last", "last"},           // then the last search
      {"sel", false, "", false, "", "sel"},            // then the selection
      {cr, true, "a\nb", true, "", ""},                // nothing usable
  };
  // The rows walk down an order of preference. The first two differ in where the focus is, which
  // alone turns the result from the selection to the box. Text with a line break is passed over
  // wherever it comes from: in the last row both the selection and the box have one and there is
  // no last search, so the result is empty.
  for (const TCase& c : cases) {
    EXPECT_EQ(GetInitFindText(c.sel, c.editFocused, c.box, c.boxFocused, c.last), c.expected)
        << c.sel.toStdString() << "|" << c.box.toStdString();
  }
  // In the frame: a selection over two paragraphs leaves the dialog to the box's text.
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("first"));
  QTest::keyClick(s->RVEdit1, Qt::Key_Return);
  Type(s->RVEdit1, QStringLiteral("second"));
  SelectAll(s);
  Frame()->cbbFindText->setEditText(QStringLiteral("boxed"));
  // With the editor focused its selection would win over the box. It spans two paragraphs, though,
  // so the dialog must open with the box's text.
  s->RVEdit1->setFocus();
  Frame()->rvaFind1->trigger();
  ASSERT_TRUE(Frame()->FFindDialog);
  EXPECT_EQ(Frame()->FFindDialog->edtFind->text(), QStringLiteral("boxed"));
  // A one-word selection is taken.
  QTextCursor c(s->RVEdit1->document());
  // Positions 1 to 4 of the word "first" cover "irs", a text that can have come from nowhere but
  // the selection.
  c.setPosition(1);
  c.setPosition(4, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(c);
  s->RVEdit1->setFocus();
  Frame()->rvaFind1->trigger();
  EXPECT_EQ(Frame()->FFindDialog->edtFind->text(), QStringLiteral("irs"));
  // A search from the dialog puts its text into the box; switching to no sheet hides it.
  Frame()->FFindDialog->edtFind->setText(QStringLiteral("second"));
  // The caret is still in the first paragraph, so searching forward meets the word in the second.
  // The found text is selected in the sheet behind the dialog.
  Frame()->FFindDialog->btnFindNext->click();
  EXPECT_EQ(s->RVEdit1->textCursor().selectedText(), QStringLiteral("second"));
  EXPECT_EQ(Frame()->cbbFindText->currentText(), QStringLiteral("second"));
  // Another rich-text sheet keeps it open; no rich-text sheet closes it.
  Open(NewNode(QStringLiteral("other")));
  EXPECT_TRUE(Frame()->FFindDialog->isVisible());
  // Opening another sheet above went through the same activation with a sheet and left the dialog
  // showing; passing null is what hides it.
  ebm->SetActiveESFrame(nullptr);
  EXPECT_FALSE(Frame()->FFindDialog->isVisible());
}

TEST_F(RvfFrameTest, AutoSaveSavesOnlyTheActiveModifiedSheet) {
  // The frame and its timer come into being with the first sheet, so one has to be opened before
  // the interval can be read.
  Open(NewNode(QStringLiteral("first")));
  const int secs = nb.Docbase()->GetConfigValue(QStringLiteral("USR.AutoSaveInterval"), QStringLiteral("300")).toInt();
  // The setting is in seconds and the timer counts milliseconds. With the fallback of 300 the
  // interval is 300000.
  EXPECT_EQ(Frame()->tmrAutoSave->interval(), secs * 1000);
  EXPECT_TRUE(Frame()->tmrAutoSave->isActive());
  TRvfESFrame* a = Open(NewNode(QStringLiteral("a")));
  Type(a->RVEdit1, QStringLiteral("text a"));
  TRvfESFrame* b = Open(NewNode(QStringLiteral("b")));
  Type(b->RVEdit1, QStringLiteral("text b"));
  ebm->SetActiveESFrame(a);
  // The timer's handler is called directly, which makes the test independent of real time. Both
  // sheets are modified at this point and only a is active.
  Frame()->tmrAutoSaveTimer();
  EXPECT_FALSE(a->Modified());
  EXPECT_TRUE(b->Modified());
  // A body id of 0 means that no body has been stored for the node, so b was neither saved nor
  // given an empty body.
  EXPECT_EQ(nb.GetBodyBlobId(b->FNodeId), 0);
  // Nothing modified: nothing written.
  const std::int64_t blobs =
      nb.Docbase()->QueryValue(QStringLiteral("select count(*) from TB_BLOB"), {}, true, {}).AsInt64();
  // A second run on the sheet just saved must not add a row: the number of stored blobs is the
  // same before and after.
  Frame()->tmrAutoSaveTimer();
  EXPECT_EQ(nb.Docbase()->QueryValue(QStringLiteral("select count(*) from TB_BLOB"), {}, true, {}).AsInt64(), blobs);

  // The interval comes from the notebase's setting when the frame is made; a stored value
  // that is not a positive count keeps the default, a huge one is held to a day.
  const std::vector<std::pair<QString, int>> cases = {
      {"7", 7000},           {"86400", 86400000},   {"4294968", 86400000}, {"2147484", 86400000},
      {"9999999999999", 86400000}, {"0", 300000}, {"-5", 300000},        {"abc", 300000}};
  // The large values guard the step from seconds to milliseconds. 2147484 seconds are 2147484000
  // ms, just past a signed 32-bit number, and 4294968 seconds are 4294968000 ms, which would wrap
  // round to 704 in 32 bits. Both are held to 86400000, the value that 86400 gives exactly.
  for (const auto& [stored, ms] : cases) {
    nb.Docbase()->SetConfigValue(QStringLiteral("USR.AutoSaveInterval"), stored);
    // The setting is read while a frame is being made, so a new value shows up after the old frame
    // has been deleted and a sheet has been opened again.
    delete ebm->FRvfEditorFrame.data();
    Open(NewNode(QStringLiteral("c")));
    EXPECT_EQ(Frame()->tmrAutoSave->interval(), ms) << stored.toStdString();
    EXPECT_TRUE(Frame()->tmrAutoSave->isActive());
  }
}

// A long work (a copy or a move of nodes) processes events: an auto-save falling due in
// it waits for its end, and the timer goes on after it.
TEST_F(RvfFrameTest, AnAutoSaveDuringALongWorkWaitsForItsEnd) {
  TRvfESFrame* a = Open(NewNode(QStringLiteral("a")));
  Type(a->RVEdit1, QStringLiteral("text a"));
  ebm->SetActiveESFrame(a);
  {
    // The object marks a long work for as long as it lives; the end of this block is the end of
    // the work.
    const TqvLongWork work;
    Frame()->tmrAutoSaveTimer();
    // Events handled inside the work must not let the waiting save through, so the sheet is still
    // modified and has no stored body after this call.
    QCoreApplication::processEvents();
    EXPECT_TRUE(a->Modified());
    EXPECT_EQ(nb.GetBodyBlobId(a->FNodeId), 0);
  }
  // The save put off during the work is carried out by the event loop, so the loop has to run once
  // before the result is looked at.
  QCoreApplication::processEvents();
  EXPECT_FALSE(a->Modified());
  EXPECT_NE(nb.GetBodyBlobId(a->FNodeId), 0);
  EXPECT_TRUE(Frame()->tmrAutoSave->isActive());
}

TEST_F(RvfFrameTest, ExportWritesHtmlAndPdfUnderAProposedBaseName) {
  // The title looks like a path out of the folder. The proposed name must be its last part alone,
  // which is x.
  const TRowId n = NewNode(QStringLiteral("../x"));
  TRvfESFrame* s = Open(n);
  Type(s->RVEdit1, QStringLiteral("Exported words"));
  const QString dir = qvAppDir::ProgramFolder();
  EXPECT_EQ(Frame()->ProposedExportName(), QStringLiteral("x"));

  desktop.chosen = dir + QStringLiteral("/out.html");
  Frame()->rvaExport1->trigger();
  ASSERT_FALSE(desktop.calls.isEmpty());
  EXPECT_TRUE(desktop.calls.last().startsWith(QStringLiteral("selectsave ")));
  // The recorded call ends with the proposed name and the dialog's title, so this checks what the
  // picker was given and not just that it was shown.
  EXPECT_TRUE(desktop.calls.last().endsWith(QStringLiteral("|x|Export|"))) << desktop.calls.last().toStdString();
  QFile html(desktop.chosen);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(html.readAll().contains("Exported words"));

  // The same action serves several kinds of file, with the extension of the chosen path selecting
  // the writer. The first bytes of the result show which one ran, as a file's name alone would
  // not.
  desktop.chosen = dir + QStringLiteral("/out.pdf");
  Frame()->rvaExport1->trigger();
  QFile pdf(desktop.chosen);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));

  desktop.chosen = dir + QStringLiteral("/out.odt");
  Frame()->rvaExport1->trigger();
  EXPECT_TRUE(QFile::exists(desktop.chosen));
  desktop.chosen = dir + QStringLiteral("/out.txt");
  Frame()->rvaExport1->trigger();
  QFile txt(desktop.chosen);
  ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
  EXPECT_TRUE(txt.readAll().contains("Exported words"));

  // A kind of file no writer serves, with a filter that names none, is refused; nothing is written.
  desktop.chosen = dir + QStringLiteral("/out.doc");
  desktop.chosenFilter = QStringLiteral("All Files (*)");
  Frame()->rvaExport1->trigger();
  EXPECT_FALSE(QFile::exists(desktop.chosen));
}

TEST_F(RvfFrameTest, ExportFollowsTheTypedKindElseTheChosenFilter) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("Exported words"));
  const QString dir = qvAppDir::ProgramFolder() + QStringLiteral("/kinds");
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString html = QStringLiteral("HTML Files (*.htm *.html)"), pdf = QStringLiteral("PDF Files (*.pdf)");
  struct TCase {
    // typed is what the picker returns, filter the kind chosen in it, and written the name
    // expected on disk after an extension may have been added.
    QString typed, filter, written;
    QByteArray start;  // the written file's first bytes
  };
  // An ending counts as a kind only if a writer serves it. The .5 of "Notes 3.5" and .rvf do not,
  // so the filter's extension is appended and the typed name kept whole. In "page.HTM" the ending
  // is recognised in capitals, beats the PDF filter and is left as typed.
  const std::vector<TCase> cases = {
      {"Notes 3.5", html, "Notes 3.5.html", "<!DOCTYPE"},  // a title with a dot
      {"x.rvf", pdf, "x.rvf.pdf", "%PDF-"},                // a stored body's file name
      {"bare", pdf, "bare.pdf", "%PDF-"},
      {"typed.txt", pdf, "typed.txt", "\xEF\xBB\xBF"},     // the typed kind wins
      {"page.HTM", pdf, "page.HTM", "<!DOCTYPE"}};
  for (const TCase& c : cases) {
    desktop.chosen = dir + u'/' + c.typed;
    desktop.chosenFilter = c.filter;
    Frame()->rvaExport1->trigger();
    QFile f(dir + u'/' + c.written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.typed.toStdString();
    EXPECT_TRUE(f.read(c.start.size()) == c.start) << c.typed.toStdString();
  }
  // With an extension added, the file under the bare name must not appear beside the one that was
  // written.
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/bare")));
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/bare.html")));

  // The name with the extension added was never asked about by the picker: the frame asks.
  desktop.chosen = dir + QStringLiteral("/bare");
  // The loop has left a bare.pdf on disk and the filter of its last case is still the PDF one, so
  // the typed "bare" leads to an existing file. The queued answer refuses to overwrite it.
  presenter.answers.push_back(IDNO);
  Type(s->RVEdit1, QStringLiteral(" more"));
  Frame()->rvaExport1->trigger();
  // One box for the whole test: the exports in the loop went to new names and had to ask nothing.
  EXPECT_EQ(presenter.boxes.size(), 1u);
  QFile kept(dir + QStringLiteral("/bare.pdf"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_FALSE(kept.readAll().contains("more"));
}

TEST_F(RvfFrameTest, ASheetClosedOrSwitchedWhileAPickerIsOpenIsNotTouched) {
  QTextEdit convert;
  // Opening a file runs through the converter editor, so the tests that load a file into a sheet
  // hand one over first.
  ebm->SetConvertorEditor(&convert, nullptr);
  const QString html = qvAppDir::ProgramFolder() + QStringLiteral("/page.html");
  {
    QFile f(html);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p>New content</p></body></html>");
  }
  // Export: the sheet goes while the save picker is open; nothing is written (ASan sees
  // any use of the gone sheet).
  TRvfESFrame* a = OpenSaved(QStringLiteral("a"), QStringLiteral("text a"));
  desktop.chosen = qvAppDir::ProgramFolder() + QStringLiteral("/gone.html");
  // The callback closes the sheet before the picker returns its path. The action must find out
  // afterwards that its sheet is gone, and not use the pointer it took before.
  desktop.onSelect = [&] { ebm->CloseESFrame(a); };
  Frame()->rvaExport1->trigger();
  EXPECT_FALSE(QFile::exists(desktop.chosen));
  // The picker is the one thing the desktop saw; nothing further was started for a document that
  // no longer exists.
  EXPECT_EQ(desktop.calls.size(), 1) << desktop.calls.join(u';').toStdString();

  // Replace: the sheet the user agreed to goes while the file picker is open.
  a = OpenSaved(QStringLiteral("a2"), QStringLiteral("text a"));
  TRvfESFrame* b = OpenSaved(QStringLiteral("b"), QStringLiteral("text b"));
  // b was opened last and is therefore active. Activating a makes it the sheet the question is
  // about, with b the one left over when a closes.
  ebm->SetActiveESFrame(a);
  desktop.chosen = html;
  desktop.onSelect = [&] { ebm->CloseESFrame(a); };
  // The question about replacing the text comes before the file picker, so its answer has to be
  // queued before the action is triggered.
  presenter.answers.push_back(IDYES);
  Frame()->rvaOpen1->trigger();
  EXPECT_EQ(b->RVEdit1->toPlainText(), QStringLiteral("text b"));
  EXPECT_FALSE(b->Modified());

  // Another sheet became active meanwhile: the one the user agreed to is replaced.
  a = OpenSaved(QStringLiteral("a3"), QStringLiteral("text a"));
  // This time both sheets live on and just the active one changes. The new content must go to a,
  // the sheet that was active when the question was answered, and not to the one active when the
  // picker returns.
  desktop.onSelect = [&] { ebm->SetActiveESFrame(b); };
  presenter.answers.push_back(IDYES);
  Frame()->rvaOpen1->trigger();
  EXPECT_EQ(a->RVEdit1->toPlainText(), QStringLiteral("New content"));
  EXPECT_EQ(b->RVEdit1->toPlainText(), QStringLiteral("text b"));
  EXPECT_FALSE(b->Modified());
}

TEST_F(RvfFrameTest, HtmlExportInlinesOnlyPicturesTheDocumentHolds) {
  const QString dir = qvAppDir::ProgramFolder();
  // A local file that is no picture, and a local picture the document does not hold.
  const QString secret = dir + QStringLiteral("/secret.txt");
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A text that occurs nowhere else, so finding it in the document or the export could mean only
    // that the file was read.
    f.write("TOPSECRET-BYTES");
  }
  const QString localPng = dir + QStringLiteral("/local.png");
  // The two pictures differ in size as well as colour. The comparison at the end relies on the
  // sizes, which stand near the start of a PNG file.
  QImage red(3, 3, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(localPng));
  const QString heldPng = dir + QStringLiteral("/held.png");
  QImage blue(2, 2, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  ASSERT_TRUE(blue.save(heldPng));

  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  tlRvActions::InsertPicture(s->RVEdit1, heldPng);  // held under a name of its own
  QTextCursor c = s->RVEdit1->textCursor();
  // Three ways to name something on the disk: the path of a text file, the path of a real picture,
  // and the text file as a file URL. None of them is put into the document as a resource.
  for (const QString& name : {secret, localPng, QUrl::fromLocalFile(secret).toString()}) {
    QTextImageFormat f;
    f.setName(name);  // as a pasted page or a received body may name it
    c.insertImage(f);
  }
  QApplication::processEvents();  // shown: the editor has looked the names up
  // The sheet's editor does not read such a name from the disk (a plain QTextEdit would).
  EXPECT_FALSE(s->RVEdit1->document()->resource(QTextDocument::ImageResource, QUrl(secret)).toByteArray()
                   .contains("TOPSECRET-BYTES"));

  const QString out = dir + QStringLiteral("/pictures.html");
  tlRvActions::ExportDocument(*s->RVEdit1->document(), out, tlRvActions::DefaultPageLayout());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // Four picture places are in the document, and one of them has its bytes in it. The other three
  // must come out without inlined data.
  EXPECT_EQ(text.count("data:image/"), 1);  // the held picture only
  // Inlined bytes would appear in base64, so that form is searched for. Its first 12 characters
  // stand for 9 whole bytes and do not depend on what follows them.
  EXPECT_FALSE(text.contains(QByteArray("TOPSECRET-BYTES").toBase64().left(12)));
  QFile png(localPng);
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  // Forty base64 characters stand for the first 30 bytes. That is past the width and height in a
  // PNG header, so the 3 by 3 picture cannot be taken for the held 2 by 2 one; a much shorter
  // start would be the same in both.
  EXPECT_FALSE(text.contains(png.readAll().toBase64().left(40)));
}

TEST_F(RvfFrameTest, ProposedNamesAreBaseNames) {
  // Both kinds of slash cut off the folders, a leading dot is dropped, and characters such as :
  // and ? become underscores, while dots inside a name stay. Nothing is left of "..", so callers
  // must be ready for an empty name.
  const std::vector<std::pair<QString, QString>> cases = {
      {"../x", "x"}, {"/etc/passwd", "passwd"}, {"..\\..\\win.ini", "win.ini"}, {".hidden", "hidden"},
      {"a:b?c", "a_b_c"}, {"Notes 3.5", "Notes 3.5"}, {"..", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(tlRvActions::SafeBaseName(in), out) << in.toStdString();
}

TEST_F(RvfFrameTest, PrintingTextsAndThePageLoop) {
  // The second number is the step: 0 gives the preparing text whatever the page, 1 names the page,
  // and 2 gives an empty text.
  EXPECT_EQ(tlRvActions::GetPrintingMessage(0, 0), QStringLiteral("Preparing for printing..."));
  EXPECT_EQ(tlRvActions::GetPrintingMessage(3, 1), QStringLiteral("Printing the page 3"));
  EXPECT_EQ(tlRvActions::GetPrintingMessage(3, 2), QString());
  HintRecorder hints;
  site.window.installEventFilter(&hints);
  // The page report is turned into a status tip sent to the main window, where the filter picks it
  // up.
  ebm->RVPrint1SendingToPrinter(2, 1);
  EXPECT_EQ(hints.hints, QStringList{QStringLiteral("Printing the page 2")});

  // Two pages (a page break), each reported.
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("page one"));
  Frame()->rvaInsertPageBreak1->trigger();
  Type(s->RVEdit1, QStringLiteral("page two"));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  // The PDF writer takes the printer's place and writes into memory, so the page loop runs without
  // a printer.
  QPdfWriter pdf(&buf);
  QStringList steps;
  const int pages = tlRvActions::PrintDocument(*s->RVEdit1->document(), pdf, tlRvActions::DefaultPageLayout(),
                                               [&steps](int APage, int AStep) {
                                                 steps << tlRvActions::GetPrintingMessage(APage, AStep);
                                               });
  EXPECT_EQ(pages, 2);
  // The preparing step is reported once, ahead of the pages, and then one step follows for each
  // page, in order.
  EXPECT_EQ(steps, (QStringList{QStringLiteral("Preparing for printing..."), QStringLiteral("Printing the page 1"),
                                QStringLiteral("Printing the page 2")}));
  EXPECT_TRUE(bytes.startsWith("%PDF-"));

  site.window.removeEventFilter(&hints);
}

TEST_F(RvfFrameTest, TheRulerFollowsTheCaretsParagraphAndThePageMargins) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("indented"));
  TRvRuler* ruler = Frame()->RVRuler1;
  ASSERT_EQ(ruler->Editor(), s->RVEdit1);
  // Pixels to a centimetre, since an inch is 2.54 cm; at 96 dots to the inch that is about 37.8.
  // Positions on the ruler are compared with a small tolerance because a drag works in whole
  // pixels.
  const double cm = ruler->logicalDpiX() / 2.54;
  // The width is 210 mm less 20 mm on either side, which is 170 mm.
  EXPECT_NEAR(ruler->TextWidth(), 17 * cm, 1);  // A4 less two 2 cm margins
  // Dragging the left marker 2 cm to the right indents the paragraph; the first line
  // stays where it was.
  const double left = ruler->MarkerX(TRvRuler::mkLeft);
  // The press is made three pixels above the lower edge to hit the left marker, whose place was
  // read from the ruler beforehand.
  QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(static_cast<int>(left), ruler->height() - 3));
  QTest::mouseMove(ruler, QPoint(static_cast<int>(left + 2 * cm), ruler->height() - 3));
  QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(static_cast<int>(left + 2 * cm), ruler->height() - 3));
  const QTextBlockFormat f = s->RVEdit1->textCursor().blockFormat();
  EXPECT_NEAR(f.leftMargin(), 2 * cm, 2);
  // The first line starts at the left margin plus the text indent. The margin has grown by 2 cm,
  // so the indent must have become about minus 2 cm for the sum to stay at zero.
  EXPECT_NEAR(f.leftMargin() + f.textIndent(), 0, 2);
  EXPECT_NEAR(ruler->MarkerX(TRvRuler::mkLeft), left + 2 * cm, 2);
  // A new page layout reaches the ruler through AM_MarginsChanged.
  QPageLayout narrow = tlRvActions::DefaultPageLayout();
  // Side margins of 50 mm leave 210 - 100 = 110 mm of the A4 width, the 11 cm expected below.
  narrow.setMargins(QMarginsF(50, 20, 50, 20));
  ebm->SetPageLayout(narrow);
  ebm->RVAControlPanel1MarginsChanged();
  // The ruler is measured after the event loop has run, so that a notice still waiting in the
  // queue has been handled.
  QCoreApplication::processEvents();
  EXPECT_NEAR(ruler->TextWidth(), 11 * cm, 1);
}

TEST_F(RvfFrameTest, TheContextMenuOffersTheSelectedTextToQuickFileAndLabels) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("alpha beta"));
  // The caller owns the menu that comes back, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(Frame()->BuildContextMenu(s->RVEdit1, QPoint(2, 2)));
  // An entry is found by its object name or, for a submenu, by the name of the menu behind it.
  // That keeps the test free of captions; null means there is no such entry.
  auto item = [](QMenu* AMenu, const QString& AName) -> QAction* {
    for (QAction* a : AMenu->actions()) {
      if (a->objectName() == AName || (a->menu() && a->menu()->objectName() == AName)) return a;
    }
    return nullptr;
  };
  ASSERT_NE(item(menu.get(), QStringLiteral("itmQuickFile")), nullptr);
  EXPECT_FALSE(item(menu.get(), QStringLiteral("itmQuickFile"))->isEnabled());  // nothing selected
  EXPECT_FALSE(item(menu.get(), QStringLiteral("smiAddNewLabel"))->isEnabled());
  ASSERT_NE(item(menu.get(), QStringLiteral("smiSearchInternet")), nullptr);

  QTextCursor c(s->RVEdit1->document());
  // In "alpha beta" the positions 6 to 10 cover the second word.
  c.setPosition(6);
  c.setPosition(10, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(c);
  // The menu is built anew because its enabled states and the remembered text date from the moment
  // of building; the earlier menu knows nothing of the new selection.
  menu.reset(Frame()->BuildContextMenu(s->RVEdit1, QPoint(2, 2)));
  EXPECT_EQ(Frame()->FSelText, QStringLiteral("beta"));
  QAction* quick = item(menu.get(), QStringLiteral("itmQuickFile"));
  ASSERT_TRUE(quick->isEnabled());
  SearchMain main;
  tlShellIntf::SetMainForm(&main);
  quick->trigger();
  tlShellIntf::SetMainForm(&site);
  EXPECT_EQ(main.quick, QStringList{QStringLiteral("beta")});
  // The web searches are built for the selected text.
  QMenu* inet = item(menu.get(), QStringLiteral("smiSearchInternet"))->menu();
  ASSERT_FALSE(inet->actions().isEmpty());
}

TEST_F(RvfFrameTest, OpenReplacesTheDocumentWithAFileAndMarksItModified) {
  QTextEdit convert;
  ebm->SetConvertorEditor(&convert, nullptr);
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  Type(s->RVEdit1, QStringLiteral("old text"));
  // Saving first puts the sheet into the unmodified state, so the modified state seen later must
  // come from opening the file.
  s->SaveContent();
  const QString html = qvAppDir::ProgramFolder() + QStringLiteral("/page.html");
  {
    QFile f(html);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p><b>New</b> content</p></body></html>");
  }
  // Called directly, this skips both the question and the picker and shows the loading alone.
  Frame()->OpenFileIntoSheet(html);
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("New content"));
  EXPECT_GE(CharAt(s, 0).fontWeight(), QFont::Bold);
  // The remembered name is the file's name without its folder.
  EXPECT_EQ(s->FOrigFileName, QStringLiteral("page.html"));
  EXPECT_TRUE(s->Modified());
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  // Through the action, after the user agreed to replace a document that holds text.
  desktop.chosen = html;
  // The document holds text by now, so the action has to ask first. A refusal ends it before the
  // desktop is called.
  presenter.answers.push_back(IDNO);
  Frame()->rvaOpen1->trigger();
  EXPECT_EQ(desktop.calls.size(), 0);  // refused: no picker shown
}

// ---- Paste, cut and copy submenus, colours, painter, bookmarks.

// The captions of a menu's items, separators as "-".
QStringList Captions(QMenu* AMenu) {
  QStringList out;
  // A separator that carries a caption, as a section heading does, is listed by its text; only a
  // bare one becomes a dash.
  for (QAction* a : AMenu->actions()) out << (a->isSeparator() && a->text().isEmpty() ? QStringLiteral("-") : a->text());
  return out;
}

// Gives null when no caption matches, so a test that is unsure of the item compares with nullptr
// before using it.
QAction* ItemByText(QMenu* AMenu, const QString& AText) {
  for (QAction* a : AMenu->actions())
    if (a->text() == AText) return a;
  return nullptr;
}

// The clipboard takes ownership of the data, so callers create it with new and do not delete it.
void SetClipboard(QMimeData* AData) { QApplication::clipboard()->setMimeData(AData); }

// Builds the clipboard block of a copied node, with the id 42 and the guid the fixture's notebase
// was opened with. A value of 0 or more in ABytes cuts the block to that length to imitate a
// damaged record; the default leaves it whole.
QMimeData* NodeRecord(TNodeCopyMode AMode, const QString& ATitle, int ABytes = -1) {
  TKenNodeCBRec rec;
  rec.Clear();
  rec.OpMode = AMode;
  rec.SetDbGuid(TGuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}")));
  rec.NodeId = 42;
  rec.SetTitle(ATitle);
  auto* data = new QMimeData;
  QByteArray bytes = rec.ToBytes();
  if (ABytes >= 0) bytes.truncate(ABytes);
  data->setData(TKenNodeCBRec::NodeCBFormat(), bytes);
  return data;
}

TEST_F(RvfFrameTest, ThePasteMenuOffersTheClipboardsFormats) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  const QString special = qvMls::UIText(STR_RVX_PasteSpecial);
  // HTML with text beside it: HTML first, then the text twice, paste special last.
  auto* html = new QMimeData;
  html->setHtml(QStringLiteral("<b>bold</b> words"));
  html->setText(QStringLiteral("bold words"));
  SetClipboard(html);
  // The popup handler fills the menu from what the clipboard holds now, so it is called again
  // after each change of the clipboard.
  f->smiPastePopup();
  EXPECT_EQ(Captions(f->smiPaste), (QStringList{"HTML format", "Text", "Unicode text", "-", special}));
  QList<int> ids;
  // The format items carry an ID property while the separator and the paste special item do not,
  // so this picks out the formats in menu order.
  for (QAction* a : f->smiPaste->actions())
    if (a->property("ID").isValid()) ids << a->property("ID").toInt();
  EXPECT_EQ(ids, (QList<int>{7, 3, 4}));
  EXPECT_EQ(f->smiPaste->actions().first()->property("Format").toString(), QStringLiteral("text/html"));
  f->smiPaste->actions().first()->trigger();
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("bold words"));
  EXPECT_GE(CharAt(s, 0).fontWeight(), QFont::Bold);
  // The caret is behind the first paste, so the text is appended. The first ten characters are the
  // HTML paste and character 11 lies in the plain one, where the bold must not have carried over.
  ItemByText(f->smiPaste, QStringLiteral("Unicode text"))->trigger();
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("bold wordsbold words"));
  EXPECT_LT(CharAt(s, 11).fontWeight(), QFont::Bold);
  // Paste special offers the same formats; the one chosen is pasted.
  QStringList offered;
  // The hook gets the list of formats and returns the index of the chosen one, here 1. It refers
  // to a local of the test and is therefore removed right after the action.
  TRvfEditorFrame::SetPasteSpecialAsk([&offered](const QList<tlRvfEdtrFrm::TPasteFormat>& AFormats) {
    for (const auto& fmt : AFormats) offered << fmt.Caption;
    return 1;  // "Text"
  });
  s->RVEdit1->clear();
  f->rvaPasteSpecial1->trigger();
  TRvfEditorFrame::SetPasteSpecialAsk({});
  EXPECT_EQ(offered, (QStringList{"HTML format", "Text", "Unicode text"}));
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("bold words"));
  EXPECT_LT(CharAt(s, 1).fontWeight(), QFont::Bold);

  // A node link alone: only "PasteNodeLink", which inserts the link.
  s->RVEdit1->clear();
  SetClipboard(NodeRecord(ncmCopyLink, QStringLiteral("Linked")));
  f->smiPastePopup();
  EXPECT_EQ(Captions(f->smiPaste), (QStringList{"PasteNodeLink", "-", special}));
  // The link is made up of the record's notebase guid and its node id; the title becomes the
  // visible text.
  const QString link = QStringLiteral("knode://{11111111-2222-3333-4444-555555555555}/42");
  f->actPasteNodeLink->trigger();
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("Linked"));
  EXPECT_EQ(CharAt(s, 0).anchorHref(), link);
  // Typing goes on in the style before the link.
  Type(s->RVEdit1, QStringLiteral(" word"));
  EXPECT_FALSE(CharAt(s, 8).isAnchor());
  EXPECT_FALSE(CharAt(s, 8).fontUnderline());
  // Over a selected word, the word becomes the link.
  QTextCursor word(s->RVEdit1->document());
  word.setPosition(7);
  word.setPosition(11, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(word);
  // The text stays "Linked word": with a selection the link is laid over the existing characters
  // and the record's title is not inserted.
  f->actPasteNodeLink->trigger();
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("Linked word"));
  EXPECT_EQ(CharAt(s, 8).anchorHref(), link);
  // A copied branch is no link.
  SetClipboard(NodeRecord(ncmCopyBranch, QStringLiteral("Branch")));
  f->smiPastePopup();
  EXPECT_EQ(Captions(f->smiPaste), QStringList{special});

  // RTF is offered and fails clearly: there is no reader.
  auto* rtf = new QMimeData;
  rtf->setData(QStringLiteral("text/rtf"), "{\\rtf1 x}");
  SetClipboard(rtf);
  f->smiPastePopup();
  EXPECT_EQ(Captions(f->smiPaste), (QStringList{"Rich text format", "-", special}));
  // The item is there and can be triggered, but the result is a message box and no text.
  f->smiPaste->actions().first()->trigger();
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("no RTF reader")));

  // A copy from a sheet carries our container, which keeps the formatting.
  s->RVEdit1->clear();
  Type(s->RVEdit1, QStringLiteral("ab "));
  QTest::keyClick(s->RVEdit1, Qt::Key_B, Qt::ControlModifier);
  Type(s->RVEdit1, QStringLiteral("cd"));
  SelectAll(s);
  f->rvaCopy1->trigger();
  // Opening the second sheet makes it the active one, so the same frame's paste menu now works on
  // it.
  TRvfESFrame* other = Open(NewNode(QStringLiteral("other")));
  f->smiPastePopup();
  ASSERT_EQ(f->smiPaste->actions().first()->text(), QStringLiteral("RichView Format"));
  EXPECT_EQ(f->smiPaste->actions().first()->property("ID").toInt(), 1);
  f->smiPaste->actions().first()->trigger();
  EXPECT_EQ(other->RVEdit1->toPlainText(), QStringLiteral("ab cd"));
  EXPECT_GE(CharAt(other, 3).fontWeight(), QFont::Bold);
  // A picture copied with text reaches another sheet through Ctrl+V whole.
  other->RVEdit1->clear();
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  tlRvActions::InsertImage(s->RVEdit1, image);
  // Copying takes from the active sheet and pasting goes into it, so the activation is switched
  // over before the copy and back before the paste.
  ebm->SetActiveESFrame(s);
  SelectAll(s);
  f->rvaCopy1->trigger();
  ebm->SetActiveESFrame(other);
  other->RVEdit1->setFocus();
  QTest::keyClick(other->RVEdit1, Qt::Key_V, Qt::ControlModifier);
  QTextCursor pic(other->RVEdit1->document());
  // At the end of the document the format is that of the last character, which should be the
  // picture.
  pic.movePosition(QTextCursor::End);
  const QTextCharFormat last = pic.charFormat();
  ASSERT_TRUE(last.isImageFormat());
  // A picture format is just a name. The picture has travelled whole only if the receiving
  // document can supply an image under that name.
  EXPECT_FALSE(qvariant_cast<QImage>(other->RVEdit1->document()->resource(
                   QTextDocument::ImageResource, QUrl(last.toImageFormat().name()))).isNull());

  // Without a rich-text sheet the menu stays empty.
  f->SetActiveESFrame(nullptr);
  f->smiPastePopup();
  EXPECT_TRUE(f->smiPaste->actions().isEmpty());
}

TEST_F(RvfFrameTest, CutAsNodeMakesTheNodeBeforeTheTextLeavesTheDocument) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  Type(s->RVEdit1, QStringLiteral("alpha beta"));
  // Selects the positions 6 to 10, the word "beta". It is run again before the second attempt,
  // which needs the same selection.
  const auto selectBeta = [s] {
    QTextCursor c(s->RVEdit1->document());
    c.setPosition(6);
    c.setPosition(10, QTextCursor::KeepAnchor);
    s->RVEdit1->setTextCursor(c);
  };
  const TUniRowId ref = TUniRowId::ValueOf(nb.DBGuid(), s->FNodeId);
  QStringList bus;
  // The cut first asks the main form for the node of the sheet and then asks the tree to create
  // the new one. The two spies answer in their places and note the order in bus.
  SpyTarget mainForm(QStringLiteral("MainForm"));
  mainForm.OnMsg = [&](const TGenMessage& AMsg) {
    bus << QStringLiteral("pin");
    EXPECT_EQ(AMsg.Params->GetObject(QStringLiteral("ESFrame")), s);
    auto node = std::make_unique<TTreeNodeRef>();
    node->UniRID = ref;
    // The answer is handed over with its ownership, so the parameters of the message keep the node
    // alive after this handler has returned.
    AMsg.Params->SetOwnedObject(QStringLiteral("Node"), std::move(node));
  };
  bool create = true;
  SpyTarget tree(QStringLiteral("KenTreeFrame"));
  tree.OnMsg = [&](const TGenMessage& AMsg) {
    auto* node = qobject_cast<TTreeNodeRef*>(AMsg.Params->GetObject(QStringLiteral("RefNode")));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->UniRID.Equals(ref, false));
    bus << QStringLiteral("new %1").arg(AMsg.PVI(QStringLiteral("AttMode")));
    // The Created answer is how the sender learns of success. With it left out the request counts
    // as failed, and the selected text has to stay.
    if (create) AMsg.SetParam(QStringLiteral("Created"), true);
  };

  // A failed creation leaves the text in the document.
  create = false;
  selectBeta();
  f->actCutTextAsChildNode->trigger();
  // Both messages are sent in the failing run too. The runs differ in the tree's answer alone,
  // which shows that the text is removed after the answer and not before.
  EXPECT_EQ(bus, (QStringList{"pin", "new 4"}));
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("alpha beta"));

  // Created: the text goes; the tree's paste request puts it into the new node's sheet.
  create = true;
  bus.clear();
  selectBeta();
  f->actCutTextAsChildNode->trigger();
  EXPECT_EQ(bus, (QStringList{"pin", "new 4"}));
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("alpha "));
  TRvfESFrame* created = Open(NewNode(QStringLiteral("beta")));
  // Sent here in the tree's place. The text goes into the sheet active at that moment, which is
  // the new node's because it was opened just above.
  qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), tlRvfEdtrFrm::AM_PasteContent, 0, 0, false);
  EXPECT_EQ(created->RVEdit1->toPlainText(), QStringLiteral("beta"));

  // The three items name the place; any other sender is a fault.
  ebm->SetActiveESFrame(s);
  const std::pair<QAction*, int> items[] = {
      {f->tbiNodeBefore, amInsertBefore}, {f->tbiNodeChild, amAddChildLast}, {f->tbiNodeAfter, amInsertAfter}};
  // One handler serves three items and tells the place by the item it is called with. The text is
  // typed again in each round, as the cut of the round before has removed it.
  for (const auto& [item, mode] : items) {
    bus.clear();
    Type(s->RVEdit1, QStringLiteral("text"));
    s->RVEdit1->selectAll();
    f->tbiNodePosClick(item);
    EXPECT_EQ(bus, (QStringList{"pin", QStringLiteral("new %1").arg(mode)}));
  }
  // An action that is none of the three items raises an exception instead of falling back on some
  // default place.
  EXPECT_THROW(f->tbiNodePosClick(f->rvaBold1), EqvException);
  // Nothing selected: a beep, nothing sent.
  bus.clear();
  // The rounds above have emptied the sheet. Typing one letter leaves text in it but no selection.
  Type(s->RVEdit1, QStringLiteral("x"));
  f->actCutTextAsChildNode->trigger();
  EXPECT_TRUE(bus.isEmpty());
  EXPECT_FALSE(presenter.beeps.empty());
}


TEST_F(RvfFrameTest, AReadOnlyKenbaseRefusesCutAsNodeBeforeAnythingIsCopied) {
  TSwitchedDocbaseBM ken;
  ken.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Ken.znb"));
  // Open is tied to the fixture's notebase, so the sheet on the second one is put together by hand
  // in the same order of steps.
  auto* s = dynamic_cast<TRvfESFrame*>(ebm->NewESFrame(ntDocRvf));
  ASSERT_NE(s, nullptr);
  s->OpenContent(&ken, ken.NewKenNode(0, QStringLiteral("doc"), 1.0, ntDocRvf, QString()));
  s->SetReadOnly(false);
  ebm->SetActiveESFrame(s);
  Type(s->RVEdit1, QStringLiteral("kept text"));
  s->RVEdit1->selectAll();
  // A known text on the clipboard: had the cut copied anything before the refusal, this would have
  // been replaced.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  SpyTarget mainForm(QStringLiteral("MainForm"));
  // The notebase starts to refuse only now, after the document has been filled, so that the
  // refusal hits the cut and nothing earlier.
  ken.refuse = true;
  Frame()->actCutTextAsChildNode->trigger();
  // The main form is the first one asked in a cut as node, so an empty list shows that the action
  // stopped before its first message.
  EXPECT_TRUE(mainForm.received.isEmpty());
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("kept text"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_TRUE(presenter.boxes.back().text.contains(
      QStringLiteral("Current kenbase is Readonly, Requested operation is prohibited")));
  // The notebase is a local of this test and is destroyed before TearDown runs, so its sheet has
  // to be closed here while the notebase still exists.
  EXPECT_TRUE(ebm->CloseESFrame(s));
}

TEST_F(RvfFrameTest, CopyAsSendsTheSelectedTextToTheNodesField) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  Type(s->RVEdit1, QStringLiteral("the title text"));
  QStringList sent;
  SpyTarget tree(QStringLiteral("KenTreeFrame"));
  tree.OnMsg = [&](const TGenMessage& AMsg) {
    // The message carries the target field and the text separately; they are joined so that one
    // comparison covers both and their order.
    sent << AMsg.PVS(QStringLiteral("Where")) + u'=' + AMsg.PVS(QStringLiteral("Text"));
  };
  // The items are used by index below, so a wrong number of them stops the test here.
  ASSERT_EQ(f->FCopyAsItems.size(), 6);
  QStringList targets;
  for (QAction* a : f->FCopyAsItems) targets << a->property("Target").toString();
  EXPECT_EQ(targets, (QStringList{"Title", "Source", "Auth", "Remark", "Digest", "Postil"}));
  QTextCursor c(s->RVEdit1->document());
  // Positions 4 to 9 of "the title text" cover the word "title".
  c.setPosition(4);
  c.setPosition(9, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(c);
  f->FCopyAsItems[0]->trigger();
  f->FCopyAsItems[4]->trigger();
  EXPECT_EQ(sent, (QStringList{"Title=title", "Digest=title"}));
  // The items follow the copy button.
  f->SetActiveESFrame(nullptr);
  // Nothing can be copied without a sheet, so the copy items and the cut items must both end up
  // disabled after this update.
  f->UpdateCutCopyItems();
  for (QAction* a : f->FCopyAsItems) EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(f->tbiNodeChild->isEnabled());
}

TEST_F(RvfFrameTest, TheFormatPainterAppliesOnceOrWhileStickyStaysOn) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  // The plain words take the positions 0 to 3, 4 to 7 and 8 to 13, followed by a blank; bold text
  // starts at 14. The selections below are built from these numbers.
  Type(s->RVEdit1, QStringLiteral("one two three "));
  QTest::keyClick(s->RVEdit1, Qt::Key_B, Qt::ControlModifier);
  Type(s->RVEdit1, QStringLiteral("bold"));
  const auto selectAndRelease = [s](int AFrom, int ATo) {
    QTextCursor c(s->RVEdit1->document());
    c.setPosition(AFrom);
    c.setPosition(ATo, QTextCursor::KeepAnchor);
    s->RVEdit1->setTextCursor(c);
    // The painter acts on a mouse release in the editor and not on a change of selection. The
    // events are then processed so that the formatting has been done by the time the caller looks
    // at it.
    QTest::mouseRelease(s->RVEdit1->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
    QCoreApplication::processEvents();
  };
  // One-shot: the caret in the bold word; one application switches it off.
  ASSERT_TRUE(f->rvaSwitchFmtCloneState->isEnabled());
  // The caret stands behind the bold word, so bold is the format picked up.
  f->rvaSwitchFmtCloneState->trigger();
  ASSERT_TRUE(TRvfEditorFrame::FmtCloneOn());
  EXPECT_FALSE(TRvfEditorFrame::FmtCloneSticky());
  // The viewport carries a property while the painter is on; it must be gone again when the
  // painter switches itself off.
  EXPECT_TRUE(s->RVEdit1->viewport()->property("FmtPainter").toBool());
  selectAndRelease(0, 3);
  EXPECT_GE(CharAt(s, 1).fontWeight(), QFont::Bold);
  EXPECT_FALSE(TRvfEditorFrame::FmtCloneOn());
  EXPECT_FALSE(s->RVEdit1->viewport()->property("FmtPainter").toBool());
  selectAndRelease(4, 7);  // off: nothing applied
  EXPECT_LT(CharAt(s, 5).fontWeight(), QFont::Bold);

  // Control pressed and released before: not held, so not sticky.
  QTest::keyPress(s->RVEdit1, Qt::Key_Control, Qt::ControlModifier);
  QTest::keyRelease(s->RVEdit1, Qt::Key_Control, Qt::NoModifier);
  // The selection made last covered plain text. The caret goes back to the bold word so that the
  // painter has its source format again.
  s->RVEdit1->moveCursor(QTextCursor::End);
  f->rvaSwitchFmtCloneState->trigger();
  EXPECT_FALSE(TRvfEditorFrame::FmtCloneSticky());
  f->rvaSwitchFmtCloneState->trigger();  // a second click switches it off
  EXPECT_FALSE(TRvfEditorFrame::FmtCloneOn());

  // Sticky: started with Control held, it stays on after applying.
  s->RVEdit1->moveCursor(QTextCursor::End);
  // Whether the painter is sticky is settled when it is started, so Control is released only after
  // the action has run.
  QTest::keyPress(s->RVEdit1, Qt::Key_Control, Qt::ControlModifier);
  f->rvaSwitchFmtCloneState->trigger();
  QTest::keyRelease(s->RVEdit1, Qt::Key_Control, Qt::NoModifier);
  EXPECT_TRUE(TRvfEditorFrame::FmtCloneSticky());
  // Two applications in a row, of which the second would do nothing if the first had switched the
  // painter off as in the one-shot case.
  selectAndRelease(4, 7);
  selectAndRelease(8, 13);
  EXPECT_GE(CharAt(s, 5).fontWeight(), QFont::Bold);
  EXPECT_GE(CharAt(s, 10).fontWeight(), QFont::Bold);
  EXPECT_TRUE(TRvfEditorFrame::FmtCloneOn());
  f->rvaSwitchFmtCloneState->trigger();
  EXPECT_FALSE(TRvfEditorFrame::FmtCloneOn());

  // An empty document offers nothing to copy.
  Open(NewNode(QStringLiteral("empty")));
  EXPECT_FALSE(f->rvaSwitchFmtCloneState->isEnabled());
}

TEST_F(RvfFrameTest, TheBookmarkMenuListsTheAnchorsAndJumps) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  f->smiBookmarkPopup();
  // Without anchors the menu holds its heading and a disabled placeholder, so the list is not
  // empty but there is nothing to jump to.
  ASSERT_EQ(f->smiBookmark->actions().size(), 2);
  EXPECT_EQ(f->smiBookmark->actions()[0]->text(), QStringLiteral("Go to Bookmark"));
  EXPECT_FALSE(f->smiBookmark->actions()[1]->isEnabled());  // "<No Data>"

  QTextCursor c(s->RVEdit1->document());
  QTextCharFormat anchor;
  anchor.setAnchor(true);
  anchor.setAnchorNames({QStringLiteral("first")});
  c.insertText(QStringLiteral("Start"), anchor);
  // Two hundred plain lines push the second anchor far below the visible part, so a jump has to
  // scroll to show it.
  c.insertText(QString(QStringLiteral("line\n")).repeated(200), QTextCharFormat());
  const int second = c.position();
  anchor.setAnchorNames({QStringLiteral("second")});
  c.insertText(QStringLiteral("End"), anchor);
  s->RVEdit1->moveCursor(QTextCursor::Start);
  // The focus is moved away on purpose; that it is back in the editor afterwards is then the work
  // of the jump.
  f->cbbFindText->setFocus();
  f->smiBookmarkPopup();
  EXPECT_EQ(Captions(f->smiBookmark), (QStringList{"Go to Bookmark", "first", "second"}));
  ItemByText(f->smiBookmark, QStringLiteral("second"))->trigger();
  // The jump puts the caret right before the anchored text, at the position noted before "End" was
  // inserted.
  EXPECT_EQ(s->RVEdit1->textCursor().position(), second);
  EXPECT_TRUE(s->RVEdit1->hasFocus());
  EXPECT_GT(s->RVEdit1->verticalScrollBar()->value(), 0);
}

TEST_F(RvfFrameTest, AColourItemIsAppliedAndKeptForTheButton) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  Type(s->RVEdit1, QStringLiteral("coloured"));
  SelectAll(s);
  ASSERT_TRUE(f->smiActFontColor1->actions().isEmpty());  // built on the first popup
  // The signal stands for the menu being dropped down, without showing a window.
  Q_EMIT f->smiActFontColor1->aboutToShow();
  const int items = f->smiActFontColor1->actions().size();
  // There is one item for each text colour and a leading item that is not from the list. Index 2
  // below is therefore the second colour of the list.
  EXPECT_EQ(items, static_cast<int>(TEditorBM::TextColors().size()) + 1);
  // A second popup must not append the colours again, so the number of items stays the same.
  Q_EMIT f->smiActFontColor1->aboutToShow();
  EXPECT_EQ(f->smiActFontColor1->actions().size(), items);
  f->smiActFontColor1->actions()[2]->trigger();  // 0x0000FF: red
  EXPECT_EQ(CharAt(s, 2).foreground().color(), QColor(255, 0, 0));
  // The kept number has red in its lowest byte, so 0x0000FF is pure red and equals the QColor(255,
  // 0, 0) seen in the text.
  EXPECT_EQ(f->rvaFontColor1->property("Color").toLongLong(), 0x0000FF);
  // A pixel near the icon's lower edge, in the part that shows the kept colour, tells whether the
  // button was repainted.
  EXPECT_EQ(f->rvaFontColor1->icon().pixmap(16, 16).toImage().pixelColor(7, 13), QColor(255, 0, 0));
  // The button applies the kept colour; the background's first item clears it.
  Q_EMIT f->smiActFontBackColor1->aboutToShow();
  f->smiActFontBackColor1->actions()[1]->trigger();
  EXPECT_EQ(CharAt(s, 2).background().style(), Qt::SolidPattern);
  f->smiActFontBackColor1->actions()[0]->trigger();  // "Transparent"
  EXPECT_EQ(CharAt(s, 2).background().style(), Qt::NoBrush);
}

TEST_F(RvfFrameTest, ListCommaUnitsAndAmpersands) {
  using namespace RVALocalize;
  const struct {
    int charset;
    const char* lang;
    QString comma;
  } commas[] = {{134, "", QStringLiteral("\uFF0C")}, {136, "", QStringLiteral("\uFF0C")},
                {178, "", QStringLiteral("\u060C")}, {1, "Armenian", QStringLiteral("\u055D")},
                {1, "English", QStringLiteral(",")},  {0, "Armenian", QStringLiteral(",")},
                {204, "", QStringLiteral(",")}};
  // For charset 1 the language decides, and so Armenian gets its own comma there but a plain one
  // with charset 0. For 134, 136 and 178 the charset alone is enough.
  for (const auto& c : commas) EXPECT_EQ(RVA_CommaFor(c.charset, QString::fromLatin1(c.lang)), c.comma) << c.charset;
  const std::pair<QString, QString> amps[] = {
      {"&&a&b", "&&ab"}, {"&Open", "Open"}, {"Save &As", "Save As"}, {"a&&b", "a&&b"}, {"none", "none"}, {"end&", "end"}};
  // A single & marks a shortcut letter and is dropped, even at the end of the text, while a
  // doubled one stays doubled. "&&a&b" has both and gives "&&ab".
  for (const auto& [in, out] : amps) EXPECT_EQ(RVADeleteAmp(in), out) << in.toStdString();
  EXPECT_EQ(RVA_GetUnitsName(rvuCentimeters, false), QStringLiteral("cm"));
  // The flag 0x80 beside the unit does not change the name that is found. The second argument
  // chooses the long name over the abbreviation.
  EXPECT_EQ(RVA_GetUnitsName(rvuCentimeters | 0x80, true), QStringLiteral("centimeters"));
  EXPECT_EQ(RVA_GetS(rvam_CF_RVF), QStringLiteral("RichView Format"));
  EXPECT_EQ(RVA_GetS(rvam_Auto), QStringLiteral("&Auto"));
  // RVA_GetSH puts a blank on either side of the text, and RVA_GetS does not.
  EXPECT_EQ(RVA_GetSH(rvam_Error), QStringLiteral(" Error "));
  // A number with no text behind it gives an empty string instead of an error.
  EXPECT_EQ(RVA_GetS(1), QString());

  // With a translation installed the action texts follow it, and the comma its language.
  InstalledTextLib mls;
  mls.lib->Put(2052, STR_RVX_FmtRichView, QStringLiteral("RVF 格式"));
  mls.lib->Put(2052, STR_RVA_Error, QStringLiteral("错误"));
  mls.lib->Put(2052, STR_RVX_UnitMm, QStringLiteral("毫米"));
  EXPECT_EQ(RVA_GetS(rvam_CF_RVF), QStringLiteral("RVF 格式"));
  EXPECT_EQ(RVA_GetCharset(), 134);
  // The charset reported with these texts is 134, which the table above maps to the same wide
  // comma.
  EXPECT_EQ(RVA_GetComma(), QStringLiteral("\uFF0C"));
  EXPECT_EQ(RVA_GetSHUnits(rvam_Error, rvuMillimeters), QStringLiteral(" 错误\uFF0C 毫米 "));
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  auto* data = new QMimeData;
  // The clipboard gets an encoded body of our own format, so that the item whose caption was
  // translated turns up in the paste menu.
  data->setData(TEditorBM::RvfMimeType(), qvRichView::EncodeBody(*s->RVEdit1->document()));
  SetClipboard(data);
  Frame()->smiPastePopup();
  EXPECT_EQ(Frame()->smiPaste->actions().first()->text(), QStringLiteral("RVF 格式"));
}

TEST_F(RvfFrameTest, TheHyperlinkDialogTakesANodeLinkOrAFile) {
  const QString link = QStringLiteral("knode://{11111111-2222-3333-4444-555555555555}/42");
  const struct {
    QMimeData* data;
    bool enabled;
  } cases[] = {{NodeRecord(ncmCopyLink, QStringLiteral("n")), true},
               {NodeRecord(ncmCopyBranch, QStringLiteral("n")), false},
               {NodeRecord(ncmCopyNode, QStringLiteral("n")), false},
               {NodeRecord(ncmCopyLink, QStringLiteral("n"), 20), false}};  // a short block is no record
  for (const auto& c : cases) {
    SetClipboard(c.data);
    TRvHyperlinkDialog d(nullptr);
    // The button's state is worked out from the clipboard, so the data is put there before the
    // dialog is set up.
    d.InitPasteNodeLinkButton();
    d.UpdateOKButton();
    EXPECT_EQ(d.btnPasteNodeLink->text(), QStringLiteral("Paste Node Link"));
    EXPECT_EQ(d.btnSelTgtFile->text(), QStringLiteral("Select File"));
    EXPECT_EQ(d.btnPasteNodeLink->isEnabled(), c.enabled);
    // Without a target there is nothing to link to and OK stays disabled, even where a node link
    // could be pasted.
    EXPECT_FALSE(d.btnOK->isEnabled());
    if (!c.enabled) continue;
    d.btnPasteNodeLink->click();
    EXPECT_EQ(d.edtTarget->text(), link);
    EXPECT_TRUE(d.btnOK->isEnabled());
  }
  TRvHyperlinkDialog d(nullptr);
  desktop.chosen = QStringLiteral("/tmp/a b/notes #1.txt");
  d.btnSelTgtFile->click();
  // The # is written as %23, as it would otherwise begin the fragment of the address and cut the
  // file's name short. The blanks stay readable.
  EXPECT_EQ(d.edtTarget->text(), QStringLiteral("file:///tmp/a b/notes %231.txt"));
}

TEST_F(RvfFrameTest, TheRepeatInsertButtonRepeatsTheLastInsertion) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  // Before anything has been inserted the button stands for inserting a table.
  EXPECT_EQ(f->tbiInsertX->property("Action").value<QObject*>(), f->rvaInsertTable1);
  f->actInsDateTime->trigger();
  EXPECT_EQ(f->tbiInsertX->toolTip(), QStringLiteral("Current Action: Insert Date and Time"));
  EXPECT_EQ(f->tbiInsertX->property("Action").value<QObject*>(), f->actInsDateTime);
  // The stroke separates the two insertions, so the text splits into exactly the part made by the
  // action and the part made by the button.
  Type(s->RVEdit1, QStringLiteral("|"));
  f->tbiInsertX->click();
  // The time itself changes from run to run, so the form is checked: date and time to the second,
  // with nothing before or after.
  const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  const QStringList parts = s->RVEdit1->toPlainText().split(u'|');
  ASSERT_EQ(parts.size(), 2);
  EXPECT_TRUE(stamp.match(parts[0]).hasMatch()) << parts[0].toStdString();
  EXPECT_TRUE(stamp.match(parts[1]).hasMatch()) << parts[1].toStdString();
  // Actions outside the insert set leave the button alone.
  f->rvaBold1->trigger();
  EXPECT_EQ(f->tbiInsertX->property("Action").value<QObject*>(), f->actInsDateTime);
  s->SetReadOnly(true);
  f->UpdateActions();
  EXPECT_FALSE(f->actInsDateTime->isEnabled());
}

TEST_F(RvfFrameTest, AnInsertedPictureKeepsItsOwnPictureWhenTheNamesMeet) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
  red.fill(Qt::red);
  blue.fill(Qt::blue);
  // The sheet's document now has a picture under the same name that the other editor gives to a
  // different one. Inserting that document must not let either of them replace the other.
  tlRvActions::InsertImage(s->RVEdit1, red);
  QTextEdit other;
  tlRvActions::InsertImage(&other, blue);  // the same name, "pic1.png", another picture
  tlRvActions::InsertImage(&other, blue);
  ASSERT_EQ(other.document()->toPlainText().size(), 2);
  // Both blue pictures are brought over in one go, so they also have to go on sharing a picture
  // that is not the red one already there.
  tlRvActions::InsertDocument(s->RVEdit1, *other.document());
  QStringList colours;
  QTextDocument* doc = s->RVEdit1->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isImageFormat()) continue;
      // A picture is a single character, and neighbours with equal formats form one fragment.
      // Counting per character keeps the two blue ones from being taken for one.
      for (int i = 0; i < it.fragment().length(); ++i) {
        // The lookup goes through the document as drawing does, so it shows what picture the name
        // now leads to; a missing one is listed as "none".
        const QImage img = qvariant_cast<QImage>(doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())));
        colours << (img.isNull() ? QStringLiteral("none") : img.pixelColor(0, 0).name());
      }
    }
  EXPECT_EQ(colours, (QStringList{"#ff0000", "#0000ff", "#0000ff"}));
}

TEST_F(RvfFrameTest, MoreEditShowsNonPrintingCharactersInEverySheet) {
  TRvfESFrame* a = Open(NewNode(QStringLiteral("a")));
  QAction* show = Frame()->rvaShowSpecialCharacters1;
  EXPECT_TRUE(Frame()->sbiMoreEdit->actions().contains(show));
  EXPECT_EQ(show->text(), QStringLiteral("Non-printing Characters"));
  // Reads the two flags from the options of the sheet's document; both must be set for the marks
  // to count as shown.
  const auto marks = [](TRvfESFrame* s) {
    const QTextOption::Flags f = s->RVEdit1->document()->defaultTextOption().flags();
    return f.testFlag(QTextOption::ShowTabsAndSpaces) && f.testFlag(QTextOption::ShowLineAndParagraphSeparators);
  };
  EXPECT_FALSE(marks(a));
  show->trigger();
  EXPECT_TRUE(marks(a));
  TRvfESFrame* b = Open(NewNode(QStringLiteral("b")));
  // A sheet opened while the marks are on takes them over without a further click.
  EXPECT_TRUE(marks(b));
  show->trigger();
  EXPECT_FALSE(marks(b));
  // The other sheet was not active when the marks were switched off, and it is checked after it
  // has become active again.
  ebm->SetActiveESFrame(a);
  EXPECT_FALSE(marks(a));
  // Showing marks is a matter of display, so the sheet must not ask to be saved because of it.
  EXPECT_FALSE(a->Modified());
}

TEST_F(RvfFrameTest, AFileOfAnotherKindIsRefusedAndTheDocumentKept) {
  QTextEdit convert;
  ebm->SetConvertorEditor(&convert, nullptr);
  TRvfESFrame* s = OpenSaved(QStringLiteral("doc"), QStringLiteral("kept text"));
  // A few opening bytes under a fitting name stand for the real files; none of them is complete.
  const std::vector<std::pair<QString, QByteArray>> files = {
      {"picture.png", QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200")},
      {"paper.pdf", QByteArray::fromHex("255044462d312e340a25e2e3cfd30a000102")},
      {"letter.docx", QByteArray::fromHex("504b030414000600080000002100")}};
  for (const auto& [name, bytes] : files) {
    const QString path = qvAppDir::ProgramFolder() + u'/' + name;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    }
    // The question can be asked beforehand without a frame; opening the file regardless raises an
    // exception.
    EXPECT_FALSE(TRvfEditorFrame::CanOpenIntoSheet(path)) << name.toStdString();
    EXPECT_THROW(Frame()->OpenFileIntoSheet(path), EVerifyException) << name.toStdString();
    EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("kept text")) << name.toStdString();
    EXPECT_FALSE(s->Modified()) << name.toStdString();
    // Loading new content into a text document clears its undo steps. That the typing can still be
    // undone shows the document was left alone, not emptied and refilled.
    EXPECT_TRUE(s->RVEdit1->document()->isUndoAvailable()) << name.toStdString();
  }
}

}  // namespace

TEST_F(RvfFrameTest, TheFormatPainterLeavesPicturesAndLinksAlone) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("painted")));
  TRvfEditorFrame* f = Frame();
  Type(s->RVEdit1, QStringLiteral("ab"));
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // Characters 0 and 1 are "ab", so the picture is character 2, "cd" takes 3 and 4, and the link
  // text starts at 5. The checks at the end use these positions.
  tlRvActions::InsertImage(s->RVEdit1, picture);
  Type(s->RVEdit1, QStringLiteral("cd"));
  tlRvActions::InsertHyperlink(s->RVEdit1, QStringLiteral("ef"), QStringLiteral("https://example.org/"));
  QTextCursor a(s->RVEdit1->document());
  a.setPosition(0);
  a.setPosition(1, QTextCursor::KeepAnchor);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  a.mergeCharFormat(bold);
  a.clearSelection();
  // Only character 0 was made bold. With the caret right behind it the painter picks up bold, and
  // the selection has to be gone by then.
  a.setPosition(1);
  s->RVEdit1->setTextCursor(a);
  f->rvaSwitchFmtCloneState->trigger();
  ASSERT_TRUE(TRvfEditorFrame::FmtCloneOn());
  s->RVEdit1->selectAll();
  // The message that applies the painter is sent directly, so no mouse release is needed and the
  // whole document is painted in one go.
  qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), tlRvfEdtrFrm::AM_ApplyFmtClone, 0, 0, false);
  // A picture is itself a character format. Putting the copied format in its place would lose the
  // picture, so the character must still be one.
  EXPECT_TRUE(CharAt(s, 2).isImageFormat());
  EXPECT_GE(CharAt(s, 3).fontWeight(), QFont::Bold);
  EXPECT_FALSE(CharAt(s, 3).isAnchor());
  // The link takes the bold weight but keeps its target, and character 3 shows that no link has
  // spread to its neighbour.
  EXPECT_EQ(CharAt(s, 5).anchorHref(), QStringLiteral("https://example.org/"));
  EXPECT_GE(CharAt(s, 5).fontWeight(), QFont::Bold);
}

TEST_F(RvfFrameTest, PastedHtmlBringsNoLocalFileIntoTheDocument) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("pasted")));
  TRvfEditorFrame* f = Frame();
  // A picture of noise: its bytes do not shrink, so a body holding them is large.
  QImage noise(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) noise.setPixel(x, y, qRgb((x * 97 + y * 31) % 251, (x * y * 13) % 253, (x + y * 7) % 241));
  const QString path = qvAppDir::ProgramFolder() + QStringLiteral("/outside.png");
  ASSERT_TRUE(noise.save(path, "PNG"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // The same file is named once as a URL and once as a plain path, as the two could be looked up
  // in different ways.
  for (const QString& src : {QUrl::fromLocalFile(path).toString(), path}) {
    s->RVEdit1->clear();
    auto* data = new QMimeData;
    data->setHtml(QStringLiteral("<p>x<img src=\"%1\">y</p>").arg(src));
    SetClipboard(data);
    f->smiPastePopup();
    ItemByText(f->smiPaste, QStringLiteral("HTML format"))->trigger();
    // Three characters are left: x, one for the picture, and y. The picture keeps its place
    // although its file is not read.
    EXPECT_EQ(s->RVEdit1->toPlainText().size(), 3);
    // Ctrl+V goes the same way.
    QTest::keyClick(s->RVEdit1, Qt::Key_V, Qt::ControlModifier);
    const QByteArray body = qvRichView::EncodeBody(*s->RVEdit1->document());
    // By now the picture has been pasted twice. A body holding the file's bytes even once would be
    // well over half the file's size, as noise does not compress.
    EXPECT_LT(body.size(), bytes.size() / 2) << src.toStdString();
    // A run of 200 bytes from inside the file, past its header, would be found if the file had
    // been stored as it is.
    EXPECT_FALSE(body.contains(bytes.mid(100, 200)));
  }
  // Our container naming a file as a picture brings no file either (the file is made
  // after the container, which so holds the name alone).
  const QString later = qvAppDir::ProgramFolder() + QStringLiteral("/later.png");
  QTextDocument named;
  // This inserts a picture by name alone, with nothing under that name in the document or on the
  // disk yet.
  QTextCursor(&named).insertImage(QUrl::fromLocalFile(later).toString());
  const QByteArray container = qvRichView::EncodeBody(named);
  ASSERT_TRUE(QFile::copy(path, later));
  s->RVEdit1->clear();
  auto* data = new QMimeData;
  data->setData(TEditorBM::RvfMimeType(), container);
  SetClipboard(data);
  QTest::keyClick(s->RVEdit1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_LT(qvRichView::EncodeBody(*s->RVEdit1->document()).size(), bytes.size() / 2);
}

TEST_F(RvfFrameTest, CutAsNodeGivesTheNewNodeTheCutTextWhateverTheClipboardHolds) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("doc")));
  TRvfEditorFrame* f = Frame();
  Type(s->RVEdit1, QStringLiteral("alpha beta"));
  QTextCursor c(s->RVEdit1->document());
  c.setPosition(6);
  c.setPosition(10, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(c);
  SpyTarget mainForm(QStringLiteral("MainForm"));
  mainForm.OnMsg = [&](const TGenMessage& AMsg) {
    auto node = std::make_unique<TTreeNodeRef>();
    node->UniRID = TUniRowId::ValueOf(nb.DBGuid(), s->FNodeId);
    AMsg.Params->SetOwnedObject(QStringLiteral("Node"), std::move(node));
  };
  SpyTarget tree(QStringLiteral("KenTreeFrame"));
  tree.OnMsg = [&](const TGenMessage& AMsg) { AMsg.SetParam(QStringLiteral("Created"), true); };
  // The cut keeps the text aside for the node about to be made; what is on the clipboard later has
  // no say in it.
  f->actCutTextAsChildNode->trigger();
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("alpha "));
  // Something else is copied between the cut and the new node's paste request, so a paste that
  // simply read the clipboard would bring "other".
  QApplication::clipboard()->setText(QStringLiteral("other"));
  TRvfESFrame* created = Open(NewNode(QStringLiteral("beta")));
  qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), tlRvfEdtrFrm::AM_PasteContent, 0, 0, false);
  EXPECT_EQ(created->RVEdit1->toPlainText(), QStringLiteral("beta"));
  // The next paste request (a node pasted as content) takes the clipboard again.
  created->RVEdit1->clear();
  // The text kept by the cut serves one request and is then used up, so this second one falls back
  // to the clipboard.
  qvGenMsg::DeliverMsg(QStringLiteral("RvfEditorFrame"), tlRvfEdtrFrm::AM_PasteContent, 0, 0, false);
  EXPECT_EQ(created->RVEdit1->toPlainText(), QStringLiteral("other"));
}

TEST_F(RvfFrameTest, AReadOnlySheetOffersThePasteItemsDisabled) {
  TRvfESFrame* s = Open(NewNode(QStringLiteral("read only")));
  TRvfEditorFrame* f = Frame();
  QApplication::clipboard()->setText(QStringLiteral("text"));
  s->SetReadOnly(true);
  // The menu is filled again after the switch, and the items take their enabled state from the
  // sheet as it is at that moment.
  f->smiPastePopup();
  ASSERT_NE(ItemByText(f->smiPaste, QStringLiteral("Unicode text")), nullptr);
  // The formats stay listed so that the user sees what the clipboard holds; they just cannot be
  // chosen until the sheet may be edited.
  EXPECT_FALSE(ItemByText(f->smiPaste, QStringLiteral("Unicode text"))->isEnabled());
  s->SetReadOnly(false);
  f->smiPastePopup();
  EXPECT_TRUE(ItemByText(f->smiPaste, QStringLiteral("Unicode text"))->isEnabled());
}
