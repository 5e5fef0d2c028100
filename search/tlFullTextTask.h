// The background engine's text tasks over the docbases: the full-text search (type 4)
// with its walk over a docbase tree that follows kenbase anchors into other docbases,
// the matching of one node's stored texts against the command, and the resets of the
// text stores' synchronisation (types 5 and 6). The tree statement and the anchor rule
// are shared with the other walking searches.
//
// A walk reads the tree of one docbase on its text store's read-only connection, grouped
// by the store's bags, asks each node's docbase and comment text records (refreshed
// where they are behind) and delivers a result per matching node; an anchor to a kenbase
// is followed by walking that kenbase in turn. An anchor to a docbase walked whole in
// this command, or to a sub-tree walked, is not followed, so kenbases that anchor each
// other (or themselves) end; a docbase of which only a sub-tree was walked is still
// walked whole when anchored so, and no node is reported twice. Only a complete walk of
// a whole docbase, not stopped, confirms its stores' synchronisation.
//
// Threads: the tasks run on the engine's worker; RegisterTasks on the main thread.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <map>
#include <set>
#include <unordered_set>

#include "tlUniRowId.h"

class TBackCommand;
class TMainBgEngine;

namespace tlFullTextTask {

/// What one command has walked of one docbase.
struct TWalked {
  bool Whole = false;                      // a walk of the whole docbase has begun
  bool Readied = false;                    // its stores were readied for this command
  std::set<std::int32_t> Roots;            // roots of the sub-tree walks begun
  std::unordered_set<std::int32_t> Nodes;  // every node read so far (when tracked)
};
/// The docbases of one command by their GUID text (DocbaseKey). Every walking task keeps
/// one per command, so that docbases anchoring each other end.
using TVisited = std::map<QString, TWalked>;

/// Whether an anchor to the node ARoot (0: the whole docbase) of the docbase AKey leads
/// only where this command has walked or is walking: the whole docbase, or a sub-tree
/// whose root was begun or read (a node read belongs to a walk that reads all of its
/// sub-tree).
bool WalkedAlready(const TVisited& AVisited, const QString& AKey, std::int32_t ARoot);

/// Registers the tasks of types 4, 5 and 6 with the engine.
void RegisterTasks();

/// Type 4: the full-text search over the command's scope.
void FullTextSearch(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// The docbase part of a full-text search: every docbase when the command searches all
/// of them, else the command's node or docbase.
void FullTextSearch_InDTB(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// The file part of a full-text search: the file search over the command's drives.
void FullTextSearch_InFIB(TMainBgEngine& AEngine, TBackCommand& ACmd);

/// A tree statement from ATemplate (empty: "SUBTREE_BY_ID") with the extra columns
/// AXFld (outer and anchor part) and AXFld2 (recursive part) and the root ARootRowId:
/// the sub-tree of that node, or for 0 every root of the docbase but the recycle bin.
QString _PrepareRecursiveSQL(const QString& ATemplate, const QString& AXFld, const QString& AXFld2,
                             std::int32_t ARootRowId);
/// Whether the command's matcher matches the texts of the records given (each may be
/// null or empty): the docbase record's summary and body, the file name, the comment
/// record's label and postil. No text at all never matches.
bool MatchInTextRec(TMainBgEngine& AEngine, const std::uint8_t* ADocRec, QStringView AFileName,
                    const std::uint8_t* ACmntRec);
/// The anchor rule: the docbase a walk steps into from a node of type ANodeType with
/// extra data AXData, or none. Only kenbase anchors (23) are followed, and only when the
/// command searches every docbase or a sub-tree; the target is the anchor's RefUri (an
/// unreadable one is logged and not followed).
std::optional<TUniRowId> _CanStepIntoDB(const TBackCommand& ACmd, int ANodeType, const QString& AXData);

/// Type 5: every docbase's text store checks all its nodes at the next search.
void ResetSyncedHostMAV(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Type 6: the comment text store of the disk paths checks all its rows at the next
/// search.
void ResetSyncedCmntMAV(TMainBgEngine& AEngine, TBackCommand& ACmd);

}  // namespace tlFullTextTask
