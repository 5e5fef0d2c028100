// TTextTreeGenerator: draws a tree as lines of text with box-drawing leaders, one line
// per node ("┌─A", "│ └─X", "├─B", "└─C"). Nodes are added parent first, each below its
// parent's line and after its elder sibling's line; a line's key names the node it
// shows, so later children find their place by key.
//
// The lines are kept in a linked list with a key → line map, so that adding a node costs
// the same however long the tree already is. Not thread-safe.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

/// Where a child stands among its siblings: only child, last, first, middle.
enum class TChildPos : std::uint8_t { cpUnique, cpLast, cpFirst, cpMid };

class TTextTreeGenerator {
 public:
  using TKey = std::int64_t;

  /// AOutList receives the lines on Flush (not owned; it must outlive the generator).
  explicit TTextTreeGenerator(QStringList& AOutList) : FOutList(AOutList) {}

  /// The leader of a node at the top level (no parent line) or below.
  static QString Leader(TChildPos APos, bool ATopLevel);
  /// The position of child AIndex (0-based) of ACount children.
  static TChildPos PosOf(int AIndex, int ACount);

  /// Adds the line for AThisNode below its parent's line (AParent) and after its elder
  /// sibling's line (AElderSibling); either may be absent. Appended at the end when
  /// there is no line to follow, else inserted with the parent's vertical bars carried
  /// down to a later sibling of the parent.
  void AddChildNode(std::optional<TKey> AParent, std::optional<TKey> AElderSibling, TChildPos AChildPos,
                    const QString& ANodeText, TKey AThisNode);

  /// Writes the lines, in order, into the output list (replacing its content).
  void Flush() const;
  int Count() const { return static_cast<int>(FLines.size()); }

 private:
  struct TLine {
    QString Text;
    TKey Key;
  };
  using TLineIter = std::list<TLine>::iterator;
  std::optional<TLineIter> _Find(std::optional<TKey> AKey);

  QStringList& FOutList;
  std::list<TLine> FLines;
  std::unordered_map<TKey, TLineIter> FByKey;
};
