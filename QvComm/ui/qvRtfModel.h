// The model the RTF reader builds before it fills the document: paragraphs with their
// runs and properties, and tables as rows of cells with the rows' cell definitions.
// Internal to the RTF units (qvRtfRead reads into it, qvRtfBuild builds from it).
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>
#include <QTextListFormat>
#include <vector>

class QTextDocument;

namespace qvRtf::model {

// RTF measures in twips; the document in pixels of a 96 dpi screen.
inline constexpr double TwipsPerPx = 15.0;

// Border sides in the order of the model's arrays.
enum : int { sdTop, sdBottom, sdLeft, sdRight };

struct TBorderSpec {
  bool Set = false;
  int Style = QTextFrameFormat::BorderStyle_Solid;
  int Width = 15;  // twips
  int Color = 0;
  int Space = 0;  // twips
};

struct TParaProps {
  int Align = 0;  // 0 left, 1 centre, 2 right, 3 justified
  int Left = 0, Right = 0, First = 0, Before = 0, After = 0;
  int Line = 0;
  bool LineMult = false;
  bool PageBreak = false;
  bool Keep = false;
  int Outline = -1;
  int Back = 0;
  TBorderSpec Borders[4];
  bool InTable = false;
  int ListOverride = 0;
  int Level = 0;
  int PnStyle = QTextListFormat::ListStyleUndefined;  // a list of the older kind (\pn)
  int PnLevel = 0;
};

struct TCellDef {
  int Right = 0;
  TBorderSpec Borders[4];
  int Back = 0;
  int VAlign = 0;  // 0 top, 1 centre, 2 bottom
  bool HMergeFirst = false, HMerge = false, VMergeFirst = false, VMerge = false;
};

struct TRun {
  QString Text;
  QTextCharFormat Format;
  QString Image;  // the resource name of a picture run
};

struct TPara {
  std::vector<TRun> Runs;
  TParaProps Props;
};

struct TCell {
  std::vector<TPara> Paras;
};

struct TRow {
  std::vector<TCellDef> Defs;
  std::vector<TCell> Cells;
  int Gap = 108;
  int LeftEdge = 0;
};

struct TItem {
  bool IsTable = false;
  TPara Para;
  std::vector<TRow> Rows;
};

struct TListLevel {
  int Style = QTextListFormat::ListDisc;
};

/// Everything read: the content, the colour table (index 0 is the automatic colour),
/// the list definitions (\\listid to its levels) and the overrides (\\ls to \\listid).
struct TModel {
  std::vector<TItem> Items;
  QList<QColor> Colors;
  QHash<int, std::vector<TListLevel>> ListDefs;
  QHash<int, int> Overrides;
  QString Title;
};

/// Fills ADoc (empty) with AModel; table cells past MaxTableCells go in as paragraphs.
void Build(const TModel& AModel, QTextDocument& ADoc);

}  // namespace qvRtf::model
