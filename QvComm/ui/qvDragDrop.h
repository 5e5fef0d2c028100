// Data exchanged through drag-and-drop and the clipboard, with other programs and
// between the program's own windows: file lists, plain text and the program's own
// formats (private MIME types, each holding a fixed-size record). A data object is the
// QMimeData of a drop or of the clipboard.
//
// File lists travel as "text/uri-list" of local files. A cut of files is marked the way
// desktop file managers read it: "x-special/gnome-copied-files" ("copy" or "cut", then
// one URI a line) and, for a cut, "application/x-kde-cutselection" holding "1"; a plain
// uri list is a copy.
//
// Blocks come from other programs and are taken as they are: a reader never reaches
// past a block's end, and a block shorter than the size asked is refused.
// Main thread only: the clipboard and drag-and-drop belong to the thread of the windows.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

class QMimeData;

/// What a paste or drop of files does with them.
enum TDropEffect : int { deCopy = 1, deMove = 2 };

/// A reader of one block of a data object (valid for the time of the call).
using TBlockReader = std::function<void(const QByteArray& ABlock)>;

struct TDnDUtils {
  static inline const QString UriListFormat = QStringLiteral("text/uri-list");
  static inline const QString GnomeCopiedFilesFormat = QStringLiteral("x-special/gnome-copied-files");
  static inline const QString KdeCutSelectionFormat = QStringLiteral("application/x-kde-cutselection");

  /// Calls AReader with the block of AFormat when ADataObject holds that format; false
  /// (and no call) otherwise.
  static bool ReadGMBofDO(const QMimeData* ADataObject, const QString& AFormat, const TBlockReader& AReader);
  /// Puts AFiles, in order, into AData as a uri list; empty names are skipped.
  static void WriteFileList(QMimeData& AData, const QStringList& AFiles);
  /// Replaces the clipboard's content by AFiles, to be copied (ACopy) or moved by the
  /// program that pastes them.
  static void FilesToClipBoard(const QStringList& AFiles, bool ACopy);
  /// Move when ADataObject carries a cut mark, else copy.
  static TDropEffect PreferredDropEffect(const QMimeData* ADataObject);
  /// Adds the pieces of ADataObject's text to AStrings: the text is cut at tabs and line
  /// ends (CR, LF, CR LF), empty pieces are dropped and reading stops at the first zero
  /// character. False when there is no text.
  static bool GetStringsFromDataObject(const QMimeData* ADataObject, QStringList& AStrings);
  /// Adds the local files of ADataObject's file list to AFiles, in order. False when it
  /// holds no local file.
  static bool GetFilesFromDataObject(const QMimeData* ADataObject, QStringList& AFiles);
  /// Copies the first ASize bytes of the block of AFormat to ADest. False, and nothing
  /// copied, when the format is absent or its block is shorter than ASize.
  static bool GetDataFromDO(const QMimeData* ADataObject, const QString& AFormat, qsizetype ASize,
                            void* ADest);
  /// The first line of the clipboard's text that is not blank, trimmed; ADefault when
  /// there is none.
  static QString GetFirstLineFromClipBoard(const QString& ADefault = {});
};

/// The clipboard: the system's, which needs no opening here.
struct TClipboardHelper {
  /// The first of AFormats, in order, that the clipboard holds; false when none.
  static bool HasOneOfFmt(const QStringList& AFormats, QString& AFormat);
  /// Calls AReader with the clipboard's block of AFormat; false (and no call) when the
  /// clipboard does not hold it.
  static bool ReadCBData(const QString& AFormat, const TBlockReader& AReader);
  /// Copies the first ASize bytes of the clipboard's block of AFormat to ABuffer; false,
  /// and nothing copied, when it is absent or shorter.
  static bool GetBuffer(const QString& AFormat, void* ABuffer, qsizetype ASize);
  /// Replaces the clipboard's content by a copy of ASize bytes of ABuffer under AFormat.
  static void SetBuffer_(const QString& AFormat, const void* ABuffer, qsizetype ASize);
  /// The clipboard's data object; EVerifyException "Get IDataObject from Clipboard
  /// failed!" when the platform gives none.
  static const QMimeData* GetDataObject();
};
