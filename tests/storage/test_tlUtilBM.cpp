// The utility module over a notebase made from the template, with fakes for the desktop,
// the volumes, the file-information bases, the options dialog and the shell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "FakeFileInfoBase.h"
#include "FakeVolumes.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "stores/qvFileTX.h"
#include "system/qvCommUtils.h"
#include "tlAdminIntf.h"
#include "tlSearchIntf.h"
#include "tlUtilBM.h"
#include "ui/qvDynProps.h"

namespace {

// A window that records the files it is asked to let go of.
class TLocker : public QObject, public IMsgReceiver {
 public:
  QStringList released;
  void ProcAM_UnLockFile(TMessage& AMsg) {
    // The parameters of a message are read by name, so "FileName" has to match the name the sender
    // used.
    released << TGenMessage::From(AMsg).PVS(QStringLiteral("FileName"));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_UnLockFile, ProcAM_UnLockFile)
  QV_END_MSG_MAP()
};

// The main window as far as node operations reach it.
class TMainFormStub : public QObject, public IMsgReceiver {
 public:
  QStringList shown;
  void ProcAM_ShowNavFrm(TMessage& AMsg) {
    const TGenMessage m = TGenMessage::From(AMsg);
    // The three parameters are joined into one string such as "0 <uri> true", which lets a test
    // compare a whole request at once.
    shown << QStringLiteral("%1 %2 %3")
                 .arg(m.PVI(QStringLiteral("NavType")))
                 .arg(m.PVS(QStringLiteral("DataUri")))
                 .arg(m.PVB(QStringLiteral("SetFocus")) ? "true" : "false");
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_ShowNavFrm, ProcAM_ShowNavFrm)
  QV_END_MSG_MAP()
};

// A knowledge tree that holds node 7 only.
class TFakeKenTree final : public IKenTreeFrame {
 public:
  // The tree registers itself as the frame of the shell for as long as it lives. Declaring one in
  // a test is enough to make it available, and the destructor takes the pointer back before the
  // object is gone.
  TFakeKenTree() {
    model.appendRow(new QStandardItem(QStringLiteral("node 7")));
    tlShellIntf::SetKenTreeFrame(this);
  }
  ~TFakeKenTree() override { tlShellIntf::SetKenTreeFrame(nullptr); }
  const TKenNodeRec* NodeRec(const QModelIndex&) const override { return nullptr; }
  // Any row id other than 7 gives an invalid index and false; NodeOperations uses row 8 to reach
  // the case of a node that cannot be found. The GUID of the id is not looked at.
  bool FindKenNode(const TUniRowId& AId, bool AAutoLoad, QModelIndex& ANode) override {
    EXPECT_TRUE(AAutoLoad);
    ANode = AId.RowId == 7 ? model.index(0, 0) : QModelIndex();
    return ANode.isValid();
  }
  // The call is recorded as the title, with " new tab" added if one was asked for. The third
  // argument is ignored, so tests with this tree say nothing about it.
  void OpenNode(const QModelIndex& ANode, bool AInNewTab, bool) override {
    opened << ANode.data().toString() + (AInNewTab ? QStringLiteral(" new tab") : QString());
  }
  void QAL_ItemClick(QObject*) override {}
  QStandardItemModel model;
  QStringList opened;
};

class TFakeOptions final : public IAppOptions {
 public:
  // As with the tree, the object's lifetime is the time during which the options dialog can be
  // reached.
  TFakeOptions() { tlAdminIntf::SetAppOptions(this); }
  ~TFakeOptions() override { tlAdminIntf::SetAppOptions(nullptr); }
  void ShowAppOptForm(int APage) override { pages << APage; }
  QList<int> pages;
};

// The direct items of a menu as "caption=bag value" of one bag variable.
QStringList Items(QWidget* AMenu, const QString& AVar) {
  QStringList r;
  for (QAction* a : AMenu->actions()) {
    // Plain actions such as "Ref" fail the cast and show just their caption, as do items whose bag
    // lacks AVar. Items of the module read like "Open=0", which checks caption and stored value
    // together.
    auto* item = qobject_cast<TDynPropsAction*>(a);
    QString line = a->isSeparator() ? QStringLiteral("-") : a->text();
    if (item && item->DynPropsIfAny() && item->DynPropsIfAny()->HasVar(AVar))
      line += u'=' + item->GetDVV(AVar).AsString();
    r << line;
  }
  return r;
}

void WriteFile(const QString& APath, const QByteArray& AData = "x") {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AData);
}

// Every test works on a new docbase made from the template and a new module; nothing of the cached
// handles or menus is carried over through bm.
class UtilBMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir.filePath(QStringLiteral("notes.znb"));
    db = OpenTemplateMainDB(file);
    bm = std::make_unique<TUtilBM>();
  }
  void TearDown() override {
    // The module goes first, while the main database is still set, and the service's pointer is
    // cleared before db itself is destroyed with the fixture.
    bm.reset();
    gsvc.SetMainDB(nullptr);
  }

  // Members are destroyed in reverse order, so the folder declared first is removed last, after
  // the database inside it has been closed.
  QTemporaryDir dir;
  QString file;
  std::unique_ptr<TSqlDatabase> db;
  std::unique_ptr<TUtilBM> bm;
  RecordingDesktop desktop;
};

}  // namespace

TEST(UtilBMHelpers, MakeNumberedTitle) {
  // Counter 25 stands for Z, and the next value wraps to 0, so the following title gets A. The
  // single "&" in the title is doubled, as Qt would otherwise take it for a shortcut mark.
  int counter = 25;
  EXPECT_EQ(TUtilBM::MakeNumberedTitle(QStringLiteral("Save & Close"), &counter),
            QStringLiteral("&Z  Save && Close"));
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(TUtilBM::MakeNumberedTitle(QStringLiteral("Next"), &counter), QStringLiteral("&A  Next"));
  EXPECT_EQ(counter, 1);
  // Thirty characters are cut to the first 21 plus three dots, 24 in all; a title of exactly 24
  // characters stays whole. Without a counter there is no letter in front.
  const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(TUtilBM::MakeNumberedTitle(thirty), thirty.left(21) + QStringLiteral("..."));
  EXPECT_EQ(TUtilBM::MakeNumberedTitle(thirty.left(24)), thirty.left(24));
  // The file operations run from 0 to 6, so 7 tests the branch for an unknown value.
  EXPECT_EQ(MessageOf([] { TBasicOperHelper::Caption(static_cast<TBasicFileOper>(7)); }),
            QStringLiteral("EqvException:Unhandled conditional branch appeared: Self = 7"));
}

TEST(UtilBMHelpers, PlaceholdersAndEnvironment) {
  const QString target = QStringLiteral("/d/a.txt");
  // In the first case "%4" becomes the base name "a" and "%%" a single percent sign, giving
  // "a%.bak". A lone "%" at the end, unknown marks such as "%9" and variables that are not set
  // stay as they are; with env false, set variables stay too.
  const struct {
    const char* text;
    bool env;
    QString expected;
  } cases[] = {
      {"%4%%.bak", false, QStringLiteral("a%.bak")},
      {"100%", false, QStringLiteral("100%")},
      {"%1|%2|%3|%4|%5|%9|%x", false, QStringLiteral("/d/a.txt|/d|a.txt|a|.txt|%9|%x")},
      {"%TL_UTIL_VAR%:%1", true, QStringLiteral("v a l:/d/a.txt")},
      {"%TL_UTIL_VAR%", false, QStringLiteral("%TL_UTIL_VAR%")},
      {"%TL_UNSET_VAR% %3", true, QStringLiteral("%TL_UNSET_VAR% a.txt")},
  };
  // The value contains blanks so that the last check can tell splitting before expansion from
  // splitting after it: "v a l" has to arrive as one argument, not three.
  qputenv("TL_UTIL_VAR", "v a l");
  for (const auto& c : cases)
    EXPECT_EQ(TUtilBM::FillCmdText(QString::fromUtf8(c.text), target, c.env), c.expected) << c.text;
  // Split first: a blank that a variable brings stays inside its argument.
  EXPECT_EQ(TUtilBM::OpenCmdArgs(QStringLiteral("prog \"%2 x\" %TL_UTIL_VAR%"), target),
            (QStringList{QStringLiteral("prog"), QStringLiteral("/d x"), QStringLiteral("v a l")}));
  qunsetenv("TL_UTIL_VAR");
}

// The open commands of the setting, from the menu to the started program: a file name
// with blanks, quotes, "%" and a variable reaches the program as one untouched argument.
TEST_F(UtilBMTest, OpenCommandsPassTheFileAsOneArgument) {
  const QString folder = dir.filePath(QStringLiteral("a b"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The name holds characters that a shell or the placeholder code could act on. "%HOME%" is part
  // of the name here and must not be replaced by the variable.
  const QString target = folder + QStringLiteral("/it's \"my\" 100% %HOME% ; $(x) file.txt");
  WriteFile(target);
  // Each line is a caption, an equals sign and a command. The empty line and the one of blanks are
  // skipped, so two commands remain from four lines.
  db->SetConfigValue(QStringLiteral("USR.FileOpenCmds"),
                     QStringLiteral("View=viewer --file=%1 \"%2\"\n\n  \nEdit & Go=ed %3"));
  TLocker locker;
  TFakeOptions options;

  QMenu menu;
  QAction* ref = menu.addAction(QStringLiteral("Ref"));
  menu.addAction(QStringLiteral("Tail"));
  // The items go in directly after ref, between "Ref" and "Tail". The locker is handed over as the
  // window that must let go of the file before it is opened.
  bm->AddBasicFileOperItem(&menu, ref, target, false, THandle{&locker}, {});
  EXPECT_EQ(Items(&menu, QStringLiteral("BaseFileOper")),
            (QStringList{"Ref", "Open=0", "Open with...=1", "Locate=2", "Copy File Name=3",
                         "Copy Folder Name=4", "Copy Full Path=5", "Show File Property=6", "Tail"}));
  QMenu* open = menu.actions()[1]->menu();
  ASSERT_NE(open, nullptr);
  // The submenu shows the commands with their placeholders filled in and their quotes still there,
  // lettered A and B, followed by a separator and the way to the options.
  EXPECT_EQ(Items(open, QStringLiteral("Caller")),
            (QStringList{"&A  View=viewer --file=" + target + " \"" + folder + "\"",
                         "&B  Edit && Go=ed it's \"my\" 100% %HOME% ; $(x) file.txt", "-", "Options"}));
  EXPECT_EQ(qobject_cast<TDynPropsAction*>(open->actions()[3])->GetDVV(QStringLiteral("OptPage")).AsInt64(),
            3);

  open->actions()[0]->trigger();
  open->actions()[1]->trigger();
  ASSERT_EQ(desktop.programs.size(), 2u);
  // The quotes around %2 group the folder into one argument and are then dropped, and the blanks
  // and quotes inside the file name split nothing. Were the command filled in before it is split,
  // this list would have more entries.
  EXPECT_EQ(desktop.programs[0], (QStringList{"viewer", "--file=" + target, folder}));
  EXPECT_EQ(desktop.programs[1], (QStringList{"ed", QFileInfo(target).fileName()}));
  EXPECT_EQ(locker.released, (QStringList{target, target})) << "the preview lets go first";
  // "Options" passes on the page kept in its bag under OptPage, which is 3.
  open->actions()[3]->trigger();
  EXPECT_EQ(options.pages, QList<int>{3});

  // An empty path removes the old items and adds none.
  bm->AddBasicFileOperItem(&menu, ref, QString(), false, {}, {});
  EXPECT_EQ(Items(&menu, QStringLiteral("BaseFileOper")), (QStringList{"Ref", "Tail"}));
}

// "Open" is a submenu that runs itself when clicked.
TEST_F(UtilBMTest, OpenItemIsClickable) {
  const QString target = dir.filePath(QStringLiteral("a.txt"));
  WriteFile(target);
  QMenu menu;
  // Without a reference action the items simply go into the menu, so "Open" is the first one.
  bm->AddBasicFileOperItem(&menu, nullptr, target, false, {}, {});
  QAction* open = menu.actions().constFirst();
  // The menu has to be shown before the click, since the position of an item is known only once
  // the menu is laid out.
  menu.popup(QPoint(0, 0));
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(open).center());
  EXPECT_EQ(desktop.calls, QStringList{"open " + target});
  // In Qt, clicking an item with a submenu normally just opens the submenu. Here the click has to
  // run the action once and close the menu.
  EXPECT_FALSE(menu.isVisible());
}

TEST_F(UtilBMTest, FileOperations) {
  const QString a = dir.filePath(QStringLiteral("a.txt"));
  // The "|" in the name matters for the copy operations: a list joined with that sign would fall
  // apart at this file.
  const QString b = dir.filePath(QStringLiteral("sub/b|c.txt"));
  QDir().mkpath(dir.filePath(QStringLiteral("sub")));
  WriteFile(a);
  WriteFile(b);
  TLocker locker;

  bm->ExecBasicFileOper(bfoOpen, a, false, THandle{&locker}, {});
  bm->ExecBasicFileOper(bfoOpenWith, a, false, {}, {});
  // The fourth of these arguments, true, says that the target is a folder. It is shown in the
  // desktop, but although a locker is given, no release is asked for.
  bm->ExecBasicFileOper(bfoLocate, dir.path(), true, THandle{&locker}, {});
  bm->ExecBasicFileOper(bfoShowInfo, a, false, {}, {});
  EXPECT_EQ(desktop.calls,
            (QStringList{"open " + a, "openwith " + a, "show " + dir.path(), "properties " + a}));
  EXPECT_EQ(locker.released, QStringList{a}) << "a folder has nothing to let go";

  // Selected files are a list: a "|" in a Linux name is part of the name.
  QClipboard* cb = QGuiApplication::clipboard();
  // When a list of files is passed, it takes the place of the single path: both names are copied,
  // one per line. With an empty list, as in the last copy below, the single path is used.
  bm->ExecBasicFileOper(bfoCopyName, a, false, {}, {a, b});
  EXPECT_EQ(cb->text(), QStringLiteral("a.txt\nb|c.txt"));
  bm->ExecBasicFileOper(bfoCopyFldr, a, false, {}, {a, b});
  EXPECT_EQ(cb->text(), dir.path() + u'\n' + dir.filePath(QStringLiteral("sub")));
  bm->ExecBasicFileOper(bfoCopyPath, b, false, {}, {});
  EXPECT_EQ(cb->text(), b);

  // Missing targets (a folder that is a file counts as missing) reach no program.
  desktop.calls.clear();
  // The existence check comes before the desktop is called, which is why the list of calls at the
  // end holds only the attempt on a.txt.
  const QString gone = dir.filePath(QStringLiteral("gone.txt"));
  EXPECT_EQ(MessageOf([&] { bm->ExecBasicFileOper(bfoOpen, gone, false, {}, {}); }),
            "EVerifyException:The file or folder does not exist: " + gone);
  EXPECT_THROW(bm->ExecBasicFileOper(bfoLocate, a, true, {}, {}), EVerifyException);
  // Here the file exists but the desktop reports a failure. Its reason has to reach the user as an
  // exception and not be swallowed.
  desktop.succeed = false;
  EXPECT_EQ(MessageOf([&] { bm->ExecBasicFileOper(bfoOpen, a, false, {}, {}); }),
            QStringLiteral("EVerifyException:no program"));
  EXPECT_EQ(desktop.calls, QStringList{"open " + a});
}

TEST_F(UtilBMTest, NodeOperations) {
  TFakeKenTree tree;
  TMainFormStub mainForm;
  // Messages find the window by this name. The stub is a local object, so its name is taken out
  // again at the end of the test.
  qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), &mainForm);
  const TGuid g = qvTypes::Create(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
  // The title is stored between "|" separators, so its own "|" is replaced by the character
  // U+FDD0; the "B" after it in the expected text belongs to the title. T=1 holds the node type.
  const TUniRowId doc =
      TUniRowId::ValueOf(g, 7, TUtilBM::BasicNodeExtra(QStringLiteral("A|B & C"), ntDocRvf));
  EXPECT_EQ(doc.Extra, QStringLiteral("|C=A\uFDD0B & C|T=1|"));

  QMenu menu;
  // With false, "Open" stands alone at the top and carries the other operations in its submenu;
  // with true, as further down, all four stand side by side.
  bm->AddBasicNodeOperItem(&menu, nullptr, doc, false);
  EXPECT_EQ(Items(&menu, QStringLiteral("BaseNodeOper")), QStringList{"Open=0"});
  QMenu* sub = menu.actions()[0]->menu();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Items(sub, QStringLiteral("BaseNodeOper")),
            (QStringList{"Open in New Sheet=1", "Locate=2", "Copy Title=3"}));
  EXPECT_TRUE(sub->actions()[0]->isEnabled());

  menu.actions()[0]->trigger();
  sub->actions()[0]->trigger();
  EXPECT_EQ(tree.opened, (QStringList{"node 7", "node 7 new tab"}));
  sub->actions()[1]->trigger();
  EXPECT_EQ(mainForm.shown, QStringList{"0 " + doc.ToSmpStr() + " true"});
  sub->actions()[2]->trigger();
  // Copy Title has to undo the replacement made in the extra data, so the clipboard gets the title
  // with its "|" again.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("A|B & C"));

  // One level, and a folder anchor cannot open in a sheet.
  const TUniRowId folder =
      TUniRowId::ValueOf(g, 8, TUtilBM::BasicNodeExtra(QStringLiteral("F"), ntFolderAnch));
  // The same menu is filled a second time: the items of the first node must be replaced, not added
  // to.
  bm->AddBasicNodeOperItem(&menu, nullptr, folder, true);
  EXPECT_EQ(Items(&menu, QStringLiteral("BaseNodeOper")),
            (QStringList{"Open=0", "Open in New Sheet=1", "Locate=2", "Copy Title=3"}));
  EXPECT_FALSE(menu.actions()[1]->isEnabled());
  EXPECT_EQ(bm->NodeOperTgt(), folder);
  // The fake tree does not hold row 8, so opening the node ends in the exception that stands for a
  // beep rather than in a message text.
  EXPECT_EQ(MessageOf([&] { bm->ExecBasicNodeOper(bnoOpen, folder); }),
            QStringLiteral("EBeepException:VerifyBeep..."));
  bm->AddBasicNodeOperItem(&menu, nullptr, TUniRowId(), false);
  EXPECT_TRUE(menu.actions().isEmpty());
  qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm"));
}

TEST_F(UtilBMTest, ComputerIdentity) {
  const TGuid guid = qvTypes::NewGuid();
  FakeVolumes volumes;
  volumes.Add(QStringLiteral("/"), u'C', 0x1234);
  // The row is read as "id,serial,version" in one string, so one comparison shows whether any of
  // the three has changed.
  const auto row = [&] {
    return db
        ->QueryValue(
            QStringLiteral(
                "select FN_COMPID || ',' || FN_SYSVOLSN || ',' || FN_ALTVER as ROWTEXT from TB_COMPINFO "
                "where FG_MACHGUID = ?"),
            {}, true, {qvTypes::ToString(guid)})
        .AsString();
  };
  const std::int64_t id = TUtilBM::RegisterComputer(*db, guid);
  EXPECT_GT(id, 0);
  const QString first = row();
  // The serial 0x1234 is 4660 in decimal. Further down, 0x4321 appears as 17185 under the same id.
  EXPECT_TRUE(first.startsWith(QString::number(id) + QStringLiteral(",4660,")));
  // A second start on an unchanged computer leaves the row alone.
  EXPECT_EQ(TUtilBM::RegisterComputer(*db, guid), id);
  EXPECT_EQ(row(), first);
  EXPECT_EQ(db->CountTable(QStringLiteral("TB_COMPINFO")), 1);
  // A changed computer is updated in place.
  volumes.volumes[0].Serial = 0x4321;
  EXPECT_EQ(TUtilBM::RegisterComputer(*db, guid), id);
  EXPECT_TRUE(row().startsWith(QString::number(id) + QStringLiteral(",17185,")));
  EXPECT_NE(row(), first);

  // The process's own identity: the empty GUID until known, then kept.
  EXPECT_TRUE(TUtilBM::CompGuid().isNull());
  // Asking for the id needs the main database, because the computer is looked up or entered there.
  // Without one the call has to throw rather than return some id.
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(MessageOf([] { TUtilBM::CompId(); }), QStringLiteral("EVerifyException:FMainDB is nil!"));
  gsvc.SetMainDB(db.get());
  const std::int64_t mine = TUtilBM::CompId();
  // CompId must have used the machine's GUID: registering that GUID by hand finds the same row.
  EXPECT_EQ(mine, TUtilBM::RegisterComputer(*db, TCU::GetMachineGuid()));
  EXPECT_EQ(TUtilBM::CompGuidStr(), qvTypes::ToString(TCU::GetMachineGuid()));
  EXPECT_EQ(TUtilBM::CompId(), mine);
}

TEST_F(UtilBMTest, SelectedFibAndBlankFields) {
  const QString me = qvTypes::ToString(TCU::GetMachineGuid());
  const QString other = qvTypes::ToString(qvTypes::NewGuid());
  for (const QString& g : {me, other})
    db->Execute2(QStringLiteral("insert into TB_COMPINFO (FG_MACHGUID, FC_COMPNAME) values (?, 'pc')"), {},
                 {g});
  // E and C belong to this computer and are enrolled, D belongs to another one, and F has no enrol
  // date. Only the first two count, and the result "CE" is sorted by letter, not by order of
  // insertion.
  const struct {
    const char* letter;
    QString source;
    bool enrolled;
  } fibs[] = {{"E", me, true}, {"C", me, true}, {"D", other, true}, {"F", me, false}};
  for (const auto& f : fibs)
    db->Execute2(QStringLiteral("insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FC_SOURCE, FD_ENROLLDATE) "
                                "values (-92, ?, ?, ?)"),
                 {},
                 {QString::fromLatin1(f.letter), f.source,
                  f.enrolled ? TVariant("2024-01-01 00:00:00") : TVariant::Null()});
  EXPECT_EQ(TUtilBM::SelectedFIB(*db), QStringLiteral("CE"));

  auto q = db->Prepare(QStringLiteral(
      "select NULL, ' ', 'x', '0', '5', '|BlankDoc=True|', '', '0' union all select 1, 1, 1, 1, 1, 1, 1, 1"));
  // Only the first row is read. Its columns serve as field values and as extra data, so the
  // numbers in the table below are column positions.
  ASSERT_TRUE(q->Step2(true));
  // An xdata of -1 means that no extra data is consulted. NULL and a blank then count as blank,
  // while "0" does not. With BlankDoc=True in column 5 both "0" and "5" become blank, but the same
  // "5" with the empty column 6 is not.
  const struct {
    int fld, xdata;
    bool blank;
  } cases[] = {{0, -1, true}, {1, -1, true}, {2, -1, false}, {3, -1, false},
               {3, 5, true},  {4, 5, true},  {4, 6, false},  {2, 7, false}};
  for (const auto& c : cases)
    EXPECT_EQ(TUtilBM::FieldIsBlank(*q, c.fld, c.xdata), c.blank) << c.fld << ',' << c.xdata;
}

// Handles stay cached while in use and go at the first check five minutes after the last use.
TEST_F(UtilBMTest, VolumeCacheExpiry) {
  FakeVolumes volumes;
  volumes.Add(dir.path(), u'C', 7);
  TDateTime now = 45000.0;
  // The module takes its time from this function, so the test moves the clock by changing now and
  // waits for nothing. The values are in days, hence the division by 1440 minutes.
  bm->SetClock([&] { return now; });
  const auto minutes = [](double m) { return m / 1440.0; };
  // The clean-up message is handed straight to the window procedure, so the messages queued by the
  // module stay in the queue and can be counted at the end.
  const auto check = [&] {
    TMessage msg;
    msg.Msg = AM_ClearUnusedVolHdl;
    bm->WndProc(msg);
  };

  // Messages left in the queue by other code are counted first, so the later comparisons concern
  // just what this test adds.
  const int queued = TDelayedMsgMngr::Instance() ? TDelayedMsgMngr::Instance()->Count() : 0;
  // The letter's case does not matter: "c" and "C" share one entry. The failed lookup of Q also
  // takes an entry, which is why two are counted.
  const int h = bm->GetVolHandle(u'c');
  EXPECT_GE(h, 0);
  EXPECT_EQ(bm->GetVolHandle(u'C'), h);
  EXPECT_EQ(bm->GetVolHandle(u'Q'), -1) << "no such volume: cached as invalid";
  EXPECT_EQ(bm->VolHandleCount(), 2);
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), queued + 1) << "one clean-up asked";

  // The use at 4.95 restarts the five minutes for the whole cache: at 9.9 both entries are still
  // there, though Q was last asked for at the start. At 9.95 the five minutes are over and both
  // go.
  const struct {
    double at;  // minutes after the first use
    bool use;
    int left;
  } steps[] = {{4.9, false, 2}, {4.95, true, 2}, {9.9, false, 2}, {9.95, false, 0}, {20, false, 0}};
  for (const auto& s : steps) {
    now = 45000.0 + minutes(s.at);
    if (s.use) bm->GetVolHandle(u'C');
    check();
    EXPECT_EQ(bm->VolHandleCount(), s.left) << s.at;
  }
  EXPECT_EQ(bm->LastRetrieve(), 0);
  bm->GetVolHandle(u'C');
  // The five messages are the first request, one re-check after each of the looks at 4.9, 4.95 and
  // 9.9, and the request made by this last use. The looks at 9.95 and 20 add none, as nothing is
  // left to watch.
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), queued + 5) << "three re-checks and a new clean-up";
}

// A path from the index counts only when the disk still has that inode on that volume.
TEST_F(UtilBMTest, FileNameByRefNo) {
  FakeVolumes volumes;
  volumes.Add(dir.path(), u'C', 7);
  const QString a = dir.filePath(QStringLiteral("a.txt"));
  WriteFile(a);
  // The real inode is taken from the disk, because the module compares it with what the index
  // claims.
  const std::uint64_t ino = TCU::GetFileRefNo(a);
  EXPECT_EQ(bm->GetFileNameByRefNo(u'C', ino), QString()) << "no index yet";
  TFakeFib fib;
  fib.known[ino] = a;
  // This entry leads to a file that exists but has a different inode, as happens when an index is
  // out of date. Testing for existence alone would accept it.
  fib.known[ino + 1] = a;
  EXPECT_EQ(bm->GetFileNameByRefNo(u'c', ino), a);
  EXPECT_EQ(bm->GetFileNameByRefNo(u'C', ino + 1), QString()) << "stale entry";
  EXPECT_EQ(bm->GetFileNameByRefNo(u'Z', ino), QString()) << "no such volume";
}

TEST(UtilBMLifecycle, InitRestoresRegistersAndBindsTheTimer) {
  qvGenMsg::InitMsgMngr(false);  // no delayed message waits, no timer runs
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a"));
  WriteFile(a, "old");
  {
    // The block leaves a transaction that was committed but stopped before completion, and ends
    // the transactor, as a program that died at that point would.
    TFileTransactor tx(QStringLiteral("Pending"), false);
    tx.AddWillUpdate(a)->WriteBuffer("new", 3);
    ASSERT_TRUE(tx.Commit(nullptr, true, false /*stop before completing*/));
  }
  // This file is what the next start finds the transaction by. It must be there now and gone after
  // InitUtilBM(true).
  ASSERT_TRUE(QFile::exists(qvFileTX::FileTxRoom(false) + QStringLiteral("/Pending.ftx.ini")));

  TUtilBM::InitUtilBM(true);
  TUtilBM* m = TUtilBM::Instance();
  ASSERT_NE(m, nullptr);
  TUtilBM::InitUtilBM(true);
  EXPECT_EQ(TUtilBM::Instance(), m) << "a second call does nothing";
  QFile f(a);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "old") << "the half-done transaction was rolled back";
  EXPECT_FALSE(QFile::exists(qvFileTX::FileTxRoom(false) + QStringLiteral("/Pending.ftx.ini")));
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("UtilBM")), m);

  // A delayed message switches the timer on through the module's window.
  qvGenMsg::DeliverMsg(QStringLiteral("UtilBM"), AM_ClearUnusedVolHdl, 0, 0, true, 60000);
  // Delivering the message does not start the timer at once; the request waits for the event loop,
  // which processEvents runs.
  EXPECT_FALSE(TDelayedMsgMngr::Instance()->TimerActive());
  QCoreApplication::processEvents();
  EXPECT_TRUE(TDelayedMsgMngr::Instance()->TimerActive());

  // False takes the module down again: the instance is gone, and its name no longer leads to a
  // target.
  TUtilBM::InitUtilBM(false);
  EXPECT_EQ(TUtilBM::Instance(), nullptr);
  QPointer<QObject> target;
  EXPECT_FALSE(qvGenMsg::FindMsgTarget(QStringLiteral("UtilBM"), target));
  // Shutting down a second time finds nothing to do and has to be accepted, just like the second
  // start above.
  TUtilBM::InitUtilBM(false);
}
