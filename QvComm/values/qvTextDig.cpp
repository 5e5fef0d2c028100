/*
 * Cuts a search command into terms, brings terms and texts to one comparable form, and tests texts
 * against the result; edit distance and a text-or-binary check stand beside this. ParseCommand
 * hands a callback to ParseSearchCommand, which splits at single operators, reduces doubled ones
 * and normalises each term before delivery. The callback turns a non-empty term into a
 * heap-allocated matcher in one of three lists. The Match methods then share MatchBy and differ
 * only in how they decide that a term occurs, so ParseCommand has to run before them.
 */
#include "values/qvTextDig.h"

#include "base/qvExc.h"
#include "base/qvSysUtils.h"
#include "values/qvUniStr.h"
#include "values/qvVarHelper.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/// The operator of a character: '+', '-' or '|' for both widths, 0 for anything else.
char16_t operatorOf(QChar c) {
  switch (c.unicode()) {
    case u'+': case 0xFF0B: return u'+';
    case u'-': case 0xFF0D: return u'-';
    case u'|': case 0xFF5C: return u'|';
    default: return 0;
  }
}

// Compares operators, not characters, so a half-width plus followed by a full-width one also
// counts as doubled; undouble then keeps the first of the two.
bool isDoubledPair(QChar a, QChar b) {
  const char16_t op = operatorOf(a);
  return op != 0 && operatorOf(b) == op;
}

/// Reduces every doubled operator pair to its first character, left to right.
QString undouble(const QString& ATerm) {
  QString out;
  out.reserve(ATerm.size());
  for (qsizetype i = 0; i < ATerm.size(); ++i) {
    out += ATerm[i];
    // Skipping the partner makes pairs non-overlapping: "+++" gives "++", not "+".
    if (i + 1 < ATerm.size() && isDoubledPair(ATerm[i], ATerm[i + 1])) ++i;
  }
  return out;
}

bool isNormWhite(QChar c) {
  const char16_t u = c.unicode();
  // 9 to 13 and 133 are control characters, which the separator categories below would not catch.
  if ((u >= 9 && u <= 13) || u == 32 || u == 133 || u == 160) return true;
  switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Exts encloses each upper-case extension in semicolons, so that a search for ";HTM;" cannot hit
// the inside of ";HTML;".
struct TMagic {
  const char* Exts;
  QByteArrayView Magic;
};

// Contents that are binary whatever their first kilobyte looks like, by extension.
const TMagic kMagics[] = {
    {";RTF;", "{\\rtf"},
    {";PDF;", "%PDF"},
    {";MHTML;MHT;", "From:"},
    {";HTM;HTML;", "<html>"},
    {";HTM;HTML;", "<!DOCTYPE"},
    {";GIF;", "GIF"},
    {";RAR;", "RAR!"},
    {";ZIP;", "PK"},
    {";GZ;", QByteArrayView("\x1F\x8B", 2)},
    {";CHM;", "ITSF"},
    {";EXE;DLL;DRV;BPL;COM;CPL;", "MZ"},
    {";JPG;JPEG;", QByteArrayView("\xFF\xD8", 2)},
    {";PNG;", QByteArrayView("\x89PNG\r\n\x1A\n", 8)},
    {";BMP;", "BM"},
};

QString foldAsciiLower(const QString& s) {
  QString r = s;
  for (QChar& c : r)
    if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + 32);
  return r;
}

}  // namespace

namespace qvTextDig {

bool IsSrchOperator(QChar AChar) { return operatorOf(AChar) != 0; }

void ParseSearchCommand(const QString& AText, bool ASimpleNorm, const TSearchTermProc& AProc) {
  const QString s = TSH::Trim(AText);
  const qsizetype len = s.size();
  if (len == 0) return;
  // 0-based: "last" is the index of the operator that opened the current term, -1 for
  // the start; index len stands for the end of the command and acts as an operator.
  qsizetype last = -1;
  // Belongs to the current term. A doubled pair is two characters long, so the next single
  // operator or the end finds a term to deliver and clears the flag.
  bool doubled = false;
  qsizetype pos = 0;
  // Runs up to and including len, because the last term has no operator after it to trigger its
  // delivery.
  while (pos <= len) {
    if (pos < len && !IsSrchOperator(s[pos])) {
      ++pos;
      continue;
    }
    // Has to precede the handling of single operators, or "a--b" would be split. In "a--b+c" the
    // pair is stepped over, the plus at index 4 delivers "a-b", and the end delivers "c".
    if (pos < len && pos + 1 < len && isDoubledPair(s[pos], s[pos + 1])) {
      doubled = true;
      pos += 2;
      continue;
    }
    // Directly adjacent operators enclose no term, and the later one decides the kind: "+-a"
    // delivers only "a", as an excluded term.
    if (pos - last > 1) {
      QString term = TSH::Trim(s.mid(last + 1, pos - last - 1));
      if (doubled) {
        term = undouble(term);
        doubled = false;
      }
      term = zvNormalize(term, ASimpleNorm);
      // A term before the first operator is required. So "a|b" needs both a and b, while "|a|b"
      // accepts either.
      int kind = tkInclude;
      if (last >= 0) {
        switch (operatorOf(s[last])) {
          case u'-': kind = tkExclude; break;
          case u'|': kind = tkAlternative; break;
          default: break;
        }
      }
      AProc(kind, term);
    }
    last = pos;
    ++pos;
  }
}

QString QuoteSrchDirChar(const QString& AText) {
  QString out;
  out.reserve(AText.size() + 8);
  for (QChar c : AText) {
    out += c;
    // Repeats the character itself, so a full-width operator keeps its width when undouble reduces
    // the pair.
    if (IsSrchOperator(c)) out += c;
  }
  return out;
}

QString GenSrchCmdPart(const TVariant& AValue) {
  static const QString kEmptyPart = QStringLiteral("+ ");
  // Booleans are kept out of the number branch and are written through their text form instead.
  if (AValue.IsOrdinal() && AValue.VarType() != varBoolean) {
    const std::int64_t n = AValue.AsInt64();
    return n > 0 ? u'+' + Format(QStringLiteral("%dB"), {n}) : kEmptyPart;
  }
  const QString text = TSH::Trim(TVH::IfNullEmptyBlank(AValue, QString()).AsString());
  return text.isEmpty() ? kEmptyPart : u'+' + QuoteSrchDirChar(text);
}

// Final sigma U+03C2 goes up to U+03A3 and down to U+03C3, the value that small and capital sigma
// reach too.
char32_t FoldCase(char32_t ACode) {
  if (ACode < 0x80) return ACode >= U'A' && ACode <= U'Z' ? ACode + 32 : ACode;
  // Dotted capital I has no one-letter lower case in the tables ("i" and a combining
  // dot): its letter is i.
  if (ACode == 0x130) return U'i';
  // Through the upper case first: a letter whose lower-case forms differ (final and
  // small sigma, dotless and dotted i) meets the others at its one capital.
  return QChar::toCaseFolded(QChar::toLower(QChar::toUpper(ACode)));
}

QString FoldCase(const QString& AText) {
  QString r = AText;
  const qsizetype n = r.size();
  // The non-const data() detaches r from AText, so writing through p leaves the caller's string
  // unchanged.
  char16_t* p = reinterpret_cast<char16_t*>(r.data());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') p[i] = char16_t(c + 32);
      continue;
    }
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
      const char32_t m = FoldCase(QChar::surrogateToUcs4(c, p[i + 1]));
      // A result that fits one unit is dropped and the pair kept, since storing it would shorten
      // the text.
      if (QChar::requiresSurrogates(m)) {
        p[i] = QChar::highSurrogate(m);
        p[i + 1] = QChar::lowSurrogate(m);
      }
      ++i;
      continue;
    }
    const char32_t m = FoldCase(char32_t(c));
    if (!QChar::requiresSurrogates(m)) p[i] = char16_t(m);
  }
  return r;
}

QString zvNormalize(const QString& AText, bool ASimple) {
  if (ASimple) return TSH::LowerCase(AText);
  QString out;
  out.reserve(AText.size());
  // True while inside white space, so "a", tab, line feed, "b" becomes "a b" and a term with one
  // blank matches a text with any run there.
  bool inRun = false;
  for (QChar c : AText) {
    if (isNormWhite(c)) {
      if (!inRun) out += u' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return FoldCase(out);
}

bool IsTextHead(QByteArrayView AHead, const QString& AExt) {
  const QByteArrayView head = AHead.first(std::min<qsizetype>(AHead.size(), 1024));
  // Isolated zero bytes pass, as in UTF-16 text of Latin letters (41 00 42 00).
  for (qsizetype i = 0; i + 1 < head.size(); ++i)
    if (head[i] == 0 && head[i + 1] == 0) return false;
  if (head.size() < 10 || AExt.isEmpty()) return true;
  QString e = TSH::Trim(AExt);
  qsizetype dots = 0;
  while (dots < e.size() && e[dots] == u'.') ++dots;
  // Leading dots are dropped, so ".htm" becomes ";HTM;". The search goes on after a row whose
  // magic differs, because an extension may have several rows.
  const QString key = u';' + TSH::UpperCase(e.mid(dots)) + u';';
  for (const TMagic& m : kMagics) {
    if (!TSH::ContainsText(QLatin1String(m.Exts), key)) continue;
    if (head.startsWith(m.Magic)) return false;
  }
  return true;
}

int DLDistance(const QString& S1, const QString& S2) {
  // Makes b the shorter string: the work row needs only lb + 1 cells, and the trimming loops need
  // to check lb alone.
  const bool swap = S2.size() > S1.size();
  const QChar* a = swap ? S2.constData() : S1.constData();
  const QChar* b = swap ? S1.constData() : S2.constData();
  qsizetype la = swap ? S2.size() : S1.size();
  qsizetype lb = swap ? S1.size() : S2.size();
  // Common prefix, then common suffix of what remains (both stop when B is used up).
  while (lb > 0 && *a == *b) {
    ++a;
    ++b;
    --la;
    --lb;
  }
  while (lb > 0 && a[la - 1] == b[lb - 1]) {
    --la;
    --lb;
  }
  // With b used up, each character left in a costs one deletion.
  if (lb == 0) return static_cast<int>(la);
  std::vector<qsizetype> r(static_cast<std::size_t>(lb) + 1);
  // One row replaces the full matrix. Before pass k, r[l] is the distance between the first k - 1
  // characters of a and the first l of b.
  for (qsizetype l = 0; l <= lb; ++l) r[static_cast<std::size_t>(l)] = l;
  for (qsizetype k = 1; k <= la; ++k) {
    const QChar ca = a[k - 1];
    const QChar caPrev = k > 1 ? a[k - 2] : QChar();
    qsizetype diag = k - 1;
    qsizetype left = k;
    for (qsizetype l = 1; l <= lb; ++l) {
      const QChar cb = b[l - 1];
      qsizetype v;
      // For "ab" against "ba" the diagonal cell already holds 1 for a against b, so completing the
      // swap adds nothing and the result is 1.
      if (ca == cb || (k > 1 && l > 1 && ca == b[l - 2] && cb == caPrev))
        v = diag;
      else
        v = 1 + std::min({diag, left, r[static_cast<std::size_t>(l)]});
      // Saves the previous row's value before it is overwritten; the next column needs it as its
      // diagonal.
      diag = r[static_cast<std::size_t>(l)];
      r[static_cast<std::size_t>(l)] = v;
      left = v;
    }
  }
  return static_cast<int>(r[static_cast<std::size_t>(lb)]);
}

double StringSimilarityRatio(const QString& S1, const QString& S2, bool AIgnoreCase) {
  const qsizetype longer = std::max(S1.size(), S2.size());
  if (longer == 0) return 1.0;
  const int d = AIgnoreCase ? DLDistance(foldAsciiLower(S1), foldAsciiLower(S2)) : DLDistance(S1, S2);
  // The distance is at most the longer length, so the result stays within 0 and 1: "abcd" against
  // "abxd" gives 1 - 1/4 = 0.75. Folding A to Z keeps lengths, so the divisor holds in both modes.
  return 1.0 - static_cast<double>(d) / static_cast<double>(longer);
}

}  // namespace qvTextDig

// ---------------------------------------------------------------------------
// TTextMatchEngine

namespace {
// The lists hold untyped pointers, so the cast back to TSundayEx is what makes its destructor run.
// Only TSundayEx objects may be added to them.
void freeMatcher(void* AItem) { delete static_cast<TSundayEx*>(AItem); }
const TSundayEx& matcherAt(const TqvList& AList, int AIndex) {
  return *static_cast<const TSundayEx*>(AList.GetItem(AIndex));
}
}  // namespace

TTextMatchEngine::TTextMatchEngine()
    : FIncludeStr({}, freeMatcher, nullptr, true),
      FExcludeStr({}, freeMatcher, nullptr, true),
      FOptionalStr({}, freeMatcher, nullptr, true) {}

TTextMatchEngine::~TTextMatchEngine() = default;

void TTextMatchEngine::Clear() {
  FIncludeStr.Clear();
  FExcludeStr.Clear();
  FOptionalStr.Clear();
}

void TTextMatchEngine::ParseCommand(const QString& AOrigSrchCmd, bool ASimpleNorm) {
  Clear();
  qvTextDig::ParseSearchCommand(AOrigSrchCmd, ASimpleNorm, [this](int AKind, const QString& ATerm) {
    // An empty pattern occurs in any text, so as an excluded term it would reject everything.
    if (ATerm.isEmpty()) return;
    TqvList& list = AKind == qvTextDig::tkExclude       ? FExcludeStr
                    : AKind == qvTextDig::tkAlternative ? FOptionalStr
                                                        : FIncludeStr;
    list.Add(new TSundayEx(ATerm));
  });
}

template <class F>
bool TTextMatchEngine::MatchBy(F AOccurs) const {
  for (int i = 0; i < FIncludeStr.Count(); ++i)
    if (!AOccurs(matcherAt(FIncludeStr, i))) return false;
  for (int i = 0; i < FExcludeStr.Count(); ++i)
    if (AOccurs(matcherAt(FExcludeStr, i))) return false;
  // Without this exit, a command with no alternatives would fall through to the final false.
  if (FOptionalStr.IsEmpty()) return true;
  for (int i = 0; i < FOptionalStr.Count(); ++i)
    if (AOccurs(matcherAt(FOptionalStr, i))) return true;
  return false;
}

bool TTextMatchEngine::Match(const char16_t* AStr, qsizetype AStrLen) const {
  return MatchBy([&](const TSundayEx& m) { return m.FindIn(AStr, AStrLen); });
}

bool TTextMatchEngine::MatchInTwoStrings(const char16_t* AStr1, const char16_t* AStr2, qsizetype AStrLen1,
                                         qsizetype AStrLen2) const {
  // An excluded term in either text rejects the pair, while required terms may be spread over
  // both. A term cannot match across the boundary.
  return MatchBy([&](const TSundayEx& m) { return m.FindIn(AStr1, AStrLen1) || m.FindIn(AStr2, AStrLen2); });
}

bool TTextMatchEngine::MatchInMultiStrings(const QList<QStringView>& ATexts) const {
  // Over an empty set no term would occur, so a command with only excluded terms would match
  // without any text.
  qvExc::Assert(!ATexts.isEmpty(), QStringLiteral("Specify the texts to search for"));
  return MatchBy([&](const TSundayEx& m) {
    return std::any_of(ATexts.begin(), ATexts.end(), [&](QStringView t) { return m.FindIn(t); });
  });
}
