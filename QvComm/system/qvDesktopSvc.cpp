#include "system/qvDesktopSvc.h"

#include "base/qvSysUtils.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>

#include <atomic>

namespace {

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
    if (AUrl.isLocalFile()) return OpenFile(AUrl.toLocalFile());
    if (!QDesktopServices::openUrl(AUrl))
      return Fail(errNoAssociation, QStringLiteral("No application is associated with the address"));
    return Ok();
  }

  bool StartProgram(const QString& AProgram, const QStringList& AArgs) override {
    if (AProgram.isEmpty()) return Fail(EINVAL, QStringLiteral("No program given"));
    if (!QProcess::startDetached(AProgram, AArgs))
      return Fail(ENOENT, QStringLiteral("The program cannot be started: ") + AProgram);
    return Ok();
  }

  bool ShowInFileManager(const QString& APath) override {
    const QFileInfo fi(APath);
    if (!fi.exists()) return Fail(ENOENT, QStringLiteral("The file or folder does not exist"));
    // The freedesktop FileManager1 call selects the item; dbus-send splits array
    // items at commas, so commas in the address are percent-encoded.
    QString uri = QString::fromUtf8(QUrl::fromLocalFile(fi.absoluteFilePath()).toEncoded());
    uri.replace(u',', QStringLiteral("%2C"));
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("--type=method_call"),
             QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
             QStringLiteral("array:string:") + uri, QStringLiteral("string:")});
    if (p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return Ok();
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(1000);
    }
    const QString folder = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
      return Fail(errNoAssociation, QStringLiteral("No file manager is available"));
    return Ok();
  }

  void ShowProperties(const QString& APath) override {
    const QFileInfo fi(APath);
    const QString kind = fi.isSymLink() ? QStringLiteral("Link")
                         : fi.isDir()   ? QStringLiteral("Folder")
                                        : QStringLiteral("File");
    const QString text =
        QStringLiteral("Name: %1\nLocation: %2\nType: %3\nSize: %4 bytes\nModified: %5\nOwner: %6")
            .arg(fi.fileName(), fi.absolutePath(), kind, QLocale().toString(fi.size()),
                 QLocale().toString(fi.lastModified(), QLocale::ShortFormat), fi.owner());
    QMessageBox box(QMessageBox::Information, fi.fileName(), text, QMessageBox::Ok);
    box.exec();
  }

  bool SelectFile(QString& AFileName, const QString& AFilter, const QString& AInitialFolder,
                  const QString& AInitialName) override {
    const QString start = AInitialName.isEmpty() ? AInitialFolder : QDir(AInitialFolder).filePath(AInitialName);
    AFileName = QFileDialog::getOpenFileName(nullptr, QString(), start, AFilter);
    return !AFileName.isEmpty();
  }

  bool SelectFolder(QString& AFolder, const QString& AStartFolder, const QString& ATitle, bool AIncludeFiles,
                    const QString& AOkText) override {
    QFileDialog d(nullptr, ATitle, AStartFolder);
    d.setFileMode(QFileDialog::Directory);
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

TQtDesktopServices& Default() {
  static TQtDesktopServices s;
  return s;
}

std::atomic<IDesktopServices*> gInstalled{nullptr};

}  // namespace

namespace qvDesktopSvc {

IDesktopServices& Desktop() {
  IDesktopServices* s = gInstalled.load();
  return s ? *s : Default();
}

IDesktopServices* SetDesktop(IDesktopServices* AServices) {
  IDesktopServices* prev = gInstalled.exchange(AServices);
  return prev ? prev : &Default();
}

QUrl MailToUrl(const QString& AAddress, const QString& ASubject) {
  // Only "@" stays literal in the address; "?", "&", "%", "," and line breaks are
  // encoded, so neither part can reach the header section of the address.
  QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(AAddress, "@");
  if (!ASubject.isEmpty()) encoded += "?subject=" + QUrl::toPercentEncoding(ASubject);
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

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
  if (kRunnable.contains(fi.suffix(), Qt::CaseInsensitive)) return true;
  if (!fi.isFile()) return false;
  if (fi.isExecutable()) return true;
  // By content: ELF programs and libraries, scripts with an interpreter line, and the
  // other system's programs ("MZ"), whatever their name says.
  QFile f(APath);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(4);
  return head.startsWith("\x7F" "ELF") || head.startsWith("#!") || head.startsWith("MZ");
}

}  // namespace qvDesktopSvc
