// The program's string list and the routines that work on it.
// TStringList is a list of lines, each with an optional attached object and an
// optional integer tag (where a row's key rides along with its text), with
// name=value access, an optional sorted mode with a duplicates rule, and reading and
// writing as line-broken or delimited text. A list belongs to one thread at a time.
#pragma once

#include "base/qvExc.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

/// An index out of range, a duplicate refused, or an operation a sorted list forbids.
QV_EXCEPTION_CLASS(EStringListError, Exception);

class TStringList {
 public:
  enum TDuplicates : std::uint8_t { dupIgnore, dupAccept, dupError };

  TStringList() = default;
  /// With AOwnsObjects the list deletes the attached objects of the lines it deletes.
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  explicit TStringList(const QStringList& ALines);
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }

  /// Line AIndex; EStringListError "List index out of bounds (%d)" outside 0..Count-1.
  const QString& Strings(int AIndex) const;
  const QString& operator[](int AIndex) const { return Strings(AIndex); }
  /// Overwrites a line (not allowed on a sorted list).
  void SetStrings(int AIndex, const QString& AText);
  QObject* Objects(int AIndex) const;
  void SetObjects(int AIndex, QObject* AObject);
  std::int64_t Tags(int AIndex) const;
  void SetTags(int AIndex, std::int64_t ATag);

  /// Adds a line (at its sorted place on a sorted list, where the duplicates rule
  /// applies: dupIgnore returns the existing index, dupError raises); returns its index.
  int Add(const QString& AText);
  int AddObject(const QString& AText, QObject* AObject);
  int AddTag(const QString& AText, std::int64_t ATag);
  /// Adds "name=value".
  int AddPair(const QString& AName, const QString& AValue);
  void AddStrings(const QStringList& ALines);
  void AddStrings(const TStringList& AOther);
  /// Inserts a line before AIndex (0..Count; not allowed on a sorted list).
  void Insert(int AIndex, const QString& AText, QObject* AObject = nullptr);
  void Delete(int AIndex);
  void Clear();
  /// Replaces the content with AOther's lines, objects and tags (ownership is not copied).
  void Assign(const TStringList& AOther);

  /// Index of the first line equal to AText under the list's case rule; -1 when absent.
  int IndexOf(const QString& AText) const;
  int IndexOfName(const QString& AName) const;
  int IndexOfObject(const QObject* AObject) const;
  /// On a sorted list: whether AText is there, and in AIndex its place (or where it would go).
  bool Find(const QString& AText, int& AIndex) const;
  void Sort();

  // name=value lines (the separator is NameValueSeparator)
  /// The part before the first separator; empty for a line without one.
  QString Names(int AIndex) const;
  QString ValueFromIndex(int AIndex) const;
  void SetValueFromIndex(int AIndex, const QString& AValue);
  /// The value of the first line named AName; empty when there is none.
  QString Values(const QString& AName) const;
  /// Sets the value of the line named AName, adding one when absent; an empty value deletes the line.
  void SetValues(const QString& AName, const QString& AValue);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool AValue);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }
  QChar NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(QChar AValue) { FNameValueSeparator = AValue; }
  /// Compares two texts under the list's case rule (<0, 0, >0).
  int CompareStrings(const QString& A, const QString& B) const;

  // Delimited text. A null QuoteChar means no quoting.
  QChar Delimiter() const { return FDelimiter; }
  void SetDelimiter(QChar AValue) { FDelimiter = AValue; }
  QChar QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(QChar AValue) { FQuoteChar = AValue; }
  /// Strict: only the delimiter separates items; otherwise blanks and control characters
  /// separate too and are dropped around items.
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
  /// The lines joined by the delimiter, quoted where needed (and a quote character is set).
  QString DelimitedText() const;
  /// Clears the list and loads the items of AText.
  void SetDelimitedText(const QString& AText);

  // Line-broken text
  const QString& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const QString& AValue) { FLineBreak = AValue; }
  /// Every line followed by LineBreak.
  QString Text() const;
  /// Clears the list and loads the lines of AText, broken at CR LF, LF or CR; a final line
  /// break does not start another line.
  void SetText(const QString& AText);
  QStringList ToStringList() const;

  // Files.
  /// Clears the list and loads the lines of AFileName: UTF-8, UTF-16LE or UTF-16BE by
  /// the byte-order mark; without one UTF-8, or Windows-1252 for bytes that are not
  /// UTF-8. A file that cannot be read raises EInOutError.
  void LoadFromFile(const QString& AFileName);
  /// Replaces AFileName with Text() in UTF-8 with the byte-order mark (a new file,
  /// synced and renamed over the old one). Failure: EInOutError, the old file intact.
  void SaveToFile(const QString& AFileName) const;

  /// The update bracket: OnChange runs once when the outermost bracket closes after a change.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  /// Runs after every change made outside an update bracket.
  std::function<void()> OnChange;

 private:
  struct TItem {
    QString Text;
    QObject* Object = nullptr;
    std::int64_t Tag = 0;
  };
  void checkIndex(int AIndex) const;
  void checkUnsorted() const;
  int addItem(TItem AItem);
  void insertItem(int AIndex, TItem AItem);
  void changed();
  void freeObject(QObject* AObject);

  std::vector<TItem> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  QChar FNameValueSeparator = u'=';
  QChar FDelimiter = u',';
  QChar FQuoteChar = u'"';
  bool FStrictDelimiter = false;
  QString FLineBreak = QStringLiteral("\n");
  int FUpdateCount = 0;
  bool FChangedInUpdate = false;
};

/// A string list that a scope guard saves to its destination file when it releases
/// it (TqvGuard::NewStrList).
class TAutoSavableSL : public TStringList {
 public:
  explicit TAutoSavableSL(QString ADestFileName = {}) : FDestFileName(std::move(ADestFileName)) {}
  const QString& DestFileName() const { return FDestFileName; }
  void SetDestFileName(const QString& AValue) { FDestFileName = AValue; }

 private:
  QString FDestFileName;
};

namespace qvStrings {

/// Adds the formatted line; returns its index.
int AddEx(TStringList& AStrings, const QString& APattern, const TVarRecs& AArgs);
/// Overwrites lines 0, 1, ... with AValues inside one update bracket; the lines must exist.
void UpdateStrings(TStringList& AStrings, const QStringList& AValues);
/// Translates code lines into texts; AIdTextPairs holds code, text, code, text ...
/// EVerifyException for an odd count, a repeated code, an unmatched line (AMustMatch)
/// or an unused pair (ACheckUnused). Lines translated before a failure stay translated.
void TransStrings(TStringList& AStrings, const QStringList& AIdTextPairs, bool AMustMatch,
                  bool ACheckUnused);
/// Sets the delimiter and strictness and switches quoting off.
void DelimitedBy(TStringList& AStrings, QChar ADelimiter, bool AStrict = true);
/// The same, then loads AText as the list's delimited text.
void DelimitedBy(TStringList& AStrings, const QString& AText, QChar ADelimiter, bool AStrict = true);
/// Deletes every empty line and, with ABlankToo, every line of only blanks and control characters.
void Pack(TStringList& AStrings, bool ABlankToo = false);
/// Deletes the first line equal to AText (the list's case rule); whether one was deleted.
bool DeleteStr(TStringList& AStrings, const QString& AText);
int LastIndex(const TStringList& AStrings);
bool Contains(const TStringList& AStrings, const QString& AText, int* AOutIndex = nullptr);
/// Whether a name=value line has that name; AOutIndex gets its index or -1.
bool ContainName(const TStringList& AStrings, const QString& AName, int* AOutIndex = nullptr);

}  // namespace qvStrings
