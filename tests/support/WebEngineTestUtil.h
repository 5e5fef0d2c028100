// What the tests of units on Qt WebEngine share: whether the engine starts here, and a
// load that waits for its end. Only tests that link Qt WebEngine include this.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

/// Whether WebEngine starts here: a data: page loads within 30 s.
inline bool webEngineWorks() {
  static const bool works = [] {
    QWebEnginePage page;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool r) {
      ok = r;
      loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    page.setHtml(QStringLiteral("<p>probe</p>"));
    loop.exec();
    return ok;
  }();
  return works;
}

/// Loads AUrl in AView and waits for the load to finish (false on failure or time-out).
inline bool loadAndWait(QWebEngineView& AView, const QUrl& AUrl) {
  QEventLoop loop;
  bool ok = false;
  QObject::connect(&AView, &QWebEngineView::loadFinished, &loop, [&](bool r) {
    ok = r;
    loop.quit();
  });
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  AView.load(AUrl);
  loop.exec();
  return ok;
}
