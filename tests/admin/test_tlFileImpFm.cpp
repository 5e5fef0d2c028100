// The folder import window on a notebase from the template: an anchor node with a few
// children beside a temporary folder. The pairing of nodes and entries, the reconciled
// styles, the default style of an upper-case extension, full paths, the sibling order,
// a missing folder, links that lead back up, and the window driven offscreen (load,
// type filter, paint rules, the log page).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "CancelledProgress.h"
#include "FileImportFixture.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestDocbaseBM.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGSvc.h"
#include "system/qvCommUtils.h"
#include "tlEdtrBM.h"
#include "tlFileImpFm.h"
#include "tlFileListFm.h"
#include "tlKenNode.h"
#include "tlPrvwFrm.h"
#include "ui/qvProgDlg.h"
#include "ui/qvVTEdtrEhLib.h"
#include "ui/qvVirtualTrees.h"

// The exception AExpr raises names AText.
#define EXPECT_THROW_MSG(AExpr, AText)                                              \
  EXPECT_TRUE(MessageOf([&] { (void)(AExpr); }).contains(QString::fromUtf8(AText))) \
      << MessageOf([&] { (void)(AExpr); }).toStdString()

namespace {

class FileImportTest : public FileImportFixture {
 protected:
  // Every window's model is checked while it is loaded and changed.
  void Created() override {
    tester = std::make_unique<QAbstractItemModelTester>(
        &form->vstMapping->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  void BeforeClose() override { tester.reset(); }
  // The rows below ANode (the start row by default) as "title|file|style", in order.
  QStringList Rows(TqvNode* ANode = nullptr) {
    QStringList out;
    TqvNode* p = ANode ? ANode : form->StMapNode();
    for (TqvNode* c = Model().FirstChild(p); c; c = Model().NextSibling(c)) {
      const TMappingRec* r = Rec(c);
      out << QStringLiteral("%1|%2|%3").arg(r->NodeTitle, r->FileName).arg(r->NewImpStyle);
    }
    return out;
  }

  std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST(ImportStyleTest, NodeTypesCaptionsAndResults) {
  const struct {
    int Style, NodeType;
    const char* Caption;
  } cases[] = {{0, 0, ""},
               {1, 1, "Import as RVF file"},
               {2, 2, "Import as MHT file"},
               {3, 3, "Import as Image"},
               {10, 10, "Import as Binary file"},
               {25, 0, "Delete Node"}};
  for (const auto& c : cases) {
    EXPECT_EQ(TImportStyleHelper::NodeType(c.Style), c.NodeType) << c.Style;
    EXPECT_EQ(TImportStyleHelper::Caption(c.Style), QString::fromUtf8(c.Caption)) << c.Style;
  }
  EXPECT_THROW_MSG(TImportStyleHelper::NodeType(4), "TImportStyleHelper.NodeType: 4");
  EXPECT_EQ(TImportResultHelper::Caption(irUnHandled), QString());
  EXPECT_EQ(TImportResultHelper::Caption(irSuccess), QStringLiteral("Operation Succeeded"));
  EXPECT_EQ(TImportResultHelper::Caption(irFail), QStringLiteral("Operation Failed"));
  EXPECT_THROW_MSG(TImportResultHelper::Caption(3), "Ord(Self)=3");
}

TEST(MappingRecTest, FileHalfExtOldStyleAndResultType) {
  QTemporaryDir d;
  QFile f(d.filePath(QStringLiteral("Photo.JPG")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("12345");
  f.close();
  TMappingRec r;
  r.NewImpStyle = 3;
  r.SetFileInfo(d.filePath(QStringLiteral("Photo.JPG")));
  EXPECT_EQ(r.FileName, QStringLiteral("Photo.JPG"));
  EXPECT_EQ(r.FileSize, 5);
  EXPECT_FALSE(r.IsFolder);
  EXPECT_EQ(r.Ext(), QStringLiteral("JPG"));
  EXPECT_EQ(r.NewImpStyle, 3);                               // the style is not the file half's
  r.SetFileInfo(d.filePath(QStringLiteral("missing.txt")));  // logged, file half cleared
  EXPECT_TRUE(r.FileName.isEmpty());
  EXPECT_EQ(r.NewImpStyle, 0);
  r.XData = QStringLiteral("|ImpStyle=2|");
  EXPECT_EQ(r.OldImpStyle(), 2);
  r.NodeId = 7;
  r.NodeType = 1;
  EXPECT_EQ(r.ResultNodeType(), 1);  // a node kept as it is
  r.NewImpStyle = 10;
  EXPECT_EQ(r.ResultNodeType(), 10);
  r.NewImpStyle = 25;
  EXPECT_EQ(r.ResultNodeType(), 0);
}

TEST(MappingRecTest, FolderReadIsSortedAndSkipsHiddenSpecialAndLinkedFolders) {
  QTemporaryDir d;
  for (const char* n : {"b.txt", "a.txt", "A.txt", ".hidden", "C.txt"}) {
    QFile f(d.filePath(QString::fromUtf8(n)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir(d.path()).mkdir(QStringLiteral("sub"));
  QDir(d.path()).mkdir(QStringLiteral(".git"));
  ASSERT_TRUE(QFile::link(d.path(), d.filePath(QStringLiteral("sub/up"))));  // a loop
  ASSERT_TRUE(QFile::link(d.filePath(QStringLiteral("a.txt")), d.filePath(QStringLiteral("link.txt"))));
  std::vector<TImpDirEntry> entries;
  ASSERT_TRUE(tlFileImpFm::ReadFolder(d.path(), entries));
  QStringList names;
  for (const TImpDirEntry& e : entries) names << e.Name + (e.IsFolder ? QStringLiteral("/") : QString());
  EXPECT_EQ(names.join(u' '), QStringLiteral("A.txt C.txt a.txt b.txt link.txt sub/"));
  ASSERT_TRUE(tlFileImpFm::ReadFolder(d.filePath(QStringLiteral("sub")), entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(tlFileImpFm::ReadFolder(d.filePath(QStringLiteral("none")), entries));
  EXPECT_EQ(tlFileImpFm::JoinPath(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
  EXPECT_EQ(tlFileImpFm::JoinPath(QStringLiteral("/a"), QStringLiteral("x")), QStringLiteral("/a/x"));
}

TEST_F(FileImportTest, AnAnchorIsRequired) {
  EXPECT_THROW_MSG(TQuorvForm::Create<TFileImportForm>(nullptr, &rec), "The anchor node must not be empty");
}

TEST_F(FileImportTest, EachNodeTakesOneEntryByExactStarAndQuestionTitles) {
  Child(QStringLiteral("a.txt"), 1);
  Child(QStringLiteral("?a.txt"), 2);  // a.txt went to the exact title: stays lone
  Child(QStringLiteral("*b.txt"), 3);
  Child(QStringLiteral("?C.TXT"), 4);  // case does not matter
  Child(QStringLiteral("lone"), 5);
  File(QStringLiteral("a.txt"));
  File(QStringLiteral("b.txt"));
  File(QStringLiteral("c.txt"));
  File(QStringLiteral("new.txt"));
  Open(root);
  EXPECT_EQ(form->StMapNode(), Model().FirstChild(Model().RootNode()));
  EXPECT_EQ(Model().ChildCount(Model().RootNode()), 1);
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("a.txt|a.txt|1"), QStringLiteral("?a.txt||0"),
                                 QStringLiteral("*b.txt|b.txt|1"), QStringLiteral("?C.TXT|c.txt|1"),
                                 QStringLiteral("lone||0"), QStringLiteral("|new.txt|1")}));
  EXPECT_EQ(form->FileCount(), 4);
  EXPECT_TRUE(Log().contains(QStringLiteral("4 file entries read.")));
  EXPECT_EQ(form->FullName(Row(QStringLiteral("new.txt"))), root + QStringLiteral("/new.txt"));
}

TEST_F(FileImportTest, UpperAndLowerCaseNamesPairInNameOrder) {
  Child(QStringLiteral("a.txt"), 1);
  File(QStringLiteral("a.txt"));
  File(QStringLiteral("A.txt"));
  for (int round = 0; round < 3; ++round) {
    Open(root);
    // "A.txt" comes first in name order and takes the node, whatever the disk's order.
    EXPECT_EQ(Rows(), QStringList({QStringLiteral("a.txt|A.txt|1"), QStringLiteral("|a.txt|1")}));
  }
}

TEST_F(FileImportTest, SubfoldersAreReadWholeAndDefaultStylesFollowTheFileTypes) {
  const TRowId sub = Child(QStringLiteral("docs"), 1);
  bm.NewKenNode(sub, QStringLiteral("old.txt"), 1, ntDocRvf, QString());
  File(QStringLiteral("docs/old.txt"));
  File(QStringLiteral("docs/deep/IMG.JPG"));
  File(QStringLiteral("docs/page.mht"));
  File(QStringLiteral("data.xyz"));
  Open(root);
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("docs|docs|0"), QStringLiteral("|data.xyz|0")}));
  TqvNode* docs = Row(QStringLiteral("docs"));
  EXPECT_TRUE(Rec(docs)->IsFolder);
  EXPECT_EQ(Rows(docs), QStringList({QStringLiteral("old.txt|old.txt|1"), QStringLiteral("|deep|0"),
                                     QStringLiteral("|page.mht|2")}));
  // Upper case is looked up as lower case, as the file-type table keeps it.
  EXPECT_EQ(Rows(Row(QStringLiteral("deep"), docs)), QStringList({QStringLiteral("|IMG.JPG|3")}));
  EXPECT_EQ(form->_DefImpStyle(QStringLiteral("JPG"), 0), 3);
  EXPECT_EQ(form->_DefImpStyle(QStringLiteral("xyz"), 0), 0);
  EXPECT_EQ(form->_DefImpStyle(QString(), 10), 10);
  EXPECT_EQ(form->FullName(Row(QStringLiteral("IMG.JPG"), Row(QStringLiteral("deep"), docs))),
            root + QStringLiteral("/docs/deep/IMG.JPG"));
  EXPECT_EQ(form->_ParentFolder(Row(QStringLiteral("page.mht"), docs)), root + QStringLiteral("/docs"));
  EXPECT_THROW_MSG(form->_ParentFolder(form->StMapNode()), "AMapNode can not be FStMapNode");
}

TEST_F(FileImportTest, TheStyleIsReconciledByRowKindAndConstraint) {
  Open(QString());
  const struct {
    const char* Kind;  // "none" no disk entry, "dir" a folder, else a file name
    int Style, Old, Constraint, Want;
  } cases[] = {
      {"none", 3, 0, 0, 0},   {"none", 25, 0, 2, 25},  {"none", 0, 0, 3, 0},    {"dir", 2, 0, 0, 0},
      {"dir", 25, 0, 0, 25},  {"dir", 1, 0, 0, 1},     {"dir", 25, 0, 1, 0},    {"dir", 0, 0, 2, 1},
      {"dir", 0, 0, 3, 1},    {"a.JPG", 10, 0, 0, 10}, {"a.JPG", 10, 0, 1, 3},  {"a.xyz", 10, 0, 1, 0},
      {"a.xyz", 2, 0, 2, 2},  {"a.xyz", 0, 3, 2, 3},   {"a.xyz", 25, 0, 2, 10}, {"a.mht", 0, 0, 3, 2},
      {"a.xyz", 0, 0, 3, 10},
  };
  for (const auto& c : cases) {
    TMappingRec r;
    const QString kind = QString::fromUtf8(c.Kind);
    if (kind == QStringLiteral("dir")) {
      r.IsFolder = true;
      r.FileName = QStringLiteral("folder");
    } else if (kind != QStringLiteral("none")) {
      r.FileName = kind;
    }
    r.NewImpStyle = static_cast<std::uint8_t>(c.Style);
    if (c.Old) r.XData = QStringLiteral("|ImpStyle=%1|").arg(c.Old);
    form->_ReconImpStyle(r, c.Constraint);
    EXPECT_EQ(r.NewImpStyle, c.Want) << c.Kind << " style " << c.Style << " constraint " << c.Constraint;
  }
  TMappingRec dirRec;
  dirRec.IsFolder = true;
  dirRec.FileName = QStringLiteral("f");
  EXPECT_THROW_MSG(form->_ReconImpStyle(dirRec, 4), "_ReconImpStyle #1, AConstraint=4");
  TMappingRec fileRec;
  fileRec.FileName = QStringLiteral("f.txt");
  EXPECT_THROW_MSG(form->_ReconImpStyle(fileRec, -1), "_ReconImpStyle #2, AConstraint=-1");
}

TEST_F(FileImportTest, FullNameNeedsTheStartFolderAndKeepsTheRoot) {
  Child(QStringLiteral("n"), 1);
  Open(QString());
  TqvNode* n = Row(QStringLiteral("n"));
  Rec(n)->FileName = QStringLiteral("x.txt");
  EXPECT_EQ(form->FullName(n), QString());  // no start folder
  // The path follows the folder the mapping was loaded from, not one typed since.
  form->edtStFolder->setText(QStringLiteral("  /data/in//  "));
  EXPECT_EQ(form->_CurPickedStFolder(), QStringLiteral("/data/in"));
  EXPECT_EQ(form->FullName(n), QString());
  form->_ReloadChild(form->StMapNode());
  n = Row(QStringLiteral("n"));
  Rec(n)->FileName = QStringLiteral("x.txt");
  EXPECT_EQ(form->FullName(n), QStringLiteral("/data/in/x.txt"));
  form->edtStFolder->setText(QStringLiteral("/"));
  EXPECT_EQ(form->_CurPickedStFolder(), QStringLiteral("/"));
  EXPECT_EQ(form->FullName(n), QStringLiteral("/data/in/x.txt"));
  EXPECT_EQ(tlFileImpFm::JoinPath(QStringLiteral("/"), QStringLiteral("x.txt")), QStringLiteral("/x.txt"));
  Rec(n)->FileName.clear();
  EXPECT_EQ(form->FullName(n), QString());  // a row without a file has no path
}

TEST_F(FileImportTest, SiblingsSortNodesBySibOrdThenFoldersThenFiles) {
  auto row = [](int AId, double ASibOrd, const char* ATitle, const char* AFile, bool AFolder) {
    TMappingRec r;
    r.NodeId = AId;
    r.SibOrd = ASibOrd;
    r.NodeTitle = QString::fromUtf8(ATitle);
    r.FileName = QString::fromUtf8(AFile);
    r.IsFolder = AFolder;
    return r;
  };
  const struct {
    TMappingRec A, B;
  } before[] = {
      {row(9, 5, "z", "", false), row(0, 0, "", "a", true)},     // a node before a new row
      {row(9, 1, "z", "", false), row(1, 2, "a", "", false)},    // sibling order first
      {row(2, 1, "A", "", false), row(1, 1, "a", "", false)},    // then the title as text
      {row(2, 1, "a", "x", false), row(1, 1, "a", "y", false)},  // then the file name
      {row(1, 1, "a", "x", false), row(2, 1, "a", "x", false)},  // then the node id
      {row(0, 0, "", "z", true), row(0, 0, "", "a", false)},     // folders before files
      {row(0, 0, "", "a", false), row(0, 0, "", "B", false)},    // names without case
  };
  for (const auto& c : before) {
    EXPECT_LT(TFileImportForm::CompareRows(c.A, c.B), 0)
        << c.A.NodeTitle.toStdString() << c.A.FileName.toStdString();
    EXPECT_GT(TFileImportForm::CompareRows(c.B, c.A), 0);
  }
  Child(QStringLiteral("second"), 2);
  Child(QStringLiteral("first"), 1);
  File(QStringLiteral("b.txt"));
  File(QStringLiteral("Z/x.txt"));
  File(QStringLiteral("A.txt"));
  Open(root);
  EXPECT_EQ(Rows(),
            QStringList({QStringLiteral("first||0"), QStringLiteral("second||0"), QStringLiteral("|Z|0"),
                         QStringLiteral("|A.txt|1"), QStringLiteral("|b.txt|1")}));
}

TEST_F(FileImportTest, AMissingFolderIsLoggedAndTheNodesStillShow) {
  Child(QStringLiteral("kept"), 1);
  // Opened before a folder is chosen, nothing is missing: no message with an empty path.
  Open(QString());
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("kept||0")}));
  EXPECT_FALSE(Log().contains(QStringLiteral("does not exist"))) << Log().toStdString();
  // A chosen folder that is gone is named.
  Open(root + QStringLiteral("/gone"));
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("kept||0")}));
  EXPECT_TRUE(Log().contains(QStringLiteral("The file or folder does not exist: ") + root + QStringLiteral("/gone")))
      << Log().toStdString();
  form->edtStFolder->setText(root + QStringLiteral("/gone"));
  RecordingPresenter boxes;
  EXPECT_THROW(form->btnLoadChildClick(), EAbort);
  ASSERT_EQ(boxes.boxes.size(), 1U);
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("Directory does not exist: ") + root + QStringLiteral("/gone"));
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("kept||0")}));  // unchanged
}

TEST_F(FileImportTest, ALinkBackUpTheTreeIsReadOnce) {
  File(QStringLiteral("sub/f.txt"));
  ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/sub/loop")));
  Open(root);
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("|sub|0")}));
  EXPECT_EQ(Rows(Row(QStringLiteral("sub"))), QStringList({QStringLiteral("|f.txt|1")}));
  EXPECT_EQ(form->FileCount(), 2);
}

TEST_F(FileImportTest, TheWindowLoadsFiltersPaintsAndSavesItsLog) {
  TEditorBM::InitEditorBM(true);
  Child(QStringLiteral("gone.doc"), 1);
  File(QStringLiteral("a.txt"));
  File(QStringLiteral("b.pdf"));
  File(QStringLiteral("sub/c.txt"));
  TFileImportForm& f = Open(QString());
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Import/Update node from file"));
  EXPECT_EQ(f.edtStNode->text(), QStringLiteral("Anchor"));
  EXPECT_TRUE(f.edtStNode->isReadOnly());
  EXPECT_EQ(f.cbbFileType->lineEdit()->placeholderText(), QStringLiteral("txt;pdf;doc"));
  QStringList heads;
  for (int i = 0; i < TFileImportForm::mcCount; ++i)
    heads << Model().headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(heads.join(u'|'),
            QStringLiteral("Node Title|File Name|Import Style|File Size|Date|Import Result|Error Message"));
  EXPECT_EQ(f.vstMapping->GetFieldName(2), QStringLiteral("ImportStyle"));
  EXPECT_EQ(f.tbiSetImpAll->GetDVV(QStringLiteral("Oper")).AsString(), QStringLiteral("ALL"));
  EXPECT_TRUE(f.btnImportAll->isEnabled());   // the lone node is a row of the start row
  EXPECT_FALSE(f.btnImportCur->isEnabled());  // no row focused

  // Load with a type filter: folders always pass, files by their extension.
  f.edtStFolder->setText(root);
  f.cbbFileType->setEditText(QStringLiteral(" ;TXT; "));
  EXPECT_EQ(f.ExtList(), QStringList({QStringLiteral("txt")}));
  QTest::mouseClick(f.btnLoadChild, Qt::LeftButton);
  EXPECT_EQ(Rows(), QStringList({QStringLiteral("gone.doc||0"), QStringLiteral("|sub|0"),
                                 QStringLiteral("|a.txt|1")}));
  EXPECT_EQ(f.cbbFileType->itemText(0), QStringLiteral("TXT"));  // remembered without the ";"
  f.vstMapping->SetFocusedNode(Row(QStringLiteral("a.txt")));
  EXPECT_FALSE(f.btnImportCur->isEnabled());  // a new row has no node to import into
  f.vstMapping->SetFocusedNode(Row(QStringLiteral("gone.doc")));
  EXPECT_TRUE(f.btnImportCur->isEnabled());

  // Texts, hints and the paint rules.
  TqvNode* a = Row(QStringLiteral("a.txt"));
  TqvNode* gone = Row(QStringLiteral("gone.doc"));
  TqvNode* sub = Row(QStringLiteral("sub"));
  EXPECT_EQ(f.vstMapping->Text(a, 0), QStringLiteral("<New Node>"));
  EXPECT_EQ(f.vstMapping->Text(a, 2), QStringLiteral("Import as RVF file"));
  EXPECT_EQ(f.vstMapping->Text(a, 3), TCU::GetSizeDesc(1));
  EXPECT_EQ(f.vstMapping->Text(a, 4).size(), 23);  // yyyy-mm-dd hh:nn:ss.zzz
  EXPECT_EQ(f.vstMapping->Text(sub, 3), QString());
  EXPECT_EQ(f.vstMapping->Text(gone, 0), QStringLiteral("gone.doc"));
  EXPECT_EQ(Model().data(Model().IndexOf(a, 1), Qt::ToolTipRole).toString(), QStringLiteral("a.txt"));
  auto style = [&](TqvNode* ANode, int AColumn) {
    QStyleOptionViewItem o;
    f.FDelegate->ApplyRules(Model().IndexOf(ANode, AColumn), o);
    return o;
  };
  EXPECT_EQ(style(gone, 0).palette.color(QPalette::Text), QColor(Qt::gray));  // style 0
  EXPECT_NE(style(a, 0).palette.color(QPalette::Text), QColor(Qt::gray));
  EXPECT_TRUE(style(sub, 1).font.bold());
  EXPECT_FALSE(style(a, 1).font.bold());
  Rec(gone)->NewImpStyle = isDelete;
  EXPECT_TRUE(style(gone, 0).font.strikeOut());
  EXPECT_EQ(style(gone, 1).palette.color(QPalette::Text), QColor(Qt::gray));
  EXPECT_NE(style(gone, 2).palette.color(QPalette::Text), QColor(Qt::gray));

  // The log page: its buttons show with it; Save Log offers "FileImpLog_" + stamp.
  f.show();
  f.pgcDetail->setCurrentWidget(f.shtPreview);
  EXPECT_FALSE(f.btnSaveLog->isVisible());
  f.pgcDetail->setCurrentWidget(f.shtLog);
  EXPECT_TRUE(f.btnSaveLog->isVisible());
  QString offered;
  const QString saved = dir.filePath(QStringLiteral("log.txt"));
  TEditorBM::SetSaveTextDialog([&](QString& AFile, bool& AUtf8) {
    offered = AFile;
    AFile = saved;
    AUtf8 = true;
    return true;
  });
  QTest::mouseClick(f.btnSaveLog, Qt::LeftButton);
  TEditorBM::SetSaveTextDialog(nullptr);
  EXPECT_TRUE(offered.startsWith(QStringLiteral("FileImpLog_"))) << offered.toStdString();
  QFile log(saved);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("file entries read.")));
  QTest::mouseClick(f.btnClearLog, Qt::LeftButton);
  EXPECT_TRUE(f.rvLog->toPlainText().isEmpty());
  f.close();
  form.reset();
  TEditorBM::InitEditorBM(false);
}

TEST_F(FileImportTest, ThePreviewShowsTheFocusedFileWhileItsPageIsShown) {
  File(QStringLiteral("a.txt"), "hello");
  File(QStringLiteral("sub/b.txt"));
  TFileImportForm& f = Open(root);
  f.resize(900, 700);
  f.show();
  f.vstMapping->SetFocusedNode(Row(QStringLiteral("a.txt")));
  EXPECT_FALSE(f.IdleHandler(TCU::TickCount64() + 1000));  // the Log page is shown: nothing asked
  f.pgcDetail->setCurrentWidget(f.shtPreview);
  ASSERT_TRUE(f.PreviewActive());
  const std::int64_t now = TCU::TickCount64();
  EXPECT_FALSE(f.IdleHandler(now));        // the first idle pass starts the wait
  EXPECT_TRUE(f.IdleHandler(now + 1000));  // then the preview is refreshed once
  EXPECT_EQ(f.FPrvwFrame->FilePath(), root + QStringLiteral("/a.txt"));
  // A folder previews nothing; the frame's own request (AM_NeedPreview) is served too.
  f.vstMapping->SetFocusedNode(Row(QStringLiteral("sub")));
  QCoreApplication::sendPostedEvents();
  f.FPrvwFrame->SendRePreviewMsg();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(f.IdleHandler(now + 2000));
  EXPECT_TRUE(f.IdleHandler(now + 3000));
  EXPECT_EQ(f.FPrvwFrame->FilePath(), QString());
  f.close();
}

TEST_F(FileImportTest, TheFolderButtonPutsThePickedFolderIntoTheBox) {
  RecordingDesktop desktop;
  Open(QStringLiteral("/data/in/"));
  desktop.chosen = root;
  form->edtStFolderButtonClick();
  ASSERT_EQ(desktop.calls.size(), 1);
  EXPECT_TRUE(desktop.calls[0].startsWith(QStringLiteral("selectfolder /data/in|Pick the starting folder|")));
  EXPECT_EQ(form->edtStFolder->text(), root);
}

TEST_F(FileImportTest, CancellingTheProgressStopsTheReadAndIsLogged) {
  for (int i = 0; i < 30; ++i) File(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0')));
  File(QStringLiteral("z/late.txt"));
  std::uint32_t tick = 0;
  const auto saved = TqvProgressDialog::SetTickSource([&tick] { return tick += 2000; });
  // The user cancels as soon as a step of the load shows the dialog.
  QTimer cancel;
  CancelWhenShown(cancel);
  cancel.start();
  Open(root);
  TqvProgressDialog::SetTickSource(saved);
  EXPECT_FALSE(TqvProgressDialog::GetIsRunning());  // closed at the end of the load
  EXPECT_EQ(form->FileCount(), 10);                 // the rows read so far stay
  EXPECT_EQ(Rows().size(), 10);
  EXPECT_TRUE(Log().contains(QStringLiteral("10 file entries read.")));
  EXPECT_TRUE(Log().contains(QStringLiteral("Operation cancelled by user")));
}

// ---- Editing the mapping: the cell editors, re-pairing a row, the popup commands.

namespace {

class MappingEditTest : public FileImportTest {
 protected:
  bool Editable(TqvNode* ANode, int AColumn) {
    return Model().flags(Model().IndexOf(ANode, AColumn)).testFlag(Qt::ItemIsEditable);
  }
  // What an accepted cell editor does.
  bool SetCell(TqvNode* ANode, int AColumn, const QVariant& AValue) {
    return Model().setData(Model().IndexOf(ANode, AColumn), AValue, Qt::EditRole);
  }
  // "name:style" of ANode and every row below it, in tree order (a row's name is its
  // file name, else its title).
  std::string Styles(TqvNode* ANode) {
    QStringList out;
    std::vector<TqvNode*> todo{ANode};
    while (!todo.empty()) {
      TqvNode* n = todo.back();
      todo.pop_back();
      const TMappingRec* r = Rec(n);
      out << QStringLiteral("%1:%2").arg(r->HasFile() ? r->FileName : r->NodeTitle).arg(r->NewImpStyle);
      for (TqvNode* c = Model().LastChild(n); c; c = Model().PrevSibling(c)) todo.push_back(c);
    }
    return out.join(u' ').toStdString();
  }
};

}  // namespace

TEST_F(MappingEditTest, OnlyTheStyleAndANodesFileAreEditedAndNeverOnTheStartRow) {
  Child(QStringLiteral("kept.txt"), 1);
  File(QStringLiteral("kept.txt"));
  File(QStringLiteral("new.txt"));
  Open(root);
  TqvNode* st = form->StMapNode();
  TqvNode* kept = Row(QStringLiteral("kept.txt"));
  TqvNode* fresh = Row(QStringLiteral("new.txt"));
  const struct {
    TqvNode* Node;
    int Column;
    bool Want;
  } cells[] = {{st, 1, false},  {st, 2, false},   {kept, 0, false},  {kept, 1, true},
               {kept, 2, true}, {kept, 3, false}, {fresh, 1, false}, {fresh, 2, true}};
  for (const auto& c : cells)
    EXPECT_EQ(Editable(c.Node, c.Column), c.Want)
        << Rec(c.Node)->FileName.toStdString() << " column " << c.Column;
  form->vstMappingNewText(st, TFileImportForm::mcImportStyle, 25);  // handed over anyway: refused
  EXPECT_EQ(Rec(st)->NewImpStyle, 0);

  QStringList keys, picks;
  TFileImportForm::ImportStyleLists(keys, picks);
  EXPECT_EQ(keys.join(u','), QStringLiteral("0,1,2,3,10,25"));
  EXPECT_EQ(picks.join(u'|'), QStringLiteral("|Import as RVF file|Import as MHT file|Import as Image|"
                                             "Import as Binary file|Delete Node"));
  // The combo leaves a code; a caption or a number as text is taken too.
  const struct {
    QVariant Value;
    int Want;
  } values[] = {{10, 10},
                {QStringLiteral("Import as MHT file"), 2},
                {QStringLiteral("25"), 25},
                {QString(), 0},  // the empty entry: not imported
                {3, 3},
                {0, 0}};
  for (const auto& v : values) {
    EXPECT_TRUE(SetCell(kept, TFileImportForm::mcImportStyle, v.Value)) << v.Value.toString().toStdString();
    EXPECT_EQ(Rec(kept)->NewImpStyle, v.Want) << v.Value.toString().toStdString();
  }
  RecordingPresenter boxes;
  EXPECT_FALSE(SetCell(kept, TFileImportForm::mcImportStyle, 4));
  EXPECT_FALSE(SetCell(kept, TFileImportForm::mcImportStyle, QStringLiteral("Import as PDF")));
  EXPECT_EQ(Rec(kept)->NewImpStyle, 0);
  ASSERT_EQ(boxes.boxes.size(), 2U);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("TImportStyleHelper.NodeType: 4")));
}

TEST_F(MappingEditTest, TheCellEditorsCommitThroughTheModel) {
  const TRowId docs = Child(QStringLiteral("docs"), 1);
  Child(QStringLiteral("a.txt"), 1, {}, docs);
  Child(QStringLiteral("c.txt"), 2, {}, docs);
  for (const char* n : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "docs/x.jpg", "docs/pics/p.jpg", "top.txt"})
    File(QString::fromUtf8(n));
  TFileImportForm& f = Open(root);
  f.cbbFileType->setEditText(QStringLiteral("txt"));  // the drop-down lists what the import reads
  f.btnLoadChildClick();
  f.resize(900, 700);
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  TqvNode* docsRow = Row(QStringLiteral("docs"));
  f.vstMapping->SetExpanded(docsRow, true);
  TqvNode* a = Row(QStringLiteral("a.txt"), docsRow);
  auto startEdit = [&](int AColumn) {
    const QModelIndex cell = Model().IndexOf(a, AColumn);
    f.vstMapping->setCurrentIndex(cell);
    f.vstMapping->edit(cell);
    QWidget* w = f.vstMapping->indexWidget(cell);
    if (w) w->setFocus();
    return w;
  };

  // The style combo: its key, not its caption, becomes the row's style; Esc keeps it.
  const struct {
    const char* Pick;
    Qt::Key Key;
    int Want;
  } picks[] = {{"Delete Node", Qt::Key_Return, 25},
               {"", Qt::Key_Return, 0},  // the empty entry: not imported
               {"Import as Binary file", Qt::Key_Escape, 0}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.Pick);
    auto* combo = qobject_cast<TVtComboBox*>(startEdit(TFileImportForm::mcImportStyle));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->objectName(), QStringLiteral("edtImportStyle"));
    EXPECT_EQ(combo->count(), 6);
    EXPECT_EQ(combo->maxVisibleItems(), 10);
    EXPECT_EQ(combo->Value().toInt(), Rec(a)->NewImpStyle);  // shows the row's style
    combo->setCurrentIndex(combo->findText(QString::fromUtf8(p.Pick)));
    QTest::keyClick(combo, p.Key);
    QApplication::processEvents();
    EXPECT_EQ(Rec(a)->NewImpStyle, p.Want);
    EXPECT_TRUE(f.vstMapping->hasFocus());  // Enter and Esc give the focus back to the tree
    EXPECT_EQ(f.vstMapping->indexWidget(Model().IndexOf(a, TFileImportForm::mcImportStyle)), nullptr);
  }

  // The file name: read-only; its drop-down lists the row's own folder through the type
  // filter with the current name preselected, and a pick re-pairs the row.
  auto* edit = qobject_cast<TVtTextEdit*>(startEdit(TFileImportForm::mcFileName));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_EQ(edit->text(), QStringLiteral("a.txt"));
  EXPECT_EQ(f.FileNameDDF(), nullptr);  // made on first use
  ASSERT_NE(edit->DropDownAction(), nullptr);
  edit->DropDownAction()->trigger();
  TFileListForm* ddf = f.FileNameDDF();
  ASSERT_NE(ddf, nullptr);
  EXPECT_EQ(ddf->parent(), &f);
  EXPECT_TRUE(ddf->isVisible());
  EXPECT_EQ(ddf->ListedNames(), QStringList({QStringLiteral("pics"), QStringLiteral("a.txt"),
                                             QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
  EXPECT_EQ(ddf->CurrentName(), QStringLiteral("a.txt"));
  QTest::keyClick(ddf->edtFilter, Qt::Key_Down);
  QTest::keyClick(ddf->edtFilter, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Rows(docsRow).join(u' ').toStdString(), "a.txt|b.txt|1 c.txt|c.txt|1 |pics|0 |a.txt|1");
  EXPECT_EQ(f.vstMapping->indexWidget(Model().IndexOf(a, TFileImportForm::mcFileName)), nullptr);

  // The same list again, now on the new name; Esc in it changes nothing.
  edit = qobject_cast<TVtTextEdit*>(startEdit(TFileImportForm::mcFileName));
  ASSERT_NE(edit, nullptr);
  edit->DropDownAction()->trigger();
  EXPECT_EQ(f.FileNameDDF(), ddf);
  EXPECT_EQ(ddf->CurrentName(), QStringLiteral("b.txt"));
  QTest::keyClick(ddf->edtFilter, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Rec(a)->FileName, QStringLiteral("b.txt"));

  // Backspace clears the name; Enter then unpairs the row, and the tree keeps the focus
  // though the window was locked while the row was re-paired. (The offscreen platform
  // leaves the closed list active: the window is activated again first.)
  ASSERT_EQ(f.vstMapping->indexWidget(Model().IndexOf(a, TFileImportForm::mcFileName)), edit);
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_TRUE(edit->text().isEmpty());
  QTest::keyClick(edit, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Rows(docsRow).join(u' ').toStdString(), "a.txt||0 c.txt|c.txt|1 |pics|0 |a.txt|1 |b.txt|1");
  EXPECT_TRUE(f.vstMapping->hasFocus());
  f.close();
}

TEST_F(MappingEditTest, ANewFileNameRepairsTheRowWithinItsFolder) {
  const TRowId docs = Child(QStringLiteral("docs"), 1);
  Child(QStringLiteral("kid"), 1, {}, Child(QStringLiteral("a.txt"), 1, {}, docs));  // a node below a file
  Child(QStringLiteral("c.txt"), 2, {}, docs);
  Child(QStringLiteral("n"), 3, {}, docs);  // a lone node
  Child(QStringLiteral("solo.txt"), 2);     // no lone node beside it
  for (const char* n : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "docs/pics/p.jpg", "solo.txt", "top.txt"})
    File(QString::fromUtf8(n));
  const struct {
    const char* Parent;  // "" the start row
    const char* Row;
    const char* Name;
    const char* Want;   // the parent's rows afterwards
    const char* Below;  // the edited row's rows afterwards
  } cases[] = {
      // The sibling without a node goes; the former file comes back as a new row.
      {"docs", "a.txt", "b.txt", "a.txt|b.txt|1 c.txt|c.txt|1 n||0 |pics|0 |a.txt|1", "kid||0"},
      // The sibling with a node keeps it, without its file.
      {"docs", "a.txt", "c.txt", "a.txt|c.txt|1 c.txt||0 n||0 |pics|0 |a.txt|1 |b.txt|1", "kid||0"},
      // A lone node takes a folder: its entries are read below it; no former file.
      {"docs", "n", "pics", "a.txt|a.txt|1 c.txt|c.txt|1 n|pics|1 |b.txt|1", "|p.jpg|3"},
      // An entry the mapping does not show is read from the folder.
      {"docs", "a.txt", "later.txt", "a.txt|later.txt|1 c.txt|c.txt|1 n||0 |pics|0 |a.txt|1 |b.txt|1",
       "kid||0"},
      // An empty name unpairs the row, with or without a lone node beside it.
      {"docs", "a.txt", "", "a.txt||0 c.txt|c.txt|1 n||0 |pics|0 |a.txt|1 |b.txt|1", "kid||0"},
      {"", "solo.txt", "", "docs|docs|0 solo.txt||0 |solo.txt|1 |top.txt|1", ""},
      // The name it has: nothing changes.
      {"docs", "a.txt", "a.txt", "a.txt|a.txt|1 c.txt|c.txt|1 n||0 |pics|0 |b.txt|1", "kid||0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Row) + " -> " + c.Name);
    QFile::remove(root + QStringLiteral("/docs/later.txt"));
    Open(root);
    File(QStringLiteral("docs/later.txt"), "later");  // after the load
    TqvNode* parent = *c.Parent ? Row(QString::fromUtf8(c.Parent)) : form->StMapNode();
    TqvNode* row = Row(QString::fromUtf8(c.Row), parent);
    // The focus is in another branch when the edit ends (Tab moved it on).
    TqvNode* top = Row(QStringLiteral("top.txt"));
    if (parent == form->StMapNode()) top = Row(QStringLiteral("a.txt"), Row(QStringLiteral("docs")));
    form->vstMapping->SetFocusedNode(top);
    const std::string topRows = Rows(top->Parent).join(u' ').toStdString();
    const qsizetype logFrom = Log().size();
    ASSERT_TRUE(SetCell(row, TFileImportForm::mcFileName, QString::fromUtf8(c.Name)));
    EXPECT_EQ(Rows(parent).join(u' ').toStdString(), c.Want);
    EXPECT_EQ(Rows(row).join(u' ').toStdString(), c.Below);
    // A file, or a row left without one, is no folder gone missing.
    EXPECT_FALSE(Log().mid(logFrom).contains(QStringLiteral("does not exist")))
        << Log().mid(logFrom).toStdString();
    // Nothing went to the focused row's folder.
    EXPECT_EQ(Rows(top->Parent).join(u' ').toStdString(), topRows);
    EXPECT_EQ(form->vstMapping->FocusedNode(), top);
    EXPECT_FALSE(Rec(row)->IsFolder && !*c.Name);  // never the folder itself as the file
  }
  TqvNode* d = Row(QStringLiteral("docs"));
  TqvNode* a = Row(QStringLiteral("a.txt"), d);
  EXPECT_EQ(Rec(a)->FileSize, 1);
  SetCell(a, TFileImportForm::mcFileName, QStringLiteral("later.txt"));
  EXPECT_EQ(Rec(a)->FileSize, 5);  // the file half read from the disk
  TqvNode* n = Row(QStringLiteral("n"), d);
  SetCell(n, TFileImportForm::mcFileName, QStringLiteral("pics"));
  EXPECT_EQ(Rows(n), QStringList({QStringLiteral("|p.jpg|3")}));

  // A name is an entry of the row's own folder, never a path.
  RecordingPresenter boxes;
  const QStringList before = Rows(d);
  for (const char* bad : {"../top.txt", "/etc/passwd", "..", "."})
    EXPECT_FALSE(SetCell(a, TFileImportForm::mcFileName, QString::fromUtf8(bad))) << bad;
  EXPECT_EQ(Rows(d), before);
  EXPECT_EQ(boxes.boxes.size(), 4U);
}

TEST_F(MappingEditTest, TheSubtreeCommandsSkipLoneNodes) {
  const TRowId docs = Child(QStringLiteral("docs"), 1);
  Child(QStringLiteral("gone"), 1, {}, docs);
  for (const char* n : {"docs/a.txt", "docs/x.xyz", "docs/sub/s.txt", "top.txt"}) File(QString::fromUtf8(n));
  Open(root);
  TqvNode* d = Row(QStringLiteral("docs"));
  Rec(Row(QStringLiteral("gone"), d))->NewImpStyle = isDelete;  // a lone node: the commands leave it
  form->vstMapping->SetFocusedNode(d);
  const struct {
    TDynPropsAction* Item;
    const char* Want;  // applied to what the case before left
  } steps[] = {
      {form->tbiSetImpAll, "docs:1 gone:25 sub:1 s.txt:1 a.txt:1 x.xyz:10"},
      {form->tbiSetNoImp, "docs:0 gone:25 sub:0 s.txt:0 a.txt:0 x.xyz:0"},  // the folder's whole subtree
      {form->tbiSetImpDef, "docs:0 gone:25 sub:0 s.txt:1 a.txt:1 x.xyz:0"},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(s.Item->isEnabled());
    s.Item->trigger();
    EXPECT_EQ(Styles(d), s.Want) << s.Item->text().toStdString();
    EXPECT_EQ(Rec(Row(QStringLiteral("top.txt")))->NewImpStyle, 1);  // outside the subtree
  }
  EXPECT_THROW_MSG(form->tbiSetImpClick(form->tbiLoadChild), "Invalid Sender, imp = -1 ");
  EXPECT_THROW_MSG(form->tbiSetImpClick(nullptr), "Invalid Sender, imp = -1 ");
}

TEST_F(MappingEditTest, DeleteNodeAndLoadSubFilesActOnTheFocusedRow) {
  Child(QStringLiteral("kept"), 1);
  for (const char* n : {"b.txt", "README", "sub/s.txt"}) File(QString::fromUtf8(n));
  TFileImportForm& f = Open(root);
  TDynPropsAction* const items[] = {f.tbiSetImpAll, f.tbiSetImpDef,     f.tbiSetNoImp,   f.tbiLoadChild,
                                    f.tbiDelBr,     f.tbiCloneImpStyle, f.tbiDelSameType};
  const struct {
    const char* Focus;  // "" none
    const char* Enabled;
  } rules[] = {
      {"", "0000000"}, {"b.txt", "1110111"}, {"README", "1110100"}, {"sub", "1111100"}, {"kept", "1110100"}};
  for (const auto& r : rules) {
    f.vstMapping->SetFocusedNode(*r.Focus ? Row(QString::fromUtf8(r.Focus)) : nullptr);
    QString enabled;
    for (TDynPropsAction* a : items) enabled += a->isEnabled() ? u'1' : u'0';
    EXPECT_EQ(enabled, QString::fromUtf8(r.Enabled)) << r.Focus;
  }
  // A row without a node is struck out too; only the focused row changes.
  TqvNode* b = Row(QStringLiteral("b.txt"));
  f.vstMapping->SetFocusedNode(b);
  f.tbiDelBr->trigger();
  EXPECT_EQ(Rec(b)->NewImpStyle, isDelete);
  QStyleOptionViewItem o;
  f.FDelegate->ApplyRules(Model().IndexOf(b, 0), o);
  EXPECT_TRUE(o.font.strikeOut());
  TqvNode* sub = Row(QStringLiteral("sub"));
  f.vstMapping->SetFocusedNode(sub);
  f.tbiDelBr->trigger();
  EXPECT_EQ(Styles(sub), "sub:25 s.txt:1");
  EXPECT_EQ(Rec(Row(QStringLiteral("README")))->NewImpStyle, 0);

  File(QStringLiteral("sub/t.txt"));
  f.tbiLoadChild->trigger();
  EXPECT_EQ(Rows(sub), QStringList({QStringLiteral("|s.txt|1"), QStringLiteral("|t.txt|1")}));
}

TEST_F(MappingEditTest, CloneAndDeleteTheSameTypeMatchExtensionsIgnoringCase) {
  for (const char* n : {"A.JPG", "c.png", "sub/b.jpg", "x.jpg/in.txt"}) File(QString::fromUtf8(n));
  Open(root);
  TqvNode* a = Row(QStringLiteral("A.JPG"));
  TqvNode* st = form->StMapNode();
  form->vstMapping->SetFocusedNode(a);
  SetCell(a, TFileImportForm::mcImportStyle, isBinary);
  RecordingPresenter boxes;
  boxes.answers = {IDNO, IDYES, IDYES};
  const struct {
    TDynPropsAction* Item;
    const char* Box;
    const char* Want;
  } steps[] = {
      {form->tbiCloneImpStyle,
       "Are you sure to copy the current file's import style to all the same type files?",
       "sub:0 b.jpg:3 x.jpg:0 in.txt:1 A.JPG:10 c.png:3"},  // answered No
      {form->tbiCloneImpStyle,
       "Are you sure to copy the current file's import style to all the same type files?",
       "sub:0 b.jpg:10 x.jpg:0 in.txt:1 A.JPG:10 c.png:3"},  // a folder is no file of the type
      {form->tbiDelSameType, "Are you sure to delete all files with the same extension?",
       "sub:0 b.jpg:25 x.jpg:0 in.txt:1 A.JPG:25 c.png:3"},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].Item->trigger();
    ASSERT_EQ(boxes.boxes.size(), i + 1);
    EXPECT_EQ(boxes.boxes[i].text, QString::fromUtf8(steps[i].Box));
    EXPECT_EQ(Styles(st).substr(Styles(st).find(' ') + 1), steps[i].Want) << i;
  }
}
