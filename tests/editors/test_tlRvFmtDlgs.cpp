// The rich-text editors' format dialogs, borders, object properties, new document and
// RTF in and out of a sheet: offscreen on a notebase from the template, through the
// frame's actions.
#include "EditorsTestUtil.h"
#include "RecordingDesktop.h"
#include "RecordingPresenter.h"
#include "TestNotebaseBM.h"
#include "TestUtil.h"
#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "bus/qvGSvc.h"
#include "tlEdtrBM.h"
#include "tlMiniRVEdtr.h"
#include "tlNotebaseBM.h"
#include "tlRvaLocalize.h"
#include "tlRvActions.h"
#include "tlRvFmtDlgs.h"
#include "tlRvfESFrm.h"
#include "tlRvfEdtrFrm.h"
#include "ui/qvRichView.h"
#include "ui/qvRtf.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>

#include <memory>

namespace {

class RvFmtTest : public ::testing::Test {
 protected:
  // The notebase is published through both gNotebaseBM and gsvc before the editor manager starts,
  // so that editor code finds a docbase as soon as it runs. ebm can only be fetched after
  // InitEditorBM(true).
  void SetUp() override {
    OpenTemplateNotebase(nb, qvAppDir::ProgramFolder() + QStringLiteral("/Main.znb"),
                         QStringLiteral("{11111111-2222-3333-4444-555555555555}"),
                         QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"));
    gNotebaseBM = &nb;
    gsvc.SetMainDB(nb.Docbase());
    TEditorBM::InitEditorBM(true);
    ebm = EditorBM();
    site.window.show();
    site.window.activateWindow();
    // Qt matches shortcuts only in the active window. Without this wait, the tests that press
    // Ctrl+N, Ctrl+B or Alt+Return could send their keys before the window can act on them.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&site.window));
  }
  // Runs SetUp backwards: hooks first, then the frame, the manager and last the globals. nb is a
  // member and dies only after this method, so the globals must let go of it here or they would
  // point to a destroyed notebase in the next test.
  void TearDown() override {
    tlRvFmt::SetDialogRun(nullptr);
    tlRvFmt::SetFontAsk(nullptr);
    tlRvFmt::TColorButton::SetPicker(nullptr);
    TRvfEditorFrame::SetInsertAsks({}, {}, {});
    // The frame is deleted while its manager still exists. If the pointer is null, the delete does
    // nothing.
    delete ebm->FRvfEditorFrame.data();
    TEditorBM::InitEditorBM(false);
    gsvc.SetMainDB(nullptr);
    gNotebaseBM = nullptr;
  }

  // Makes the sheet ready for both ways of driving it: it becomes the active sheet, which the
  // frame's actions work on, and its editor gets the focus, which key events and shortcuts need.
  // SetReadOnly(false) comes after OpenContent so that typing is accepted.
  TRvfESFrame* Open(TRowId ANodeId) {
    auto* sheet = dynamic_cast<TRvfESFrame*>(ebm->NewESFrame(ntDocRvf));
    EXPECT_NE(sheet, nullptr);
    sheet->OpenContent(&nb, ANodeId);
    sheet->SetReadOnly(false);
    ebm->SetActiveESFrame(sheet);
    sheet->RVEdit1->setFocus();
    return sheet;
  }
  TRvfESFrame* OpenNew() { return Open(nb.NewKenNode(0, QStringLiteral("node"), 1.0, ntDocRvf, QString())); }
  // Sends the document through storage and returns a new sheet on the same node. The node id is
  // read before the close, because the old sheet may not be touched afterwards. Callers must
  // replace their pointer and drop tables and cursors taken from the old document.
  TRvfESFrame* Reopen(TRvfESFrame* ASheet) {
    ASheet->SaveContent();
    const TRowId n = ASheet->FNodeId;
    EXPECT_TRUE(ebm->CloseESFrame(ASheet));
    return Open(n);
  }
  TRvfEditorFrame* Frame() { return dynamic_cast<TRvfEditorFrame*>(ebm->FRvfEditorFrame.data()); }
  static QTextDocument& Doc(TRvfESFrame* ASheet) { return *ASheet->RVEdit1->document(); }
  // A Qt cursor reports the format of the character before it, hence the + 1. In "aaabbb",
  // CharAt(s, 4) places the cursor at 5 and reads the second "b".
  static QTextCharFormat CharAt(TRvfESFrame* ASheet, int APos) {
    QTextCursor c(&Doc(ASheet));
    c.setPosition(APos + 1);
    return c.charFormat();
  }
  // Two runs: "aaa" bold 10 pt, "bbb" plain 14 pt red; both selected.
  static void TwoRuns(TRvfESFrame* ASheet) {
    QTextCursor c(&Doc(ASheet));
    QTextCharFormat a;
    a.setFontWeight(QFont::Bold);
    a.setFontPointSize(10);
    c.insertText(QStringLiteral("aaa"), a);
    QTextCharFormat b;
    b.setFontWeight(QFont::Normal);
    b.setFontPointSize(14);
    b.setForeground(QColor(Qt::red));
    c.insertText(QStringLiteral("bbb"), b);
    ASheet->RVEdit1->selectAll();
  }
  // Two paragraphs of their own indent and alignment; both selected.
  static void TwoParagraphs(QTextEdit* AEdit) {
    QTextCursor c(AEdit->document());
    QTextBlockFormat one;
    one.setLeftMargin(10);
    one.setAlignment(Qt::AlignRight);
    // An empty document already has one block, so the first paragraph is formatted in place and
    // only the second is inserted. Inserting both would leave an empty paragraph on top.
    c.setBlockFormat(one);
    c.insertText(QStringLiteral("one"));
    QTextBlockFormat two;
    two.setLeftMargin(40);
    two.setAlignment(Qt::AlignHCenter);
    c.insertBlock(two);
    c.insertText(QStringLiteral("two"));
    AEdit->selectAll();
  }
  // Installs a hook that gets the dialog in place of a user. AEdit finds the fields already filled
  // from the selection, may check and change them, and the dialog then counts as confirmed. A
  // dialog of another class fails the test and counts as cancelled. AEdit is captured by value
  // because the hook runs after this method has returned.
  template <class D>
  void RunDialog(const std::function<void(D&)>& AEdit) {
    tlRvFmt::SetDialogRun([AEdit](QDialog& ADialog) {
      auto* d = dynamic_cast<D*>(&ADialog);
      EXPECT_NE(d, nullptr);
      if (d) AEdit(*d);
      return d != nullptr;
    });
  }

  // Declared first and therefore destroyed last: the window and the recorders go before the
  // notebase.
  TTestNotebaseBM nb;
  FakeEditorSite site;
  TEditorBM* ebm = nullptr;
  RecordingPresenter presenter;
  RecordingDesktop desktop;
};

}  // namespace

TEST_F(RvFmtTest, TheCharacterDialogsApplyOnlyTheChangedFieldsAsOneUndoStep) {
  TRvfESFrame* s = OpenNew();
  TwoRuns(s);
  // Forgets the edits that built the text. From here on, a single undo that leaves nothing more to
  // undo proves that the dialog made exactly one step.
  Doc(s).clearUndoRedoStacks();
  // Advanced: the selection's differing fields show blank; only italic is changed.
  RunDialog<tlRvFmt::TRvCharDialog>([](tlRvFmt::TRvCharDialog& d) {
    // Bold is on in "aaa" and off in "bbb", so the box shows the third state. Italic is off in
    // both and shows a definite value. The sizes 10 and 14 differ, so the size field is blank.
    EXPECT_EQ(d.chkBold->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(d.chkItalic->checkState(), Qt::Unchecked);
    EXPECT_TRUE(d.cmbSize->currentText().isEmpty());
    d.chkItalic->setChecked(true);
  });
  Frame()->rvaFontEx1->trigger();
  // Positions 0 and 4 sample one character of each run. Italic must reach both, while weight, size
  // and colour must still differ between them: a blank or half-checked field may not be written
  // back.
  EXPECT_TRUE(CharAt(s, 0).fontItalic());
  EXPECT_TRUE(CharAt(s, 4).fontItalic());
  EXPECT_EQ(CharAt(s, 0).fontWeight(), QFont::Bold);
  EXPECT_EQ(CharAt(s, 0).fontPointSize(), 10);
  EXPECT_EQ(CharAt(s, 4).fontWeight(), QFont::Normal);
  EXPECT_EQ(CharAt(s, 4).fontPointSize(), 14);
  EXPECT_EQ(CharAt(s, 4).foreground().color(), QColor(Qt::red));
  s->RVEdit1->undo();
  EXPECT_FALSE(CharAt(s, 0).fontItalic());
  EXPECT_FALSE(CharAt(s, 4).fontItalic());
  EXPECT_FALSE(Doc(s).isUndoAvailable());

  // Standard: the font dialog gives a whole font; only what differs from the caret's
  // font goes on (here the size), each run keeping its weight and colour.
  s->RVEdit1->selectAll();
  // AFont arrives filled in. selectAll leaves the caret at the end, in the 14 pt normal run, so 20
  // pt differs from the caret's font and is applied, while the normal weight does not differ and
  // leaves "aaa" bold.
  tlRvFmt::SetFontAsk([](QFont& AFont) {
    AFont.setPointSizeF(20);
    return true;
  });
  Frame()->rvaFont1->trigger();
  EXPECT_EQ(CharAt(s, 0).fontPointSize(), 20);
  EXPECT_EQ(CharAt(s, 4).fontPointSize(), 20);
  EXPECT_EQ(CharAt(s, 0).fontWeight(), QFont::Bold);
  EXPECT_EQ(CharAt(s, 4).fontWeight(), QFont::Normal);
  s->RVEdit1->undo();
  EXPECT_EQ(CharAt(s, 0).fontPointSize(), 10);
  EXPECT_EQ(CharAt(s, 4).fontPointSize(), 14);

  // Cancelled, or confirmed without a change: nothing happens.
  tlRvFmt::SetDialogRun([](QDialog&) { return true; });
  Frame()->rvaFontEx1->trigger();
  // Here a field is changed but the dialog returns false, so bold must not reach the text.
  tlRvFmt::SetDialogRun([](QDialog& d) {
    dynamic_cast<tlRvFmt::TRvCharDialog&>(d).chkBold->setChecked(true);
    return false;
  });
  Frame()->rvaFontEx1->trigger();
  EXPECT_EQ(CharAt(s, 4).fontWeight(), QFont::Normal);
  // The undo above had emptied the stack, so a step recorded by either dialog, even one without
  // visible effect, would show here.
  EXPECT_FALSE(Doc(s).isUndoAvailable());
}

TEST_F(RvFmtTest, TheCaptionsTellTheStandardAndAdvancedDialogsApart) {
  OpenNew();
  EXPECT_EQ(Frame()->rvaFont1->text(), QStringLiteral("&Font...(Standard)"));
  EXPECT_EQ(Frame()->rvaFontEx1->text(), QStringLiteral("&Font...(Advanced)"));
  EXPECT_EQ(Frame()->rvaParagraph1->text(), QStringLiteral("&Paragraph...(Standard)"));
  EXPECT_EQ(Frame()->rvaParagraphEx1->text(), QStringLiteral("&Paragraph...(Advanced)"));
  // The same key combinations are pressed as real keys in the tests of the new document and of the
  // object properties.
  EXPECT_EQ(Frame()->rvaNew1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
  EXPECT_EQ(Frame()->rvaObjectProps1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Return));
}

TEST_F(RvFmtTest, TheParagraphDialogsApplyOnlyTheChangedFieldsAsOneUndoStep) {
  TRvfESFrame* s = OpenNew();
  TwoParagraphs(s->RVEdit1);
  Doc(s).clearUndoRedoStacks();
  RunDialog<tlRvFmt::TRvParaDialog>([](tlRvFmt::TRvParaDialog& d) {
    // Right and centred alignment have no common value, so nothing is selected in the list. The
    // indents 10 and 40 differ as well. The text is trimmed because a field that shows only blanks
    // counts as empty too.
    EXPECT_EQ(d.cbxAlign->currentIndex(), -1);
    EXPECT_EQ(d.speLeft->text().trimmed(), QString());
    d.speAfter->setValue(9);
  });
  Frame()->rvaParagraph1->trigger();
  // These are copies of the formats, so they keep the values set by the dialog when the undo below
  // changes the blocks.
  const QTextBlockFormat one = Doc(s).firstBlock().blockFormat(), two = Doc(s).lastBlock().blockFormat();
  EXPECT_EQ(one.bottomMargin(), 9);
  EXPECT_EQ(two.bottomMargin(), 9);
  EXPECT_EQ(one.leftMargin(), 10);
  EXPECT_EQ(two.leftMargin(), 40);
  // The alignment value can also carry vertical flags, so only its horizontal part is compared.
  EXPECT_EQ(one.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(two.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  s->RVEdit1->undo();
  EXPECT_EQ(Doc(s).firstBlock().blockFormat().bottomMargin(), 0);
  EXPECT_EQ(Doc(s).lastBlock().blockFormat().bottomMargin(), 0);
  EXPECT_FALSE(Doc(s).isUndoAvailable());

  // Advanced: a border on top and bottom, a page break; the indents stay.
  s->RVEdit1->selectAll();
  RunDialog<tlRvFmt::TRvParaDialog>([](tlRvFmt::TRvParaDialog& d) {
    // Both paragraph actions open this dialog class, so the border fields are checked for
    // existence before they are used. A failed ASSERT leaves only this lambda, not the test.
    ASSERT_NE(d.chkTop, nullptr);
    d.chkTop->setChecked(true);
    d.chkBottom->setChecked(true);
    d.speBorderWidth->setValue(3);
    d.chkPageBreak->setChecked(true);
  });
  Frame()->rvaParagraphEx1->trigger();
  for (const QTextBlock& b : {Doc(s).firstBlock(), Doc(s).lastBlock()}) {
    const qvRichView::TParaBorder border = qvRichView::ParaBorderOf(b.blockFormat());
    // Sides is a set of flags. Equality, rather than a test of single bits, also proves that left
    // and right were not switched on.
    EXPECT_EQ(border.Sides, qvRichView::bsTop | qvRichView::bsBottom);
    EXPECT_EQ(border.Width, 3);
    // The page break policy is a set of flags too, so the bit is masked out. Both selected
    // paragraphs get the break, not just the first.
    EXPECT_TRUE(b.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore);
  }
  EXPECT_EQ(Doc(s).lastBlock().blockFormat().leftMargin(), 40);
}

TEST_F(RvFmtTest, TheMiniEditorsParagraphDialogKeepsWhatWasNotChanged) {
  // The mini editor lives on the stack although it has a parent. It is destroyed at the end of the
  // test, before the window, and so takes itself off the parent's list in time.
  TMiniRVEditor mini(&site.window);
  mini.show();
  TwoParagraphs(mini.rveMini);
  mini.rveMini->document()->clearUndoRedoStacks();
  TMiniRVEditor::SetParaDialogRun([](TMiniParaDialog& ADlg) {
    ADlg.speAfter->setValue(6);
    return true;
  });
  mini.actParagraph->trigger();
  // This hook belongs to the mini editor and is not among those TearDown resets, so the test has
  // to clear it itself.
  TMiniRVEditor::SetParaDialogRun(nullptr);
  const QTextDocument& d = *mini.rveMini->document();
  EXPECT_EQ(d.firstBlock().blockFormat().leftMargin(), 10);
  EXPECT_EQ(d.lastBlock().blockFormat().leftMargin(), 40);
  EXPECT_EQ(d.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The field left alone is kept for each paragraph (10 and 40), the changed one goes to both. As
  // in the big editor, a single undo must take it back.
  EXPECT_EQ(d.firstBlock().blockFormat().bottomMargin(), 6);
  EXPECT_EQ(d.lastBlock().blockFormat().bottomMargin(), 6);
  mini.rveMini->undo();
  EXPECT_EQ(d.lastBlock().blockFormat().bottomMargin(), 0);
  EXPECT_FALSE(d.isUndoAvailable());
}

TEST_F(RvFmtTest, BordersOfParagraphsAndCellsSurviveSaveReopenAndRtf) {
  TRvfESFrame* s = OpenNew();
  QTest::keyClicks(s->RVEdit1, QStringLiteral("framed"));
  Frame()->rvaParaBorders[0]->trigger();  // box
  QTextCursor c = s->RVEdit1->textCursor();
  c.movePosition(QTextCursor::End);
  s->RVEdit1->setTextCursor(c);
  QTest::keyClick(s->RVEdit1, Qt::Key_Return);
  // A paragraph made with Return takes over the format of the one before it, so the box has to be
  // removed explicitly. That gives one framed and one plain paragraph to compare after saving.
  Frame()->rvaParaBorders.last()->trigger();  // none on the new paragraph
  // Only the first question, rows and columns, is answered here; the other two stay empty.
  TRvfEditorFrame::SetInsertAsks(
      [](int& ARows, int& ACols) {
        ARows = 3;
        ACols = 3;
        return true;
      },
      {}, {});
  Frame()->rvaInsertTable1->trigger();
  QTextTable* t = s->RVEdit1->textCursor().currentTable();
  ASSERT_NE(t, nullptr);
  // The whole table selected: a border around it, none inside.
  QTextCursor cells = t->cellAt(0, 0).firstCursorPosition();
  // Running from the first cell to the last makes this a selection of whole cells, 3 by 3, and not
  // of text.
  cells.setPosition(t->cellAt(2, 2).firstCursorPosition().position(), QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(cells);
  // Otherwise the undo further down could not be tied to the border action alone.
  Doc(s).clearUndoRedoStacks();
  Frame()->rvaCellBorders[tlRvFmt::cbOutside]->trigger();
  // Qt draws a table's own border around every cell: the table has none, and each cell
  // only the sides it was given.
  auto check = [](QTextTable* ATable, const char* AWhere) {
    SCOPED_TRACE(AWhere);
    ASSERT_NE(ATable, nullptr);
    EXPECT_EQ(ATable->format().border(), 0);
    // Returns the widths in the order top, bottom, left, right. A side that was never set reads as
    // 0.
    const auto drawn = [ATable](int ARow, int ACol) {
      const QTextTableCellFormat f = ATable->cellAt(ARow, ACol).format().toTableCellFormat();
      return QList<double>{f.topBorder(), f.bottomBorder(), f.leftBorder(), f.rightBorder()};
    };
    // With only the outline drawn, a corner has two sides and the centre none: (0,0) has top and
    // left, (2,2) bottom and right, (0,2) top and right.
    EXPECT_EQ(drawn(0, 0), (QList<double>{1, 0, 1, 0}));
    EXPECT_EQ(drawn(1, 1), (QList<double>{0, 0, 0, 0}));
    EXPECT_EQ(drawn(2, 2), (QList<double>{0, 1, 0, 1}));
    EXPECT_EQ(drawn(0, 2), (QList<double>{1, 0, 0, 1}));
  };
  check(t, "edited");
  s->RVEdit1->undo();
  // The undo has to remove the property itself, not set it to 0, and bring the table's own border
  // back in the same step. The redo then restores the outline for the storage checks.
  EXPECT_FALSE(t->cellAt(0, 0).format().hasProperty(QTextFormat::TableCellTopBorder));
  EXPECT_GT(t->format().border(), 0);
  s->RVEdit1->redo();

  // Looks only at frames directly under the root, so nested tables are not found. Without a table
  // it returns null, which check reports.
  auto firstTable = [](QTextDocument& ADoc) -> QTextTable* {
    for (QTextFrame* f : ADoc.rootFrame()->childFrames())
      if (auto* table = qobject_cast<QTextTable*>(f)) return table;
    return nullptr;
  };
  // From here t, c and cells belong to a document that is gone; the table is looked up anew.
  s = Reopen(s);
  EXPECT_EQ(qvRichView::ParaBorderOf(Doc(s).firstBlock().blockFormat()).Sides, qvRichView::bsAll);
  EXPECT_EQ(qvRichView::ParaBorderOf(Doc(s).findBlockByNumber(1).blockFormat()).Sides, 0);
  check(firstTable(Doc(s)), "reopened");
  QTextDocument viaRtf;
  // The RTF is written from the reopened document, so this last check covers both trips one after
  // the other.
  qvRtf::ReadRtf(qvRtf::WriteRtf(Doc(s)), viaRtf);
  EXPECT_EQ(qvRichView::ParaBorderOf(viaRtf.firstBlock().blockFormat()).Sides, qvRichView::bsAll);
  check(firstTable(viaRtf), "through RTF");
}

TEST_F(RvFmtTest, ObjectPropertiesOfThePictureOrTableAtTheCaret) {
  TRvfESFrame* s = OpenNew();
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::green);
  tlRvActions::InsertImage(s->RVEdit1, image);
  // The caret just after the picture: its size, kept in proportion.
  RunDialog<tlRvFmt::TRvPictureDialog>([](tlRvFmt::TRvPictureDialog& d) {
    EXPECT_EQ(d.speWidth->value(), 40);
    // The picture is 40 by 20, so doubling the width to 80 must bring the height to 40 while the
    // dialog is still open.
    d.speWidth->setValue(80);
    EXPECT_EQ(d.speHeight->value(), 40);
  });
  QTest::keyClick(s->RVEdit1, Qt::Key_Return, Qt::AltModifier);
  // A picture takes up one character in the document, here the first, and its size is part of that
  // character's format.
  const QTextImageFormat pic = CharAt(s, 0).toImageFormat();
  EXPECT_EQ(pic.width(), 80);
  EXPECT_EQ(pic.height(), 40);
  // In a table: the table's border and padding.
  QTextCursor c = s->RVEdit1->textCursor();
  c.movePosition(QTextCursor::End);
  QTextTable* t = c.insertTable(2, 2);
  s->RVEdit1->setTextCursor(t->cellAt(1, 1).firstCursorPosition());
  RunDialog<tlRvFmt::TRvTableDialog>([](tlRvFmt::TRvTableDialog& d) {
    d.speBorder->setValue(4);
    d.spePadding->setValue(6);
    d.speWidth->setValue(50);
  });
  Frame()->rvaObjectProps1->trigger();
  EXPECT_EQ(t->format().border(), 4);
  EXPECT_EQ(t->format().cellPadding(), 6);
  // The 50 entered as width is stored as a percentage, not as pixels.
  EXPECT_EQ(t->format().width(), QTextLength(QTextLength::PercentageLength, 50));
  s->RVEdit1->undo();
  EXPECT_NE(t->format().border(), 4);
  // Neither: a beep.
  c.movePosition(QTextCursor::End);
  c.insertText(QStringLiteral(" text"));
  s->RVEdit1->setTextCursor(c);
  // Called directly rather than through the action, so that the exception itself reaches the test.
  EXPECT_THROW(tlRvFmt::ObjectPropsExecute(s->RVEdit1, nullptr), EBeepException);
}

TEST_F(RvFmtTest, NewDocumentEmptiesTheSheetAfterAskingAndMarksItModified) {
  TRvfESFrame* s = OpenNew();
  QTest::keyClicks(s->RVEdit1, QStringLiteral("kept"));
  // Saving clears the modified state, so that the checks below show what the new document command
  // does to it.
  s->SaveContent();
  // The user says no: the document stays.
  presenter.answers.push_back(IDNO);
  QTest::keyClick(s->RVEdit1, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(s->RVEdit1->toPlainText(), QStringLiteral("kept"));
  EXPECT_FALSE(s->Modified());
  presenter.answers.push_back(IDYES);
  QTest::keyClick(s->RVEdit1, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(s->RVEdit1->toPlainText().isEmpty());
  // An empty sheet still counts as modified here. That is what lets the save in Reopen replace the
  // stored "kept" with nothing.
  EXPECT_TRUE(s->Modified());
  EXPECT_TRUE(Frame()->rvaSave1->isEnabled());
  s = Reopen(s);
  EXPECT_TRUE(s->RVEdit1->toPlainText().isEmpty());
}

TEST_F(RvFmtTest, RtfGoesOutOnCopyAndExportAndComesInByOpenAndDrop) {
  TRvfESFrame* s = OpenNew();
  QTest::keyClicks(s->RVEdit1, QStringLiteral("one "));
  QTest::keyClick(s->RVEdit1, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClicks(s->RVEdit1, QStringLiteral("two"));
  s->RVEdit1->selectAll();
  // The caller owns the returned data, hence the unique_ptr.
  std::unique_ptr<QMimeData> copied(s->RVEdit1->CopiedSelection());
  ASSERT_TRUE(copied->hasFormat(QStringLiteral("text/rtf")));
  QTextDocument fromClip;
  qvRtf::ReadRtf(copied->data(QStringLiteral("text/rtf")), fromClip);
  EXPECT_EQ(fromClip.toPlainText(), QStringLiteral("one two"));

  const QString rtfFile = qvAppDir::ProgramFolder() + QStringLiteral("/out.rtf");
  tlRvActions::ExportDocument(Doc(s), rtfFile, tlRvActions::DefaultPageLayout());
  QFile f(rtfFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(qvRtf::LooksLikeRtf(bytes));
  EXPECT_EQ(tlRvActions::ExportFileName(QStringLiteral("notes"), QStringLiteral("Rich Text Format (*.rtf)")),
            QStringLiteral("notes.rtf"));

  // Open: another sheet takes the file in, formats and all.
  QTextEdit convert;
  // Lends the manager a plain editor for the conversion. It is a local of this test, so it is
  // withdrawn right after the file has been read.
  ebm->SetConvertorEditor(&convert, nullptr);
  TRvfESFrame* other = OpenNew();
  Frame()->OpenFileIntoSheet(rtfFile);
  ebm->SetConvertorEditor(nullptr, nullptr);
  EXPECT_EQ(other->RVEdit1->toPlainText(), QStringLiteral("one two"));
  // Index 5 is the "w" of "two", which was typed after Ctrl+B, so the weight came through the file
  // as well.
  EXPECT_GE(CharAt(other, 5).fontWeight(), QFont::Bold);
  EXPECT_TRUE(other->Modified());

  // Dropped RTF with a picture: the picture is the document's own.
  QImage red(3, 3, QImage::Format_RGB32);
  red.fill(Qt::red);
  QTextDocument withPic;
  // The name "r.png" means something only inside withPic. The target sheet can show the picture
  // only if the RTF carries its pixels.
  withPic.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("r.png")), red);
  QTextCursor(&withPic).insertImage(QStringLiteral("r.png"));
  QMimeData dropped;
  dropped.setData(QStringLiteral("application/rtf"), qvRtf::WriteRtf(withPic));
  other->RVEdit1->clear();
  const QPoint at = other->RVEdit1->cursorRect().center();
  // A drop is preceded by a drag enter, as in a real drag. Both go to the viewport, because that
  // is the widget that receives the mouse and drop events of a scroll area.
  QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(other->RVEdit1->viewport(), &enter);
  QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(other->RVEdit1->viewport(), &drop);
  const QTextImageFormat img = CharAt(other, 0).toImageFormat();
  ASSERT_TRUE(img.isValid());
  // The picture is looked up in the target document under the name it has there, which need not be
  // "r.png".
  EXPECT_EQ(Doc(other).resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>().pixelColor(1, 1),
            QColor(Qt::red));
}

TEST_F(RvFmtTest, CharacterCaseKeepsEveryCharacterWhenItsLengthChanges) {
  TRvfESFrame* s = OpenNew();
  QTextCursor c(&Doc(s));
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  // The two bytes are the sharp s in UTF-8. It has no single capital in ordinary upper-casing and
  // becomes "SS", so the 11 characters of the text grow to 12.
  c.insertText(QString::fromUtf8("stra\xC3\x9F"));
  c.insertText(QStringLiteral("e wide"), bold);
  s->RVEdit1->selectAll();
  // The command cycles through upper case, capitalised words and lower case. Lower case does not
  // bring the sharp s back, so the text stays 12 characters long.
  const QString steps[] = {QStringLiteral("STRASSE WIDE"), QStringLiteral("Strasse Wide"), QStringLiteral("strasse wide")};
  for (const QString& step : steps) {
    Frame()->rvaCharCase1->trigger();
    EXPECT_EQ(s->RVEdit1->toPlainText(), step);
    // The selection has to grow with the text. If it stayed at 11 characters, the next step would
    // miss the last one.
    EXPECT_EQ(s->RVEdit1->textCursor().selectedText(), step);
  }
  // Each character kept its format: the "e" after the sharp s is still bold.
  EXPECT_GE(CharAt(s, 6).fontWeight(), QFont::Bold);
  EXPECT_LT(CharAt(s, 5).fontWeight(), QFont::Bold);
  // The result counts UTF-16 units: one for "a" and two for the emoji, 3 in all.
  EXPECT_EQ(RVALocalize::RVA_StrHigh(QString::fromUtf8("a\xF0\x9F\x98\x80")), 3);
}

TEST_F(RvFmtTest, APictureOverSelectedCellsGoesIntoTheCaretsCell) {
  TRvfESFrame* s = OpenNew();
  QTextTable* t = s->RVEdit1->textCursor().insertTable(1, 2);
  t->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("left"));
  t->cellAt(0, 1).firstCursorPosition().insertText(QStringLiteral("right"));
  QTextCursor c = t->cellAt(0, 0).firstCursorPosition();
  // The anchor is in the left cell and the caret at the end of the right one, which Qt turns into
  // a selection of both cells.
  c.setPosition(t->cellAt(0, 1).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  s->RVEdit1->setTextCursor(c);
  ASSERT_TRUE(s->RVEdit1->textCursor().hasComplexSelection());
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QApplication::clipboard()->setImage(image);
  ASSERT_TRUE(s->RVEdit1->PasteBitmap(false));
  // Both texts must survive: pasting over selected cells inserts the picture and does not replace
  // their contents.
  EXPECT_EQ(t->cellAt(0, 0).firstCursorPosition().block().text(), QStringLiteral("left"));
  // Qt keeps the caret of a cell selection at the start of its last cell.
  EXPECT_EQ(t->cellAt(0, 1).firstCursorPosition().block().text(), QChar::ObjectReplacementCharacter + QStringLiteral("right"));
}
