// Program-wide enumerations and caption tables: the navigators, search scopes, file
// kinds, value data types and node-type sets that every layer names, and the captions
// of several enumerations, each a constant list of (code, UI text) searched by code
// (qvMls::Find: a code not in the list raises "AId=%d").
// Constants and lookups: any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/qvMls.h"

/// The navigator panes of the main window.
enum TNavType : int { navKenTree = 0, navLabelTree = 1, navKenSrch = 2, navToolTree = 3 };

/// What a search covers.
enum TNodeScope : int { nsUnknown = 0, nsSpecSubTree = 1, nsSpecDB = 2, nsSpecFIB = 3, nsAllNodes = 4 };

/// File kinds. The values are stored and fixed; the gaps (11, 12) stay unassigned.
enum TTLFileType : int {
  kfUnknown = 0,
  kfNoteBase = 1,
  kfNBackup = 2,
  kfDummy1 = 3,
  kfKenBase = 4,
  kfKBackup = 5,
  kfDummy2 = 6,
  kfKFullPkg = 7,
  kfKDiffPkg = 8,
  kfComRes = 9,
  kfExtStg = 10,
  kfLang = 13,
  kfTessal = 14,
  kfExitCmd = 15,
  kfAppData = 16,
  kfFIBase = 17,
};

/// A set of node-type codes 0 to 103. A code above 103 is never a member; putting one
/// into a set is an internal fault (EAssertionFailed).
class TNodeTypes {
 public:
  static constexpr int MaxCode = 103;

  TNodeTypes() = default;
  TNodeTypes(std::initializer_list<int> ACodes);  // NOLINT(google-explicit-constructor): set literals
  /// The codes AFirst to ALast.
  static TNodeTypes Range(int AFirst, int ALast);

  bool Contains(int ACode) const {
    return ACode >= 0 && ACode <= MaxCode && FBits.test(static_cast<std::size_t>(ACode));
  }
  void Include(int ACode);
  void Exclude(int ACode);
  bool IsEmpty() const { return FBits.none(); }
  /// Every member of this set is a member of AOther (true for the empty set).
  bool IsSubsetOf(const TNodeTypes& AOther) const { return (FBits & ~AOther.FBits).none(); }
  bool Intersects(const TNodeTypes& AOther) const { return (FBits & AOther.FBits).any(); }

  TNodeTypes operator+(const TNodeTypes& AOther) const;  // union
  TNodeTypes operator-(const TNodeTypes& AOther) const;  // difference
  TNodeTypes operator*(const TNodeTypes& AOther) const;  // intersection
  bool operator==(const TNodeTypes& AOther) const = default;

 private:
  std::bitset<MaxCode + 1> FBits;
};

/// Value data types of user fields and typed values.
enum TLiteDataType : int {
  ldtInteger = 1,
  ldtFloat = 2,
  ldtText = 3,
  ldtDateTime = 9,
  ldtGuid = 10,
  ldtBoolean = 11,
  ldtDate = 12,
  ldtTime = 13,
  ldtPath = 20,
  ldtCustomGroup = 21,
};

/// A set of value data-type codes 0 to 31.
class TLiteDataTypes {
 public:
  constexpr TLiteDataTypes() = default;
  constexpr TLiteDataTypes(
      std::initializer_list<TLiteDataType> ATypes) {  // NOLINT(google-explicit-constructor)
    for (TLiteDataType t : ATypes) FBits |= std::uint32_t{1} << (static_cast<unsigned>(t) & 31u);
  }
  constexpr bool Contains(int ACode) const {
    return ACode >= 0 && ACode < 32 && (FBits & (std::uint32_t{1} << static_cast<unsigned>(ACode))) != 0;
  }
  constexpr std::uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TLiteDataTypes&) const = default;

 private:
  std::uint32_t FBits = 0;
};

namespace tlMetaRS {

// The caption tables; look a code up with qvMls::Find(table, code).
std::span<const TIidRes> NodeTypeCaptions();
std::span<const TIidRes> LiteDataTypeCaptions();
std::span<const TIidRes> NodeScopeCaptions();
/// Database types as TB_DBSMRY.FN_DBTYPE holds them.
std::span<const TIidRes> DbTypeCaptions();
std::span<const TIidRes> YesNoCaptions();
std::span<const TIidRes> CmntOwnerCaptions();
/// Import styles: the code is the node type an import produces; 25 deletes the node.
std::span<const TIidRes> ImportStyleCaptions();
std::span<const TIidRes> LabelChoiceCaptions();
std::span<const TIidRes> SizeStepCaptions();
/// Background command types of the search engine.
std::span<const TIidRes> BackCmdTypeCaptions();
/// Progress stages of a background command.
std::span<const TIidRes> CmdStageCaptions();

/// The common field captions that label grid columns of every data set: field name and
/// UI text. The data-set helpers' gFieldCaptions takes these rows at start-up.
std::span<const TSidRes> CommonFieldCaptions();
/// AInit: puts the common field captions into the data-set helpers' gFieldCaptions (once;
/// a second call changes nothing); otherwise empties it. Called at start-up and at the end.
void InitFieldCaptions(bool AInit);

}  // namespace tlMetaRS
