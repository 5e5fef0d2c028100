// Background commands: what a window asks the background engine to do (TBackCommand),
// what the engine reports back while it works (TCmdProgress), and the messages that
// carry them. A command is built on the main thread and, once dispatched, belongs to the
// engine; a progress report is built on the engine's worker and belongs to the window
// that receives it.
#pragma once

#include "base/qvVariant.h"
#include "bus/qvGenMsg.h"
#include "tlMetaRS.h"
#include "tlUniRowId.h"

#include <QString>

#include <cstdint>
#include <memory>

/// Progress of a command, to its reply window: a generic message (parameters handed
/// over) with "ProgObj", the TCmdProgress, which the handler takes.
constexpr std::uint32_t AM_CmdProgress = 0x837C;
/// Results of a command, to its reply window (posted): WParam one TCmdRstRec when
/// LParam is 0, a TqvList of them (owning its items) when LParam is 1.
constexpr std::uint32_t AM_BgCmdRst = 0x8381;
/// The file-information bases' settings changed: to "MainBgEng".
constexpr std::uint32_t AM_FibCfgChanged = 0x849E;

/// What a background command does; the codes are fixed.
enum TBackCmdType : std::uint8_t {
  bctUnknown = 0,
  bctRebuildFIB = 1,
  bctRefreshFIB = 2,
  bctFileSearch = 3,
  bctFullTextSearch = 4,
  bctResetSyncedHostMAV = 5,
  bctResetSyncedCmntMAV = 6,
  bctSearchSimilarNode = 11,
  bctSearchSimilarFile = 12,
  bctSearchByCreation = 21,
  bctSearchByUpdation = 22,
  bctSearchWithAttachment = 23,
  bctSearchKenbaseAnchor = 24,
  bctGroupByAuthor = 25,
  bctGroupBySource = 27,
  bctGroupByUserField = 28,
  bctStopCommand = 31,
  bctDebugCommand = 96,
};

/// Where a command is in its work.
enum TCmdStage : std::uint8_t {
  csTotalBegin = 1,
  csSectionBegin = 2,
  csDataProcessed = 3,
  csSectionEnd = 4,
  csTotalEnd = 5,
  csCanceled = 6,
};

/// The progress of a command at stage 6: why it stopped.
constexpr std::int32_t kBgStopCanceled = -1;
constexpr std::int32_t kBgStopRstCap = -2;
constexpr std::int32_t kBgStopFailed = -99;

/// Scope markers in TBackCommand::SpecNode: every docbase, every drive of this computer
/// (the empty GUID stands for the notebase).
extern const TGuid DBID_AllDocbases;
extern const TGuid DBID_AllDrives;

/// One background command. Main thread until dispatched; then the engine's.
class TBackCommand {
 public:
  TBackCommand(TBackCmdType ACmdType, const QString& ACmdLine, const THandle& ARstRcvHandle);

  std::uint32_t CmdId = 0;  // given by the engine
  TBackCmdType CmdType;
  QString CmdLine;
  /// The window that gets progress and results; required for every type but 1 and 2.
  THandle RstRcvHandle;
  QString Sender;
  TNodeScope NodeScope = nsUnknown;
  TUniRowId SpecNode;
  QString InThisPath;
  bool IncSubFolder = false;
  QString ExtList;

  /// Hands ACmd to the engine (TMainBgEngine::DispBackCmd); its id, 0 when refused.
  static std::uint32_t DispBackCmd(std::unique_ptr<TBackCommand> ACmd);
  /// Whether this (new) command may cancel a queued or running command of AOtherType.
  /// A type without rules raises the unhandled case "CmdType = %s".
  bool CanIntr(TBackCmdType AOtherType) const;
  /// "CmdId=%d, CmdType=%s" and the fields that are set.
  QString ToString() const;
  /// Every node, or every docbase.
  bool IsSrchAllDocbase() const;
  /// Stop All: type 31 with an empty command text.
  bool IsStopAll() const { return CmdType == bctStopCommand && CmdLine.isEmpty(); }

  /// The caption of a type; a code without one gives its number.
  static QString TypeCaption(int ACmdType);
  /// The caption of a node scope; a code without one gives its number.
  static QString ScopeCaption(int ANodeScope);

 private:
  friend class TMainBgEngine;
  /// Set on the main thread when dispatched: whether a reply window was given. The
  /// worker never reads the window itself.
  bool FHasRcvWnd = false;
};

/// One progress report. Built by the engine, freed by the receiver (shared: the message
/// that carries it frees it when nobody takes it).
class TCmdProgress : public IInterface {
 public:
  std::uint32_t CmdId = 0;
  TBackCmdType CmdType = bctUnknown;
  TCmdStage Stage = csTotalBegin;
  std::int32_t Progress = 0;
  QString ProgDesc;
  std::int64_t ElapseMS = 0;
  /// A file search's section begin and a file-index refresh's section end: how far the
  /// drive's index can be trusted (a TFibTrust code, 0 unknown) and the volume's mount
  /// path, as the user reads the volume's name.
  std::uint8_t FibTrust = 0;
  QString FibVolume;

  QString ToString() const;
  /// Only for a failed command (Progress -99): logs ToString as a warning and shows
  /// the failure box with AOrigMsg.
  void PromptCheckLog(const QString& AOrigMsg) const;
  /// The report a handler of AM_CmdProgress received (null when the message holds none).
  static std::shared_ptr<TCmdProgress> FromMsg(const TMessage& AMsg);

  static QString StageCaption(int AStage);
};
