#include "values/qvTextTreeGen.h"

namespace {

constexpr QChar kHorz(0x2500);    // ─
constexpr QChar kVert(0x2502);    // │
constexpr QChar kDownR(0x250C);   // ┌
constexpr QChar kUpR(0x2514);     // └
constexpr QChar kVertR(0x251C);   // ├

QString Pair(QChar A, QChar B) { return QString(A) + B; }

}  // namespace

QString TTextTreeGenerator::Leader(TChildPos APos, bool ATopLevel) {
  switch (APos) {
    case TChildPos::cpUnique:
      return ATopLevel ? Pair(kHorz, kHorz) : Pair(kUpR, kHorz);
    case TChildPos::cpLast:
      return Pair(kUpR, kHorz);
    case TChildPos::cpFirst:
      return ATopLevel ? Pair(kDownR, kHorz) : Pair(kVertR, kHorz);
    case TChildPos::cpMid:
      return Pair(kVertR, kHorz);
  }
  return {};
}

TChildPos TTextTreeGenerator::PosOf(int AIndex, int ACount) {
  if (ACount <= 1) return TChildPos::cpUnique;
  if (AIndex == 0) return TChildPos::cpFirst;
  if (AIndex == ACount - 1) return TChildPos::cpLast;
  return TChildPos::cpMid;
}

std::optional<TTextTreeGenerator::TLineIter> TTextTreeGenerator::_Find(std::optional<TKey> AKey) {
  if (!AKey) return std::nullopt;
  const auto it = FByKey.find(*AKey);
  if (it == FByKey.end()) return std::nullopt;
  return it->second;
}

void TTextTreeGenerator::AddChildNode(std::optional<TKey> AParent, std::optional<TKey> AElderSibling,
                                      TChildPos AChildPos, const QString& ANodeText, TKey AThisNode) {
  const std::optional<TLineIter> parent = _Find(AParent);
  // The line to insert before: the one after the elder sibling's, else the one after the
  // parent's; none (append) without either or past the last line.
  std::optional<TLineIter> at;
  if (const std::optional<TLineIter> elder = _Find(AElderSibling))
    at = std::next(*elder);
  else if (parent)
    at = std::next(*parent);
  if (at && *at == FLines.end()) at.reset();

  QString text;
  if (!at) {
    // Appended: below the parent's last "─" (a "─" in the parent's title shifts it).
    if (parent) text = QString((*parent)->Text.lastIndexOf(kHorz) + 1, u' ');
    text += Leader(AChildPos, !parent) + ANodeText;
  } else {
    // Inserted: the next line's leader part with its corners turned into the vertical
    // bars that run on past this line, padded to the parent's first "─". A line above
    // it is always there, so it takes the lower-level leader even without a parent line.
    const QString& next = (*at)->Text;
    const qsizetype firstHorz = next.indexOf(kHorz);
    QString prefix = (firstHorz < 0 ? next : next.left(firstHorz)) + kHorz;
    for (QChar& c : prefix) {
      if (c == kDownR || c == kVertR || c == kUpR)
        c = kVert;
      else if (c == kHorz)
        c = u' ';
    }
    const qsizetype d = parent ? (*parent)->Text.indexOf(kHorz) + 1 : 0;
    if (prefix.size() < d) prefix += QString(d - prefix.size(), u' ');
    text = prefix + Leader(AChildPos, false) + ANodeText;
  }
  const TLineIter line = FLines.insert(at ? *at : FLines.end(), TLine{text, AThisNode});
  FByKey[AThisNode] = line;
}

void TTextTreeGenerator::Flush() const {
  FOutList.clear();
  FOutList.reserve(static_cast<qsizetype>(FLines.size()));
  for (const TLine& line : FLines) FOutList << line.Text;
}
