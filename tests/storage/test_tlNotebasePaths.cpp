// The notebase module's node paths and menu helpers, offscreen, on a notebase opened
// from the template: full paths, ancestor menus, the web-search menu, file icons and the
// value-type picker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "RecordingShell.h"
#include "TestUtil.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "db/qvSQLite3.h"
#include "tlDocbaseTemplate.h"
#include "tlNotebaseBM.h"
#include "tlUniRowId.h"
#include "ui/qvDynProps.h"
#include "ui/qvEhLib.h"
#include "values/qvStrings.h"

namespace {

// The open dialog as the notebase module answers it.
class TOpenForm : public QObject, public IMsgReceiver {
 public:
  // Starts at -1, so an answer that never arrives fails the check for 0 in SetUp instead of
  // passing as success.
  int code = -1;
  QString msg;
  void OnOpenNbRst(TMessage& AMsg) {
    // Both values are read from the message by name. SetUp takes code 0 as success and prints the
    // text for any other code.
    const TGenMessage m = TGenMessage::From(AMsg);
    code = static_cast<int>(m.PVI(QStringLiteral("RstCode")));
    msg = m.PVS(QStringLiteral("RstMsg"));
  }
  QV_BEGIN_MSG_MAP(IMsgReceiver)
  QV_MSG(AM_OpenNbRst, OnOpenNbRst)
  QV_END_MSG_MAP()
};

// What the log gained since the mark was taken.
class TLogMark {
 public:
  // The file size at construction is the starting point, so a mark has to be created before the
  // call whose log lines are wanted. Added can be called repeatedly and always reads from that
  // same point.
  TLogMark() : FStart(QFileInfo(logger().LogFileName()).size()) {}
  QString Added() const {
    QFile f(logger().LogFileName());
    // A log that cannot be opened counts as nothing added.
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(FStart);
    return QString::fromUtf8(f.readAll());
  }

 private:
  qint64 FStart;
};

// Copies the list into a type that can be compared as a whole, so one check covers count, content
// and order.
QStringList Lines(const TStringList& AList) {
  QStringList r;
  for (int i = 0; i < AList.Count(); ++i) r << AList[i];
  return r;
}

// Gives an empty string for an action of another class or for null, so a wrong item shows up as a
// failed comparison and not as a null access.
QString Dvv(QAction* AItem, const QString& AName) {
  auto* item = qobject_cast<TDynPropsAction*>(AItem);
  return item ? item->GetDVV(AName).AsString() : QString();
}

// Each test runs on a fresh notebase in its own temporary folder. nb is borrowed from gNotebaseBM,
// so it is valid only between SetUp and the InitNoteBM(false) call in TearDown.
class NotebasePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // PwdHashIterations hands out a reference to a setting that outlives the test, so the old
    // value is kept for TearDown. The lower count must be in place before the open request, which
    // carries a password.
    FSavedIterations = TNotebaseBM::PwdHashIterations();
    TNotebaseBM::PwdHashIterations() = 1000;
    TNotebaseBM::InitNoteBM(true);
    ASSERT_NE(gNotebaseBM, nullptr);
    const QString file = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(file);
    TOpenForm form;
    TGenMessage m;
    // The third value is a pointer to the local form, so the answer has to arrive before SetUp
    // returns.
    m.Init(AM_ReqOpenNoteBase, {QStringLiteral("DataFile"), QStringLiteral("Cipwd"), QStringLiteral("OpenForm")},
           {file, QStringLiteral("pw"), TVarRec(TVariant::Object(&form))}, GENMSG_FLAG_DONATE);
    m.DeliverGenMsg(gNotebaseBM, true /*post*/);
    // Posting only queues the request. The queue has to be run before form.code is read; the
    // second pass picks up anything still queued after the first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(form.code, 0) << form.msg.toStdString();
    nb = gNotebaseBM;
    guid = nb->DBGuid();
  }
  void TearDown() override {
    TNotebaseBM::InitNoteBM(false);
    qvMls::SetMlsInst(nullptr);
    TNotebaseBM::PwdHashIterations() = FSavedIterations;
  }

  // A parent of 0 makes a top-level node. The order value rises with each call, starting at 101,
  // so siblings keep the order in which they were created.
  TRowId Node(TRowId AParent, const QString& ATitle) {
    return nb->NewKenNode(AParent, ATitle, ++FSibOrd, ntDocRvf, QString());
  }
  // A chain of ADepth nodes below a top-level one; the deepest is returned.
  TRowId Chain(int ADepth) {
    // Chain(20) creates L0 at the top and then L1 to L19, each below the one before, and returns
    // the id of L19.
    TRowId id = Node(0, QStringLiteral("L0"));
    for (int i = 1; i < ADepth; ++i) id = Node(id, QStringLiteral("L%1").arg(i));
    return id;
  }
  TUniRowId Uri(TRowId ANodeId) const { return TUniRowId::ValueOf(guid, ANodeId); }
  // Builds the text that FullKenPath is expected to put in its list: the identity with the title
  // included. Uri leaves the title out and serves as input.
  QString Full(TRowId ANodeId, const QString& ATitle) const {
    return TUniRowId::ValueOf(guid, ANodeId, ATitle).ToString(true);
  }

  QTemporaryDir dir;
  RecordingPresenter presenter;
  TNotebaseBM* nb = nullptr;
  TGuid guid;

 private:
  int FSavedIterations = 0;
  double FSibOrd = 100;
};

// ---- Paths.

TEST_F(NotebasePaths, FullNodePathJoinsTheTitlesFromTheTop) {
  const TRowId a = Node(0, QStringLiteral("Alpha"));
  const TRowId b = Node(a, QStringLiteral("Beta"));
  const TRowId c = Node(b, QStringLiteral("Gamma"));
  const TRowId untitled = Node(c, QString());
  // The path reads from the top down, while the list that FullKenPath fills starts at the node
  // itself and climbs.
  EXPECT_EQ(nb->FullNodePath(Uri(c), u'\\'), QStringLiteral("Alpha\\Beta\\Gamma"));
  // An empty title adds nothing, not an empty part.
  EXPECT_EQ(nb->FullNodePath(Uri(untitled), u'/'), QStringLiteral("Alpha/Beta/Gamma"));

  TStringList list;
  // An entry put in beforehand shows that FullKenPath appends and does not clear. Callers that
  // reuse a list have to empty it themselves.
  list.Add(QStringLiteral("kept"));
  EXPECT_TRUE(nb->FullKenPath(Uri(c), list));
  EXPECT_EQ(Lines(list), (QStringList{QStringLiteral("kept"), Full(c, "Gamma"), Full(b, "Beta"), Full(a, "Alpha")}));
}

TEST_F(NotebasePaths, BrokenChains) {
  // No such node: nothing, false.
  TStringList list;
  EXPECT_FALSE(nb->FullKenPath(Uri(987654), list));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(nb->FullNodePath(Uri(987654), u'\\'), QString());

  // A docbase that is neither open nor registered: logged, false.
  const TGuid unknown = qvTypes::NewGuid();
  // Taken before the call, so that the failure line falls into the part of the log that Added
  // reads.
  TLogMark mark;
  EXPECT_FALSE(nb->FullKenPath(TUniRowId::ValueOf(unknown, 5), list));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(mark.Added().contains(QStringLiteral("PrepDocbase fail: DBGUID= ") + qvTypes::ToString(unknown)));

  // A missing parent: the entries up to it stay, the chain is broken.
  const TRowId a = Node(0, QStringLiteral("A"));
  const TRowId b = Node(a, QStringLiteral("B"));
  // The parent is overwritten directly in the table, after B was created below a valid A. The walk
  // from B then adds B and A, looks for node 555555 and finds no row.
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?"), {},
                          {std::int64_t{555555}, static_cast<std::int64_t>(a)});
  EXPECT_FALSE(nb->FullKenPath(Uri(b), list));
  // The list was still empty after the two failed calls above, so these two entries come from this
  // walk alone.
  EXPECT_EQ(Lines(list), (QStringList{Full(b, "B"), Full(a, "A")}));
}

TEST_F(NotebasePaths, AParentCycleEnds) {
  // Climbing from C gives B, then A, then C again. The walk must notice the repeat, or it would
  // never reach a parent of 0.
  const TRowId a = Node(0, QStringLiteral("A"));
  const TRowId b = Node(a, QStringLiteral("B"));
  const TRowId c = Node(b, QStringLiteral("C"));
  // A damaged docbase: A's parent is C, and a node that is its own parent.
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?"), {},
                          {static_cast<std::int64_t>(c), static_cast<std::int64_t>(a)});
  const TRowId self = Node(0, QStringLiteral("Self"));
  nb->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_PNODEID=FN_NODEID where FN_NODEID=?"), {},
                          {static_cast<std::int64_t>(self)});

  TStringList list;
  EXPECT_FALSE(nb->FullKenPath(Uri(c), list));
  // Each node of the ring is listed once, and the result is false because the top was never
  // reached.
  EXPECT_EQ(Lines(list), (QStringList{Full(c, "C"), Full(b, "B"), Full(a, "A")}));
  TStringList selfList;
  EXPECT_FALSE(nb->FullKenPath(Uri(self), selfList));
  EXPECT_EQ(selfList.Count(), 1);

  QMenu menu;
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, Uri(c));
  // The separator plus C, B and A: a broken chain still gives items for the part that could be
  // read, without a placeholder.
  EXPECT_EQ(menu.actions().size(), 4);
}

// ---- The ancestor menu.

TEST_F(NotebasePaths, AncestorItemsOfADeepNode) {
  RecordingShell shell;
  // Twenty levels are more than the menu takes. It stops after twelve items, L19 to L8, while
  // FullKenPath returns the whole chain.
  const TRowId deep = Chain(20);
  QMenu menu;
  QAction* before = menu.addAction(QStringLiteral("Before"));
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, Uri(deep));
  QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 2 + 12);
  EXPECT_EQ(items[0], before);
  TStringList path;
  ASSERT_TRUE(nb->FullKenPath(Uri(deep), path));
  for (int i = 0; i < 12; ++i) {
    QAction* item = items[2 + i];
    const TUniRowId entry(path[i]);
    // The number is the distance from the node, counted downwards: i = 0 gives "0 L19" and i = 11
    // gives "-11 L8".
    EXPECT_EQ(item->text(), QStringLiteral("%1 L%2").arg(-i).arg(19 - i));
    EXPECT_EQ(Dvv(item, "QAType"), QStringLiteral("10"));
    // The item carries the identity without the title, so the path entry is parsed and rebuilt
    // from its row id before comparing.
    EXPECT_EQ(Dvv(item, "UniRID"), TUniRowId::UriStr(guid, entry.RowId));
    EXPECT_TRUE(item->isEnabled());
  }
  // Without a handler of the caller's the knowledge tree's handles the click.
  items[3]->trigger();
  EXPECT_EQ(shell.calls, QStringList{QStringLiteral("QAL_ItemClick")});

  // Again, with a handler of the caller's: one set, the node's own item first.
  QList<QObject*> clicked;
  const TRowId a = Node(0, QStringLiteral("Top"));
  // The same separator is passed again, so the twelve old items go first. What remains is
  // "Before", the separator and the one new item.
  nb->AddAncestorItem(&menu, sep, Uri(a), [&clicked](QObject* ASender) { clicked << ASender; });
  items = menu.actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[2]->text(), QStringLiteral("0 Top"));
  items[2]->trigger();
  EXPECT_EQ(clicked, QList<QObject*>{items[2]});
  // Still one call from the earlier click: the caller's handler takes the place of the default one
  // and does not run in addition to it.
  EXPECT_EQ(shell.calls.size(), 1);
}

TEST_F(NotebasePaths, AncestorCaptions) {
  const QString title40 = QStringLiteral("abcdefghij").repeated(4);
  const TRowId top = Node(0, QStringLiteral("R&D"));
  const TRowId node = Node(top, title40);
  QMenu menu;
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, Uri(node));
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 3);
  // The limit covers the whole caption, level number included: 2 characters for "0 ", 27 of the
  // title and 3 dots make 32.
  EXPECT_EQ(items[1]->text(), QStringLiteral("0 ") + title40.left(27) + QStringLiteral("..."));
  EXPECT_EQ(items[1]->text().size(), 32);
  // A title's "&" is shown as it is, not taken for an accelerator.
  EXPECT_EQ(items[2]->text(), QStringLiteral("-1 R&&D"));
}

TEST_F(NotebasePaths, AncestorPlaceholders) {
  QMenu menu;
  QAction* sep = menu.addSeparator();
  // A docbase nobody knows: only the placeholder, nothing raised.
  TLogMark mark;
  nb->AddAncestorItem(&menu, sep, TUniRowId::ValueOf(qvTypes::NewGuid(), 7));
  QList<QAction*> items = menu.actions();
  // The separator and one disabled item, so the user sees an answer even when the docbase cannot
  // be prepared.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1]->text(), QStringLiteral("<No Data>"));
  EXPECT_FALSE(items[1]->isEnabled());
  EXPECT_TRUE(mark.Added().contains(QStringLiteral("PrepDocbase fail")));

  // An empty identity removes the old items and adds nothing.
  nb->AddAncestorItem(&menu, sep, TUniRowId());
  // The placeholder of the previous call is removed as well; it counts as one of the items
  // belonging to the separator.
  EXPECT_EQ(menu.actions(), QList<QAction*>{sep});

  // The placeholder itself.
  QMenu empty;
  // With true nothing is added, whether the menu is empty or already has an item. With false one
  // disabled item is appended.
  TNotebaseBM::AddNoDataItem(&empty, true);
  EXPECT_TRUE(empty.actions().isEmpty());
  empty.addAction(QStringLiteral("x"));
  TNotebaseBM::AddNoDataItem(&empty, true);
  EXPECT_EQ(empty.actions().size(), 1);
  TNotebaseBM::AddNoDataItem(&empty, false);
  ASSERT_EQ(empty.actions().size(), 2);
  EXPECT_FALSE(empty.actions()[1]->isEnabled());
}

// ---- Across the kenbase boundary.

class NotebaseKenPaths : public NotebasePaths {
 protected:
  void SetUp() override {
    NotebasePaths::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // code would go on with nb possibly null.
    if (HasFatalFailure()) return;
    // NewKenbase returns the id of the registration row, which is then used to read the kenbase's
    // GUID back from TB_DBSMRY.
    const std::int64_t reg = nb->NewKenbase(dir.filePath(QStringLiteral("Physics.zkb")));
    kenGuid = qvTypes::Create(nb->Docbase()
                                  ->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {},
                                               true, {reg})
                                  .AsString());
    shelf = Node(0, QStringLiteral("Shelf"));
    // The link node stores kenGuid. That value is what lets a walk leaving the kenbase find its
    // place in the notebase.
    anchor = nb->NewLinkNode(shelf, 1, QStringLiteral("Physics"), kenGuid, 0);
    // Comes after the registration, because a docbase that is neither open nor registered cannot
    // be prepared.
    ken = nb->PrepDocbase(kenGuid, true);
    ASSERT_NE(ken, nullptr);
  }
  TRowId KenNode(TRowId AParent, const QString& ATitle) {
    return ken->NewKenNode(AParent, ATitle, ++FKenSibOrd, ntDocRvf, QString());
  }
  TUniRowId KenUri(TRowId ANodeId) const { return TUniRowId::ValueOf(kenGuid, ANodeId); }
  QString KenFull(TRowId ANodeId, const QString& ATitle) const {
    return TUniRowId::ValueOf(kenGuid, ANodeId, ATitle).ToString(true);
  }

  TGuid kenGuid;
  TDocbaseBM* ken = nullptr;
  TRowId shelf = 0;
  TRowId anchor = 0;

 private:
  double FKenSibOrd = 10;
};

TEST_F(NotebaseKenPaths, AKenbaseChainGoesOnFromItsAnchor) {
  const TRowId mech = KenNode(0, QStringLiteral("Mechanics"));
  const TRowId newton = KenNode(mech, QStringLiteral("Newton"));
  TStringList list;
  // Newton and Mechanics are read from the kenbase. At its top the walk looks up the link node by
  // kenGuid and continues with Physics and Shelf in the notebase.
  EXPECT_TRUE(nb->FullKenPath(KenUri(newton), list));
  EXPECT_EQ(Lines(list), (QStringList{KenFull(newton, "Newton"), KenFull(mech, "Mechanics"), Full(anchor, "Physics"),
                                      Full(shelf, "Shelf")}));
  EXPECT_EQ(nb->FullNodePath(KenUri(newton), u'\\'), QStringLiteral("Shelf\\Physics\\Mechanics\\Newton"));

  // The ancestor menu counts its levels on across the anchor.
  QMenu menu;
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, KenUri(newton));
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[1]->text(), QStringLiteral("0 Newton"));
  EXPECT_EQ(items[3]->text(), QStringLiteral("-2 Physics"));
  EXPECT_EQ(items[4]->text(), QStringLiteral("-3 Shelf"));
  EXPECT_EQ(Dvv(items[2], "UniRID"), TUniRowId::UriStr(kenGuid, mech));
  // From the anchor upwards the items carry the notebase's GUID, so a click leads to the right
  // database.
  EXPECT_EQ(Dvv(items[3], "UniRID"), TUniRowId::UriStr(guid, anchor));
}

TEST_F(NotebaseKenPaths, TwelveItemsAcrossTheAnchor) {
  TRowId id = 0;
  // With id starting at 0, K0 is a top-level node and K10 the deepest. Eleven kenbase items leave
  // room for one more, so Physics is shown and Shelf is cut off.
  for (int i = 0; i < 11; ++i) id = KenNode(id, QStringLiteral("K%1").arg(i));
  QMenu menu;
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, KenUri(id));
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 13);
  EXPECT_EQ(items[11]->text(), QStringLiteral("-10 K0"));
  EXPECT_EQ(items[12]->text(), QStringLiteral("-11 Physics"));
}

TEST_F(NotebaseKenPaths, ADeletedAnchorBreaksTheChainWithoutRaising) {
  const TRowId mech = KenNode(0, QStringLiteral("Mechanics"));
  const TRowId newton = KenNode(mech, QStringLiteral("Newton"));
  // Only the link node goes; the kenbase stays registered and open, so its own nodes can still be
  // read.
  nb->DeleteNodeRow(anchor, false);
  TLogMark mark;
  TStringList list;
  EXPECT_FALSE(nb->FullKenPath(KenUri(newton), list));
  EXPECT_EQ(Lines(list), (QStringList{KenFull(newton, "Newton"), KenFull(mech, "Mechanics")}));
  EXPECT_TRUE(mark.Added().contains(QStringLiteral("Find Kenbase anchor failed: DBGUID= ") +
                                    qvTypes::ToString(kenGuid)));

  QMenu menu;
  QAction* sep = menu.addSeparator();
  // MessageOf gives the text of a raised exception, so an empty result means that nothing was
  // raised.
  EXPECT_EQ(MessageOf([&] { nb->AddAncestorItem(&menu, sep, KenUri(newton)); }), QString());
  QStringList captions;
  for (QAction* a : menu.actions()) captions << a->text();
  // The first caption is empty because it belongs to the separator.
  EXPECT_EQ(captions, (QStringList{QString(), "0 Newton", "-1 Mechanics"}));
  // A kenbase top-level node alone: its item, no placeholder.
  nb->AddAncestorItem(&menu, sep, KenUri(mech));
  EXPECT_EQ(menu.actions().size(), 2);
}

TEST_F(NotebaseKenPaths, AnUnregisteredKenbaseGivesOnlyThePlaceholder) {
  const TRowId mech = KenNode(0, QStringLiteral("Mechanics"));
  // Unregistered: the module that is open still answers, the notebase has no record.
  nb->Docbase()->Execute2(QStringLiteral("delete from TB_DBSMRY where FG_DBGUID=?"), {},
                          {qvTypes::ToString(kenGuid)});
  QMenu menu;
  QAction* sep = menu.addSeparator();
  nb->AddAncestorItem(&menu, sep, KenUri(mech));
  // The separator and the kenbase node itself: the chain ends where the anchor would have to be
  // looked up.
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("0 Mechanics"));

  // A kenbase the notebase never registered cannot be opened at all.
  nb->AddAncestorItem(&menu, sep, TUniRowId::ValueOf(qvTypes::NewGuid(), mech));
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[1]->text(), QStringLiteral("<No Data>"));
}

// ---- The web-search menu.

class NotebaseSearchMenu : public NotebasePaths {
 protected:
  // Decodes the value completely, so a test can compare it with the plain search text whatever
  // escapes the address uses.
  QString Query(QAction* AItem, const QString& AName) const {
    return QUrlQuery(QUrl(Dvv(AItem, "SrchUrl"))).queryItemValue(AName, QUrl::FullyDecoded);
  }
  void SetServices(const QString& AValue) { nb->ComResDB()->SetConfigValue(QStringLiteral("SYS.SearchSvc"), AValue); }
  void TearDown() override {
    // The value has to be put back before the base TearDown, which shuts down the notebase that nb
    // points to. Tests that never called SaveServices leave FSaved empty and skip this.
    if (nb && !FSaved.isEmpty()) SetServices(FSaved);
    NotebasePaths::TearDown();
  }
  void SaveServices() { FSaved = nb->ComResDB()->GetConfigValue(QStringLiteral("SYS.SearchSvc")); }

 private:
  QString FSaved;
};

TEST_F(NotebaseSearchMenu, OneSetAfterTheSeparator) {
  QMenu menu;
  QAction* sep = menu.addSeparator();
  QAction* after = menu.addAction(QStringLiteral("After"));
  nb->AddSrchInetItem(&menu, QStringLiteral("first"), sep);
  nb->AddSrchInetItem(&menu, QStringLiteral("second"), sep);
  const QList<QAction*> items = menu.actions();
  // The separator, four services and "After": the second call replaced the first set and left the
  // foreign item in its place.
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0], sep);
  QStringList captions;
  for (int i = 1; i <= 4; ++i) captions << items[i]->text();
  EXPECT_EQ(captions, (QStringList{"baidu", "bing", "google", "sogou"}));
  EXPECT_EQ(Dvv(items[2], "SrchUrl"), QStringLiteral("https://www.bing.com/search?q=second"));
  EXPECT_EQ(Query(items[1], "wd"), QStringLiteral("second"));
  EXPECT_EQ(items[5], after);
}

TEST_F(NotebaseSearchMenu, TheTextIsEncodedAndOpenedOverHttps) {
  RecordingDesktop desktop;
  QMenu menu;
  // Without a separator the items go to the end of the menu. The next call still finds and
  // replaces them, so the count stays at four.
  nb->AddSrchInetItem(&menu, QString(), nullptr);
  ASSERT_EQ(menu.actions().size(), 4);
  EXPECT_EQ(Query(menu.actions()[2], "q"), QStringLiteral("Zorvik Tessaloon"));

  // Each special character could damage an address: "&" and "=" split the query, "#" starts a
  // fragment, "+" can be read as a space and "%" starts an escape.
  const QString text = QStringLiteral("R&D #1 a+b=c 中文 100%");
  nb->AddSrchInetItem(&menu, text, nullptr);
  ASSERT_EQ(menu.actions().size(), 4);
  QAction* bing = menu.actions()[1];
  EXPECT_EQ(Query(bing, "q"), text);
  EXPECT_EQ(QUrlQuery(QUrl(Dvv(bing, "SrchUrl"))).queryItems().size(), 1);
  EXPECT_EQ(QUrl(Dvv(bing, "SrchUrl")).fragment(), QString());

  bing->trigger();
  ASSERT_EQ(desktop.calls.size(), 1);
  // The recorded call has four characters in front of the address. Strict parsing makes a badly
  // encoded address invalid instead of repairing it.
  const QUrl opened(desktop.calls[0].mid(4), QUrl::StrictMode);
  EXPECT_EQ(opened.scheme(), QStringLiteral("https"));
  EXPECT_EQ(opened.host(), QStringLiteral("www.bing.com"));
  EXPECT_EQ(QUrlQuery(opened).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), text);

  // An address that is not https is never opened.
  qobject_cast<TDynPropsAction*>(bing)->SetDVV(QStringLiteral("SrchUrl"), QStringLiteral("file:///etc/passwd"));
  bing->trigger();
  EXPECT_EQ(desktop.calls.size(), 1);
}

TEST_F(NotebaseSearchMenu, ServiceLines) {
  // Has to come before the first SetServices, or TearDown would restore the test's own value.
  SaveServices();
  // Lines that give no https address of a host are skipped and logged.
  SetServices(QStringLiteral("search.example.org/find?q=%s\r\nno placeholder\r\n\r\n  example.net/?q=%s  \r\n"
                             "bad host/?q=%s\r\n"));
  TLogMark mark;
  QMenu menu;
  nb->AddSrchInetItem(&menu, QStringLiteral("x"), nullptr);
  QList<QAction*> items = menu.actions();
  // Five lines give two items. The blank line is skipped, and the spaces around the example.net
  // line are trimmed.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QStringLiteral("example"));
  EXPECT_EQ(Dvv(items[0], "SrchUrl"), QStringLiteral("https://search.example.org/find?q=x"));
  // A host without a name between two dots is captioned with the host.
  EXPECT_EQ(items[1]->text(), QStringLiteral("example.net"));
  const QString log = mark.Added();
  EXPECT_TRUE(log.contains(QStringLiteral("no placeholder")));
  EXPECT_TRUE(log.contains(QStringLiteral("bad host/?q=%s")));

  // No value: the built-in line.
  SetServices(QString());
  // The setting is read on each call, so a changed value takes effect the next time the menu is
  // filled.
  nb->AddSrchInetItem(&menu, QStringLiteral("y"), nullptr);
  items = menu.actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(Dvv(items[0], "SrchUrl"),
            QString::fromLatin1(TNotebaseBM::DefSearchSvc).replace("%s", "y").prepend("https://"));
}

// ---- Icons and the value-type picker.

TEST_F(NotebasePaths, FileIcons) {
  TLogMark mark;
  TSysImageList& icons = nb->SysIcons();
  const int pdf = nb->GetFileIconIndex(dir.filePath(QStringLiteral("missing/x.pdf")), false);
  // The file does not exist, so its extension alone decides the icon.
  EXPECT_EQ(pdf, icons.IconIndexOf(QStringLiteral("x.pdf"), false));
  EXPECT_NE(pdf, icons.IconIndexOf(QStringLiteral("x.txt"), false));
  // An existing folder and a missing one show the folder icon.
  EXPECT_EQ(nb->GetFileIconIndex(dir.path(), true), nb->GetFileIconIndex(dir.filePath(QStringLiteral("gone")), true));
  // An existing file goes by what it is.
  const QString txt = dir.filePath(QStringLiteral("notes.txt"));
  {
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text\n");
  }
  const int txtIndex = nb->GetFileIconIndex(txt, false);
  // The result is used as an index into the icon list, so it has to lie between 0 and Count() - 1.
  EXPECT_GE(txtIndex, 0);
  EXPECT_LT(txtIndex, icons.Count());
  EXPECT_FALSE(mark.Added().contains(QStringLiteral("SHGetFileInfo")));

  // An empty path falls back to index 0 and is logged, which is why the check for a clean log
  // comes before it.
  EXPECT_EQ(nb->GetFileIconIndex(QString(), false), 0);
  EXPECT_TRUE(mark.Added().contains(QStringLiteral("SHGetFileInfo return 0, APath is: ")));
}

TEST(NotebaseDataTypes, TheTableFilteredInOrder) {
  TDBComboBoxEh combo;
  // Path is asked for first but comes out second: the set only filters, and the table decides the
  // order. KeyItems and Items run in parallel, so "3" belongs to "Text" and "20" to "Path".
  TNotebaseBM::InitDataTypeComboBox(&combo, {ldtPath, ldtText});
  EXPECT_EQ(combo.KeyItems, (QStringList{"3", "20"}));
  EXPECT_EQ(combo.Items, (QStringList{"Text", "Path"}));

  TNotebaseBM::InitDataTypeComboBox(&combo, {ldtInteger, ldtFloat, ldtText, ldtDateTime, ldtGuid, ldtBoolean,
                                             ldtDate, ldtTime, ldtPath, ldtCustomGroup});
  EXPECT_EQ(combo.KeyItems, (QStringList{"1", "2", "3", "9", "10", "11", "12", "13", "20", "21"}));
  // The combo box still held ten entries, so this also shows that each call clears the old ones.
  TNotebaseBM::InitDataTypeComboBox(&combo, {});
  EXPECT_TRUE(combo.KeyItems.isEmpty());
}

}  // namespace
