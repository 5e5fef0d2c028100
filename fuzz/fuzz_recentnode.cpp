// An item of the recent-node list as the ini holds it (after deciphering): node address,
// title and access time. Any text gives an item or nothing; an item written again reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "tlRecentNode.h"

TL_FUZZ_SEEDS(ASeeds) {
  TRecentNode node(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}/42"),
                   QStringLiteral("A node | with a bar"));
  node.AccessDate = 45000.5;
  ASeeds.Add(QStringLiteral("item"), TRecentNode::ItemToString(node).toUtf8());
  node.Title.clear();
  ASeeds.Add(QStringLiteral("no-title"), TRecentNode::ItemToString(node).toUtf8());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const QString text = tlFuzz::Text(AData, ASize);
  std::unique_ptr<TRecentNode> item;
  if (!tlFuzz::Refusable([&] { item.reset(TRecentNode::StringToItem(text)); }) || !item) return 0;
  // The list is written back at the end of every session: what was read must read back.
  std::unique_ptr<TRecentNode> back;
  tlFuzz::Refusable([&] { back.reset(TRecentNode::StringToItem(TRecentNode::ItemToString(*item))); });
  tlFuzz::Check(back && back->NodeUri == item->NodeUri && back->Title == item->Title,
                "a recent node written back does not read back");
  return 0;
}
