// Node types and the two packed words of a node. Every TB_KENNODE row and every entry of
// the program's trees carries a one-byte node type: the catalogue below gives each code
// its caption, default icon and the sets it belongs to, and the rules of which types
// may hold which children. FN_ATTRIBX keeps the type in its low byte (written masked to
// 7 bits), FN_VISUALX the icon index in its low byte; writers keep the other bits.
// Value types and constants: any thread.
#pragma once

#include <QString>
#include <cstdint>

#include "tlMetaRS.h"

/// A node type: one byte. Only the codes named here are produced.
enum TKenNodeType : std::uint8_t {
  ntUnknown = 0,
  ntDocRvf = 1,
  ntDocMht = 2,
  ntDocImg = 3,
  ntDocBin = 10,
  ntFibAnch = 17,
  ntThisComputer = 18,
  ntFileAnch = 19,
  ntFolderAnch = 20,
  ntNodeShortcut = 21,
  ntKbAnch = 23,
  ntTempContainer = 24,
  ntRecycleBin = 25,
  ntFile = 31,
  ntFolder = 32,
  ntCmntFile = 33,
  ntCmntFolder = 34,
  ntKenLabel = 35,
  ntLabelGroup = 36,
  ntKbGroup = 41,
  ntFibGroup = 42,
  ntUserField = 43,
  ntFieldValue = 44,
  ntFundMaint = 51,
  ntEverydayUtil = 52,
  ntUITranslate = 60,
  ntDocbaseMgmt = 61,
  ntFindDupFile = 63,
  ntQuickFile = 64,
  ntCommentMgmt = 65,
  ntKenPackage = 99,
};

/// Operations on a node-type value. Every set test is false for a code above 103.
struct TKenNodeTypeHelper {
  // The sets of the catalogue.
  /// Documents with a body blob: 1, 2, 3, 10.
  static const TNodeTypes& DocTypes();
  /// May appear in the knowledge tree: 1, 2, 3, 10, 17 to 21, 23 to 25.
  static const TNodeTypes& KenTreeTypes();
  /// User nodes of the knowledge tree (tree types but system ones).
  static const TNodeTypes& UserKenTypes();
  /// System nodes: 17, 18, 24, 25.
  static const TNodeTypes& SysTypes();
  /// Stand for the file system: 17, 18, 31 to 34.
  static const TNodeTypes& FileSysTypes();
  /// Grouping nodes of labels and search results: 35, 36, 41 to 44.
  static const TNodeTypes& GroupTypes();
  /// Entries of the tool tree: 51, 52, 60, 61, 63, 64, 65, 99.
  static const TNodeTypes& ToolTypes();
  /// May carry a comment: documents, 19, 20, 31 to 34.
  static const TNodeTypes& CommentTypes();

  static int Ord(TKenNodeType AType) { return static_cast<int>(AType); }
  static QString OrdS(TKenNodeType AType) { return QString::number(Ord(AType)); }
  /// The catalogue caption in the selected UI language; a code without a row raises
  /// "AId=%d".
  static QString Caption(TKenNodeType AType);
  /// The default index into the node-icon images; the code itself for a code without a row.
  static int DefaultIconIndex(TKenNodeType AType);

  static bool IsUnknown(TKenNodeType AType) { return AType == ntUnknown; }
  static bool IsDocType(TKenNodeType AType) { return DocTypes().Contains(AType); }
  static bool CanHasBody(TKenNodeType AType) { return IsDocType(AType); }
  static bool IsKenTreeType(TKenNodeType AType) { return KenTreeTypes().Contains(AType); }
  static bool IsKenGroupType(TKenNodeType AType) { return GroupTypes().Contains(AType); }
  static bool IsToolTreeType(TKenNodeType AType) { return ToolTypes().Contains(AType); }
  static bool IsFileSysType(TKenNodeType AType) { return FileSysTypes().Contains(AType); }
  static bool IsSysType(TKenNodeType AType) { return SysTypes().Contains(AType); }
  static bool IsUserKenType(TKenNodeType AType) { return UserKenTypes().Contains(AType); }
  static bool CanHasComment(TKenNodeType AType) { return CommentTypes().Contains(AType); }
  /// A file or folder entry: 31, 32.
  static bool IsFileEntry(TKenNodeType AType) { return AType == ntFile || AType == ntFolder; }
  /// A file or folder anchor: 19, 20.
  static bool IsFileAnch(TKenNodeType AType) { return AType == ntFileAnch || AType == ntFolderAnch; }
  /// A commented path: 33, 34.
  static bool IsCmntPath(TKenNodeType AType) { return AType == ntCmntFile || AType == ntCmntFolder; }
  /// Folder-like: 20, 32, 34.
  static bool IsFolder(TKenNodeType AType) {
    return AType == ntFolderAnch || AType == ntFolder || AType == ntCmntFolder;
  }

  /// Whether a node of type AParent may hold children of all the types of ANodeTypes.
  /// A parent type outside the rules raises "CanHasChild, NodeType=%s" with its caption.
  static bool CanHasChild(TKenNodeType AParent, const TNodeTypes& ANodeTypes);
  /// Whether the user may create children of the given types under AParent: allowed
  /// children, never in the recycle bin, and only documents, anchors and shortcuts.
  static bool CanCreateChild(TKenNodeType AParent, const TNodeTypes& ANodeTypes);
};

/// TB_KENNODE.FN_ATTRIBX: bits 0 to 7 hold the node type.
struct TKenAttribX {
  std::uint32_t AttrX = 0;

  TKenAttribX() = default;
  TKenAttribX(std::uint32_t AValue) : AttrX(AValue) {}  // NOLINT(google-explicit-constructor)
  operator std::uint32_t() const { return AttrX; }      // NOLINT(google-explicit-constructor)

  TKenNodeType NodeType() const { return static_cast<TKenNodeType>(AttrX & 0xFFu); }
  /// Replaces bits 0 to 7 by ANodeType masked to 7 bits.
  void SetNodeType(int ANodeType) { AttrX = ChangeNodeType(AttrX, ANodeType); }
  static std::uint32_t ChangeNodeType(std::uint32_t AAttrX, int ANodeType) {
    return (AAttrX & ~std::uint32_t{0xFF}) | (static_cast<std::uint32_t>(ANodeType) & 0x7Fu);
  }
};

/// TB_KENNODE.FN_VISUALX: bits 0 to 7 hold the icon index.
struct TKenVisualX {
  std::uint32_t VisX = 0;

  TKenVisualX() = default;
  TKenVisualX(std::uint32_t AValue) : VisX(AValue) {}  // NOLINT(google-explicit-constructor)
  operator std::uint32_t() const { return VisX; }      // NOLINT(google-explicit-constructor)

  int IconIndex() const { return static_cast<int>(VisX & 0xFFu); }
  /// Replaces bits 0 to 7 by the low 8 bits of AIconIndex.
  void SetIconIndex(int AIconIndex) { VisX = ChangeIconIndex(VisX, AIconIndex); }
  static std::uint32_t ChangeIconIndex(std::uint32_t AValue, int AIconIndex) {
    return (AValue & ~std::uint32_t{0xFF}) | (static_cast<std::uint32_t>(AIconIndex) & 0xFFu);
  }
};
