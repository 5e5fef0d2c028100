// The node operations of the docbase module and the node cloner, on a notebase and a
// kenbase made from the template (the kenbase keeps its bodies in extended storage).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include "CancelledProgress.h"
#include "TestDocbaseBM.h"
#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "bus/qvGSvc.h"
#include "db/qvSQLite3.h"
#include "db/qvSQLite3Req.h"
#include "stores/qvBlobRW.h"
#include "tlDocbaseBM.h"
#include "tlDocbaseTemplate.h"
#include "tlKenCloner.h"
#include "tlKenNode.h"
#include "tlUniRowId.h"
#include "ui/qvProgDlg.h"
#include "ui/qvTreeModel.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"

namespace {

// Comments of both bases sit in one table of the notebase, told apart by the GUID of the base, so
// the two GUIDs must differ. Being fixed, they also let the tests spell out the expected link
// texts.
const QString kNoteGuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kKenGuid = QStringLiteral("{99999999-8888-7777-6666-555555555555}");
// SetUp makes this the GUID of the running computer, so a test can create anchors that belong to
// it and others that do not.
const QString kCompGuid = QStringLiteral("{C0C0C0C0-1111-2222-3333-444444444444}");

// Row ids are bound to SQL parameters as 64-bit integers; the cast picks that argument type
// explicitly.
std::int64_t I(TRowId AId) { return static_cast<std::int64_t>(AId); }

// Every test gets two fresh bases: note is the notebase, ken a kenbase. Their modules do the work,
// while nb and kb are used to prepare rows, plant failing triggers and read back results with
// plain SQL. Comments of either base are rows of nb, so an operation on ken often has to change
// both files, and many tests check that the two stay in step after an error or a cancel.
class NodeOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open(note, QStringLiteral("notes.znb"), kNoteGuid, QStringLiteral("Notes"));
    open(ken, QStringLiteral("ken.znb"), kKenGuid, QStringLiteral("Kenbase"));
    // The files the tests store as bodies are 200 bytes long, well above this value of 10, so the
    // kenbase puts them into its external storage. Raising it above 200 would stop the clone tests
    // from covering that path.
    ken.Docbase()->Execute2(QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=10 where FN_DBSID=1"));
    nb = note.Docbase();
    kb = ken.Docbase();
    // The main database and the notebase module are process-wide settings. They are set after both
    // bases are open, because nb is null until then.
    gsvc.SetMainDB(nb);
    TDocbaseBM::NotebaseBM() = &note;
    TDocbaseBM::SetCompGuidSource([] { return kCompGuid; });
  }
  // The modules are members of the fixture and die after this method, so the global pointers are
  // cleared here. Otherwise the next test would start with pointers to destroyed objects.
  void TearDown() override {
    TDocbaseBM::SetCompGuidSource({});
    TDocbaseBM::NotebaseBM() = nullptr;
    gsvc.SetMainDB(nullptr);
  }
  // Writes a template file, connects to it and then registers its identity, in that order because
  // RegisterSelf works on the connected base. AGuid is stored as given, which lets a test create a
  // base with a malformed GUID. AName must be new within a test, since all files share one
  // directory.
  void open(TTestDocbaseBM& ABM, const QString& AName, const QString& AGuid, const QString& ATitle) {
    const QString file = dir.filePath(AName);
    tlDocbaseTemplate::WriteTemplate(file);
    ABM.ConnectDocbase(file, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), AGuid);
    summary.SetValue(QStringLiteral("FN_DBTYPE"), 1);
    summary.SetValue(QStringLiteral("FC_NAME"), ATitle);
    summary.SetValue(QStringLiteral("FC_NAME2"), ATitle);
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    ABM.RegisterSelf(summary);
  }
  // The true asks QueryValue for the first column as a plain value. Calls that pass false instead
  // get a row, whose columns are read with ArrGet.
  static TVariant fv(TSqlDatabase* ADb, const QString& ASql, const TVarRecs& AArgs) {
    return ADb->QueryValue(ASql, {}, true, AArgs);
  }
  // The node type is the low byte of FN_ATTRIBX. The mask drops the higher bits, so a node with
  // 0x300 set as well still reports its bare type.
  static int typeOf(TSqlDatabase* ADb, TRowId AId) {
    return static_cast<int>(fv(ADb, QStringLiteral("select FN_ATTRIBX & 255 from TB_KENNODE where FN_NODEID=?"), {I(AId)}).AsInt64());
  }
  static bool exists(TSqlDatabase* ADb, TRowId AId) {
    return ADb->Exists(QStringLiteral("select 1 from TB_KENNODE where FN_NODEID=?"), {}, {I(AId)}) > 0;
  }
  // The row goes into nb whichever base AGuid names. Row ids of the two bases may coincide, so
  // GUID and row id together identify the commented node.
  void addComment(const QString& AGuid, TRowId ARowId, const QString& ALabel) {
    nb->Execute2(QStringLiteral("insert into TB_COMMENT (FG_DBGUID,FN_ROWID,FC_LABEL) values (?,?,?)"), {},
                 {AGuid, I(ARowId), ALabel});
  }
  bool hasComment(const QString& AGuid, TRowId ARowId) {
    return nb->Exists(QStringLiteral("select 1 from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"), {}, {AGuid, I(ARowId)}) > 0;
  }

  // A branch Root > (C1 > G1, C2, C3) in ABM; C1 has a body, an attachment and a
  // comment with a postil.
  TRowId makeBranch(TTestDocbaseBM& ABM, const QString& AGuid) {
    // The order numbers 1, 2 and 3 below the root fix the sequence in which the children are
    // copied. The tests that stop at C2 or C3 rely on it.
    const TRowId root = ABM.NewKenNode(0, QStringLiteral("Root"), 1, ntFolder, QString());
    const TRowId c1 = ABM.NewKenNode(root, QStringLiteral("C1"), 1, ntDocRvf, QString());
    ABM.NewKenNode(c1, QStringLiteral("G1"), 1, ntDocRvf, QString());
    ABM.NewKenNode(root, QStringLiteral("C2"), 2, ntDocRvf, QString());
    ABM.NewKenNode(root, QStringLiteral("C3"), 3, ntDocRvf, QString());
    const QString file = dir.filePath(QStringLiteral("c1.txt"));
    {
      // The inner block closes the file, which writes out the buffered 200 bytes before the blob
      // calls read it.
      QFile f(file);
      if (!f.open(QIODevice::WriteOnly)) ADD_FAILURE() << "c1.txt";
      f.write(QByteArray(200, 'c'));
    }
    ABM.NewBlobFrFile(QString(), c1, QStringLiteral("FN_NODEDATA"), 0, file);
    // An attachment's owner string names the table and row without a column. The body's owner
    // string also names FN_NODEDATA, which is how the two kinds of blob are told apart.
    ABM.NewAttachments(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), c1), {file});
    addComment(AGuid, c1, QStringLiteral("3"));
    // LastInsertRowID must be read directly after addComment, before another insert on nb replaces
    // it. The postil is stored through note even when ABM is the kenbase, because the comment row
    // is in the notebase.
    note.NewBlobFrFile(QStringLiteral("TB_COMMENT"), static_cast<TRowId>(nb->LastInsertRowID()),
                       QStringLiteral("FN_POSTIL"), 0, file);
    return root;
  }
  // The nodes, blobs and comments of both bases, a line per row.
  std::string contents() {
    QStringList rows;
    for (TSqlDatabase* db : {nb, kb}) {
      QStringList part;
      // In SQL, joining text with NULL gives NULL, so a node without a body would lose its whole
      // line; ifnull prevents that. The sort is by text rather than by number, which is enough to
      // make two snapshots comparable.
      db->QueryList(QStringLiteral("select FN_NODEID||' '||FN_PNODEID||' '||FC_TITLE||' '||ifnull(FN_NODEDATA,'') "
                                   "from TB_KENNODE order by 1"),
                    {}, part, 0);
      rows += part;
      db->QueryList(QStringLiteral("select FN_BLOBID||' '||ifnull(FC_OWNER,'') from TB_BLOB order by 1"), {}, part,
                    0);
      rows += part;
    }
    QStringList part;
    // Comments are read from nb alone, as it holds those of both bases.
    nb->QueryList(QStringLiteral("select FG_DBGUID||' '||FN_ROWID||' '||ifnull(FC_LABEL,'')||' '||"
                                 "ifnull(FN_POSTIL,'') from TB_COMMENT order by 1"),
                  {}, part, 0);
    return (rows + part).join(u'\n').toStdString();
  }

  // Members are destroyed in reverse order, so the directory, declared first, goes after the
  // modules that have files open in it.
  QTemporaryDir dir;
  TTestDocbaseBM note, ken;
  // These point to databases that belong to note and ken and must not be deleted here.
  TSqlDatabase* nb = nullptr;
  TSqlDatabase* kb = nullptr;
};

TEST_F(NodeOpsTest, NewNodesAndLinkTexts) {
  const TRowId folder = note.NewKenNode(0, QStringLiteral("Folder"), 5.5, ntFolder, QString());
  EXPECT_EQ(typeOf(nb, folder), ntFolder);
  // Empty extra data is stored as NULL and not as an empty string.
  EXPECT_TRUE(note.LoadNodeFV(folder, QStringLiteral("FC_XDATA"), false).IsNull());
  EXPECT_EQ(note.LoadNodeFV(folder, QStringLiteral("FN_VISUALX"), false).AsInt64(),
            TKenNodeTypeHelper::DefaultIconIndex(ntFolder));

  const TGuid kenGuid = qvTypes::Create(kKenGuid);
  // The row id decides the kind of link: 12 gives a shortcut to a node, 0 an anchor for the whole
  // base. No node 12 is created here, so the target need not exist.
  const TRowId shortcut = ken.NewLinkNode(0, 1, QStringLiteral("To 12"), kenGuid, 12);
  EXPECT_EQ(typeOf(kb, shortcut), ntNodeShortcut);
  EXPECT_EQ(ken.GetXData(shortcut, QString()), QStringLiteral("|RefUri=") + kKenGuid + QStringLiteral("/12|"));
  const TRowId anchor = note.NewLinkNode(folder, 1, QStringLiteral("Kenbase"), kenGuid, 0);
  EXPECT_EQ(typeOf(nb, anchor), ntKbAnch);
  EXPECT_TRUE(note.GetXData(anchor, QString()).endsWith(QStringLiteral("/0|")));
  // An anchor is accepted in the notebase but refused in a kenbase, although the shortcut above
  // was allowed there.
  EXPECT_THROW(ken.NewLinkNode(0, 1, QStringLiteral("Anchor"), kenGuid, 0), EVerifyException);
  const auto before = kb->CountTable(QStringLiteral("TB_KENNODE"));
  // A link without a base GUID fails. The unchanged count shows that no node without a target is
  // left behind.
  EXPECT_ANY_THROW(ken.NewLinkNode(0, 1, QStringLiteral("No target"), TGuid(), 3));
  EXPECT_EQ(kb->CountTable(QStringLiteral("TB_KENNODE")), before);

  // Extra data items and single columns.
  note.SetXData(folder, QStringLiteral("ImpStyle"), QStringLiteral("1"));
  EXPECT_EQ(note.GetXData(folder, QStringLiteral("ImpStyle")), QStringLiteral("1"));
  // An empty value removes the item. ImpStyle was the last one, so the column returns to NULL
  // instead of keeping empty delimiters.
  note.SetXData(folder, QStringLiteral("ImpStyle"), QString());
  EXPECT_TRUE(note.LoadNodeFV(folder, QStringLiteral("FC_XDATA"), false).IsNull());
  note.UpdateNodeFV(folder, QStringLiteral("FC_TITLE"), QStringLiteral("Renamed"));
  EXPECT_EQ(note.LoadNodeFV(folder, QStringLiteral("FC_TITLE"), false).AsString(), QStringLiteral("Renamed"));
  EXPECT_TRUE(note.HasChildren(folder));
  EXPECT_FALSE(note.HasChildren(anchor));

  TqvGuard guard;
  TSqlRequest* hint = note.QueryHintData(folder, guard);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->FVS(0), QStringLiteral("Renamed"));
  // An id without a row gives a null pointer, not an empty request, so a caller has to test the
  // pointer before reading columns.
  TqvGuard guard2;
  EXPECT_EQ(note.QueryHintData(424242, guard2), nullptr);
}

TEST_F(NodeOpsTest, LoadChildNodeFillsOneLevel) {
  TqvTreeModel tree;
  TKenNodeRec::PrepareTree(tree);
  const TRowId folder = note.NewKenNode(0, QStringLiteral("Folder"), 1, ntFolder, QString());
  // B is created before A but has the higher order number. Finding A first below therefore proves
  // that children are sorted by FF_SIBORD and not by id.
  const TRowId b = note.NewKenNode(folder, QStringLiteral("B"), 2, ntDocRvf, QString());
  const TRowId a = note.NewKenNode(folder, QStringLiteral("A"), 1, ntDocRvf, QString());
  note.NewKenNode(b, QStringLiteral("B1"), 1, ntDocRvf, QString());
  note.NewLinkNode(folder, 3, QStringLiteral("Anchor"), qvTypes::Create(kKenGuid), 0);

  TqvNode* top = tree.AddChild(nullptr);
  note.LoadNode(&tree, tree.IndexOf(top), folder);
  EXPECT_EQ(TKenNodeRec::OfTreeNode(tree, top)->FTitle, QStringLiteral("Folder"));
  // The count covers direct children: A, B and the anchor make 3. B1 is not loaded and shows up
  // merely as the expandable state of B.
  EXPECT_EQ(note.LoadChildNode(&tree, tree.IndexOf(top), folder), 3);
  ASSERT_EQ(tree.ChildCount(top), 3);
  const TKenNodeRec* first = TKenNodeRec::OfTreeNode(tree, tree.FirstChild(top));
  EXPECT_EQ(first->FNodeID, a);
  EXPECT_EQ(first->FOwnerDBBM, &note);
  EXPECT_FALSE(tree.HasChildren(tree.FirstChild(top)));
  EXPECT_TRUE(tree.HasChildren(tree.NextSibling(tree.FirstChild(top))));  // B has B1
  // The anchor has no child rows in this base and is still expandable, while A without children is
  // not.
  EXPECT_TRUE(tree.HasChildren(tree.LastChild(top)));                     // the anchor

  // "This Computer Files": this computer's enrolled bases only, by drive letter.
  auto fib = [&](const QString& ATitle, const QString& AComp, bool AEnrolled) {
    // All these anchors get the same order number 1, so the order checked below has to come from
    // the drive letter in the title.
    const TRowId id = note.NewKenNode(-92, ATitle, 1, ntFibAnch, QString());
    nb->Execute2(QStringLiteral("update TB_KENNODE set FC_SOURCE=?, FD_ENROLLDATE=? where FN_NODEID=?"), {},
                 {AComp, AEnrolled ? TVarRec(QStringLiteral("2026-01-01 00:00:00")) : TVarRec(TVariant::Null()), I(id)});
    // A child row would make an ordinary node expandable. The check at the end of this block shows
    // that the loaded drive anchors stay closed all the same.
    note.NewKenNode(id, QStringLiteral("inside"), 1, ntFolder, QString());
  };
  fib(QStringLiteral("E:"), kCompGuid, true);
  fib(QStringLiteral("C:"), kCompGuid, true);
  fib(QStringLiteral("D:"), kCompGuid, false);
  fib(QStringLiteral("A:"), kKenGuid, true);
  fib(QStringLiteral("F:"), QStringLiteral("' or 1=1 --"), true);
  TqvNode* comp = tree.AddChild(nullptr);
  // Two of five anchors remain. D: is not enrolled, and A: and F: carry a source other than this
  // computer's GUID. E: was created before C:, yet C: comes first.
  EXPECT_EQ(note.LoadChildNode(&tree, tree.IndexOf(comp), -92), 2);
  EXPECT_EQ(TKenNodeRec::OfTreeNode(tree, tree.FirstChild(comp))->FTitle, QStringLiteral("C:"));
  EXPECT_EQ(TKenNodeRec::OfTreeNode(tree, tree.LastChild(comp))->FTitle, QStringLiteral("E:"));
  EXPECT_FALSE(tree.HasChildren(tree.FirstChild(comp)));

  TqvNode* leaf = tree.FirstChild(top);
  // The flag is set wrongly on purpose. Loading finds no children and has to clear it, so a node
  // whose children have vanished does not stay expandable.
  tree.SetHasChildren(leaf, true);
  EXPECT_EQ(note.LoadChildNode(&tree, tree.IndexOf(leaf), a), 0);
  EXPECT_FALSE(tree.HasChildren(leaf));
}

TEST_F(NodeOpsTest, TargetDescriptionsAndTheRecycleBin) {
  // Five times ten characters plus seven make 57. The prefix of a dot and two backslashes adds
  // three, which gives the 60 asserted below.
  const QString title57 = QStringLiteral("0123456789").repeated(5) + QStringLiteral("ABCDEFG");
  const TRowId n = note.NewKenNode(0, title57, 1, ntDocRvf, QString());
  const QString full = QStringLiteral(".\\\\") + title57;  // 60 characters
  ASSERT_EQ(full.size(), 60);
  const QString cut = note.GetTargetDesc(true, n, 40);
  // The limit includes the dots: 11 characters from the start, 3 dots and 26 from the end make 40.
  // The end gets the larger share, so the target's own title is more likely to survive.
  EXPECT_EQ(cut, full.left(11) + QStringLiteral("...") + full.right(26));
  EXPECT_EQ(cut.size(), 40);
  // A text exactly as long as the limit is left whole.
  EXPECT_EQ(note.GetTargetDesc(true, n, 60), full);
  const TRowId sub = note.NewKenNode(n, QStringLiteral("Sub"), 1, ntDocRvf, QString());
  // Node 0 stands for the base itself and yields its title and the double backslash alone. With
  // false the path starts with that title, with true it starts with a dot.
  EXPECT_EQ(ken.GetTargetDesc(false, 0, 100), QStringLiteral("Kenbase\\\\"));
  EXPECT_EQ(note.GetTargetDesc(false, sub, 200), QStringLiteral("Notes\\\\") + title57 + QStringLiteral("\\Sub"));
  // An id that has no row gets this fixed text, unlike a node in the bin, whose description below
  // still names its address.
  EXPECT_EQ(note.GetTargetDesc(true, 777777, 40), QStringLiteral("Invalid Link"));

  // Only n is given a new parent. Sub keeps its own parent and counts as deleted because its chain
  // of parents now ends in the bin.
  note.MoveNodeRow(n, -95, 1);
  EXPECT_TRUE(note.IsDeletedNode(sub));
  EXPECT_EQ(note.GetTargetDesc(true, sub, 40),
            QStringLiteral("Target node missed: ") + TUniRowId::UriStr(qvTypes::Create(kNoteGuid), sub));
  // A kenbase has no recycle bin of its own for this question.
  const TRowId kn = ken.NewKenNode(-95, QStringLiteral("gone"), 1, ntDocRvf, QString());
  EXPECT_FALSE(ken.IsDeletedNode(kn));
}

TEST_F(NodeOpsTest, MovesTurnAnchorsIntoShortcutsOnlyInTheBinAndRefuseCycles) {
  const TRowId folder = note.NewKenNode(0, QStringLiteral("Folder"), 1, ntFolder, QString());
  const TRowId anchor = note.NewLinkNode(folder, 1, QStringLiteral("Kenbase"), qvTypes::Create(kKenGuid), 0);
  // Extra bits are set above the low byte of both columns. They let the test see that turning the
  // anchor into a shortcut replaces the low byte and nothing else.
  nb->Execute2(QStringLiteral("update TB_KENNODE set FN_ATTRIBX = FN_ATTRIBX | 0x300, FN_VISUALX = FN_VISUALX | 0x500 "
                              "where FN_NODEID=?"), {}, {I(anchor)});
  const TRowId other = note.NewKenNode(0, QStringLiteral("Other"), 2, ntFolder, QString());
  const TRowId child = note.NewKenNode(folder, QStringLiteral("Child"), 2, ntFolder, QString());

  // A move inside one base keeps the row and returns the same id. The anchor moves along below its
  // folder and stays an anchor, since the new place is outside the bin.
  EXPECT_EQ(note.MoveNodeRow(folder, other, 7), folder);
  EXPECT_EQ(typeOf(nb, anchor), ntKbAnch);
  EXPECT_EQ(fv(nb, QStringLiteral("select FF_SIBORD from TB_KENNODE where FN_NODEID=?"), {I(folder)}).AsDouble(), 7.0);

  // The tree is now Other > Folder > Child. Putting Other under Child would cut the ring off from
  // the top level, so the move is refused and Other keeps parent 0.
  EXPECT_THROW(note.MoveNodeRow(other, child, 1), EVerifyException);   // under its descendant
  EXPECT_THROW(note.MoveNodeRow(folder, folder, 1), EVerifyException);  // under itself
  EXPECT_EQ(fv(nb, QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID=?"), {I(other)}).AsInt64(), 0);

  const TRowId binFolder = note.NewKenNode(-95, QStringLiteral("Deleted"), 1, ntFolder, QString());
  // The anchor is two levels below the moved node, and the target is a folder in the bin rather
  // than the bin itself. The conversion must therefore search the whole subtree and recognise the
  // bin through the target's parents.
  note.MoveNodeRow(other, binFolder, 1);
  EXPECT_EQ(typeOf(nb, anchor), ntNodeShortcut);
  const TVariant row = nb->QueryValue(QStringLiteral("select FN_ATTRIBX, FN_VISUALX from TB_KENNODE where FN_NODEID=?"),
                                      {}, false, {I(anchor)});
  // The marker bits 0x300 are still there and the low byte now holds the shortcut type. The icon
  // column is checked the same way with 0x500.
  EXPECT_EQ(row.ArrGet(0).AsInt64(), 0x300 | ntNodeShortcut);
  EXPECT_EQ(row.ArrGet(1).AsInt64(), 0x500 | TKenNodeTypeHelper::DefaultIconIndex(ntNodeShortcut));
  note.MoveNodeRow(other, 0, 1);
  EXPECT_EQ(typeOf(nb, anchor), ntNodeShortcut);  // stays a shortcut
}

// A statement failing in the middle of a move into the bin (the disk full when the anchor
// is rewritten) leaves the node where it was, its anchor live outside the bin.
TEST_F(NodeOpsTest, AMoveIntoTheBinThatFailsPartWayLeavesTheNodeWhereItWas) {
  const TRowId folder = note.NewKenNode(0, QStringLiteral("Folder"), 1, ntFolder, QString());
  const TRowId anchor = note.NewLinkNode(folder, 1, QStringLiteral("Kenbase"), qvTypes::Create(kKenGuid), 0);
  // The trigger fires for updates that set FN_ATTRIBX, so changing the parent gets through and
  // rewriting the anchor's type fails. It is a temporary trigger and exists only on this
  // connection, so it has to be created through nb.
  nb->Execute2(
      QStringLiteral("create temp trigger tr_test_full before update of FN_ATTRIBX on TB_KENNODE "
                     "begin select raise(abort, 'database or disk is full'); end"));
  EXPECT_ANY_THROW(note.MoveNodeRow(folder, -95, 1));
  EXPECT_EQ(
      fv(nb, QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID=?"), {I(folder)}).AsInt64(),
      0);
  EXPECT_EQ(typeOf(nb, anchor), ntKbAnch);
  EXPECT_FALSE(nb->TransactionActive());
  // With the trigger gone the same move succeeds, so the failed attempt left neither a lock nor a
  // half-changed row in its way.
  nb->Execute2(QStringLiteral("drop trigger tr_test_full"));
  note.MoveNodeRow(folder, -95, 1);
  EXPECT_TRUE(note.IsDeletedNode(anchor));
  EXPECT_EQ(typeOf(nb, anchor), ntNodeShortcut);
}

TEST_F(NodeOpsTest, DeleteIsDepthFirstAndSparesProtectedNodes) {
  const TRowId n = ken.NewKenNode(0, QStringLiteral("N"), 1, ntFolder, QString());
  const TRowId c = ken.NewKenNode(n, QStringLiteral("C"), 1, ntFolder, QString());
  const TRowId g = ken.NewKenNode(c, QStringLiteral("G"), 1, ntDocRvf, QString());
  // This type is protected: the node survives the deletion of everything around it.
  const TRowId fibNode = ken.NewKenNode(n, QStringLiteral("X:"), 2, ntFibAnch, QString());
  addComment(kKenGuid, n, QStringLiteral("1"));
  addComment(kKenGuid, c, QStringLiteral("2"));
  addComment(kKenGuid, g, QStringLiteral("3"));
  // The row id equals that of C in the kenbase but the GUID is the notebase's. It must outlast the
  // deletion of C, which fails if comments are removed by row id alone.
  addComment(kNoteGuid, c, QStringLiteral("other base, same id"));

  // With true the node itself and its comment stay and the levels below go. C and G are removed
  // with their comments, while the protected X: is passed over without an error.
  ken.DeleteNodeRow(n, true);
  EXPECT_TRUE(exists(kb, n));
  EXPECT_TRUE(hasComment(kKenGuid, n));
  EXPECT_FALSE(exists(kb, c));
  EXPECT_FALSE(exists(kb, g));
  EXPECT_FALSE(hasComment(kKenGuid, c));
  EXPECT_FALSE(hasComment(kKenGuid, g));
  EXPECT_TRUE(hasComment(kNoteGuid, c));
  EXPECT_TRUE(exists(kb, fibNode));

  // Named directly, the bin and a protected anchor cause an exception. Below a node being deleted
  // they are skipped silently instead, as the checks around this one show.
  EXPECT_THROW(ken.DeleteNodeRow(-95, false), EVerifyException);
  EXPECT_THROW(ken.DeleteNodeRow(fibNode, false), EVerifyException);
  // A system node below a deleted one stays.
  kb->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=-90"), {}, {I(n)});
  ken.DeleteNodeRow(n, false);
  EXPECT_FALSE(exists(kb, n));
  EXPECT_FALSE(hasComment(kKenGuid, n));
  EXPECT_TRUE(exists(kb, -90));
  EXPECT_TRUE(exists(kb, fibNode));

  // A crafted database GUID never reaches SQL text: it is refused.
  TTestDocbaseBM crafted;
  open(crafted, QStringLiteral("crafted.znb"), QStringLiteral("x' or '1'='1"), QStringLiteral("Crafted"));
  // Creating a node still works in such a base. It is deleting and copying, which look up comments
  // by the GUID, that have to refuse it.
  const TRowId m = crafted.NewKenNode(0, QStringLiteral("M"), 1, ntFolder, QString());
  EXPECT_THROW(crafted.DeleteNodeRow(m, false), EVerifyException);
  EXPECT_TRUE(exists(crafted.Docbase(), m));
  // This comment belongs to another base. It would be among the rows hit if the quote in the GUID
  // ended a string inside a delete statement.
  EXPECT_TRUE(hasComment(kNoteGuid, c));
  EXPECT_THROW(note.CopyNodeRow(crafted.Docbase(), m, 0, 1, false, nullptr), EVerifyException);
  // Connecting to such a file again is refused.
  TTestDocbaseBM again;
  EXPECT_THROW(again.ConnectDocbase(dir.filePath(QStringLiteral("crafted.znb")), true), EVerifyException);
  // After a refused connection the module holds no database, so a caller cannot go on working with
  // the file by mistake.
  EXPECT_EQ(again.Docbase(), nullptr);
}

TEST_F(NodeOpsTest, CloneWithinOneBaseKeepsOriginAndOrder) {
  const TRowId root = note.NewKenNode(0, QStringLiteral("Root"), 1, ntFolder, QString());
  // C2 comes first by id and C1 by order number, so the list of the copied children tells which of
  // the two the clone preserves.
  const TRowId c2 = note.NewKenNode(root, QStringLiteral("C2"), 20, ntDocRvf, QString());
  const TRowId c1 = note.NewKenNode(root, QStringLiteral("C1"), 10, ntDocRvf, QString());
  // C1 gets a foreign origin and a password. The copy has to keep the origin, since the node came
  // from elsewhere, but must not take over the password.
  nb->Execute2(QStringLiteral("update TB_KENNODE set FG_ORIGBASE=?, FC_NODEPW='secret' where FN_NODEID=?"), {},
               {kKenGuid, I(c1)});
  // Copying into its own subtree copies each source node once.
  QStringList peers;
  // The new root becomes a child of the node being copied. A walk that picked it up would go on
  // copying its own output, so the 3 peers expected below, for Root, C1 and C2, prove that it does
  // not.
  const TCopyNodeResult r = note.CopyNodeRow(nb, root, root, 99, true, &peers);
  ASSERT_FALSE(r.CancelledByUser);
  ASSERT_NE(r.NewRootId, 0);
  EXPECT_NE(r.NewRootId, root);
  // The order number passed in, 99, applies to the new root; the children keep their own 10 and
  // 20.
  EXPECT_EQ(fv(nb, QStringLiteral("select FF_SIBORD from TB_KENNODE where FN_NODEID=?"), {I(r.NewRootId)}).AsDouble(), 99.0);
  QStringList kids;
  nb->QueryList(QStringLiteral("select FC_TITLE from TB_KENNODE where FN_PNODEID=? order by FF_SIBORD"), {}, kids, 0,
                nullptr, -1, false, {I(r.NewRootId)});
  EXPECT_EQ(kids, QStringList({QStringLiteral("C1"), QStringLiteral("C2")}));
  const TVariant copy1 = nb->QueryValue(
      QStringLiteral("select FG_ORIGBASE, FC_NODEPW from TB_KENNODE where FN_PNODEID=? and FC_TITLE='C1'"), {}, false,
      {I(r.NewRootId)});
  EXPECT_EQ(copy1.ArrGet(0).AsString(), kKenGuid);
  EXPECT_TRUE(copy1.ArrGet(1).IsNull());
  ASSERT_EQ(peers.size(), 3);
  // A peer entry has the form new address=old address, and the root's pair comes first.
  EXPECT_EQ(peers.first(), TUniRowId::UriStr(kNoteGuid, r.NewRootId) + u'=' + TUniRowId::UriStr(kNoteGuid, root));
  Q_UNUSED(c2);
}

TEST_F(NodeOpsTest, CloneFromAKenbaseCopiesBlobsCommentsAndStampsOrigin) {
  const TRowId root = ken.NewKenNode(0, QStringLiteral("Root"), 1, ntFolder, QString());
  const TRowId doc = ken.NewKenNode(root, QStringLiteral("Doc"), 1, ntDocRvf, QString());
  // NewLinkNode refuses an anchor in a kenbase, so this one is built directly with the link text
  // such a node would have.
  const TRowId anchor = ken.NewKenNode(root, QStringLiteral("Anchor"), 2, ntKbAnch, QStringLiteral("|RefUri=") + kNoteGuid + QStringLiteral("/0|"));
  // This node must not reach the copy. The anchor arrives as a shortcut, which is expected to have
  // no children.
  ken.NewKenNode(anchor, QStringLiteral("below the anchor"), 1, ntDocRvf, QString());
  // Body and attachment, stored externally in the kenbase.
  const QString bodyFile = dir.filePath(QStringLiteral("body.txt"));
  {
    QFile f(bodyFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(200, 'b'));
  }
  const TRowId body = ken.NewBlobFrFile(QString(), doc, QStringLiteral("FN_NODEDATA"), 0, bodyFile);
  ken.NewAttachments(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), doc), {bodyFile});
  addComment(kKenGuid, doc, QStringLiteral("7"));
  // Taken now, because storing the postil inserts further rows into nb and would change the last
  // id.
  const TRowId cmnt = static_cast<TRowId>(nb->LastInsertRowID());
  const QString postilFile = dir.filePath(QStringLiteral("postil.txt"));
  {
    QFile f(postilFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a postil");
  }
  const TRowId postil = note.NewBlobFrFile(QStringLiteral("TB_COMMENT"), cmnt, QStringLiteral("FN_POSTIL"), 0, postilFile);

  const TCopyNodeResult r = note.CopyNodeRow(kb, root, 0, 3, true, nullptr);
  ASSERT_NE(r.NewRootId, 0);
  const TRowId newDoc = fv(nb, QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? and FC_TITLE='Doc'"),
                           {I(r.NewRootId)}).AsInt64();
  const TRowId newAnchor = fv(nb, QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? and FC_TITLE='Anchor'"),
                              {I(r.NewRootId)}).AsInt64();
  // The source node carried no origin, so the copy is stamped with the GUID of the base it came
  // from. An origin already present is kept, as the clone within one base shows.
  EXPECT_EQ(fv(nb, QStringLiteral("select FG_ORIGBASE from TB_KENNODE where FN_NODEID=?"), {I(newDoc)}).AsString(), kKenGuid);
  EXPECT_EQ(typeOf(nb, newAnchor), ntNodeShortcut);
  EXPECT_EQ(fv(nb, QStringLiteral("select FN_VISUALX & 255 from TB_KENNODE where FN_NODEID=?"), {I(newAnchor)}).AsInt64(), 5);
  EXPECT_FALSE(note.HasChildren(newAnchor));

  // The body is a row of its own in the destination. Its owner string has to name the new node, or
  // the blob would count as belonging to whatever node has the old id there.
  const TRowId newBody = note.GetBodyBlobId(newDoc);
  ASSERT_NE(newBody, 0);
  EXPECT_NE(newBody, body);
  EXPECT_EQ(fv(nb, QStringLiteral("select FC_OWNER from TB_BLOB where FN_BLOBID=?"), {I(newBody)}).AsString(),
            TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), newDoc, QStringLiteral("FN_NODEDATA")));
  EXPECT_EQ(fv(nb, QStringLiteral("select count(*) from VW_NODEATTSMRY where FN_NODEID=?"), {I(newDoc)}).AsInt64(), 1);
  // The owner string without a column selects the attachment and not the body. Its FN_INT1 repeats
  // the node id, so the clone has to rewrite that as well as the owner.
  EXPECT_EQ(fv(nb, QStringLiteral("select FN_INT1 from TB_BLOB where FC_OWNER=?"),
               {TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), newDoc)}).AsInt64(), I(newDoc));

  ASSERT_TRUE(hasComment(kNoteGuid, newDoc));
  // The copied comment is found under the destination's GUID and the new row id, with its label
  // unchanged.
  const TVariant c = nb->QueryValue(QStringLiteral("select FN_CMNTID, FC_LABEL, FN_POSTIL from TB_COMMENT where FG_DBGUID=? and FN_ROWID=?"),
                                    {}, false, {kNoteGuid, I(newDoc)});
  EXPECT_EQ(c.ArrGet(1).AsString(), QStringLiteral("7"));
  // The postil is owned by the comment and not by the node, so the expected owner string is built
  // from the new FN_CMNTID.
  const TRowId newPostil = c.ArrGet(2).AsInt64();
  EXPECT_NE(newPostil, postil);
  EXPECT_EQ(fv(nb, QStringLiteral("select FC_OWNER from TB_BLOB where FN_BLOBID=?"), {I(newPostil)}).AsString(),
            TSH::EncodeOwnerStr(QStringLiteral("TB_COMMENT"), c.ArrGet(0).AsInt64(), QStringLiteral("FN_POSTIL")));
  // Deleting the copy's comment takes only the copy's postil.
  nb->Execute2(QStringLiteral("delete from TB_COMMENT where FN_CMNTID=?"), {}, {c.ArrGet(0).AsInt64()});
  EXPECT_EQ(nb->Exists(QStringLiteral("select 1 from TB_BLOB where FN_BLOBID=?"), {}, {I(postil)}), 1);
}

TEST_F(NodeOpsTest, CrossBaseMoveDeletesTheSourceOnlyAfterACompleteCopy) {
  const TRowId root = ken.NewKenNode(0, QStringLiteral("Root"), 1, ntFolder, QString());
  // The order numbers make this child go first, so there is something to undo when the second one
  // fails.
  ken.NewKenNode(root, QStringLiteral("ok"), 1, ntDocRvf, QString());
  ken.NewKenNode(root, QStringLiteral("boom"), 2, ntDocRvf, QString());

  // A failure on the second child: the error propagates and the source stays.
  nb->Execute2(QStringLiteral("create temp trigger tr_boom before insert on TB_KENNODE when new.FC_TITLE='boom' "
                              "begin select raise(abort, 'boom'); end"));
  const auto nodes = nb->CountTable(QStringLiteral("TB_KENNODE"));
  EXPECT_ANY_THROW(note.MoveNodeRowEx(&ken, root, 0, 1, nullptr));
  EXPECT_TRUE(exists(kb, root));
  // Both children are still in the source, so no part of the deletion had begun when the copy
  // failed.
  EXPECT_EQ(kb->CountTable(QStringLiteral("TB_KENNODE"), QStringLiteral("FN_PNODEID=?"), {}, {I(root)}), 2);
  // The root and the first child copied before the failure are gone again.
  EXPECT_EQ(nb->CountTable(QStringLiteral("TB_KENNODE")), nodes);
  nb->Execute2(QStringLiteral("drop trigger tr_boom"));

  // Cancelled in the progress dialog: nothing more is copied and the source stays.
  ShowCancelledProgress();
  ASSERT_TRUE(TqvProgressDialog::Cancelled());
  // A cancel is reported by the result 0 and not by an exception, so callers must check the
  // returned id.
  EXPECT_EQ(note.MoveNodeRowEx(&ken, root, 0, 1, nullptr), 0);
  // The dialog holds the cancelled state and is closed before the move that is meant to run
  // through.
  TqvProgressDialog::CloseDialog();
  EXPECT_TRUE(exists(kb, root));

  QStringList peers;
  const TRowId moved = note.MoveNodeRowEx(&ken, root, 0, 1, &peers);
  EXPECT_NE(moved, 0);
  EXPECT_FALSE(exists(kb, root));
  EXPECT_EQ(peers.size(), 3);
}

TEST_F(NodeOpsTest, ACrossBaseMoveCancelledPartWayLeavesBothBasesAsTheyWere) {
  // Both ways: the copy's comments live in the destination or in the other base.
  for (const bool intoNotebase : {true, false}) {
    TTestDocbaseBM& src = intoNotebase ? ken : note;
    TTestDocbaseBM& dest = intoNotebase ? note : ken;
    const TRowId root = makeBranch(src, intoNotebase ? kKenGuid : kNoteGuid);
    // The snapshot is taken after the branch exists and covers nodes, blobs and comments of both
    // bases. One comparison then finds leftovers in the destination as well as losses in the
    // source.
    const std::string before = contents();
    // Root, C1, G1 and C2 are copied, then the user cancels.
    CancelOnInsert(*dest.Docbase(), QStringLiteral("C2"));
    // This outer dialog is still open when the move returns, so the test can confirm that the run
    // really ended by a cancel.
    TqvProgressDialog::ShowDialog(QStringLiteral("Outer"), QString(), 0);
    // The list already has an entry. A cancelled move must add no pairs for copies it has taken
    // back, and must not empty the caller's list either.
    QStringList peers{QStringLiteral("kept")};
    const TRowId moved = dest.MoveNodeRowEx(&src, root, 0, 1, &peers);
    EXPECT_TRUE(TqvProgressDialog::Cancelled());
    TqvProgressDialog::CloseDialog();
    DropCancelOnInsert(*dest.Docbase());
    EXPECT_EQ(moved, 0) << intoNotebase;
    EXPECT_EQ(peers, QStringList{QStringLiteral("kept")}) << intoNotebase;
    EXPECT_EQ(contents(), before) << intoNotebase;
    EXPECT_FALSE(nb->TransactionActive());
    EXPECT_FALSE(kb->TransactionActive());
    // Removes the branch so that the second direction starts without it.
    src.DeleteNodeRow(root, false);
  }
}

TEST_F(NodeOpsTest, ACrossBaseMoveWhoseSourceCannotBeDeletedKeepsOnlyTheSource) {
  const TRowId root = makeBranch(ken, kKenGuid);
  const std::string before = contents();
  // C1 with its comment and G1 go first; C3 refuses.
  kb->Execute2(QStringLiteral("create temp trigger tr_keep before delete on TB_KENNODE when old.FC_TITLE='C3' "
                              "begin select raise(abort, 'keep'); end"));
  QStringList peers;
  // By now the copy is complete in nb and part of the source is already deleted in kb. The error
  // therefore has to undo both sides, and the snapshot comparison below covers both.
  EXPECT_ANY_THROW(note.MoveNodeRowEx(&ken, root, 0, 1, &peers));
  kb->Execute2(QStringLiteral("drop trigger tr_keep"));
  EXPECT_EQ(contents(), before);
  EXPECT_FALSE(nb->TransactionActive());
  EXPECT_FALSE(kb->TransactionActive());
  // The same move without the refusal goes through.
  EXPECT_NE(note.MoveNodeRowEx(&ken, root, 0, 1, &peers), 0);
  EXPECT_FALSE(exists(kb, root));
}

TEST_F(NodeOpsTest, DeleteRefusesTheRootAboveTheTopLevel) {
  const TRowId a = ken.NewKenNode(0, QStringLiteral("A"), 1, ntFolder, QString());
  const TRowId b = ken.NewKenNode(a, QStringLiteral("B"), 1, ntFolder, QString());
  // Top-level nodes have 0 as their parent, so taking 0 for an ordinary node would make the whole
  // base its subtree. The call is refused in both modes, and A and B are checked as the first two
  // levels.
  for (bool childOnly : {false, true}) {
    EXPECT_THROW(ken.DeleteNodeRow(0, childOnly), EVerifyException) << childOnly;
    EXPECT_TRUE(exists(kb, a));
    EXPECT_TRUE(exists(kb, b));
  }
}

TEST_F(NodeOpsTest, MoveWithinOneBaseRefusesATargetInsideTheSubtree) {
  const TRowId root = note.NewKenNode(0, QStringLiteral("Root"), 1, ntFolder, QString());
  const TRowId child = note.NewKenNode(root, QStringLiteral("Child"), 1, ntFolder, QString());
  const TRowId grand = note.NewKenNode(child, QStringLiteral("Grand"), 1, ntDocRvf, QString());
  const auto before = nb->CountTable(QStringLiteral("TB_KENNODE"));
  // The same module, and a second module on the same file.
  TTestDocbaseBM again;
  // This is a second module with its own connection to the file. The check must recognise the same
  // base by something other than the identity of the module object, or it would treat this as a
  // move between bases.
  again.ConnectDocbase(nb->FileName(), false);
  for (TDocbaseBM* src : {static_cast<TDocbaseBM*>(&note), static_cast<TDocbaseBM*>(&again)}) {
    for (TRowId target : {root, child, grand}) {
      // All three targets lie in the subtree to be deleted after copying, so a copy placed there
      // would be lost with the source. The unchanged count below shows that the refusal comes
      // without any node left over.
      EXPECT_THROW(note.MoveNodeRowEx(src, root, target, 1, nullptr), EVerifyException) << target;
      EXPECT_TRUE(exists(nb, root));
      EXPECT_TRUE(exists(nb, grand));
      EXPECT_EQ(nb->CountTable(QStringLiteral("TB_KENNODE")), before);
    }
  }
  // A target elsewhere in the same base is a copy and a delete, as between bases.
  const TRowId other = note.NewKenNode(0, QStringLiteral("Other"), 2, ntFolder, QString());
  // Unlike MoveNodeRow, this call gives the node a new id, so the result must be used from here
  // on; root no longer exists.
  const TRowId moved = note.MoveNodeRowEx(&note, root, other, 1, nullptr);
  EXPECT_FALSE(exists(nb, root));
  EXPECT_EQ(
      fv(nb, QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID=?"), {I(moved)}).AsInt64(),
      other);
  // Exactly one Grand means that the descendants were copied once and their originals deleted.
  EXPECT_EQ(nb->CountTable(QStringLiteral("TB_KENNODE"), QStringLiteral("FC_TITLE='Grand'")), 1);
}

TEST_F(NodeOpsTest, CloneWalksADeepChainWithoutRecursion) {
  // A walk that called itself for each level would need this many nested calls and could exhaust
  // the stack.
  constexpr std::int64_t kDepth = 100000;
  // The ids run from 1000000 to 1099999, each node's parent being the id before it. The first has
  // parent 0, which makes it the top of the chain.
  constexpr std::int64_t kFirst = 1000000;
  // A chain as a received kenbase may hold it: each node the only child of the one before.
  kb->Execute2(QStringLiteral("with recursive c(i) as (select 0 union all select i+1 from c where i+1<?1) "
                              "insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FF_SIBORD) "
                              "select ?2+i, case when i=0 then 0 else ?2+i-1 end, 'n'||i, 1 from c"),
               {}, {kDepth, kFirst});
  // One transaction, and a progress dialog that never comes up: the walk is measured,
  // not a commit and a repaint per node.
  const auto ticks = TqvProgressDialog::SetTickSource([] { return std::uint32_t(0); });
  // The result of SafeStartTx has to be handed back to SafeCommitTx. Transactions opened during
  // the clone then fall inside this one, which stays open until that call.
  const bool wasActive = note.SafeStartTx();
  const TCopyNodeResult r = note.CopyNodeRow(kb, kFirst, 0, 1, true, nullptr);
  note.SafeCommitTx(wasActive);
  // The tick source is shared by the whole process, so the previous one is put back before later
  // tests run.
  TqvProgressDialog::SetTickSource(ticks);
  ASSERT_NE(r.NewRootId, 0);
  EXPECT_FALSE(r.CancelledByUser);
  // The copy is one chain of the same depth, ending in the last title.
  const TVariant chain = nb->QueryValue(
      QStringLiteral(
          "with recursive s(id, d) as (select ?, 1 union all select k.FN_NODEID, s.d+1 from TB_KENNODE k "
          "join s on k.FN_PNODEID = s.id) select max(d), count(*) from s"),
      {}, false, {I(r.NewRootId)});
  // Depth and number of nodes are both 100000. Together they rule out a shorter chain as well as
  // one with side branches.
  EXPECT_EQ(chain.ArrGet(0).AsInt64(), kDepth);
  EXPECT_EQ(chain.ArrGet(1).AsInt64(), kDepth);
  EXPECT_EQ(nb->CountTable(QStringLiteral("TB_KENNODE"), QStringLiteral("FC_TITLE=?"), {},
                           {QStringLiteral("n%1").arg(kDepth - 1)}),
            1);
}

TEST_F(NodeOpsTest, CloneCopiesEachNodeOfAParentCycleOnce) {
  // A and B each other's parent: no path from the root reaches them, but a copy may
  // start at either.
  kb->Execute2(
      QStringLiteral("insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FF_SIBORD) values "
                     "(500, 501, 'A', 1), (501, 500, 'B', 1)"));
  const auto before = nb->CountTable(QStringLiteral("TB_KENNODE"));
  QStringList peers;
  // The walk goes from 500 to its child 501, whose child is 500 again. It has to notice that 500
  // is already copied and stop, which gives 2 new nodes and 2 peers.
  const TCopyNodeResult r = note.CopyNodeRow(kb, 500, 0, 1, true, &peers);
  ASSERT_NE(r.NewRootId, 0);
  EXPECT_EQ(nb->CountTable(QStringLiteral("TB_KENNODE")), before + 2);
  EXPECT_EQ(peers.size(), 2);
  EXPECT_EQ(fv(nb, QStringLiteral("select FC_TITLE from TB_KENNODE where FN_PNODEID=?"), {I(r.NewRootId)})
                .AsString(),
            QStringLiteral("B"));
}

TEST_F(NodeOpsTest, CommentsFollowTheOutcomeOfTheirNodeCopy) {
  const TRowId n = note.NewKenNode(0, QStringLiteral("N"), 1, ntDocRvf, QString());
  addComment(kNoteGuid, n, QStringLiteral("5"));
  // Counts the comments that nb holds for nodes of the kenbase, whichever node they belong to.
  auto kenComments = [&] {
    return nb->CountTable(QStringLiteral("TB_COMMENT"), QStringLiteral("FG_DBGUID=?"), {}, {kKenGuid});
  };

  // Inside the caller's transaction on the kenbase: rolled back with it, committed with it.
  for (bool commit : {false, true}) {
    // The copied node is written to the kenbase and its comment to the notebase, so one
    // transaction cannot cover both. The caller opens one on the kenbase alone, and the comment
    // still has to share its outcome.
    const bool wasActive = ken.SafeStartTx();
    const TRowId copy = ken.CopyNodeRow(nb, n, 0, 1, false, nullptr).NewRootId;
    ASSERT_NE(copy, 0);
    // The comment is visible while the caller's transaction is still open. A rollback of the
    // kenbase must therefore remove it from the other file too.
    EXPECT_TRUE(hasComment(kKenGuid, copy));
    if (commit)
      ken.SafeCommitTx(wasActive);
    else
      ken.SafeRollbackTx(wasActive);
    EXPECT_FALSE(nb->TransactionActive());
    EXPECT_EQ(exists(kb, copy), commit);
    EXPECT_EQ(hasComment(kKenGuid, copy), commit) << commit;
  }
  // The committing pass left a comment behind. It is cleared so that the count expected after the
  // failed commit can be plainly 0.
  nb->Execute2(QStringLiteral("delete from TB_COMMENT where FG_DBGUID=?"), {}, {kKenGuid});

  // The kenbase's commit fails: neither the node nor its comment stays.
  const auto nodes = kb->CountTable(QStringLiteral("TB_KENNODE"));
  sqlite3_commit_hook(
      kb->Handle(), [](void*) { return 1; }, nullptr);
  // A commit hook that returns nonzero makes SQLite turn the commit into a rollback. The failure
  // thus comes at the last moment, when node and comment have both been written.
  EXPECT_ANY_THROW(ken.CopyNodeRow(nb, n, 0, 1, false, nullptr));
  // The hook would make every later commit on this connection fail, so it is removed at once.
  sqlite3_commit_hook(kb->Handle(), nullptr, nullptr);
  // The node count is compared with an earlier one because the copy committed in the loop is still
  // in the kenbase.
  EXPECT_EQ(kb->CountTable(QStringLiteral("TB_KENNODE")), nodes);
  EXPECT_EQ(kenComments(), 0);
  EXPECT_FALSE(nb->TransactionActive());
  EXPECT_FALSE(kb->TransactionActive());
}

}  // namespace
