// The "open with" side of the desktop services: finding the installed applications for a
// file's type and the default one, and turning an application's command line into a program and arguments.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "TestUtil.h"
#include "system/qvDesktopSvc.h"

namespace {

void WriteEntry(const QString& AFile, const QByteArray& AText) {
  QDir().mkpath(QFileInfo(AFile).path());
  QFile f(AFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(AText);
}

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void Open(const QUrl& AUrl) { urls << AUrl; }

 public:
  QList<QUrl> urls;
};

}  // namespace

// A local page's address goes to the desktop whole, so that the page opens at its anchor
// (the user guide at a help context); a program or a missing file is still refused.
TEST(qvDesktopSvc, ALocalAddressKeepsItsAnchor) {
  QTemporaryDir dir;
  const QString page = dir.filePath(QStringLiteral("guide.htm"));
  WriteEntry(page, "<html><body><a id=\"10012\"></a></body></html>");
  const QString script = dir.filePath(QStringLiteral("run.sh"));
  WriteEntry(script, "#!/bin/sh\n");
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  QUrl url = QUrl::fromLocalFile(page);
  url.setFragment(QStringLiteral("10012"));
  EXPECT_TRUE(qvDesktopSvc::Desktop().OpenUrl(url));
  QUrl program = QUrl::fromLocalFile(script);
  program.setFragment(QStringLiteral("x"));
  EXPECT_FALSE(qvDesktopSvc::Desktop().OpenUrl(program));
  QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.htm")));
  missing.setFragment(QStringLiteral("x"));
  EXPECT_FALSE(qvDesktopSvc::Desktop().OpenUrl(missing));
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(catcher.urls, QList<QUrl>{url});
}

// The line is split first; the file name, whatever it holds, is one argument.
TEST(qvDesktopSvc, ExecArgs) {
  const QString odd = QStringLiteral("/t/it's \"q\" %f $(rm x) 100%.txt");
  const struct {
    QString exec;
    QString file;
    QStringList expected;
  } cases[] = {
      {"gimp %U", "/t/a b.png", {"gimp", "file:///t/a%20b.png"}},
      {"\"/opt/my app/run\" --name \"x \\\"y\\\" \\$z\" %f",
       "/t/a",
       {"/opt/my app/run", "--name", "x \"y\" $z", "/t/a"}},
      {"ed", "/t/a", {"ed", "/t/a"}},
      {"app %i %c --x=%f 100%%", "/t/a", {"app", "--x=/t/a", "100%"}},
      {"viewer %f", odd, {"viewer", odd}},
      {"sh -c %F", odd, {"sh", "-c", odd}},
      {"   ", "/t/a", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qvDesktopSvc::ExecArgs(c.exec, c.file), c.expected) << c.exec.toStdString();
}

TEST(qvDesktopSvc, AppsForFile) {
  QTemporaryDir home, system;
  const QString user = home.filePath(QStringLiteral("applications/"));
  const QString sys = system.filePath(QStringLiteral("applications/"));
  WriteEntry(user + "edit.desktop",
             "[Desktop Entry]\nType=Application\nName=Zed Own\nExec=zed\\s--new %f\n"
             "MimeType=text/plain;\n[Desktop Action x]\nName=Wrong\n");
  WriteEntry(user + "tools/view.desktop",
             "[Desktop Entry]\nType=Application\nName=Alpha View\nExec=view %U\n"
             "MimeType=image/png;text/plain;\n");
  WriteEntry(user + "gone.desktop",
             "[Desktop Entry]\nType=Application\nName=Gone\nExec=gone\nHidden=true\n"
             "MimeType=text/plain;\n");
  WriteEntry(user + "pics.desktop",
             "[Desktop Entry]\nType=Application\nName=Pics\nExec=pics\nMimeType=image/png;\n");
  WriteEntry(user + "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=x\nMimeType=text/plain;\n");
  // The user's entry hides the system's of the same id.
  WriteEntry(sys + "edit.desktop",
             "[Desktop Entry]\nType=Application\nName=System Edit\nExec=sysedit\n"
             "MimeType=text/plain;\n");
  WriteEntry(sys + "more.desktop",
             "[Desktop Entry]\nType=Application\nName=More\nExec=more\nMimeType=text/plain;\n");
  // The type of a file still comes from the system's MIME database.
  QFile::link(QStringLiteral("/usr/share/mime"), system.filePath(QStringLiteral("mime")));
  TEnvVar dataHome("XDG_DATA_HOME", home.path());
  TEnvVar dataDirs("XDG_DATA_DIRS", system.path());

  const QString text = home.filePath(QStringLiteral("notes.txt"));
  WriteEntry(text, "plain words\n");
  QStringList found;
  for (const TDesktopApp& a : qvDesktopSvc::AppsForFile(text)) found << a.Id + u'|' + a.Name + u'|' + a.Exec;
  EXPECT_EQ(found, (QStringList{"tools-view.desktop|Alpha View|view %U", "more.desktop|More|more",
                                "edit.desktop|Zed Own|zed --new %f"}));
}

TEST(qvDesktopSvc, DefaultAppForFile) {
  QTemporaryDir data, config;
  const QString apps = data.filePath(QStringLiteral("applications/"));
  WriteEntry(apps + "alpha.desktop",
             "[Desktop Entry]\nType=Application\nName=Alpha\nExec=alpha %f\nMimeType=text/plain;\n");
  WriteEntry(apps + "beta.desktop",
             "[Desktop Entry]\nType=Application\nName=Beta\nExec=beta %f\nMimeType=text/plain;\n");
  // The system's folders stay (they hold the MIME database): what they add is compared
  // with AppsForFile rather than named.
  TEnvVar dataHome("XDG_DATA_HOME", data.path());
  TEnvVar configHome("XDG_CONFIG_HOME", config.path());
  TEnvVar configDirs("XDG_CONFIG_DIRS", config.filePath(QStringLiteral("none")));
  const QString text = data.filePath(QStringLiteral("notes.txt"));
  WriteEntry(text, "plain words\n");

  // Without a default of the user's: the first by name, unless the system names one. A
  // default that names an unknown entry is passed over; the first known one is taken.
  const std::vector<TDesktopApp> found = qvDesktopSvc::AppsForFile(text);
  ASSERT_FALSE(found.empty());
  const QString first = qvDesktopSvc::DefaultAppForFile(text).Id;
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const TDesktopApp& a) { return a.Id == first; }));
  WriteEntry(config.filePath(QStringLiteral("mimeapps.list")),
             "[Added Associations]\ntext/plain=alpha.desktop;\n"
             "[Default Applications]\ntext/plain=gone.desktop;beta.desktop;\n");
  EXPECT_EQ(qvDesktopSvc::DefaultAppForFile(text).Id, QStringLiteral("beta.desktop"));
  // A type no application declares: none.
  const QString bin = data.filePath(QStringLiteral("x.unknownext"));
  WriteEntry(bin, QByteArray("\x00\x01\x02", 3));
  EXPECT_EQ(qvDesktopSvc::DefaultAppForFile(bin).Id.isEmpty(), qvDesktopSvc::AppsForFile(bin).empty());
}

#include "test_qvDesktopSvc.moc"
