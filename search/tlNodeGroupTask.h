// The background engine's node-listing tasks over the docbases: the similar-node search
// (type 11) and the similar-file search (type 12), which score nodes and their stored
// files against a description rather than matching words, and the predefined grouped
// lists (types 21 to 25, 27 and 28): nodes by age, nodes with attachments, the kenbase
// anchors of the notebase, and nodes by author, by source and by user-field value.
//
// Every task walks a docbase or sub-tree with a tree statement and follows kenbase
// anchors as the full-text search does (tlFullTextTask's anchor rule and its per-command
// record of the docbases walked, so docbases anchoring each other end). Each qualifying
// node is delivered as a result whose group text names the group the search pane puts
// it under. A docbase named by the command that cannot be opened fails the command with
// its name; one reached through an anchor is logged and skipped.
//
// Threads: the tasks run on the engine's worker; RegisterTasks and SetNowSource on the
// main thread while no command runs.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "base/qvTypes.h"

class TBackCommand;
class TMainBgEngine;

namespace tlNodeGroupTask {

/// Registers the tasks of types 11, 12, 21 to 25, 27 and 28 with the engine.
void RegisterTasks();

// ---- Similar nodes and files.

/// The terms of a similar-node command: title, author, remark (kept, not scored).
struct TSimNodeTerms {
  QString Title, Author, Remark;
};
/// The terms of a similar-file command: file title, size in bytes (0: not scored),
/// extension without the dot.
struct TSimFileTerms {
  QString Title;
  std::int64_t Size = 0;
  QString Ext;
};
/// The command text's terms in order, trimmed and lower-cased, whatever their operator;
/// missing terms are empty. A fourth term fails ("parse_simnode_sc", "parse_simfile_sc");
/// so does a size term that is not a number.
TSimNodeTerms ParseSimNodeCmd(const QString& ACmdLine);
TSimFileTerms ParseSimFileCmd(const QString& ACmdLine);
/// A size term: a number (a decimal fraction allowed) with an optional last letter "B",
/// "K" or "M" in either case (factors 1, 1024, 1048576), truncated toward zero; empty
/// gives 0. Anything else raises EConvertError. Held in 64 bits: "3000M" and more stay
/// exact.
std::int64_t ParseSizeTerm(const QString& ATerm);

/// The node score: the mean of the title part and the author part (a part is left out
/// when its term is empty, is 0 for an empty candidate text, else the similarity ratio
/// of the term and the candidate lower-cased); 0 when no part is scored.
double _Similarity(const TSimNodeTerms& ATerms, const QString& ATitle, const QString& AAuthor);
/// The file score: parts title, size (left out for a size term 0; else
/// 1 - |size - term| / term, and 0 for a file of size 0 or below 0) and extension.
double Similarity(const TSimFileTerms& ATerms, const QString& ATitle, std::int64_t ASize, const QString& AExt);
/// The bucket of a score: ">90%", ">70%", ">50%" above those marks, ">30%" above 0.3;
/// empty (not reported) at or below 0.3.
QString _SimGroupId(double AScore);

/// Type 11 and type 12 over the command's scope.
void SearchSimNode(TMainBgEngine& AEngine, TBackCommand& ACmd);
void SearchSimFile(TMainBgEngine& AEngine, TBackCommand& ACmd);

// ---- Predefined grouped lists.

/// The local "now" of the age buckets; null: the system clock. A test seam.
using TNowSource = std::function<TDateTime()>;
void SetNowSource(TNowSource ASource);
/// The age bucket of the local time ATime seen from ANow: "More than one year" before
/// ANow minus 12 calendar months, "Last Year" before minus 1 month, "Last Month" before
/// minus 7 days, else "Last Week" (a time exactly on a limit is in the newer bucket).
QString AgeBucket(TDateTime ATime, TDateTime ANow);

/// Types 21 (creation) and 22 (latest update, comments included): whole docbases.
void PDS_CreateUpdateDate(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Type 23: nodes with at least one attachment.
void PDS_WithAttachment(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Type 24: the kenbase anchors of the whole notebase, not followed.
void PDS_IsAnchor(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Types 25 and 27: nodes grouped by their trimmed author or source.
void PDS_Author(TMainBgEngine& AEngine, TBackCommand& ACmd);
void PDS_Source(TMainBgEngine& AEngine, TBackCommand& ACmd);
/// Type 28: nodes once per filled user field, grouped by docbase, field and value.
void PDS_CustField(TMainBgEngine& AEngine, TBackCommand& ACmd);

}  // namespace tlNodeGroupTask
