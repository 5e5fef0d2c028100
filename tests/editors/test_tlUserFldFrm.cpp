// The user-field page, offscreen, on a notebase from the template (its ten definitions,
// some given other types here): stored text to editor and back per type, writes of only
// the fields the user changed, a text field's recent list, refused definitions and the
// operations menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "db/qvSQLite3.h"
#include "tlMetaRS.h"
#include "tlNotebaseBM.h"
#include "tlUserFldFrm.h"

namespace {

// The template's definitions are FN_UFCID 1..10 for FC_USERFIELD0..9 in that order.
class UserFldFrameTest : public ::testing::Test {
 protected:
  // Each test gets a fresh notebase with one node, whose FC_USERFIELD columns the frame edits. The
  // frame is created without content; a test adjusts definitions and stored text first and then
  // calls OpenContent.
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    OpenTemplateNotebase(*gNotebaseBM, dir.filePath(QStringLiteral("Notes.znb")),
                         QStringLiteral("{99999999-2222-3333-4444-555555555555}"),
                         QStringLiteral("{88888888-2222-3333-4444-555555555555}"));
    node = gNotebaseBM->NewKenNode(0, QStringLiteral("Note"), 100, ntDocRvf, {});
    window.resize(400, 300);
    frame = new TUserFldFrame(&window);
    frame->resize(400, 300);
    // The window has to be visible for its editors to take the keyboard focus, which the typing
    // tests set.
    window.show();
  }
  void TearDown() override {
    // Deleted by hand while the notebase is still there. Qt takes a deleted child out of its
    // parent, so window doesn't delete the frame a second time.
    delete frame;
    TNotebaseBM::InitNoteBM(false);
  }
  TSqlDatabase& Db() { return *gNotebaseBM->Docbase(); }
  void Define(int AField, int AType, const TVariant& AList = TVariant::Null()) {
    // Definitions count from 1 and fields from 0, so field 3 is changed through FN_UFCID 4.
    Db().Execute2(QStringLiteral("update TB_UFCFG set FN_DATATYPE=?, FC_VL=? where FN_UFCID=?"), {},
                  {AType, TVarRec(AList), AField + 1});
  }
  // Field i: 1 integer, 2 float, 3 text, 4 date-time, 5 date, 6 time, 7 path, 8 group.
  void DefineAllTypes() {
    // Fields 0 and 9 keep the template's definitions. Callers run this before OpenContent, since
    // the editors are built from the definitions found at that moment.
    Define(1, ldtInteger);
    Define(2, ldtFloat);
    Define(3, ldtText);
    Define(4, ldtDateTime);
    Define(5, ldtDate);
    Define(6, ldtTime);
    Define(7, ldtPath);
    Define(8, ldtCustomGroup, QStringLiteral("a;b"));
  }
  void Store(int AField, const TVariant& AText) {
    // Writes straight to the node's row, past the frame, so a test can plant text that an editor
    // would not produce, such as "4x" in an integer field.
    Db().Execute2(QStringLiteral("update TB_KENNODE set FC_USERFIELD%d=? where FN_NODEID=?"), {AField},
                  {TVarRec(AText), static_cast<std::int64_t>(node)});
  }
  TVariant Stored(int AField) {
    return Db().QueryValue(QStringLiteral("select FC_USERFIELD%d from TB_KENNODE where FN_NODEID=?"), {AField},
                           true, {static_cast<std::int64_t>(node)});
  }
  // The node's version number serves as evidence of a write: it stays equal when a save wrote
  // nothing and differs after one that did.
  std::int64_t AltVer() {
    return Db().QueryValue(QStringLiteral("select FN_ALTVER from TB_KENNODE where FN_NODEID=?"), {}, true,
                           {static_cast<std::int64_t>(node)}).AsInt64();
  }
  QString RecentList(int AField) {
    const TVariant v = Db().QueryValue(QStringLiteral("select FC_VL from TB_UFCFG where FN_UFCID=?"), {}, true,
                                       {AField + 1});
    return v.IsNullOrEmpty() ? QString() : v.AsString();
  }
  void Reopen() {
    // Closing first makes the frame build its editors again from the database. Editor pointers
    // taken before this call must be fetched again with Ed.
    frame->CloseContent(true);
    frame->OpenContent(gNotebaseBM, node);
  }
  QWidget* Ed(int AField) { return frame->Editors().at(AField); }
  // Null and an empty string both become "<null>", so a test that must tell them apart asks
  // IsNull() on the stored value instead.
  static QString Text(const TVariant& AValue) { return AValue.IsNullOrEmpty() ? QStringLiteral("<null>") : AValue.AsString(); }

  QTemporaryDir dir;
  QWidget window;
  TUserFldFrame* frame = nullptr;
  TRowId node = 0;
};

TEST_F(UserFldFrameTest, BuildsTheTemplateEditors) {
  frame->OpenContent(gNotebaseBM, node);
  ASSERT_EQ(frame->Editors().size(), 10);
  EXPECT_EQ(frame->EditorLabel(0)->text(), "Knowledge Type");
  EXPECT_EQ(frame->EditorLabel(9)->text(), "User Field9");  // no title: the default caption
  auto* group = qobject_cast<QComboBox*>(Ed(0));
  ASSERT_TRUE(group);
  // A group accepts nothing but its listed entries, whereas the text field checked below is a
  // combo box that can be typed into.
  EXPECT_FALSE(group->isEditable());
  EXPECT_EQ(group->count(), 4);
  EXPECT_EQ(group->itemText(1), QString::fromUtf8("Know—why"));
  EXPECT_TRUE(qobject_cast<QComboBox*>(Ed(3))->isEditable());
  EXPECT_EQ(Ed(4)->geometry().left(), 82);
  // Rows are 23 pixels apart and start at 5, so the editor of field 4 lies at 97; its height of 21
  // leaves a gap of 2 before the next.
  EXPECT_EQ(Ed(4)->geometry().top(), 23 * 4 + 5);
  EXPECT_EQ(Ed(4)->geometry().height(), 21);
  EXPECT_EQ(frame->FirstUFEditor(), Ed(0));
}

// A text that doesn't parse as its field's type must come up blank, not as a nearby value:
// 2024-02-29 exists and is shown, 2023-02-30 doesn't and isn't moved into March. "zzz" is blank
// because the group of field 8 offers just a and b.
TEST_F(UserFldFrameTest, StoredTextReadsAsItsTypeOrShowsEmpty) {
  DefineAllTypes();
  struct Case {
    int Field;
    const char* Stored;  // nullptr: Null
    const char* Shown;   // what the editor gives back; nullptr: Null
  } const cases[] = {
      {1, "42", "42"},
      {1, "4x", nullptr},
      {1, "", nullptr},
      {2, "1.5", "1.5"},
      {2, "1,5", nullptr},  // a locale-formatted number
      {2, "-0.25", "-0.25"},
      {3, "hello", "hello"},
      {3, "   ", nullptr},
      {4, "2024-02-29 13:05:09", "2024-02-29 13:05:09"},
      {4, "2023-02-30 10:00:00", nullptr},
      {5, "2024-03-01", "2024-03-01"},
      {5, "2023-02-30", nullptr},
      {6, "00:00:00", "00:00:00"},
      {6, "25:00:00", nullptr},
      {7, "/tmp/a b", "/tmp/a b"},
      {8, "b", "b"},
      {8, "zzz", nullptr},
      {0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Store(c.Field, c.Stored ? TVariant(QString::fromUtf8(c.Stored)) : TVariant::Null());
    Reopen();
    EXPECT_EQ(Text(frame->_EditorToStr(Ed(c.Field))), c.Shown ? QString::fromUtf8(c.Shown) : "<null>")
        << c.Field << " " << (c.Stored ? c.Stored : "null");
    // Showing a blank for unreadable text must not count as an edit, or the next save would
    // replace that text with Null.
    EXPECT_FALSE(frame->Modified());
  }
}

TEST_F(UserFldFrameTest, FloatsUseThePointWhateverTheLocale) {
  DefineAllTypes();
  // A default-constructed QLocale takes the current default, so this copy is what gets restored
  // below. German writes the decimal sign as a comma, which would turn 0.75 into "0,75" if the
  // editor followed the locale.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Store(2, QStringLiteral("0.75"));
  frame->OpenContent(gNotebaseBM, node);
  EXPECT_EQ(qobject_cast<QLineEdit*>(Ed(2))->text(), "0.75");
  auto* e = qobject_cast<QLineEdit*>(Ed(2));
  e->setFocus();
  // With everything selected, the typed 2.5 replaces 0.75 instead of being added to it.
  e->selectAll();
  QTest::keyClicks(e, QStringLiteral("2.5"));
  frame->SaveContent();
  // Restored after SaveContent, so that the conversion back to stored text also runs under the
  // German locale, and before the last check, so that a failure there can't leak the locale into
  // other tests.
  QLocale::setDefault(saved);
  EXPECT_EQ(Stored(2).AsString(), "2.5");
}

// Both stored texts are unreadable for their types and shown blank. A save that wrote back what
// the editors show would wipe them, so the save has to go by what was changed.
TEST_F(UserFldFrameTest, SavingAnUntouchedNodeWritesNothing) {
  DefineAllTypes();
  Store(2, QStringLiteral("1,5"));
  Store(5, QStringLiteral("2023-02-30"));
  frame->OpenContent(gNotebaseBM, node);
  const std::int64_t altVer = AltVer();
  frame->SaveContent();
  EXPECT_EQ(AltVer(), altVer);
  EXPECT_EQ(Stored(2).AsString(), "1,5");
  EXPECT_EQ(Stored(5).AsString(), "2023-02-30");
}

TEST_F(UserFldFrameTest, AnEditWritesOnlyItsFieldAndKeepsUnreadableNeighbours) {
  DefineAllTypes();
  Store(2, QStringLiteral("1,5"));
  Store(5, QStringLiteral("2023-02-30"));
  frame->OpenContent(gNotebaseBM, node);
  auto* e = qobject_cast<QLineEdit*>(Ed(1));
  e->setFocus();
  QTest::keyClicks(e, QStringLiteral("7"));
  EXPECT_TRUE(frame->Modified());
  // Taken right before the save, so a difference afterwards comes from SaveContent and not from
  // opening the node.
  const std::int64_t altVer = AltVer();
  frame->SaveContent();
  EXPECT_NE(AltVer(), altVer);
  EXPECT_EQ(Stored(1).AsString(), "7");
  EXPECT_EQ(Stored(2).AsString(), "1,5");
  EXPECT_EQ(Stored(5).AsString(), "2023-02-30");
  EXPECT_FALSE(frame->Modified());
  // Clearing a field stores Null.
  frame->PrepOperations(Ed(1));
  // The action carries no argument: it works on the editor handed to the last PrepOperations call,
  // so that call has to come first.
  frame->actClear->trigger();
  frame->SaveContent();
  EXPECT_TRUE(Stored(1).IsNull());
}

TEST_F(UserFldFrameTest, TheRecentListKeepsTwelveDistinctValuesNewestFirst) {
  // Stored with ";" as older versions wrote it: v1 is the newest, v12 the oldest.
  QStringList twelve;
  // Gives "v1;v2;...;v12" once joined, a list that is exactly full.
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("v%1").arg(i);
  Define(3, ldtText, twelve.join(u';'));
  frame->OpenContent(gNotebaseBM, node);
  auto* cb = qobject_cast<QComboBox*>(Ed(3));
  ASSERT_EQ(cb->count(), 12);
  // Setting the text doesn't post it; the direct call to _EditorPosted takes the place of the user
  // finishing the entry.
  const auto post = [&](const QString& AText) {
    cb->setEditText(AText);
    frame->_EditorPosted(cb);
  };
  post(QStringLiteral("v5"));
  // v5 moves from the fifth place to the front and the others keep their order, so the count stays
  // at twelve. The same write changes the separator from ";" to "|".
  EXPECT_EQ(RecentList(3), "v5|v1|v2|v3|v4|v6|v7|v8|v9|v10|v11|v12");
  post(QStringLiteral("  v5 "));  // the same text again: still one entry
  EXPECT_EQ(RecentList(3), "v5|v1|v2|v3|v4|v6|v7|v8|v9|v10|v11|v12");
  post(QStringLiteral("v13"));  // the thirteenth: the oldest goes
  EXPECT_EQ(RecentList(3), "v13|v5|v1|v2|v3|v4|v6|v7|v8|v9|v10|v11");
  EXPECT_EQ(cb->count(), 12);
  // The list is the docbase's: a rebuilt editor reads it back.
  Reopen();
  EXPECT_EQ(qobject_cast<QComboBox*>(Ed(3))->itemText(0), "v13");
  // Once a "|" occurs, it alone separates, and a ";" belongs to the value: "a;b|c" has two
  // entries, not three.
  EXPECT_EQ(TUserFldFrame::SplitRecentList(QStringLiteral("a;b|c")), QStringList({"a;b", "c"}));
}

// Opening must fail as a whole when a definition names a foreign column or when there are fewer
// than ten. The second case begins with a valid column name, so a check of the beginning alone
// would let it through.
TEST_F(UserFldFrameTest, DefinitionsThatCannotBeBuiltAreRefused) {
  struct Case {
    const char* Change;
    const char* Message;
  } const cases[] = {
      {"update TB_UFCFG set FC_FLDNAME='FC_NODEID' where FN_UFCID=5",
       "A user field is defined on a column that is not a user field: FC_NODEID"},
      {"update TB_UFCFG set FC_FLDNAME='FC_USERFIELD4,FC_TITLE' where FN_UFCID=5",
       "A user field is defined on a column that is not a user field: FC_USERFIELD4,FC_TITLE"},
      {"delete from TB_UFCFG where FN_UFCID=10", "user field count is Invalid!"},
  };
  for (const Case& c : cases) {
    // The transaction is rolled back at the end of the loop body, so each case damages an intact
    // set of ten definitions and the final open finds them whole.
    Db().Execute2(QStringLiteral("begin"));
    Db().Execute2(QString::fromUtf8(c.Change));
    frame->CloseContent(true);
    EXPECT_EQ(MessageOf([&] { frame->OpenContent(gNotebaseBM, node); }),
              QStringLiteral("EVerifyException:") + QString::fromUtf8(c.Message));
    // A refused open leaves the frame as if closed, without editors and without a notebase, so no
    // half-built page can be edited or saved.
    EXPECT_TRUE(frame->Editors().isEmpty());
    EXPECT_EQ(frame->DocbaseBM(), nullptr);
    Db().Execute2(QStringLiteral("rollback"));
  }
  frame->OpenContent(gNotebaseBM, node);
  EXPECT_EQ(frame->Editors().size(), 10);
}

TEST_F(UserFldFrameTest, TheOperationsFollowTheTypeAndTheReadOnlyState) {
  DefineAllTypes();
  RecordingDesktop desktop;
  RecordingPresenter presenter;
  frame->OpenContent(gNotebaseBM, node);
  // Returns one sign per action in the order of the list, "+" for visible. "+++++----++" for the
  // path field means the five file and folder actions plus actClear and actSettings.
  const auto visible = [&](int AField) {
    frame->PrepOperations(Ed(AField));
    QString v;
    for (QAction* a : {frame->actPickFile, frame->actFileInfo, frame->actOpen, frame->actPickFolder,
                       frame->actOpenFolder, frame->actBrowse, frame->actMail, frame->actDate, frame->actTime,
                       frame->actClear, frame->actSettings})
      v += a->isVisible() ? u'+' : u'-';
    return v;
  };
  EXPECT_EQ(visible(1), "---------++");
  EXPECT_EQ(visible(3), "+--+-++++++");
  EXPECT_EQ(visible(5), "-------+-++");
  EXPECT_EQ(visible(6), "--------+++");
  EXPECT_EQ(visible(7), "+++++----++");
  frame->PrepOperations(Ed(7));
  EXPECT_FALSE(frame->actOpen->isEnabled());  // nothing to open yet
  EXPECT_TRUE(frame->actPickFile->isEnabled());
  frame->SetReadOnly(true);
  frame->PrepOperations(Ed(7));
  // Read-only disables the actions that would change the value, while actSettings stays available.
  EXPECT_FALSE(frame->actPickFile->isEnabled());
  EXPECT_FALSE(frame->actClear->isEnabled());
  EXPECT_TRUE(frame->actSettings->isEnabled());
  frame->SetReadOnly(false);

  // Mail to the text, subject "Hello"; a text that is no address fails.
  auto* text = qobject_cast<QComboBox*>(Ed(3));
  text->setEditText(QStringLiteral("ann@example.org"));
  frame->PrepOperations(text);
  frame->actMail->trigger();
  // An ASSERT, because last() on an empty list is not allowed; the test has to stop here if no
  // call was recorded.
  ASSERT_EQ(desktop.calls.size(), 1);
  EXPECT_EQ(desktop.calls.last(), "url mailto:ann@example.org?subject=Hello");
  text->setEditText(QStringLiteral("not an address"));
  // PrepOperations isn't called again after the text changed, so the action must read the editor
  // when it is triggered.
  frame->actMail->trigger();
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_EQ(presenter.boxes.back().text, "Emai address is invalid");
  // An address opens in the browser; another scheme's handler is not started.
  text->setEditText(QStringLiteral("www.example.org/x"));
  frame->actBrowse->trigger();
  EXPECT_EQ(desktop.calls.last(), "url http://www.example.org/x");
  // The count is kept because a refused address leaves no call behind: an equal count plus a beep
  // shows that nothing was started.
  const qsizetype calls = desktop.calls.size();
  text->setEditText(QStringLiteral("someapp:run"));
  frame->actBrowse->trigger();
  EXPECT_EQ(desktop.calls.size(), calls);
  EXPECT_FALSE(presenter.beeps.empty());

  // A picked file becomes the path field's value, starting at the current one's folder.
  auto* path = qobject_cast<QLineEdit*>(Ed(7));
  path->setText(QStringLiteral("/data/docs/old.txt"));
  // This is the file the recording desktop hands back as the user's choice.
  desktop.chosen = QStringLiteral("/data/new.txt");
  frame->PrepOperations(path);
  frame->actPickFile->trigger();
  // The current value is split for the dialog: "/data/docs/old.txt" gives the folder /data/docs
  // and the proposed name old.txt.
  EXPECT_TRUE(desktop.calls.last().endsWith("|/data/docs|old.txt")) << desktop.calls.last().toStdString();
  EXPECT_EQ(path->text(), "/data/new.txt");
  frame->actDate->setVisible(true);
  frame->PrepOperations(Ed(5));
  frame->actDate->trigger();
  EXPECT_EQ(Text(frame->_EditorToStr(Ed(5))), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
  // One save has to write both changed fields, the path and the date.
  frame->SaveContent();
  EXPECT_EQ(Stored(7).AsString(), "/data/new.txt");
  EXPECT_EQ(Stored(5).AsString(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

// Midnight is a time like any other; only a cleared editor is blank (Null).
TEST_F(UserFldFrameTest, ATimeKeepsMidnightApartFromTheBlank) {
  DefineAllTypes();
  Store(6, QStringLiteral("10:00:00"));
  frame->OpenContent(gNotebaseBM, node);
  auto* e = qobject_cast<QDateTimeEdit*>(Ed(6));
  ASSERT_TRUE(e);
  // Types into the time editor starting at the hours, saves, and returns what reached the
  // database. It keeps using the editor fetched above, so it must not be called after Reopen.
  const auto type = [&](const QString& AKeys) {
    e->setFocus();
    e->setSelectedSection(QDateTimeEdit::HourSection);
    QTest::keyClicks(e, AKeys);
    frame->SaveContent();
    return Text(Stored(6));
  };
  // The two keys replace the hours alone: 10:00:00 becomes 00:00:00, which must be stored as a
  // time and not as Null.
  EXPECT_EQ(type(QStringLiteral("00")), "00:00:00");
  EXPECT_EQ(e->text(), "00:00:00");
  frame->PrepOperations(e);
  frame->actClear->trigger();
  EXPECT_EQ(e->text().trimmed(), "");
  frame->SaveContent();
  EXPECT_TRUE(Stored(6).IsNull());
  // A blank editor takes typed keys, midnight included.
  EXPECT_EQ(type(QStringLiteral("00")), "00:00:00");
  frame->PrepOperations(e);
  frame->actClear->trigger();
  // A full section passes the input on to the next, so 09 goes to the hours and 30 to the minutes,
  // while the seconds stay at 00.
  EXPECT_EQ(type(QStringLiteral("0930")), "09:30:00");
  // A blank moved by a page key shows a time, and that time is stored.
  frame->PrepOperations(e);
  frame->actClear->trigger();
  e->setFocus();
  e->setSelectedSection(QDateTimeEdit::HourSection);
  QTest::keyClick(e, Qt::Key_PageUp);
  frame->SaveContent();
  EXPECT_FALSE(Stored(6).IsNull());
  // The expected text comes from the editor itself, so the test demands that the time shown is the
  // time stored without fixing how far a page key moves it.
  EXPECT_EQ(Text(Stored(6)), e->time().toString(QStringLiteral("hh:mm:ss")));
  EXPECT_EQ(type(QStringLiteral("0930")), "09:30:00");
  Reopen();
  // Fetched anew, because e belongs to the editors from before Reopen.
  EXPECT_EQ(qobject_cast<QDateTimeEdit*>(Ed(6))->text(), "09:30:00");
}

}  // namespace
