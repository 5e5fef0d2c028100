/*
 * Implements a bounds-checked set of node-type codes and serves constant tables that pair a code
 * with the id of a UI text. The set keeps its members as bits: lists and ranges are built through
 * Include, which asserts each code, while the operators combine whole bit sets and need no check.
 * Each table accessor returns a span over an array with static storage, so a caller may keep the
 * span and never frees it. The one piece of shared state changed here is gFieldCaptions, which
 * InitFieldCaptions fills at start-up and empties at the end.
 */
#include "tlMetaRS.h"

#include "base/qvExc.h"
#include "db/qvDbComm.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TNodeTypes

namespace {
// FBits has MaxCode + 1 = 104 positions, so 0 and 103 pass while -1 and 104 raise here, before the
// cast to size_t could turn a negative code into a huge index.
void CheckCode(int ACode) {
  qvExc::Assert(ACode >= 0 && ACode <= TNodeTypes::MaxCode,
                QStringLiteral("Node type out of set: ") + QString::number(ACode));
}
}  // namespace

TNodeTypes::TNodeTypes(std::initializer_list<int> ACodes) {
  for (int c : ACodes) Include(c);
}

// Both ends belong to the set: Range(1, 3) gives 1, 2 and 3. With AFirst above ALast the loop does
// not run and the result is empty, without an assertion.
TNodeTypes TNodeTypes::Range(int AFirst, int ALast) {
  TNodeTypes r;
  for (int c = AFirst; c <= ALast; ++c) r.Include(c);
  return r;
}

void TNodeTypes::Include(int ACode) {
  CheckCode(ACode);
  FBits.set(static_cast<std::size_t>(ACode));
}

// Unlike Include, a code out of range is ignored: it can never be a member, so there is nothing to
// remove.
void TNodeTypes::Exclude(int ACode) {
  if (ACode >= 0 && ACode <= MaxCode) FBits.reset(static_cast<std::size_t>(ACode));
}

TNodeTypes TNodeTypes::operator+(const TNodeTypes& AOther) const {
  TNodeTypes r;
  r.FBits = FBits | AOther.FBits;
  return r;
}

// Members of AOther that are not in this set have no effect: {1, 2, 3} - {2, 9} gives {1, 3}.
TNodeTypes TNodeTypes::operator-(const TNodeTypes& AOther) const {
  TNodeTypes r;
  r.FBits = FBits & ~AOther.FBits;
  return r;
}

TNodeTypes TNodeTypes::operator*(const TNodeTypes& AOther) const {
  TNodeTypes r;
  r.FBits = FBits & AOther.FBits;
  return r;
}

// ---------------------------------------------------------------------------
// Caption tables

namespace {

// Rows are found by their code, not by position, because the codes have gaps. Some captions serve
// two codes (23 and 41, 17 and 42), so a caption cannot be turned back into one code.
constexpr TIidRes kNodeTypes[] = {
    {0, STR_Unknown},
    {1, STR_RichTextFormat},
    {2, STR_WebArchive},
    {3, STR_ImageFile},
    {10, STR_BinaryFile},
    {17, STR_FileInfoBse},
    {18, STR_ThisComputerFiles},
    {19, STR_FileAnchor},
    {20, STR_FolderAnchor},
    {21, STR_NodeShortcut},
    {23, STR_KenbaseAnchor},
    {24, STR_TempContainer},
    {25, STR_RecycleBin},
    {31, STR_File},
    {32, STR_Folder},
    {33, STR_CommentedFile},
    {34, STR_CommentedFolder},
    {35, STR_KenLabel},
    {36, STR_LabelGroup},
    {41, STR_KenbaseAnchor},
    {42, STR_FileInfoBse},
    {43, STR_UserField},
    {44, STR_FieldValue},
    {51, STR_FundamentalMaint},
    {52, STR_EverydayUtility},
    {60, STR_UITranslate},
    {61, STR_DocbaseManagement},
    {63, STR_FindDupExtFile},
    {64, STR_QuickFile},
    {65, STR_CommentManagement},
    {99, STR_KenPackagePatch},
};

constexpr TIidRes kLiteDataTypes[] = {
    {ldtInteger, STR_Integer}, {ldtFloat, STR_Float},
    {ldtText, STR_Text},       {ldtDateTime, STR_DateTime},
    {ldtGuid, STR_GUID},       {ldtBoolean, STR_Boolean},
    {ldtDate, STR_Date},       {ldtTime, STR_Time},
    {ldtPath, STR_Path},       {ldtCustomGroup, STR_CustomGroup},
};

constexpr TIidRes kNodeScopes[] = {
    {nsUnknown, STR_Unknown},       {nsSpecSubTree, STR_SpecificSubTree}, {nsSpecDB, STR_SpecificDocbase},
    {nsSpecFIB, STR_SpecificDrive}, {nsAllNodes, STR_AllNodes},
};

// The codes 1 and 4 equal kfNoteBase and kfKenBase, the values written to FN_DBTYPE when a new
// docbase gets its summary row.
constexpr TIidRes kDbTypes[] = {{0, STR_Unknown}, {1, STR_ZorvikNotebase}, {4, STR_ZorvikKenbase}};

constexpr TIidRes kYesNo[] = {{0, STR_No}, {1, STR_Yes}};

constexpr TIidRes kCmntOwners[] = {{0, STR_Unknown}, {1, STR_KenNode}, {2, STR_File}, {3, STR_All}};

constexpr TIidRes kImportStyles[] = {
    {0, STR_Unknown},       {1, STR_ImportAsRvf},     {2, STR_ImportAsMht},
    {3, STR_ImportAsImage}, {10, STR_ImportAsBinary}, {25, STR_DeleteNode},
};

constexpr TIidRes kLabelChoices[] = {{0, STR_LabelGroup}, {1, STR_SpecifiedLabels}};

constexpr TIidRes kSizeSteps[] = {
    {0, STR_Unknown}, {9, STR_Smallest}, {10, STR_Smaller},
    {11, STR_Middle}, {12, STR_Bigger},  {13, STR_Biggest},
};

constexpr TIidRes kBackCmdTypes[] = {
    {0, STR_Unknown},           {1, STR_CmdRebuildFib},
    {2, STR_CmdRefreshFib},     {3, STR_CmdFileSearch},
    {4, STR_CmdFullTextSearch}, {5, STR_CmdResetHostMav},
    {6, STR_CmdResetCmntMav},   {11, STR_CmdSimilarNode},
    {12, STR_CmdSimilarFile},   {21, STR_CmdByCreation},
    {22, STR_CmdByUpdation},    {23, STR_CmdWithAttachment},
    {24, STR_CmdKenbaseAnchor}, {25, STR_CmdGroupByAuthor},
    {27, STR_CmdGroupBySource}, {28, STR_CmdGroupByUserField},
    {31, STR_CmdStop},          {96, STR_CmdDebug},
};

// There is no row for 0 here, unlike in most of the tables above, so looking up stage 0 raises.
constexpr TIidRes kCmdStages[] = {
    {1, STR_StageTotalBegin}, {2, STR_StageSectionBegin}, {3, STR_StageDataProcessed},
    {4, STR_StageSectionEnd}, {5, STR_StageTotalEnd},     {6, STR_StageCanceled},
};

}  // namespace

namespace tlMetaRS {

std::span<const TIidRes> NodeTypeCaptions() { return kNodeTypes; }
std::span<const TIidRes> LiteDataTypeCaptions() { return kLiteDataTypes; }
std::span<const TIidRes> NodeScopeCaptions() { return kNodeScopes; }
std::span<const TIidRes> DbTypeCaptions() { return kDbTypes; }
std::span<const TIidRes> YesNoCaptions() { return kYesNo; }
std::span<const TIidRes> CmntOwnerCaptions() { return kCmntOwners; }
std::span<const TIidRes> ImportStyleCaptions() { return kImportStyles; }
std::span<const TIidRes> LabelChoiceCaptions() { return kLabelChoices; }
std::span<const TIidRes> SizeStepCaptions() { return kSizeSteps; }
std::span<const TIidRes> BackCmdTypeCaptions() { return kBackCmdTypes; }
std::span<const TIidRes> CmdStageCaptions() { return kCmdStages; }

// The rows are built on the first call and live until the process ends, so the returned span stays
// valid.
std::span<const TSidRes> CommonFieldCaptions() {
  static const TSidRes rows[] = {
      {QStringLiteral("FC_NAME"), STR_Name},           {QStringLiteral("FF_SIBORD"), STR_OrderNumber},
      {QStringLiteral("FC_REMARK"), STR_Remark},       {QStringLiteral("FD_CREATION"), STR_CreateDate},
      {QStringLiteral("FD_UPDATION"), STR_UpdateDate},
  };
  return rows;
}

// Rows are matched by field name alone, so a caption already present for a field is kept. Passing
// false clears the whole list, including rows that were added elsewhere.
void InitFieldCaptions(bool AInit) {
  if (!AInit) {
    gFieldCaptions.clear();
    return;
  }
  for (const TSidRes& row : CommonFieldCaptions()) {
    const bool present = std::any_of(gFieldCaptions.begin(), gFieldCaptions.end(),
                                     [&](const TSidRes& r) { return r.Id == row.Id; });
    if (!present) gFieldCaptions.push_back(row);
  }
}

}  // namespace tlMetaRS
