// Build step: makes the welcome document's body "Welcome.rvf" from its HTML source.
//
//   tlMakeWelcome <Welcome.html> <output file>
//
// The body is the program's rich-text container, made by the same codec that the
// editor reads it with; tlMakeTemplate then stores it as blob 1 of the docbase template.
// The output is written under a new name and renamed over, so a failed run never
// leaves a half-made body for the template.
#include <QFont>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextDocument>
#include <cstdio>

#include "ui/qvRichView.h"

namespace {

QByteArray WelcomeBody(const QString& AHtmlFile) {
  QTextDocument doc;
  // A fixed default font, named and not looked up, so that the template comes out the
  // same on every build machine whatever fonts it has.
  doc.setDefaultFont(QFont(QStringLiteral("Sans Serif"), 10));
  qvRichView::LoadHtmlFile(doc, AHtmlFile);
  return qvRichView::EncodeBody(doc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tlMakeWelcome <Welcome.html> <output file>\n");
    return 2;
  }
  // Documents need the GUI side of Qt for fonts; no display is needed or wanted.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  try {
    const QByteArray body = WelcomeBody(QString::fromLocal8Bit(argv[1]));
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit()) {
      std::fprintf(stderr, "tlMakeWelcome: cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
      return 1;
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "tlMakeWelcome: %s\n", qPrintable(e.Message()));
    return 1;
  }
  return 0;
}
