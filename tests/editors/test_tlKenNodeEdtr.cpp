// The node property editor, offscreen, on a notebase from the template and a kenbase that
// can be made read-only: following nodes, saving on every sync, the read-only rules, the
// field writes and their announcements, text from editor sheets and the source button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "BlobDamage.h"
#include "EditorsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "base/qvMls.h"
#include "base/qvTypes.h"
#include "bus/qvGenMsg.h"
#include "db/qvMemTableModel.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "tlAttFrm.h"
#include "tlDocbaseTemplate.h"
#include "tlEdtrBM.h"
#include "tlKenNode.h"
#include "tlKenNodeEdtr.h"
#include "tlLabelVwFrm.h"
#include "tlMiniRVEdtr.h"
#include "tlNodeIconFm.h"
#include "tlNotebaseBM.h"
#include "tlUserFldFrm.h"
#include "values/qvDynVars.h"
#include "values/qvUniStr.h"

using namespace tlKenNodeEdtr;

namespace {


// Records what reaches the message target "MainForm".
class MainFormRecorder final : public QObject, public IMsgReceiver {
 public:
  // The recorder registers itself under the name on construction and gives the name up in its
  // destructor. A test holds it as a local, so it is gone before TearDown shuts the message
  // manager down.
  MainFormRecorder() { qvGenMsg::RegMsgTarget(QStringLiteral("MainForm"), this); }
  ~MainFormRecorder() override { qvGenMsg::UnregMsgTarget(QStringLiteral("MainForm")); }
  // Any message but AM_NodeChanged is answered with false, that is, as not handled. An accepted
  // one becomes one string, "<UniRID> <FieldName>=<NewValue>", which the tests match by its start
  // or as a whole.
  bool DispatchMsg(TMessage& AMsg) override {
    if (AMsg.Msg != AM_NodeChanged) return false;
    const TGenMessage gm = TGenMessage::From(AMsg);
    changes << gm.PVS(QStringLiteral("UniRID")) + u' ' + gm.PVS(QStringLiteral("FieldName")) + u'=' +
                   gm.PVS(QStringLiteral("NewValue"));
    return true;
  }
  QStringList changes;
};

class KenNodeEditorTest : public ::testing::Test {
 protected:
  // The order matters: the notebase and the kenbase are open and the finder is set before the
  // editor is built, because the editor gets its docbases through the finder. TearDown takes the
  // parts down with the editor first.
  void SetUp() override {
    TNotebaseBM::InitNoteBM(true);
    const QString nbFile = dir.filePath(QStringLiteral("Notes.znb"));
    tlDocbaseTemplate::WriteTemplate(nbFile);
    gNotebaseBM->ConnectDocbase(nbFile, false);
    TDynVarsEh summary;
    summary.SetValue(QStringLiteral("FG_DBGUID"), QStringLiteral("{99999999-2222-3333-4444-555555555555}"));
    summary.SetValue(QStringLiteral("FN_DBTYPE"), 1);
    summary.SetValue(QStringLiteral("FC_NAME"), QStringLiteral("Notes"));
    summary.SetValue(QStringLiteral("FG_AUTHGUID"), QStringLiteral("{88888888-2222-3333-4444-555555555555}"));
    gNotebaseBM->RegisterSelf(summary);
    kb.OpenNew(dir.filePath(QStringLiteral("Ken.zkb")));
    // The finder is static state shared by all editors, and this lambda holds the fixture's
    // address, so TearDown has to reset it before the fixture goes. A GUID of neither docbase
    // yields null.
    TKenNodeEditor::DocbaseFinder() = [this](const TGuid& AGuid) -> TDocbaseBM* {
      if (AGuid == kb.DBGuid()) return &kb;
      if (AGuid == gNotebaseBM->DBGuid()) return gNotebaseBM;
      return nullptr;
    };
    TEditorBM::InitEditorBM(true);
    editor = new TKenNodeEditor(&site.window);
    site.window.layout()->addWidget(editor);
    site.window.show();

    note = gNotebaseBM->NewKenNode(0, QStringLiteral("Note"), 100, ntDocRvf, {});
    other = gNotebaseBM->NewKenNode(0, QStringLiteral("Other"), 200, ntDocRvf, {});
    // Created under -95 instead of 0, which makes it the node that the read-only matrix lists as
    // deleted.
    gone = gNotebaseBM->NewKenNode(-95, QStringLiteral("Gone"), 100, ntDocRvf, {});
    ken = kb.NewKenNode(0, QStringLiteral("Ken"), 100, ntDocRvf, {});
  }
  // The editor goes first, while the docbases it shows nodes of are still connected. A test that
  // deletes the editor itself must leave the pointer null, so that the delete here does nothing.
  void TearDown() override {
    delete editor;
    TEditorBM::InitEditorBM(false);
    TKenNodeEditor::DocbaseFinder() = nullptr;
    qvGenMsg::InitMsgMngr(false);
    kb.DisconnectDocbase();
    TNotebaseBM::InitNoteBM(false);
  }

  static QString Uri(TDocbaseBM& ADb, TRowId AId) { return TUniRowId::ValueOf(ADb.DBGuid(), AId).ToSmpStr(); }
  // An empty AUri names no node: the editor then saves the shown node and keeps it. Any other URI
  // makes it save the shown node first and then load the named one.
  void Sync(const QString& AUri, TKenNodeType AType = ntDocRvf) {
    TGenMessage::DonateGenMsg(static_cast<QObject*>(editor), AM_SyncSubyObject,
                              {QStringLiteral("UniRID"), QStringLiteral("NodeType"), QStringLiteral("Title")},
                              {AUri, static_cast<int>(AType), QString()}, false);
  }
  void Sync(TDocbaseBM& ADb, TRowId AId, TKenNodeType AType = ntDocRvf) { Sync(Uri(ADb, AId), AType); }
  // Runs the delayed messages (ATicks of 50 ms) and the posted ones.
  static void Ticks(int ATicks) {
    // Each round lets the manager advance one step and then empties the event queue, so whatever a
    // delayed message posts is delivered before the next step. A delay of 100 ms takes two rounds.
    // Without a manager only the posted events run.
    for (int i = 0; i < ATicks; ++i) {
      if (TDelayedMsgMngr* m = TDelayedMsgMngr::Instance()) m->Tick();
      QCoreApplication::processEvents();
    }
  }
  // Reads the stored title, not the edit field, so a test can tell what was really written.
  static QString Title(TDocbaseBM& ADb, TRowId AId) {
    return ADb.LoadNodeFV(AId, QStringLiteral("FC_TITLE"), true).AsString();
  }
  // Replaces the whole title by key events, as a user would. The text stays in the field until a
  // sync or another save writes it to the node.
  void TypeTitle(const QString& AText) {
    editor->edtFC_TITLE->setFocus();
    editor->edtFC_TITLE->selectAll();
    QTest::keyClicks(editor->edtFC_TITLE, AText);
  }
  // Sends a message straight to the editor and returns after delivery. A docbase cannot be passed
  // among AValues, so callers put an empty TVarRec under "DocbaseBM" and ADocbase is set over it
  // after Init.
  void Send(std::uint32_t AMsgId, const QStringList& ANames, const TVarRecs& AValues,
            QObject* ADocbase = nullptr) {
    TGenMessage m;
    m.Init(AMsgId, ANames, AValues, GENMSG_FLAG_DONATE);
    if (ADocbase) m.Params->SetObjectRef(QStringLiteral("DocbaseBM"), ADocbase);
    m.DeliverGenMsg(static_cast<QObject*>(editor), false);
  }
  // The postil editor must exist, so select the postil page before calling this.
  QString PostilText() { return editor->FPostilEdtr->rveMini->toPlainText(); }
  // Label 31 "Urgent", of no group.
  static void AddUrgentLabel() {
    // The row goes directly into the notebase's table, and the label tests then choose it by its
    // id 31.
    gNotebaseBM->Docbase()->Execute2(
        QStringLiteral("insert into TB_KENLABEL (FN_LBLID, FN_PRTID, FN_TYPE, FC_CAPTION, FF_SIBORD, FB_SPECFMT) "
                       "values (31, -1, 35, 'Urgent', 100, 0)"));
  }

  // Declared first and so destroyed last: the directory with the database files is removed only
  // after the members below, kb among them, are gone.
  QTemporaryDir dir;
  FakeEditorSite site;
  // While its refuse flag is set, this kenbase acts as read-only. Tests set the flag before a sync
  // to show a node read-only, or after it to catch a write from controls that are still editable.
  TSwitchedDocbaseBM kb;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
  TKenNodeEditor* editor = nullptr;
  // Row ids mean something only together with their docbase. The two databases count separately,
  // so equal numbers can name different nodes.
  TRowId note = 0, other = 0, gone = 0, ken = 0;
};

TEST_F(KenNodeEditorTest, FollowsANodeAndAnEmptySyncSavesAndKeepsIt) {
  Sync(*gNotebaseBM, note);
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Note"));
  EXPECT_EQ(editor->cbbFN_NODETYPE->currentData().toInt(), static_cast<int>(ntDocRvf));
  EXPECT_EQ(editor->edtFD_CREATION->text().size(), 16);  // "YYYY-MM-DD HH:NN"
  // Blue is the colour of a tab whose page has content, and the base page of a shown node has
  // some.
  EXPECT_EQ(editor->tbsDetail->tabTextColor(0), QColor(0, 0, 255));
  // The number of TB_ALTVER rows serves as a measure of writing: if the save that comes with the
  // next sync wrote anything, the count would grow.
  const std::int64_t changes =
      gNotebaseBM->Docbase()
          ->QueryValue(QStringLiteral("select count(*) from TB_ALTVER"), {}, true, {})
          .AsInt64();
  Sync(*gNotebaseBM, note);  // loading alone writes nothing
  EXPECT_EQ(gNotebaseBM->Docbase()
                ->QueryValue(QStringLiteral("select count(*) from TB_ALTVER"), {}, true, {})
                .AsInt64(),
            changes);

  TypeTitle(QStringLiteral("Typed"));
  // The empty URI stores the typed title, while the identity and the text in the field stay as
  // they are.
  Sync(QString());
  EXPECT_EQ(Title(*gNotebaseBM, note), QStringLiteral("Typed"));
  EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(*gNotebaseBM, note));
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Typed"));

  // The next node: the shown one is saved first.
  TypeTitle(QStringLiteral("Typed again"));
  Sync(*gNotebaseBM, other);
  EXPECT_EQ(Title(*gNotebaseBM, note), QStringLiteral("Typed again"));
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Other"));
  // Closing succeeds and leaves the editor without a node, so nothing shown refers to the notebase
  // any more.
  EXPECT_TRUE(editor->CloseNoteBase());
  EXPECT_TRUE(editor->UniRId().IsEmpty(true));
}

TEST_F(KenNodeEditorTest, SwitchingPagesSavesClosesAndReloadsWithThePageFilled) {
  Sync(*gNotebaseBM, note);
  TypeTitle(QStringLiteral("Before the page"));
  editor->SelectTab(TKenNodeEditor::pgDigest);
  // The page's editor is there once the tab has been selected, even before the delayed sync has
  // filled it.
  ASSERT_NE(editor->FDigestEdtr, nullptr);
  EXPECT_EQ(editor->pgcDetail->currentIndex(), TKenNodeEditor::pgDigest);
  Ticks(2);  // the sync posted with 1 ms delay
  EXPECT_EQ(Title(*gNotebaseBM, note), QStringLiteral("Before the page"));
  // The owner string ties the digest to table, row and field, so it must carry the id of the node
  // shown, here note.
  EXPECT_EQ(editor->FDigestEdtr->BlobOwner(), QStringLiteral("TB_KENNODE.%1.FN_DIGEST").arg(note));
  EXPECT_FALSE(editor->FDigestEdtr->ReadOnly());
  // The page is filled for the shown node only once.
  EXPECT_NE(editor->shtPages[TKenNodeEditor::pgDigest]->property("NodeTag").toInt(), 0);

  // A digest typed here is saved with the node on the next sync.
  editor->FDigestEdtr->rveMini->setFocus();
  QTest::keyClicks(editor->FDigestEdtr->rveMini, QStringLiteral("Gist"));
  Sync(*gNotebaseBM, other);
  // FN_DIGEST holds the id of the digest's blob, and 0 means there is none. A value other than 0
  // shows that moving to another node stored the typed text.
  EXPECT_NE(gNotebaseBM->LoadNodeFV(note, QStringLiteral("FN_DIGEST"), true).AsInt64(), 0);
  Sync(*gNotebaseBM, note);
  EXPECT_EQ(editor->FDigestEdtr->rveMini->toPlainText(), QStringLiteral("Gist"));
}

TEST_F(KenNodeEditorTest, TheUserFieldPageSavesWithTheNodeAndIsRebuiltWhenTheDefinitionsChange) {
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgUserFld);
  Ticks(2);
  TUserFldFrame* uf = editor->FUserFldFrame;
  ASSERT_NE(uf, nullptr);
  // One editor for each of the ten user fields that the template defines.
  ASSERT_EQ(uf->Editors().size(), 10);
  EXPECT_EQ(QApplication::focusWidget(), uf->FirstUFEditor());
  EXPECT_FALSE(uf->ReadOnly());
  // Positions count from 0 and definition ids from 1: the editor at 3 belongs to FC_USERFIELD3 and
  // to the definition with FN_UFCID 4, whose caption is changed further down.
  auto* text = qobject_cast<QComboBox*>(uf->Editors().at(3));
  ASSERT_NE(text, nullptr);
  text->setFocus();
  QTest::keyClicks(text->lineEdit(), QStringLiteral("typed"));
  Sync(*gNotebaseBM, other);
  EXPECT_EQ(gNotebaseBM->LoadNodeFV(note, QStringLiteral("FC_USERFIELD3"), true).AsString(), "typed");
  // The other node has no value in this field, so the text typed for the first node must not stay
  // in the reused control.
  EXPECT_EQ(text->currentText(), QString());

  // New definitions: the page is built again for the shown node.
  gNotebaseBM->Docbase()->Execute2(QStringLiteral("update TB_UFCFG set FC_TITLE='Due' where FN_UFCID=4"));
  // The notice goes to the editor's registered name and not to the object. The rebuilding is
  // finished only after the ticks, so the frame is looked at after them.
  qvGenMsg::DeliverMsg(QStringLiteral("KenNodeEditor"), AM_UFCfgChanged, 0, 0, true);
  Ticks(3);
  EXPECT_EQ(editor->FUserFldFrame->EditorLabel(3)->text(), "Due");
  EXPECT_EQ(editor->FUserFldFrame->NodeId(), other);

  // A node of a read-only kenbase shows its fields read-only.
  kb.refuse = true;
  // The user-field page stays selected while the node changes, so its read-only state has to
  // follow from the sync alone.
  Sync(kb, ken);
  EXPECT_TRUE(editor->FUserFldFrame->ReadOnly());
}

// A node moved to another docbase: its user fields mean what that docbase defines, and
// the old docbase's recent list stays out of the new one's definitions.
TEST_F(KenNodeEditorTest, AMovedNodesUserFieldsFollowTheNewDocbasesDefinitions) {
  // Type and value list are changed together for definition 1, the one behind the editor at
  // position 0. Both are bound as parameters, so a null list is stored as NULL and not as text.
  const auto define = [](TDocbaseBM& ADb, int AType, const TVariant& AList) {
    ADb.Docbase()->Execute2(QStringLiteral("update TB_UFCFG set FN_DATATYPE=?, FC_VL=? where FN_UFCID=1"), {},
                            {AType, TVarRec(AList)});
  };
  // The same field now means different things: free text in the notebase, shown as an editable
  // combo box, and a fixed choice of x or y in the kenbase, shown as one that cannot be edited.
  define(*gNotebaseBM, ldtText, TVariant::Null());
  define(kb, ldtCustomGroup, QStringLiteral("x;y"));
  const TRowId ken2 = kb.NewKenNode(0, QStringLiteral("Ken 2"), 200, ntDocRvf, {});
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgUserFld);
  Ticks(2);
  auto* text = qobject_cast<QComboBox*>(editor->FUserFldFrame->Editors().at(0));
  ASSERT_TRUE(text && text->isEditable());
  text->setFocus();
  QTest::keyClicks(text->lineEdit(), QStringLiteral("typed"));
  // The shown node takes its new identity while "typed" is still unsaved in a control built from
  // the notebase's definition. The next sync must not store that text, or the list that goes with
  // it, as the kenbase's.
  Send(AM_NodeIDChanged, {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
       {Uri(*gNotebaseBM, note), Uri(kb, ken)});
  Sync(kb, ken2);
  TUserFldFrame* uf = editor->FUserFldFrame;
  ASSERT_EQ(uf->Editors().size(), 10);
  auto* group = qobject_cast<QComboBox*>(uf->Editors().at(0));
  EXPECT_FALSE(group->isEditable());
  // The kenbase's list "x;y" gives exactly two entries. A third would mean that the typed text had
  // got in.
  EXPECT_EQ(group->count(), 2);
  EXPECT_EQ(uf->DocbaseBM(), &kb);
  // Read from the table itself, since a recent list written to the wrong docbase would replace the
  // definition's own list here.
  EXPECT_EQ(kb.Docbase()->QueryValue(QStringLiteral("select FC_VL from TB_UFCFG where FN_UFCID=1"), {}, true, {})
                .AsString(),
            "x;y");
  // Moved back while the page is shown: it is built again at once.
  Send(AM_NodeIDChanged, {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
       {Uri(kb, ken2), Uri(*gNotebaseBM, other)});
  // No sync is sent here: the move alone must bring the page back to the notebase's definitions
  // within the ticks.
  Ticks(2);
  EXPECT_EQ(uf->DocbaseBM(), gNotebaseBM);
  EXPECT_EQ(uf->NodeId(), other);
  EXPECT_TRUE(qobject_cast<QComboBox*>(uf->Editors().at(0))->isEditable());
}

// A docbase whose user-field definitions are broken: the page stays empty and says so
// once, and the node is still shown with its own read-only state.
TEST_F(KenNodeEditorTest, BrokenUserFieldDefinitionsLeaveThePageEmptyAndTheNodeShown) {
  // The definition now names a column that is not a user field, so no page can be built for this
  // kenbase. The notebase's definitions stay good, which gives the test something to return to.
  kb.Docbase()->Execute2(QStringLiteral("update TB_UFCFG set FC_FLDNAME='FC_NODEID' where FN_UFCID=5"));
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgUserFld);
  Ticks(2);
  ASSERT_EQ(editor->FUserFldFrame->Editors().size(), 10);
  ASSERT_FALSE(editor->edtFC_TITLE->isReadOnly());
  // Set together with the broken definitions, so the node's read-only state has to be applied even
  // though building the page has failed.
  kb.refuse = true;
  presenter.boxes.clear();
  Sync(kb, ken);
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Ken"));
  EXPECT_TRUE(editor->IsReadOnly());
  EXPECT_TRUE(editor->edtFC_TITLE->isReadOnly());
  EXPECT_TRUE(editor->FUserFldFrame->Editors().isEmpty());
  // The count is fixed before the text is read: one box for the failure, naming the offending
  // column.
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes.back().text.contains("FC_NODEID"));
  Sync(kb, ken);  // the node focused again
  // Loading the same node again must not repeat the report, otherwise every change of focus would
  // bring up a box.
  EXPECT_EQ(presenter.boxes.size(), 1u);
  Sync(*gNotebaseBM, note);
  // Leaving the broken docbase brings all ten editors and the editable state back, so the failure
  // leaves nothing behind.
  EXPECT_EQ(editor->FUserFldFrame->Editors().size(), 10);
  EXPECT_FALSE(editor->edtFC_TITLE->isReadOnly());
}

TEST_F(KenNodeEditorTest, TheReadOnlyMatrix) {
  Sync(*gNotebaseBM, note);
  // Each page's frame exists only once its tab has been selected. The loop below dereferences all
  // three, so they are made first, on a node that can be edited.
  editor->SelectTab(TKenNodeEditor::pgPostil);
  editor->SelectTab(TKenNodeEditor::pgAttachment);
  editor->SelectTab(TKenNodeEditor::pgDigest);
  Ticks(3);
  // The rights come in two groups because the postil is kept in the notebase: a kenbase that
  // refuses changes blocks the node's own fields but not the remarks made on it.
  struct Case {
    const char* name;
    TDocbaseBM* db;
    TRowId id;
    bool refuse;
    bool own;   // title, source, author, digest
    bool cmnt;  // postil
  };
  const Case cases[] = {
      {"user node", gNotebaseBM, note, false, true, true},
      {"node of a read-only kenbase", &kb, ken, true, false, true},
      {"deleted node", gNotebaseBM, gone, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag must be set before the sync, since the controls take their read-only state when the
    // node is loaded.
    kb.refuse = c.refuse;
    Sync(*c.db, c.id);
    EXPECT_EQ(editor->IsReadOnly(), !c.own);
    EXPECT_EQ(editor->edtFC_TITLE->isReadOnly(), !c.own);
    EXPECT_EQ(editor->edtSource->isReadOnly(), !c.own);
    EXPECT_EQ(editor->edtAuthor->isReadOnly(), !c.own);
    EXPECT_EQ(editor->cbbFN_NODETYPE->isEnabled(), c.own);
    EXPECT_EQ(editor->FDigestEdtr->ReadOnly(), !c.own);
    EXPECT_EQ(editor->FPostilEdtr->ReadOnly(), !c.cmnt);
    // The creation time is shown for information and stays read-only in every row of the matrix.
    EXPECT_TRUE(editor->edtFD_CREATION->isReadOnly());
    EXPECT_EQ(editor->FAttFrame->ReadOnly(), !c.own);
    EXPECT_EQ(editor->btnChangeIcon->isEnabled(), c.own);
  }
}

// A kenbase that turned read-only while its node was shown with editable controls: the
// editor asks the docbase before it writes, so the typed title stays out.
TEST_F(KenNodeEditorTest, EveryWriteAsksTheDocbaseFirst) {
  Sync(kb, ken);
  ASSERT_FALSE(editor->edtFC_TITLE->isReadOnly());
  TypeTitle(QStringLiteral("Sneaked in"));
  // Switched after loading, so the controls are still editable and hold the typed text. Only a
  // question to the docbase at the time of writing can keep the title out.
  kb.refuse = true;
  Sync(QString());  // saves: refused
  EXPECT_EQ(Title(kb, ken), QStringLiteral("Ken"));
}

// A save the docbase refuses is shown once and does not hold the editor on the node:
// it moves on to the next one, and the node after that brings no further box.
TEST_F(KenNodeEditorTest, AFailedSaveIsReportedOnceAndTheEditorMovesOn) {
  Sync(kb, ken);
  editor->SelectTab(TKenNodeEditor::pgDigest);
  Ticks(2);
  // The digest has to be writable at this point. Otherwise the keys below would be ignored and
  // there would be nothing to fail on.
  ASSERT_FALSE(editor->FDigestEdtr->ReadOnly());
  editor->FDigestEdtr->rveMini->setFocus();
  QTest::keyClicks(editor->FDigestEdtr->rveMini, QStringLiteral("Unsaved"));
  kb.refuse = true;
  presenter.boxes.clear();
  // This sync first tries to save the digest, which the kenbase refuses, and must still go on to
  // load the note.
  Sync(*gNotebaseBM, note);
  EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(*gNotebaseBM, note));
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Note"));
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes.back().text.contains(qvMls::UIText(STR_KenbaseReadonly)));
  // No blob id reached the node, so the refused digest left no trace in it.
  EXPECT_EQ(kb.LoadNodeFV(ken, QStringLiteral("FN_DIGEST"), true).AsInt64(), 0);
  // The refused text must have been given up with the first move. Were it kept as pending, this
  // second move would try it again and bring another box.
  Sync(*gNotebaseBM, other);
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Other"));
  EXPECT_EQ(presenter.boxes.size(), 1u);
}

TEST_F(KenNodeEditorTest, TypeChangesAreRefusedWithABodyOrAnOpenTabAndAnnouncedOtherwise) {
  MainFormRecorder main;
  // Setting the index from code does not make a combo box emit activated, which Qt keeps for a
  // user's choice, so the signal is emitted by hand.
  const auto choose = [&](TKenNodeType AType) {
    QComboBox* c = editor->cbbFN_NODETYPE;
    c->setCurrentIndex(c->findData(static_cast<int>(AType)));
    emit c->activated(c->currentIndex());
  };
  // The low byte of FN_ATTRIBX is the node type. The other bits are masked off, so the comparisons
  // hold whatever they contain.
  const auto attrib = [&] {
    return gNotebaseBM->LoadNodeFV(note, QStringLiteral("FN_ATTRIBX"), true).AsInt64() & 0xFF;
  };

  // An open content tab.
  editor->OnIsDocOpen = [&](TDocbaseBM* ADb, TRowId AId) { return ADb == gNotebaseBM && AId == note; };
  Sync(*gNotebaseBM, note);
  choose(ntDocMht);
  // A refusal has to show in two places: the stored type is unchanged, and the selector goes back
  // from the rejected entry to the old one.
  EXPECT_EQ(attrib(), ntDocRvf);
  EXPECT_EQ(editor->cbbFN_NODETYPE->currentData().toInt(), static_cast<int>(ntDocRvf));
  ASSERT_FALSE(presenter.boxes.empty());
  EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Current node has body, can't change document type"));
  editor->OnIsDocOpen = nullptr;

  // Not a document type.
  choose(ntKbAnch);
  EXPECT_EQ(attrib(), ntDocRvf);
  EXPECT_TRUE(presenter.boxes.back().text.startsWith(QStringLiteral("Can't change to this type: ")));

  // Accepted: written at once, announced 500 ms later.
  // (The manager's own timer may tick too while events are processed, so the delay is
  // seen as the message waiting in the manager, not by counting ticks.)
  choose(ntDocImg);
  // The type is already in the database while the recorder has heard nothing yet, so writing and
  // announcing are separate steps.
  EXPECT_EQ(attrib(), ntDocImg);
  EXPECT_TRUE(main.changes.isEmpty());
  EXPECT_EQ(TDelayedMsgMngr::Instance()->Count(), 1);
  // 500 ms at 50 ms a tick are ten ticks; the eleventh is a margin.
  Ticks(11);
  ASSERT_EQ(main.changes.size(), 1);
  // Only the beginning is compared, because the value announced is that of the whole field and not
  // just the type byte.
  EXPECT_TRUE(main.changes[0].startsWith(Uri(*gNotebaseBM, note) + QStringLiteral(" FN_ATTRIBX=")));

  // A body.
  gNotebaseBM->Docbase()->Execute2(QStringLiteral("update TB_KENNODE set FN_NODEDATA=7 where FN_NODEID=?"),
                                   {}, {static_cast<std::int64_t>(note)});
  // Boxes from the earlier refusals are still in the list, so the new one is recognised by the
  // count growing by one.
  const std::size_t boxes = presenter.boxes.size();
  choose(ntDocBin);
  // A non-zero FN_NODEDATA is enough for the node to count as having a body, even with no tab
  // open. The type stays at ntDocImg, the last one accepted.
  EXPECT_EQ(attrib(), ntDocImg);
  EXPECT_EQ(presenter.boxes.size(), boxes + 1);
}

TEST_F(KenNodeEditorTest, ATitleChangedElsewhereIsWrittenIntoItsNodeAndTheEditorFollows) {
  Sync(*gNotebaseBM, note);
  // The message names a node that is not the one shown, with the tree as its sender. The editor
  // must write the title to the node named in UniRID and not to its own.
  Send(AM_NodeChanged,
       {QStringLiteral("UniRID"), QStringLiteral("NodeType"), QStringLiteral("FieldName"),
        QStringLiteral("NewValue"), QStringLiteral("Sender")},
       {Uri(*gNotebaseBM, other), static_cast<int>(ntDocRvf), QStringLiteral("FC_TITLE"),
        QStringLiteral("Renamed"), QStringLiteral("KenTreeFrame")});
  // Checked before any events are processed: the title is written during delivery, and only the
  // move to the node is posted.
  EXPECT_EQ(Title(*gNotebaseBM, other), QStringLiteral("Renamed"));
  EXPECT_EQ(Title(*gNotebaseBM, note), QStringLiteral("Note"));
  QCoreApplication::processEvents();  // the posted sync
  EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(*gNotebaseBM, other));
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Renamed"));
}

TEST_F(KenNodeEditorTest, PostilTextIsAppendedWithAndWithoutTheCommaAndSavedInTheNotebase) {
  kb.refuse = true;  // the postil of a read-only kenbase's node stays editable
  // Taken before any postil is written, to compare with afterwards: text stored in the kenbase by
  // mistake would add a blob.
  const std::int64_t kbBlobs = kb.BlobCount();
  Sync(kb, ken);
  editor->SelectTab(TKenNodeEditor::pgPostil);
  Ticks(2);
  const QStringList names{QStringLiteral("Text"), QStringLiteral("Editor")};
  Send(AM_AddTextToEdit, names, {QStringLiteral("first"), QStringLiteral("Postil")});
  // An empty postil takes the text as it is. Once there is text, the next piece follows on a new
  // line after a comma, so "first" and "second" give "first\n, second".
  EXPECT_EQ(PostilText(), QStringLiteral("first"));
  Send(AM_AddTextToEdit, names, {QStringLiteral("second"), QStringLiteral("Postil")});
  EXPECT_EQ(PostilText(), QStringLiteral("first\n, second"));
  // Going away and back makes the editor save the postil and read it again, so the next comparison
  // is about stored text and not about what was left in the control.
  Sync(*gNotebaseBM, note);
  Sync(kb, ken);
  Ticks(2);
  EXPECT_EQ(PostilText(), QStringLiteral("first\n, second"));
  EXPECT_EQ(kb.BlobCount(), kbBlobs);  // the postil lives in the notebase
  // A notebase node's postil tab is drawn as filled; its empty digest's is not.
  Sync(*gNotebaseBM, note);
  Ticks(2);
  Send(AM_AddTextToEdit, names, {QStringLiteral("mine"), QStringLiteral("Postil")});
  Sync(*gNotebaseBM, other);
  Sync(*gNotebaseBM, note);
  // TabFilled is a bit mask with one bit for each page, at the position of the page's index.
  EXPECT_NE(editor->TabFilled() & (1u << TKenNodeEditor::pgPostil), 0u);
  EXPECT_EQ(editor->tbsDetail->tabTextColor(TKenNodeEditor::pgPostil), QColor(0, 0, 255));
  EXPECT_NE(editor->tbsDetail->tabTextColor(TKenNodeEditor::pgDigest), QColor(0, 0, 255));
}

// A digest or postil whose stored body cannot be read opens empty and read-only; the
// node is still shown and editable elsewhere, text from sheets is refused with a beep,
// and the next syncs leave both stored bodies as they were.
TEST_F(KenNodeEditorTest, AnUnreadableDigestOrPostilIsNeverSavedOver) {
  // A digest and a postil, stored the ordinary way.
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgDigest);
  Ticks(2);
  const QStringList names{QStringLiteral("Text"), QStringLiteral("Editor")};
  // Text sent by message joins the named editor as an edit of the node, so the later sync stores
  // it as it would typed text.
  Send(AM_AddTextToEdit, names, {QStringLiteral("gist"), QStringLiteral("Digest")});
  editor->SelectTab(TKenNodeEditor::pgPostil);
  Ticks(2);
  Send(AM_AddTextToEdit, names, {QStringLiteral("remark"), QStringLiteral("Postil")});
  Sync(*gNotebaseBM, other);
  // The blob ids are needed to damage and compare exactly these two bodies. The postil's id is not
  // in the node but in TB_COMMENT, and as the note's is the only postil written here, the largest
  // id is taken.
  const auto digest = static_cast<TRowId>(gNotebaseBM->LoadNodeFV(note, QStringLiteral("FN_DIGEST"), true).AsInt64());
  ASSERT_NE(digest, 0);
  const auto postil = static_cast<TRowId>(
      gNotebaseBM->Docbase()->QueryValue(QStringLiteral("select max(FN_POSTIL) from TB_COMMENT")).AsInt64());
  ASSERT_NE(postil, 0);
  TSqlDatabase& db = *gNotebaseBM->Docbase();
  // Two different kinds of damage, a missing external file and a wrong packed size, so the
  // protection is not tied to one way of failing.
  DamageBlob(db, digest, TBlobDamage::bdMissingExtFile);
  DamageBlob(db, postil, TBlobDamage::bdWrongPackedSize);
  // The fingerprints are taken after the damage: the damaged state is what must survive, byte for
  // byte, with no repair and no replacement by an empty body.
  const QString storedDigest = BlobFingerprint(db, digest), storedPostil = BlobFingerprint(db, postil);

  presenter.boxes.clear();
  for (const int page : {TKenNodeEditor::pgDigest, TKenNodeEditor::pgPostil}) {
    SCOPED_TRACE(page);
    // The note is loaded anew in both rounds, so the first round already has a chance to save over
    // the damaged digest.
    Sync(*gNotebaseBM, note);
    editor->SelectTab(page);
    Ticks(2);
    TMiniRVEditor* ed = page == TKenNodeEditor::pgDigest ? editor->FDigestEdtr : editor->FPostilEdtr;
    EXPECT_TRUE(ed->BodyUnreadable());
    EXPECT_TRUE(ed->rveMini->isReadOnly());
    EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(*gNotebaseBM, note));
    // The page counts as filled although its body could not be read, and the node's identity stays
    // in place.
    EXPECT_NE(editor->shtPages[page]->property("NodeTag").toInt(), 0);
    presenter.beeps.clear();
    Send(AM_AddTextToEdit, names,
         {QStringLiteral("typed"), page == TKenNodeEditor::pgDigest ? QStringLiteral("Digest") : QStringLiteral("Postil")});
    EXPECT_FALSE(presenter.beeps.empty());
    EXPECT_TRUE(ed->IsEmpty());
    // Qt's read-only flag stops the user but not this call, so the control now really holds a
    // change. The save must be held back by the unreadable body and not by the control's state.
    ed->rveMini->insertPlainText(QStringLiteral("x"));  // even a programmatic change
  }
  // The rest of the node is still written.
  TypeTitle(QStringLiteral("Retitled"));
  Sync(*gNotebaseBM, other);
  EXPECT_EQ(Title(*gNotebaseBM, note), QStringLiteral("Retitled"));
  EXPECT_EQ(BlobFingerprint(db, digest), storedDigest);
  EXPECT_EQ(BlobFingerprint(db, postil), storedPostil);
  // The boxes were cleared before the loop, so neither opening the damaged bodies nor moving on
  // from them may have brought up a message.
  EXPECT_TRUE(presenter.boxes.empty());
}

// Text from a sheet is refused with a beep where the shown node may not be changed.
TEST_F(KenNodeEditorTest, TextFromASheetNeverReachesAReadOnlyNode) {
  // Selecting the page before any node is shown creates the digest editor, which the checks in the
  // loop dereference.
  editor->SelectTab(TKenNodeEditor::pgDigest);
  kb.refuse = true;
  Sync(kb, ken);
  Ticks(2);
  // The first value is left empty in every call, because Send puts the docbase object there
  // afterwards.
  const QStringList names{QStringLiteral("DocbaseBM"), QStringLiteral("NodeId"), QStringLiteral("Where"),
                          QStringLiteral("Text")};
  for (const char* where : {"Title", "Source", "Auth", "Remark", "Digest"}) {
    SCOPED_TRACE(where);
    presenter.beeps.clear();
    Send(tlKenNodeEdtr::AM_ExtTextTo, names,
         {TVarRec(), static_cast<std::int64_t>(ken), QString::fromLatin1(where), QStringLiteral("Pasted")},
         &kb);
    // Text might also arrive by a delayed or posted message, so these get their chance to run
    // before the fields are checked.
    Ticks(3);
    EXPECT_FALSE(presenter.beeps.empty());
    EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Ken"));
    EXPECT_NE(editor->edtSource->text(), QStringLiteral("Pasted"));
    EXPECT_NE(editor->edtXData->text(), QStringLiteral("Pasted"));
    EXPECT_TRUE(editor->FDigestEdtr->IsEmpty());
  }
  // A digest edit posted straight to the editor is refused too.
  presenter.beeps.clear();
  // This way round goes past the sheet message and its check of the node, so the digest must
  // refuse the text by itself.
  Send(AM_AddTextToEdit, {QStringLiteral("Text"), QStringLiteral("Editor")},
       {QStringLiteral("x"), QStringLiteral("Digest")});
  EXPECT_FALSE(presenter.beeps.empty());
  EXPECT_TRUE(editor->FDigestEdtr->IsEmpty());

  // On a writable node the text is written; another node is refused.
  kb.refuse = false;
  // The controls were loaded read-only, so turning the flag off is not enough. The node has to be
  // synced again before it accepts text.
  Sync(kb, ken);
  Send(tlKenNodeEdtr::AM_ExtTextTo, names,
       {TVarRec(), static_cast<std::int64_t>(ken), QStringLiteral("Title"), QStringLiteral("Pasted")}, &kb);
  EXPECT_EQ(Title(kb, ken), QStringLiteral("Pasted"));
  Send(tlKenNodeEdtr::AM_ExtTextTo, names,
       {TVarRec(), static_cast<std::int64_t>(ken), QStringLiteral("Remark"), QStringLiteral("Noted")}, &kb);
  // A remark is not a column of its own: it is kept in the node's extra data under the key
  // "Remark", the same place that edtXData shows.
  EXPECT_EQ(kb.GetXData(ken, QStringLiteral("Remark")), QStringLiteral("Noted"));
  // Another node: the check fails and nothing is written.
  TGenMessage m;
  // Built by hand and passed to the handler directly, so that the exception reaches this test
  // instead of being dealt with on the way through message delivery.
  m.Init(tlKenNodeEdtr::AM_ExtTextTo, names,
         {TVarRec(), static_cast<std::int64_t>(ken), QStringLiteral("Title"), QStringLiteral("Elsewhere")},
         GENMSG_FLAG_DONATE);
  // The node id is still that of the shown node and only the docbase differs, so the check has to
  // compare both.
  m.Params->SetObjectRef(QStringLiteral("DocbaseBM"), gNotebaseBM);
  TMessage msg{tlKenNodeEdtr::AM_ExtTextTo, TMsgParam::Owned(m.Params), GENMSG_FLAG_DONATE};
  QString caught;
  try {
    editor->ProcAM_ExtTextTo(msg);
  } catch (...) {
    caught = qvExcBoundary::MessageOf(std::current_exception());
  }
  EXPECT_TRUE(caught.contains(QStringLiteral("Node DOES NOT match"))) << caught.toStdString();
  EXPECT_EQ(Title(kb, ken), QStringLiteral("Pasted"));
}

TEST_F(KenNodeEditorTest, TheSourceButtonOpensOnlyWebAndMailAddressesAndAsksForFiles) {
  struct Case {
    const char* source;
    int answer;  // the presenter's answer to a question; 0 none asked
    bool opened;
  };
  // Four groups: web, mail and ftp addresses open at once; a file address opens only after a yes;
  // a bare path and other schemes are refused; an empty source has nothing to open.
  const Case cases[] = {
      {"https://example.org/a", 0, true},  {"http://example.org", 0, true},
      {"mailto:ada@example.org", 0, true}, {"ftp://example.org/f", 0, true},
      {"file:///tmp/a.txt", IDYES, true},  {"file:///tmp/a.txt", IDNO, false},
      {"/usr/bin/xterm", 0, false},        {"javascript:alert(1)", 0, false},
      {"smb://host/share", 0, false},      {"", 0, false},
  };
  const TRowId n = gNotebaseBM->NewKenNode(0, QStringLiteral("Src"), 300, ntDocRvf, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The same node is synced in every round, so the sync must read the new source from the
    // database even though the node is already shown.
    gNotebaseBM->UpdateNodeFV(n, QStringLiteral("FC_SOURCE"), QString::fromLatin1(c.source));
    Sync(*gNotebaseBM, n);
    desktop.calls.clear();
    presenter.boxes.clear();
    presenter.beeps.clear();
    // An answer is queued only where a question is expected. One left over would otherwise answer
    // a later case.
    if (c.answer) presenter.answers.push_back(c.answer);
    // The click may end in an exception, and the guard handles it here so that the loop goes on to
    // the next case.
    qvExcBoundary::RunGuarded([&] { editor->SourceButtonClick(); });
    EXPECT_EQ(presenter.boxes.size(), c.answer ? 1u : 0u);
    EXPECT_EQ(desktop.calls.size(), c.opened ? 1 : 0) << desktop.calls.join(u'|').toStdString();
    // A refusal without a question must at least beep. Answering no is the user's own decision, so
    // that case makes no demand for one.
    if (!c.opened && !c.answer) {
      EXPECT_FALSE(presenter.beeps.empty());
    }
  }
}

TEST_F(KenNodeEditorTest, TheShortcutsSelectorListsRemarkAndTheLinkWhoseValueIsReadOnly) {
  const TRowId link =
      gNotebaseBM->NewLinkNode(0, 400, QStringLiteral("To Note"), gNotebaseBM->DBGuid(), note);
  // The type travels with the message and must match the node, here a shortcut and not the default
  // document.
  Sync(*gNotebaseBM, link, ntNodeShortcut);
  QStringList items;
  for (int i = 0; i < editor->cbbXSelector->count(); ++i) items << editor->cbbXSelector->itemText(i);
  EXPECT_EQ(items, (QStringList{QStringLiteral("Remark"), QStringLiteral("Node Shortcut")}));
  EXPECT_EQ(editor->CurXItem(), TXDataItem::xiRemark);
  editor->cbbXSelector->setCurrentIndex(1);
  // Called directly after the index has been set from code, so the value field is up to date
  // without waiting for events.
  editor->_SyncXData();
  EXPECT_EQ(editor->CurXItem(), TXDataItem::xiRefNode);
  EXPECT_TRUE(editor->edtXData->isReadOnly());
  // The field shows the target's title instead of the bare address stored in the link.
  EXPECT_TRUE(editor->edtXData->text().contains(QStringLiteral("Note")))
      << editor->edtXData->text().toStdString();
  EXPECT_FALSE(editor->cbbFN_NODETYPE->isEnabled());
}

TEST_F(KenNodeEditorTest, AFileEntryShowsItsNameFolderSizeAndTimes) {
  const QString file = dir.filePath(QStringLiteral("Notes 1.txt"));
  {
    // The inner block closes the file before the sync, so all 2048 bytes are on disk when its size
    // is read.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'x'));
  }
  // A file entry belongs to no docbase: the GUID is a fresh one the finder does not know, and the
  // path travels as the third part of the URI.
  Sync(TUniRowId::UriStr(qvTypes::NewGuid(), 5, file), ntFile);
  EXPECT_EQ(editor->edtFC_TITLE->toPlainText(), QStringLiteral("Notes 1.txt"));
  EXPECT_EQ(editor->edtSource->text(), dir.path());
  // The ordinary fields are reused: the title holds the file name, the source its folder and the
  // author its size. The labels are changed to match.
  EXPECT_EQ(editor->edtAuthor->text(), TCU::GetSizeDesc(2048));
  EXPECT_EQ(editor->edtFD_UPDATION->text().size(), 16);
  EXPECT_EQ(editor->lblSource->text(), QStringLiteral("Folder Name"));
  EXPECT_EQ(editor->lblAuthor->text(), QStringLiteral("File Size"));
  EXPECT_TRUE(editor->IsReadOnly());
  EXPECT_FALSE(editor->tbsDetail->isTabVisible(TKenNodeEditor::pgDigest));
  EXPECT_TRUE(editor->tbsDetail->isTabVisible(TKenNodeEditor::pgPostil));
}

TEST_F(KenNodeEditorTest, AnAnchoredFoldersPathIsLocatedAndChanged) {
  // The folder is given in the node's extra data, written as |key=value|, and is read back below
  // by the key AnchFolder.
  const TRowId anchor = gNotebaseBM->NewKenNode(0, QStringLiteral("Docs"), 500, ntFolderAnch,
                                                QStringLiteral("|AnchFolder=/srv/docs|"));
  Sync(*gNotebaseBM, anchor, ntFolderAnch);
  QStringList items;
  for (int i = 0; i < editor->cbbXSelector->count(); ++i) items << editor->cbbXSelector->itemText(i);
  EXPECT_EQ(items, (QStringList{QStringLiteral("Remark"), QStringLiteral("Anchored Folder")}));
  editor->cbbXSelector->setCurrentIndex(1);
  editor->_SyncXData();
  EXPECT_EQ(editor->edtXData->text(), QStringLiteral("/srv/docs"));
  // The menu is not opened. The signal alone makes the editor decide which actions suit the
  // selected item, and a folder has no use for pasting a node link.
  emit editor->ppmXData->aboutToShow();
  EXPECT_TRUE(editor->actLocate->isEnabled());
  EXPECT_TRUE(editor->actChangePath->isEnabled());
  EXPECT_FALSE(editor->actPasteNodeLink->isEnabled());
  editor->actLocate->trigger();
  EXPECT_EQ(desktop.calls.value(0), QStringLiteral("show /srv/docs"));
  // This is the folder the recording desktop gives back when asked for one, so no dialog appears.
  desktop.chosen = QStringLiteral("/srv/other");
  editor->actChangePath->trigger();
  // The choice is stored at once, without a sync, and the field shows it as well.
  EXPECT_EQ(gNotebaseBM->GetXData(anchor, QStringLiteral("AnchFolder")), QStringLiteral("/srv/other"));
  EXPECT_EQ(editor->edtXData->text(), QStringLiteral("/srv/other"));
}

TEST_F(KenNodeEditorTest, ANodeLinkOnTheClipboardBecomesTheShortcutsTarget) {
  const TRowId link =
      gNotebaseBM->NewLinkNode(0, 400, QStringLiteral("To Note"), gNotebaseBM->DBGuid(), note);
  Sync(*gNotebaseBM, link, ntNodeShortcut);
  editor->cbbXSelector->setCurrentIndex(1);
  editor->_SyncXData();
  // Puts a node record on the clipboard in the application's own format. The clipboard takes
  // ownership of the QMimeData, so it is not deleted here.
  const auto put = [](TNodeCopyMode AMode, TRowId AId, const TGuid& AGuid) {
    TKenNodeCBRec rec{};
    rec.OpMode = AMode;
    rec.SetDbGuid(AGuid);
    rec.NodeId = AId;
    auto* data = new QMimeData;
    data->setData(TKenNodeCBRec::NodeCBFormat(), rec.ToBytes());
    QApplication::clipboard()->setMimeData(data);
  };
  const QString before = gNotebaseBM->GetXData(link, QStringLiteral("RefUri"));
  // The record is well formed and names a real node, so the copy mode alone must cause the
  // refusal.
  put(ncmCopyNode, other, gNotebaseBM->DBGuid());  // a copied node is not a link
  editor->actPasteNodeLink->trigger();
  EXPECT_EQ(gNotebaseBM->GetXData(link, QStringLiteral("RefUri")), before);
  EXPECT_FALSE(presenter.beeps.empty());

  // The new target lies in the other database, so the stored address must take its GUID from the
  // record and not from the notebase that holds the link.
  put(ncmCopyLink, ken, kb.DBGuid());
  editor->actPasteNodeLink->trigger();
  EXPECT_EQ(gNotebaseBM->GetXData(link, QStringLiteral("RefUri")), TUniRowId::UriStr(kb.DBGuid(), ken));
  editor->_SyncXData();
  EXPECT_TRUE(editor->edtXData->text().contains(QStringLiteral("Ken")))
      << editor->edtXData->text().toStdString();
  // The clipboard belongs to the whole application and would carry the record into later tests.
  QApplication::clipboard()->clear();
}

// Receives AM_GoToNode as a navigator would.
class NavRecorder final : public QObject, public IMsgReceiver {
 public:
  // The step asked for travels in LParam. The test below shows the values in use: 3 for the next
  // node and 2 for the prior one.
  bool DispatchMsg(TMessage& AMsg) override {
    if (AMsg.Msg != AM_GoToNode) return false;
    steps << static_cast<int>(AMsg.LParam.Value());
    return true;
  }
  QList<int> steps;
};

TEST_F(KenNodeEditorTest, F11AndShiftF11StepTheCurrentNavigator) {
  NavRecorder nav;
  editor->OnCurNavigator = [&]() -> QObject* { return &nav; };
  QKeyEvent next(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QKeyEvent prior(QEvent::KeyPress, Qt::Key_F11, Qt::ShiftModifier);
  EXPECT_TRUE(editor->IsShortCut(&next));
  EXPECT_TRUE(editor->IsShortCut(&prior));
  // The steps are posted and not sent, so the recorder hears of them only once events are
  // processed.
  QCoreApplication::processEvents();
  EXPECT_EQ(nav.steps, (QList<int>{3, 2}));

  // The spin beside the tabs: up is the prior node, down the next one.
  nav.steps.clear();
  QTest::mouseClick(editor->btnPriorNode, Qt::LeftButton);
  QTest::mouseClick(editor->btnNextNode, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(nav.steps, (QList<int>{2, 3}));
  EXPECT_EQ(editor->btnPriorNode->arrowType(), Qt::UpArrow);
  EXPECT_EQ(editor->btnNextNode->arrowType(), Qt::DownArrow);
  EXPECT_TRUE(editor->spbPriorNext->toolTip().startsWith(qvMls::UIText(STR_KNE_PriorNode) + u'('));
  EXPECT_TRUE(editor->spbPriorNext->toolTip().contains(u'/' + qvMls::UIText(STR_KNE_NextNode) + u'('));
}

// The sizes recorded at creation: in a dock the form fills it and the dock's title bar
// and frame are the frame sizes; floating, the dock's minimum is the form's plus them,
// and the first floating narrows it to that width.
TEST_F(KenNodeEditorTest, FloatingTheMinimumIsTheCreationSizePlusTheFrame) {
  EXPECT_EQ(editor->minimumSize(), QSize(editor->MinClientWidth(), editor->MinClientHeight()));
  EXPECT_GT(editor->MinClientHeight(), 0);
  EXPECT_EQ(editor->HeightDelta(), 0);  // the fixture's window is no frame of its own

  // The fixture's editor sits in a plain window, and the frame is measured at creation, so a new
  // editor is built inside a dock. The member is reused to keep it in TearDown's care.
  delete editor;
  QMainWindow main;
  auto* dock = new QDockWidget(&main);
  editor = new TKenNodeEditor(dock);
  EXPECT_EQ(dock->widget(), editor);
  main.addDockWidget(Qt::BottomDockWidgetArea, dock);
  main.resize(900, 700);
  main.show();
  // The editor is the context object, so the connection ends with it and the lambda cannot run
  // after the delete below.
  QObject::connect(dock, &QDockWidget::topLevelChanged, editor, [this](bool AFloating) { editor->EndDock(AFloating); });
  const int minW = editor->MinClientWidth(), minH = editor->MinClientHeight();
  EXPECT_GT(editor->HeightDelta(), 0);  // the dock's title bar
  EXPECT_GE(editor->WidthDelta(), 0);
  EXPECT_EQ(editor->FloatingClientHeigh(), minH);

  dock->setFloating(true);
  QCoreApplication::processEvents();
  // The side frame counts twice, left and right, while HeightDelta is already the whole of title
  // bar and frame. With a WidthDelta of 4 the dock would be 8 wider than the form.
  EXPECT_EQ(dock->minimumSize(), QSize(minW + 2 * editor->WidthDelta(), minH + editor->HeightDelta()));
  dock->resize(minW + 300, minH + 200);
  // The 100 ms are two ticks, with a third to spare. The width set just before must fall back to
  // the minimum.
  Ticks(3);  // AM_UndockAdjust, 100 ms later
  EXPECT_EQ(dock->width(), dock->minimumWidth());
  dock->resize(dock->width(), minH + 150);
  QCoreApplication::processEvents();
  // The height the user gives the floating form is remembered, starting from the creation height
  // checked above.
  EXPECT_EQ(editor->FloatingClientHeigh(), editor->height());
  EXPECT_GT(editor->FloatingClientHeigh(), minH);
  // Only the first floating narrows the form.
  dock->setFloating(false);
  QCoreApplication::processEvents();
  // Docked, the minimum is lifted again; otherwise the floating size would limit how the main
  // window can lay out the dock.
  EXPECT_EQ(dock->minimumSize(), QSize(0, 0));
  dock->setFloating(true);
  dock->resize(minW + 300, minH + 200);
  Ticks(3);
  EXPECT_EQ(dock->width(), minW + 300);
  // The editor goes while its dock and main window still exist, as they are destroyed at the end
  // of this scope. The null pointer keeps TearDown from deleting it again.
  delete editor;
  editor = nullptr;
}

// Enter as Tab, switched on (floating): Enter in a one-line field goes to the next
// control; the multi-line title keeps it; switched off, Enter does nothing of the kind.
TEST_F(KenNodeEditorTest, EnterAsTabMovesOnOnlyWhileSwitchedOn) {
  Sync(*gNotebaseBM, note);
  site.window.activateWindow();
  // hasFocus is true only in an active window, so without this wait the checks below could fail
  // for reasons unrelated to the Enter key.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&site.window));
  editor->SetEnterAsTab(true);
  editor->edtSource->setFocus();
  QTest::keyClick(editor->edtSource, Qt::Key_Return);
  EXPECT_TRUE(editor->edtAuthor->hasFocus());
  editor->edtFC_TITLE->setFocus();
  QTest::keyClick(editor->edtFC_TITLE, Qt::Key_Return);
  EXPECT_TRUE(editor->edtFC_TITLE->hasFocus());

  editor->SetEnterAsTab(false);
  editor->edtSource->setFocus();
  QTest::keyClick(editor->edtSource, Qt::Key_Return);
  EXPECT_TRUE(editor->edtSource->hasFocus());
}

TEST_F(KenNodeEditorTest, AMovedNodeKeepsItsFilledDigestUnderItsNewIdentity) {
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgDigest);
  Ticks(2);
  // The message concerns a node that is not shown, so the editor must compare OldUri with its own
  // node before taking anything over.
  Send(AM_NodeIDChanged, {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
       {Uri(*gNotebaseBM, other), Uri(kb, ken)});  // not the shown node
  EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(*gNotebaseBM, note));
  Send(AM_NodeIDChanged, {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
       {Uri(*gNotebaseBM, note), Uri(kb, ken)});
  EXPECT_EQ(editor->UniRId().ToSmpStr(), Uri(kb, ken));
  EXPECT_EQ(editor->edtFC_TITLE->toolTip(), Uri(kb, ken));
  EXPECT_EQ(editor->FDigestEdtr->DocbaseBM(), &kb);
  // The digest editor was filled before the move, so both its docbase and its owner string have to
  // change. With the old ones a later save would go to the node's former row.
  EXPECT_EQ(editor->FDigestEdtr->BlobOwner(), QStringLiteral("TB_KENNODE.%1.FN_DIGEST").arg(ken));
}

TEST_F(KenNodeEditorTest, AltLettersSelectTheVisibleTabs) {
  Sync(*gNotebaseBM, note);
  QKeyEvent altP(QEvent::KeyPress, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(editor->IsShortCut(&altP));
  EXPECT_EQ(editor->tbsDetail->currentIndex(), TKenNodeEditor::pgPostil);
  QKeyEvent altB(QEvent::KeyPress, Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(editor->IsShortCut(&altB));
  EXPECT_EQ(editor->tbsDetail->currentIndex(), TKenNodeEditor::pgBase);
  // A tool-tree node shows only the base page.
  Sync(TUniRowId::UriStr(TGuid(), ntQuickFile), ntQuickFile);
  // Starts at 1 because the base page, at index 0, is the one that stays visible.
  for (int i = 1; i < TKenNodeEditor::pgCount; ++i) EXPECT_FALSE(editor->tbsDetail->isTabVisible(i)) << i;
}

TEST_F(KenNodeEditorTest, TheLabelPageShowsAndSavesTheNodesLabelsUnderItsViewerName) {
  AddUrgentLabel();
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgKenLabel);
  ASSERT_NE(editor->FLabelViewer, nullptr);
  // The viewer can be reached by this name, so whoever offers labels needs no pointer to it.
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("NodeEdtrLblVw")).data(), editor->FLabelViewer);
  Ticks(2);
  EXPECT_FALSE(editor->FLabelViewer->GetReadOnly());
  TGenMessage::DonateGenMsg(static_cast<QObject*>(editor->FLabelViewer), AM_LabelSelected,
                            {QStringLiteral("IsGroup"), QStringLiteral("LabelId")}, {false, 31}, false);
  Sync(*gNotebaseBM, other);  // the labels are saved with the node
  EXPECT_TRUE(editor->FLabelViewer->Labels().isEmpty());
  // Label ids are stored with a semicolon on both sides of each, so 31 becomes ";31;". For a node
  // of the notebase, the comment row has the node's own id.
  EXPECT_EQ(gNotebaseBM->Docbase()
                ->QueryValue(QStringLiteral("select FC_LABEL from TB_COMMENT where FN_ROWID=?"), {}, true,
                             {static_cast<std::int64_t>(note)})
                .AsString(),
            QStringLiteral(";31;"));
  Sync(*gNotebaseBM, note);
  ASSERT_EQ(editor->FLabelViewer->Labels().size(), 1);
  EXPECT_EQ(editor->FLabelViewer->LabelAt(0)->Caption(), QStringLiteral("Urgent"));
  EXPECT_NE(editor->TabFilled() & (1u << TKenNodeEditor::pgKenLabel), 0u);

  // A deleted node's labels are read-only; a read-only kenbase's stay editable.
  Sync(*gNotebaseBM, gone);
  EXPECT_TRUE(editor->FLabelViewer->GetReadOnly());
  // Labels follow the same rule as the postil: they belong to the notebase, so a kenbase that
  // refuses changes does not block them.
  kb.refuse = true;
  Sync(kb, ken);
  EXPECT_FALSE(editor->FLabelViewer->GetReadOnly());
}

// Labels that cannot be written cost nothing else: the postil typed beside them is saved,
// and the label failure is shown once as the editor moves on.
TEST_F(KenNodeEditorTest, ALabelSaveThatFailsKeepsThePostilText) {
  AddUrgentLabel();
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgPostil);
  Ticks(2);
  editor->SelectTab(TKenNodeEditor::pgKenLabel);
  Ticks(2);
  TGenMessage::DonateGenMsg(static_cast<QObject*>(editor->FLabelViewer), AM_LabelSelected,
                            {QStringLiteral("IsGroup"), QStringLiteral("LabelId")}, {false, 31}, false);
  QCoreApplication::processEvents();
  ASSERT_EQ(editor->FLabelViewer->Labels().size(), 1);
  // Text from a sheet joins the postil while the label page is shown.
  Send(AM_AddTextToEdit, {QStringLiteral("Text"), QStringLiteral("Editor")},
       {QStringLiteral("kept"), QStringLiteral("Postil")});
  // No beep means the postil took the text. Without this check, its later absence could be blamed
  // on the label failure.
  ASSERT_TRUE(presenter.beeps.empty());
  // The trigger aborts only updates that set FC_LABEL, so the postil can still be written to the
  // same table. Being temporary, it exists on this connection alone and leaves the file's schema
  // untouched.
  gNotebaseBM->Docbase()->Execute2(QStringLiteral("create temp trigger TR_REFUSE before update of FC_LABEL on "
                                                  "TB_COMMENT begin select raise(abort, 'labels refused'); end"));
  presenter.boxes.clear();
  Sync(*gNotebaseBM, other);
  ASSERT_EQ(presenter.boxes.size(), 1u);
  EXPECT_TRUE(presenter.boxes.back().text.contains(QStringLiteral("labels refused")));
  // Removed before the next sync, so that going back to the note meets no further refusal.
  gNotebaseBM->Docbase()->Execute2(QStringLiteral("drop trigger TR_REFUSE"));
  Sync(*gNotebaseBM, note);
  Ticks(2);
  // The label was never stored, so loading the note again shows none, while the postil from the
  // same save is there.
  EXPECT_TRUE(editor->FLabelViewer->Labels().isEmpty());
  editor->SelectTab(TKenNodeEditor::pgPostil);
  Ticks(2);
  EXPECT_EQ(PostilText(), QStringLiteral("kept"));
}

}  // namespace

namespace {

// The names of the attachments the page lists, in order.
QStringList ListedAttachments(TAttachFrame& AFrame) {
  // Reads the rows as the page's table presents them and not from the database, so a stale list
  // shows up as such.
  QStringList out;
  TMemTableEh& t = AFrame.Table();
  for (int r = 0; r < t.ViewCount(); ++r) out << t.RowValue(r, t.FieldByName(QStringLiteral("FC_TXT1"))).AsString();
  return out;
}

}  // namespace

// The page lists the node's attachments; a node moved to another database is listed anew
// from there, so an edit never reaches a row of the new database by an id of the old one.
TEST_F(KenNodeEditorTest, TheAttachmentPageFollowsTheNodeIntoItsNewDatabase) {
  // Creates a file whose content is its own name. It is closed when the lambda returns, so it is
  // complete by the time it is attached.
  const auto file = [this](const char* AName) {
    const QString path = dir.filePath(QString::fromLatin1(AName));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AName);
    return path;
  };
  // Both databases number their blobs alike: the kenbase's first attachment has the id of
  // the note's.
  kb.NewAttachments(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), ken, QString()),
                    {file("b.txt"), file("c.txt")});
  gNotebaseBM->NewAttachments(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), note, QString()), {file("a.txt")});
  Sync(*gNotebaseBM, note);
  editor->SelectTab(TKenNodeEditor::pgAttachment);
  ASSERT_NE(editor->FAttFrame, nullptr);
  Ticks(2);
  // The listed name leaves the extension out, so a.txt appears as "a".
  EXPECT_EQ(ListedAttachments(*editor->FAttFrame), QStringList{QStringLiteral("a")});
  EXPECT_FALSE(editor->FAttFrame->ReadOnly());

  Send(AM_NodeIDChanged, {QStringLiteral("OldUri"), QStringLiteral("NewUri")},
       {Uri(*gNotebaseBM, note), Uri(kb, ken)});
  EXPECT_EQ(editor->FAttFrame->DocbaseBM(), &kb);
  EXPECT_EQ(ListedAttachments(*editor->FAttFrame), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
  TqvMemTableModel* m = editor->FAttFrame->Model();
  // The column is looked up by field name, so the test does not depend on the column order. The
  // loop relies on FC_TXT1 being among the columns.
  int name = 0;
  while (m->ColumnField(name)->FieldName() != QStringLiteral("FC_TXT1")) ++name;
  // Row 1 is the second attachment, "c". With ids from the old database the edit could hit a
  // different row, so the query below checks both names.
  EXPECT_TRUE(m->setData(m->index(1, name), QStringLiteral("C renamed")));
  EXPECT_EQ(kb.Docbase()
                ->QueryValue(QStringLiteral("select group_concat(FC_TXT1, ',') from (select FC_TXT1 from TB_BLOB "
                                            "where FN_BDT=10 order by FN_INT4)"))
                .AsString(),
            QStringLiteral("b,C renamed"));
}

// A kenbase update takes the kenbase's connection away and then gives the same module a new
// one: the page lists the shown node's attachments again from there, without another node
// shown; a page that shows another node by then keeps it.
TEST_F(KenNodeEditorTest, TheAttachmentPageListsItsRowsAgainAfterAKenbaseUpdate) {
  const std::int64_t id = gNotebaseBM->NewKenbase(dir.filePath(QStringLiteral("Updated.zkb")));
  // The new kenbase is known here only by its row id in the summary table, and its GUID is read
  // from there.
  const TGuid guid = qvTypes::Create(
      gNotebaseBM->Docbase()
          ->QueryValue(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {}, true, {id})
          .AsString());
  // Replaces the fixture's finder, because this kenbase is managed by the notebase and unknown to
  // the other one.
  TKenNodeEditor::DocbaseFinder() = [](const TGuid& AGuid) { return gNotebaseBM->PrepDocbase(AGuid, false); };
  TDocbaseBM* updated = gNotebaseBM->PrepDocbase(guid, true);
  const TRowId node = updated->NewKenNode(0, QStringLiteral("Updated"), 100, ntDocRvf, {});
  const QString file = dir.filePath(QStringLiteral("a.txt"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("a");
  // This file object lives until the end of the test, so it must be closed by hand for the byte to
  // be on disk before the file is attached.
  f.close();
  updated->NewAttachments(TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), node, QString()), {file});
  Sync(*updated, node);
  editor->SelectTab(TKenNodeEditor::pgAttachment);
  ASSERT_NE(editor->FAttFrame, nullptr);
  Ticks(2);
  ASSERT_EQ(ListedAttachments(*editor->FAttFrame), QStringList{QStringLiteral("a")});

  gNotebaseBM->BeginDocbaseUpdate(guid);
  // Between begin and end there is no connection to read from, so the page must let go of its rows
  // and not hold on to the old table.
  EXPECT_TRUE(ListedAttachments(*editor->FAttFrame).isEmpty());
  gNotebaseBM->EndDocbaseUpdate(guid);
  // The module object is the same as before; only its connection is new, so the pointer held by
  // the page stays valid.
  EXPECT_EQ(editor->FAttFrame->DocbaseBM(), updated);
  EXPECT_EQ(ListedAttachments(*editor->FAttFrame), QStringList{QStringLiteral("a")});
  // An edit goes through the new connection.
  TqvMemTableModel* m = editor->FAttFrame->Model();
  int name = 0;
  while (m->ColumnField(name)->FieldName() != QStringLiteral("FC_TXT1")) ++name;
  EXPECT_TRUE(m->setData(m->index(0, name), QStringLiteral("A renamed")));
  EXPECT_EQ(updated->Docbase()->QueryValue(QStringLiteral("select FC_TXT1 from TB_BLOB where FN_BDT=10")).AsString(),
            QStringLiteral("A renamed"));

  // The second update checks the other course: the editor moves to a node of the notebase while
  // the kenbase is away.
  gNotebaseBM->BeginDocbaseUpdate(guid);
  Sync(*gNotebaseBM, note);
  gNotebaseBM->EndDocbaseUpdate(guid);
  // The end of the update must not bring the former node's list back. The page stays with the
  // note, which has no attachments.
  EXPECT_EQ(editor->FAttFrame->AttachOwner(), TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), note, QString()));
  EXPECT_TRUE(ListedAttachments(*editor->FAttFrame).isEmpty());
}

// "Change Icon" runs the picker with the node's icon and writes and announces the choice.
TEST_F(KenNodeEditorTest, ChangeIconWritesAndAnnouncesThePickedIcon) {
  MainFormRecorder main;
  Sync(*gNotebaseBM, note);
  ASSERT_TRUE(editor->btnChangeIcon->isEnabled());
  // FN_VISUALX packs several values into one number, and the icon index is taken out by the class
  // that knows the layout.
  const int before = TKenVisualX(static_cast<std::uint32_t>(
                                     gNotebaseBM->LoadNodeFV(note, QStringLiteral("FN_VISUALX"), true).AsInt64()))
                         .IconIndex();
  // Stays at -1 if the form never opens, which the comparison with the node's icon would then
  // reveal.
  int shown = -1;
  // Set up before the click, because the form is modal and click() returns only after it is
  // closed. The timer fires inside the form's own event loop and works it from there.
  QTimer::singleShot(50, [&shown] {
    auto* form = qobject_cast<TNodeIconForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    shown = form->SelectedIndex();
    form->lvIcons->setCurrentRow(7);
    form->btnOK->click();
  });
  editor->btnChangeIcon->click();
  EXPECT_EQ(shown, before);
  const auto visualX = gNotebaseBM->LoadNodeFV(note, QStringLiteral("FN_VISUALX"), true).AsInt64();
  // The low byte holds the icon index, so choosing row 7 gives 7 here whatever the rest of the
  // value is.
  EXPECT_EQ(visualX & 0xFF, 7);
  Ticks(11);
  // The announcement carries the complete FN_VISUALX value as stored, not just the icon's number.
  EXPECT_TRUE(main.changes.contains(Uri(*gNotebaseBM, note) + QStringLiteral(" FN_VISUALX=") +
                                    QString::number(visualX)));
}
