// The desktop half of the system utilities: every action that hands something to the
// user's desktop (open a file or address, start a program, show a file in the file
// manager, properties, pickers, the trash) goes through one IDesktopServices, so
// that tests install a recording fake. Programs are started with an argument list,
// never through a shell. Main thread only (pickers and dialogs are modal).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

/// The failure of the last desktop request: an errno-style code (or errNoAssociation)
/// and its text.
struct TDesktopError {
  int Code = 0;
  QString Text;
};

class IDesktopServices {
 public:
  /// No program is associated with the file (the code callers warn about instead of failing).
  static constexpr int errNoAssociation = 1155;

  virtual ~IDesktopServices() = default;
  /// Opens a local file or folder with its associated program. Executables and
  /// .desktop files are refused: stored data must not decide alone that a program runs.
  virtual bool OpenFile(const QString& APath) = 0;
  /// Opens an address (web, mailto:) with the user's default program; file: addresses
  /// follow OpenFile's rule, and keep their anchor (#fragment) when they have one.
  virtual bool OpenUrl(const QUrl& AUrl) = 0;
  /// Starts AProgram detached with AArgs ("open with", restart, post-exit commands).
  virtual bool StartProgram(const QString& AProgram, const QStringList& AArgs) = 0;
  /// What became of an "open with" request.
  enum class TOpenWithResult { Started, Cancelled, Failed };
  /// Lets the user choose one of the installed applications for the file's type and
  /// opens the file with it: Started when a program was started with the file, Cancelled
  /// when the user chose none, Failed (LastError says why) otherwise.
  virtual TOpenWithResult OpenWith(const QString& APath) = 0;
  /// Shows the item selected in a file-manager window (the folder opened when the file
  /// manager cannot select).
  virtual bool ShowInFileManager(const QString& APath) = 0;
  /// Shows the item's properties.
  virtual void ShowProperties(const QString& APath) = 0;
  /// A file-open picker titled ATitle (empty: the default title); AFilter in Qt's form
  /// ("Text (*.txt);;All Files (*)"); the file must exist. True with AFileName set when a
  /// file was chosen.
  virtual bool SelectFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                          const QString& AInitialName, const QString& ATitle = QString()) = 0;
  /// A file-open picker for several files (all must exist); AFilter in Qt's form. True
  /// with AFileNames set when at least one file was chosen. By default the single-file
  /// picker, for services that have no other.
  virtual bool SelectFiles(QStringList& AFileNames, const QString& AFilter, const QString& AInitialFolder,
                           const QString& ATitle = QString()) {
    QString one;
    AFileNames.clear();
    if (!SelectFile(one, AFilter, AInitialFolder, QString(), ATitle) || one.isEmpty()) return false;
    AFileNames << one;
    return true;
  }
  /// A file-save picker; AFilter in Qt's form; ADefaultExt (no dot) is appended when the typed
  /// name has no extension. Asks before replacing an existing file unless AConfirmReplace is
  /// false (the caller asks itself). True with AFileName set when a name was chosen; then
  /// AChosenFilter, when given, gets the filter the user chose (one entry of AFilter).
  virtual bool SelectSaveFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                              const QString& AInitialName, const QString& ATitle, const QString& ADefaultExt,
                              bool AConfirmReplace = true, QString* AChosenFilter = nullptr) = 0;
  /// A folder picker (files listed too when AIncludeFiles; empty texts keep defaults).
  virtual bool SelectFolder(QString& AFolder, const QString& AStartFolder, const QString& ATitle,
                            bool AIncludeFiles, const QString& AOkText) = 0;
  /// Moves a file or folder to the freedesktop trash.
  virtual bool MoveToTrash(const QString& APath) = 0;
  /// The failure of the last request that returned false.
  virtual TDesktopError LastError() const = 0;
};

/// An installed application, as its desktop entry describes it.
struct TDesktopApp {
  QString Id;  // the desktop file id ("org.gnome.gedit.desktop")
  QString Name;
  QString Icon;
  QString Exec;  // the command line, key-file escapes already undone
};

namespace qvDesktopSvc {

/// The services in use (the Qt/xdg ones unless others were installed).
IDesktopServices& Desktop();
/// Installs AServices (not owned; null restores the default); returns the previous one.
IDesktopServices* SetDesktop(IDesktopServices* AServices);

/// The mailto: address of a new mail: address, subject and body (UTF-8) are
/// percent-encoded, so nothing in them can add recipients or headers.
QUrl MailToUrl(const QString& AAddress, const QString& ASubject, const QString& ABody = {});
/// Whether APath names something the desktop would run rather than show: a file
/// with the execute bit; a file that is a program by its content (ELF, "#!" scripts,
/// "MZ" programs); or a type the desktop hands to a launcher, interpreter or
/// installer (.desktop, scripts, .jar, .exe, .bat, .msi, packages and the like).
/// Opening such a file from stored data is refused.
bool IsLaunchable(const QString& APath);

/// The applications whose desktop entries (in the XDG data folders, the user's first, so
/// that an own entry hides a system one of the same id) declare the file's type or a
/// type it derives from; hidden entries are left out. Sorted by name.
std::vector<TDesktopApp> AppsForFile(const QString& APath);
/// The application the desktop opens the file with: the first entry that the
/// "[Default Applications]" of the mimeapps.list files (the user's configuration first)
/// names for the file's type or a type it derives from and that AppsForFile knows;
/// else the first of AppsForFile. Empty (no Id) when there is none.
TDesktopApp DefaultAppForFile(const QString& APath);
/// The program and arguments that open AFile with an entry's Exec line. The line is
/// split into arguments by the entry's quoting rules first; then, inside each argument,
/// %f and %F become the path, %u and %U its file: address and %% a percent sign, and the
/// other field codes are dropped. The file name is never split or read again, so it stays
/// one argument whatever it holds; without a file code it is appended. Empty when the
/// line names no program.
QStringList ExecArgs(const QString& AExec, const QString& AFile);

}  // namespace qvDesktopSvc
