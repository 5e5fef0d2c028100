#include "tlOfficeConv.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <csignal>

#include "base/qvExc.h"
#include "base/qvMls.h"
#include "base/qvSysUtils.h"

namespace tlOfficeConv {

namespace {

std::optional<TConvertFunc>& Installed() {
  static std::optional<TConvertFunc> conv;
  return conv;
}

// The last lines the converter wrote, for the error text.
QString Tail(const QByteArray& AOutput) {
  const QString text = QString::fromLocal8Bit(AOutput).trimmed();
  return text.size() > 300 ? QStringLiteral("...") + text.right(300) : text;
}

}  // namespace

TConvertFunc Converter() {
  if (Installed()) return *Installed();
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (exe.isEmpty()) return {};
  return [exe](const QString& ASource, const QString& AOutFolder, int ATimeOutMS) {
    return SofficeConvert(exe, ASource, AOutFolder, ATimeOutMS);
  };
}

std::optional<TConvertFunc> SetConverter(std::optional<TConvertFunc> AConverter) {
  std::optional<TConvertFunc> old = std::move(Installed());
  Installed() = std::move(AConverter);
  return old;
}

QString SofficeConvert(const QString& ASoffice, const QString& ASource, const QString& AOutFolder,
                       int ATimeOutMS) {
  using qvMls::UIText;
  // An absolute path: a name beginning with "-" would be read as an option.
  const QString source = QFileInfo(ASource).absoluteFilePath();
  const QString out = AOutFolder + QStringLiteral("/html");
  qvExc::Verify(QDir().mkpath(out), UIText(STR_EB_ConvertFailed), {source, out});
  QProcess p;
  p.setProgram(ASoffice);
  // A profile of its own: with the user's, a suite already running would take the job
  // and this one would end at once without a file.
  p.setArguments(
      {QStringLiteral("-env:UserInstallation=") +
           QUrl::fromLocalFile(AOutFolder + QStringLiteral("/profile")).toString(QUrl::FullyEncoded),
       QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"),
       QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"), QStringLiteral("--nodefault"),
       QStringLiteral("--convert-to"), QStringLiteral("html"), QStringLiteral("--outdir"), out, source});
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setStandardInputFile(QProcess::nullDevice());
  // Its own process group: the suite starts further processes, and a time-out must end
  // them all.
  p.setChildProcessModifier([] { ::setpgid(0, 0); });
  p.start();
  if (!p.waitForStarted(10000)) qvExc::RaiseExc(UIText(STR_EB_ConvertFailed), {source, p.errorString()});
  const qint64 pid = p.processId();
  QElapsedTimer clock;
  clock.start();
  // In slices, so the windows keep painting during a long conversion.
  while (p.state() != QProcess::NotRunning && !p.waitForFinished(100)) {
    if (p.state() == QProcess::NotRunning) break;
    if (clock.elapsed() > ATimeOutMS) {
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      p.waitForFinished(5000);
      qvExc::RaiseExc(UIText(STR_EB_ConvertTimeOut), {source, (ATimeOutMS + 999) / 1000});
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  const QString said = Tail(p.readAll());
  const QStringList made =
      QDir(out).entryList({QStringLiteral("*.html"), QStringLiteral("*.htm")}, QDir::Files);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || made.isEmpty())
    qvExc::RaiseExc(UIText(STR_EB_ConvertFailed), {source, said});
  return out + u'/' + made.first();
}

}  // namespace tlOfficeConv
