// The drop-down file list of the folder import: what it lists, the literal filter, the
// cursor, and how a choice or a cancel comes back.
#include "tlFileImpFm.h"
#include "tlFileListFm.h"

#include "system/qvCommUtils.h"
#include "ui/qvEhLib.h"
#include "ui/qvVTEdtrEhLib.h"
#include "ui/qvVirtualTrees.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

namespace {

// The import's kind of type filter: folders always, files by extension.
bool NoBinaries(const TImpDirEntry& AEntry) { return AEntry.IsFolder || !AEntry.Name.endsWith(QStringLiteral(".bin")); }

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and a form that has loaded nothing. The form is declared after the folder and is
// therefore destroyed before the folder is removed.
class FileListTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  TFileListForm form;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Two of these names must never show up in a list made with NoBinaries: "skip.bin" is dropped
    // by the type filter and ".hidden" by its leading dot. Adding a file here changes kAll and the
    // row numbers the tests rely on.
    for (const char* f : {"it's.txt", "100%.txt", "a_b.txt", "axb.txt", "MixedCase.TXT", "skip.bin", ".hidden"}) {
      QFile file(dir.filePath(QString::fromUtf8(f)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir(dir.path()).mkdir(QStringLiteral("zSub"));
    QDir(dir.path()).mkdir(QStringLiteral("Sub"));
    // The link points to a real folder, so only a check for links can keep it out of the list.
    // This overload throws if the link can't be created, which fails the test.
    std::filesystem::create_directory_symlink(dir.filePath(QStringLiteral("Sub")).toStdString(),
                                              dir.filePath(QStringLiteral("link")).toStdString());
  }

  // Types a filter and lets the deferred filter come due.
  void Filter(const QString& AText) {
    // Setting the text alone does not refilter; IdleHandler does so once the delay has passed. The
    // time is handed in, so the test needs no real waiting: one millisecond short of the delay
    // still returns false, the full delay returns true. A failed ASSERT here leaves only this
    // helper, not the calling test.
    form.edtFilter->setText(AText);
    const std::int64_t t0 = TCU::TickCount64();
    ASSERT_FALSE(form.IdleHandler(t0));  // starts the timing
    ASSERT_FALSE(form.IdleHandler(t0 + TFileListForm::kRefilterDelayMS - 1));
    ASSERT_TRUE(form.IdleHandler(t0 + TFileListForm::kRefilterDelayMS));
  }
};

// Folders come first, then files, each group ordered by character code. Capitals therefore precede
// small letters: "MixedCase.TXT" stands before "a_b.txt", where an order ignoring case would put
// it last. Likewise "_" sorts before "x".
const QStringList kAll = {QStringLiteral("Sub"),      QStringLiteral("zSub"),     QStringLiteral("100%.txt"),
                          QStringLiteral("MixedCase.TXT"), QStringLiteral("a_b.txt"), QStringLiteral("axb.txt"),
                          QStringLiteral("it's.txt")};

TEST_F(FileListTest, ListsFoldersFirstInBoldWithoutHiddenLinkedOrFilteredEntriesCursorOnCurrentName) {
  form.LoadFolder(dir.path(), QStringLiteral("axb.txt"), NoBinaries);
  EXPECT_EQ(form.ListedNames(), kAll);
  EXPECT_TRUE(form.IsFolderRow(0));
  EXPECT_TRUE(form.IsFolderRow(1));
  EXPECT_FALSE(form.IsFolderRow(2));
  EXPECT_EQ(form.CurrentName(), QStringLiteral("axb.txt"));
  // Rows count folders too: Sub 0, zSub 1, 100%.txt 2, MixedCase.TXT 3, a_b.txt 4, axb.txt 5.
  EXPECT_EQ(form.dbgFiles->currentIndex().row(), 5);
  EXPECT_TRUE(form.actPickFile->isEnabled());
  EXPECT_EQ(form.edtFilter->placeholderText(), QStringLiteral("Filter"));
  EXPECT_EQ(form.edtFilter->toolTip(), QStringLiteral("Please type any part of the file to filter"));
  EXPECT_EQ(form.actPickFile->text(), QStringLiteral("Select File"));
  EXPECT_EQ(form.actClose->text(), QStringLiteral("&Close"));
  EXPECT_EQ(form.dbgFiles->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File Name"));

  // A name that is not listed (here one the type filter drops) puts the cursor first.
  form.LoadFolder(dir.path(), QStringLiteral("skip.bin"), NoBinaries);
  EXPECT_EQ(form.CurrentName(), QStringLiteral("Sub"));
  // An empty type filter accepts every file, so the binary appears now.
  form.LoadFolder(dir.path(), QString(), {});
  EXPECT_TRUE(form.ListedNames().contains(QStringLiteral("skip.bin")));
}

TEST_F(FileListTest, FilterMatchesLiterallyIgnoringCaseAndClearingShowsAllAgain) {
  form.LoadFolder(dir.path(), QStringLiteral("it's.txt"), NoBinaries);
  const struct {
    const char* Text;
    QStringList Names;
  } cases[] = {
      {"'", {QStringLiteral("it's.txt")}},
      {"%", {QStringLiteral("100%.txt")}},
      {"_", {QStringLiteral("a_b.txt")}},  // not a wildcard: "axb.txt" stays out
      {"mIXEDcase", {QStringLiteral("MixedCase.TXT")}},
      {"SUB", {QStringLiteral("Sub"), QStringLiteral("zSub")}},
      {"%'_", {}},
  };
  // Each filter works on the whole loaded folder, not on the previous result; otherwise "%" would
  // find nothing after "'" had left only "it's.txt". When the old current name is filtered out,
  // the cursor goes to the first match. With no match, value(0) gives an empty string, which is
  // also what CurrentName must return.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Filter(QString::fromUtf8(c.Text));
    EXPECT_EQ(form.ListedNames(), c.Names);
    EXPECT_EQ(form.actPickFile->isEnabled(), !c.Names.isEmpty());
    EXPECT_EQ(form.CurrentName(), c.Names.value(0));
  }
  Filter(QString());
  EXPECT_EQ(form.ListedNames(), kAll);
  EXPECT_TRUE(form.actPickFile->isEnabled());

  // The current name survives a filter that keeps it.
  Filter(QStringLiteral("b.txt"));
  // "b.txt" leaves a_b.txt in row 0 and axb.txt in row 1. The wider ".txt" then moves axb.txt to
  // row 3, so the cursor has to follow the name; keeping row 1 would land on MixedCase.TXT.
  form.dbgFiles->setCurrentIndex(form.dbgFiles->model()->index(1, 0));
  EXPECT_EQ(form.CurrentName(), QStringLiteral("axb.txt"));
  Filter(QStringLiteral(".txt"));
  EXPECT_EQ(form.CurrentName(), QStringLiteral("axb.txt"));
}

TEST_F(FileListTest, MissingFolderListsNothingAndCannotPick) {
  QWidget anchor;
  anchor.resize(200, 20);
  anchor.show();
  std::vector<std::pair<bool, QString>> closed;
  form.DropDown(&anchor, dir.filePath(QStringLiteral("gone")), QStringLiteral("a.txt"), NoBinaries,
                [&](bool AOk, const QString& AName) { closed.emplace_back(AOk, AName); });
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.ListedNames().isEmpty());
  EXPECT_FALSE(form.actPickFile->isEnabled());
  // With no row to pick, Enter neither closes the popup nor calls back; Escape then reports the
  // cancel.
  QTest::keyClick(form.edtFilter, Qt::Key_Return);
  EXPECT_TRUE(closed.empty());
  QTest::keyClick(form.edtFilter, Qt::Key_Escape);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(closed[0].first);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(FileListTest, EnterClickAndOutsideCloseReportOnceEach) {
  QWidget anchor;
  anchor.resize(200, 20);
  anchor.show();
  std::vector<std::pair<bool, QString>> closed;
  // All three drop-downs share this recorder, so the expected sizes 1, 2 and 3 also catch a second
  // report from an earlier round.
  auto record = [&](bool AOk, const QString& AName) { closed.emplace_back(AOk, AName); };

  // Down in the filter moves through the list; Enter picks.
  form.DropDown(&anchor, dir.path(), QStringLiteral("a_b.txt"), NoBinaries, record);
  QTest::keyClick(form.edtFilter, Qt::Key_Down);
  QTest::keyClick(form.edtFilter, Qt::Key_Return);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], std::make_pair(true, QStringLiteral("axb.txt")));
  EXPECT_EQ(form.ReturnParams().GetValue(QStringLiteral("FC_FILENAME")).AsString(), QStringLiteral("axb.txt"));
  EXPECT_FALSE(form.isVisible());

  // A click on a cell picks its row.
  form.DropDown(&anchor, dir.path(), QString(), NoBinaries, record);
  // visualRect gives viewport coordinates, so the click must go to the viewport and not to the
  // grid itself. Row 1 is zSub, which shows that a folder can be picked like a file.
  const QRect cell = form.dbgFiles->visualRect(form.dbgFiles->model()->index(1, 0));
  QTest::mouseClick(form.dbgFiles->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1], std::make_pair(true, QStringLiteral("zSub")));

  // Closed from outside (a click elsewhere hides the popup): a cancel, reported once.
  form.DropDown(&anchor, dir.path(), QString(), NoBinaries, record);
  form.hide();
  // Hiding has already reported the cancel, so this explicit close must add nothing.
  form.actCloseExecute();
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_FALSE(closed[2].first);
}

// The way the mapping tree uses it: a read-only file-name editor whose drop-down opens
// the list; the popup taking the focus does not end the edit, a choice commits it.
TEST_F(FileListTest, AChoiceFromTheDropDownCommitsTheCellEditor) {
  // Both settings must give the same result: one write, then a closed editor. The form is reused,
  // so the second pass also opens it again after a choice.
  for (const bool autoAccept : {false, true}) {
    SCOPED_TRACE(autoAccept);
    QWidget window;
    window.resize(400, 200);
    TqvTreeView tree(&window);
    tree.resize(400, 200);
    QString cellText = QStringLiteral("a_b.txt");
    QStringList written;
    tree.Model().SetEditable(true);
    // The cell text stays "a_b.txt" even after a commit, because OnNewText only records the value;
    // the result is read from the written list.
    tree.Model().OnGetText = [&](TqvNode*, int, QString& t) { t = cellText; };
    tree.Model().OnNewText = [&](TqvNode*, int, const QVariant& v) { written << v.toString(); };
    TqvNode* node = tree.AddChild2(nullptr);
    auto* link = new TqvEditLinkEh(&tree);
    link->AutoAcceptEditChange = autoAccept;
    link->OnPrepareEditor = [&](TVtEditorBase& AEd, const QModelIndex&) {
      auto* te = dynamic_cast<TVtTextEdit*>(&AEd);
      te->setReadOnly(true);
      te->SetDropDown([&](TVtTextEdit& AEditor) {
        // The callback runs later, when the tree may already have destroyed the editor. The
        // QPointer is captured by value and turns null in that case, so a late choice is dropped.
        QPointer<TVtTextEdit> ed(&AEditor);
        form.DropDown(&AEditor, dir.path(), AEditor.text(), NoBinaries, [ed](bool AOk, const QString& AName) {
          if (AOk && ed) ed->AcceptChoice(AName);
        });
      });
    };
    tree.setItemDelegate(link);
    window.show();
    QApplication::setActiveWindow(&window);
    // Focus changes only take effect in an active window, and the test depends on the editor
    // having the focus before the popup takes it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QModelIndex cell = tree.Model().IndexOf(node, 0);
    tree.setCurrentIndex(cell);
    tree.edit(cell);
    auto* te = qobject_cast<TVtTextEdit*>(tree.indexWidget(cell));
    ASSERT_NE(te, nullptr);
    te->setFocus();
    te->DropDownAction()->trigger();
    ASSERT_TRUE(form.isVisible());
    // Queued focus events have to run first, or the next check would pass before the editor had a
    // chance to close.
    QApplication::processEvents();
    EXPECT_EQ(tree.indexWidget(cell), te);  // still editing while the list is open
    EXPECT_EQ(form.CurrentName(), QStringLiteral("a_b.txt"));
    QTest::keyClick(form.edtFilter, Qt::Key_Down);
    QTest::keyClick(form.edtFilter, Qt::Key_Return);
    QApplication::processEvents();
    // Comparing the whole list proves a single commit; a second write, for example on closing the
    // editor, would add an entry.
    EXPECT_EQ(written, QStringList{QStringLiteral("axb.txt")});
    EXPECT_EQ(tree.indexWidget(cell), nullptr);
  }
}

}  // namespace
