// File-system helpers of the tests that watch a folder change: the inode of a path, an
// empty file made, a rename.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

/// The inode of APath (the link itself for a link); 0 when it does not exist.
inline std::uint64_t InoOf(const QString& APath) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 ? st.st_ino : 0;
}

/// Makes APath an empty file.
inline void Touch(const QString& APath) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << APath.toStdString();
}

/// Renames AFrom to ATo (one rename(2), so the inode stays).
inline void Rename(const QString& AFrom, const QString& ATo) {
  ASSERT_EQ(::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()), 0);
}
