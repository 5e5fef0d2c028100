/*
 * Opens files, web and mail addresses, starts programs, shows dialogs and moves files to the trash
 * through the Qt desktop functions, and works out from the installed desktop entries which
 * applications can take a file. Callers get the service from Desktop(), which gives the installed
 * replacement or else one built-in object. The actions of that object that can fail end in Ok or
 * Fail, so LastError tells about the latest of them, and the file dialogs leave it alone. "Open
 * with" runs in a fixed order: AppsForFile finds the candidates, the user picks one, ExecArgs
 * turns its Exec text into arguments and StartProgram starts it.
 */
#include "system/qvDesktopSvc.h"

#include "base/qvMls.h"
#include "base/qvSysUtils.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace {

// ---- Desktop entries (the freedesktop Desktop Entry format) ----

// A key-file value with its escapes (\s \n \t \r \\) undone.
QString UnescapeKeyValue(const QString& AValue) {
  QString r;
  r.reserve(AValue.size());
  for (qsizetype i = 0; i < AValue.size(); ++i) {
    const QChar c = AValue[i];
    // A backslash that is the last character has nothing to escape and stays as text; the test
    // also keeps the read of the next character inside the string.
    if (c != u'\\' || i + 1 == AValue.size()) {
      r += c;
      continue;
    }
    const QChar n = AValue[++i];
    switch (n.unicode()) {
      case u's':
        r += u' ';
        break;
      case u'n':
        r += u'\n';
        break;
      case u't':
        r += u'\t';
        break;
      case u'r':
        r += u'\r';
        break;
      case u'\\':
        r += u'\\';
        break;
      default:
        // An unknown escape keeps both characters. An Exec value relies on this: its \" must still
        // carry the backslash when ExecArgs later resolves the quoting.
        r += c;
        r += n;
        break;
    }
  }
  return r;
}

// The keys of the [Desktop Entry] group that choosing an application needs.
struct TEntryKeys {
  // Texts as read, empty when the key is missing. Hidden stays a text too, and the caller compares
  // it with "true".
  QString Type, Name, Icon, Exec, MimeType, Hidden;
};

// Fills AKeys from one entry file and returns false only when the file cannot be opened or is too
// large. True does not mean a usable entry: a file without the main group leaves the fields as
// they were, so the caller passes fresh keys and tests Type and Exec itself. Of a key given twice,
// the last one counts.
bool ReadDesktopEntry(const QString& AFile, TEntryKeys& AKeys) {
  QFile f(AFile);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  // Entries are small; a file far larger than any entry is not one.
  if (f.size() > 1024 * 1024) return false;
  bool inMain = false;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      // Any other group header switches reading off again. Without this, the Name and Exec of an
      // additional action group further down would replace those of the application.
      inMain = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inMain || line.startsWith(u'#')) continue;
    // The first "=" divides key and value, so "Exec=app --x=1" gives the value "app --x=1". A line
    // with no "=" or with nothing before it is passed over.
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = UnescapeKeyValue(line.mid(eq + 1).trimmed());
    const std::pair<const char*, QString*> fields[] = {
        {"Type", &AKeys.Type}, {"Name", &AKeys.Name},         {"Icon", &AKeys.Icon},
        {"Exec", &AKeys.Exec}, {"MimeType", &AKeys.MimeType}, {"Hidden", &AKeys.Hidden}};
    // Keys are compared whole, so a translated name such as "Name[de]" matches no field and the
    // untranslated Name is used.
    for (const auto& [name, field] : fields)
      if (key == QLatin1String(name)) *field = value;
  }
  return true;
}

// AChild in each of the XDG folders of one kind, the user's first: the home variable
// (else the home folder and AHomeDefault), then the list variable (else ADirsDefault).
QStringList XdgFolders(const char* AHomeVar, const QString& AHomeDefault, const char* ADirsVar,
                       const QString& ADirsDefault, const QString& AChild) {
  QString home = qEnvironmentVariable(AHomeVar);
  if (home.isEmpty()) home = QDir::homePath() + AHomeDefault;
  QString dirs = qEnvironmentVariable(ADirsVar);
  if (dirs.isEmpty()) dirs = ADirsDefault;
  QStringList r{home + AChild};
  // Empty parts are skipped, so "/a::/b" gives just two folders after the home one. Nothing checks
  // that a folder exists; the callers find no files in a missing one and go on.
  for (const QString& d : dirs.split(u':', Qt::SkipEmptyParts)) r << d + AChild;
  return r;
}

// The applications folders of the XDG data folders, the user's first.
QStringList ApplicationFolders() {
  return XdgFolders("XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                    QStringLiteral("/usr/local/share:/usr/share"), QStringLiteral("/applications"));
}

// Lets the user pick one of AApps; -1 when cancelled.
int ChooseApp(const QString& APath, const std::vector<TDesktopApp>& AApps) {
  // The dialog is on the stack and is the parent of the widgets made with new, so they go with it
  // on every return.
  QDialog d;
  d.setWindowTitle(qvMls::UIText(STR_OpenWith));
  auto* layout = new QVBoxLayout(&d);
  auto* label = new QLabel(QFileInfo(APath).fileName(), &d);
  // A file name may contain characters that look like markup; plain text shows them as they are.
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* list = new QListWidget(&d);
  // Each item adds itself to the list in the order of AApps. The list is not sorted, so a row
  // number is also the index into AApps.
  for (const TDesktopApp& a : AApps) new QListWidgetItem(QIcon::fromTheme(a.Icon), a.Name, list);
  // With the first row preselected, pressing OK at once returns 0 and not -1, which the caller
  // would take for a cancel. This needs at least one application, which OpenWith checks first.
  list->setCurrentRow(0);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, &d, &QDialog::accept);
  if (d.exec() != QDialog::Accepted) return -1;
  return list->currentRow();
}

// The built-in service. Its methods return the result of Ok or Fail directly, so the returned
// value and the stored error stay in step.
class TQtDesktopServices final : public IDesktopServices {
 public:
  bool OpenFile(const QString& APath) override {
    if (!QFileInfo::exists(APath)) return Fail(ENOENT, QStringLiteral("The file or folder does not exist"));
    if (qvDesktopSvc::IsLaunchable(APath))
      return Fail(EACCES, QStringLiteral("Programs and launchers are not started from here"));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(APath)))
      return Fail(errNoAssociation, QStringLiteral("No application is associated with the file"));
    return Ok();
  }

  bool OpenUrl(const QUrl& AUrl) override {
    if (!AUrl.isValid()) return Fail(EINVAL, QStringLiteral("Invalid address"));
    // QUrl::toLocalFile drops the fragment, so passing such an address to OpenFile would lose the
    // anchor. The checks are therefore made here on the path, and the whole address is opened.
    if (AUrl.isLocalFile() && AUrl.hasFragment()) {
      // A page's anchor (the user guide's help context) goes with the address, where the
      // desktop passes it on; the file is checked as OpenFile checks it.
      const QString path = AUrl.toLocalFile();
      if (!QFileInfo::exists(path)) return Fail(ENOENT, QStringLiteral("The file or folder does not exist"));
      if (qvDesktopSvc::IsLaunchable(path))
        return Fail(EACCES, QStringLiteral("Programs and launchers are not started from here"));
      if (!QDesktopServices::openUrl(AUrl))
        return Fail(errNoAssociation, QStringLiteral("No application is associated with the file"));
      return Ok();
    }
    if (AUrl.isLocalFile()) return OpenFile(AUrl.toLocalFile());
    if (!QDesktopServices::openUrl(AUrl))
      return Fail(errNoAssociation, QStringLiteral("No application is associated with the address"));
    return Ok();
  }

  bool StartProgram(const QString& AProgram, const QStringList& AArgs) override {
    if (AProgram.isEmpty()) return Fail(EINVAL, QStringLiteral("No program given"));
    // The arguments go to the program as a list and no shell reads them, so blanks or quotes in a
    // file name need no escaping. Being detached, the program goes on when this one ends.
    if (!QProcess::startDetached(AProgram, AArgs))
      return Fail(ENOENT, QStringLiteral("The program cannot be started: ") + AProgram);
    return Ok();
  }

  TOpenWithResult OpenWith(const QString& APath) override {
    const auto result = [](bool AOk) { return AOk ? TOpenWithResult::Started : TOpenWithResult::Failed; };
    if (!QFileInfo::exists(APath))
      return result(Fail(ENOENT, QStringLiteral("The file or folder does not exist")));
    const std::vector<TDesktopApp> apps = qvDesktopSvc::AppsForFile(APath);
    if (apps.empty())
      return result(Fail(errNoAssociation, QStringLiteral("No application is installed for this kind of file")));
    const int chosen = ChooseApp(APath, apps);
    if (chosen < 0) {
      // A cancel is not a failure: Ok clears an error left by an earlier action, which LastError
      // would otherwise still report.
      Ok();
      return TOpenWithResult::Cancelled;
    }
    const QStringList args = qvDesktopSvc::ExecArgs(apps[static_cast<std::size_t>(chosen)].Exec, APath);
    if (args.isEmpty()) return result(Fail(EINVAL, QStringLiteral("The application names no program")));
    // The first argument is the program and the rest are its parameters; StartProgram sets the
    // final error state.
    return result(StartProgram(args.constFirst(), args.mid(1)));
  }

  bool ShowInFileManager(const QString& APath) override {
    const QFileInfo fi(APath);
    if (!fi.exists()) return Fail(ENOENT, QStringLiteral("The file or folder does not exist"));
    // The freedesktop FileManager1 call selects the item; dbus-send splits array
    // items at commas, so commas in the address are percent-encoded.
    QString uri = QString::fromUtf8(QUrl::fromLocalFile(fi.absoluteFilePath()).toEncoded());
    // The URL encoder leaves a comma as it is, and dbus-send would make two addresses of "/a,b".
    // As "/a%2Cb" it stays one item and names the same file.
    uri.replace(u',', QStringLiteral("%2C"));
    QProcess p;
    // With --print-reply the command waits for the answer, so its exit code tells whether a file
    // manager took the call. Without it, the fallback below could not know that the call failed.
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("--type=method_call"),
             QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
             QStringLiteral("array:string:") + uri, QStringLiteral("string:")});
    if (p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return Ok();
    // Still running here means that no answer came within 3 seconds. The process is ended and
    // given up to 1 second to finish before its QProcess object is destroyed. A command that could
    // not be started is already NotRunning and goes straight to the fallback.
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(1000);
    }
    // The fallback only opens a folder and selects nothing: a folder is opened itself, a file's
    // parent is opened in its place.
    const QString folder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
      return Fail(errNoAssociation, QStringLiteral("No file manager is available"));
    return Ok();
  }

  void ShowProperties(const QString& APath) override {
    const QFileInfo fi(APath);
    // The link test comes first because isDir follows links; a link to a folder would otherwise be
    // shown as a folder.
    const QString kind = fi.isSymLink() ? QStringLiteral("Link")
                         : fi.isDir()   ? QStringLiteral("Folder")
                                        : QStringLiteral("File");
    // One arg call with all the texts fills the places in a single pass, so a file name that
    // contains "%2" is shown unchanged. Chained calls would replace it with the next value.
    const QString text =
        QStringLiteral("Name: %1\nLocation: %2\nType: %3\nSize: %4 bytes\nModified: %5\nOwner: %6")
            .arg(fi.fileName(), fi.absolutePath(), kind, QLocale().toString(fi.size()),
                 QLocale().toString(fi.lastModified(), QLocale::ShortFormat), fi.owner());
    QMessageBox box(QMessageBox::Information, fi.fileName(), text, QMessageBox::Ok);
    box.exec();
  }

  bool SelectFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                  const QString& AInitialName, const QString& ATitle) override {
    // An initial name is joined to the folder so that the dialog opens there with that file
    // proposed.
    const QString start = AInitialName.isEmpty() ? AInitialFolder : QDir(AInitialFolder).filePath(AInitialName);
    // The result is assigned even on a cancel, so AFileName is then empty and its former value is
    // lost.
    AFileName = QFileDialog::getOpenFileName(nullptr, ATitle, start, AFilter);
    return !AFileName.isEmpty();
  }

  bool SelectFiles(QStringList& AFileNames, const QString& AFilter, const QString& AInitialFolder,
                   const QString& ATitle) override {
    AFileNames = QFileDialog::getOpenFileNames(nullptr, ATitle, AInitialFolder, AFilter);
    return !AFileNames.isEmpty();
  }

  bool SelectSaveFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                      const QString& AInitialName, const QString& ATitle, const QString& ADefaultExt,
                      bool AConfirmReplace, QString* AChosenFilter) override {
    QFileDialog d(nullptr, ATitle, AInitialFolder, AFilter);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    // The Qt option is the negative one, hence the inversion: AConfirmReplace true leaves the
    // dialog's own question on.
    d.setOption(QFileDialog::DontConfirmOverwrite, !AConfirmReplace);
    // The suffix is added only to a name typed without one: with "txt", "report" becomes
    // "report.txt".
    if (!ADefaultExt.isEmpty()) d.setDefaultSuffix(ADefaultExt);
    if (!AInitialName.isEmpty()) d.selectFile(AInitialName);
    // Cleared before the dialog runs, so a cancel gives an empty name. AChosenFilter is written
    // only when a file was chosen.
    AFileName.clear();
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    AFileName = d.selectedFiles().constFirst();
    if (AChosenFilter) *AChosenFilter = d.selectedNameFilter();
    return true;
  }

  bool SelectFolder(QString& AFolder, const QString& AStartFolder, const QString& ATitle, bool AIncludeFiles,
                    const QString& AOkText) override {
    QFileDialog d(nullptr, ATitle, AStartFolder);
    d.setFileMode(QFileDialog::Directory);
    // With AIncludeFiles the files are visible for orientation, but the Directory mode still lets
    // only a folder be chosen.
    if (!AIncludeFiles) d.setOption(QFileDialog::ShowDirsOnly);
    if (!AOkText.isEmpty()) d.setLabelText(QFileDialog::Accept, AOkText);
    AFolder.clear();
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    AFolder = d.selectedFiles().constFirst();
    return true;
  }

  bool MoveToTrash(const QString& APath) override {
    if (!QFile::moveToTrash(APath)) return Fail(EIO, QStringLiteral("Cannot move to the trash: ") + APath);
    return Ok();
  }

  TDesktopError LastError() const override { return FLastError; }

 private:
  bool Ok() {
    FLastError = {};
    return true;
  }
  bool Fail(int ACode, const QString& AText) {
    FLastError = {ACode, AText};
    return false;
  }
  TDesktopError FLastError;
};

// Created at the first call and kept until the program ends, so references to it stay valid when
// services are exchanged.
TQtDesktopServices& Default() {
  static TQtDesktopServices s;
  return s;
}

// Null stands for the built-in service. The pointer owns nothing: whoever installs a service keeps
// it alive while it is installed or a caller still holds the reference from Desktop().
std::atomic<IDesktopServices*> gInstalled{nullptr};

}  // namespace

namespace qvDesktopSvc {

IDesktopServices& Desktop() {
  IDesktopServices* s = gInstalled.load();
  return s ? *s : Default();
}

// Returns the service in use before, and never null, so a caller can install its own and later
// pass the result back to restore the former one. A null AServices goes back to the built-in
// service.
IDesktopServices* SetDesktop(IDesktopServices* AServices) {
  IDesktopServices* prev = gInstalled.exchange(AServices);
  return prev ? prev : &Default();
}

QUrl MailToUrl(const QString& AAddress, const QString& ASubject, const QString& ABody) {
  // Only "@" stays literal in the address; "?", "&", "%", "," and line breaks are
  // encoded, so no part can reach the header section of the address.
  QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(AAddress, "@");
  // The first header present takes "?" and the next one "&": subject "A & B" with body "C" gives
  // "?subject=A%20%26%20B&body=C", and a body alone gives "?body=C".
  char sep = '?';
  if (!ASubject.isEmpty()) {
    encoded += sep + QByteArray("subject=") + QUrl::toPercentEncoding(ASubject);
    sep = '&';
  }
  if (!ABody.isEmpty()) encoded += sep + QByteArray("body=") + QUrl::toPercentEncoding(ABody);
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

// Answers by name, then by permission, then by content, the cheapest test first. OpenFile and
// OpenUrl refuse what it accepts.
bool IsLaunchable(const QString& APath) {
  // Types that a desktop runs or hands to an interpreter or installer when opened:
  // launchers, scripts, archives of programs, and the other system's programs (which
  // a compatibility layer may run).
  static const QStringList kRunnable = {
      QStringLiteral("desktop"),  QStringLiteral("appimage"), QStringLiteral("run"),
      QStringLiteral("sh"),       QStringLiteral("bash"),     QStringLiteral("zsh"),   QStringLiteral("csh"),
      QStringLiteral("ksh"),      QStringLiteral("fish"),     QStringLiteral("py"),    QStringLiteral("pyw"),
      QStringLiteral("pyc"),      QStringLiteral("pl"),       QStringLiteral("rb"),    QStringLiteral("php"),
      QStringLiteral("lua"),      QStringLiteral("tcl"),      QStringLiteral("jar"),   QStringLiteral("jnlp"),
      QStringLiteral("exe"),      QStringLiteral("com"),      QStringLiteral("bat"),   QStringLiteral("cmd"),
      QStringLiteral("msi"),      QStringLiteral("msp"),      QStringLiteral("scr"),   QStringLiteral("pif"),
      QStringLiteral("lnk"),      QStringLiteral("ps1"),      QStringLiteral("psm1"),  QStringLiteral("vbs"),
      QStringLiteral("vbe"),      QStringLiteral("js"),       QStringLiteral("jse"),   QStringLiteral("wsf"),
      QStringLiteral("wsh"),      QStringLiteral("hta"),      QStringLiteral("cpl"),   QStringLiteral("reg"),
      QStringLiteral("deb"),      QStringLiteral("rpm"),      QStringLiteral("flatpakref"), QStringLiteral("snap"),
      QStringLiteral("command"),  QStringLiteral("apk")};
  const QFileInfo fi(APath);
  // The suffix is the part after the last dot, in any letter case, so "a.txt.EXE" counts. The name
  // alone decides here, so a missing file or a folder with such a name answers true as well.
  if (kRunnable.contains(fi.suffix(), Qt::CaseInsensitive)) return true;
  // Folders leave here; they normally carry the execute permission and would pass the next test.
  if (!fi.isFile()) return false;
  if (fi.isExecutable()) return true;
  // By content: ELF programs and libraries, scripts with an interpreter line, and the
  // other system's programs ("MZ"), whatever their name says.
  QFile f(APath);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(4);
  // The literal is split after \x7F because the E that follows is a hexadecimal digit and would be
  // taken into the escape. A file shorter than a mark does not match it.
  return head.startsWith("\x7F" "ELF") || head.startsWith("#!") || head.startsWith("MZ");
}

// Lists the applications that declare the file's type, sorted by name for the user's language. The
// result is empty when none does.
std::vector<TDesktopApp> AppsForFile(const QString& APath) {
  const QMimeDatabase db;
  const QMimeType mime = db.mimeTypeForFile(APath);
  QSet<QString> wanted{mime.name()};
  for (const QString& t : mime.aliases()) wanted.insert(t);
  // Parent types count too: a source file's type descends from text/plain, so plain text editors
  // are offered for it.
  for (const QString& t : mime.allAncestors()) wanted.insert(t);

  std::vector<TDesktopApp> apps;
  QSet<QString> seen;  // desktop file ids: the first folder that has one decides
  for (const QString& folder : ApplicationFolders()) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      // The id of a file in a sub-folder joins the folders with "-".
      const QString id = QDir(folder).relativeFilePath(file).replace(u'/', u'-');
      if (seen.contains(id)) continue;
      // Marked as seen before the entry is read or judged. A user's entry that is hidden or names
      // other types thus still covers the system's entry of the same id, which is how a user
      // removes an application.
      seen.insert(id);
      TEntryKeys k;
      if (!ReadDesktopEntry(file, k)) continue;
      if (k.Type != QStringLiteral("Application") || k.Exec.isEmpty() || k.Hidden == QStringLiteral("true"))
        continue;
      const QStringList types = k.MimeType.split(u';', Qt::SkipEmptyParts);
      if (std::none_of(types.begin(), types.end(), [&](const QString& t) { return wanted.contains(t); }))
        continue;
      apps.push_back({id, k.Name.isEmpty() ? id : k.Name, k.Icon, k.Exec});
    }
  }
  std::sort(apps.begin(), apps.end(), [](const TDesktopApp& a, const TDesktopApp& b) {
    return QString::localeAwareCompare(a.Name, b.Name) < 0;
  });
  return apps;
}

// Returns one of the applications of AppsForFile: the configured default if there is one, else the
// first by name. Without candidates the result is an empty TDesktopApp.
TDesktopApp DefaultAppForFile(const QString& APath) {
  const std::vector<TDesktopApp> apps = AppsForFile(APath);
  if (apps.empty()) return {};
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(APath);
  // A list and not a set as in AppsForFile, because the order matters here: the exact type, then
  // its aliases, then the parent types.
  QStringList types{mime.name()};
  types << mime.aliases() << mime.allAncestors();
  // The mimeapps.list files, most important first (the freedesktop lookup order).
  QStringList lists = XdgFolders("XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                                 QStringLiteral("/etc/xdg"), QStringLiteral("/mimeapps.list"));
  for (const QString& d : ApplicationFolders()) lists << d + QStringLiteral("/mimeapps.list");
  // The types form the outer loop, so a default for the exact type in the last list wins over one
  // for a parent type in the user's own list.
  for (const QString& type : types) {
    for (const QString& list : lists) {
      QFile f(list);
      if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || f.size() > 1024 * 1024) continue;
      bool inDefaults = false;
      while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(u'[')) {
          inDefaults = line == QStringLiteral("[Default Applications]");
          continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inDefaults || eq <= 0 || line.left(eq).trimmed() != type) continue;
        for (const QString& id : line.mid(eq + 1).split(u';', Qt::SkipEmptyParts)) {
          const auto it = std::find_if(apps.begin(), apps.end(), [&](const TDesktopApp& a) { return a.Id == id.trimmed(); });
          // An id counts only if it is among the candidates. One that is not installed, is hidden
          // or does not declare the type is passed over, and the search goes on with the next id,
          // line and list.
          if (it != apps.end()) return *it;
        }
      }
    }
  }
  return apps.front();
}

// Turns an Exec text into the program and its arguments for one file. With "/t/c d.txt", the text
// app "a b" --in=%f gives three arguments: app, a b and --in=/t/c d.txt. Empty when the text names
// nothing.
QStringList ExecArgs(const QString& AExec, const QString& AFile) {
  // Split first: blanks separate arguments; inside double quotes a backslash takes the
  // next character as it is.
  QStringList raw;
  QString cur;
  bool inArg = false, quoted = false;
  for (qsizetype i = 0; i < AExec.size(); ++i) {
    const QChar c = AExec[i];
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < AExec.size()) {
        cur += AExec[++i];
      } else {
        cur += c;
      }
    } else if (c == u'"') {
      // The opening quote already starts an argument, so "" gives an empty argument and is not
      // lost. Quotes may also begin inside a word: the text before and after them joins into one
      // argument.
      quoted = inArg = true;
    } else if (c == u' ' || c == u'\t' || c == u'\n') {
      // Nothing is added between arguments, so several blanks in a row make no empty ones.
      if (inArg) raw << cur;
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) raw << cur;

  // Then fill the field codes inside each argument; what is filled in is not read again.
  const QString url = QString::fromUtf8(QUrl::fromLocalFile(AFile).toEncoded());
  // Splitting is finished by now, so blanks, quotes or "%" in the file name can neither divide an
  // argument nor be read as a code.
  bool fileGiven = false;
  QStringList args;
  for (const QString& a : raw) {
    QString r;
    bool dropped = false;
    for (qsizetype i = 0; i < a.size(); ++i) {
      if (a[i] != u'%' || i + 1 == a.size()) {
        r += a[i];
        continue;
      }
      const QChar code = a[++i];
      if (code == u'f' || code == u'F') {
        r += AFile;
        fileGiven = true;
      } else if (code == u'u' || code == u'U') {
        r += url;
        fileGiven = true;
      } else if (code == u'%') {
        r += u'%';
      } else {
        // Other codes, such as the one for the icon, give no text here. The mark lets the test
        // below tell an argument emptied by a code from one written as "".
        dropped = true;
      }
    }
    // "%i" alone disappears, while "--icon=%i" stays as "--icon=".
    if (dropped && r.isEmpty()) continue;  // a code alone that gives nothing
    args << r;
  }
  if (args.isEmpty()) return {};
  // An application whose text has no place for a file still gets it, as the last argument: "app
  // %i" becomes app and the file.
  if (!fileGiven) args << AFile;
  return args;
}

}  // namespace qvDesktopSvc
