/*
 * Keeps a tree of nodes, each followed in memory by a data area of caller-chosen size, and
 * presents it to Qt views as an item model. Nodes come from a slab pool and either join the tree
 * at once or stay detached, to be filled first and attached later in one batch. A node's Row is
 * its index in the parent's Children, negative while detached, and model indexes carry the node
 * pointer, so structure and rows must change together between Qt's begin and end calls. Structural
 * edits raise FChanging, which holds back canFetchMore. SetNodeDataSize clears the tree, so it
 * belongs before filling.
 */
#include "ui/qvTreeModel.h"

#include "base/qvExc.h"
#include "base/qvExcBoundary.h"

#include <QAbstractItemView>

#include <cstddef>
#include <cstring>
#include <new>

// Freed chunks of the node pool are poisoned for AddressSanitizer, so a use after free
// of a pooled node is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define TL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TL_POOL_ASAN 1
#endif
#endif
#ifdef TL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {
// Checked and GetNodeByData compare this mark together with Owner, so a node that belongs to
// another model is refused.
constexpr std::uint32_t kNodeMagic = 0x51764E64;  // "QvNd"
// The data area is only guaranteed the alignment of TqvNode itself; a record that needs a stricter
// one does not fit behind the node.
constexpr std::size_t kAlign = alignof(TqvNode);
static_assert(sizeof(TqvNode) % kAlign == 0, "the data area must follow the node aligned");
// Plain allocation already gives this alignment; the aligned form takes a slower path.
static_assert(kAlign <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "nodes need the aligned allocator");

// Marks a structural change while its notifications run: views and testers that react
// to them must not start a fetch in the middle of it.
struct TChanging {
  // A counter and not a flag, because edits nest: InsertNode calls AddChild, and the inner guard's
  // end must not release the outer one.
  int& Count;
  explicit TChanging(int& ACount) : Count(ACount) { ++Count; }
  ~TChanging() { --Count; }
};

// The data starts right behind the node object, so node and data are one allocation and
// GetNodeByData can step back from one to the other.
std::byte* DataOf(const TqvNode* ANode) {
  return reinterpret_cast<std::byte*>(const_cast<TqvNode*>(ANode) + 1);
}

// Number of chunks obtained with one allocation; PoolRelease uses the same figure for the size of
// the region it unpoisons.
constexpr std::size_t kSlabChunks = 256;

#ifdef TL_POOL_ASAN
void poison(void* AMem, std::size_t ASize) { ASAN_POISON_MEMORY_REGION(AMem, ASize); }
void unpoison(void* AMem, std::size_t ASize) { ASAN_UNPOISON_MEMORY_REGION(AMem, ASize); }
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif
}  // namespace

// Hands out raw memory for one node: first a chunk from the free list, then the next unused one of
// the last slab, then a new slab. The caller constructs the node in it.
void* TqvTreeModel::PoolAlloc() {
  constexpr std::size_t align = alignof(std::max_align_t);
  // Rounds up so that each chunk in a slab starts aligned: with an alignment of 16, a node of 100
  // bytes takes 112.
  const std::size_t chunk = (AllocSize() + align - 1) / align * align;
  if (chunk != FChunkSize) {
    // Chunks of another data size are never mixed: the size changes only with no node
    // in the pool (SetNodeDataSize clears the tree first).
    qvExc::Assert(FCount == 0, QStringLiteral("The node size changed while nodes live"));
    PoolRelease();
    FChunkSize = chunk;
  }
  if (FFreeChunks) {
    void* mem = FFreeChunks;
    // Must come before the next line, which reads the link stored in the chunk's own first bytes.
    unpoison(mem, FChunkSize);
    FFreeChunks = *static_cast<void**>(mem);
    return mem;
  }
  // FSlabUsed counts within the last slab only; the earlier slabs are used up, and their chunks
  // come back through the free list.
  if (FSlabs.empty() || FSlabUsed == kSlabChunks) {
    auto* slab = static_cast<std::byte*>(::operator new(FChunkSize * kSlabChunks));
    // Until push_back succeeds nothing else holds the slab, so a failure there has to give it back
    // here.
    try {
      FSlabs.push_back(slab);
    } catch (...) {
      ::operator delete(slab);
      throw;
    }
    FSlabUsed = 0;
  }
  return FSlabs.back() + FChunkSize * FSlabUsed++;
}

// Expects a node already destroyed, since the link to the next free chunk overwrites its first
// bytes. The chunk stays in its slab for reuse, last freed first.
void TqvTreeModel::PoolFree(void* AMem) {
  *static_cast<void**>(AMem) = FFreeChunks;
  FFreeChunks = AMem;
  // Poisoned last, because the link has to be written while the chunk is still accessible.
  poison(AMem, FChunkSize);
}

// Gives back all slabs at once without looking at their chunks, so no pooled node may be alive,
// attached or detached.
void TqvTreeModel::PoolRelease() {
  for (std::byte* slab : FSlabs) {
    // The allocator may hand this memory to unrelated code, which must not find it still poisoned.
    unpoison(slab, FChunkSize * kSlabChunks);
    ::operator delete(slab);
  }
  FSlabs.clear();
  FSlabUsed = 0;
  FFreeChunks = nullptr;
}

TqvTreeModel::TqvTreeModel(QObject* AParent) : QAbstractItemModel(AParent) { FRoot = NewNode(nullptr); }

TqvTreeModel::~TqvTreeModel() {
  // Views may still ask during their own teardown; the nodes go without signals.
  FreeSubtree(FRoot);
  FRoot = nullptr;
  PoolRelease();
}

std::size_t TqvTreeModel::AllocSize() const {
  return sizeof(TqvNode) + static_cast<std::size_t>(FNodeDataSize);
}

// Builds a node that knows its parent but is not yet in the parent's Children; the caller links it
// in or keeps it detached. The data area is zeroed before FDataInit runs, so without an
// initializer it starts as all zero bytes.
TqvNode* TqvTreeModel::NewNode(TqvNode* AParent) {
  // The ultra root lives outside the pool, so the pool empties with the tree.
  void* mem = AParent ? PoolAlloc() : ::operator new(AllocSize());
  auto* node = new (mem) TqvNode();
  node->Owner = this;
  node->Parent = AParent;
  node->Magic = kNodeMagic;
  std::memset(DataOf(node), 0, static_cast<std::size_t>(FNodeDataSize));
  if (FDataInit && FNodeDataSize > 0) {
    // A failing initializer leaves nothing behind: the node is destroyed and its memory returned.
    // FCount is raised only afterwards, so it needs no correction here.
    try {
      FDataInit(DataOf(node));
    } catch (...) {
      node->~TqvNode();
      if (AParent)
        PoolFree(mem);
      else
        ::operator delete(mem);
      throw;
    }
  }
  // Detached nodes count as well, which keeps their slabs alive while the tree itself is empty.
  if (AParent) ++FCount;
  return node;
}

// Ends one node whose children are already gone. The event runs before the data's clean-up, so a
// handler can still read the data, and the parent is still there because FreeSubtree goes children
// first.
void TqvTreeModel::FreeOne(TqvNode* ANode) {
  // The free-node event and the data's own clean-up must not stop the deletion.
  if (OnFreeNode) qvExcBoundary::RunGuarded([&] { OnFreeNode(ANode); });
  if (FDataDone && FNodeDataSize > 0) qvExcBoundary::RunGuarded([&] { FDataDone(DataOf(ANode)); });
  ANode->Magic = 0;
  if (!ANode->Parent) {
    ANode->~TqvNode();
    ::operator delete(static_cast<void*>(ANode));
    return;
  }
  ANode->~TqvNode();
  PoolFree(ANode);
  // With the last pooled node the slabs go too, so an emptied tree holds no pool memory.
  if (--FCount == 0) PoolRelease();
}

void TqvTreeModel::FreeSubtree(TqvNode* ANode) {
  // Iterative, children first: a very deep tree must not exhaust the stack.
  std::vector<TqvNode*> stack{ANode};
  while (!stack.empty()) {
    TqvNode* n = stack.back();
    if (!n->Children.empty()) {
      // The child is taken out of its parent as it goes onto the stack, so the parent is met again
      // with one child fewer and is freed once none is left. The last child goes first, which
      // spares shifting the vector.
      stack.push_back(n->Children.back());
      n->Children.pop_back();
      continue;
    }
    stack.pop_back();
    FreeOne(n);
  }
}

// Turns the null that callers pass for the top level into the ultra root, and refuses a node of
// another model before anything is changed.
TqvNode* TqvTreeModel::Checked(TqvNode* ANode) const {
  if (!ANode) return FRoot;
  qvExc::Assert(ANode->Magic == kNodeMagic && ANode->Owner == this, QStringLiteral("Node of another tree"));
  return ANode;
}

// Restores the rule that Row equals the position in Children, from AFrom on. Sibling steps,
// IndexOf and the edits themselves rely on it.
void TqvTreeModel::Renumber(TqvNode* AParent, int AFrom) {
  for (std::size_t i = static_cast<std::size_t>(AFrom); i < AParent->Children.size(); ++i)
    AParent->Children[i]->Row = static_cast<int>(i);
}

// Numbers the children of the given parents and of everything below them, with a list in place of
// recursion. Needed for subtrees linked while detached, whose nodes still have a negative Row.
void TqvTreeModel::RenumberSubtrees(std::vector<TqvNode*>&& AParents) {
  while (!AParents.empty()) {
    TqvNode* n = AParents.back();
    AParents.pop_back();
    Renumber(n, 0);
    for (TqvNode* c : n->Children)
      if (!c->Children.empty()) AParents.push_back(c);
  }
}

void* TqvTreeModel::GetNodeData(const TqvNode* ANode) const { return ANode ? DataOf(ANode) : nullptr; }

TqvNode* TqvTreeModel::GetNodeByData(void* AData) const {
  if (!AData) return nullptr;
  // Reads the node header in front of AData, so AData must be a pointer that GetNodeData returned;
  // the assertion compares what it finds there.
  auto* node = reinterpret_cast<TqvNode*>(static_cast<std::byte*>(AData)) - 1;
  qvExc::Assert(node->Magic == kNodeMagic && node->Owner == this && GetNodeData(node) == AData,
                QStringLiteral("GetNodeData(Result) = AData"));
  return node;
}

// Clear does not reach detached nodes, so they must be attached or freed by the caller before the
// size changes.
void TqvTreeModel::SetNodeDataSize(int ASize, TNodeDataProc AInit, TNodeDataProc ADone) {
  qvExc::Assert(ASize >= 0, QStringLiteral("NodeDataSize < 0"));
  Clear();
  // The ultra root has a data area as well; it is rebuilt with the new layout.
  TqvNode* oldRoot = FRoot;
  FRoot = nullptr;
  // Has to happen before the new procedures are stored: the old data must be finished by the
  // FDataDone that belongs to it.
  FreeOne(oldRoot);
  FNodeDataSize = ASize;
  FDataInit = std::move(AInit);
  FDataDone = std::move(ADone);
  FRoot = NewNode(nullptr);
}

TqvNode* TqvTreeModel::AddChild(TqvNode* AParent, bool AFirst) {
  const TChanging changing(FChanging);
  TqvNode* parent = Checked(AParent);
  const int row = AFirst ? 0 : static_cast<int>(parent->Children.size());
  // Created before beginInsertRows, so an initializer that throws leaves no insertion open and the
  // views undisturbed.
  TqvNode* node = NewNode(parent);
  beginInsertRows(IndexOf(parent), row, row);
  parent->Children.insert(parent->Children.begin() + row, node);
  parent->HasChildren = true;
  Renumber(parent, row);
  endInsertRows();
  return node;
}

TqvNode* TqvTreeModel::InsertNode(TqvNode* ATarget, TVTNodeAttachMode AMode) {
  const TChanging changing(FChanging);
  TqvNode* target = Checked(ATarget);
  switch (AMode) {
    case amInsertBefore:
    case amInsertAfter: {
      qvExc::Assert(target != FRoot, QStringLiteral("Cannot insert beside the ultra root"));
      TqvNode* parent = target->Parent;
      // Beside a target in row 2, amInsertBefore gives row 2 and pushes the target to 3, while
      // amInsertAfter gives row 3.
      const int row = target->Row + (AMode == amInsertAfter ? 1 : 0);
      TqvNode* node = NewNode(parent);
      beginInsertRows(IndexOf(parent), row, row);
      parent->Children.insert(parent->Children.begin() + row, node);
      Renumber(parent, row);
      endInsertRows();
      return node;
    }
    case amAddChildFirst:
      return AddChild(target, true);
    case amAddChildLast:
      return AddChild(target, false);
    case amNoWhere:
      break;
  }
  return nullptr;
}

// Adds empty nodes at the end or removes nodes from the end until ACount are left. New nodes are
// made detached first and attached together, so the views get one insertion.
void TqvTreeModel::SetChildCount(TqvNode* AParent, int ACount) {
  const TChanging changing(FChanging);
  TqvNode* parent = Checked(AParent);
  const int have = static_cast<int>(parent->Children.size());
  if (ACount > have) {
    std::vector<TqvNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(ACount - have));
    try {
      for (int i = have; i < ACount; ++i) nodes.push_back(NewDetached(parent));
    } catch (...) {
      for (TqvNode* n : nodes) FreeDetached(n);
      throw;
    }
    AttachChildren(parent, std::move(nodes));
  } else if (ACount < have) {
    // A negative count is taken as 0. With 5 children and ACount 2, rows 2 to 4 go; with ACount
    // -1, rows 0 to 4.
    const int first = std::max(ACount, 0);
    beginRemoveRows(IndexOf(parent), first, have - 1);
    std::vector<TqvNode*> gone(parent->Children.begin() + first, parent->Children.end());
    parent->Children.resize(static_cast<std::size_t>(first));
    for (TqvNode* n : gone) FreeSubtree(n);
    endRemoveRows();
  }
  if (ACount <= 0 && parent != FRoot) SetHasChildren(parent, false);
}

void TqvTreeModel::DeleteNode(TqvNode* ANode) {
  const TChanging changing(FChanging);
  if (!ANode) return;
  TqvNode* node = Checked(ANode);
  qvExc::Assert(node != FRoot, QStringLiteral("Cannot delete the ultra root"));
  // The views do not know a detached node, so it is freed without row signals.
  if (node->Row < 0) {
    FreeDetached(node);
    return;
  }
  TqvNode* parent = node->Parent;
  const int row = node->Row;
  beginRemoveRows(IndexOf(parent), row, row);
  parent->Children.erase(parent->Children.begin() + row);
  Renumber(parent, row);
  FreeSubtree(node);
  endRemoveRows();
}

void TqvTreeModel::DeleteChildren(TqvNode* ANode, bool AResetHasChildren) {
  const TChanging changing(FChanging);
  TqvNode* node = Checked(ANode);
  if (node == FRoot) {
    // The top level goes through a model reset instead of a row removal, and AResetHasChildren has
    // no effect on it.
    Clear();
    return;
  }
  if (!node->Children.empty()) {
    beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->Children.size()) - 1);
    std::vector<TqvNode*> gone;
    gone.swap(node->Children);
    for (TqvNode* n : gone) FreeSubtree(n);
    endRemoveRows();
  }
  // Without the reset the node stays marked as having children while holding none, so canFetchMore
  // offers it again and the next expansion reloads it.
  if (AResetHasChildren) SetHasChildren(node, false);
}

void TqvTreeModel::Clear() {
  const TChanging changing(FChanging);
  // An empty tree sends no reset, so views are not made to rebuild for nothing.
  if (FRoot->Children.empty()) return;
  beginResetModel();
  std::vector<TqvNode*> gone;
  // The list is emptied before the nodes are freed, so a free-node handler that looks at the tree
  // finds no node that is already gone.
  gone.swap(FRoot->Children);
  for (TqvNode* n : gone) FreeSubtree(n);
  endResetModel();
}

// The caller owns the result until it is attached, and must otherwise pass it to FreeDetached or
// DeleteNode.
TqvNode* TqvTreeModel::NewDetached(TqvNode* AParent) { return NewNode(Checked(AParent)); }

// Works on a copy of the list, so the caller's vector keeps its pointers; the nodes themselves are
// handed to the tree all the same.
void TqvTreeModel::AttachChildren(TqvNode* AParent, const std::vector<TqvNode*>& ANodes, int ARow) {
  AttachChildren(AParent, std::vector<TqvNode*>(ANodes), ARow);
}

void TqvTreeModel::AttachChildren(TqvNode* AParent, std::vector<TqvNode*>&& ANodes, int ARow) {
  const TChanging changing(FChanging);
  TqvNode* parent = Checked(AParent);
  if (ANodes.empty()) return;
  const int count = static_cast<int>(parent->Children.size());
  qvExc::Assert(ARow >= -1 && ARow <= count, QStringLiteral("AttachChildren: row out of range"));
  // A row of -1 appends. With 4 children, a batch of 3 at row 1 takes rows 1 to 3 and the former
  // rows 1 to 3 become 4 to 6.
  const int first = ARow < 0 ? count : ARow;
  const std::size_t added = ANodes.size();
  // One pass over the batch checks each node and numbers it (a large batch is read from
  // memory once); a refused batch is left as it came.
  std::vector<TqvNode*> unnumbered;  // subtrees linked below the batch while it was detached
  constexpr std::size_t kAhead = 8;  // nodes fetched ahead: a large batch no longer fits the caches
  for (std::size_t i = 0; i < added; ++i) {
    if (i + kAhead < added) __builtin_prefetch(ANodes[i + kAhead], 1);
    TqvNode* n = ANodes[i];
    // A node listed twice is caught too: its first occurrence has already been given a row, so the
    // second no longer looks detached.
    if (!n || n->Row >= 0 || n->Parent != parent) {
      for (std::size_t j = 0; j < i; ++j) ANodes[j]->Row = -1;
      qvExc::Assert(false, QStringLiteral("AttachChildren: not a detached child"));
    }
    n->Row = first + static_cast<int>(i);
    if (!n->Children.empty()) unnumbered.push_back(n);
  }
  beginInsertRows(IndexOf(parent), first, first + static_cast<int>(added) - 1);
  if (parent->Children.empty())
    parent->Children = std::move(ANodes);
  else
    parent->Children.insert(parent->Children.begin() + first, ANodes.begin(), ANodes.end());
  Renumber(parent, first + static_cast<int>(added));  // the rows after the batch
  RenumberSubtrees(std::move(unnumbered));
  parent->HasChildren = true;
  endInsertRows();
}

// ARow is the position before the move, counted with the node still in its old place; -1 means the
// end.
void TqvTreeModel::MoveNode(TqvNode* ANode, TqvNode* ANewParent, int ARow) {
  const TChanging changing(FChanging);
  TqvNode* node = Checked(ANode);
  TqvNode* parent = Checked(ANewParent);
  qvExc::Assert(node != FRoot && node->Row >= 0, QStringLiteral("MoveNode: not an attached node"));
  // The walk starts at the new parent itself, so a node cannot become its own child. Such a move
  // would cut the subtree off from the root as a loop.
  for (const TqvNode* p = parent; p; p = p->Parent)
    qvExc::Assert(p != node, QStringLiteral("MoveNode: a parent inside the node's own subtree"));
  const int count = static_cast<int>(parent->Children.size());
  qvExc::Assert(ARow >= -1 && ARow <= count, QStringLiteral("MoveNode: row out of range"));
  TqvNode* old = node->Parent;
  const int from = node->Row;
  const int to = ARow < 0 ? count : ARow;
  // Putting a node before itself or before its next sibling changes nothing, and Qt's
  // beginMoveRows does not accept such a move.
  if (old == parent && (to == from || to == from + 1)) return;  // already there
  beginMoveRows(IndexOf(old), from, from, IndexOf(parent), to);
  old->Children.erase(old->Children.begin() + from);
  Renumber(old, from);
  // Removing the node shifts the later siblings up by one. Moving B to row 3 in A B C D leaves A C
  // D, and inserting at 2 gives A C B D.
  const int at = old == parent && to > from ? to - 1 : to;
  node->Parent = parent;
  parent->Children.insert(parent->Children.begin() + at, node);
  // Numbered from 0, because a move upwards within one parent also shifts rows before the old
  // position.
  Renumber(parent, 0);
  parent->HasChildren = true;
  endMoveRows();
  // The old parent's expander goes with its last child.
  if (old != FRoot && old->Children.empty()) SetHasChildren(old, false);
}

// Links a finished level below a node that is itself detached, without signals. The children keep
// their negative Row until the top of the subtree is attached and RenumberSubtrees reaches them.
void TqvTreeModel::AttachDetached(TqvNode* AParent, std::vector<TqvNode*>&& ANodes) {
  qvExc::Assert(AParent && AParent != FRoot && AParent->Row < 0 && AParent->Children.empty(),
                QStringLiteral("AttachDetached: the parent is not a detached node without children"));
  for (const TqvNode* n : ANodes)
    qvExc::Assert(n && n->Row < 0 && n->Parent == AParent, QStringLiteral("AttachDetached: not a detached child"));
  AParent->Children = std::move(ANodes);
  AParent->HasChildren = !AParent->Children.empty();
}

void TqvTreeModel::FreeDetached(TqvNode* ANode) {
  if (!ANode) return;
  qvExc::Assert(ANode->Row < 0 && ANode != FRoot, QStringLiteral("The node is attached"));
  FreeSubtree(ANode);
}

TqvDetachedNodes::~TqvDetachedNodes() {
  for (TqvNode* n : Nodes) Model.FreeDetached(n);
}

// Swaps the whole content under a single reset; an empty list just clears the tree. The checks
// come before the reset starts, so a refused list leaves the old nodes in place.
void TqvTreeModel::ReplaceAllNodes(std::vector<TqvNode*>&& ANodes) {
  const TChanging changing(FChanging);
  for (const TqvNode* n : ANodes)
    qvExc::Assert(n && n->Row < 0 && n->Parent == FRoot,
                  QStringLiteral("ReplaceAllNodes: not a detached top-level node"));
  beginResetModel();
  std::vector<TqvNode*> gone;
  gone.swap(FRoot->Children);
  // The new nodes are already counted in FCount, so freeing the last old one does not release the
  // pool beneath them.
  for (TqvNode* n : gone) FreeSubtree(n);
  FRoot->Children = std::move(ANodes);
  RenumberSubtrees({FRoot});  // the new nodes and the subtrees linked below them
  endResetModel();
}

int TqvTreeModel::ChildCount(const TqvNode* ANode) const {
  const TqvNode* n = ANode ? ANode : FRoot;
  return static_cast<int>(n->Children.size());
}

TqvNode* TqvTreeModel::FirstChild(const TqvNode* ANode) const {
  const TqvNode* n = ANode ? ANode : FRoot;
  return n->Children.empty() ? nullptr : n->Children.front();
}

TqvNode* TqvTreeModel::LastChild(const TqvNode* ANode) const {
  const TqvNode* n = ANode ? ANode : FRoot;
  return n->Children.empty() ? nullptr : n->Children.back();
}

TqvNode* TqvTreeModel::NextSibling(const TqvNode* ANode) const {
  // A detached node has a parent but no place among its children, so it has no siblings.
  if (!ANode || !ANode->Parent || ANode->Row < 0) return nullptr;
  const auto next = static_cast<std::size_t>(ANode->Row) + 1;
  return next < ANode->Parent->Children.size() ? ANode->Parent->Children[next] : nullptr;
}

TqvNode* TqvTreeModel::PrevSibling(const TqvNode* ANode) const {
  if (!ANode || !ANode->Parent || ANode->Row <= 0) return nullptr;
  return ANode->Parent->Children[static_cast<std::size_t>(ANode->Row) - 1];
}

// Steps through the tree in display order, parent before children; null after the last node.
TqvNode* TqvTreeModel::GetNext(const TqvNode* ANode) const {
  if (!ANode) return nullptr;
  if (!ANode->Children.empty()) return ANode->Children.front();
  return GetNextSkipChildren(ANode);
}

TqvNode* TqvTreeModel::GetNextSkipChildren(const TqvNode* ANode) const {
  // Climbs until some ancestor has a next sibling. From the last child of the first top-level node
  // this leads to the second top-level node.
  for (const TqvNode* n = ANode; n && n != FRoot; n = n->Parent)
    if (TqvNode* s = NextSibling(n)) return s;
  return nullptr;
}

// Top-level nodes are level 0 and their children level 1; null and the ultra root give -1.
int TqvTreeModel::Level(const TqvNode* ANode) const {
  int level = -1;
  for (const TqvNode* n = ANode; n && n != FRoot; n = n->Parent) ++level;
  return level;
}

bool TqvTreeModel::HasChildren(const TqvNode* ANode) const {
  const TqvNode* n = ANode ? ANode : FRoot;
  // The flag can announce children that are not loaded yet; loaded ones count even if the flag is
  // off.
  return n->HasChildren || !n->Children.empty();
}

void TqvTreeModel::SetHasChildren(TqvNode* ANode, bool AValue) {
  TqvNode* node = Checked(ANode);
  if (node->HasChildren == AValue) return;
  node->HasChildren = AValue;
  if (node != FRoot && node->Row >= 0) {
    const QModelIndex i = IndexOf(node);
    emit dataChanged(i, i);  // the view redraws the expander
  }
}

void TqvTreeModel::SetCheckBox(TqvNode* ANode, bool AValue) {
  TqvNode* node = Checked(ANode);
  if (node->CheckBox == AValue) return;
  node->CheckBox = AValue;
  InvalidateNode(node);
}

void TqvTreeModel::SetCheckState(TqvNode* ANode, Qt::CheckState AState) {
  TqvNode* node = Checked(ANode);
  StoreCheckState(node, AState);
  // A partial state describes a mixture of children, so it is neither passed down nor used to
  // recompute the ancestors.
  if (!FAutoTristate || AState == Qt::PartiallyChecked) return;
  // The subtree takes the state; then each ancestor shows what its children hold.
  std::vector<TqvNode*> todo(node->Children.begin(), node->Children.end());
  while (!todo.empty()) {
    TqvNode* n = todo.back();
    todo.pop_back();
    // A node without a check box ends the walk on its branch: what lies below it keeps its state.
    if (!n->CheckBox) continue;
    StoreCheckState(n, AState);
    todo.insert(todo.end(), n->Children.begin(), n->Children.end());
  }
  for (TqvNode* p = node->Parent; p && p != FRoot && p->CheckBox; p = p->Parent) {
    bool anyOn = false, anyOff = false;
    for (const TqvNode* c : p->Children) {
      if (!c->CheckBox) continue;
      // A partially checked child counts as both on and off, so it makes its parent partial even
      // when it is the only one.
      anyOn = anyOn || c->CheckState != Qt::Unchecked;
      anyOff = anyOff || c->CheckState != Qt::Checked;
    }
    if (!anyOn && !anyOff) break;  // no child with a check box
    const Qt::CheckState s = anyOn && anyOff ? Qt::PartiallyChecked : anyOn ? Qt::Checked : Qt::Unchecked;
    // An ancestor that keeps its state gives those above it nothing new to show, so the climb can
    // stop.
    if (!StoreCheckState(p, s)) break;
  }
}

// Returns whether the state changed; SetCheckState uses this to end its climb. Detached nodes
// store the state without a signal.
bool TqvTreeModel::StoreCheckState(TqvNode* ANode, Qt::CheckState AState) {
  if (ANode->CheckState == AState) return false;
  ANode->CheckState = AState;
  if (ANode != FRoot && ANode->Row >= 0) {
    const QModelIndex i = IndexOf(ANode);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
  return true;
}

void TqvTreeModel::InvalidateNode(TqvNode* ANode) {
  if (!ANode || ANode == FRoot || ANode->Row < 0) return;
  emit dataChanged(IndexOf(ANode, 0), IndexOf(ANode, FColumnCount - 1));
}

QModelIndex TqvTreeModel::IndexOf(const TqvNode* ANode, int AColumn) const {
  // An invalid index is Qt's way of naming the root, and NodeOf turns it back into the ultra root.
  // Detached nodes get one as well, since no view can address them.
  if (!ANode || ANode == FRoot || ANode->Row < 0) return {};
  return createIndex(ANode->Row, AColumn, const_cast<TqvNode*>(ANode));
}

TqvNode* TqvTreeModel::NodeOf(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return FRoot;
  Q_ASSERT(AIndex.model() == this);
  return static_cast<TqvNode*>(AIndex.internalPointer());
}

void TqvTreeModel::SetColumnCount(int ACount) {
  const TChanging changing(FChanging);
  // The model keeps at least one column, as only column 0 carries children and check boxes.
  const int count = std::max(ACount, 1);
  if (count > FColumnCount) {
    // Growing from 3 to 5 columns announces 3 to 4. FColumnCount may change only between the begin
    // and end calls, when views expect it.
    beginInsertColumns({}, FColumnCount, count - 1);
    FColumnCount = count;
    endInsertColumns();
  } else if (count < FColumnCount) {
    beginRemoveColumns({}, count, FColumnCount - 1);
    FColumnCount = count;
    endRemoveColumns();
  }
  while (FCaptions.size() > FColumnCount) FCaptions.removeLast();
  while (FHints.size() > FColumnCount) FHints.removeLast();
}

void TqvTreeModel::SetColumnCaption(int AColumn, const QString& ACaption) {
  if (AColumn < 0 || AColumn >= FColumnCount) return;
  while (FCaptions.size() <= AColumn) FCaptions.append(QString());
  // The list grows only as far as captions are set, padded with empty ones; reading past its end
  // gives an empty caption.
  FCaptions[AColumn] = ACaption;
  emit headerDataChanged(Qt::Horizontal, AColumn, AColumn);
}

QString TqvTreeModel::ColumnCaption(int AColumn) const { return FCaptions.value(AColumn); }

void TqvTreeModel::SetColumnHint(int AColumn, const QString& AHint) {
  if (AColumn < 0 || AColumn >= FColumnCount) return;
  while (FHints.size() <= AColumn) FHints.append(QString());
  FHints[AColumn] = AHint;
  emit headerDataChanged(Qt::Horizontal, AColumn, AColumn);
}

QString TqvTreeModel::ColumnHint(int AColumn) const { return FHints.value(AColumn); }

QModelIndex TqvTreeModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  if (ARow < 0 || AColumn < 0 || AColumn >= FColumnCount) return {};
  // Children hang below column 0 only, as Qt's views expect; rowCount and hasChildren answer the
  // same way for other columns.
  if (AParent.isValid() && AParent.column() != 0) return {};
  const TqvNode* parent = NodeOf(AParent);
  if (static_cast<std::size_t>(ARow) >= parent->Children.size()) return {};
  return createIndex(ARow, AColumn, parent->Children[static_cast<std::size_t>(ARow)]);
}

QModelIndex TqvTreeModel::parent(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return {};
  return IndexOf(NodeOf(AIndex)->Parent);
}

int TqvTreeModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.isValid() && AParent.column() != 0) return 0;
  return static_cast<int>(NodeOf(AParent)->Children.size());
}

int TqvTreeModel::columnCount(const QModelIndex&) const { return FColumnCount; }

bool TqvTreeModel::hasChildren(const QModelIndex& AParent) const {
  if (AParent.isValid() && AParent.column() != 0) return false;
  return HasChildren(NodeOf(AParent));
}

bool TqvTreeModel::canFetchMore(const QModelIndex& AParent) const {
  // FFetching stops a second fetch from starting while the handler adds rows and the views react
  // to them.
  if (FFetching || FChanging > 0 || !OnInitChildren || (AParent.isValid() && AParent.column() != 0)) return false;
  const TqvNode* node = NodeOf(AParent);
  return node->HasChildren && node->Children.empty();
}

void TqvTreeModel::fetchMore(const QModelIndex& AParent) {
  if (!canFetchMore(AParent)) return;
  TqvNode* node = NodeOf(AParent);
  FFetching = true;
  // Called by the views: a failing loader is reported, never thrown into Qt.
  qvExcBoundary::RunGuarded([&] { OnInitChildren(node); });
  // Reached after a failed load too, because the guard does not let the exception out; otherwise
  // no node could fetch again.
  FFetching = false;
  // A node that turned out empty loses its expander, and canFetchMore then declines it, so views
  // do not keep asking.
  if (node->Children.empty()) SetHasChildren(node, false);
}

QVariant TqvTreeModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  TqvNode* node = NodeOf(AIndex);
  switch (ARole) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      QString text;
      // Asked while views paint and lay out: a failure is reported after the event.
      if (OnGetText) qvExcBoundary::RunGuardedDeferred([&] { OnGetText(node, AIndex.column(), text); });
      return text;
    }
    case Qt::CheckStateRole:
      if (AIndex.column() == 0 && node->CheckBox) return static_cast<int>(node->CheckState);
      return {};
    default: {
      // Roles the model does not handle itself go to OnGetData; without a handler the invalid
      // value lets the view use its default.
      QVariant value;
      if (OnGetData) qvExcBoundary::RunGuardedDeferred([&] { OnGetData(node, AIndex.column(), ARole, value); });
      return value;
    }
  }
}

bool TqvTreeModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
  if (!AIndex.isValid()) return false;
  TqvNode* node = NodeOf(AIndex);
  if (ARole == Qt::CheckStateRole) {
    if (AIndex.column() != 0 || !node->CheckBox) return false;
    SetCheckState(node, static_cast<Qt::CheckState>(AValue.toInt()));
    return true;
  }
  if (ARole != Qt::EditRole || !OnNewText) return false;
  // Becomes true only if the handler returns normally, so a rejected value reports failure and
  // sends no change signal.
  bool ok = false;
  qvExcBoundary::RunGuarded([&] {
    OnNewText(node, AIndex.column(), AValue);
    ok = true;
  });
  if (ok) emit dataChanged(AIndex, AIndex);
  return ok;
}

bool TqvTreeModel::setItemData(const QModelIndex& AIndex, const QMap<int, QVariant>& ARoles) {
  // Qt's own version calls setData once per role, which would separate the text from its typed
  // value, so an edit is handled as one step here.
  if (!ARoles.contains(Qt::EditRole)) return QAbstractItemModel::setItemData(AIndex, ARoles);
  // The typed value is not a role the model stores: it lives only while the new text is
  // handled, so a later plain edit never sees a stale one.
  FEditValue = ARoles.value(qvEditValueRole);
  const bool ok = setData(AIndex, ARoles.value(Qt::EditRole), Qt::EditRole);
  FEditValue = QVariant();
  return ok;
}

Qt::ItemFlags TqvTreeModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  bool editable = FEditable;
  if (editable && OnCanEdit) {
    // A cell whose check fails is not editable; the failure is reported after the event.
    const bool answered = qvExcBoundary::RunGuardedDeferred([&] { editable = OnCanEdit(NodeOf(AIndex), AIndex.column()); });
    // A check that threw may already have set its answer, so the answer counts only if the call
    // completed.
    editable = answered && editable;
  }
  if (editable) f |= Qt::ItemIsEditable;
  if (AIndex.column() == 0 && NodeOf(AIndex)->CheckBox) {
    f |= Qt::ItemIsUserCheckable;
    if (FAutoTristate) f |= Qt::ItemIsAutoTristate;
  }
  return f;
}

QVariant TqvTreeModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FColumnCount) return {};
  if (ARole == Qt::DisplayRole) return FCaptions.value(ASection);
  if (ARole == Qt::ToolTipRole) {
    const QString hint = FHints.value(ASection);
    // An empty hint is returned as no value, so the header shows no tooltip for it.
    return hint.isEmpty() ? QVariant() : QVariant(hint);
  }
  return {};
}
