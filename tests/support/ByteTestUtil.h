// Byte helpers shared by the package tests: seeded random contents and whole-file reads.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

/// ASize bytes of noise, the same for the same seed (contents that do not compress).
inline QByteArray Noise(int ASize, quint32 ASeed) {
  QByteArray b(ASize, Qt::Uninitialized);
  QRandomGenerator rng(ASeed);
  for (char& c : b) c = char(rng.bounded(256));
  return b;
}

/// The whole file, or nothing when it cannot be read.
inline QByteArray ReadFile(const QString& AFile) {
  QFile f(AFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
