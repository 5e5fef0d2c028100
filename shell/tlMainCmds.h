// TMainCmds: the main window's commands that end, restart or leave the program, open
// the quick-file tool, help and the maker's web pages, and the window's handlers of
// file-index refreshes, failed background commands and restarts. It adds its items to
// the window's toolbar and Exit submenu (restart, force exit, "Exit and Run" with the
// post-exit commands of the notebase setting USR.PostExitCmds) and the window's message
// table hands it those messages.
//
// Restarts and post-exit commands only set the single-instance module's exit code and
// parameters and close the window; qvSmpSglt::Finalize starts the program after the
// process has ended, with the parameters split into separate arguments (never a shell).
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "bus/qvGenMsg.h"

class QAction;
class QLineEdit;
class QMenu;
class QWidget;
class QWidgetAction;
class TBackCommand;
class TDynPropsAction;
class TZorvikForm;

/// To "MainForm": restart on the open notebase (posted 500 ms after a change that needs
/// one).
constexpr std::uint32_t AM_RestartApp = 0x83C2;

class TMainCmds : public QObject {
  Q_OBJECT
 public:
  /// Hands a command to the background engine; its id, 0 when refused.
  using TDispatcher = std::function<std::uint32_t(std::unique_ptr<TBackCommand>)>;

  /// At most this many post-exit commands are offered.
  static constexpr int kMaxPostExitCmds = 8;
  /// The help context when no control of the focus chain has one.
  static constexpr int kDefHelpContext = 10000;

  explicit TMainCmds(TZorvikForm* AForm);

  /// Test seam: how refresh commands reach the engine (null: the engine).
  static TDispatcher SetDispatcher(TDispatcher ADispatcher);

  // ---- Parameters of the restart and the post-exit command.
  /// AArg quoted so that the exit module's argument splitter gives it back unchanged:
  /// in double quotes, an inner double quote written as three.
  static QString QuoteArg(const QString& AArg);
  /// "ZNB=" and the quoted file (nothing for an empty file), then " DelayStart".
  static QString RestartParams(const QString& AZnbFile);
  /// The quoted executable and the quoted notebase file, separated by one blank.
  static QString PostExitParams(const QString& AExeName, const QString& ANotebaseFile);

  // ---- The Exit submenu.
  /// Rebuilds the items after "Exit and Run" from USR.PostExitCmds (the submenu opens).
  void PrepPostExitItems();
  /// Lists the known notebases in the restart submenu (it opens).
  void PrepRestartItems();
  /// Runs the post-exit command of the item ("DVN_CMD"): refused unless it names an
  /// existing regular executable file; then the program ends and the command runs.
  void tbiPostExitCmdClick(QObject* ASender);
  /// Restarts on the sender's "Caller" (a restart item), on no notebase (the submenu's
  /// own button) or, without a sender, on the open notebase.
  void itmRestartClick(QObject* ASender);
  void tbiForceExitClick();

  // ---- Tools, help, web pages, debugging.
  void tbiQikFileClick();
  /// The help context of the focused control or its nearest parent that has one (the
  /// widget property "HelpContext"), else 10000.
  static int FocusHelpContext();
  /// The help file: the user guide, Help/Tessaloon.htm in the help folder.
  static QString HelpFile();
  /// Test seam: the folder that holds Help/ (empty: the program's own folder, where the
  /// build puts the guide beside the executable). Returns the previous one.
  static QString SetHelpBase(const QString& AFolder);
  /// Opens the guide through the desktop services at the focused control's context
  /// (the page's anchor); a missing guide is reported.
  void tbiHelpClick();
  /// The page address of a web item: the setting of [General] AKey in the application
  /// ini, else the built-in address.
  static QString WebPageUrl(const QString& AKey);
  /// The address set for a web item in [General] AKey of the application ini; empty
  /// when none is set.
  static QString WebPageSetting(const QString& AKey);
  /// Shows the web items whose address is set and hides the others.
  void UpdateWebItems();
  void tbiDebugAccept();

  // ---- Messages.
  void ProcAM_RefreshFIB(TMessage& AMsg);
  void ProcAM_FibCfgChanged(TMessage& AMsg);
  void ProcAM_CmdProgress(TMessage& AMsg);
  void ProcAM_RestartApp(TMessage& AMsg);

  // ---- Items.
  QMenu* itmRestart = nullptr;
  TDynPropsAction* tbiForceExit = nullptr;
  QAction* tbsExitAndRun = nullptr;
  QAction* tbiHelp = nullptr;
  /// The web items, the Help button's menu while one of them has an address.
  QMenu* mnuWeb = nullptr;
  QAction* tbiBrowseHome = nullptr;
  QAction* tbiReadmeOnline = nullptr;
  QAction* tbiDownload = nullptr;
  QAction* tbiBaiduDL = nullptr;
  QWidgetAction* tbiDebug = nullptr;
  QLineEdit* edtDebug = nullptr;
  QAction* tbiDebug2 = nullptr;

 private:
  void _Localize();
  /// Sets the exit code and the parameters and closes the window.
  void _ExitWith(std::int32_t AExitCode, const QString& ACmd, const QString& AParams);

  TZorvikForm* FForm;
};
