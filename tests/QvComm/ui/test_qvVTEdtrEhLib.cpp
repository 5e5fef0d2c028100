// In-place cell editors of tree views: what reaches the model, the keys, the focus loss
// and the editor's bounds, driven on a shown tree.
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "ui/qvVTEdtrEhLib.h"
#include "ui/qvVirtualTrees.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <exception>

namespace {

// Columns: 0 a text, 1 a style code shown by its caption (combo), 2 a right-aligned text.
struct Row {
  QString Text;
  // What the model hands out as the edit value of column 1, while the cell itself displays
  // CaptionOf(Code).
  QString Code;
  QString Right;
  // Served under qvMultiLineRole. When set, a plain Enter no longer ends the edit of the row's
  // text.
  bool MultiLine = false;
};

// kCodes and kCaptions run in parallel, so an entry added to one needs its partner at the same
// index in the other: index 2 pairs code "10" with "Binary".
const QStringList kCodes = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("25")};
const QStringList kCaptions = {QString(), QStringLiteral("Document"), QStringLiteral("Binary"),
                               QStringLiteral("Delete")};

// An unknown code gives indexOf -1, for which value() returns an empty string. Code "0" also has
// an empty caption, so a caption alone cannot be turned back into its code.
QString CaptionOf(const QString& ACode) { return kCaptions.value(static_cast<int>(kCodes.indexOf(ACode))); }

// One record per OnNewText call. EditValue has to be copied during that call, because the model's
// edit value is invalid again once the call is over.
struct NewText {
  int Row;
  int Column;
  QString Text;
  QVariant EditValue;
};

// Fixture with a shown three-column tree over the rows vector. The model callbacks read from rows
// and write back to it, and they log each write in written, so a test can compare what was handed
// over with what was stored. SetUp gives default editor kinds, which some tests replace before
// they open a cell.
class EditLinkTest : public ::testing::Test {
 protected:
  QWidget window;
  // A second focusable widget, so that a test can take the focus away from an open editor. The
  // window owns it as its parent.
  QLineEdit* other = new QLineEdit(&window);
  TqvTreeView* tree = new TqvTreeView(&window);
  TqvEditLinkEh* link = new TqvEditLinkEh(tree);
  // Indexed by the node's Row, so it must stay in the order in which SetUp adds the nodes.
  std::vector<Row> rows = {{QStringLiteral("alpha"), QStringLiteral("1"), QStringLiteral("r0")},
                           {QStringLiteral("beta"), QStringLiteral("10"), QString()},
                           {QStringLiteral("gamma"), QStringLiteral("25"), QString(), true}};
  std::vector<TqvNode*> nodes;
  std::vector<NewText> written;

  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(other);
    layout->addWidget(tree);
    TqvTreeModel& m = tree->Model();
    m.SetColumnCount(3);
    m.SetEditable(true);
    m.OnGetText = [this](TqvNode* n, int c, QString& t) {
      const Row& r = rows.at(static_cast<std::size_t>(n->Row));
      t = c == 0 ? r.Text : c == 1 ? CaptionOf(r.Code) : r.Right;
    };
    // The edit value differs from the shown text in column 1 alone: for row 0 the combo receives
    // "1" while the cell shows "Document". Returning false leaves v untouched for roles not
    // answered here.
    m.OnGetData = [this](TqvNode* n, int c, int role, QVariant& v) {
      const Row& r = rows.at(static_cast<std::size_t>(n->Row));
      if (role == qvEditValueRole && c == 1) v = r.Code;
      else if (role == qvMultiLineRole) v = r.MultiLine;
      else if (role == Qt::TextAlignmentRole && c == 2) v = int(Qt::AlignRight | Qt::AlignVCenter);
      else return false;
      return true;
    };
    // The record is taken before the row changes. Column 1 stores the edit value and not v, since
    // v carries the caption: choosing "Binary" must leave "10" in Code.
    m.OnNewText = [this, &m](TqvNode* n, int c, const QVariant& v) {
      written.push_back({n->Row, c, v.toString(), m.EditValue()});
      Row& r = rows.at(static_cast<std::size_t>(n->Row));
      if (c == 0) r.Text = v.toString();
      if (c == 1) r.Code = m.EditValue().toString();
      if (c == 2) r.Right = v.toString();
    };
    // Top-level nodes are added in row order, which makes nodes[i], its Row and rows[i] belong
    // together.
    for (std::size_t i = 0; i < rows.size(); ++i) nodes.push_back(tree->AddChild2(nullptr));
    tree->setItemDelegate(link);
    // Switches off the view's own ways to start editing, so an editor opens through an explicit
    // edit() or through the link's Tab handling.
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    link->OnGetEditType = [](const QModelIndex& i) { return i.column() == 1 ? etComboEditor : etTextEditor; };
    // Sees editors of different kinds. The cast lets text editors pass unchanged and fills just
    // the combos with codes and captions.
    link->OnPrepareEditor = [](TVtEditorBase& e, const QModelIndex&) {
      if (auto* cb = dynamic_cast<TVtComboBox*>(&e)) {
        cb->KeyItems = kCodes;
        cb->Items = kCaptions;
        cb->setMaxVisibleItems(10);
      }
    };
    window.resize(500, 300);
    // A stretched last column would ignore the widths set below, and the bounds test compares
    // editors with exactly these cells.
    tree->header()->setStretchLastSection(false);
    tree->header()->resizeSection(0, 150);
    tree->header()->resizeSection(1, 120);
    tree->header()->resizeSection(2, 150);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has the keyboard focus only while its window is active, so the focus checks would
    // mean nothing without this wait. A failure here also skips the test body.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  QModelIndex Cell(int ARow, int AColumn) const { return tree->Model().IndexOf(nodes.at(std::size_t(ARow)), AColumn); }

  // Opens the editor of a cell as a click on it would.
  QWidget* Edit(int ARow, int AColumn) {
    const QModelIndex i = Cell(ARow, AColumn);
    tree->setCurrentIndex(i);
    tree->edit(i);
    // indexWidget also finds the editor a delegate has open on the cell. It gives null when none
    // was opened, which callers have to check.
    QWidget* e = tree->indexWidget(i);
    if (e) e->setFocus();
    return e;
  }
  QWidget* OpenEditor() const {
    const auto eds = tree->viewport()->findChildren<QWidget*>();
    // A closed editor may remain a child of the viewport until its deferred deletion runs, so
    // visibility is what tells an open one.
    for (QWidget* w : eds)
      if (dynamic_cast<TVtEditorBase*>(w) && w->isVisible()) return w;
    return nullptr;
  }
};

TEST(EditLinkKindsTest, CreatesTheFourEditorsHiddenAndRefusesOtherKinds) {
  QWidget parent;
  const std::pair<TVTEditType, const char*> kinds[] = {{etTextEditor, "TVtTextEdit"},
                                                       {etNumEditor, "TVtNumberEdit"},
                                                       {etDateTimeEditor, "TVtDateTimeEdit"},
                                                       {etComboEditor, "TVtComboBox"}};
  for (const auto& [kind, cls] : kinds) {
    TVtEditorBase* e = TqvEditLinkEh::CreateEdit(kind, &parent);
    // Compares the runtime class name, so each editor class has to keep its own Q_OBJECT macro:
    // without it the name of the base class would be reported.
    EXPECT_STREQ(e->Widget()->metaObject()->className(), cls);
    EXPECT_TRUE(e->Widget()->isHidden());
  }
  for (const int bad : {int(etUnknown), 7}) {
    try {
      TqvEditLinkEh::CreateEdit(static_cast<TVTEditType>(bad), &parent);
      // Reached only if CreateEdit accepted the kind; the expected path goes through the handler
      // below.
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Unsupported TVTEditorType: %1").arg(bad));
    }
  }
}

TEST_F(EditLinkTest, ComboWritesItsCodeAndCaptionAndEscKeepsTheValue) {
  auto* cb = qobject_cast<TVtComboBox*>(Edit(0, 1));
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->currentText(), QStringLiteral("Document"));  // from the cell's code
  // Picks "Delete", a real change from "Document". Without it, Escape would have nothing to
  // discard and the checks below would prove little.
  cb->setCurrentIndex(3);
  QTest::keyClick(cb, Qt::Key_Escape);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(rows[0].Code, QStringLiteral("1"));
  EXPECT_EQ(OpenEditor(), nullptr);

  // The first editor has been closed, so its pointer must not be reused; each edit fetches a new
  // one.
  cb = qobject_cast<TVtComboBox*>(Edit(0, 1));
  cb->setCurrentIndex(2);
  QTest::keyClick(cb, Qt::Key_Return);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].Text, QStringLiteral("Binary"));
  EXPECT_EQ(written[0].EditValue.toString(), QStringLiteral("10"));
  EXPECT_FALSE(tree->Model().EditValue().isValid());  // only while the new text is handled

  // The empty entry is a choice like any other: code 0, no caption.
  cb = qobject_cast<TVtComboBox*>(Edit(1, 1));
  // Row 1 starts with code "10", so choosing the empty entry is a change and has to be written
  // although its text is empty.
  cb->setCurrentIndex(0);
  QTest::keyClick(cb, Qt::Key_Enter);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].Text, QString());
  EXPECT_EQ(written[1].EditValue.toString(), QStringLiteral("0"));

  // Enter without a change writes nothing.
  QTest::keyClick(Edit(1, 1), Qt::Key_Return);
  // Row 1 now holds "0" and the combo opened on that entry, so the count stays at the two earlier
  // writes.
  EXPECT_EQ(written.size(), 2u);
}

TEST_F(EditLinkTest, TabCommitsAndEditsTheNextRowEnterNeedsCtrlOnMultiLineRows) {
  QWidget* e = Edit(0, 0);
  QTest::keyClicks(e, QStringLiteral("X"));
  // Expected to do three things at once: commit "X" to row 0, move the current cell one row down
  // in the same column, and open an editor there.
  QTest::keyClick(e, Qt::Key_Tab);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].Row, 0);
  EXPECT_EQ(rows[0].Text, QStringLiteral("X"));  // all was selected: typing replaced it
  QWidget* next = OpenEditor();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(tree->currentIndex(), Cell(1, 0));
  EXPECT_EQ(qobject_cast<QLineEdit*>(next)->text(), QStringLiteral("beta"));

  // Row 2 is multi-line: Enter alone keeps editing, Ctrl+Enter ends it.
  QTest::keyClick(next, Qt::Key_Tab);
  QWidget* multi = OpenEditor();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(tree->currentIndex(), Cell(2, 0));
  // End drops the selection of the whole text. Without it the "!" would replace "gamma" instead of
  // giving "gamma!".
  QTest::keyClick(multi, Qt::Key_End);
  QTest::keyClicks(multi, QStringLiteral("!"));
  QTest::keyClick(multi, Qt::Key_Return);
  // Compares with the same pointer, which shows that the editor stayed open and was not closed and
  // reopened.
  EXPECT_EQ(OpenEditor(), multi);
  QTest::keyClick(multi, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(OpenEditor(), nullptr);
  EXPECT_EQ(rows[2].Text, QStringLiteral("gamma!"));
  EXPECT_EQ(written.size(), 2u);  // row 1 was left unchanged: nothing written for it
}

TEST_F(EditLinkTest, FocusLossCommitsOnlyWithAutoAccept) {
  for (const bool autoAccept : {false, true}) {
    SCOPED_TRACE(autoAccept);
    // Both turns share one fixture, so the log and the row must be reset, or the second turn would
    // start from the first one's result.
    written.clear();
    rows[0].Text = QStringLiteral("alpha");
    link->AutoAcceptEditChange = autoAccept;
    QWidget* e = Edit(0, 0);
    // If the editor did not have the focus, moving it to the other field would cause no focus loss
    // and the test would pass or fail for the wrong reason.
    ASSERT_TRUE(e->hasFocus());
    QTest::keyClicks(e, QStringLiteral("new"));
    other->setFocus();
    QApplication::processEvents();
    // The editor closes in both turns; the setting decides just whether "new" is written or
    // dropped.
    EXPECT_EQ(OpenEditor(), nullptr);
    EXPECT_EQ(written.size(), autoAccept ? 1u : 0u);
    EXPECT_EQ(rows[0].Text, autoAccept ? QStringLiteral("new") : QStringLiteral("alpha"));
  }
}

TEST_F(EditLinkTest, EditorIsAtLeast30WideGrowsWithTextUnlessGridExtensionsAndStaysInTheViewport) {
  // Both tested columns become narrower than the minimum editor width, so each editor has to be
  // wider than its cell.
  tree->header()->resizeSection(0, 10);
  tree->header()->resizeSection(2, 10);
  struct Case {
    bool Grid;
    int Row, Column;
    bool First;  // the column shown first, at the viewport's left edge
  };
  for (const Case c : {Case{false, 1, 2, false}, Case{true, 1, 2, false}, Case{false, 1, 0, false},
                       Case{true, 1, 0, false}, Case{false, 1, 2, true}, Case{true, 1, 2, true}}) {
    SCOPED_TRACE(testing::Message() << "grid " << c.Grid << " column " << c.Column << " first " << c.First);
    link->GridExtensions = c.Grid;
    // moveSection takes visual positions, so the current one is looked up first. That makes each
    // case independent of where the previous case left the column.
    tree->header()->moveSection(tree->header()->visualIndex(2), c.First ? 0 : 2);
    // With an empty text in column 2, the minimum width alone makes the editor wider than the
    // cell.
    rows[1].Right.clear();
    QWidget* e = Edit(c.Row, c.Column);
    ASSERT_NE(e, nullptr);
    const QRect cell = tree->visualRect(Cell(c.Row, c.Column));
    EXPECT_GE(e->width(), TqvEditLinkEh::kMinEditWidth);
    EXPECT_GE(e->geometry().left(), 0);  // never past the viewport's left edge
    if (c.First) {  // no room on the left: widened from the edge rightwards
      // The cell covers pixels 0 to 9. A 30 pixel editor that kept the right edge would begin at
      // -20, so it is held at 0 and reaches beyond the cell on the right.
      EXPECT_EQ(e->geometry().left(), 0);
    } else if (c.Column == 2) {  // right-aligned: widened to the left
      EXPECT_EQ(e->geometry().right(), cell.right());
    } else {
      EXPECT_EQ(e->geometry().left(), cell.left());
    }
    // Cancels, so that the next case opens its own editor with its own settings.
    QTest::keyClick(e, Qt::Key_Escape);
  }
  tree->header()->moveSection(tree->header()->visualIndex(2), 2);

  // A wide cell: with grid extensions the editor keeps its width while typing; without,
  // it follows the text, never past the viewport.
  tree->header()->resizeSection(0, 150);
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid);
    link->GridExtensions = grid;
    QWidget* e = Edit(0, 0);
    const int before = e->width();
    if (grid) {
      EXPECT_EQ(before, tree->visualRect(Cell(0, 0)).width());
    }
    // The whole text is selected on opening, so 80 letters replace "alpha"; they need far more
    // room than the 150 pixel column.
    QTest::keyClicks(e, QString(80, u'w'));
    if (grid) {
      EXPECT_EQ(e->width(), before);
    } else {
      EXPECT_GT(e->width(), before);
    }
    // QRect::right() is the last pixel inside the rectangle, hence the width minus one.
    EXPECT_LE(e->geometry().right(), tree->viewport()->width() - 1);
    QTest::keyClick(e, Qt::Key_Escape);
  }
}

TEST_F(EditLinkTest, ReadOnlyTextWithDropDownCommitsAChoiceAndBackspaceClears) {
  int dropped = 0;
  link->OnPrepareEditor = [&](TVtEditorBase& e, const QModelIndex&) {
    auto* te = dynamic_cast<TVtTextEdit*>(&e);
    te->setReadOnly(true);
    te->ClearOnBackspace = true;
    // The handler works on the editor it is given and ends the edit itself: AcceptChoice both
    // writes the text and closes the editor, with no Enter needed.
    te->SetDropDown([&](TVtTextEdit& AEd) {
      ++dropped;
      AEd.AcceptChoice(QStringLiteral("picked.txt"));
    });
  };
  auto* te = qobject_cast<TVtTextEdit*>(Edit(0, 0));
  ASSERT_NE(te, nullptr);
  QTest::keyClicks(te, QStringLiteral("typed"));
  EXPECT_EQ(te->text(), QStringLiteral("alpha"));  // read-only
  ASSERT_NE(te->DropDownAction(), nullptr);
  te->DropDownAction()->trigger();
  EXPECT_EQ(dropped, 1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].Text, QStringLiteral("picked.txt"));
  EXPECT_EQ(OpenEditor(), nullptr);

  te = qobject_cast<TVtTextEdit*>(Edit(1, 0));
  // One key press empties the whole of "beta" although the field is read-only. The model gets the
  // empty text with the Return that follows.
  QTest::keyClick(te, Qt::Key_Backspace);
  EXPECT_TRUE(te->text().isEmpty());
  QTest::keyClick(te, Qt::Key_Return);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].Row, 1);
  EXPECT_EQ(written[1].Text, QString());
}

TEST_F(EditLinkTest, NumberAndDateEditorsHandTheirTypedValue) {
  link->OnGetEditType = [](const QModelIndex& i) { return i.column() == 0 ? etNumEditor : etDateTimeEditor; };
  // An empty function: the editors must work without any preparation.
  link->OnPrepareEditor = {};
  rows[0].Text = QStringLiteral("41");
  auto* num = qobject_cast<TVtNumberEdit*>(Edit(0, 0));
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(num->value(), 41);
  // Steps the value from 41 to 42, so that Return finds a change to commit.
  QTest::keyClick(num, Qt::Key_Up);
  QTest::keyClick(num, Qt::Key_Return);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].Text, QStringLiteral("42"));
  // The edit value keeps its type, a 64-bit integer, while the text beside it is the string "42".
  EXPECT_EQ(written[0].EditValue.typeId(), QMetaType::LongLong);
  EXPECT_EQ(written[0].EditValue.toLongLong(), 42);

  // The last seconds of a leap day: one second more gives 23:59:59, still on 29 February, so both
  // the date and the seconds must survive the trip through the editor.
  rows[0].Right = QStringLiteral("2024-02-29 23:59:58");
  auto* dt = qobject_cast<TVtDateTimeEdit*>(Edit(0, 2));
  ASSERT_NE(dt, nullptr);
  dt->setDateTime(dt->dateTime().addSecs(1));
  QTest::keyClick(dt, Qt::Key_Return);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].Text, QStringLiteral("2024-02-29 23:59:59"));
  EXPECT_EQ(written[1].EditValue.toDateTime().time().second(), 59);
}

}  // namespace
