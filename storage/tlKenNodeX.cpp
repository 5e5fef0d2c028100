/*
 * Sorts node types into sets, gives their captions and default icons, and decides which types may
 * lie under which. Some sets are computed from others, so each is a function-local static built on
 * first use, which ensures that a set exists before another is derived from it. CanCreateChild
 * narrows the placement rules of CanHasChild to what a user may create.
 */
#include "tlKenNodeX.h"

#include "base/qvExc.h"
#include "base/qvMls.h"

namespace {

struct TIconDef {
  int Code;
  int Icon;
};

// Searched from the start, so the rows need no order. Every named type has a row; a new one
// without it would get its own code as icon index.
constexpr TIconDef kIcons[] = {
    {0, 0},   {1, 1},   {2, 2},   {3, 3},   {10, 4},  {17, 85}, {18, 76}, {19, 35},
    {20, 86}, {21, 5},  {23, 9},  {24, 28}, {25, 27}, {31, 0},  {32, 71}, {33, 0},
    {34, 71}, {35, 80}, {36, 84}, {41, 9},  {42, 85}, {43, 28}, {44, 28}, {51, 7},
    {52, 15}, {60, 16}, {61, 17}, {63, 35}, {64, 87}, {65, 28}, {99, 48},
};

}  // namespace

const TNodeTypes& TKenNodeTypeHelper::DocTypes() {
  static const TNodeTypes s{ntDocRvf, ntDocMht, ntDocImg, ntDocBin};
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::KenTreeTypes() {
  static const TNodeTypes s =
      DocTypes() + TNodeTypes::Range(ntFibAnch, ntNodeShortcut) + TNodeTypes::Range(ntKbAnch, ntRecycleBin);
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::SysTypes() {
  static const TNodeTypes s{ntFibAnch, ntThisComputer, ntTempContainer, ntRecycleBin};
  return s;
}

// Works out to 1, 2, 3, 10, 19, 20, 21 and 23. A type added to KenTreeTypes becomes a user type
// unless SysTypes lists it too.
const TNodeTypes& TKenNodeTypeHelper::UserKenTypes() {
  static const TNodeTypes s = KenTreeTypes() - SysTypes();
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::FileSysTypes() {
  static const TNodeTypes s = TNodeTypes{ntFibAnch, ntThisComputer} + TNodeTypes::Range(ntFile, ntCmntFolder);
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::GroupTypes() {
  static const TNodeTypes s =
      TNodeTypes{ntKenLabel, ntLabelGroup} + TNodeTypes::Range(ntKbGroup, ntFieldValue);
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::ToolTypes() {
  static const TNodeTypes s{ntFundMaint,   ntEverydayUtil, ntUITranslate, ntDocbaseMgmt,
                            ntFindDupFile, ntQuickFile,    ntCommentMgmt, ntKenPackage};
  return s;
}

const TNodeTypes& TKenNodeTypeHelper::CommentTypes() {
  static const TNodeTypes s =
      DocTypes() + TNodeTypes{ntFileAnch, ntFolderAnch} + TNodeTypes::Range(ntFile, ntCmntFolder);
  return s;
}

QString TKenNodeTypeHelper::Caption(TKenNodeType AType) {
  return qvMls::Find(tlMetaRS::NodeTypeCaptions(), AType);
}

int TKenNodeTypeHelper::DefaultIconIndex(TKenNodeType AType) {
  for (const TIconDef& d : kIcons)
    if (d.Code == AType) return d.Icon;
  return AType;
}

// A single type that is not allowed makes the answer false for the whole set. An empty set gives
// true for parents that can hold something and false for the leaf types.
bool TKenNodeTypeHelper::CanHasChild(TKenNodeType AParent, const TNodeTypes& ANodeTypes) {
  // Documents and the temporary container hold documents, anchors, shortcuts and
  // kenbase anchors; a kenbase anchor holds the same but no further kenbase anchor.
  static const TNodeTypes underKbAnch =
      TNodeTypes::Range(1, 10) + TNodeTypes{ntFileAnch, ntFolderAnch, ntNodeShortcut};
  static const TNodeTypes underDoc = underKbAnch + TNodeTypes{ntKbAnch};
  // The recycle bin works by exclusion, the other parents by lists of what they accept.
  static const TNodeTypes notInBin{ntUnknown, ntFibAnch, ntThisComputer, ntTempContainer, ntRecycleBin};
  switch (AParent) {
    case ntUnknown:
    case ntFibAnch:
    case ntFileAnch:
    case ntFolderAnch:
    case ntNodeShortcut:
      return false;
    case ntKbAnch:
      return ANodeTypes.IsSubsetOf(underKbAnch);
    case ntThisComputer:
      return ANodeTypes.IsSubsetOf(TNodeTypes{ntFibAnch});
    case ntRecycleBin:
      return !ANodeTypes.Intersects(notInBin);
    default:
      // Codes 4 to 9 have no name and are not in DocTypes, but count as documents here, as they do
      // in underKbAnch.
      if ((AParent >= 1 && AParent <= 10) || AParent == ntTempContainer)
        return ANodeTypes.IsSubsetOf(underDoc);
      qvExc::RaiseUnhandled(QStringLiteral("CanHasChild, NodeType=%s"), {Caption(AParent)});
  }
}

// A kenbase anchor under a document passes CanHasChild but is not in creatable, so the result is
// false. CanHasChild runs first, so its exception for a parent outside the rules comes through.
bool TKenNodeTypeHelper::CanCreateChild(TKenNodeType AParent, const TNodeTypes& ANodeTypes) {
  static const TNodeTypes creatable{ntDocRvf,   ntDocMht,     ntDocImg,      ntDocBin,
                                    ntFileAnch, ntFolderAnch, ntNodeShortcut};
  return CanHasChild(AParent, ANodeTypes) && AParent != ntRecycleBin && ANodeTypes.IsSubsetOf(creatable);
}
