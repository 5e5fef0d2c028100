// The file-type picker on the file-type table of a notebase from the template, at the
// level of its tree model: the initial checks, the list OK returns, "Select None", the
// checks on the table, and ExpandExtList.
#include "TemplateMainDB.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "tlFileTypeFm.h"
#include "ui/qvTreeLoader.h"
#include "ui/qvVirtualTrees.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPushButton>

#include <memory>

namespace {

// Each test runs on a database of its own: SetUp opens it, Open builds the form on a list, the
// test acts on the form or its model, and Ok hands back the list. The tests reach nodes through
// their extension text, so a group is addressed by its token, such as "<msw>".
class FileTypeFormTest : public ::testing::Test {
 protected:
  // The tests use the form without calling SetMainDB first, so this call must leave db as the main
  // database of gsvc.
  void SetUp() override { db = OpenTemplateMainDB(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb")); }
  void TearDown() override {
    // The tester watches the form's model and so goes before the form. gsvc lets go of the
    // database last, while db still exists; the member itself is destroyed only after TearDown.
    tester.reset();
    form.reset();
    gsvc.SetMainDB(nullptr);
  }

  // The form gets a pointer to rec, which carries the list in and the result out, so rec must
  // outlive it. A second call in one test replaces the form, after dropping the tester that refers
  // to the old model.
  TFileTypeForm& Open(const QString& AExtList) {
    rec.ExtList = AExtList;
    tester.reset();
    form.reset(TQuorvForm::Create<TFileTypeForm>(nullptr, &rec));
    // In Fatal mode a breach of the item model rules ends the test program at once, also when a
    // later click or setData causes it.
    tester = std::make_unique<QAbstractItemModelTester>(&form->vstFileExt->Model(),
                                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
    return *form;
  }
  TqvTreeModel& Model() { return form->vstFileExt->Model(); }
  // The node whose FC_EXT is AExt.
  TqvNode* Node(const QString& AExt) {
    // The comparison is case-sensitive, so AExt has to be spelt as the tree spells it, whatever
    // case the list given to Open used.
    for (TqvNode* n : form->vstFileExt->Nodes2())
      if (form->ExtOf(n) == AExt) return n;
    return nullptr;
  }
  // Node's result is passed on unchecked, so AExt must be in the tree.
  Qt::CheckState State(const QString& AExt) { return Model().CheckState(Node(AExt)); }
  bool Expanded(const QString& AExt) { return form->vstFileExt->Expanded(Node(AExt)); }
  // OK as the button does it: the result and the list in the record.
  QString Ok() {
    form->btnOK->click();
    EXPECT_EQ(form->result(), mrOk);
    return rec.ExtList;
  }
  // The children of a group as "ext(id)", in tree order.
  QString Children(const QString& AGroup) {
    QStringList out;
    for (TqvNode* c = Model().FirstChild(Node(AGroup)); c; c = Model().NextSibling(c))
      out << QStringLiteral("%1(%2)").arg(form->ExtOf(c)).arg(form->TypeIdOf(c));
    return out.join(u' ');
  }

  // Members are destroyed from the last to the first: tester, form, rec, db. This keeps the order
  // of TearDown.
  std::unique_ptr<TSqlDatabase> db;
  TFileTypeFormRec rec;
  std::unique_ptr<TFileTypeForm> form;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(FileTypeFormTest, AGroupTokenShowsTheGroupCheckedAndCollapsedAndComesBackAsTheToken) {
  Open(QStringLiteral("<msw>"));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Select File Types"));
  EXPECT_EQ(form->btnUncheckAll->text(), QStringLiteral("Select None"));
  EXPECT_EQ(form->btnClose->text(), QStringLiteral("&Close"));
  QStringList headers;
  for (int i = 0; i < 4; ++i) headers << Model().headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(headers.join(u'|'), QStringLiteral("Extension|Name|English Name|Remark"));
  EXPECT_TRUE(form->vstFileExt->isColumnHidden(4));
  // With this flag the state of a group follows from its children, which the partly checked groups
  // in the other tests rely on.
  EXPECT_TRUE(Model().flags(Model().IndexOf(Node(QStringLiteral("<msw>")))) & Qt::ItemIsAutoTristate);

  EXPECT_EQ(State(QStringLiteral("<msw>")), Qt::Checked);
  EXPECT_EQ(State(QStringLiteral("docx")), Qt::Checked);
  EXPECT_EQ(State(QStringLiteral("xls")), Qt::Unchecked);
  EXPECT_FALSE(Expanded(QStringLiteral("<msw>")));
  EXPECT_TRUE(Expanded(QStringLiteral("<ung>")));  // the ungrouped group always
  EXPECT_EQ(Children(QStringLiteral("<ung>")), QString());
  EXPECT_EQ(Ok(), QStringLiteral("<msw>"));
}

TEST_F(FileTypeFormTest, UntickingOneExtensionReturnsTheOthersOfItsGroup) {
  Open(QStringLiteral("<msw>;<web>"));
  // "<msw>" has six members. With docx unticked the token no longer fits, so the other five are
  // listed in its place, while the untouched "<web>" stays a token.
  EXPECT_TRUE(Model().setData(Model().IndexOf(Node(QStringLiteral("docx"))), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(State(QStringLiteral("<msw>")), Qt::PartiallyChecked);
  EXPECT_EQ(Ok(), QStringLiteral("doc;docm;dot;dotx;dotm;<web>"));
}

TEST_F(FileTypeFormTest, UnknownExtensionsAppearUnderTheUngroupedGroupAndComeBack) {
  Open(QStringLiteral("pdf;zzz;Abc;zzz"));
  EXPECT_EQ(State(QStringLiteral("pdf")), Qt::Checked);
  EXPECT_EQ(State(QStringLiteral("<oed>")), Qt::PartiallyChecked);
  EXPECT_TRUE(Expanded(QStringLiteral("<oed>")));
  EXPECT_FALSE(Expanded(QStringLiteral("<msw>")));
  // Sorted, each once, with the temporary ids -1, -2, ...
  EXPECT_EQ(Children(QStringLiteral("<ung>")), QStringLiteral("Abc(-1) zzz(-2)"));
  // Although all its children are ticked, this group does not come back as a token: the list names
  // Abc and zzz themselves.
  EXPECT_EQ(State(QStringLiteral("<ung>")), Qt::Checked);
  EXPECT_TRUE(Expanded(QStringLiteral("<ung>")));
  EXPECT_EQ(Ok(), QStringLiteral("pdf;Abc;zzz"));
}

TEST_F(FileTypeFormTest, MatchingIgnoresCase) {
  Open(QStringLiteral("PDF;<MSW>;Txt"));
  EXPECT_EQ(State(QStringLiteral("pdf")), Qt::Checked);
  EXPECT_EQ(State(QStringLiteral("txt")), Qt::Checked);
  EXPECT_EQ(State(QStringLiteral("<msw>")), Qt::Checked);
  EXPECT_EQ(Children(QStringLiteral("<ung>")), QString());
  // The result takes the table's spelling and the order of the tree, not the order of the input.
  EXPECT_EQ(Ok(), QStringLiteral("<msw>;txt;pdf"));
}

TEST_F(FileTypeFormTest, SelectNoneThenOkGivesAnEmptyList) {
  Open(QStringLiteral("<msw>;pdf;zzz"));
  form->btnUncheckAll->click();
  for (TqvNode* n : form->vstFileExt->Nodes2()) EXPECT_EQ(Model().CheckState(n), Qt::Unchecked) << form->ExtOf(n).toStdString();
  EXPECT_EQ(Ok(), QString());
}

TEST_F(FileTypeFormTest, CloseAnswersEightAndKeepsTheList) {
  Open(QStringLiteral("pdf"));
  // Unticking everything first makes the check meaningful: if Close wrote the list back, it would
  // now be empty.
  form->btnUncheckAll->click();
  form->btnClose->click();
  EXPECT_EQ(form->result(), mrClose);
  EXPECT_EQ(rec.ExtList, QStringLiteral("pdf"));
  Open(QStringLiteral("pdf"));
  form->reject();  // Esc
  EXPECT_EQ(form->result(), mrClose);
}

TEST_F(FileTypeFormTest, ChecksOnTheNotebaseAndTheTable) {
  gsvc.SetMainDB(nullptr);
  EXPECT_EQ(MessageOf([&] { Open(QString()); }), QStringLiteral("EVerifyException:FMainDB is nil!"));
  gsvc.SetMainDB(db.get());
  // Without the ungrouped group last, an unknown extension has nowhere to go; known
  // ones still work.
  db->Execute2(QStringLiteral("delete from TB_FILETYPE where FN_TYPEID=10000"));
  // Only zzz needs the missing group. The list with pdf alone opens below on the same table.
  EXPECT_EQ(MessageOf([&] { Open(QStringLiteral("pdf;zzz")); }),
            QStringLiteral("EVerifyException:This node is not GRP_Unknown"));
  Open(QStringLiteral("pdf"));
  EXPECT_EQ(Ok(), QStringLiteral("pdf"));
}

TEST_F(FileTypeFormTest, ExpandExtListReadsTheMembersOfGroupTokens) {
  // The old entry must be gone afterwards, which shows that the list is replaced, not appended to.
  QStringList list{QStringLiteral("stale")};
  // Spaces around pdf are trimmed, the empty item is dropped, and the last two tokens add nothing,
  // so seven entries remain: six members and pdf.
  tlFileTypeFm::ExpandExtList(QStringLiteral("<msw>; pdf ;;<nogroup>;<x' or '1'='1>"), list);
  QStringList msw;
  db->QueryList(QStringLiteral("select FC_EXT from TB_FILETYPE where FN_PRTID=1 order by FN_EXTHASH"), {}, msw,
                TSqlColRef(0));
  // A fixed count keeps the comparison below from passing with two empty member lists.
  ASSERT_EQ(msw.size(), 6);
  EXPECT_EQ(list, msw + QStringList{QStringLiteral("pdf")});

  tlFileTypeFm::ExpandExtList(QString(), list);
  EXPECT_TRUE(list.isEmpty());
  gsvc.SetMainDB(nullptr);
  tlFileTypeFm::ExpandExtList(QStringLiteral("txt;doc"), list);  // no token: no notebase needed
  EXPECT_EQ(list.join(u';'), QStringLiteral("txt;doc"));
  EXPECT_EQ(MessageOf([&] { tlFileTypeFm::ExpandExtList(QStringLiteral("<msw>"), list); }),
            QStringLiteral("EVerifyException:FMainDB is nil!"));
}
