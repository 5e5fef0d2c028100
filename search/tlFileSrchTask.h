// The background engine's tasks over the file-information bases (FIBs): the file
// search by name, comment, type and folder (type 3, and the file part of a full-text
// search), the rebuild and the refresh of the FIBs (types 1 and 2) and the debug export
// (type 96); the filters a file search uses; and the look-up of a file by inode that
// the storage layer asks for (IFileInfoBaseSvc).
//
// The open FIBs are the engine's (TFibState, at most one per drive letter slot), kept
// from the first command that needs one until their drive is deselected or the engine
// is freed. A search visits the entries of a FIB in stored order and delivers one result
// per suitable entry that passes the filters, each filter a binary search in a sorted
// array; a search by name visits only the entries whose folded names may hold its terms
// (and those with a comment), found in the FIB's index of names (tlFibNames). A result's
// part P is its folder, built from the parent chain (kept with that index while the FIB
// does not change), so that completing it can confirm the path by inode and device.
//
// Paths: a command names folders either by an absolute path or in the "X:" form of a
// drive letter slot ("K:", "K:\docs"); both go through qvVolume (the volume of the
// longest mount path that holds the path, compared component by component and
// case-sensitively), and a drive root is the volume's mount path.
//
// Threads: the tasks on the engine's worker; RegisterTasks and the look-up service on
// the main thread. The worker holds TFibState::Lock whenever it uses the list or a FIB,
// and marks its long steps busy (opening, readying, refreshing, saving or exporting an
// index, collecting folders, filling the comment mapping, deleting libraries): a
// look-up then answers "cannot tell" at once. Only a search's walk over the entries is
// not marked: a look-up waits briefly for the lock, which the walk lets go between
// entries while a look-up waits. Deleting the libraries of unenrolled drives from the
// main thread takes the lock too (never while a walk is paused) and closes those the
// engine still has open.
#pragma once

#include <QChar>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tlSearchIntf.h"

class TBackCommand;
class TFileInfoBase;
class TMainBgEngine;
class TSqlDatabase;

/// The extension filter of a file search: a sorted set of the 16-bit extension hashes
/// that FIB entries carry (Hash16 of the lower-case extension without its dot).
class TExtHashArray {
 public:
  /// Sorts the hashes added and drops repeats.
  void Initialize();
  /// Fills the set from AExtList (items split at ";"; see the unit's description of
  /// FillExt in the source); group tokens ("<msw>") are read from ANoteBase.
  void FillExt(const QString& AExtList, TSqlDatabase& ANoteBase);
  bool Exists(std::uint16_t AHash) const;
  /// Whether the extension of the file name AFileName is in the set.
  bool Exists(const QString& AFileName) const;
  void Clear() {
    ExtHashArr.clear();
    FActive = false;
  }
  bool IsEmpty() const { return ExtHashArr.empty(); }
  /// Whether FillExt was given an item: a list whose items name no known extension
  /// filters everything out rather than nothing.
  bool IsActive() const { return FActive; }
  /// The hash of one extension item as a user types it: trimmed, one leading "."
  /// dropped, lower-cased; 0 for an empty item.
  static std::uint16_t HashOfItem(const QString& AItem);

  std::vector<std::uint16_t> ExtHashArr;

 private:
  bool FActive = false;
};

/// A sorted set of 64-bit file reference numbers (inodes).
class TRowIdDynArray {
 public:
  void Add(std::uint64_t ARefNo) { RefNoArr.push_back(ARefNo); }
  /// Sorts the numbers added and drops repeats.
  void Initialize();
  bool Exists(std::uint64_t ARefNo) const;
  void Clear() { RefNoArr.clear(); }
  bool IsEmpty() const { return RefNoArr.empty(); }
  /// Writes one number per line.
  void SaveToFile(const QString& AFileName) const;

  std::vector<std::uint64_t> RefNoArr;
};

struct TFileCmntMapping {
  std::uint64_t FileRefNo;
  std::int32_t PathId;
};

/// The commented entries of one FIB: reference number to comment path id, sorted by the
/// reference number.
class TFileCmntMappingDynArray {
 public:
  /// Fills the mapping with "SQL_FibCmntList" for the FIB AFibGuid (bound) on ANoteBase.
  void Fill(TSqlDatabase& ANoteBase, const QString& AFibGuid);
  /// The path id of ARefNo, 0 when the entry has no comment.
  std::int32_t Exists(std::uint64_t ARefNo) const;
  void Clear() { Items.clear(); }
  bool IsEmpty() const { return Items.empty(); }

  std::vector<TFileCmntMapping> Items;
};

/// The engine's file-information bases and the filters of the running file search.
struct TFibState {
  TFibState();
  ~TFibState();
  TFibState(const TFibState&) = delete;
  TFibState& operator=(const TFibState&) = delete;

  /// Held by the worker while it uses FFibList or a FIB, and by the main thread's
  /// look-ups and deletions.
  std::timed_mutex Lock;
  /// Main-thread callers waiting for Lock: a search lets it go between entries while
  /// this is set.
  std::atomic<int> Waiters{0};
  /// The worker is in a long step while holding (or taking) Lock: look-ups answer
  /// "cannot tell" without waiting. Set before Lock is taken.
  std::atomic<int> Busy{0};
  /// A search has let go of Lock between two entries for waiting look-ups and goes on
  /// with its FIB afterwards: meanwhile the list and its FIBs are read, never changed.
  std::atomic<bool> Paused{false};

  std::vector<std::unique_ptr<TFileInfoBase>> FFibList;
  TExtHashArray FEdtExtHash;
  TRowIdDynArray FExcFolderArr;
  TRowIdDynArray FInFolderArr;
  TFileCmntMappingDynArray FFileCmntArr;
};

namespace tlFileSrchTask {

/// Registers the tasks of types 1, 2, 3 and 96 with the engine and the inode look-up
/// service with tlSearchIntf.
void RegisterTasks();
/// Undoes RegisterTasks (tests).
void UnregisterTasks();

/// Type 3 as the whole command (AWholeCmd: stage 1 and the total end), or the file part
/// of a full-text search (type 4: part G set, no stage 1 or total end).
void SearchInFIB(TMainBgEngine& AEngine, TBackCommand& ACmd, bool AWholeCmd);
/// Types 1 and 2.
void RefreshFileInfoBase(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Type 96: every open FIB exported as text into "AppData/Debug" of the program folder.
void ExecDebugCmd(TMainBgEngine& AEngine, TBackCommand& ACmd);

/// The FIB of drive ALetter from the engine's list, created, added and opened on first
/// use (raises when the notebase lists no FIB of that drive on this computer). The
/// caller holds the state's lock.
TFileInfoBase* _PrepFileInfoBase(TMainBgEngine& AEngine, QChar ALetter, bool AToPrepForSrch);
/// Resolves the command's folder restriction: its reference number (0 when it cannot
/// be resolved), filling FInFolderArr with the folder and its sub-folders when the
/// command includes them. ALetter gets the drive and AIsRoot whether it is the root.
/// The caller holds the state's lock.
std::uint64_t PrepValidFolderList(TMainBgEngine& AEngine, const TBackCommand& ACmd, QChar& ALetter,
                                  bool& AIsRoot);

/// Where a path of a command lies: its letter slot and its absolute path ("X:" forms
/// mapped into the volume's mount path; an optional "\\?\" prefix dropped). False when
/// no volume with a letter slot holds it.
bool ResolveSrchPath(const QString& APath, QChar& ALetter, QString& AAbsPath);

/// The engine's part of a prepared command: FIBs of drives no longer in ASelected are
/// saved and dropped from the list.
void DropDeselectedFibs(TMainBgEngine& AEngine, const QString& ASelected);
/// The engine's part of a command's release: every open FIB saved, the filters emptied.
void ReleaseFibs(TMainBgEngine& AEngine);

}  // namespace tlFileSrchTask
