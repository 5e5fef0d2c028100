/*
 * Adds restart, force-exit, help, web and debugging items to the main window's menus and toolbar,
 * and turns clicks and window messages into actions. The constructor builds and wires the items;
 * the Exit submenu's variable parts are refilled each time they open. Restart and post-exit clicks
 * build a parameter string and hand it to _ExitWith, which closes the window and then leaves the
 * command for the single-instance module. File-index refreshes become background commands, sent
 * through a replaceable dispatcher slot. Menu items carry their data as dynamic properties, so the
 * handlers work from the sender alone.
 */
#include "tlMainCmds.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QUrl>
#include <QWidgetAction>

#include "base/qvAppDir.h"
#include "base/qvExc.h"
#include "base/qvExcBoundary.h"
#include "base/qvIniFiles.h"
#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"
#include "bus/qvGSvc.h"
#include "bus/tlShellIntf.h"
#include "db/qvSQLite3.h"
#include "system/qvCommUtils.h"
#include "system/qvDesktopSvc.h"
#include "system/qvSmpSglt.h"
#include "tlAdminIntf.h"
#include "tlBackCmd.h"
#include "tlKenTreeFrm.h"
#include "tlMainBgEng.h"
#include "tlNotebaseBM.h"
#include "tlPrepZnbFm.h"
#include "tlUniRowId.h"
#include "tlUtilBM.h"
#include "tlZorvikFm.h"
#include "ui/qvDynProps.h"
#include "ui/qvTB2K.h"
#include "values/qvStrings.h"

namespace {

using qvMls::UIText;

// The Prep methods store an item's data under these keys and the click handlers read it back, so
// both sides must use the same one.
const QString kDvnCmd = QStringLiteral("DVN_CMD");
const QString kCaller = QStringLiteral("Caller");
const QString kSecGeneral = QStringLiteral("General");

// A function-local static, returned by reference: it is built on first use, and SetDispatcher can
// swap its content in place.
TMainCmds::TDispatcher& DispatcherSlot() {
  static TMainCmds::TDispatcher dispatcher;
  return dispatcher;
}

std::uint32_t Dispatch(std::unique_ptr<TBackCommand> ACmd) {
  if (DispatcherSlot()) return DispatcherSlot()(std::move(ACmd));
  return TMainBgEngine::DispServedCmd(std::move(ACmd));
}

/// A command of the window: its failure ends at the exception boundary.
template <class F>
void Connect(QAction* AAction, QObject* AContext, F AProc) {
  // AProc is copied into the connection and outlives the caller's scope, so callers must capture
  // their locals by value. The context object ends the connection when it is destroyed.
  QObject::connect(AAction, &QAction::triggered, AContext, [AProc] { qvExcBoundary::RunGuarded(AProc); });
}

}  // namespace

// The form's Exit menu, toolbar and actions used here must already exist. The object is a child of
// the form and is destroyed with it.
TMainCmds::TMainCmds(TZorvikForm* AForm) : QObject(AForm), FForm(AForm) {
  setObjectName(QStringLiteral("MainCmds"));
  QMenu* exitMenu = FForm->mnuExit;
  // Null when the menu is still empty; Qt then appends instead of inserting. Since each insertion
  // below goes before this same action, the new items appear in the order in which they are
  // inserted.
  QAction* first = exitMenu->actions().value(0);

  // The Exit submenu: restart and force exit before the minimise items, "Exit and Run"
  // and the post-exit commands after them.
  itmRestart = new QMenu(exitMenu);
  itmRestart->setObjectName(QStringLiteral("itmRestart"));
  exitMenu->insertMenu(first, itmRestart);
  connect(itmRestart, &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { PrepRestartItems(); }); });
  // The submenu's own button restarts without choosing a notebase.
  QAction* restartButton = itmRestart->menuAction();
  qvTB2K::MakeClickableSubmenu(restartButton, exitMenu);
  // The button passes itself as the sender because a null sender would mean "restart on the open
  // notebase". It is a plain QAction without a "Caller" value, so itmRestartClick ends up with an
  // empty file.
  Connect(restartButton, this, [this, restartButton] { itmRestartClick(restartButton); });
  tbiForceExit = new TDynPropsAction(exitMenu);
  tbiForceExit->setObjectName(QStringLiteral("tbiForceExit"));
  exitMenu->insertAction(first, tbiForceExit);
  Connect(tbiForceExit, this, [this] { tbiForceExitClick(); });
  exitMenu->insertSeparator(first);
  // This section marks a boundary: PrepPostExitItems removes whatever follows it at each opening,
  // so a permanent item must be inserted before it.
  tbsExitAndRun = exitMenu->addSection(QString());
  tbsExitAndRun->setObjectName(QStringLiteral("tbsExitAndRun"));
  connect(exitMenu, &QMenu::aboutToShow, this, [this] { PrepPostExitItems(); });

  // Help and the web pages.
  QToolBar* bar = FForm->tlbRepo;
  tbiHelp = bar->addAction(QString());
  tbiHelp->setObjectName(QStringLiteral("tbiHelp"));
  Connect(tbiHelp, this, [this] { tbiHelpClick(); });
  auto* webMenu = new QMenu(FForm);
  webMenu->setObjectName(QStringLiteral("mnuWeb"));
  mnuWeb = webMenu;
  tbiHelp->setMenu(webMenu);
  struct TWebItem {
    QAction*& Item;
    const char* Name;
    const char* Key;
  };
  // Each entry holds a reference to the member pointer, so the assignment in the loop fills the
  // member itself. The key is also kept as a property, from which UpdateWebItems finds the setting
  // of each item.
  for (const TWebItem& w : {TWebItem{tbiBrowseHome, "tbiBrowseHome", "HomePage"},
                            TWebItem{tbiReadmeOnline, "tbiReadmeOnline", "ReadmePage"},
                            TWebItem{tbiDownload, "tbiDownload", "DownloadPage"},
                            TWebItem{tbiBaiduDL, "tbiBaiduDL", "CloudDownloadPage"}}) {
    w.Item = webMenu->addAction(QString());
    w.Item->setObjectName(QString::fromLatin1(w.Name));
    const QString key = QString::fromLatin1(w.Key);
    w.Item->setProperty("WebPageKey", key);
    // The address is read at the click, not when the menu is built, so a changed setting takes
    // effect without rebuilding the item.
    Connect(w.Item, this, [key] {
      const QString url = WebPageSetting(key);
      if (!url.isEmpty()) TCU::TryOpenURL(url);
    });
  }
  connect(webMenu, &QMenu::aboutToShow, this,
          [this] { qvExcBoundary::RunGuarded([this] { UpdateWebItems(); }); });
  // Run once here as well, because it decides whether the Help button has a menu at all, and that
  // must be settled before anything is opened.
  UpdateWebItems();

  // The hidden debugging items: an edit (Ctrl+F12 shows it) and a heap check.
  edtDebug = new QLineEdit(bar);
  edtDebug->setObjectName(QStringLiteral("edtDebug"));
  tbiDebug = new QWidgetAction(bar);
  tbiDebug->setObjectName(QStringLiteral("tbiDebug"));
  // The action takes ownership of the edit. Visibility is therefore switched on the action, which
  // shows or hides the edit in the toolbar.
  tbiDebug->setDefaultWidget(edtDebug);
  bar->addAction(tbiDebug);
  tbiDebug->setVisible(false);
  connect(edtDebug, &QLineEdit::returnPressed, this,
          [this] { qvExcBoundary::RunGuarded([this] { tbiDebugAccept(); }); });
  connect(FForm->actShowDebug, &QAction::triggered, this, [this] {
    tbiDebug->setVisible(true);
    edtDebug->setFocus(Qt::ShortcutFocusReason);
  });
  tbiDebug2 = bar->addAction(QString());
  tbiDebug2->setObjectName(QStringLiteral("tbiDebug2"));
  tbiDebug2->setVisible(false);
  Connect(tbiDebug2, this, [] { logger().ScanMM(QStringLiteral("tbiDebug2Click"), {}); });

  // The quick-file tool of the tool tree.
  QObject::disconnect(FForm->tbiQikFile, &QAction::triggered, FForm, nullptr);
  Connect(FForm->tbiQikFile, this, [this] { tbiQikFileClick(); });

  // Comes last: the items were created without texts, and _Localize dereferences them without
  // checking for null.
  _Localize();
}

TMainCmds::TDispatcher TMainCmds::SetDispatcher(TDispatcher ADispatcher) {
  // Returns the previous dispatcher, so that a caller can put it back afterwards.
  return std::exchange(DispatcherSlot(), std::move(ADispatcher));
}

void TMainCmds::_Localize() {
  itmRestart->setTitle(UIText(STR_MC_RestartApp));
  tbiForceExit->setText(UIText(STR_MC_ForceExit));
  tbiForceExit->setToolTip(UIText(STR_MC_ForceExitHint));
  tbiForceExit->setStatusTip(UIText(STR_MC_ForceExitHint));
  tbsExitAndRun->setText(UIText(STR_MC_ExitAndRun));
  tbiHelp->setText(UIText(STR_MC_Help));
  tbiBrowseHome->setText(UIText(STR_MC_BrowseHome));
  tbiReadmeOnline->setText(UIText(STR_MC_ReadmeOnline));
  tbiDownload->setText(UIText(STR_MC_Download));
  tbiBaiduDL->setText(UIText(STR_MC_CloudDownload));
  tbiDebug->setText(UIText(STR_MC_DebugItem));
  edtDebug->setPlaceholderText(UIText(STR_MC_DebugItem));
}

// ---------------------------------------------------------------------------
// Parameters

QString TMainCmds::QuoteArg(const QString& AArg) {
  // QProcess::splitCommand, which the exit module uses, reads three quotes in a row as
  // one literal quote; a doubled quote would vanish.
  QString inner = AArg;
  // For example, a"b becomes "a"""b", and an empty argument becomes a pair of quotes, so it still
  // counts as an argument.
  inner.replace(u'"', QStringLiteral("\"\"\""));
  return u'"' + inner + u'"';
}

QString TMainCmds::RestartParams(const QString& AZnbFile) {
  QString params;
  if (!AZnbFile.isEmpty()) params = QStringLiteral("ZNB=") + QuoteArg(AZnbFile);
  // For /data/my notes.znb the result is ZNB="/data/my notes.znb" DelayStart. Without a file only
  // the DelayStart part remains, with its leading blank.
  return params + QStringLiteral(" DelayStart");
}

QString TMainCmds::PostExitParams(const QString& AExeName, const QString& ANotebaseFile) {
  return QuoteArg(AExeName) + u' ' + QuoteArg(ANotebaseFile);
}

void TMainCmds::_ExitWith(std::int32_t AExitCode, const QString& ACmd, const QString& AParams) {
  // The code is set only once the window has closed: a close refused (a document that
  // could not be saved) keeps the program running, and a code set before would already
  // count it as terminating (no delayed messages, no work moved to the main thread).
  if (!FForm->close()) return;
  qvSmpSglt::gPostExitCmd = ACmd;
  qvSmpSglt::gPostExitParams = AParams;
  qvSmpSglt::SetExitCode(AExitCode);
}

// ---------------------------------------------------------------------------
// The Exit submenu

void TMainCmds::PrepPostExitItems() {
  QMenu* menu = FForm->mnuExit;
  const QList<QAction*> items = menu->actions();
  // Walks over a copy of the action list, so removing from the menu does not disturb the loop.
  // Only actions parented to the menu are deleted; others belong to someone else and are just
  // taken out.
  for (qsizetype i = items.indexOf(tbsExitAndRun) + 1; i < items.size(); ++i) {
    menu->removeAction(items[i]);
    if (items[i]->parent() == menu) delete items[i];
  }
  // The menu's aboutToShow is connected to this method without a guard, so a failure while reading
  // the settings is logged here and the menu still opens with what it has.
  try {
    TSqlDatabase* db = gsvc.MainDB(nullptr, false);
    if (db && db->IsOpen()) {
      TStringList lines;
      lines.SetText(db->GetConfigValue(QStringLiteral("USR.PostExitCmds")));
      qvStrings::Pack(lines, true);
      int counter = 0;
      // The limit counts lines, not items: a line without "=" is skipped but still uses up one of
      // the places.
      for (int i = 0; i < lines.Count() && i < kMaxPostExitCmds; ++i) {
        const QString line = lines[i].trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        // Only the first "=" separates caption and command, so the command may contain more of
        // them: "Pack=/opt/a=b" gives the caption part "Pack" and the command "/opt/a=b".
        const QString cmd = line.mid(eq + 1);
        TDynPropsAction* item = qvTB2K::AddNewItem(
            menu, TUtilBM::MakeNumberedTitle(line.left(eq), &counter), cmd, -1,
            [this](QObject* ASender) {
              qvExcBoundary::RunGuarded([this, ASender] { tbiPostExitCmdClick(ASender); });
            },
            false, -1);
        item->SetDVV(kDvnCmd, cmd);
      }
      if (lines.Count() == 0) TNotebaseBM::AddNoDataItem(menu, false);
    }
    // Outside the database check, so the options item is offered even when no notebase is open.
    if (TUtilBM* util = TUtilBM::Instance()) {
      qvTB2K::AddSepItem(menu);
      util->AddOptionsItem(menu, aopExitCmds);
    }
  } catch (...) {
    logger().Exc(std::current_exception(), QStringLiteral("PrepPostExitItems"), {});
  }
}

void TMainCmds::PrepRestartItems() {
  // Empties the submenu first, since it is refilled at every opening and would otherwise list the
  // notebases again.
  itmRestart->clear();
  TStringList znbs;
  TNotebaseBM::ReadZnbList(znbs);
  int counter = 0;
  for (int i = 0; i < znbs.Count(); ++i) {
    const QString file = znbs[i];
    TDynPropsAction* item = qvTB2K::AddNewItem(
        itmRestart, TUtilBM::MakeNumberedTitle(QFileInfo(file).fileName(), &counter), file, -1,
        [this](QObject* ASender) {
          qvExcBoundary::RunGuarded([this, ASender] { itmRestartClick(ASender); });
        },
        false, -1);
    item->SetDVV(kCaller, file);
  }
}

void TMainCmds::tbiPostExitCmdClick(QObject* ASender) {
  auto* item = dynamic_cast<TDynPropsCarrier*>(ASender);
  qvExc::VerifyBeep(item != nullptr);
  // The checks all run before _ExitWith, so a refused command leaves the window open and the
  // program running.
  const QString cmd = TNotebaseBM::NormQvFilename(item->GetDVV(kDvnCmd).AsString(), kfExitCmd);
  const QFileInfo info(cmd);
  qvExc::Verify(info.exists(), qvMls::UIText(STR_FileNotExists), {cmd});
  // The command comes from the notebase: only a regular file that may be executed runs.
  qvExc::Verify(info.isFile() && info.isExecutable(), UIText(STR_MC_PostExitNotExec), {cmd});
  TSqlDatabase* db = gsvc.MainDB();
  _ExitWith(qvSmpSglt::ecPostExitCmd, info.absoluteFilePath(),
            PostExitParams(QCoreApplication::applicationFilePath(), db->FileName()));
}

void TMainCmds::itmRestartClick(QObject* ASender) {
  QString file;
  // A sender without a "Caller" leaves the file empty and the program restarts on no notebase.
  // Only a null sender falls through to the open database, and if none is open the file stays
  // empty too.
  if (ASender) {
    if (auto* item = dynamic_cast<TDynPropsCarrier*>(ASender)) file = item->GetDVV(kCaller).AsString();
  } else if (TSqlDatabase* db = gsvc.MainDB(nullptr, false); db && db->IsOpen()) {
    file = db->FileName();
  }
  _ExitWith(qvSmpSglt::ecRestart, QString(), RestartParams(file));
}

void TMainCmds::tbiForceExitClick() {
  qvSmpSglt::SetExitCode(qvSmpSglt::ecForceExit);
  FForm->close();
}

// ---------------------------------------------------------------------------
// Tools, help, web pages

void TMainCmds::tbiQikFileClick() {
  // The tool tree is prepared first because the message below needs its frame as the target.
  FForm->PrepNavFrame(navToolTree);
  TGenMessage::DonateGenMsg(
      static_cast<QObject*>(FForm->NavFrame(navToolTree)), AM_GoToRow,
      {QStringLiteral("DataUri"), QStringLiteral("SetFocus")},
      {TUniRowId::UriStr(QString::fromLatin1(kToolModuleGuid), kQuickFileToolRowId), false}, true);
}

int TMainCmds::FocusHelpContext() {
  // Climbs from the focused widget to its parents. A missing property converts to 0, so 0 means
  // "none" and cannot serve as a context: an edit without one inside a panel with 1200 gives 1200.
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
    const int context = w->property("HelpContext").toInt();
    if (context != 0) return context;
  }
  return kDefHelpContext;
}

namespace {
QString& HelpBaseSlot() {
  static QString base;
  return base;
}
}  // namespace

QString TMainCmds::SetHelpBase(const QString& AFolder) { return std::exchange(HelpBaseSlot(), AFolder); }

QString TMainCmds::HelpFile() {
  // The guide ships with the program, not with the user's data.
  const QString base = HelpBaseSlot().isEmpty() ? QCoreApplication::applicationDirPath() : HelpBaseSlot();
  return base + QStringLiteral("/Help/Tessaloon.htm");
}

void TMainCmds::tbiHelpClick() {
  const QString file = HelpFile();
  if (!QFileInfo(file).isFile()) {
    qvExc::Presenter().MessageBox(Format(UIText(STR_MC_HelpMissing), {file}), QString(),
                                  MB_OK | MB_ICONWARNING);
    return;
  }
  QUrl url = QUrl::fromLocalFile(file);
  // The context number becomes the page's anchor, such as #10000 when no focused control supplies
  // one.
  url.setFragment(QString::number(FocusHelpContext()));
  if (!qvDesktopSvc::Desktop().OpenUrl(url)) {
    const TDesktopError e = qvDesktopSvc::Desktop().LastError();
    qvExc::RaiseOsErrorCode(e.Code, e.Text);
  }
}

QString TMainCmds::WebPageSetting(const QString& AKey) {
  return TNotebaseBM::AppIniFile()->ReadString(kSecGeneral, AKey).trimmed();
}

void TMainCmds::UpdateWebItems() {
  // An item without an address would lead nowhere: it is not offered.
  const auto ini = TNotebaseBM::AppIniFile();
  bool any = false;
  for (QAction* item : {tbiBrowseHome, tbiReadmeOnline, tbiDownload, tbiBaiduDL}) {
    // A setting made only of blanks is trimmed to nothing and counts as not set, just as in
    // WebPageSetting.
    const bool set =
        !ini->ReadString(kSecGeneral, item->property("WebPageKey").toString()).trimmed().isEmpty();
    item->setVisible(set);
    any = any || set;
  }
  // Without any, the Help button has no menu to drop down.
  tbiHelp->setMenu(any ? mnuWeb : nullptr);
}

QString TMainCmds::WebPageUrl(const QString& AKey) {
  // Answered before the ini is read here, so the setting lookup below does not apply to this key.
  // An unknown key without a setting falls through to the base address.
  if (AKey == QStringLiteral("HomePage")) return TPrepZnbForm::HomePageUrl();  // the open dialog's logo link
  static const QString kBase = QStringLiteral("https://zorvik.example/tessaloon/");
  const auto ini = TNotebaseBM::AppIniFile();
  const QString url = ini->ReadString(kSecGeneral, AKey).trimmed();
  if (!url.isEmpty()) return url;
  if (AKey == QStringLiteral("ReadmePage")) return kBase + QStringLiteral("readme.htm");
  if (AKey == QStringLiteral("DownloadPage")) return kBase + QStringLiteral("download.htm");
  if (AKey == QStringLiteral("CloudDownloadPage")) return kBase + QStringLiteral("clouddownload.htm");
  if (AKey == QStringLiteral("ContactPage")) return kBase + QStringLiteral("contact.htm");
  return kBase;
}

void TMainCmds::tbiDebugAccept() {
  // Zero as the first parameter asks for all selected letters; see ProcAM_RefreshFIB.
  qvGenMsg::DeliverMsg(QStringLiteral("MainForm"), AM_RefreshFIB, 0, 0, true);
}

// ---------------------------------------------------------------------------
// Messages

void TMainCmds::ProcAM_RefreshFIB(TMessage& AMsg) {
  TSqlDatabase* db = gsvc.MainDB();
  QString letters = TUtilBM::SelectedFIB(*db);
  // WParam is a character code, or 0 for the whole selection. With "CDE" selected, 'd' is found at
  // index 1 and yields "D", while 'x' is not found, leaves the string empty and ends the method
  // without a command.
  const auto code = static_cast<char16_t>(AMsg.WParam.Value());
  if (code != 0) {
    // The letter as the selection spells it.
    const qsizetype at = letters.indexOf(QChar{code}, 0, Qt::CaseInsensitive);
    letters = at >= 0 ? letters.mid(at, 1) : QString();
  }
  if (letters.isEmpty()) return;
  auto cmd = std::make_unique<TBackCommand>(bctRefreshFIB, QString(), FForm->Handle());
  cmd->InThisPath = letters;
  Dispatch(std::move(cmd));
}

void TMainCmds::ProcAM_FibCfgChanged(TMessage&) {
  // The cast yields null when there is no knowledge-tree frame; the reload is then skipped, but
  // the refresh of all selected letters is still requested.
  if (auto* tree = qobject_cast<TKenTreeFrame*>(FForm->NavFrame(navKenTree))) tree->ReLoadFIB();
  qvGenMsg::DeliverMsg(FForm->Handle(), AM_RefreshFIB, 0, 0, true);
}

void TMainCmds::ProcAM_CmdProgress(TMessage& AMsg) {
  const std::shared_ptr<TCmdProgress> prog = TCmdProgress::FromMsg(AMsg);
  // Other stages are ignored here, as is a message from which no progress object can be obtained.
  if (!prog || prog->Stage != csCanceled) return;
  // The text is passed as an argument, not as the format, so percent signs in it are not read as
  // placeholders.
  logger().Info(QStringLiteral("%s"), {prog->ToString()});
  prog->PromptCheckLog(QString());
}

// The null sender selects the restart on the open notebase.
void TMainCmds::ProcAM_RestartApp(TMessage&) { itmRestartClick(nullptr); }
