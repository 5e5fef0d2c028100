// Node hints: the several-line text a navigator tree shows when the mouse rests on a node
// (title, source, folder, author, file size, update date, and a last line naming the
// further kinds of content the node has), for knowledge nodes, disk files and commented
// paths alike; and, as a set of bits, which of those further kinds a node has, which the
// node editor uses to mark its filled detail tabs.
//
// The hint of the last node asked for is kept: asking again for the same identity
// (database GUID and row id) gives the same text. Main thread only.
#pragma once

#include <QString>
#include <cstdint>

#include "tlKenNodeX.h"
#include "tlUniRowId.h"

/// The items of a hint, in the order they are shown.
enum TKenHintItem : int {
  khiTitle = 0,
  khiSource = 1,
  khiFolder = 2,
  khiAuthor = 3,
  khiFileSize = 4,
  khiUpdation = 5,
  khiDigest = 6,
  khiCustFld = 7,
  khiAttachment = 8,
  khiLabel = 9,
  khiPostil = 10,
};

namespace tlKenHint {

/// Longest value shown; a longer title, source or folder is cut to 29 characters and "...".
constexpr int kMaxHintValueLen = 32;

/// Loads the captions of the items and "Also Has" in the selected UI language.
void InitHintItemCap();
/// The hint text of the node or path (cached for the last identity asked). A type
/// without a hint raises "ANodeType=%s" with the type's caption.
QString GetHint(TKenNodeType ANodeType, const TUniRowId& AUniRowId);
/// Bits 1 digest, 2 user field, 3 attachment (documents), 4 labels, 5 postil (types that
/// can carry a comment); bit 0 is never set.
std::uint32_t GetSmpHint(TKenNodeType ANodeType, const TUniRowId& AUniRowId);
/// Forgets the last hint (a tree that reloads its notebase).
void ClearHintCache();

}  // namespace tlKenHint
