// The sheet protocol, the editor frames and the editor manager, with fake sheets that
// record every call, in fake frames, on a notebase from the template.
#include "EditorsTestUtil.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "tlEdtrBM.h"
#include "tlEdtrFrm.h"
#include "tlESFrame.h"
#include "ui/qvRichView.h"
#include "values/qvUniStr.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

namespace {

// One list takes the calls of sheets and frames alike, so a test can check the order across
// objects as well as within one. SetUp empties it, and Take() reads and empties it.
QStringList gCalls;  // "<sheet name> <call>" for every call of the protocol

// A sheet of kind K that records its calls. Its document is a QTextDocument stored as the
// node's rich-text body.
template <int K>
class FakeSheet : public TESFrame {
 public:
  // The counter is a static inside a template, so there is one for each K: the first rich-text
  // sheet and the first picture sheet are both "S1". Names tell sheets of one kind apart, and the
  // count runs on from test to test in the same process. FDocType is set here because it belongs
  // to the sheet and not to the open document.
  explicit FakeSheet(QWidget* AOwner) : TESFrame(AOwner) {
    FDocType = static_cast<TKenNodeType>(K);
    edit = new QLineEdit(this);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(edit);
    static int counter = 0;
    name = QStringLiteral("S%1").arg(++counter);
    gCalls << name + QStringLiteral(" Create");
  }
  ~FakeSheet() override { gCalls << name + QStringLiteral(" Destroy"); }

  bool GetReadOnly() override { return readOnly; }
  // The record shows what was asked for, not what came of it: with an unreadable body
  // SetReadOnly(false) is logged as 0 while readOnly stays true.
  void SetReadOnly(bool AValue) override {
    gCalls << name + QStringLiteral(" SetReadOnly %1").arg(AValue);
    readOnly = AValue || BodyUnreadable();
  }
  // The document is cleared first because a node without a body has FBlobId 0 and loads nothing; a
  // reused tab would otherwise go on showing the previous node's text. The flag is reset last, so
  // that filling the document does not count as an edit.
  void LoadFromDB() override {
    gCalls << name + QStringLiteral(" LoadFromDB");
    doc.clear();
    if (FBlobId != 0) TEditorBM::LoadRvfFromBlob(FDocbaseBM, FBlobId, doc);
    modified = false;
  }
  // The call is recorded before the failure, so a failed attempt shows up too. The throw comes
  // before anything is written: FBlobId and the modified flag keep their values and the edits can
  // be saved again. FBlobId goes in as the row to rewrite, 0 asking for a new one, and the row's
  // id comes back into it.
  void SaveToDB() override {
    gCalls << name + QStringLiteral(" SaveToDB");
    if (failSave) throw EqvException(QStringLiteral("disk full"));
    FBlobId = FDocbaseBM->NewBlobFrRV(QString(), FNodeId, QStringLiteral("FN_NODEDATA"), FBlobId, QString(), doc);
    modified = false;
  }
  // The record is made before the base class runs, since the base loads the document and
  // "LoadFromDB" has to follow "OpenContent" in the list.
  void OpenContent(TDocbaseBM* ADocbaseBM, TRowId ANodeId) override {
    gCalls << name + QStringLiteral(" OpenContent %1").arg(ANodeId);
    TESFrame::OpenContent(ADocbaseBM, ANodeId);
  }
  void CloseContent() override {
    gCalls << name + QStringLiteral(" CloseContent");
    TESFrame::CloseContent();
    doc.clear();
  }
  bool IsEmpty() override { return qvRichView::IsEmpty(doc); }
  bool Modified() override { return modified; }
  void HandleModelessDlg(bool ToInit) override { gCalls << name + QStringLiteral(" HandleModelessDlg %1").arg(ToInit); }

  // Edits through a cursor go past any read-only state, which lets a test put changes into a sheet
  // that should refuse to save them. The flag has to be set by hand. Text is appended: "text" and
  // then " more" gives "text more".
  void Type(const QString& AText) {
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    c.insertText(AText);
    modified = true;
  }

  QString name;
  QTextDocument doc;
  QLineEdit* edit;
  bool readOnly = false;
  bool modified = false;
  bool failSave = false;
};
using RvfSheet = FakeSheet<ntDocRvf>;
using MhtSheet = FakeSheet<ntDocMht>;
using ImgSheet = FakeSheet<ntDocImg>;

// A frame that serves one kind with FakeSheet of that kind and records its switches.
template <int K>
class FakeFrame : public TEditorFrame {
 public:
  using TEditorFrame::TEditorFrame;
  void ESFrameSwitched() override { gCalls << QStringLiteral("Frame%1 Switched").arg(K); }
  // A null class is how a frame says that it does not serve a kind; Supports() and NewESFrame()
  // are tested against that answer below.
  TESFrameClass GetESFrameClass(TKenNodeType AKind) override {
    return AKind == K ? &TESFrame::ClassOf<FakeSheet<K>> : nullptr;
  }
};

// The knowledge tree's message target: records AM_ExtTextTo.
class FakeKenTree : public QObject, public IMsgReceiver {
 public:
  // The parameters are flattened to "NodeId|Where|Text" for one comparison. The number is filled
  // in first, then both strings in a single pass, so a percent sign in the text is not taken for a
  // marker.
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg != AM_ExtTextTo) return;
    const TGenMessage gm = TGenMessage::From(AMsg);
    docbase = gm.Params->GetObject(QStringLiteral("DocbaseBM"));
    received << QStringLiteral("%1|%2|%3").arg(gm.PVI(QStringLiteral("NodeId"))).arg(gm.PVS(QStringLiteral("Where")),
                                                                                      gm.PVS(QStringLiteral("Text")));
  }
  QStringList received;
  QObject* docbase = nullptr;
};

class EditorBMTest : public ::testing::Test {
 protected:
  // The class table is shared by the whole process, so it is copied before it is emptied. Only the
  // three pages with fakes get an entry, and they are in place before the manager is created.
  void SetUp() override {
    gCalls.clear();
    auto& classes = TEditorBM::FrameClasses();
    saved = classes;
    classes = {};
    classes[epRvf] = [](QWidget* APage) { return TBaseFrame::InstFrame<FakeFrame<ntDocRvf>>(APage); };
    classes[epMht] = [](QWidget* APage) { return TBaseFrame::InstFrame<FakeFrame<ntDocMht>>(APage); };
    classes[epImage] = [](QWidget* APage) { return TBaseFrame::InstFrame<FakeFrame<ntDocImg>>(APage); };
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
  }
  // The manager goes first, while the table still holds the classes its frames were made from.
  // Without the second step the fakes would stay in the table for later tests.
  void TearDown() override {
    TEditorBM::InitEditorBM(false);
    TEditorBM::FrameClasses() = saved;
  }

  // Opens a node in a new sheet, as the knowledge tree does.
  template <class S>
  S* Open(TRowId ANodeId, TKenNodeType AKind) {
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. The
    // order of the steps matters to the tests: read-only is set after the open, so an unreadable
    // body is already known, and the sheet becomes active last.
    auto* sheet = dynamic_cast<S*>(ebm->NewESFrame(AKind));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&bm, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    return sheet;
  }
  // The calls recorded since the last look.
  QStringList Take() {
    QStringList calls = gCalls;
    gCalls.clear();
    return calls;
  }

  std::array<TEditorBM::TFrameClass, epCount> saved;
  FakeEditorSite site;
  TTestDocbaseBM bm;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
};

TEST_F(EditorBMTest, OpenReuseActivateCloseInTheProtocolsOrder) {
  const TRowId n1 = bm.NewDocNode(QStringLiteral("one"), ntDocRvf);
  const TRowId n2 = bm.NewDocNode(QStringLiteral("two"), ntDocRvf);
  const TRowId n3 = bm.NewDocNode(QStringLiteral("three"), ntDocImg);

  // A new tab: the frame is made on its page, the sheet opened, then made active.
  RvfSheet* a = Open<RvfSheet>(n1, ntDocRvf);
  // The whole list is compared, so an extra call fails as well as a missing one. It also shows
  // that a rich-text sheet is not told to open its dialogs when it becomes active.
  EXPECT_EQ(Take(), (QStringList{a->name + " Create", a->name + " OpenContent " + QString::number(n1),
                                 a->name + " LoadFromDB", a->name + " SetReadOnly 0", "Frame1 Switched"}));
  EXPECT_EQ(site.site->currentWidget(), site.pages[epRvf]);
  EXPECT_EQ(ebm->ActiveEditorFrame(), ebm->FRvfEditorFrame.data());
  EXPECT_EQ(ebm->GetActiveESFrame(), a);
  EXPECT_EQ(a->FDocbaseBM, &bm);
  EXPECT_EQ(a->FBlobId, 0);

  // Reusing the tab: saved (it was modified), closed, opened on the other node.
  a->Type(QStringLiteral("first"));
  // Saving has to come before closing, because CloseContent drops the notebase, node and row that
  // the save needs.
  a->SaveContent();
  a->CloseContent();
  a->OpenContent(&bm, n2);
  EXPECT_EQ(Take(), (QStringList{a->name + " SaveToDB", a->name + " CloseContent",
                                 a->name + " OpenContent " + QString::number(n2), a->name + " LoadFromDB"}));
  // The text went to the first node. The sheet's own id is back to 0 because the second node has
  // no body yet, so the next save cannot overwrite the first node's row.
  EXPECT_NE(bm.GetBodyBlobId(n1), 0);
  EXPECT_EQ(a->FBlobId, 0);

  // Between rich-text sheets nothing is told to close its dialogs; leaving rich text is.
  RvfSheet* b = Open<RvfSheet>(n1, ntDocRvf);
  // A second sheet reads the text from the notebase, which proves that the save reached this
  // node's body and not just the first sheet's memory.
  EXPECT_EQ(b->doc.toPlainText(), QStringLiteral("first"));
  Take();
  ebm->SetActiveESFrame(a);
  EXPECT_EQ(Take(), QStringList{"Frame1 Switched"});
  ImgSheet* c = Open<ImgSheet>(n3, ntDocImg);
  QStringList calls = Take();
  // Sheet a was the active one when the picture sheet took over. Opening c adds records of its
  // own, so the list is searched and not compared as a whole.
  EXPECT_TRUE(calls.contains(a->name + " HandleModelessDlg 0")) << calls.join('\n').toStdString();
  EXPECT_EQ(site.site->currentWidget(), site.pages[epImage]);
  EXPECT_EQ(ebm->GetActiveESFrame(), c);
  EXPECT_TRUE(ebm->IsActive(ebm->FImageEditorFrame));
  EXPECT_FALSE(ebm->IsActive(ebm->FRvfEditorFrame));

  // Closing the notebase saves every modified sheet, the rich-text frame's from its
  // last page to its first, then the picture frame's.
  a->Type(QStringLiteral("A"));
  b->Type(QStringLiteral("B"));
  c->Type(QStringLiteral("C"));
  ebm->SaveAllESFrame();
  EXPECT_EQ(Take(), (QStringList{b->name + " SaveToDB", a->name + " SaveToDB", c->name + " SaveToDB"}));

  // Closing a tab: saved when modified, closed, freed with its tab sheet.
  b->Type(QStringLiteral("more"));
  // The name is copied and the page held by a QPointer because the close deletes both objects. The
  // QPointer turns null when its tab sheet is destroyed, so it can still be asked afterwards.
  const QString bName = b->name;
  QPointer<TTabSheet> bPage = b->ParentSheet();
  EXPECT_TRUE(ebm->CloseESFrame(b));
  EXPECT_EQ(Take(), (QStringList{bName + " SaveToDB", bName + " CloseContent", bName + " Destroy"}));
  EXPECT_TRUE(bPage.isNull());
  EXPECT_EQ(ebm->FRvfEditorFrame->SheetCount(), 1);
}

TEST_F(EditorBMTest, WebArchiveSheetsOpenAndCloseTheirDialogs) {
  const TRowId n1 = bm.NewDocNode(QStringLiteral("web"), ntDocMht);
  const TRowId n2 = bm.NewDocNode(QStringLiteral("rich"), ntDocRvf);
  MhtSheet* m = Open<MhtSheet>(n1, ntDocMht);
  QStringList calls = Take();
  // Unlike a rich-text sheet, a web archive sheet is told to set up its dialogs when it becomes
  // active, and that is the last step of the switch.
  EXPECT_EQ(calls.last(), m->name + " HandleModelessDlg 1");
  RvfSheet* r = Open<RvfSheet>(n2, ntDocRvf);
  calls = Take();
  EXPECT_TRUE(calls.contains(m->name + " HandleModelessDlg 0"));
  // Making no sheet active also counts as leaving rich text, so the dialogs are closed although no
  // other sheet follows.
  ebm->SetActiveESFrame(nullptr);
  EXPECT_EQ(Take(), QStringList{r->name + " HandleModelessDlg 0"});
}

TEST_F(EditorBMTest, SaveContentWritesOnlyAModifiedDocument) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
  // The node has no body, so a needless save would add a row and raise the count. The call list is
  // checked as well, because a rewrite of an existing row would leave the count alone.
  const std::int64_t before = bm.BlobCount();
  s->SaveContent();
  EXPECT_EQ(bm.BlobCount(), before);
  EXPECT_FALSE(Take().join(',').contains("SaveToDB"));

  // The first save of a node without a body makes the row and binds it.
  s->Type(QStringLiteral("text"));
  s->SaveContent();
  EXPECT_EQ(bm.BlobCount(), before + 1);
  EXPECT_EQ(bm.GetBodyBlobId(n), s->FBlobId);
  // A later one rewrites that row.
  s->Type(QStringLiteral(" more"));
  s->SaveContent();
  EXPECT_EQ(bm.BlobCount(), before + 1);
  QTextDocument back;
  TEditorBM::LoadRvfFromBlob(&bm, s->FBlobId, back);
  EXPECT_EQ(back.toPlainText(), QStringLiteral("text more"));
}

TEST_F(EditorBMTest, CloseContentKeepsTheKindAndClearsTheBinding) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
  s->Type(QStringLiteral("x"));
  s->SaveContent();
  // The pin is set by hand so that its reset can be seen. The kind has to outlast the close, since
  // a tab is reused by opening another node in the same sheet.
  s->FIsPinned = true;
  s->CloseContent();
  EXPECT_EQ(s->FDocbaseBM, nullptr);
  EXPECT_EQ(s->FNodeId, 0);
  EXPECT_EQ(s->FBlobId, 0);
  EXPECT_FALSE(s->FIsPinned);
  EXPECT_EQ(s->FDocType, ntDocRvf);
}

TEST_F(EditorBMTest, CanReplaceCurDoc) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
  EXPECT_TRUE(s->CanReplaceCurDoc());  // empty: not asked
  s->Type(QStringLiteral("x"));
  // The field is set directly, so neither the protocol nor the state of the body plays a part in
  // the answer.
  s->readOnly = true;
  EXPECT_FALSE(s->CanReplaceCurDoc());  // read-only: not asked
  EXPECT_TRUE(presenter.boxes.empty());
  s->readOnly = false;
  // The answers are used up in order, yes and then no. Exactly two boxes at the end show that the
  // two earlier calls asked nothing.
  presenter.answers = {IDYES, IDNO};
  EXPECT_TRUE(s->CanReplaceCurDoc());
  EXPECT_FALSE(s->CanReplaceCurDoc());
  ASSERT_EQ(presenter.boxes.size(), 2u);
  EXPECT_EQ(presenter.boxes[0].text, QStringLiteral("Are you sure to replace with another file?"));
}

TEST_F(EditorBMTest, ExtTextToXPostsTheTrimmedTextToTheTree) {
  FakeKenTree tree;
  // The target is a local object registered by name, so it has to be taken out again at the end,
  // before it goes out of scope.
  qvGenMsg::RegMsgTarget(QStringLiteral("KenTreeFrame"), &tree);
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
  // Text that is blank after trimming sends nothing. The events are processed all the same, as a
  // posted message would not have arrived before that.
  s->ExtTextToX(QStringLiteral("Title"), QStringLiteral(" \t\r\n "));
  QApplication::processEvents();
  EXPECT_TRUE(tree.received.isEmpty());
  s->ExtTextToX(QStringLiteral("Digest"), QStringLiteral("  the text \n"));
  QApplication::processEvents();
  EXPECT_EQ(tree.received, QStringList{QStringLiteral("%1|Digest|the text").arg(n)});
  EXPECT_EQ(tree.docbase, &bm);
  qvGenMsg::UnregMsgTarget(QStringLiteral("KenTreeFrame"));
}

TEST_F(EditorBMTest, SetDocOwnerFindsTheBodyRow) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  const TRowId other = bm.NewDocNode(QStringLiteral("other"), ntDocRvf);
  QTextDocument doc;
  QTextCursor(&doc).insertText(QStringLiteral("body"));
  const TRowId blob = bm.NewBlobFrRV(QString(), n, QStringLiteral("FN_NODEDATA"), 0, QString(), doc);
  RvfSheet* s = dynamic_cast<RvfSheet*>(ebm->NewESFrame(ntDocRvf));
  // The sheet is bound without being opened, so the row id can only come from looking up the
  // node's body.
  s->SetDocOwner(&bm, n);
  EXPECT_EQ(s->FBlobId, blob);
  EXPECT_EQ(s->FNodeId, n);
  // Binding to a node without a body has to put the id back to 0; a leftover id would send the
  // next save into the first node's row.
  s->SetDocOwner(&bm, other);
  EXPECT_EQ(s->FBlobId, 0);
}

TEST_F(EditorBMTest, FramesRefuseForeignSheetsAndNilMeansNone) {
  const TRowId n1 = bm.NewDocNode(QStringLiteral("one"), ntDocRvf);
  const TRowId n2 = bm.NewDocNode(QStringLiteral("two"), ntDocImg);
  RvfSheet* r = Open<RvfSheet>(n1, ntDocRvf);
  ImgSheet* i = Open<ImgSheet>(n2, ntDocImg);
  TEditorFrame* rvfFrame = ebm->FRvfEditorFrame;
  // The picture sheet sits on a page of another frame. The refusal leaves the frame's own active
  // sheet as it was, which each frame keeps even while another frame is in front.
  EXPECT_EQ(MessageOf([&] { rvfFrame->SetActiveESFrame(i); }),
            QStringLiteral("EqvException:The given AESFrame.ParentSheet does not belong to this page control"));
  EXPECT_EQ(rvfFrame->GetActiveESFrame(), r);
  EXPECT_EQ(i->EditorFrame(), ebm->FImageEditorFrame.data());

  // Closing nothing counts as success, so a caller need not check for a sheet first.
  EXPECT_TRUE(ebm->CloseESFrame(nullptr));
  ebm->SetActiveESFrame(nullptr);
  EXPECT_EQ(site.site->currentIndex(), 0);
  EXPECT_EQ(ebm->ActiveEditorFrame(), nullptr);
  EXPECT_EQ(ebm->GetActiveESFrame(), nullptr);
  rvfFrame->SetActiveESFrame(nullptr);
  EXPECT_EQ(rvfFrame->GetActiveESFrame(), nullptr);

  // A new sheet is not active; a page whose first control is no sheet holds none.
  TESFrame* fresh = ebm->NewESFrame(ntDocRvf);
  EXPECT_EQ(rvfFrame->GetActiveESFrame(), nullptr);
  EXPECT_EQ(TEditorFrame::GetChildESFrame(fresh->ParentSheet()), fresh);
  TTabSheet lonely;
  new QLabel(&lonely);
  EXPECT_EQ(TEditorFrame::GetChildESFrame(&lonely), nullptr);
  EXPECT_EQ(TEditorFrame::GetChildESFrame(nullptr), nullptr);
}

TEST_F(EditorBMTest, KindsWithoutAFrameAndOwnersThatAreNoTabSheet) {
  for (int kind : {int(ntDocBin), int(ntKbAnch), 100, int(ntQuickFile)}) {
    EXPECT_EQ(MessageOf([&] { ebm->GetEditorFrame(static_cast<TKenNodeType>(kind)); }),
              QStringLiteral("EqvException:Unhandled conditional branch appeared: TEditorBM.GetEditorFrame"))
        << kind;
  }
  // A frame asked for a kind it does not serve leaves no page behind.
  TEditorFrame* frame = ebm->GetEditorFrame(ntDocRvf);
  EXPECT_FALSE(frame->Supports(ntDocImg));
  EXPECT_TRUE(frame->Supports(ntDocRvf));
  EXPECT_FALSE(MessageOf([&] { frame->NewESFrame(ntDocImg); }).isEmpty());
  EXPECT_EQ(frame->SheetCount(), 0);

  QWidget plain;
  // The base constructor throws, so the fake's own constructor body does not run and no "Create"
  // is recorded.
  EXPECT_EQ(MessageOf([&] { RvfSheet s(&plain); }), QStringLiteral("EVerifyException:AOwner must be a TTabSheet"));
  // A sheet whose page stack lies outside an editor frame.
  QWidget host;
  // Here the page has a stack, but the widget above the stack is a plain one, and that is an
  // error. The loose page further down has no stack at all and simply yields null.
  auto* stack = new QStackedWidget(&host);
  auto* tab = new TTabSheet(stack);
  stack->addWidget(tab);
  auto* s = new RvfSheet(tab);
  EXPECT_EQ(MessageOf([&] { s->EditorFrame(); }),
            QStringLiteral("EVerifyException:Error, Parent is NOT a TEditorFrame, but a QWidget"));
  TTabSheet loose;
  auto* s2 = new RvfSheet(&loose);
  EXPECT_EQ(s2->EditorFrame(), nullptr);
  // The first three words are compared, which leaves out whatever the assertion adds after "is
  // nil".
  EXPECT_EQ(MessageOf([&] { s2->OpenContent(nullptr, 1); }).section(' ', 0, 2),
            QStringLiteral("EAssertionFailed:ADocbaseBM is nil"));
}

TEST_F(EditorBMTest, OneFailingSheetDoesNotCostTheOthersTheirSaves) {
  RvfSheet* s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = Open<RvfSheet>(bm.NewDocNode(QStringLiteral("n%1").arg(i), ntDocRvf), ntDocRvf);
    s[i]->Type(QStringLiteral("edit %1").arg(i));
  }
  // Sheets are saved from the last page to the first, so the failing one is in the middle and s[0]
  // comes after it. A loop that stopped at the first failure would leave s[0] modified.
  s[1]->failSave = true;
  const QString msg = MessageOf([&] { ebm->SaveAllESFrame(); });
  EXPECT_TRUE(msg.startsWith(QStringLiteral("EqvException:Some documents could not be saved; they stay open:")))
      << msg.toStdString();
  EXPECT_TRUE(msg.contains(QStringLiteral("Node %1: disk full").arg(s[1]->FNodeId))) << msg.toStdString();
  EXPECT_FALSE(s[0]->Modified());
  EXPECT_FALSE(s[2]->Modified());
  EXPECT_TRUE(s[1]->Modified());  // still open with its edits
  EXPECT_NE(bm.GetBodyBlobId(s[0]->FNodeId), 0);
  EXPECT_NE(bm.GetBodyBlobId(s[2]->FNodeId), 0);
  EXPECT_EQ(bm.GetBodyBlobId(s[1]->FNodeId), 0);

  // Closing a sheet whose save fails leaves it open and tells the caller.
  EXPECT_FALSE(MessageOf([&] { ebm->CloseESFrame(s[1]); }).isEmpty());
  EXPECT_EQ(ebm->FRvfEditorFrame->SheetCount(), 3);
  EXPECT_EQ(s[1]->FDocbaseBM, &bm);
}

TEST_F(EditorBMTest, AnUnreadableBodyOpensReadOnlyAndIsNeverWritten) {
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  QTextDocument doc;
  QTextCursor(&doc).insertText(QStringLiteral("fine"));
  QByteArray newer = qvRichView::EncodeBody(doc);
  newer[8] = 99;  // a later format version
  const Case cases[] = {{"foreign", QByteArray("{\\rtf1 not ours}")},
                        {"damaged", qvRichView::EncodeBody(doc).left(20)},
                        {"newer", newer}};
  for (const Case& c : cases) {
    const TRowId n = bm.NewDocNode(QString::fromLatin1(c.what), ntDocRvf);
    // The bytes are stored as a raw stream because NewBlobFrRV encodes a document and could not
    // produce a bad body. The row is made first, its id coming back in blob, and is then bound to
    // the node so that an open finds it.
    TMemoryStream src(c.bytes);
    TRowId blob = 0;
    TBlobOptField opt;
    opt.Clear();
    opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), n, QStringLiteral("FN_NODEDATA"));
    qvBlobRW::StreamToBlob(*bm.Docbase(), blob, src, false, QByteArray(), &opt, 0);
    qvBlobRW::BindBlobToOwner(*bm.Docbase(), QStringLiteral("TB_KENNODE"), n, blob, QStringLiteral("FN_NODEDATA"));
    // The presenter is shared by the passes of the loop, and each pass expects exactly one box.
    presenter.boxes.clear();
    RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
    EXPECT_EQ(s->FBlobId, blob) << c.what;
    EXPECT_TRUE(s->BodyUnreadable()) << c.what;
    EXPECT_TRUE(s->GetReadOnly()) << c.what;  // SetReadOnly(false) after the open keeps it
    ASSERT_EQ(presenter.boxes.size(), 1u) << c.what;
    EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("shown read-only"))) << c.what;
    // The edit sets the modified flag in spite of read-only, so the three ways to save that follow
    // would each write if the unreadable body did not hold them back. The stored bytes are then
    // compared in full.
    s->Type(QStringLiteral("typed anyway"));
    s->SaveContent();
    ebm->SaveAllESFrame();
    EXPECT_TRUE(ebm->CloseESFrame(s));
    std::unique_ptr<TStream> out;
    qvBlobRW::BlobToStream(*bm.Docbase(), blob, out, QByteArray(), nullptr, upmBoth);
    EXPECT_EQ(static_cast<TMemoryStream*>(out.get())->ToBytes(), c.bytes) << c.what;
  }
}

TEST_F(EditorBMTest, SheetFocusGoesToItsFirstControl) {
  // Qt gives the focus to a widget only in an active window, so the window is shown and activated
  // before the sheet is asked.
  site.window.show();
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  RvfSheet* s = Open<RvfSheet>(n, ntDocRvf);
  QApplication::setActiveWindow(&site.window);
  s->SetFocus();
  EXPECT_EQ(QApplication::focusWidget(), s->edit);
}

}  // namespace
