/*
 * Keeps the recently opened nodes as heap items in an owning list ordered newest first, and moves
 * that list to and from encrypted lines of one ini section. A load decrypts the lines, turns them
 * into items and sorts once; a save writes the items back in list order under numbered keys. The
 * day and count limits are applied when a new node is added, and that step relies on the
 * newest-first order. The Ex methods wrap load, change and save around a single ini object.
 */
#include "tlRecentNode.h"

#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "stores/qvCrypto.h"
#include "tlNotebaseBM.h"
#include "values/qvDateTimeHelper.h"
#include "values/qvUniStr.h"

#include <QDateTime>

#include <vector>

namespace {

constexpr QChar kItemSep(31);

// An empty function here means the system clock. As a local static it is built on first use, so it
// does not depend on the initialization order of other globals.
TRecentNode::TClock& Clock() {
  static TRecentNode::TClock clock;
  return clock;
}

// The title as an item keeps it: control characters (the field separator 31 among them,
// line breaks, tabs) become blanks, so the stored value always splits into its three
// fields; then the title is cut.
QString CutTitle(const QString& ATitle) {
  QString title = ATitle;
  // Each control character is replaced one for one, so the length is unchanged when the cut below
  // measures it.
  for (QChar& c : title)
    if (c.category() == QChar::Other_Control) c = u' ';
  return TSH::ExtLeft(title, TRecentNode::kMaxTitleLen, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// TRecentNode

TRecentNode::TRecentNode(const QString& ANodeUri, const QString& ATitle) { SetAll(ANodeUri, ATitle); }

void TRecentNode::SetAll(const QString& ANodeUri, const QString& ATitle) {
  NodeUri = ANodeUri;
  Title = CutTitle(ATitle);
  AccessDate = Now();
}

QDate TRecentNode::AccessDay() const {
  QDate date;
  int msec = 0;
  qvDateTimeHelper::DecodeDateTime(AccessDate, date, msec);
  return date;
}

TDateTime TRecentNode::Now() {
  // The test comes first because calling an empty std::function throws.
  return Clock() ? Clock()() : qvTypes::FromQDateTime(QDateTime::currentDateTime());
}

// The caller can hand the returned clock back to SetClock to restore the earlier state.
TRecentNode::TClock TRecentNode::SetClock(TClock AClock) {
  TClock previous = std::move(Clock());
  Clock() = std::move(AClock);
  return previous;
}

int TRecentNode::CmprByAccDate(void* ALeft, void* ARight) {
  const TDateTime l = static_cast<TRecentNode*>(ALeft)->AccessDate;
  const TDateTime r = static_cast<TRecentNode*>(ARight)->AccessDate;
  // A left item at 2 and a right one at 1 give -1, which puts the later time first; equal times
  // give 0.
  return r < l ? -1 : (l < r ? 1 : 0);
}

QString TRecentNode::ItemToString(const TRecentNode& AItem) {
  // The time is written with dtpBothMS, and StringToItem reads with the same part. Both must
  // change together, or stored items stop loading.
  return AItem.NodeUri + kItemSep + AItem.Title + kItemSep +
         qvDateTimeHelper::ToText(AItem.AccessDate, TDTPart::dtpBothMS);
}

TRecentNode* TRecentNode::StringToItem(const QString& AItemStr) {
  const QStringList parts = AItemStr.split(kItemSep);
  TDateTime date = 0;
  // A value whose time does not read is as unusable as one of the wrong shape: it is
  // skipped, and the rest of the list stays.
  if (parts.size() != 3 || !qvDateTimeHelper::TryStrToDateTime(parts[2], qvDateTimeHelper::TDTRead::drDateTime,
                                                                qvDateTimeHelper::OdbcFmtSettings(TDTPart::dtpBothMS),
                                                                date)) {
    logger().Error(QStringLiteral("This text cannot be converted to a TRecentNode: %s"), {AItemStr});
    return nullptr;
  }
  // The default constructor is used because the public one goes through SetAll, which would stamp
  // the item with the current time and cut the title. The caller owns the result.
  auto* item = new TRecentNode();
  item->NodeUri = parts[0];
  item->Title = parts[1];
  item->AccessDate = date;
  return item;
}

bool TRecentNode::PredByNodeUri(void* AItem, void* AUserData) {
  // AUserData must point to a QString that outlives the search; only the address is passed.
  return static_cast<TRecentNode*>(AItem)->NodeUri == *static_cast<const QString*>(AUserData);
}

// ---------------------------------------------------------------------------
// TRecentAccNodeList

TRecentAccNodeList::TRecentAccNodeList()
    : TqvList({}, [](void* AItem) { delete static_cast<TRecentNode*>(AItem); }, &TRecentNode::CmprByAccDate,
              true /*AOwnItem*/) {
  SortHint = shIsSorted;
}

QString TRecentAccNodeList::IniSection() { return TNotebaseBM::FullIniSec(QStringLiteral("QARecent"), QString()); }

void TRecentAccNodeList::LoadFromIni(const TMemIniFileEx& AIni) {
  Clear();
  SortHint = shUnknown;
  for (const QString& line : AIni.ReadSectionValues(IniSection())) {
    // The split is at the first '=', so a value that contains the character itself stays whole:
    // "QAI1=ab==" gives "ab==".
    const qsizetype eq = line.indexOf(u'=');
    const QString value = eq < 0 ? QString() : line.mid(eq + 1);
    if (TRecentNode* item = TRecentNode::StringToItem(qvCrypto::DecryptUtf8String(value, TVariant::Null())))
      TqvList::Add(item);
  }
  // One sort after the loop sets the order, so the order of the lines in the section does not
  // matter.
  Sort();
}

void TRecentAccNodeList::SaveToIni(TMemIniFileEx& AIni) {
  const QString section = IniSection();
  // Without the erase a shorter list would leave old keys behind: going from five items to four
  // would keep QAI5.
  AIni.EraseSection(section);
  for (int i = 0; i < Count(); ++i) {
    AIni.WriteString(section, QStringLiteral("QAI") + QString::number(i + 1),
                     qvCrypto::EncryptUtf8String(TRecentNode::ItemToString(*Item(i)), TVariant::Null()));
  }
  AIni.SafeUpdateFile();
}

void TRecentAccNodeList::LoadFromAppIni() {
  const TMemIniFileEx ini(TNotebaseBM::AppIniFileName(), TIniEncoding::ieUTF8);
  LoadFromIni(ini);
}

void TRecentAccNodeList::AddRecentAccNode(const QString& ANodeUri, const QString& ATitle) {
  QString uri = ANodeUri;
  int index = -1;
  if (Contains(&TRecentNode::PredByNodeUri, &uri, &index)) {
    TRecentNode* item = Item(index);
    item->AccessDate = TRecentNode::Now();
    // Cut as a new item's title is: the stored text never holds a longer one.
    item->Title = CutTitle(ATitle);
    Sort();
    return;
  }
  // The walk below recognizes a new day by a change of date between neighbours, so the list must
  // be in date order.
  if (SortHint != shIsSorted) Sort();
  TqvList::Add(new TRecentNode(ANodeUri, ATitle));

  // Walking from the newest: the first item of each calendar day opens a day; the
  // first 14 days keep their first 32 items.
  std::vector<bool> keep(static_cast<std::size_t>(Count()));
  QDate day;
  int days = 0;
  int inDay = 0;
  for (int i = 0; i < Count(); ++i) {
    const QDate d = Item(i)->AccessDay();
    // The test on i opens a day for the first item whatever the initial value of day is. Days are
    // counted by the dates that occur, not by the time between them.
    if (i == 0 || d != day) {
      day = d;
      ++days;
      inDay = 0;
    }
    ++inDay;
    // The 33rd item of a day has inDay 33 and is dropped, as is every item of the 15th day found.
    keep[static_cast<std::size_t>(i)] = days <= kMaxDays && inDay <= kMaxItemsPerDay;
  }
  // Going backwards keeps the indexes still to be visited in step with keep after a removal.
  for (int i = Count() - 1; i >= 0; --i)
    if (!keep[static_cast<std::size_t>(i)]) Delete(i);
  SortHint = shIsSorted;
}

void TRecentAccNodeList::DelRecentAccNode(const QString& ANodeUri) {
  QString uri = ANodeUri;
  int index = -1;
  if (Contains(&TRecentNode::PredByNodeUri, &uri, &index)) Delete(index);
}

void TRecentAccNodeList::AddRecentAccNodeEx(const QString& ANodeUri, const QString& ATitle) {
  // The same ini object is used for the load and the save, so it must live until SaveToIni has
  // returned.
  const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  TRecentAccNodeList list;
  list.LoadFromIni(*ini);
  list.AddRecentAccNode(ANodeUri, ATitle);
  list.SaveToIni(*ini);
}

void TRecentAccNodeList::DelRecentAccNodeEx(const QString& ANodeUri) {
  const std::unique_ptr<TMemIniFileEx> ini = TNotebaseBM::AppIniFile();
  TRecentAccNodeList list;
  list.LoadFromIni(*ini);
  list.DelRecentAccNode(ANodeUri);
  list.SaveToIni(*ini);
}
