// The rich-text sheet, its frame's save action and node links, the link routines and the
// tool-sheet host, offscreen on a notebase from the template. Text is typed as key events
// that carry their text.
#include "EditorsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExcBoundary.h"
#include "bus/qvGenMsg.h"
#include "stores/qvBlobRW.h"
#include "stores/qvStreams.h"
#include "tlEdtrBM.h"
#include "tlKenNode.h"
#include "tlRvActions.h"
#include "tlRvfESFrm.h"
#include "tlRvfEdtrFrm.h"
#include "tlToolSheetFrm.h"
#include "ui/qvRichView.h"
#include "values/qvUniStr.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace {

// The docbase that the node links in these tests point to. The expected links spell the same guid
// out as text, so they have to change together with it.
const TGuid kDbGuid = TGuid(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));

// The knowledge tree's message target: records AM_GoToRow.
class FakeKenTree : public QObject, public IMsgReceiver {
 public:
  // Ignores other messages. A request becomes one string, the row's address with "+F" added when
  // the focus was asked for, so that a test can check both with one comparison.
  void WndProc(TMessage& AMsg) override {
    if (AMsg.Msg != AM_GoToRow) return;
    const TGenMessage gm = TGenMessage::From(AMsg);
    rows << gm.PVS(QStringLiteral("DataUri")) + (gm.PVB(QStringLiteral("SetFocus")) ? "+F" : "");
  }
  QStringList rows;
};

// Each test gets a docbase from the template, an editor manager and a shown window. A test creates
// a node, opens it in a sheet, types or edits through a cursor, and then looks at the document, at
// the frame's save action or at the stored blob. Message boxes land in presenter, where their
// number and text can be checked.
class RvfSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    gsvc.SetMainDB(bm.Docbase());  // the rich-text frame reads its auto-save interval there
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    site.window.show();
    // Several tests ask for cursor rectangles and scroll positions, which need a window that is
    // really on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&site.window));
  }
  // The manager goes first, while the docbase is still set, because the rich-text frame reads from
  // it. bm itself is destroyed after this method.
  void TearDown() override {
    TEditorBM::InitEditorBM(false);
    gsvc.SetMainDB(nullptr);
  }

  // Opens the node and makes its sheet the active one. SetReadOnly(false) is requested for each
  // sheet, but one whose body cannot be read stays read-only regardless, which the test of the
  // foreign body relies on.
  TRvfESFrame* Open(TRowId ANodeId) {
    auto* sheet = dynamic_cast<TRvfESFrame*>(ebm->NewESFrame(ntDocRvf));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&bm, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    return sheet;
  }
  TRvfEditorFrame* Frame() { return dynamic_cast<TRvfEditorFrame*>(ebm->FRvfEditorFrame.data()); }
  static void Type(TRvfESFrame* ASheet, const QString& AText) { QTest::keyClicks(ASheet->RVEdit1, AText); }
  // Links of the document as "text=target".
  static QStringList Links(const QTextDocument& ADoc) {
    QStringList links;
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        if (f.isAnchor() && !f.anchorHref().isEmpty()) links << it.fragment().text() + u'=' + f.anchorHref();
      }
    }
    return links;
  }

  FakeEditorSite site;
  TTestDocbaseBM bm;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
};

TEST_F(RvfSheetTest, ANewNodeIsModifiedOnceItHoldsTextAndItsFirstSaveBindsTheBody) {
  const TRowId n = bm.NewDocNode(QStringLiteral("new"), ntDocRvf);
  TRvfESFrame* s = Open(n);
  // 0 means that the node has no stored body yet. Creating the node and opening it in a sheet do
  // not make one.
  EXPECT_EQ(s->FBlobId, 0);
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  Type(s, QStringLiteral("a"));
  EXPECT_TRUE(s->Modified());
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  s->SaveContent();
  EXPECT_NE(s->FBlobId, 0);
  // The first save has to do two things: write a blob and enter its id in the node. Without the
  // second, reopening the node would not find the text.
  EXPECT_EQ(bm.GetBodyBlobId(n), s->FBlobId);
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
}

TEST_F(RvfSheetTest, AReopenedBodyShowsTheSameDocument) {
  const TRowId n = bm.NewDocNode(QStringLiteral("rich"), ntDocRvf);
  TRvfESFrame* s = Open(n);
  QTextCursor c(s->RVEdit1->document());
  QTextCharFormat bold = TRvfESFrame::TextStyle(0);
  bold.setFontWeight(QFont::Bold);
  c.insertText(QStringLiteral("Bold"), bold);
  c.insertBlock(TRvfESFrame::ParaStyle(1), TRvfESFrame::TextStyle(1));
  c.insertText(QStringLiteral("Heading"), TRvfESFrame::TextStyle(1));
  c.insertBlock(TRvfESFrame::ParaStyle(0), TRvfESFrame::TextStyle(0));
  QTextCharFormat anchor = TRvfESFrame::TextStyle(0);
  anchor.setAnchor(true);
  anchor.setAnchorNames({QStringLiteral("mark1")});
  c.insertText(QStringLiteral("Here"), anchor);
  QTextCharFormat link = TRvfESFrame::TextStyle(TRvfESFrame::kHyperlinkStyle);
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.org/"));
  // The plain blank keeps the named anchor "Here" apart from the link "site".
  c.insertText(QStringLiteral(" "), TRvfESFrame::TextStyle(0));
  c.insertText(QStringLiteral("site"), link);
  c.insertBlock();
  QTextTable* table = c.insertTable(2, 3);
  table->cellAt(1, 2).firstCursorPosition().insertText(QStringLiteral("cell"));
  // Takes the cursor out of the table, so that the picture lands in the paragraph behind it.
  c.movePosition(QTextCursor::End);
  QImage png(120, 80, QImage::Format_RGB32);
  png.fill(Qt::red);
  // The inserted picture format holds only this name; the pixels are a resource of the document.
  // Both have to be saved for the picture to appear again.
  s->RVEdit1->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pic1.png")), png);
  c.insertImage(QStringLiteral("pic1.png"));
  ASSERT_TRUE(s->Modified());
  s->SaveContent();
  ASSERT_TRUE(ebm->CloseESFrame(s));

  TRvfESFrame* r = Open(n);
  QTextDocument* doc = r->RVEdit1->document();
  // Loading must not count as an edit, or each sheet would ask to be saved as soon as it is
  // opened.
  EXPECT_FALSE(r->Modified());
  QTextBlock b = doc->begin();
  EXPECT_EQ(b.text(), QStringLiteral("Bold"));
  EXPECT_EQ(b.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  // The test never set this height, so it comes from the format a new sheet gives its first
  // paragraph and has to survive the save like the rest.
  EXPECT_EQ(b.blockFormat().lineHeight(), 150);
  b = b.next();
  EXPECT_EQ(b.text(), QStringLiteral("Heading"));
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
  EXPECT_TRUE(tlRvActions::HasAnchor(*doc, QStringLiteral("mark1")));
  EXPECT_EQ(Links(*doc), QStringList{QStringLiteral("site=https://example.org/")});
  bool sawTable = false;
  QSize picture;
  for (QTextBlock x = doc->begin(); x.isValid(); x = x.next()) {
    // The walk also passes through the blocks inside table cells, and for those currentTable is
    // not null.
    if (QTextCursor(x).currentTable()) sawTable = true;
    for (auto it = x.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isImageFormat()) {
        // The name is taken from the loaded format and not assumed to be "pic1.png" still. The
        // size shows that the pixels were found under it.
        const QVariant res = doc->resource(QTextDocument::ImageResource,
                                           QUrl(it.fragment().charFormat().toImageFormat().name()));
        picture = res.value<QImage>().size();
      }
    }
  }
  EXPECT_TRUE(sawTable);
  EXPECT_TRUE(doc->toPlainText().contains(QStringLiteral("cell")));
  EXPECT_EQ(picture, QSize(120, 80));
}

TEST_F(RvfSheetTest, ATypedAddressBecomesALinkAfterAWordEnd) {
  // end is the key that finishes the word, linked whether an address before it must then become a
  // link.
  struct Case {
    const char* what;
    std::function<void(QWidget*)> end;
    bool linked;
  };
  const Case cases[] = {
      {"blank", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Space, Qt::NoModifier); }, true},
      {"tab", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Tab); }, true},
      {"comma", [](QWidget* w) { QTest::keyClicks(w, QStringLiteral(",")); }, true},
      {"semicolon", [](QWidget* w) { QTest::keyClicks(w, QStringLiteral(";")); }, true},
      {"enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, true},
      {"nothing", [](QWidget*) {}, false},
  };
  for (const Case& k : cases) {
    TRvfESFrame* s = Open(bm.NewDocNode(QString::fromLatin1(k.what), ntDocRvf));
    Type(s, QStringLiteral("see http://example.org/a"));
    k.end(s->RVEdit1);
    // After a word end, the "x" must stay outside the link, whose text is still the bare address.
    // In the last case it merely continues the word, so there is no link yet.
    Type(s, QStringLiteral("x"));
    const QStringList links = Links(*s->RVEdit1->document());
    if (k.linked) {
      EXPECT_EQ(links, QStringList{QStringLiteral("http://example.org/a=http://example.org/a")}) << k.what;
    } else {
      EXPECT_TRUE(links.isEmpty()) << k.what;
    }
    ebm->CloseESFrame(s);
  }
  // "www." addresses get their scheme; plain words and addresses inside links stay as they are.
  TRvfESFrame* s = Open(bm.NewDocNode(QStringLiteral("www"), ntDocRvf));
  Type(s, QStringLiteral("www.example.org. plain words "));
  // The full stop after the address belongs to the sentence and is left out of the link. The
  // scheme goes only into the target; the visible text stays as typed.
  EXPECT_EQ(Links(*s->RVEdit1->document()), QStringList{QStringLiteral("www.example.org=http://www.example.org")});
}

TEST_F(RvfSheetTest, HintsOfLinksAndPictures) {
  TRvfESFrame* s = Open(bm.NewDocNode(QStringLiteral("hints"), ntDocRvf));
  TRvfEdit* e = s->RVEdit1;
  QTextCursor c(e->document());
  QImage png(120, 80, QImage::Format_ARGB32);
  png.fill(Qt::blue);
  e->document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("p.png")), png);
  c.insertImage(QStringLiteral("p.png"));
  c.insertText(QStringLiteral(" "));
  QTextCharFormat link = TRvfESFrame::TextStyle(4);
  link.setAnchor(true);
  link.setAnchorHref(QStringLiteral("https://example.org/"));
  c.insertText(QStringLiteral("a long link text"), link);
  c.insertText(QStringLiteral(" plain"), TRvfESFrame::TextStyle(0));
  // Lets the pending layout work finish before positions are measured.
  QApplication::processEvents();

  QTextCursor at(e->document());
  at.setPosition(0);
  const QRect picCaret = e->cursorRect(at);
  // The caret rectangle stands at the left edge of the picture and ends at its bottom. 60 to the
  // right and 40 up is the middle of 120 by 80.
  EXPECT_EQ(e->ItemHint(QPoint(picCaret.left() + 60, picCaret.bottom() - 40)), QStringLiteral("Png Image (120x80)"));
  // The picture is at 0 and the blank at 1, so the link starts at 2 and position 5 is well inside
  // it.
  at.setPosition(5);
  const QRect linkCaret = e->cursorRect(at);
  // A caret rectangle lies between two characters; two pixels to the right the point is on the
  // next one.
  EXPECT_EQ(e->ItemHint(linkCaret.center() + QPoint(2, 0)), QStringLiteral("Target: https://example.org/"));
  // The count includes the final paragraph mark, so the last caret position is one less and this
  // is one character before it, inside " plain".
  at.setPosition(e->document()->characterCount() - 2);
  EXPECT_EQ(e->ItemHint(e->cursorRect(at).center()), QString());
}

TEST_F(RvfSheetTest, ADroppedNodeBecomesALinkAndAReadOnlySheetTakesNoDrop) {
  TRvfESFrame* s = Open(bm.NewDocNode(QStringLiteral("drop"), ntDocRvf));
  Type(s, QStringLiteral("Before "));
  TKenNodeCBRec rec;
  rec.Clear();
  rec.OpMode = ncmCopyLink;
  rec.SetDbGuid(kDbGuid);
  rec.NodeId = 42;
  rec.SetTitle(QStringLiteral("Target node"));
  // The events only borrow the data. It is used for both drags, so the test deletes it at the end.
  auto* data = new QMimeData;
  // The drag offers the node record as well as plain text, and the record has to win. Otherwise
  // the title would arrive without a target.
  data->setData(TKenNodeCBRec::NodeCBFormat(), rec.ToBytes());
  data->setText(QStringLiteral("Target node"));
  QTextCursor end(s->RVEdit1->document());
  end.movePosition(QTextCursor::End);
  const QPoint dropAt = s->RVEdit1->cursorRect(end).center();
  QDragEnterEvent enter(dropAt, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->RVEdit1->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(dropAt), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->RVEdit1->viewport(), &drop);
  // A node link is the guid of the docbase followed by the node id, here 42.
  const QString link = QStringLiteral("knode://{11111111-2222-3333-4444-555555555555}/42");
  EXPECT_EQ(Links(*s->RVEdit1->document()), QStringList{QStringLiteral("Target node=") + link});
  EXPECT_EQ(s->RVEdit1->document()->toPlainText(), QStringLiteral("Before Target node"));
  // What is typed next is plain text again.
  Type(s, QStringLiteral("!"));
  EXPECT_EQ(Links(*s->RVEdit1->document()).size(), 1);

  // A selection becomes the link; a long title is cut to 127 characters.
  QTextCursor sel(s->RVEdit1->document());
  sel.setPosition(0);
  // Selects positions 0 to 6, the word "Before". It stays as the link's text and the node's title
  // is not used.
  sel.setPosition(6, QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(sel);
  Frame()->PasteNodeLink(rec);
  EXPECT_EQ(Links(*s->RVEdit1->document()).first(), QStringLiteral("Before=") + link);
  rec.SetTitle(QString(200, u'T'), 127);
  sel.movePosition(QTextCursor::End);
  s->RVEdit1->setTextCursor(sel);
  Frame()->PasteNodeLink(rec);
  EXPECT_EQ(Links(*s->RVEdit1->document()).last(), QString(127, u'T') + u'=' + link);

  s->SetReadOnly(true);
  // The same data at the same point as before, so the read-only state alone makes the difference.
  QDragEnterEvent refused(dropAt, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s->RVEdit1->viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  delete data;
}

TEST_F(RvfSheetTest, APastedPictureTakesTheClipboardsTextAsItsNameWhenAsked) {
  TRvfESFrame* s = Open(bm.NewDocNode(QStringLiteral("pic"), ntDocRvf));
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  // The name of a picture is kept as the tooltip of its format. The list follows the order in the
  // document and has an empty entry for a picture without a name.
  const auto pictures = [s] {
    QStringList names;
    for (QTextBlock b = s->RVEdit1->document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) names << it.fragment().charFormat().toolTip();
    return names;
  };
  auto* data = new QMimeData;
  data->setImageData(image);
  data->setText(QStringLiteral("Shot"));
  // The clipboard takes ownership of the data, so it is not deleted here, unlike the data of a
  // drag.
  QApplication::clipboard()->setMimeData(data);
  EXPECT_TRUE(s->RVEdit1->PasteBitmap(true));
  EXPECT_TRUE(s->RVEdit1->PasteBitmap(false));
  // The same clipboard is pasted twice. Only the first call asked for the name, so the second
  // entry is empty although the text was there.
  EXPECT_EQ(pictures(), (QStringList{QStringLiteral("Shot"), QString()}));
  // Ctrl+V of a picture alone pastes it.
  auto* only = new QMimeData;
  only->setImageData(image);
  QApplication::clipboard()->setMimeData(only);
  s->RVEdit1->paste();
  EXPECT_EQ(pictures().size(), 3);
  // Read-only, or no picture: nothing.
  s->SetReadOnly(true);
  EXPECT_FALSE(s->RVEdit1->PasteBitmap(true));
  s->SetReadOnly(false);
  QApplication::clipboard()->setText(QStringLiteral("words"));
  EXPECT_FALSE(s->RVEdit1->PasteBitmap(true));
  // None of the refused attempts may have left a picture behind: still the three from above.
  EXPECT_EQ(pictures().size(), 3);
}

TEST_F(RvfSheetTest, CloseContentLeavesAnEmptyDocument) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  TRvfESFrame* s = Open(n);
  Type(s, QStringLiteral("some text"));
  s->SaveContent();
  s->FOrigFileName = QStringLiteral("/tmp/x.rtf");
  // The margin and the file name are changed on purpose, to values that only a reset can clear.
  // The margin has to return to 4.
  s->RVEdit1->document()->setDocumentMargin(40);
  s->CloseContent();
  EXPECT_TRUE(s->IsEmpty());
  EXPECT_FALSE(s->Modified());
  EXPECT_TRUE(s->FOrigFileName.isEmpty());
  EXPECT_EQ(s->RVEdit1->document()->toPlainText(), QString());
  EXPECT_EQ(s->RVEdit1->document()->documentMargin(), 4);
  // The sheet keeps its type but loses its blob, so it is ready to open another node of the same
  // kind.
  EXPECT_EQ(s->FDocType, ntDocRvf);
  EXPECT_EQ(s->FBlobId, 0);
}

TEST_F(RvfSheetTest, ALongDocumentOpensAtItsStart) {
  const TRowId n = bm.NewDocNode(QStringLiteral("long"), ntDocRvf);
  TRvfESFrame* s = Open(n);
  QTextCursor c(s->RVEdit1->document());
  for (int i = 0; i < 300; ++i) c.insertText(QStringLiteral("Line %1\n").arg(i));
  s->SaveContent();
  ASSERT_TRUE(ebm->CloseESFrame(s));

  TRvfESFrame* r = Open(n);
  // Small enough for 300 lines to overflow. If they all fitted, the scroll position would be 0 in
  // any case and prove nothing.
  r->resize(400, 200);
  r->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(r->RVEdit1->textCursor().position(), 0);
  EXPECT_EQ(r->RVEdit1->verticalScrollBar()->value(), 0);
  EXPECT_GT(r->RVEdit1->verticalScrollBar()->maximum(), 0);  // the text is longer than the sheet
}

TEST_F(RvfSheetTest, AForeignBodyOpensReadOnlyAndIsNeverWritten) {
  const TRowId n = bm.NewDocNode(QStringLiteral("foreign"), ntDocRvf);
  const QByteArray foreign("{\\rtf1\\ansi someone else's format}");
  // The body is stored past the editor: written as a blob of its own, then bound to the node. It
  // is RTF source, which is not the format the sheet stores.
  TMemoryStream src(foreign);
  TBlobOptField opt;
  opt.Clear();
  opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), n, QStringLiteral("FN_NODEDATA"));
  // Starts at 0 and comes back with the id of the new blob, which the binding and the final
  // comparison need.
  TRowId blob = 0;
  qvBlobRW::StreamToBlob(*bm.Docbase(), blob, src, false, QByteArray(), &opt, 0);
  qvBlobRW::BindBlobToOwner(*bm.Docbase(), QStringLiteral("TB_KENNODE"), n, blob, QStringLiteral("FN_NODEDATA"));
  TRvfESFrame* s = Open(n);
  // Open has already asked for SetReadOnly(false), so this shows that the sheet refuses to become
  // editable.
  EXPECT_TRUE(s->GetReadOnly());
  EXPECT_EQ(presenter.boxes.size(), 1u);
  Type(s, QStringLiteral("typed"));
  EXPECT_TRUE(s->IsEmpty());
  // Typing is stopped by the widget, but a cursor writes straight into the document. The sheet
  // then does hold text, and saving must still be refused.
  QTextCursor(s->RVEdit1->document()).insertText(QStringLiteral("forced"));
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  // Tries the save of the sheet, the save of all sheets and the close in turn. None of them may
  // write the forced text over the stored bytes.
  s->SaveContent();
  ebm->SaveAllESFrame();
  ebm->CloseESFrame(s);
  std::unique_ptr<TStream> out;
  qvBlobRW::BlobToStream(*bm.Docbase(), blob, out, QByteArray(), nullptr, upmBoth);
  EXPECT_EQ(static_cast<TMemoryStream*>(out.get())->ToBytes(), foreign);
}

// A reused tab: the sheet saves the previous node's edits, then opens a node whose body
// fails below the container. Whatever the failure, the sheet is bound to the new node,
// read-only, tells the user once and never writes that body back.
TEST_F(RvfSheetTest, ABodyFailingInTheBlobLayerOpensReadOnlyThroughAReusedTab) {
  QTextDocument doc;
  QTextCursor(&doc).insertText(QStringLiteral("a stored body long enough to be compressed, compressed, compressed"));
  // The body itself is well formed, so each failure below comes from the row or the key and not
  // from the text.
  const QByteArray body = qvRichView::EncodeBody(doc);
  // Each case spoils one thing the blob layer depends on. A row is written properly first and then
  // altered, except in the last case, where the key alone makes it unreadable. Doubling
  // FN_ORIGSIZE, for example, makes the unpacked length disagree with the row.
  const struct {
    const char* what;
    int packMode;
    QByteArray key;  // written with this key, read with the docbase's own
    const char* damage;  // applied to the body's row, ? = the blob id
  } cases[] = {
      {"packed size", pkmNone, {}, "update TB_BLOB set FN_PKGSIZE=FN_PKGSIZE+1 where FN_BLOBID=?"},
      {"missing external file", pkmNone, {}, "update TB_BLOB set FN_SAVEMODE=2 where FN_BLOBID=?"},
      {"pack mode", pkmNone, {}, "update TB_BLOB set FN_PKGMODE=9 where FN_BLOBID=?"},
      {"decompression", pkmDeflate, {}, "update TB_BLOB set FN_ORIGSIZE=FN_ORIGSIZE*2 where FN_BLOBID=?"},
      {"decryption", pkmBoth, QByteArray(16, 'k'), nullptr},
  };
  const TRowId prev = bm.NewDocNode(QStringLiteral("previous"), ntDocRvf);
  // One sheet serves all the cases, so a state left over from one failure would show up in the
  // next.
  TRvfESFrame* s = Open(prev);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRowId n = bm.NewDocNode(QString::fromLatin1(c.what), ntDocRvf);
    TMemoryStream src(body);
    TBlobOptField opt;
    opt.Clear();
    opt.FC_OWNER = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), n, QStringLiteral("FN_NODEDATA"));
    TRowId blob = 0;
    qvBlobRW::StreamToBlob(*bm.Docbase(), blob, src, false, c.key, &opt, c.packMode);
    qvBlobRW::BindBlobToOwner(*bm.Docbase(), QStringLiteral("TB_KENNODE"), n, blob, QStringLiteral("FN_NODEDATA"));
    if (c.damage) bm.Docbase()->Execute2(QString::fromLatin1(c.damage), {}, {blob});
    // Joins the stored bytes and three numbers of the row into one string, so a change to any of
    // them is noticed, not only a change to the text.
    const auto row = [&] {
      return bm.Docbase()->QueryValue(QStringLiteral("select hex(FL_DATA)||'/'||FN_PKGSIZE||'/'||FN_ORIGSIZE||'/'||"
                                                     "FN_ALTVER from TB_BLOB where FN_BLOBID=?"),
                                      {}, true, {blob});
    };
    // Taken after the damage, as the damaged row is what has to stay untouched.
    const TVariant before = row();

    // The previous node's edits are kept, as the tab is reused.
    Type(s, QStringLiteral("edit"));
    // Drops the boxes of earlier rounds, so that the count below covers this opening alone.
    presenter.boxes.clear();
    // The order matters: CloseContent empties the sheet, so edits that were not saved before it
    // would be lost.
    s->SaveContent();
    s->CloseContent();
    // An empty message means that nothing was thrown. The failure is told in a box and the sheet
    // remains usable.
    EXPECT_EQ(MessageOf([&] { s->OpenContent(&bm, n); }), QString());
    s->SetReadOnly(false);
    // The sheet must belong to the new node even though the reading failed. Were it still bound to
    // the previous one, a later save would go to the wrong node.
    EXPECT_EQ(s->NodeId(), n);
    EXPECT_EQ(s->FBlobId, blob);
    EXPECT_TRUE(s->BodyUnreadable());
    EXPECT_TRUE(s->GetReadOnly());
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_TRUE(presenter.boxes[0].text.contains(QStringLiteral("shown read-only")));
    Type(s, QStringLiteral("typed"));
    QTextCursor(s->RVEdit1->document()).insertText(QStringLiteral("forced"));
    s->SaveContent();
    ebm->SaveAllESFrame();
    // Covers typing, an edit past the widget and two ways of saving.
    EXPECT_EQ(row(), before);

    // Back on a readable node, the sheet is editable again.
    s->SaveContent();
    s->CloseContent();
    s->OpenContent(&bm, prev);
    s->SetReadOnly(false);
    // The refusal belongs to the body and not to the sheet, so it has to be lifted when a readable
    // body is opened.
    EXPECT_FALSE(s->GetReadOnly());
    // Each round adds another "edit" to the same node, so only the beginning is compared.
    EXPECT_TRUE(s->RVEdit1->toPlainText().startsWith(QStringLiteral("edit")));
  }
}

TEST_F(RvfSheetTest, CtrlSSavesTheActiveSheetOnlyWhileItIsModified) {
  const TRowId n = bm.NewDocNode(QStringLiteral("doc"), ntDocRvf);
  TRvfESFrame* s = Open(n);
  EXPECT_EQ(s->EditorFrame()->objectName(), QStringLiteral("RvfEditorFrame"));
  // The frame is registered as a message target under its own object name.
  EXPECT_EQ(qvGenMsg::GetMsgTarget(QStringLiteral("RvfEditorFrame")).data(), s->EditorFrame());
  s->RVEdit1->setFocus();
  Type(s, QStringLiteral("first"));
  ASSERT_TRUE(Frame()->rvaSave1->isEnabled());
  QTest::keyClick(s->RVEdit1, Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  // Kept so that the second save can be checked in the blob itself, without going through a sheet.
  const TRowId blob = s->FBlobId;
  EXPECT_NE(blob, 0);
  Type(s, QStringLiteral(" second"));
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  // Another sheet made active: the action follows it.
  TRvfESFrame* other = Open(bm.NewDocNode(QStringLiteral("other"), ntDocRvf));
  // The new sheet is unmodified, so the action turns off although the first sheet still has
  // unsaved text.
  EXPECT_FALSE(Frame()->rvaSave1->isEnabled());
  ebm->SetActiveESFrame(s);
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  Frame()->rvaSave1->trigger();
  QTextDocument back;
  // Reads the stored body into a separate document. Both pieces of text are in the same blob, so
  // the second save replaced the body and did not create a new one.
  TEditorBM::LoadRvfFromBlob(&bm, blob, back);
  EXPECT_EQ(back.toPlainText(), QStringLiteral("first second"));
  EXPECT_TRUE(other->IsEmpty());

  // A save that fails goes to the program's exception handler, not out of the action;
  // the edits stay.
  for (const char* op : {"update", "insert"})
    bm.Docbase()->Execute2(QStringLiteral("create trigger NoSave%1 before %1 on TB_BLOB "
                                          "begin select raise(abort, 'disk full'); end")
                               .arg(QString::fromLatin1(op)));
  std::vector<QString> handled;
  // Returns the handler that was set before. It is put back ahead of the assertions, because a
  // failing ASSERT leaves the test and the lambda refers to the local list.
  const auto previous = qvExcBoundary::SetExceptionHandler(
      [&](std::exception_ptr AExc) { handled.push_back(qvExcBoundary::MessageOf(AExc)); });
  Type(s, QStringLiteral(" third"));
  EXPECT_EQ(MessageOf([&] { Frame()->rvaSave1->trigger(); }), QString());
  qvExcBoundary::SetExceptionHandler(previous);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_TRUE(handled[0].contains(QStringLiteral("disk full"))) << handled[0].toStdString();
  // Had the failed save cleared the modified state, the action would be off and the text could be
  // lost without a warning.
  EXPECT_TRUE(s->Modified());
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
}

// ---- Following links.

class GoToLinkTest : public RvfSheetTest {};

TEST_F(GoToLinkTest, EachKindOfTarget) {
  RecordingDesktop desktop;
  FakeKenTree tree;
  // The tree is a local object, so it has to be taken off the register again at the end of the
  // test.
  qvGenMsg::RegMsgTarget(QStringLiteral("KenTreeFrame"), &tree);
  TRvfESFrame* s = Open(bm.NewDocNode(QStringLiteral("links"), ntDocRvf));
  // Gives the document one named place, so that "#here" has somewhere to go while "#nowhere" does
  // not.
  QTextCharFormat anchor;
  anchor.setAnchor(true);
  anchor.setAnchorNames({QStringLiteral("here")});
  QTextCursor(s->RVEdit1->document()).insertText(QStringLiteral("spot"), anchor);

  struct Case {
    QString target;
    int answer;            // for a confirmation box
    QString desktopCall;   // expected request, empty for none
    bool warned;           // "Cannot navigate to" shown
  };
  // Web, mail and ftp addresses go to the desktop, with the scheme in lower case and added where
  // it is missing. A file is opened only after a yes. A script, a bare path and a scheme that is
  // not known are refused with a warning.
  const Case cases[] = {
      {QString(), 0, QString(), false},
      {QStringLiteral("#here"), 0, QString(), false},
      {QStringLiteral("#nowhere"), 0, QString(), true},
      {QStringLiteral("http://example.org/x"), 0, QStringLiteral("url http://example.org/x"), false},
      {QStringLiteral("HTTPS://example.org/"), 0, QStringLiteral("url https://example.org/"), false},
      {QStringLiteral("mailto:me@example.org"), 0, QStringLiteral("url mailto:me@example.org"), false},
      {QStringLiteral("ftp://example.org/f"), 0, QStringLiteral("url ftp://example.org/f"), false},
      {QStringLiteral("www.example.org"), 0, QStringLiteral("url http://www.example.org"), false},
      {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")).toString(), IDNO, QString(), false},
      {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")).toString(), IDYES, QStringLiteral("open /tmp/a b.txt"),
       false},
      {QStringLiteral("javascript:alert(1)"), 0, QString(), true},
      {QStringLiteral("/usr/bin/xterm"), 0, QString(), true},
      {QStringLiteral("smb://server/share"), 0, QString(), true},
  };
  for (const Case& k : cases) {
    desktop.calls.clear();
    presenter.boxes.clear();
    // Assigned rather than appended, so an answer not used up by one case cannot serve the next.
    if (k.answer) presenter.answers = {k.answer};
    tlRvActions::GoToLink(s->RVEdit1, k.target);
    // Compares the whole list, so a second request for the same target would fail too.
    EXPECT_EQ(desktop.calls, k.desktopCall.isEmpty() ? QStringList() : QStringList{k.desktopCall})
        << k.target.toStdString();
    // A file link shows a box as well, its question, so a box alone does not mean a warning. The
    // beginning of the text tells the two apart.
    const bool warned = !presenter.boxes.empty() && presenter.boxes.back().text.startsWith("Cannot navigate to");
    EXPECT_EQ(warned, k.warned) << k.target.toStdString();
    if (warned) {
      EXPECT_EQ(presenter.boxes.back().text, QStringLiteral("Cannot navigate to \"%1\"").arg(k.target));
      EXPECT_EQ(presenter.boxes.back().caption, QStringLiteral("Error"));
    }
    if (k.answer) {
      ASSERT_FALSE(presenter.boxes.empty());
      // The question has to name the file that is about to be opened.
      EXPECT_TRUE(presenter.boxes.front().text.contains(QStringLiteral("/tmp/a b.txt")));
    }
  }

  // Node links select the node in the tree without focusing it.
  tlRvActions::GoToLink(s->RVEdit1, QStringLiteral("KNODE://{11111111-2222-3333-4444-555555555555}/42"));
  // Gives a posted message the chance to arrive before the tree is looked at.
  QApplication::processEvents();
  // There is no "+F" at the end, so the focus was not asked for. The scheme was written in
  // capitals and is recognised all the same.
  EXPECT_EQ(tree.rows, QStringList{TUniRowId::UriStr(kDbGuid, 42)});
  // A node link without a docbase and a row is an error, not an unknown target: it is thrown and
  // no box is shown. MessageOf puts the class in front of the text.
  EXPECT_EQ(MessageOf([&] { tlRvActions::GoToLink(s->RVEdit1, QStringLiteral("knode://nothing")); }),
            QStringLiteral("EVerifyException:Invalid NodeUrl: knode://nothing"));
  // No target in this test may start a program, not even the path to one.
  EXPECT_TRUE(desktop.programs.empty());
  qvGenMsg::UnregMsgTarget(QStringLiteral("KenTreeFrame"));
}

// ---- The tool-sheet host.

class FakeToolSheet : public TESFrame {
 public:
  explicit FakeToolSheet(QWidget* AOwner) : TESFrame(AOwner) {
    FDocType = ntQuickFile;
    auto* lay = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    lay->addWidget(edit);
    find = new QAction(this);
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // The shortcut is limited to this sheet and its children, so that the key belongs to whichever
    // sheet is in use.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] { ++found; });
    addAction(find);
  }
  // Leaves it to the host's routine to find an action of this sheet for the key and to run it. The
  // result tells whether one was found; found counts how often it ran.
  bool IsShortCut(QKeyEvent* AKey) override { return TToolSheetFrame::TriggerActionShortCut(this, AKey); }
  QLineEdit* edit;
  QAction* find;
  int found = 0;
};

TEST_F(RvfSheetTest, ToolKindsMapToTheirSheetsAndKeysReachTheActiveOne) {
  // This is the program's own table and not a copy, so the test saves it and puts it back at the
  // end. Otherwise later tests would get the fake sheet.
  auto& tools = TToolSheetFrame::ToolSheetClasses();
  const auto saved = tools;
  tools[ntQuickFile] = &TESFrame::ClassOf<FakeToolSheet>;
  auto* frame = dynamic_cast<TToolSheetFrame*>(ebm->GetEditorFrame(ntQuickFile));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->parentWidget(), site.pages[epTool]);
  // The frame serves types it has no sheet for. Which frame is responsible and whether the tool
  // exists are separate questions, the second answered by Supports.
  EXPECT_EQ(ebm->GetEditorFrame(static_cast<TKenNodeType>(62)), frame);  // the whole range
  EXPECT_FALSE(frame->Supports(static_cast<TKenNodeType>(62)));
  EXPECT_FALSE(frame->Supports(ntDocbaseMgmt));  // its tool is not built yet
  EXPECT_TRUE(frame->Supports(ntQuickFile));

  QKeyEvent key(QEvent::ShortcutOverride, Qt::Key_K, Qt::ControlModifier);
  // The same event is sent again further down. Here it finds nobody to pass it to and must be
  // reported as not handled, without failing.
  EXPECT_FALSE(frame->IsShortCut(&key));  // no active sheet
  auto* sheet = dynamic_cast<FakeToolSheet*>(ebm->NewESFrame(ntQuickFile));
  ASSERT_NE(sheet, nullptr);
  sheet->OpenContent(&bm, 0);
  // Node 0 has no body, and opening it must not create one.
  EXPECT_EQ(sheet->FBlobId, 0);
  ebm->SetActiveESFrame(sheet);
  // Making the sheet active also has to bring the page of the tools to the front.
  EXPECT_EQ(site.site->currentWidget(), site.pages[epTool]);
  EXPECT_TRUE(frame->IsShortCut(&key));
  // Handling the key means running the action, and exactly once.
  EXPECT_EQ(sheet->found, 1);
  QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_J, Qt::ControlModifier);
  // No action of the sheet has this key, so it is left for others to handle.
  EXPECT_FALSE(frame->IsShortCut(&other));
  tools = saved;
}

}  // namespace
