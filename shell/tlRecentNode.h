// The documents opened recently, per notebase: the knowledge tree records each document
// it opens here and shows the list, grouped by day, in its "Body opened" menu. The list
// lives in the application ini, section "QARecent\<notebase file name>", one key per
// item ("QAI1", "QAI2", ... newest first), each value the scrambled item text (node
// identity, title and access time separated by the character 31). It is read, changed
// and written back as a whole on every change; at most 14 calendar days and 32 items a
// day stay.
// Main thread only.
#pragma once

#include "base/qvTypes.h"
#include "values/qvList.h"

#include <QDate>
#include <QString>

#include <functional>

class TMemIniFileEx;

/// One recently opened document.
class TRecentNode {
 public:
  /// What "now" is for new and touched items; null: the system clock. A test seam.
  using TClock = std::function<TDateTime()>;
  /// The longest title kept; a longer one is cut to 29 characters and "...".
  static constexpr int kMaxTitleLen = 32;

  /// NodeUri := ANodeUri, Title := ATitle cut, AccessDate := now.
  TRecentNode(const QString& ANodeUri, const QString& ATitle);
  void SetAll(const QString& ANodeUri, const QString& ATitle);

  /// Newest first: negative when ALeft is newer than ARight.
  static int CmprByAccDate(void* ALeft, void* ARight);
  /// NodeUri, #31, Title, #31, AccessDate as "yyyy-mm-dd hh:nn:ss.zzz".
  static QString ItemToString(const TRecentNode& AItem);
  /// The item of an item text, taken unchanged (titles are not cut again); null, with
  /// the error line logged, for a text that is not three parts or whose time does not
  /// read.
  static TRecentNode* StringToItem(const QString& AItemStr);
  /// Whether the item's NodeUri equals the QString AUserData points to (case counts).
  static bool PredByNodeUri(void* AItem, void* AUserData);

  /// The calendar day of AccessDate.
  QDate AccessDay() const;

  static TDateTime Now();
  /// Sets the clock and returns the previous one.
  static TClock SetClock(TClock AClock);

  QString NodeUri;  // the node's identity text, without extra
  QString Title;
  TDateTime AccessDate = 0;  // local time

 private:
  TRecentNode() = default;
};

/// The recent list of the open notebase: owns its items, newest first.
class TRecentAccNodeList : public TqvList {
 public:
  static constexpr int kMaxDays = 14;
  static constexpr int kMaxItemsPerDay = 32;

  TRecentAccNodeList();
  TRecentNode* Item(int AIndex) const { return static_cast<TRecentNode*>(GetItem(AIndex)); }

  /// "QARecent\" and the open notebase's file name (raises without an open notebase).
  static QString IniSection();
  /// Replaces the list with the section's items; values that do not read are skipped
  /// (logged), the rest load.
  void LoadFromIni(const TMemIniFileEx& AIni);
  /// Rewrites the section from the list and saves the ini when it changed.
  void SaveToIni(TMemIniFileEx& AIni);
  /// The list of the application ini (read without keeping it).
  void LoadFromAppIni();

  /// Touches the item of ANodeUri (now, new title) or adds one and prunes the list to
  /// 14 days of at most 32 items.
  void AddRecentAccNode(const QString& ANodeUri, const QString& ATitle);
  /// Removes the first item of ANodeUri; nothing when there is none.
  void DelRecentAccNode(const QString& ANodeUri);

  /// Load, change, save: one read-modify-write of the application ini, which is held
  /// locked meanwhile.
  static void AddRecentAccNodeEx(const QString& ANodeUri, const QString& ATitle);
  static void DelRecentAccNodeEx(const QString& ANodeUri);
};
