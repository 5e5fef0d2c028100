// Search commands and text matching.
//
// A search command is a list of terms joined by operators: "+" (the term must occur),
// "-" (it must not occur) and "|" (at least one of the "|" terms must occur), each also
// in its full-width form (U+FF0B, U+FF0D, U+FF5C). Blanks do not separate terms. An
// operator written twice stands for the character itself ("a--b" is the term "a-b").
// ParseSearchCommand splits a command; QuoteSrchDirChar and GenSrchCmdPart build commands
// whose characters are taken literally; zvNormalize brings terms and searched texts to
// one form; TTextMatchEngine decides whether texts satisfy a parsed command.
//
// IsTextStream and IsTextFile tell whether a file's content can be shown and indexed as
// plain text; they read streams and are defined by the stream layer (qvStreams.cpp).
// DLDistance and StringSimilarityRatio measure how alike two strings are.
//
// Everything here is pure or owned by its caller; a TTextMatchEngine belongs to one
// thread at a time.
#pragma once

#include "base/qvVariant.h"
#include "values/qvList.h"
#include "values/qvSundayEx.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

class TStream;

namespace qvTextDig {

/// Kinds of terms.
enum TTermKind : int {
  tkInclude = 0,      ///< must occur
  tkExclude = 1,      ///< must not occur
  tkAlternative = 2,  ///< at least one of the kind-2 terms must occur
};

/// Receives one term: its kind and its normalised text (empty terms are delivered too).
using TSearchTermProc = std::function<void(int AKind, const QString& ATerm)>;

/// Whether AChar is one of the six operator characters.
bool IsSrchOperator(QChar AChar);
/// Calls AProc once per term of AText, in command order.
void ParseSearchCommand(const QString& AText, bool ASimpleNorm, const TSearchTermProc& AProc);
/// AText with every operator character doubled, so that it is read back as one term.
QString QuoteSrchDirChar(const QString& AText);
/// One "+" part of a generated command: "+<n>B" for an integer n above 0, "+ " for an
/// integer 0 or below and for an empty or blank value, else "+" and the value's text,
/// trimmed and quoted with QuoteSrchDirChar.
QString GenSrchCmdPart(const TVariant& AValue);
/// Unless ASimple, every run of white space becomes one blank (also at the ends) and the
/// text is case-folded (FoldCase); ASimple only lower-cases it. Both work one code point
/// at a time and keep the length of what they map.
QString zvNormalize(const QString& AText, bool ASimple);
/// The one form of a code point under which every spelling of a letter that differs
/// only in case is equal: its upper case, lower-cased again, then simple-case-folded.
/// So final sigma, small and capital sigma fold alike, capital sharp s folds to sharp s,
/// and dotted capital I, dotless small i, I and i fold to i (sharp s is not widened to
/// "ss": folding keeps one code point per code point).
char32_t FoldCase(char32_t ACode);
/// FoldCase over a text, one code point at a time; a code point whose folded form would
/// take another number of UTF-16 units stays as it is, so the length is kept.
QString FoldCase(const QString& AText);

/// Whether the first (at most 1,024) bytes of a content look like plain text for a
/// file with extension AExt: no two consecutive zero bytes, and, from 10 bytes on, not
/// the magic of a binary format registered for that extension.
bool IsTextHead(QByteArrayView AHead, const QString& AExt);
/// IsTextHead of up to 1,024 bytes read from the stream's position (the stream stays
/// after them). Stream errors pass through.
bool IsTextStream(TStream& AStream, const QString& AExt);
/// False when the file does not exist (links followed); otherwise IsTextStream over the
/// file opened for reading (writers denied) with its extension. An unreadable file
/// raises EInOutError.
bool IsTextFile(const QString& AFileName);

/// An edit distance with adjacent transpositions, in which a swapped pair takes the
/// diagonal value unchanged (so 'cbc' against 'bcb' is 1).
int DLDistance(const QString& S1, const QString& S2);
/// 1 - DLDistance / the larger length; 1 when both are empty. AIgnoreCase folds only
/// the letters A to Z.
double StringSimilarityRatio(const QString& S1, const QString& S2, bool AIgnoreCase);

}  // namespace qvTextDig

/// The matchers of a parsed search command. Texts given to it must be normalised by
/// zvNormalize in the same mode as the command.
class TTextMatchEngine {
 public:
  TTextMatchEngine();
  ~TTextMatchEngine();
  TTextMatchEngine(const TTextMatchEngine&) = delete;
  TTextMatchEngine& operator=(const TTextMatchEngine&) = delete;

  void Clear();
  /// Clear, then one matcher per non-empty term, in the list of its kind.
  void ParseCommand(const QString& AOrigSrchCmd, bool ASimpleNorm);

  /// Whether one text satisfies the command. A command without terms matches all.
  bool Match(const char16_t* AStr, qsizetype AStrLen) const;
  bool Match(QStringView AText) const { return Match(AText.utf16(), AText.size()); }
  /// The same with a term counting as present when it occurs in either text.
  bool MatchInTwoStrings(const char16_t* AStr1, const char16_t* AStr2, qsizetype AStrLen1,
                         qsizetype AStrLen2) const;
  /// The same over a set of texts; an empty set fails an assertion.
  bool MatchInMultiStrings(const QList<QStringView>& ATexts) const;

  const TqvList& IncludeStr() const { return FIncludeStr; }
  const TqvList& ExcludeStr() const { return FExcludeStr; }
  const TqvList& OptionalStr() const { return FOptionalStr; }

 private:
  template <class F>
  bool MatchBy(F AOccurs) const;

  TqvList FIncludeStr;
  TqvList FExcludeStr;
  TqvList FOptionalStr;
};
