/*
 * Drives the in-memory table through its public interface and checks cursor, edit states, cached
 * updates, sorting, tree view, computed fields, notifications and record storage. Most tests build
 * a three-field table with Fill, which leaves the cursor on the first row, then change it and
 * compare the visible rows through Names. Values read through a field come from the current row
 * and its edit buffer, while ValueOf on a view record reads what is stored. The steps within a
 * test build on each other, so the expected positions and counts depend on the steps before them.
 */
#include "db/qvMemTable.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

/// A table of (FN_ID, FC_NAME size 5, FN_PARENT) with the given rows, open.
void Fill(TMemTableEh& ATable, const std::vector<std::tuple<int, QString, int>>& ARows) {
  // The fields are created before Open. Calculated and lookup fields that a test added earlier
  // stay in the table beside these three.
  ATable.DataStruct().CreateField(QStringLiteral("FN_ID"), fdtLargeintEh);
  ATable.DataStruct().CreateField(QStringLiteral("FC_NAME"), fdtWideStringEh, 5);
  ATable.DataStruct().CreateField(QStringLiteral("FN_PARENT"), fdtLargeintEh);
  ATable.Open();
  for (const auto& [id, name, parent] : ARows) {
    ATable.Append();
    ATable.FieldByName(QStringLiteral("FN_ID")).SetAsVariant(id);
    ATable.FieldByName(QStringLiteral("FC_NAME")).SetAsString(name);
    // A parent of 0 stands for no parent and is stored as Null, which makes the row a root in the
    // tree test.
    ATable.FieldByName(QStringLiteral("FN_PARENT")).SetAsVariant(parent == 0 ? TVariant::Null() : TVariant(parent));
    ATable.Post();
  }
  // Appending leaves the cursor on the last row; the tests count on starting at the first.
  ATable.First();
}

/// The FC_NAME values of the view, in order.
QStringList Names(const TMemTableEh& ATable) {
  QStringList out;
  const TField& f = ATable.FieldByName(QStringLiteral("FC_NAME"));
  // Reading through the view records leaves the cursor where it is, so Names can be called between
  // two steps of a test.
  for (int r = 0; r < ATable.ViewCount(); ++r) out << f.ValueOf(ATable.ViewRecord(r)).AsString();
  return out;
}

/// Records what a data link hears.
class RecordingLink : public TDataLinkEh {
 public:
  // A question mark means the call came before the change, and the number is the zero-based row.
  // The last row of a range is not recorded.
  QStringList events;
  void ActiveChanged() override { events << QStringLiteral("active"); }
  void EditingChanged() override { events << QStringLiteral("editing"); }
  void DataSetAboutToChange() override { events << QStringLiteral("reset?"); }
  void DataSetChanged() override { events << QStringLiteral("changed"); }
  void RowsAboutToBeInserted(int AFirst, int) override { events << QStringLiteral("ins? %1").arg(AFirst); }
  void RowsInserted(int AFirst, int) override { events << QStringLiteral("ins %1").arg(AFirst); }
  void RowsAboutToBeRemoved(int AFirst, int) override { events << QStringLiteral("del? %1").arg(AFirst); }
  void RowsRemoved(int AFirst, int) override { events << QStringLiteral("del %1").arg(AFirst); }
  void RowChanged(int ARow) override { events << QStringLiteral("row %1").arg(ARow); }
};

TEST(MemTable, StatesInsertEditCancelDelete) {
  TMemTableEh t;
  Fill(t, {{1, QStringLiteral("a"), 0}, {2, QStringLiteral("b"), 0}});
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 2);

  // Insert places the new row at the cursor; Cancel removes it again.
  t.Insert();
  EXPECT_EQ(t.State(), dsInsert);
  // The view counts the row being typed at once; RecordCount leaves it out until Post.
  EXPECT_EQ(t.ViewCount(), 3);
  EXPECT_EQ(t.RecordCount(), 2);
  t.Cancel();
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

  // Edit keeps the stored value until Post; Cancel drops the change.
  t.Edit();
  t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("x"));
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("x"));
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).ValueOf(t.ViewRecord(0)).AsString(), QStringLiteral("a"));
  t.Cancel();
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("a"));

  // A value longer than the declared size is kept whole.
  t.Edit();
  t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("a much longer name"));
  t.Post();
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("a much longer name"));

  // After the delete the cursor stands on the row that followed, so the second Delete removes "b"
  // and empties the table.
  t.Delete();
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("b")}));
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  // On an empty table both ends are reached at the same time.
  EXPECT_TRUE(t.Eof() && t.Bof());
  // MessageOf returns the exception class, a colon and the message. Taking the part before the
  // first colon checks the class without fixing the wording.
  EXPECT_EQ(MessageOf([&] { t.Delete(); }).section(u':', 0, 0), QStringLiteral("EDatabaseError"));

  // Values need the edit state, a known field and a writable one.
  EXPECT_EQ(MessageOf([&] { t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("z")); })
                .section(u':', 0, 0),
            QStringLiteral("EDatabaseError"));
  EXPECT_EQ(MessageOf([&] { t.FieldByName(QStringLiteral("FC_NOPE")); }).section(u':', 0, 0),
            QStringLiteral("EDatabaseError"));
  // The table is now in insert state, so the refusals below come from the read-only flag and from
  // text that is not a number, not from a missing edit state.
  t.Append();
  t.FieldByName(QStringLiteral("FN_ID")).SetReadOnly(true);
  EXPECT_FALSE(MessageOf([&] { t.FieldByName(QStringLiteral("FN_ID")).SetAsVariant(3); }).isEmpty());
  EXPECT_FALSE(MessageOf([&] { t.FieldByName(QStringLiteral("FN_PARENT")).SetAsString(QStringLiteral("x1")); }).isEmpty());
  t.FieldByName(QStringLiteral("FN_PARENT")).SetAsString(QStringLiteral(" "));  // blank text is Null
  EXPECT_TRUE(t.FieldByName(QStringLiteral("FN_PARENT")).IsNull());
  t.Cancel();

  // Closing keeps the data; DestroyTable drops it.
  t.Append();
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
  t.DestroyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST(MemTable, CursorBookmarksLocate) {
  TMemTableEh t;
  Fill(t, {{1, QStringLiteral("a"), 0}, {2, QStringLiteral("Bb"), 0}, {3, QStringLiteral("c"), 0},
           {4, QStringLiteral("d"), 0}});
  EXPECT_TRUE(t.Bof());
  // MoveBy returns the distance really covered. From row 1, 2 leads to row 3; from there 10 is cut
  // to 1, and from row 4, -10 is cut to -3. RecNo counts from 1.
  EXPECT_EQ(t.MoveBy(2), 2);
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(t.MoveBy(10), 1);  // clamped at the last row
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.MoveBy(-10), -3);
  EXPECT_TRUE(t.Bof());
  t.Next();
  // Taken on row 2, the bookmark must still lead there after the cursor has gone to the last row.
  const TBookmark bm = t.GetBookmark();
  t.Last();
  EXPECT_TRUE(t.BookmarkValid(bm));
  t.GotoBookmark(bm);
  EXPECT_EQ(t.FieldByName(QStringLiteral("FN_ID")).AsLargeInt(), 2);

  EXPECT_TRUE(t.Locate(QStringLiteral("FN_ID"), 4));
  EXPECT_EQ(t.RecNo(), 4);
  EXPECT_FALSE(t.Locate(QStringLiteral("FN_ID"), 9));
  EXPECT_EQ(t.RecNo(), 4);  // unmoved
  EXPECT_TRUE(t.Locate(QStringLiteral("FC_NAME"), QStringLiteral("bB"), loCaseInsensitive));
  EXPECT_EQ(t.RecNo(), 2);
  // Field names are separated by semicolons, and the array holds one value for each, in the same
  // order. Both must match: "c" and 3 are found together in row 3.
  EXPECT_TRUE(t.Locate(QStringLiteral("FC_NAME;FN_ID"), TVariant::ArrOf({QStringLiteral("c"), 3})));
  EXPECT_EQ(t.Lookup(QStringLiteral("FN_ID"), 1, QStringLiteral("FC_NAME")).AsString(), QStringLiteral("a"));
  EXPECT_EQ(t.RecNo(), 3);  // Lookup does not move

  t.Delete();
  // Bookmarks are numbers here; adding 1000 gives one that belongs to no record of this small
  // table.
  EXPECT_FALSE(t.BookmarkValid(t.GetBookmark() + 1000));
}

TEST(MemTable, CachedUpdatesApplyCancel) {
  TMemTableEh t;
  Fill(t, {{1, QStringLiteral("a"), 0}, {2, QStringLiteral("b"), 0}, {3, QStringLiteral("c"), 0}});
  EXPECT_FALSE(t.HasCachedChanges());  // posts without cached updates are final
  // From here on posts and deletes stay pending. The test makes one change of each kind: "a" is
  // modified, "b" deleted and "new" inserted.
  t.SetCachedUpdates(true);
  t.Edit();
  t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("A"));
  t.Post();
  EXPECT_EQ(t.UpdateStatus(), usModified);
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).OldValue().AsString(), QStringLiteral("a"));
  t.Next();
  t.Delete();
  t.Append();
  t.FieldByName(QStringLiteral("FC_NAME")).SetAsString(QStringLiteral("new"));
  t.Post();
  EXPECT_EQ(t.UpdateStatus(), usInserted);
  EXPECT_TRUE(t.HasCachedChanges());
  // A pending deletion has already left the view, although the record can still be brought back.
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("A"), QStringLiteral("c"), QStringLiteral("new")}));

  // Undoes the three changes together: "A" is "a" again, "b" returns to its old place between its
  // neighbours and "new" disappears.
  t.CancelUpdates();
  EXPECT_FALSE(t.HasCachedChanges());
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

  t.First();
  t.Delete();
  // The result 0 means no errors. After the merge there is nothing left to cancel, and "a" is gone
  // for good.
  EXPECT_EQ(t.ApplyUpdates(), 0);  // no driver: merged
  EXPECT_FALSE(t.HasCachedChanges());
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(MemTable, SortOrderTreeAndAutoIncrement) {
  TMemTableEh t;
  // Rows 2 and 4 are children of 1, and 5 is a child of 4. Rows 6 and 7 name each other as parent,
  // so no root leads to them.
  Fill(t, {{1, QStringLiteral("r1"), 0}, {2, QStringLiteral("c2"), 1}, {3, QStringLiteral("r3"), 0},
           {4, QStringLiteral("c4"), 1}, {5, QStringLiteral("g5"), 4}, {6, QStringLiteral("loop"), 7},
           {7, QStringLiteral("pool"), 6}});
  t.SetSortOrder(QStringLiteral("FN_ID DESC"));
  EXPECT_EQ(Names(t).first(), QStringLiteral("pool"));
  // A refused sort order must leave the previous one in force.
  EXPECT_FALSE(MessageOf([&] { t.SetSortOrder(QStringLiteral("FC_NOPE")); }).isEmpty());
  EXPECT_EQ(t.SortOrder(), QStringLiteral("FN_ID DESC"));

  t.SetSortOrder(QStringLiteral("FN_ID"));
  t.SetTreeList({true, QStringLiteral("FN_ID"), QStringLiteral("FN_PARENT"), true});
  // Depth first; records caught in a parent cycle still show.
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("r1"), QStringLiteral("c2"), QStringLiteral("c4"),
                                   QStringLiteral("g5"), QStringLiteral("r3"), QStringLiteral("loop"),
                                   QStringLiteral("pool")}));
  // Levels count from 0 at the root: r1 is 0, c4 is 1 and g5, at view index 3, is 2.
  EXPECT_EQ(t.ViewRecord(3).TreeLevel(), 2);
  // Collapsing r1 hides its whole branch, including the grandchild g5, not just the direct
  // children.
  t.SetNodeExpanded(0, false);
  EXPECT_EQ(Names(t), (QStringList{QStringLiteral("r1"), QStringLiteral("r3"), QStringLiteral("loop"),
                                   QStringLiteral("pool")}));
  // A default-constructed setting switches the tree off, so the view is a flat list in FN_ID order
  // again.
  t.SetTreeList({});

  // A posted record moves to its place in the sort order.
  t.Last();
  t.Edit();
  // The last row is "pool" with FN_ID 7. With 0 it sorts before 1, and the cursor follows the
  // record to row 1 instead of staying at the end.
  t.FieldByName(QStringLiteral("FN_ID")).SetAsVariant(0);
  t.Post();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("pool"));

  // The auto-increment counter: -1, -2 by default; a step of 0 leaves the value to others.
  TMemTableEh a;
  a.DataStruct().CreateField(QStringLiteral("FN_KEY"), fdtAutoIncEh);
  a.Open();
  a.Append();
  EXPECT_EQ(a.FieldByName(QStringLiteral("FN_KEY")).AsLargeInt(), -1);
  a.Post();
  a.Append();
  EXPECT_EQ(a.FieldByName(QStringLiteral("FN_KEY")).AsLargeInt(), -2);
  a.Cancel();
  a.AutoIncrement().Step = 0;
  a.Append();
  // The counter acts on Append, before Post. With a step of 0 it assigns nothing, so the field is
  // still Null here.
  EXPECT_TRUE(a.FieldByName(QStringLiteral("FN_KEY")).IsNull());
  a.Cancel();
}

TEST(MemTable, CalculatedAndLookupFields) {
  // Declared before t, which is given its address for the lookup field, so it is destroyed after
  // t.
  TMemTableEh names;
  Fill(names, {{1, QStringLiteral("one"), 0}, {2, QStringLiteral("two"), 0}});
  TMemTableEh t;
  // The function reads the record passed to it through ValueOf. The current row would be the wrong
  // source when another row is being shown.
  t.AddCalcField(QStringLiteral("DOUBLE"), fdtLargeintEh, [](const TMemTableEh& ATable, const TMemoryRecordEh& ARec) {
    return TVariant(ATable.FieldByName(QStringLiteral("FN_ID")).ValueOf(ARec).AsInt64() * 2);
  });
  t.AddLookupField(QStringLiteral("PARENT_NAME"), fdtWideStringEh, &names, QStringLiteral("FN_ID"),
                   QStringLiteral("FC_NAME"), QStringLiteral("FN_PARENT"));
  // Three stored fields and two computed ones make five. Parent 2 is found in names and gives
  // "two"; parent 9 is not found there and gives Null.
  Fill(t, {{5, QStringLiteral("x"), 2}, {6, QStringLiteral("y"), 9}});
  EXPECT_EQ(t.FieldCount(), 5);
  EXPECT_EQ(t.FieldByName(QStringLiteral("DOUBLE")).AsLargeInt(), 10);
  EXPECT_EQ(t.FieldByName(QStringLiteral("PARENT_NAME")).AsString(), QStringLiteral("two"));
  EXPECT_FALSE(t.FieldByName(QStringLiteral("DOUBLE")).CanModify());
  t.Next();
  EXPECT_TRUE(t.FieldByName(QStringLiteral("PARENT_NAME")).IsNull());
  // The edit buffer feeds calculated fields of the row being edited.
  t.Edit();
  t.FieldByName(QStringLiteral("FN_ID")).SetAsVariant(21);
  // The result is 21 * 2 before any Post, so it is computed from the edit buffer and not from the
  // stored 6.
  EXPECT_EQ(t.FieldByName(QStringLiteral("DOUBLE")).AsLargeInt(), 42);
  t.Cancel();
}

TEST(MemTable, DataLinkNotifications) {
  TMemTableEh t;
  RecordingLink link;
  // The link is attached while the table is still closed, so that it hears the opening inside
  // Fill.
  link.SetDataSet(&t);
  Fill(t, {{1, QStringLiteral("a"), 0}});
  EXPECT_TRUE(link.events.contains(QStringLiteral("active")));
  link.events.clear();

  t.Append();
  t.Post();
  t.Delete();
  // Append gives the insert pair, then "editing". Post gives "row 1", then "editing" for the
  // return to browsing. Delete gives the last pair. The number is 1 because "a" holds row 0.
  EXPECT_EQ(link.events, (QStringList{QStringLiteral("ins? 1"), QStringLiteral("ins 1"), QStringLiteral("editing"),
                                      QStringLiteral("row 1"), QStringLiteral("editing"), QStringLiteral("del? 1"),
                                      QStringLiteral("del 1")}));

  // With controls disabled: one reset around everything, told when enabled again.
  link.events.clear();
  t.DisableControls();
  // Disabling is counted: after two calls the first EnableControls changes nothing for the link,
  // and the second sends "changed". The two appended rows cause no row events of their own.
  t.DisableControls();
  t.Append();
  t.Post();
  t.Append();
  t.Post();
  t.EnableControls();
  EXPECT_EQ(link.events, (QStringList{QStringLiteral("reset?")}));
  t.EnableControls();
  EXPECT_EQ(link.events, (QStringList{QStringLiteral("reset?"), QStringLiteral("changed")}));

  // A link that goes away first, and a table that goes away first.
  {
    RecordingLink shortLived;
    shortLived.SetDataSet(&t);
  }
  // The destroyed link must have left the table's list, or these notifications would reach a dead
  // object.
  t.Append();
  t.Cancel();
  auto gone = std::make_unique<TMemTableEh>();
  RecordingLink orphan;
  orphan.SetDataSet(gone.get());
  gone.reset();
  // The table clears the pointer of its links when it is destroyed; otherwise orphan would keep a
  // dangling one.
  EXPECT_EQ(orphan.DataSet(), nullptr);
}

}  // namespace

// Records live in blocks of the records list: enough rows to fill several blocks, a
// record that outlives its table, deleted records and a resize of a record's values
// must all keep their values intact (AddressSanitizer reports a block freed too early).
TEST(MemTable, RecordStorageOutlivesTheList) {
  // Declared outside the block, so the record is still there when the table and its list have been
  // destroyed.
  std::unique_ptr<TMemoryRecordEh> kept;
  {
    TMemTableEh t;
    t.DataStruct().CreateField(QStringLiteral("FN_ID"), fdtLargeintEh);
    t.DataStruct().CreateField(QStringLiteral("FC_NAME"), fdtWideStringEh);
    t.Open();
    TRecordsListEh& list = t.RecordsList();
    for (int i = 0; i < 5000; ++i) {
      std::unique_ptr<TMemoryRecordEh> rec = list.NewRecord();
      EXPECT_TRUE(rec->Data[1].IsNull());
      rec->Data[0] = i;
      rec->Data[1] = QStringLiteral("row %1").arg(i);
      // FetchRecord takes over ownership, so rec must not be used after the move.
      list.FetchRecord(std::move(rec));
    }
    // This record is never handed to the list. The test keeps owning it, though it was made by
    // that list.
    kept = list.NewRecord();
    kept->Data[1] = QStringLiteral("kept");
    // RecNo counts from 1 while the names count from 0, so row 4000 is "row 3999". Once it is
    // deleted, "row 4000" moves up under the cursor.
    t.SetRecNo(4000);
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 4999);
    EXPECT_EQ(t.FieldByName(QStringLiteral("FC_NAME")).AsString(), QStringLiteral("row 4000"));
    t.EmptyTable();
    EXPECT_EQ(t.RecordCount(), 0);
  }
  EXPECT_EQ(kept->Data[1].AsString(), QStringLiteral("kept"));
  // The record has two values, at 0 and 1, so at(2) must throw instead of reading beyond them.
  ASSERT_THROW(kept->Data.at(2), std::out_of_range);
  // Three values replace two after the table is gone, so the record must find new room for them
  // without its list.
  kept->Data = std::vector<TVariant>{TVariant(1), TVariant(2), TVariant(QStringLiteral("three"))};
  const std::vector<TVariant> copy = kept->Data;
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[2].AsString(), QStringLiteral("three"));
}
