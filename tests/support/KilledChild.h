// Kill tests: a test program runs one of its own tests as a child process and kills it.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

/// Starts this test program again with only the test AFilter and AEnv added to the
/// environment, waits for its "ready" line, lets it run ADelayMs longer and kills it
/// (SIGKILL). Returns the number on the last line the child wrote (it reports there what
/// it has finished), 0 when it wrote none or never got ready.
inline int KillChildAfter(const QString& AFilter, const QProcessEnvironment& AEnv, int ADelayMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : AEnv.keys()) env.insert(key, AEnv.value(key));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + AFilter});
  if (!child.waitForStarted()) return 0;
  QByteArray out;
  while (!out.contains("ready\n") && child.waitForReadyRead(60000)) out += child.readAllStandardOutput();
  if (out.contains("ready\n")) QThread::msleep(static_cast<unsigned long>(ADelayMs));
  child.kill();
  child.waitForFinished();
  if (!out.contains("ready\n")) return 0;
  out += child.readAllStandardOutput();
  return out.trimmed().split('\n').last().toInt();
}
