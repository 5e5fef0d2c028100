// TFileImpWriter: the database side of one folder import run of the import window
// (TFileImportForm walks the mapping rows and hands each row here). For one row it
// decides what changed since the last import, and writes, inside one short transaction
// of the target docbase, the node (title, type, icon, order, extra data) and the body
// (the file loaded by its import style), restoring the row when anything fails.
//
// What an import leaves with a body (TB_BLOB.FC_XDATA): "OrigSize", the file size as
// 64-bit decimal text, and "OrigLWT", the file's last write time in UTC as
// "yyyy-mm-dd hh:nn:ss.zzz". The next run compares both in UTC at millisecond
// precision, so neither large files nor the autumn hour of local time make a file look
// changed (or unchanged) when it is not.
//
// Made for one run and freed with it; main thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/qvTypes.h"

class TDocbaseBM;
class TSqlRequest;
struct THtmlText;
struct TMappingRec;

class TFileImpWriter {
 public:
  /// The default import style of an extension (0 when it has none).
  using TDefStyleFunc = std::function<int(const QString& AExt)>;
  /// How long a web page may take to load and save, in ms.
  static constexpr int kBrowserWaitMS = 120000;

  /// Prepares the run's two statements on ATarget's database ("CRN_FileImpIns" and
  /// "CRN_FileImpUpd" of its statement cache). A file is read only where it lies inside
  /// the folder ARootFolder (the start folder, by its path's bytes; empty: anywhere),
  /// whatever links lead to it.
  TFileImpWriter(TDocbaseBM& ATarget, TDefStyleFunc ADefStyle, const QByteArray& ARootFolder = {});
  ~TFileImpWriter();
  TFileImpWriter(const TFileImpWriter&) = delete;
  TFileImpWriter& operator=(const TFileImpWriter&) = delete;

  // ---- What changed
  /// The node's title differs from the file name, or the style from the last import's.
  static bool SummaryChanged(const TMappingRec& ARec);
  /// The same, or the body's recorded size differs from the file's, or the file was
  /// written after the recorded time (or no time is recorded).
  static bool BodyChanged(const TMappingRec& ARec);
  /// "OrigSize" as stored, and as read back: 64-bit decimal text (an older negative
  /// 32-bit value reads as that number); nothing when absent or not a number.
  static QString OrigSizeText(std::int64_t ASize);
  static std::optional<std::int64_t> ReadOrigSize(const QString& ABlobXData);
  /// "OrigLWT" as stored (UTC, "yyyy-mm-dd hh:nn:ss.zzz") and read back as ms since
  /// 1970; nothing when absent or not a time.
  static QString OrigLWTText(std::int64_t AUtcMS);
  static std::optional<std::int64_t> ReadOrigLWT(const QString& ABlobXData);

  // ---- Writing one row
  /// Writes what changed of ARec (a row with style 1 to 10 whose parent node is
  /// AParentNodeId and whose file is AFullName as shown, ANativeName as the file system
  /// names it; empty: AFullName's bytes) in one transaction; a node re-typed to one that
  /// holds no documents loses its children in it. On failure the transaction is rolled
  /// back, ARec restored and the exception raised again. Returns whether anything was
  /// written.
  bool _ImpOneFile_Import(TMappingRec& ARec, std::int32_t AParentNodeId, const QString& AFullName,
                          const QByteArray& ANativeName = {});
  /// Inserts or updates the node of ARec; ARec takes the written title, type and icon.
  void _WriteNode(TMappingRec& ARec, std::int32_t AParentNodeId);
  /// Stores the body of ARec (or drops it for a type without one); AHadNode: the row
  /// had a node before this write.
  void _WriteBody(TMappingRec& ARec, bool AHadNode, const QString& AFullName, const QByteArray& ANativeName);
  /// Loads the file into the body blob by ARec's style. Only a regular file (after its
  /// links) inside the root folder is opened: a file gone, turned into something else or
  /// led elsewhere fails the row.
  void _LoadFileContent(TMappingRec& ARec, const QString& AFullName, const QByteArray& ANativeName = {});
  /// FC_AUTHOR and the digest (FN_DIGEST, a rich-text blob of keywords and description)
  /// of a node imported from a web page.
  void _SaveHtmlText(TRowId ANodeId, const THtmlText& AHtmlTxt);

 private:
  TDocbaseBM& FTarget;
  TDefStyleFunc FDefStyle;
  QByteArray FRoot;  // the canonical root folder; empty: no bound
  TSqlRequest* FInsReq = nullptr;
  TSqlRequest* FUpdReq = nullptr;
};
