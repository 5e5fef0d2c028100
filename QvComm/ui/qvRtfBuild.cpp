// Builds the RTF reader's model into a document: paragraphs with their runs, lists and
// borders, tables on a grid of every row's cell edges with their merges.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "ui/qvRichView.h"
#include "ui/qvRtf.h"
#include "ui/qvRtfModel.h"

namespace qvRtf::model {

namespace {

// Turns the parsed model into document content, written front to back through one cursor. Run
// walks the items: a paragraph goes to BuildPara, which sets the block format, inserts the runs
// and then joins the block to a list; a table goes to BuildTable, which lays its rows on a common
// column grid and calls BuildPara for the text of the cells. The map of lists handed along decides
// which paragraphs share a list: one map serves the body, and a new one is made for a cell.
// BuildPara writes into the block at the cursor, so its callers insert that block first.
class TBuilder {
 public:
  TBuilder(const TModel& AModel, QTextDocument& ADoc) : FModel(AModel), FDoc(ADoc) {}
  void Run();

 private:
  void BuildPara(QTextCursor& ACursor, const TPara& APara, std::map<std::pair<int, int>, QTextList*>& ALists);
  void BuildTable(QTextCursor& ACursor, const std::vector<TRow>& ARows);
  QTextBlockFormat BlockFormatOf(const TPara& APara) const;
  // Index 0 (the automatic colour) and indexes outside the table give an invalid colour. Callers
  // test isValid: a background is then left unset, a border is drawn black.
  QColor ColorAt(int AIndex) const {
    return AIndex > 0 && AIndex < FModel.Colors.size() ? FModel.Colors.at(AIndex) : QColor();
  }

  const TModel& FModel;
  QTextDocument& FDoc;
  // Cells of the tables built so far, over the whole document; Run compares it with MaxTableCells
  // before it starts the next table.
  int FTableCells = 0;
};

QTextBlockFormat TBuilder::BlockFormatOf(const TPara& APara) const {
  const TParaProps& p = APara.Props;
  QTextBlockFormat f;
  static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
  f.setAlignment(aligns[std::clamp(p.Align, 0, 3)]);
  const bool listed = p.ListOverride > 0 || p.PnStyle != QTextListFormat::ListStyleUndefined;
  // A list indents its items itself.
  if (!listed) {
    f.setLeftMargin(std::max(0, p.Left) / TwipsPerPx);
    f.setTextIndent(p.First / TwipsPerPx);
  }
  f.setRightMargin(std::max(0, p.Right) / TwipsPerPx);
  f.setTopMargin(p.Before / TwipsPerPx);
  f.setBottomMargin(p.After / TwipsPerPx);
  if (p.Line > 0 && p.LineMult) {
    // With LineMult the value counts 240ths of a line: 360 gives 150 percent. A negative value is
    // an exact height (-300 gives 20 px) and a plain positive one a minimum height.
    f.setLineHeight(std::clamp(p.Line * 100.0 / 240.0, 10.0, 1000.0), QTextBlockFormat::ProportionalHeight);
  } else if (p.Line < 0) {
    f.setLineHeight(-p.Line / TwipsPerPx, QTextBlockFormat::FixedHeight);
  } else if (p.Line > 0) {
    f.setLineHeight(p.Line / TwipsPerPx, QTextBlockFormat::MinimumHeight);
  }
  if (p.PageBreak) f.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  if (p.Keep) f.setNonBreakableLines(true);
  // Outline levels count from 0 and heading levels from 1; -1 means body text and sets nothing.
  if (p.Outline >= 0) f.setHeadingLevel(p.Outline + 1);
  if (const QColor bg = ColorAt(p.Back); bg.isValid()) f.setBackground(bg);
  qvRichView::TParaBorder border;
  const int sides[] = {qvRichView::bsTop, qvRichView::bsBottom, qvRichView::bsLeft, qvRichView::bsRight};
  // The document's paragraph border has one width, style, padding and colour for its sides
  // together, so the first visible side in the order top, bottom, left, right supplies them. The
  // other sides add just their flag.
  const TBorderSpec* first = nullptr;
  for (int i = 0; i < 4; ++i) {
    const TBorderSpec& b = p.Borders[i];
    if (!b.Set || b.Style == QTextFrameFormat::BorderStyle_None || b.Width <= 0) continue;
    border.Sides |= sides[i];
    if (!first) first = &b;
  }
  if (first) {
    border.Width = first->Width / TwipsPerPx;
    border.Style = first->Style;
    border.Padding = first->Space / TwipsPerPx;
    const QColor c = ColorAt(first->Color);
    border.Color = c.isValid() ? c : QColor(Qt::black);
    // An empty paragraph with only a line below is a horizontal rule.
    if (border.Sides == qvRichView::bsBottom && APara.Runs.empty() && !p.InTable) {
      f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                    QTextLength(QTextLength::PercentageLength, 100));
    } else {
      qvRichView::SetParaBorder(f, border);
    }
  }
  return f;
}

void TBuilder::BuildPara(QTextCursor& ACursor, const TPara& APara,
                         std::map<std::pair<int, int>, QTextList*>& ALists) {
  ACursor.setBlockFormat(BlockFormatOf(APara));
  // The paragraph's mark takes the first run's format, so that the block's own character format,
  // which Qt also uses to draw a list marker, matches the text.
  if (!APara.Runs.empty()) ACursor.setBlockCharFormat(APara.Runs.front().Format);
  for (const TRun& run : APara.Runs) {
    if (!run.Image.isEmpty()) {
      ACursor.insertImage(run.Format.toImageFormat());
    } else {
      ACursor.insertText(run.Text, run.Format);
    }
  }
  // Lists: an item of a list of the list table, or of the older kind.
  const TParaProps& p = APara.Props;
  int style = QTextListFormat::ListStyleUndefined;
  std::pair<int, int> key;
  if (p.ListOverride > 0) {
    // An override number that is not in the table yields INT_MIN, for which a definition is not
    // expected; the item then keeps the disc style set below.
    const int listId = FModel.Overrides.value(p.ListOverride, INT_MIN);
    const auto def = FModel.ListDefs.constFind(listId);
    style = QTextListFormat::ListDisc;
    if (def != FModel.ListDefs.cend() && !def->empty())
      style = (*def)[std::min<std::size_t>(std::size_t(p.Level), def->size() - 1)].Style;
    key = {p.ListOverride, p.Level};
  } else if (p.PnStyle != QTextListFormat::ListStyleUndefined) {
    style = p.PnStyle;
    // Qt's list styles are negative, so these keys are too (ListDecimal, -4, gives -104), while
    // override numbers reaching this function's first branch are above 0.
    key = {-100 + p.PnStyle, p.PnLevel};  // apart from the list table's numbers
  }
  if (style == QTextListFormat::ListStyleUndefined) return;
  // Looking up a new key adds a null entry. The first paragraph with the key creates the list and
  // later ones join it, so numbering runs on across ordinary paragraphs in between.
  QTextList*& list = ALists[key];
  if (list) {
    list->add(ACursor.block());
  } else {
    QTextListFormat lf;
    lf.setStyle(QTextListFormat::Style(style));
    lf.setIndent(key.second + 1);
    list = ACursor.createList(lf);
  }
}

// Works in three steps: collect the distinct right edges as grid columns, fill the cells while the
// table is still a plain grid, and merge at the end. With rows ending at 1000, 3000 and at 2000,
// 3000 the grid is 1000, 2000, 3000, so the first row's second cell covers columns 1 and 2.
void TBuilder::BuildTable(QTextCursor& ACursor, const std::vector<TRow>& ARows) {
  // The grid: every right edge of every row.
  std::set<int> edges;
  for (const TRow& row : ARows) {
    int right = row.LeftEdge;
    for (std::size_t k = 0; k < row.Cells.size(); ++k) {
      // An edge that does not lie beyond the one before is moved to one twip past it, so a row's
      // edges rise strictly. A cell without a definition is 1440 twips (96 px) wide. The loop
      // below must compute edges by the same rule, or it would look for edges the grid does not
      // hold.
      right = k < row.Defs.size() ? std::max(row.Defs[k].Right, right + 1) : right + 1440;
      edges.insert(right);
    }
  }
  std::vector<int> grid(edges.begin(), edges.end());
  // Rows with badly matching edges could give a very wide grid. Past the limit the edges are
  // dropped and a cell's column is simply its position in the row.
  const bool byEdges = int(grid.size()) <= MaxCellsPerRow;
  int cols = 0;
  if (byEdges) {
    cols = int(grid.size());
  } else {
    for (const TRow& row : ARows) cols = std::max(cols, int(row.Cells.size()));
  }
  const int rows = int(ARows.size());
  if (cols <= 0 || rows <= 0) return;
  QTextTableFormat tf;
  tf.setBorder(0);
  tf.setBorderCollapse(true);
  tf.setCellSpacing(0);
  tf.setCellPadding(std::min(ARows.front().Gap / TwipsPerPx, 50.0));
  if (byEdges) {
    QList<QTextLength> widths;
    int left = ARows.front().LeftEdge;
    for (int e : grid) {
      widths << QTextLength(QTextLength::FixedLength, std::max(1, e - left) / TwipsPerPx);
      left = e;
    }
    tf.setColumnWidthConstraints(widths);
  }
  QTextTable* table = ACursor.insertTable(rows, cols, tf);
  struct TMerge {
    int Row, Col, Rows, Cols;
  };
  std::vector<TMerge> merges;
  // Per grid column, the merge that runs down it from above (index into merges, or -1).
  std::vector<int> down(std::size_t(cols), -1);
  for (int r = 0; r < rows; ++r) {
    const TRow& row = ARows[std::size_t(r)];
    int left = row.LeftEdge;
    int lastMerge = -1;
    for (std::size_t k = 0; k < row.Cells.size(); ++k) {
      const TCellDef def = k < row.Defs.size() ? row.Defs[k] : TCellDef();
      const int right = k < row.Defs.size() ? std::max(def.Right, left + 1) : left + 1440;
      int c0, c1;
      if (byEdges) {
        // The column starts after the edges up to the cell's left and ends at its own right edge.
        // In the grid 1000, 2000, 3000 a cell from 1000 to 3000 gets c0 = 1 and c1 = 2.
        c0 = int(std::upper_bound(grid.begin(), grid.end(), left) - grid.begin());
        c1 = int(std::lower_bound(grid.begin(), grid.end(), right) - grid.begin());
      } else {
        c0 = c1 = int(k);
      }
      left = right;
      c0 = std::clamp(c0, 0, cols - 1);
      c1 = std::clamp(c1, c0, cols - 1);
      if (def.HMerge && lastMerge >= 0) {
        // Joins the cell before it.
        merges[std::size_t(lastMerge)].Cols = c1 - merges[std::size_t(lastMerge)].Col + 1;
        continue;
      }
      if (def.VMerge && down[std::size_t(c0)] >= 0) {
        TMerge& m = merges[std::size_t(down[std::size_t(c0)])];
        // The merge grows when it reaches down to the row just above: started in row 0, it has 2
        // rows after row 1 and 3 after row 2. A continuation with no merge above it does not come
        // here and is built as an ordinary cell.
        if (m.Row + m.Rows == r) m.Rows += 1;
        continue;
      }
      merges.push_back({r, c0, 1, c1 - c0 + 1});
      lastMerge = int(merges.size()) - 1;
      // Only a cell that starts a vertical merge can be continued from below; another cell
      // starting in this column ends the run.
      down[std::size_t(c0)] = def.VMergeFirst ? lastMerge : -1;
      QTextTableCell cell = table->cellAt(r, c0);
      QTextTableCellFormat cf = cell.format().toTableCellFormat();
      if (const QColor bg = ColorAt(def.Back); bg.isValid()) cf.setBackground(bg);
      if (def.VAlign == 1) cf.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      if (def.VAlign == 2) cf.setVerticalAlignment(QTextCharFormat::AlignBottom);
      for (int i = 0; i < 4; ++i) {
        const TBorderSpec& b = def.Borders[i];
        if (!b.Set || b.Style == QTextFrameFormat::BorderStyle_None || b.Width <= 0) continue;
        const double w = b.Width / TwipsPerPx;
        const QColor bc = ColorAt(b.Color).isValid() ? ColorAt(b.Color) : QColor(Qt::black);
        const auto style = QTextFrameFormat::BorderStyle(b.Style);
        switch (i) {
          case sdTop:
            cf.setTopBorder(w);
            cf.setTopBorderBrush(bc);
            cf.setTopBorderStyle(style);
            break;
          case sdBottom:
            cf.setBottomBorder(w);
            cf.setBottomBorderBrush(bc);
            cf.setBottomBorderStyle(style);
            break;
          case sdLeft:
            cf.setLeftBorder(w);
            cf.setLeftBorderBrush(bc);
            cf.setLeftBorderStyle(style);
            break;
          default:
            cf.setRightBorder(w);
            cf.setRightBorderBrush(bc);
            cf.setRightBorderStyle(style);
            break;
        }
      }
      QTextCursor c = cell.firstCursorPosition();
      std::map<std::pair<int, int>, QTextList*> lists;
      bool first = true;
      for (const TPara& para : row.Cells[k].Paras) {
        // A new cell already holds one empty block, which the first paragraph uses.
        if (!first) c.insertBlock();
        first = false;
        BuildPara(c, para, lists);
      }
      // Last: the cell's format is the character format of its first paragraph's mark,
      // which the paragraphs' own formats would replace.
      cell.setFormat(cf);
    }
  }
  // Merging waits until the cells are filled, because the loop above addresses them by their place
  // in the unmerged grid. The grid cells taken in by a merge are still empty then.
  for (const TMerge& m : merges)
    if (m.Rows > 1 || m.Cols > 1) table->mergeCells(m.Row, m.Col, m.Rows, m.Cols);
}

void TBuilder::Run() {
  if (!FModel.Title.trimmed().isEmpty())
    FDoc.setMetaInformation(QTextDocument::DocumentTitle, FModel.Title.trimmed());
  QTextCursor c(&FDoc);
  c.beginEditBlock();
  std::map<std::pair<int, int>, QTextList*> lists;
  bool fresh = true;  // the block at the caret is empty and unused
  for (const TItem& item : FModel.Items) {
    if (!item.IsTable) {
      if (!fresh) c.insertBlock();
      fresh = false;
      BuildPara(c, item.Para, lists);
      continue;
    }
    int cells = 0;
    // The cells are counted before anything is inserted, so a table goes in whole or as
    // paragraphs, not half of each.
    for (const TRow& row : item.Rows) cells += int(row.Cells.size());
    if (FTableCells + cells > MaxTableCells) {
      // Past the limit the cells' text goes in as paragraphs.
      for (const TRow& row : item.Rows)
        for (const TCell& cell : row.Cells)
          for (const TPara& para : cell.Paras) {
            if (!fresh) c.insertBlock();
            fresh = false;
            TPara plain = para;
            plain.Props.InTable = false;
            BuildPara(c, plain, lists);
          }
      continue;
    }
    FTableCells += cells;
    // The table goes after the paragraph before it (Qt keeps a paragraph before and
    // after every table: nothing is inserted for them).
    BuildTable(c, item.Rows);
    // BuildTable leaves the caret where it was; the end of the document is the empty paragraph Qt
    // keeps after the table, and the next item uses it instead of inserting one.
    c.movePosition(QTextCursor::End);
    fresh = true;
  }
  c.endEditBlock();
}

}  // namespace

void Build(const TModel& AModel, QTextDocument& ADoc) { TBuilder(AModel, ADoc).Run(); }

}  // namespace qvRtf::model
