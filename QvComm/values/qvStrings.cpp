/*
 * Keeps lines with their objects and tags in one vector and moves them to and from delimited text,
 * line-broken text and files. Bulk loads add line by line, so on a sorted list they meet the same
 * placement and duplicates rule as a single add. Sorting and text searches share one comparison,
 * and binary search holds only while the vector is ordered by it. Edits report through one
 * notifier, which an update bracket holds back until it closes. The helper routines work through
 * the public interface, and the guard entry at the end saves a list when its scope releases it.
 */
#include "values/qvStrings.h"

#include "base/qvIniFiles.h"
#include "base/qvResGuard.h"
#include "base/qvSysUtils.h"
#include "values/qvUniStr.h"

#include <QFile>

#include <algorithm>
#include <memory>

namespace {
bool isBlankOrControl(QChar c) {
  return c.unicode() <= 0x20;
}
}  // namespace

TStringList::TStringList(const QStringList& ALines) {
  AddStrings(ALines);
}

TStringList::~TStringList() {
  if (FOwnsObjects)
    for (TItem& it : FItems) freeObject(it.Object);
}

void TStringList::checkIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EStringListError(Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
}

void TStringList::checkUnsorted() const {
  if (FSorted) throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
}

// Inside a bracket only a flag is set, so a hundred edits there still lead to one OnChange call
// from EndUpdate.
void TStringList::changed() {
  if (FUpdateCount > 0)
    FChangedInUpdate = true;
  else if (OnChange)
    OnChange();
}

void TStringList::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, so the counter never goes below zero.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FChangedInUpdate) {
    // Cleared before the handler runs, so a handler that opens its own bracket starts with a clean
    // flag.
    FChangedInUpdate = false;
    if (OnChange) OnChange();
  }
}

void TStringList::freeObject(QObject* AObject) {
  delete AObject;
}

// The reference points into the vector: adding, deleting or sorting lines can invalidate it, so
// copy the text before changing the list.
const QString& TStringList::Strings(int AIndex) const {
  checkIndex(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].Text;
}

void TStringList::SetStrings(int AIndex, const QString& AText) {
  checkUnsorted();
  checkIndex(AIndex);
  FItems[static_cast<std::size_t>(AIndex)].Text = AText;
  changed();
}

QObject* TStringList::Objects(int AIndex) const {
  checkIndex(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].Object;
}

void TStringList::SetObjects(int AIndex, QObject* AObject) {
  checkIndex(AIndex);
  FItems[static_cast<std::size_t>(AIndex)].Object = AObject;
  changed();
}

std::int64_t TStringList::Tags(int AIndex) const {
  checkIndex(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].Tag;
}

// Allowed on a sorted list, unlike SetStrings, because tags play no part in the order.
void TStringList::SetTags(int AIndex, std::int64_t ATag) {
  checkIndex(AIndex);
  FItems[static_cast<std::size_t>(AIndex)].Tag = ATag;
  changed();
}

// Checks neither the index nor the order; callers must have settled both.
void TStringList::insertItem(int AIndex, TItem AItem) {
  FItems.insert(FItems.begin() + AIndex, std::move(AItem));
  changed();
}

// On an unsorted list Find is not called and the item goes to the end. On a sorted one Find sets
// the index even when it returns false: adding "b" to "a", "c" gives 1. With dupIgnore the
// existing line keeps its own object and tag, and the new ones are not stored. With dupAccept the
// new line goes in front of its equals.
int TStringList::addItem(TItem AItem) {
  int at = Count();
  if (FSorted && Find(AItem.Text, at)) {
    if (FDuplicates == dupIgnore) return at;
    if (FDuplicates == dupError)
      throw EStringListError(QStringLiteral("String list does not allow duplicates"));
  }
  insertItem(at, std::move(AItem));
  return at;
}

int TStringList::Add(const QString& AText) {
  return addItem({AText, nullptr, 0});
}

int TStringList::AddObject(const QString& AText, QObject* AObject) {
  return addItem({AText, AObject, 0});
}

int TStringList::AddTag(const QString& AText, std::int64_t ATag) {
  return addItem({AText, nullptr, ATag});
}

// Readers split at the first separator, so a value may contain it but a name may not: "a=b" with
// "c" reads back as name "a", value "b=c".
int TStringList::AddPair(const QString& AName, const QString& AValue) {
  return Add(AName + FNameValueSeparator + AValue);
}

void TStringList::AddStrings(const QStringList& ALines) {
  BeginUpdate();
  for (const QString& s : ALines) Add(s);
  EndUpdate();
}

// Objects and tags come along, but the objects are shared pointers to the same instances; at most
// one of the two lists may own them.
void TStringList::AddStrings(const TStringList& AOther) {
  BeginUpdate();
  for (const TItem& it : AOther.FItems) addItem(it);
  EndUpdate();
}

void TStringList::Insert(int AIndex, const QString& AText, QObject* AObject) {
  checkUnsorted();
  if (AIndex < 0 || AIndex > Count())
    throw EStringListError(Format(QStringLiteral("List index out of bounds (%d)"), {AIndex}));
  insertItem(AIndex, {AText, AObject, 0});
}

void TStringList::Delete(int AIndex) {
  checkIndex(AIndex);
  // Taken before the erase and freed after it, so the line is already gone when the object's
  // destructor runs.
  QObject* obj = FItems[static_cast<std::size_t>(AIndex)].Object;
  FItems.erase(FItems.begin() + AIndex);
  if (FOwnsObjects) freeObject(obj);
  changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  std::vector<TItem> old;
  // The lines are moved out first, so the list is already empty while the objects are being
  // deleted.
  old.swap(FItems);
  if (FOwnsObjects)
    for (TItem& it : old) freeObject(it.Object);
  changed();
}

void TStringList::Assign(const TStringList& AOther) {
  // Without this test, assigning a list to itself would clear the very lines it is about to copy.
  if (&AOther == this) return;
  BeginUpdate();
  Clear();
  FItems = AOther.FItems;
  // The source may have another order or case rule, so the lines are sorted again under this
  // list's own. The duplicates rule is not applied here: equal lines all stay.
  if (FSorted) Sort();
  changed();
  EndUpdate();
}

// The order is ordinal, not linguistic. Ignoring case compares upper-case forms, which places "_"
// after the letters, whereas the case-sensitive order places it between "Z" and "a". Changing this
// rule changes the order that Find relies on.
int TStringList::CompareStrings(const QString& A, const QString& B) const {
  if (FCaseSensitive) return A.compare(B);
  return TSH::UpperCase(A).compare(TSH::UpperCase(B));
}

// Meaningful only while the lines are in CompareStrings order. For "b" in "a", "b", "b", "c": mid
// 2 is not less, so hi becomes 2; mid 1 is not less, so hi becomes 1; mid 0 is less, so lo becomes
// 1, the first of the equals.
bool TStringList::Find(const QString& AText, int& AIndex) const {
  // The leftmost place whose line is not less than AText.
  int lo = 0, hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(FItems[static_cast<std::size_t>(mid)].Text, AText) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  AIndex = lo;
  return lo < Count() && CompareStrings(FItems[static_cast<std::size_t>(lo)].Text, AText) == 0;
}

int TStringList::IndexOf(const QString& AText) const {
  if (FSorted) {
    int at = -1;
    // When the text is absent, the index from Find is an insertion place, so it must not be
    // returned as a match.
    return Find(AText, at) ? at : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[static_cast<std::size_t>(i)].Text, AText) == 0) return i;
  return -1;
}

// Linear even on a sorted list, because whole lines are ordered, not names: "a-b=1" sorts before
// "a=1" since "-" comes before "=". Lines without a separator are passed over.
int TStringList::IndexOfName(const QString& AName) const {
  for (int i = 0; i < Count(); ++i) {
    const QString& s = FItems[static_cast<std::size_t>(i)].Text;
    const qsizetype sep = s.indexOf(FNameValueSeparator);
    if (sep >= 0 && CompareStrings(s.left(sep), AName) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const QObject* AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<std::size_t>(i)].Object == AObject) return i;
  return -1;
}

void TStringList::Sort() {
  // The stable sort keeps equal lines in their former relative order, each with its object and
  // tag.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.Text, b.Text) < 0; });
  changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // The lines must be in order before binary search and sorted insertion may be used. Duplicates
  // already present stay, and switching the mode off leaves the order as it is.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (FCaseSensitive == AValue) return;
  // Set before sorting, because the comparison reads it; the old order would mislead Find under
  // the new rule.
  FCaseSensitive = AValue;
  if (FSorted) Sort();
}

QString TStringList::Names(int AIndex) const {
  const QString& s = Strings(AIndex);
  const qsizetype sep = s.indexOf(FNameValueSeparator);
  return sep >= 0 ? s.left(sep) : QString();
}

QString TStringList::ValueFromIndex(int AIndex) const {
  const QString& s = Strings(AIndex);
  const qsizetype sep = s.indexOf(FNameValueSeparator);
  return sep >= 0 ? s.mid(sep + 1) : QString();
}

void TStringList::SetValueFromIndex(int AIndex, const QString& AValue) {
  if (AValue.isEmpty()) {
    Delete(AIndex);
    return;
  }
  // Names also checks the index, so the direct vector access below cannot go out of range.
  const QString line = Names(AIndex) + FNameValueSeparator + AValue;
  if (FSorted) {
    // A sorted list cannot overwrite in place: the line moves to its sorted place.
    const TItem old = FItems[static_cast<std::size_t>(AIndex)];
    // Erased directly rather than through Delete, which would free an owned object that the new
    // line still carries. The line may end at another index: with "a=1", "a=3", setting index 0 to
    // "7" puts "a=7" at index 1.
    FItems.erase(FItems.begin() + AIndex);
    try {
      addItem({line, old.Object, old.Tag});
    } catch (...) {
      FItems.insert(FItems.begin() + AIndex, old);  // a refused duplicate loses nothing
      throw;
    }
  } else {
    SetStrings(AIndex, line);
  }
}

QString TStringList::Values(const QString& AName) const {
  const int i = IndexOfName(AName);
  return i >= 0 ? ValueFromIndex(i) : QString();
}

// An empty value for a name that is absent changes nothing.
void TStringList::SetValues(const QString& AName, const QString& AValue) {
  const int i = IndexOfName(AName);
  if (i >= 0)
    SetValueFromIndex(i, AValue);
  else if (!AValue.isEmpty())
    AddPair(AName, AValue);
}

QString TStringList::DelimitedText() const {
  const bool quoting = !FQuoteChar.isNull();
  // A single empty line is written as a pair of quotes, since empty text would read back as no
  // lines at all. Without a quote character the two cases look the same.
  if (Count() == 1 && FItems[0].Text.isEmpty()) return quoting ? QString(2, FQuoteChar) : QString();
  QString r;
  for (int i = 0; i < Count(); ++i) {
    const QString& s = FItems[static_cast<std::size_t>(i)].Text;
    // Blanks need quoting only in the non-strict mode, where the reader would split at them. With
    // the default settings the lines "a b" and "c" give "a b",c with quotes around the first.
    // Without a quote character, a line holding the delimiter reads back as several.
    const bool needsQuote =
        quoting && std::any_of(s.begin(), s.end(), [this](QChar c) {
          return c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && isBlankOrControl(c));
        });
    if (i > 0) r += FDelimiter;
    r += needsQuote ? TSH::QuotedStr(s, FQuoteChar) : s;
  }
  return r;
}

// With the default settings, the text a, "b,c" d gives three items: a, then b,c from the quotes,
// then d, which the blank alone separates. Each pass consumes a quoted item, some plain characters
// or a delimiter, so the loop cannot stall.
void TStringList::SetDelimitedText(const QString& AText) {
  const bool quoting = !FQuoteChar.isNull();
  const qsizetype n = AText.size();
  auto skipBlanks = [&](qsizetype& i) {
    if (!FStrictDelimiter)
      while (i < n && isBlankOrControl(AText[i])) ++i;
  };
  BeginUpdate();
  Clear();
  qsizetype i = 0;
  skipBlanks(i);
  while (i < n) {
    QString item;
    if (quoting && AText[i] == FQuoteChar) {
      // A quoted item: a doubled quote stands for one; an unclosed quote runs to the end.
      for (++i; i < n; ++i) {
        if (AText[i] == FQuoteChar) {
          if (i + 1 < n && AText[i + 1] == FQuoteChar) {
            item += FQuoteChar;
            ++i;
            continue;
          }
          // Steps past the closing quote, so that the search for a delimiter starts at the
          // character after it.
          ++i;
          break;
        }
        item += AText[i];
      }
    } else {
      const qsizetype from = i;
      while (i < n && AText[i] != FDelimiter && (FStrictDelimiter || !isBlankOrControl(AText[i]))) ++i;
      item = AText.mid(from, i - from);
    }
    Add(item);
    skipBlanks(i);
    if (i < n && AText[i] == FDelimiter) {
      ++i;
      if (i == n) Add(QString());  // a trailing delimiter ends with an empty item
      skipBlanks(i);
    }
  }
  EndUpdate();
}

void TStringList::LoadFromFile(const QString& AFileName) {
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly))
    throw EInOutError(Format(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, f.errorString()}),
                      static_cast<int>(f.error()));
  const QByteArray bytes = f.readAll();
  // readAll reports a failure only through the error state, so without this test a partial read
  // would pass for the whole file. The list is still untouched at this point.
  if (f.error() != QFileDevice::NoError)
    throw EInOutError(Format(QStringLiteral("Cannot read file \"%s\". %s"), {AFileName, f.errorString()}),
                      static_cast<int>(f.error()));
  // The detected encoding is not kept, so a file loaded as UTF-16 is written back by SaveToFile as
  // UTF-8.
  TIniEncoding enc = TIniEncoding::ieNone;
  SetText(qvIniFiles::DecodeIniText(bytes, enc));
}

void TStringList::SaveToFile(const QString& AFileName) const {
  qvIniFiles::SafeWriteFile(AFileName, qvIniFiles::EncodeIniText(Text(), TIniEncoding::ieUTF8));
}

QString TStringList::Text() const {
  QString r;
  for (const TItem& it : FItems) r += it.Text + FLineBreak;
  return r;
}

// For "a", CR LF, "b", LF, the CR at 1 adds "a" and the LF at 2 is skipped; the LF at 4 adds "b"
// and leaves the start at 5, the length, so no third line follows. Two line breaks alone give two
// empty lines.
void TStringList::SetText(const QString& AText) {
  BeginUpdate();
  Clear();
  const qsizetype n = AText.size();
  qsizetype from = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (AText[i] != u'\r' && AText[i] != u'\n') continue;
    Add(AText.mid(from, i - from));
    if (AText[i] == u'\r' && i + 1 < n && AText[i + 1] == u'\n') ++i;
    from = i + 1;
  }
  if (from < n) Add(AText.mid(from));
  EndUpdate();
}

QStringList TStringList::ToStringList() const {
  QStringList r;
  r.reserve(Count());
  for (const TItem& it : FItems) r += it.Text;
  return r;
}

namespace qvStrings {

int AddEx(TStringList& AStrings, const QString& APattern, const TVarRecs& AArgs) {
  return AStrings.Add(Format(APattern, AArgs));
}

// Lines beyond the end of AValues keep their text. A missing line or a sorted list raises through
// SetStrings, and the bracket is closed before the exception goes on.
void UpdateStrings(TStringList& AStrings, const QStringList& AValues) {
  AStrings.BeginUpdate();
  try {
    for (qsizetype i = 0; i < AValues.size(); ++i) AStrings.SetStrings(static_cast<int>(i), AValues[i]);
  } catch (...) {
    AStrings.EndUpdate();
    throw;
  }
  AStrings.EndUpdate();
}

// Codes match without regard to case, and several lines may use the same code. Each line is looked
// up once, so a resulting text that happens to equal another code is not translated again.
void TransStrings(TStringList& AStrings, const QStringList& AIdTextPairs, bool AMustMatch,
                  bool ACheckUnused) {
  qvExc::Verify(AIdTextPairs.size() % 2 == 0, QStringLiteral("IdTextPairs should have even elements"));
  // Codes in a sorted case-insensitive list; each line's tag is its pair's number.
  TStringList codes;
  codes.SetSorted(true);
  codes.SetDuplicates(TStringList::dupAccept);
  for (qsizetype k = 0; k < AIdTextPairs.size(); k += 2) {
    const QString& code = AIdTextPairs[k];
    qvExc::Verify(codes.IndexOf(code) < 0, QStringLiteral("Duplicate code: %s"), {code});
    // Sorting changes the positions, so the tag keeps the pair number. For B, Beta, A, Alpha the
    // sorted codes are A with tag 1 and B with tag 0; a line "a" finds tag 1 and takes element 3,
    // "Alpha".
    codes.AddTag(code, k / 2);
  }
  std::vector<bool> used(static_cast<std::size_t>(AIdTextPairs.size() / 2), false);
  AStrings.BeginUpdate();
  try {
    for (int i = 0; i < AStrings.Count(); ++i) {
      const int at = codes.IndexOf(AStrings[i]);
      if (at < 0) {
        qvExc::Verify(!AMustMatch, QStringLiteral("Code %s has no match"), {AStrings[i]});
        continue;
      }
      const auto pair = static_cast<std::size_t>(codes.Tags(at));
      AStrings.SetStrings(i, AIdTextPairs[static_cast<qsizetype>(2 * pair + 1)]);
      used[pair] = true;
    }
  } catch (...) {
    AStrings.EndUpdate();
    throw;
  }
  AStrings.EndUpdate();
  // Checked after the bracket has closed, so the list is fully translated and OnChange has already
  // run when an unused code raises.
  if (ACheckUnused) {
    for (int i = 0; i < codes.Count(); ++i)
      qvExc::Verify(used[static_cast<std::size_t>(codes.Tags(i))], QStringLiteral("Code %s is not used"),
                    {codes[i]});
  }
}

// The settings stay on the list, so its later DelimitedText output is unquoted too.
void DelimitedBy(TStringList& AStrings, QChar ADelimiter, bool AStrict) {
  AStrings.SetDelimiter(ADelimiter);
  AStrings.SetStrictDelimiter(AStrict);
  AStrings.SetQuoteChar(QChar());
}

void DelimitedBy(TStringList& AStrings, const QString& AText, QChar ADelimiter, bool AStrict) {
  DelimitedBy(AStrings, ADelimiter, AStrict);
  AStrings.SetDelimitedText(AText);
}

void Pack(TStringList& AStrings, bool ABlankToo) {
  // Runs backwards, so a deletion shifts only lines that have already been examined.
  for (int i = AStrings.Count() - 1; i >= 0; --i) {
    const QString& s = AStrings[i];
    if (s.isEmpty() || (ABlankToo && !TSH::IsNotEmpty(s, true /*trimFirst*/))) AStrings.Delete(i);
  }
}

bool DeleteStr(TStringList& AStrings, const QString& AText) {
  const int i = AStrings.IndexOf(AText);
  if (i < 0) return false;
  AStrings.Delete(i);
  return true;
}

int LastIndex(const TStringList& AStrings) {
  return AStrings.Count() - 1;
}

bool Contains(const TStringList& AStrings, const QString& AText, int* AOutIndex) {
  const int i = AStrings.IndexOf(AText);
  // The caller's index is left untouched when the text is absent, whereas ContainName writes -1.
  if (AOutIndex && i >= 0) *AOutIndex = i;
  return i >= 0;
}

bool ContainName(const TStringList& AStrings, const QString& AName, int* AOutIndex) {
  const int i = AStrings.IndexOfName(AName);
  if (AOutIndex) *AOutIndex = i;
  return i >= 0;
}

}  // namespace qvStrings

// ---------------------------------------------------------------------------
// The scope guard's string list (TqvGuard::NewStrList lives here, so the guard stays
// below this layer).

namespace {
// Owns the list until it is released or detached. Destroying the entry without Release frees the
// list but saves nothing.
class TAutoSavableSLEntry final : public TGuardEntry {
 public:
  explicit TAutoSavableSLEntry(TAutoSavableSL* AList) : FList(AList) {}
  ~TAutoSavableSLEntry() override { delete FList; }
  void Release() override {
    // Ownership moves to a local first, so the list is freed even when saving raises, and the
    // destructor finds null and does not delete it again. An empty destination name means the list
    // is freed without saving.
    std::unique_ptr<TAutoSavableSL> list(FList);
    FList = nullptr;
    if (list && !list->DestFileName().isEmpty()) list->SaveToFile(list->DestFileName());
  }
  const void* Object() const override { return FList; }
  void DetachObject() override { FList = nullptr; }

 private:
  TAutoSavableSL* FList;
};
}  // namespace

// The guard owns the returned list, so the caller must not delete it or use it after the release.
// Without a source name it starts empty.
TAutoSavableSL* TqvGuard::NewStrList(const QString& ASrcFileName, const QString& ADestFileName) {
  auto list = std::make_unique<TAutoSavableSL>(ADestFileName);
  // Loaded before it is registered: a source that cannot be read must not end in an
  // empty list saved over the destination.
  if (!ASrcFileName.isEmpty()) list->LoadFromFile(ASrcFileName);
  TAutoSavableSL* p = list.get();
  Add(std::make_unique<TAutoSavableSLEntry>(list.release()));
  return p;
}
