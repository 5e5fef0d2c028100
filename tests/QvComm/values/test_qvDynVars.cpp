/*
 * Exercises the TDynVarsEh bag of named TVariant values, the qvDynVars helpers that copy, fill and
 * compare such bags, the item map parser, the wrapper around a bag, and the lists that hold values
 * or bags. A typical test builds its bags, often with ValueOf from alternating names and values,
 * runs a helper and then checks names, values and insertion order. Calls that must fail go through
 * VerifyText, which turns the exception into its message, so the test can go on and inspect what
 * the failed call left behind. The tests share no state.
 */
#include "base/qvExc.h"
#include "values/qvDynVars.h"
#include "values/qvList.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

TVariant Int(int v) { return TVariant(v); }
TVariant Text(const char* v) { return TVariant(v); }

// Returns an empty string when AFunc completes, so a call that wrongly succeeds fails the
// comparison with the expected message. Exceptions of other types are not caught here.
std::string VerifyText(const std::function<void()>& AFunc) {
  try {
    AFunc();
  } catch (const EVerifyException& e) {
    return e.Message().toStdString();
  }
  return {};
}

}  // namespace

TEST(qvDynVars, BagSemantics) {
  TDynVarsEh vars;
  EXPECT_TRUE(vars.GetValue(QStringLiteral("Missing")).IsEmpty());
  EXPECT_EQ(vars.Count(), 0);  // reading adds nothing

  vars.SetValue(QStringLiteral("fieldname"), Text("FC_EXT"));
  vars.SetValue(QStringLiteral("FieldName"), Text("FC_TITLE"));  // same variable, letter case aside
  vars.SetValue(QStringLiteral("Z"), TVariant::Null());
  vars.SetValue(QStringLiteral("E"), TVariant());
  EXPECT_EQ(vars.Count(), 3);
  EXPECT_EQ(vars.GetValue(QStringLiteral("FIELDNAME")).AsString(), QStringLiteral("FC_TITLE"));
  // The second write replaced the value but kept the spelling and position of the first, hence
  // fieldname and not FieldName.
  EXPECT_EQ(vars.Names(), (QStringList{QStringLiteral("fieldname"), QStringLiteral("Z"), QStringLiteral("E")}));
  // Null and Empty stay apart.
  EXPECT_TRUE(vars.GetValue(QStringLiteral("z")).IsNull());
  EXPECT_FALSE(vars.GetValue(QStringLiteral("z")).IsEmpty());
  EXPECT_TRUE(vars.GetValue(QStringLiteral("e")).IsEmpty());
  // A stored Empty value reads just like a missing name; HasVar is what tells the two apart.
  EXPECT_TRUE(vars.HasVar(QStringLiteral("e")));
  // Only ASCII letters fold.
  vars.SetValue(QStringLiteral("\u00e9"), Int(1));
  // U+00E9 and U+00C9 are the small and the capital e with acute, so they remain two different
  // names.
  EXPECT_FALSE(vars.HasVar(QStringLiteral("\u00c9")));

  EXPECT_TRUE(vars.Delete(QStringLiteral("Z")));
  EXPECT_FALSE(vars.Delete(QStringLiteral("Z")));
  EXPECT_EQ(qvDynVars::VarListString(vars, QStringLiteral(",")), QStringLiteral("fieldname,E,\u00e9"));
  EXPECT_EQ(qvDynVars::VarListString(TDynVarsEh(), QStringLiteral(",")), QString());

  TDynVarsEh empty;
  // Assign replaces the whole content: the three variables still in the bag go, since the source
  // has none.
  vars.Assign(empty);
  EXPECT_EQ(vars.Count(), 0);
}

TEST(qvDynVars, OwnedObjectsAreSharedAndReferencesReadAsGone) {
  // A QPointer turns null when its object is destroyed, which shows the moment of release without
  // touching freed memory.
  QPointer<QObject> owned = new QObject;
  {
    TDynVarsEh a;
    a.SetOwnedObject(QStringLiteral("Obj"), std::unique_ptr<QObject>(owned.data()));
    {
      TDynVarsEh b(a);  // the copy shares the object
      // Only the share held by a goes here; b still keeps the object alive until the inner block
      // ends.
      a.Delete(QStringLiteral("Obj"));
      EXPECT_FALSE(owned.isNull());
      EXPECT_EQ(b.GetObject(QStringLiteral("obj")), owned.data());
    }
    EXPECT_TRUE(owned.isNull());  // freed with the last copy of the value
  }
  TDynVarsEh vars;
  auto* ref = new QObject;
  // A reference is not owned, so the test deletes the object itself, and the bag then answers
  // nullptr instead of a dangling pointer.
  vars.SetObjectRef(QStringLiteral("Ref"), ref);
  EXPECT_EQ(vars.GetObject(QStringLiteral("Ref")), ref);
  delete ref;
  EXPECT_EQ(vars.GetObject(QStringLiteral("Ref")), nullptr);
}

TEST(qvDynVars, CopyFromIsAllOrNothing) {
  auto src = qvDynVars::ValueOf({"ID", 1, "Name", "n", "B", "b", "Title", "t"});
  {
    TDynVarsEh dest;
    // The target name stands left of the equals sign and the source name right: the value b of B
    // arrives under A.
    EXPECT_EQ(qvDynVars::CopyFrom(dest, *src, QStringLiteral("A=B"), {}, true), 1);
    EXPECT_EQ(dest.Names(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(dest.GetValue(QStringLiteral("A")).AsString(), QStringLiteral("b"));
  }
  {
    TDynVarsEh dest;
    dest.SetValue(QStringLiteral("Title"), Text("old"));
    // With false the target names must already exist. Title does and A does not, so the call
    // raises, and Title stays old although it comes first in the map.
    EXPECT_EQ(VerifyText([&] { qvDynVars::CopyFrom(dest, *src, QStringLiteral("Title;A=B"), {}, false); }),
              "The specified item does not exist: A");
    EXPECT_EQ(dest.GetValue(QStringLiteral("Title")).AsString(), QStringLiteral("old"));  // nothing copied
    // True allows the new target X, but the source name must still exist in src.
    EXPECT_EQ(VerifyText([&] { qvDynVars::CopyFrom(dest, *src, QStringLiteral("Title;X=Nope"), {}, true); }),
              "The specified item does not exist: Nope");
    EXPECT_EQ(dest.Count(), 1);
  }
  {
    TDynVarsEh dest;
    // With an empty map all source variables are taken except the excluded ones, matched without
    // regard to case: id and NAME drop ID and Name.
    EXPECT_EQ(qvDynVars::CopyFrom(dest, *src, {}, QStringLiteral("id;NAME"), true), 2);
    EXPECT_EQ(dest.Names(), (QStringList{QStringLiteral("B"), QStringLiteral("Title")}));
  }
}

TEST(qvDynVars, SetMultiVarsAndValueOf) {
  TDynVarsEh vars;
  // Three entries cannot form pairs of name and value; the count is checked before the first
  // write, so the bag stays empty.
  EXPECT_EQ(VerifyText([&] { qvDynVars::SetMultiVars(vars, {"A", 1, "B"}); }), "data_cnt must be a even");
  EXPECT_EQ(vars.Count(), 0);
  vars.SetValue(QStringLiteral("A"), Int(0));
  // Pairs before a failing name stay written.
  EXPECT_EQ(VerifyText([&] { qvDynVars::SetMultiVars(vars, {"a", 5, "C", 6}, false); }),
            "The specified item does not exist: C");
  // The pair a=5 reached the existing A before C, which false forbids adding, raised the error.
  EXPECT_EQ(vars.GetValue(QStringLiteral("A")).AsInt64(), 5);

  auto made = qvDynVars::ValueOf({"Id", 5, "Name", "x"});
  EXPECT_EQ(made->Names(), (QStringList{QStringLiteral("Id"), QStringLiteral("Name")}));
  EXPECT_EQ(made->GetValue(QStringLiteral("Id")).AsInt64(), 5);

  QPointer<QObject> obj = new QObject;
  {
    // True makes the new bag own the object, so leaving the block deletes it.
    auto owning = qvDynVars::ValueOf({"Obj", static_cast<QObject*>(obj.data())}, true);
    EXPECT_EQ(owning->GetObject(QStringLiteral("Obj")), obj.data());
  }
  EXPECT_TRUE(obj.isNull());
}

TEST(qvDynVars, CompareToResults) {
  auto x = qvDynVars::ValueOf({"A", 1, "B", "x"});
  auto y = qvDynVars::ValueOf({"A", 1, "B", "y"});
  auto other = qvDynVars::ValueOf({"C", 1});
  // Names are compared in the order given: A ties at 1, so B decides, x against y.
  EXPECT_EQ(qvDynVars::CompareTo(*x, *y, QStringLiteral("A;B")), vrLessThan);
  EXPECT_EQ(qvDynVars::CompareTo(*y, *x, QStringLiteral("A;B")), vrGreaterThan);
  EXPECT_EQ(qvDynVars::CompareTo(*x, *y, QStringLiteral("A")), vrEqual);
  EXPECT_EQ(qvDynVars::CompareTo(*x, *y), vrLessThan);
  // Without a name list the shared names are compared; these two bags share none, which raises
  // instead of counting as equal.
  EXPECT_EQ(VerifyText([&] { qvDynVars::CompareTo(*x, *other); }), "No matching var");
  // A name missing from one side compares its empty value, which equals no value.
  EXPECT_EQ(qvDynVars::CompareTo(*x, *other, QStringLiteral("C")), vrNotEqual);
  auto nulls = qvDynVars::ValueOf({"A", 1, "B", "x"});
  nulls->SetValue(QStringLiteral("B"), TVariant::Null());
  // A ties again, and a text against Null has no order, so the answer is vrNotEqual rather than
  // less or greater.
  EXPECT_EQ(qvDynVars::CompareTo(*x, *nulls), vrNotEqual);
  EXPECT_EQ(qvDynVars::CompareTo(*nulls, *nulls), vrEqual);
}

TEST(qvDynVars, ParseItemMap) {
  QStringList dest, src;
  // An item splits at its first equals sign, so A=B=C gives target A and source B=C. An item
  // without one, like NodeId, names both sides.
  EXPECT_EQ(qvDbComm::ParseItemMap(QStringLiteral("Title=FC_TITLE;NodeId;A=B=C"), dest, src), 3);
  EXPECT_EQ(dest, (QStringList{QStringLiteral("Title"), QStringLiteral("NodeId"), QStringLiteral("A")}));
  EXPECT_EQ(src, (QStringList{QStringLiteral("FC_TITLE"), QStringLiteral("NodeId"), QStringLiteral("B=C")}));
  QStringList names;
  // Keeps the names of the first list that occur in the second but not in the third, ignoring
  // case, in the first list's order and spelling: d is missing from the second, a is excluded, B
  // and c remain.
  EXPECT_EQ(qvDbComm::ParseItemMap(QStringLiteral("a;B;c;d"), QStringLiteral("b;C;A"), QStringLiteral("A"), names), 2);
  EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("c")}));
}

TEST(qvDynVars, WrapperOwnsItsContainer) {
  TDynVarsWrapper wrapper;
  wrapper.SetDVV(QStringLiteral("A"), Int(1));
  TDynVarsEh other;
  other.SetValue(QStringLiteral("B"), Int(2));
  wrapper.SetDynVars(other);
  EXPECT_EQ(wrapper.DynVars().Names(), QStringList{QStringLiteral("B")});
  IDynVarsEhProvider& provider = wrapper;
  // The interface hands out the wrapper's own container, not a copy, so a change through one is
  // seen through the other.
  EXPECT_EQ(&provider.GetDynProps(), &wrapper.DynVars());
  ASSERT_NE(wrapper.DynVar(QStringLiteral("b")), nullptr);
  EXPECT_EQ(wrapper.DynVar(QStringLiteral("b"))->Value.AsInt64(), 2);
}

// The typed list's ready-made lists that hold values and containers, and its bag.
TEST(qvDynVars, TypedListsOfValuesAndContainers) {
  auto vars = TqvList::VarList({3, "a", 2.5});
  ASSERT_EQ(vars->Count(), 3);
  EXPECT_EQ(static_cast<TVariant*>(vars->GetItem(0))->VarType(), varInteger);
  EXPECT_TRUE(static_cast<TVariant*>(vars->GetItem(1))->IsText());
  EXPECT_EQ(static_cast<TVariant*>(vars->GetItem(2))->VarType(), varDouble);
  EXPECT_EQ(static_cast<TVariant*>(vars->GetItem(0))->AsInt64(), 3);
  EXPECT_EQ(static_cast<TVariant*>(vars->GetItem(1))->AsString(), QStringLiteral("a"));
  EXPECT_DOUBLE_EQ(static_cast<TVariant*>(vars->GetItem(2))->AsDouble(), 2.5);
  vars->Sort();
  // Numbers numerically; a text against a number by the texts, ordinally ("2.5" < "3" < "a").
  EXPECT_DOUBLE_EQ(static_cast<TVariant*>(vars->GetItem(0))->AsDouble(), 2.5);
  EXPECT_EQ(static_cast<TVariant*>(vars->GetItem(2))->AsString(), QStringLiteral("a"));
  EXPECT_TRUE(vars->Contains(TVarRecs{"a"}));
  EXPECT_TRUE(vars->Delete(TVarRecs{3}));
  EXPECT_EQ(vars->Count(), 2);

  auto objs = TqvList::GenObjList();
  objs->Add({"Id", 1, "Name", "one"});
  objs->Add({"Id", 2, "Name", "two"});
  void* found = nullptr;
  // The probe holds Id alone and still matches the bag that also has Name.
  EXPECT_TRUE(objs->FindItem(TVarRecs{"Id", 2}, found));
  EXPECT_EQ(static_cast<TDynVarsEh*>(found)->GetValue(QStringLiteral("Name")).AsString(), QStringLiteral("two"));
  EXPECT_FALSE(objs->FindItem(TVarRecs{"Id", 3}, found));
  EXPECT_EQ(objs->AxItemFV(0, QStringLiteral("Name"), TVariant()).AsString(), QStringLiteral("one"));
  // The call answers the value from before the write, Empty for a new name, while 7 is stored, as
  // the next line shows.
  EXPECT_TRUE(objs->AxItemFV(0, QStringLiteral("Extra"), Int(7)).IsEmpty());
  EXPECT_EQ(static_cast<TDynVarsEh*>(objs->GetItem(0))->GetValue(QStringLiteral("extra")).AsInt64(), 7);

  TqvList list;
  EXPECT_TRUE(list.GetDVV(QStringLiteral("X")).IsEmpty());
  EXPECT_EQ(list.DynProps().Count(), 0);
  list.SetDVV(QStringLiteral("X"), Int(4));
  EXPECT_EQ(list.GetDVV(QStringLiteral("x")).AsInt64(), 4);
}
