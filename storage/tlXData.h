// The extra-data items of nodes and node blobs and their typed accessors over
// TXtraData (qvXData.h). Every accessor uses the default delimiter "|".
// Value types: any thread.
#pragma once

#include <cstdint>

#include "base/qvTypes.h"
#include "values/qvXData.h"

/// The items of nodes and node blobs; the item name is what is written.
enum class TXDataItem : std::uint8_t {
  xiUnknown = 0,     // "Unknown": no item
  xiRemark = 1,      // "Remark": a remark text of the node
  xiAnchFile = 2,    // "AnchFile": full path of an anchored file (node type 19)
  xiAnchFolder = 3,  // "AnchFolder": full path of an anchored folder (node type 20)
  xiStFolder = 4,    // "StFolder": the folder a folder import started from
  xiRefNode = 5,     // "RefUri": target of a shortcut (21) or kenbase anchor (23),
                     //   the full text form of its TUniRowId without extra text
  xiImpStyle = 6,    // "ImpStyle": import style (1, 2, 3 or 10)
  xiOrigSize = 7,    // "OrigSize": size in bytes of the imported file
  xiOrigLWT = 8,     // "OrigLWT": its last-write time, "yyyy-mm-dd hh:nn:ss.zzz"
  xiBlankDoc = 9,    // "BlankDoc": on a body or digest blob, "True" when blank
};

struct TXDataItemHelper {
  /// The item name of the kind.
  static QString Name(TXDataItem AItem);
  /// The caption of kinds 1 to 5 (UI texts STR_Remark, STR_AnchoredFile,
  /// STR_AnchoredFolder, STR_StartingFolder, STR_NodeShortcut); any other kind raises
  /// EqvException "Caption of: %s" with the item name.
  static QString Caption(TXDataItem AItem);
  /// The UI-text id of the caption; 0 for kinds without one.
  static int CaptionId(TXDataItem AItem);
};

struct TXtraDataHelper {
  static QString GetXItem(const TXtraData& AData, TXDataItem AItem);
  /// An empty value removes the item.
  static void SetXItem(TXtraData& AData, TXDataItem AItem, const QString& AValue);
  /// 0 when absent; a value that is no integer raises EConvertError.
  static std::int64_t GetIntXItem(const TXtraData& AData, TXDataItem AItem);
  /// Stores the decimal text; 0 is stored as "0", not removed.
  static void SetIntXItem(TXtraData& AData, TXDataItem AItem, std::int64_t AValue);
  static std::int64_t GetImpStyle(const TXtraData& AData) {
    return GetIntXItem(AData, TXDataItem::xiImpStyle);
  }
  /// "OrigLWT" as a date-time ("yyyy-mm-dd hh:nn:ss.zzz"); 0 when absent; malformed
  /// text raises EConvertError.
  static TDateTime GetOrigLWT(const TXtraData& AData);
  /// "BlankDoc" as a Boolean ("True", "False" or a number); false when absent or unreadable.
  static bool GetBlankDoc(const TXtraData& AData);
  /// True writes "True"; false removes the item.
  static void SetBlankDoc(TXtraData& AData, bool AValue);
};
