// The program's contact points with the file system and the operating system: paths
// and file names, private temporary files, sizes and identities, volumes, the desktop
// actions (through IDesktopServices), the computer's identity, sleeping and throttling,
// the termination poll of long loops and bit fields. Routines are static members of
// TCU. Any thread, except the dialogs (SelSingleFile, SelectFolder, TryShowFileInfo,
// TrySendEmail), SetCompCapHint and ForceForegroundWindow: main thread only.
#pragma once

#include "base/qvTypes.h"
#include "base/qvVarRecHelper.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;
class QWidget;
class TqvGuard;

struct TCU {
  // Paths and file names.
  /// base joined with relative, "." and ".." resolved; an absolute relative stands
  /// alone; an empty result when longer than the system's path limit.
  static QString GetAbsolutePathEx(const QString& ABase, const QString& ARelative);
  /// GetAbsolutePathEx of the program folder and ARelative, without a trailing "/".
  static QString RelExeDir(const QString& ARelative);
  /// Every character invalid in a file name (0-31 and " * / : < > ? \ |) becomes "_".
  static QString AdjustForFileName(const QString& AName);
  /// Only valid characters, absolute; with AMustExist also existing.
  static bool IsValidFullPath(const QString& APath, bool AMustExist);
  static QString GetExtWoDot(const QString& AFileName, bool ALowerCase);
  /// The extension, dot included, equals AExt ignoring case; false for an empty AExt.
  static bool FileExtIs(const QString& AFileName, const QString& AExt);
  /// The file-name part of APattern (after the last "/") holds one "%s", filled with "",
  /// then " (1)", " (2)" ... until no file (AIsFolder false) or no folder (AIsFolder true)
  /// of that name exists; a "%s" in a folder's name is an ordinary text.
  static QString GetUniqueFileName(const QString& APattern, bool AIsFolder);
  /// With AIsFolder set: whether a folder (true) or a file (false) of that name exists;
  /// unset: checks for a folder, then a file, and sets AIsFolder.
  static bool PathExists(const QString& APath, std::optional<bool>& AIsFolder);
  /// The upper-case letter of an "X:" drive part, else the character 0.
  static QChar GetPathDrive(const QString& APath);
  /// "%s File(*.%s)|*.%s" with the extension upper-cased, then twice lower-cased; ""
  /// without an extension.
  static QString FilterOfExt(const QString& AFileName);
  /// A "|"-separated filter ("Text|*.txt|All|*.*") in Qt's form ("Text (*.txt);;All (*)").
  static QString QtFileFilter(const QString& AFilter);

  // Temporary files: a private 0700 folder of the user below the system temp folder;
  // files are created empty with O_EXCL, so no other process can pre-empt a name.
  static QString TempFolder();
  /// Creates "tmp_zv" + a number from 0 to 99,999,998 + AExtSource's extension (".tmp"
  /// without one); the file is deleted at AGuard's end when a guard is given.
  static QString GetTempFile(const QString& AExtSource = {}, TqvGuard* AGuard = nullptr);
  /// Creates "<base>_zv<n><ext>" of AFileName's adjusted base name and extension, the
  /// place filled as in GetUniqueFileName; "tmp_zv<n>.tmp" without a name. The name is
  /// reduced by StoredBaseName first, so a name from stored data stays in the folder.
  static QString GetExtTempFile(const QString& AFileName = {});
  /// The last element of a file name that may come from stored data: the part after the
  /// last "/" or backslash (a name written on another system), without leading dots and blanks.
  static QString StoredBaseName(const QString& AFileName);
  /// Whether AName (no folder) is a name the two functions above create: "tmp_zv<n><ext>"
  /// or "<base>_zv[ (n)]<ext>", the base not starting with a dot or blank and the
  /// extension empty or one dot with no further dot; either one followed by the work name
  /// of a database copy made onto it (".tmp_zv<n>", with "-journal", "-wal" or "-shm").
  /// Other programs' lock, swap and backup files of a file handed to them
  /// (".~lock.x_zv.doc#", ".x_zv.doc.swp") do not match.
  static bool IsOwnTempName(const QString& AName);
  /// The regular files (links not followed) of the private temporary folder with the
  /// program's own names (IsOwnTempName) that no other process holds open; each held one
  /// is logged and left out: another program may still work on it.
  static QStringList OwnTempFilesToRemove();
  /// Removes OwnTempFilesToRemove when the program ends. Returns the number removed.
  static int RemoveTempFilesAtEnd();
  /// Copies ASource over ADest through a new file in ADest's folder renamed over it: ADest
  /// keeps its old content until the new one is complete, and a failure (EInOutError)
  /// leaves it untouched.
  static void CopyFileOver(const QString& ASource, const QString& ADest);
  /// Copies a file, a link or a folder tree to ADest. Every file and link is made as a
  /// new entry beside its target and renamed over it, so an existing entry of that name
  /// is replaced, a link there too, and nothing is ever written through a link; a file
  /// keeps its permissions and last-write time; a link is made again as a link (never
  /// followed); a folder is created when missing (a link in its place is replaced) and
  /// its content copied into it. A folder that cannot be listed raises, as does the first
  /// other failure (EInOutError or the system's error), leaving what was copied before.
  /// Returns what was skipped: the pipes, sockets and devices met, which have no content,
  /// and links that lead to the very entry they would replace. It returns once the copy
  /// is on the disk, its names included (a failed sync raises).
  static QStringList CopyPath(const QString& ASource, const QString& ADest);
  /// Renames AFrom to ATo in one step. Without AReplace an existing ATo is never
  /// replaced (EEXIST). Returns 0 or the system's error code (EXDEV across file systems).
  static int RenamePath(const QString& AFrom, const QString& ATo, bool AReplace);
  /// Whether APath is APrefix or lies inside it, by whole path components and letter
  /// case ("/data2" is not inside "/data"); both are cleaned first.
  static bool IsPathPrefix(const QString& APrefix, const QString& APath);

  // File and volume facts. Sizes are 64-bit.
  /// The whole size; a missing file fails "The file or folder does not exists: %s",
  /// a file that cannot be opened raises the OS error with its name.
  static std::int64_t GetFileSize(const QString& AFileName);
  /// "%.2nKB", "%.2nMB", "%.2nGB" or "%.2nTB" of the size.
  static QString GetSizeDesc(std::int64_t ASize);
  /// The file reference number (inode) of a file or folder; 0 when it cannot be read.
  static std::uint64_t GetFileRefNo(const QString& APath);
  /// The serial of the volume in letter slot ADrive; EConvertError when there is none.
  static std::int32_t GetVolumeSerialNumber(QChar ADrive);
  /// Whether letter slot ADrive is a volume whose changes the program can follow.
  static bool IsJournalSupport(QChar ADrive);
  /// The regular file exists and can be opened for reading.
  static bool FileCanRead(const QString& AFileName);
  static bool DeleteFile(const QString& AFileName);
  /// Deletes a file or folder (folders with their content; links are removed, not
  /// followed), or moves it to the trash. Refuses (false) an empty, relative or root
  /// path. With AConfirm the user is asked first.
  static bool DelFileOrFolder(const QString& APath, bool AToRecycleBin, bool AConfirm);
  /// Appends the full paths of AFolder's files (not sub-folders) matching AMask, at most
  /// AMaxCount; returns the number added.
  static int AddFileList(QStringList& AList, const QString& AFolder, const QString& AMask, int AMaxCount);

  // Desktop actions.
  /// Who chose the program that ShellExecPath starts: a path from stored data (a node,
  /// a link, a received kenbase), or one the user configured in the options (open
  /// commands, post-exit commands).
  enum class TExecOrigin : std::uint8_t { eoStoredData, eoUserOptions };
  /// With AOpen and a path that is not a folder: opens it with its program. With
  /// AParams, a program the user configured is started with those arguments; a path
  /// from stored data is started only when it is a program (qvDesktopSvc::IsLaunchable)
  /// and the user confirms (declined: nothing starts, no error), and any other file is
  /// opened with its program, without the parameters. Without AOpen, or for a folder:
  /// shows it in the file manager. A failure raises (EVerifyException when no program
  /// is associated, else EqvException) with ARaiseOnError, else logs
  /// "ShellExecPath failed: %d, %s".
  static void ShellExecPath(const QString& APath, const QString& AParams = {}, bool AOpen = true,
                            bool ARaiseOnError = true, TExecOrigin AOrigin = TExecOrigin::eoStoredData);
  static void TryShowFileInfo(const QString& AFileName);
  static bool TryOpenURL(const QString& AUrl);
  /// Opens AText only when it is a web address (http or https, with a host); anything
  /// else (a local file, a script address) beeps. For addresses that come with data
  /// from elsewhere (a kenbase, a downloaded document).
  static bool TryOpenWebPage(const QString& AText);
  /// A new mail to AAddress with ASubject in the user's mail program.
  static void TrySendEmail(const QString& ASubject, const QString& AAddress);
  static bool IsValidEmail(const QString& AAddress);
  /// AFilter "|"-separated; "All Files(*.*)|*.*" is appended.
  static bool SelSingleFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder = {},
                            const QString& AInitialName = {});
  static bool SelectFolder(QString& AFolder, const QString& AStartFolder = {}, const QString& ATitle = {},
                           bool AIncludeFiles = false, const QString& AOkText = {});

  // Computer identity.
  /// The "QuorvMachineGuid" setting when it holds a usable GUID; else a GUID derived
  /// from the system's machine id (never the id itself); else a new random GUID, which
  /// is stored as the setting. Nothing outside the program folder is written.
  static TGuid GetMachineGuid();
  /// The same with the setting file and the system id file given (tests).
  static TGuid GetMachineGuid(const QString& ASettingsFile, const QString& AMachineIdFile);

  // Windows and objects.
  static bool ForceForegroundWindow(QWidget* AWindow);
  /// Whether the object still lives (the caller holds it through QPointer).
  template <class T>
  static bool IsObject(const QPointer<T>& AObject) {
    return !AObject.isNull();
  }
  /// Sets the caption ("text", "title" or "windowTitle" property, or the "text" of the
  /// object in the "ControlLabel" property) or the hint ("toolTip"); any other object
  /// raises "SetCompCapHint(%s)".
  static void SetCompCapHint(QObject* AComponent, const QString& AText, bool AsCaption);
  /// Pairs of component and text.
  static void SetCompCapHint(const TVarRecs& APairs, bool AsCaption);

  // Process set-up.
  /// Fixes the C library's heap thresholds at the top of the range its own sliding
  /// thresholds reach: blocks under 32 MiB come from the heap, and up to 64 MiB of
  /// freed heap stay with the process. The program loads and drops large sets of rows
  /// (tables, trees, search results) again and again; with the sliding thresholds each
  /// drop handed the memory back to the system and the next load paid a page fault for
  /// every page again: more than half of the time of loading 100,000 rows into the
  /// in-memory table. Called once by main() before any thread starts (benchmarks of
  /// the program's work call it too).
  static void TuneHeap();

  // Timing and polling.
  /// 0: yields and returns true; otherwise sleeps in slices of at most 100 ms; with
  /// ACheckTerminated returns false as soon as IsTerminated answers true.
  static bool Delay(int AMilliseconds, bool ACheckTerminated = false);
  /// A monotonic millisecond tick, always positive.
  static std::int64_t TickCount64();
  /// The throttle of deferred work: a positive stamp starts the timing (false); 0 is
  /// nothing to do (false); a negative stamp answers true (and becomes 0) once
  /// AInterval ms (100 for 0) have passed and no long work (TqvLongWork) is running.
  static bool NeedToDo(std::int64_t& AStamp, int AInterval);
  static bool NeedToDo(std::int64_t& AStamp, int AInterval, std::int64_t ANow);

  // Small value helpers.
  static void SwapVals(std::int32_t& A, std::int32_t& B);
  static std::int32_t Inc2(std::int32_t& AValue, std::int32_t AStep);
  using TForEachProc = std::function<void(const TVarRec& AElement, void* AUserData, bool& AStop)>;
  /// The index of the element at which AProc stopped; -1 when it never did.
  static int ForEach(const TVarRecs& AItems, void* AUserData, const TForEachProc& AProc);
  static std::uint32_t GetBinMask(int AShift, int ACount, bool APositive);
  static void SetBinBits(std::uint32_t& AWord, int AShift, int ACount, std::uint32_t AValue);
  /// Bit 0 bold, 1 italic, 2 underline, 3 strike-out.
  static int FontStylesToInt(const QFont& AFont);
  /// Sets the four styles of AFont from bits 0 to 3; higher bits are ignored.
  static void IntToFontStyles(int AValue, QFont& AFont);
};

/// The termination poll of a long loop, kept as a local: asks IsTerminated only on
/// every Interval-th call.
struct TTermCheck {
  std::int32_t Counter = 0;
  std::int32_t Interval = 1;
  bool Terminated = false;

  void SetAll(std::int32_t AInterval, std::int32_t ACounter = 0, bool ATerminated = false);
  bool CheckTerminated();
};
