// The mini rich-text editor, offscreen on a notebase from the template: binding by owner
// string, the first and later saves, what is never saved, the context-menu conversions and
// what pasted and dropped content may bring in.
#include "EditorsTestUtil.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvLogger.h"
#include "stores/qvBlobRW.h"
#include "tlEdtrBM.h"
#include "tlKenNode.h"
#include "tlMiniRVEdtr.h"
#include "ui/qvRichView.h"
#include "values/qvUniStr.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace {

// Each test gets its own notebase, host window and editor, plus one document node. SetUp leaves
// the editor unbound; a test that needs a binding calls OpenContent itself, so the unbound state
// can be tested too.
class MiniEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bm.OpenNew(qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"));
    TEditorBM::InitEditorBM(true);
    site.window.show();
    editor = new TMiniRVEditor(&site.window);
    site.window.layout()->addWidget(editor);
    editor->show();
    node = bm.NewDocNode(QStringLiteral("Node"), ntDocRvf);
    // The owner string names a table, a row and a column. A saved blob belongs to this node, and
    // its id is expected in FN_DIGEST of that row.
    owner = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_DIGEST"));
  }
  void TearDown() override {
    // The window is the editor's parent and outlives TearDown, so the editor is deleted here while
    // the window still exists. Its destructor takes it out of the parent, which then does not
    // delete it again.
    delete editor;
    TEditorBM::InitEditorBM(false);
    // Both hooks are static and would carry a lambda from one test into the next, so they are put
    // back even for tests that never set them.
    TMiniRVEditor::SetFontPicker(nullptr);
    TMiniRVEditor::SetParaDialogRun(nullptr);
  }

  QTextDocument& Doc() { return *editor->rveMini->document(); }
  // Moving to the end first drops any selection, so the keys append instead of replacing it. Real
  // key events are sent, so the text takes the current typing format.
  void Type(const QString& AText) {
    editor->rveMini->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->rveMini, AText);
  }
  TVariant Value(const char* ASql, const TVarRecs& AArgs = {}) {
    return bm.Docbase()->QueryValue(QString::fromUtf8(ASql), {}, true, AArgs);
  }
  // Counts the rows of TB_ALTVER as a measure of writing. Comparing it before and after a save
  // also covers a rewrite of an existing row, which the blob count would not show.
  std::int64_t Changes() { return Value("select count(*) from TB_ALTVER").AsInt64(); }
  static QString LogText() {
    QFile log(logger().LogFileName());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  // The format of the character at APos.
  QTextCharFormat CharAt(int APos) {
    // A cursor reports the format of the character before it, hence the position after APos.
    // CharAt(0) places the cursor at 1 and reads the first character; APos must lie inside the
    // text.
    QTextCursor c(&Doc());
    c.setPosition(APos + 1);
    return c.charFormat();
  }

  TTestDocbaseBM bm;
  FakeEditorSite site;
  TMiniRVEditor* editor = nullptr;
  TRowId node = 0;
  QString owner;
};

}  // namespace

TEST_F(MiniEditorTest, OwnerStringBindsCreatesOnFirstSaveAndReplacesAfterwards) {
  EXPECT_EQ(editor->BlobDataType(), bdtAidRVF);
  editor->OpenContent(&bm, 0, owner);
  EXPECT_EQ(editor->BlobId(), 0);
  EXPECT_TRUE(editor->IsEmpty());
  EXPECT_FALSE(editor->Modified());
  const std::int64_t blobs = bm.BlobCount();
  editor->SaveContent();  // empty and without a blob: nothing
  EXPECT_EQ(bm.BlobCount(), blobs);

  Type(QStringLiteral("Hello"));
  EXPECT_TRUE(editor->Modified());
  editor->SaveContent();
  const TRowId blob = editor->BlobId();
  ASSERT_NE(blob, 0);
  EXPECT_FALSE(editor->Modified());
  EXPECT_EQ(bm.BlobCount(), blobs + 1);
  // The first save does two things: it makes the blob, and it writes the new id back into the
  // column the owner string names. Without the second, the later open by owner string would find
  // nothing.
  EXPECT_EQ(Value("select FN_DIGEST from TB_KENNODE where FN_NODEID=?", {node}).AsInt64(), blob);
  EXPECT_EQ(Value("select FN_BDT from TB_BLOB where FN_BLOBID=?", {blob}).AsInt64(), 9);
  EXPECT_EQ(Value("select FC_OWNER from TB_BLOB where FN_BLOBID=?", {blob}).AsString(), owner);

  // Unchanged: nothing is written at all.
  const std::int64_t changes = Changes();
  editor->SaveContent();
  EXPECT_EQ(Changes(), changes);

  // A second save rewrites the same row.
  Type(QStringLiteral(" world"));
  editor->SaveContent();
  EXPECT_EQ(editor->BlobId(), blob);
  EXPECT_EQ(bm.BlobCount(), blobs + 1);
  EXPECT_EQ(Value("select FN_BDT from TB_BLOB where FN_BLOBID=?", {blob}).AsInt64(), 9);

  // Opened again by the owner string alone, the frame finds the blob and shows the text.
  editor->CloseContent();
  EXPECT_TRUE(editor->IsEmpty());
  EXPECT_EQ(editor->BlobId(), 0);
  EXPECT_EQ(editor->DocbaseBM(), nullptr);
  editor->OpenContent(&bm, 0, owner);
  EXPECT_EQ(editor->BlobId(), blob);
  EXPECT_EQ(Doc().toPlainText(), QStringLiteral("Hello world"));
  EXPECT_FALSE(editor->Modified());
}

TEST_F(MiniEditorTest, BindingAndSavingChecks) {
  // MessageOf gives the exception's class and text as one string, or an empty string when nothing
  // is thrown. Here only a part of the text is compared.
  EXPECT_TRUE(MessageOf([&] { editor->SetDocOwner(nullptr, 0, owner); }).contains(QStringLiteral("ANewDBBM is nil")));
  EXPECT_TRUE(MessageOf([&] { editor->SetDocOwner(&bm, 0, QString()); })
                  .contains(QStringLiteral("ABlobID and ANewOwnerStr are all nil")));
  EXPECT_EQ(MessageOf([&] { editor->SaveContent(&bm, QString()); }),
            QStringLiteral("EVerifyException:ABlobOwner must be given with ADocbaseBM"));

  // With a docbase and an owner string, a new blob is made for that owner even when the
  // frame had one.
  editor->OpenContent(&bm, 0, owner);
  Type(QStringLiteral("digest"));
  editor->SaveContent();
  const TRowId first = editor->BlobId();
  const TRowId other = bm.NewDocNode(QStringLiteral("Other"), ntDocRvf);
  const QString otherOwner = TSH::EncodeOwnerStr(QStringLiteral("TB_KENNODE"), other, QStringLiteral("FN_DIGEST"));
  // The text has not changed since the save above, so a plain SaveContent would write nothing.
  // Naming a docbase and an owner writes all the same, and the frame then holds the new blob's id.
  editor->SaveContent(&bm, otherOwner);
  EXPECT_NE(editor->BlobId(), first);
  EXPECT_EQ(Value("select FN_DIGEST from TB_KENNODE where FN_NODEID=?", {other}).AsInt64(), editor->BlobId());
}

TEST_F(MiniEditorTest, AnOwnerStringWithoutADocbaseSavesNothing) {
  // Empty and unbound: nothing to save, nothing to report.
  const std::int64_t blobs = bm.BlobCount();
  editor->SaveContent();
  // LogText returns the whole log, so the absence of the message has to be checked before the save
  // below that logs it.
  EXPECT_FALSE(LogText().contains(QStringLiteral("No Invalid Owner Info")));
  // Unbound, with content, then given only an owner string: there is no docbase to write
  // to, so the assertion is logged and nothing is saved.
  Type(QStringLiteral("orphan"));
  EXPECT_EQ(MessageOf([&] { editor->SaveContent(nullptr, owner); }), QString());
  EXPECT_EQ(bm.BlobCount(), blobs);
  EXPECT_EQ(editor->BlobId(), 0);
  EXPECT_FALSE(editor->HasValidOwnerInfo());
  // The refused save leaves the modified flag set, so the text still counts as unsaved.
  EXPECT_TRUE(editor->Modified());
  EXPECT_TRUE(LogText().contains(QStringLiteral("No Invalid Owner Info")));
}

TEST_F(MiniEditorTest, AnUnreadableBodyOpensReadOnlyAndIsNeverSavedOver) {
  const QString file = qvAppDir::ProgramFolder() + QStringLiteral("/garbage.bin");
  {
    // The inner scope closes the file, which flushes its bytes before FileToBlob reads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a rich-text body");
  }
  TRowId blob = 0;
  qvBlobRW::FileToBlob(*bm.Docbase(), blob, file, false, {}, nullptr, pkmNone);
  editor->OpenContent(&bm, blob, owner);
  EXPECT_TRUE(editor->BodyUnreadable());
  EXPECT_TRUE(editor->rveMini->isReadOnly());
  const std::int64_t changes = Changes();
  editor->rveMini->insertPlainText(QStringLiteral("x"));  // even a programmatic change
  // A read-only text widget stops typing but not insertPlainText, so the x does reach the
  // document. The refusal therefore has to come from SaveContent itself, or the stored bytes would
  // be replaced.
  editor->SaveContent();
  EXPECT_EQ(Changes(), changes);
  editor->CloseContent();
  EXPECT_FALSE(editor->BodyUnreadable());
  EXPECT_FALSE(editor->rveMini->isReadOnly());
}

TEST_F(MiniEditorTest, TextConversionsOnTheSelection) {
  editor->OpenContent(&bm, 0, owner);
  Type(QStringLiteral("abcdef"));
  EXPECT_EQ(CharAt(0).fontPointSize(), 10);
  editor->rveMini->selectAll();
  editor->actGrowFont->trigger();
  EXPECT_EQ(CharAt(0).fontPointSize(), 11);
  EXPECT_EQ(CharAt(5).fontPointSize(), 11);
  editor->actShrinkFont->trigger();
  editor->actShrinkFont->trigger();
  EXPECT_EQ(CharAt(0).fontPointSize(), 9);

  // Bold turns each run over: a bold run becomes normal, a normal one bold.
  QTextCursor c(&Doc());
  // Selects positions 0 to 3, the letters abc. After Bold on these and then on the whole text, abc
  // is back to normal and def is bold, which shows that each run is turned over by itself.
  c.setPosition(0);
  c.setPosition(3, QTextCursor::KeepAnchor);
  editor->rveMini->setTextCursor(c);
  editor->actBold->trigger();
  EXPECT_EQ(CharAt(0).fontWeight(), QFont::Bold);
  editor->rveMini->selectAll();
  editor->actBold->trigger();
  EXPECT_EQ(CharAt(0).fontWeight(), QFont::Normal);
  EXPECT_EQ(CharAt(4).fontWeight(), QFont::Bold);

  // The colour items: filled on first opening; an item sets the colour and the main part
  // applies it again.
  emit editor->mnuFontColor->aboutToShow();
  const QList<QAction*> items = editor->mnuFontColor->actions();
  ASSERT_GE(items.size(), 3);
  // The whole text was still selected, so c, which spans abc, is set again. Otherwise the colour
  // would reach def as well and the check at position 4 would fail.
  editor->rveMini->setTextCursor(c);
  items[2]->trigger();  // 0x0000FF: red
  // The colour number holds red in its lowest byte, so 0x0000FF matches QColor(255, 0, 0) and not
  // blue.
  EXPECT_EQ(editor->FNewColor, 0x0000FFu);
  EXPECT_EQ(editor->itmFontColor->GetDVV(QStringLiteral("Color")).AsInt64(), 0x0000FF);
  EXPECT_EQ(CharAt(0).foreground().color(), QColor(255, 0, 0));
  EXPECT_NE(CharAt(4).foreground().color(), QColor(255, 0, 0));
  c.setPosition(4);
  c.setPosition(6, QTextCursor::KeepAnchor);
  editor->rveMini->setTextCursor(c);
  editor->itmFontColor->Button()->click();
  EXPECT_EQ(CharAt(4).foreground().color(), QColor(255, 0, 0));

  // Font...: the chosen font replaces the whole font; a cancelled dialog changes nothing.
  TMiniRVEditor::SetFontPicker([](QFont& AFont) {
    AFont = QFont(QStringLiteral("Courier"), 14);
    return false;
  });
  editor->actFont->trigger();
  EXPECT_EQ(CharAt(4).fontPointSize(), 9);
  TMiniRVEditor::SetFontPicker([](QFont& AFont) {
    AFont = QFont(QStringLiteral("Courier"), 14);
    return true;
  });
  editor->actFont->trigger();
  EXPECT_EQ(CharAt(4).fontPointSize(), 14);
  EXPECT_EQ(CharAt(4).fontFamilies().toStringList().value(0), QStringLiteral("Courier"));
  EXPECT_EQ(CharAt(0).fontPointSize(), 9);

  // Without a selection the typing format changes.
  editor->rveMini->moveCursor(QTextCursor::End);
  // Moving the cursor dropped the selection. The typing format follows the f before the cursor,
  // which is 14 points by now, so one step up gives 15 for the g typed next.
  editor->actGrowFont->trigger();
  QTest::keyClicks(editor->rveMini, QStringLiteral("g"));
  EXPECT_EQ(CharAt(6).fontPointSize(), 15);
}

TEST_F(MiniEditorTest, IndentsStayInsideTheirRange) {
  editor->OpenContent(&bm, 0, owner);
  Type(QStringLiteral("para"));
  for (int i = 0; i < 10; ++i) editor->actIncIndent->trigger();
  // One step is 20, as the drop from 200 to 180 below shows. Margins that start or would land
  // outside the range are covered by the table that follows.
  EXPECT_EQ(Doc().firstBlock().blockFormat().leftMargin(), 200);
  editor->actDecIndent->trigger();
  EXPECT_EQ(Doc().firstBlock().blockFormat().leftMargin(), 180);

  // A paragraph that came with an indent outside 0 to 200 is brought back into it by
  // either action.
  const struct {
    double Stored;
    int Code;
    double Expected;
  } cases[] = {
      {250, TMiniRVEditor::cvDecIndent, 200}, {250, TMiniRVEditor::cvIncIndent, 200},
      {-40, TMiniRVEditor::cvIncIndent, 0},   {-40, TMiniRVEditor::cvDecIndent, 0},
      {10, TMiniRVEditor::cvDecIndent, 0},    {190, TMiniRVEditor::cvIncIndent, 200},
  };
  // The step is taken first and the result is then limited to the range. For example 250 - 20 =
  // 230 becomes 200, -40 + 20 = -20 becomes 0, and 190 + 20 = 210 becomes 200.
  for (const auto& t : cases) {
    QTextBlockFormat f;
    f.setLeftMargin(t.Stored);
    EXPECT_EQ(TMiniRVEditor::ConvertParaStyle(f, t.Code).leftMargin(), t.Expected) << t.Stored << " " << t.Code;
  }
  QTextCursor c(&Doc());
  QTextBlockFormat wide;
  wide.setLeftMargin(250);
  // Merging straight into the document bypasses the limit, so the paragraph really holds 250 when
  // the action runs.
  c.mergeBlockFormat(wide);
  editor->actDecIndent->trigger();
  EXPECT_EQ(Doc().firstBlock().blockFormat().leftMargin(), 200);

  // The paragraph dialog sets alignment, indents and spacing.
  TMiniRVEditor::SetParaDialogRun([](TMiniParaDialog& ADlg) {
    // The dialog must open with the paragraph's present values, here the 200 left by the action
    // above. Returning true stands for OK.
    EXPECT_EQ(ADlg.speLeft->value(), 200);
    ADlg.cbxAlign->setCurrentIndex(1);
    ADlg.speLeft->setValue(30);
    ADlg.speAfter->setValue(6);
    return true;
  });
  editor->actParagraph->trigger();
  const QTextBlockFormat f = Doc().firstBlock().blockFormat();
  EXPECT_EQ(f.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(f.leftMargin(), 30);
  EXPECT_EQ(f.bottomMargin(), 6);
  EXPECT_EQ(f.lineHeight(), 150);
}

TEST_F(MiniEditorTest, PastedAndDroppedPicturesNeverComeFromOutside) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The picture really exists, so loading it would succeed. A null resource at the end then means
  // that it was not fetched, not that it was missing.
  const QString local = dir.filePath(QStringLiteral("secret.png"));
  ASSERT_TRUE(red.save(local));
  const QString fileUrl = QUrl::fromLocalFile(local).toString();
  const QString webUrl = QStringLiteral("http://example.invalid/p.png");
  editor->OpenContent(&bm, 0, owner);

  // Pasted HTML naming a local file and a web address.
  auto* html = new QMimeData;
  html->setHtml(QStringLiteral("<p>a<img src=\"%1\">b<img src=\"%2\"></p>").arg(fileUrl, webUrl));
  // The clipboard takes ownership of the data, so it is made with new and not deleted here. The
  // dropped data stays on the stack because the events only point to it.
  QApplication::clipboard()->setMimeData(html);
  editor->rveMini->paste();
  // Dropped HTML naming a relative picture beside the current folder.
  QMimeData dropped;
  dropped.setHtml(QStringLiteral("<p>c<img src=\"secret.png\"></p>"));
  // With this base address the relative name would resolve to the real file in the temporary
  // folder. It is cleared again after the drop.
  Doc().setBaseUrl(QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
  QTextCursor end(&Doc());
  end.movePosition(QTextCursor::End);
  const QPoint dropAt = editor->rveMini->cursorRect(end).center();
  // The viewport receives the drag events of a text edit, and the drop position is in its
  // coordinates. The enter event has to be accepted before the drop is sent.
  QDragEnterEvent enter(dropAt, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor->rveMini->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(dropAt), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor->rveMini->viewport(), &drop);
  Doc().setBaseUrl(QUrl());
  // A pasted picture of its own is embedded.
  auto* picture = new QMimeData;
  picture->setImageData(red);
  QApplication::clipboard()->setMimeData(picture);
  editor->rveMini->moveCursor(QTextCursor::End);
  editor->rveMini->paste();
  // Pending events and a full layout run first, so that a picture loaded only on display would
  // have shown up before the resources are checked.
  QApplication::processEvents();
  Doc().documentLayout();
  (void)Doc().size();

  EXPECT_TRUE(Doc().toPlainText().contains(QStringLiteral("c")));
  for (const QString& name : {fileUrl, webUrl, QStringLiteral("secret.png")})
    EXPECT_TRUE(Doc().resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().isNull()) << name.toStdString();
  const QByteArray body = qvRichView::EncodeBody(Doc());
  EXPECT_EQ(body.count("PICT"), 1);  // the pasted picture alone
}

TEST_F(MiniEditorTest, MenuShortcutsReadOnlyAndBorder) {
  editor->OpenContent(&bm, 0, owner);
  Type(QStringLiteral("abc"));
  QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  // IsShortCut carries out the command as well as reporting it: the text is selected afterwards.
  // Ctrl+B is not taken, although the menu has a Bold item.
  EXPECT_TRUE(editor->IsShortCut(&ctrlA));
  EXPECT_EQ(editor->rveMini->textCursor().selectedText(), QStringLiteral("abc"));
  QKeyEvent ctrlB(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
  EXPECT_FALSE(editor->IsShortCut(&ctrlB));

  QStringList captions;
  for (QAction* a : editor->ppmEditor->actions()) captions << a->text();
  EXPECT_EQ(captions.join(u'|'), QStringLiteral("&Bold|Font Color|&Grow Font|S&hrink Font|&Increase Indent|"
                                                "&Decrease Indent|&Font...|&Paragraph..."));
  EXPECT_EQ(editor->actBold->statusTip(), QStringLiteral("Bold|Changes the style of selected text to bold"));
  EXPECT_FALSE(editor->actBold->icon().isNull());  // from the editor manager's strip
  int popups = 0;
  editor->SetOnEditMenuPopup([&](QMenu* AMenu) {
    ++popups;
    EXPECT_EQ(AMenu, editor->ppmEditor);
  });
  emit editor->ppmEditor->aboutToShow();
  EXPECT_EQ(popups, 1);

  editor->SetReadOnly(true);
  EXPECT_TRUE(editor->ReadOnly());
  EXPECT_TRUE(editor->rveMini->isReadOnly());
  // The text is still selected from Ctrl+A, so growing the font would show at position 0 if the
  // action were not held back.
  editor->actGrowFont->trigger();  // nothing changes in a read-only editor
  EXPECT_EQ(CharAt(0).fontPointSize(), 10);
  editor->SetReadOnly(false);
  EXPECT_FALSE(editor->rveMini->isReadOnly());

  editor->RidOfBorder();
  EXPECT_EQ(editor->rveMini->frameShape(), QFrame::NoFrame);
}
