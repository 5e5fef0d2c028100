/*
 * Checks that TqvGuard releases what was registered with it, newest first, once the last copy of
 * the guard is gone or a release is asked for. Tracked objects write their name to a log when
 * destroyed, which makes order and moment visible; files, streams and Qt objects are checked
 * through the disk and QPointer. Where the guard's destructor is under test, the guard sits in an
 * inner block and the checks follow that block.
 */
#include "base/qvExc.h"
#include "base/qvResGuard.h"
#include "stores/qvStreams.h"
#include "system/qvCommUtils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QVariant>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Keeps a reference to the log, so the log must outlive the object. The tests therefore declare it
// before the guard.
struct Tracked {
  Tracked(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  ~Tracked() { log.push_back(name); }
  std::vector<std::string>& log;
  std::string name;
};

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

// The failing release is registered between A and B. A must still be logged after it, and the
// exception must not leave the guard's destructor.
TEST(qvResGuard, ReleasesNewestFirstAndGoesOnAfterAThrowingRelease) {
  std::vector<std::string> log;
  {
    TqvGuard g;
    g.GuardObj(new Tracked(log, "A"));
    // An empty begin procedure is allowed; the entry then consists of its end procedure alone.
    g.GuardFinally(std::function<void()>(), [] { throw EqvException(QStringLiteral("release fails")); });
    g.GuardObj(new Tracked(log, "B"));
    g.NewObject<Tracked>(log, "C");
    EXPECT_EQ(g.Count(), 4);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"C", "B", "A"}));
}

TEST(qvResGuard, EndProcedureRunsWhenTheBeginProcedureRaised) {
  std::vector<QString> calls;
  try {
    TqvGuard g;
    // The end procedure has to be registered even though this call never returns normally: leaving
    // the try block destroys the guard, which runs it with its own parameter list, the last
    // argument.
    g.GuardFinally([&](const TVarRecs&) { throw EqvException(QStringLiteral("begin")); },
                   [&](const TVarRecs& p) { calls.push_back(p.at(0).VText); }, {},
                   {QStringLiteral("end")});
  } catch (const EqvException&) {
  }
  EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("end")});
}

// The flag decides what happens to the object: false hands it back to the caller alive, true
// destroys it at once. Either way its entry is gone, so the guard does not touch it again.
TEST(qvResGuard, UnguardObj) {
  std::vector<std::string> log;
  auto* kept = new Tracked(log, "kept");
  auto* early = new Tracked(log, "early");
  {
    TqvGuard g;
    g.GuardObj(kept);
    g.GuardObj(early);
    g.UnguardObj(kept, false);
    g.UnguardObj(early, true);
    EXPECT_EQ(log, std::vector<std::string>{"early"});
    EXPECT_EQ(g.Count(), 0);
  }
  EXPECT_EQ(log, std::vector<std::string>{"early"});
  // After UnguardObj with false, freeing the object is the caller's task.
  delete kept;

  // A guard with no entries still frees on request.
  TqvGuard empty;
  empty.UnguardObj(new Tracked(log, "unregistered"), true);
  EXPECT_EQ(log.back(), "unregistered");
  EXPECT_EQ(empty.Count(), 0);
}

TEST(qvResGuard, FilesAndDescriptors) {
  QTemporaryDir dir;
  const QString kept = dir.filePath(QStringLiteral("Kept.tmp"));
  const QString twice = dir.filePath(QStringLiteral("twice.tmp"));
  touch(kept);
  touch(twice);
  {
    TqvGuard g;
    g.GuardFile(kept);
    g.GuardFile(twice);
    g.GuardFile(twice);
    // Letter case of class and file name does not matter.
    g.UnguardCustRes(TFileDeleter::GenResDes(kept).toUpper(), false);
    // The file was registered twice, and removing one entry leaves the other, so the file is still
    // deleted when the block ends.
    g.UnguardCustRes(TFileDeleter::GenResDes(twice), false);  // only the newer one
    // A description that matches no entry is ignored, even with the release flag set.
    g.UnguardCustRes(QStringLiteral("TFileDeleter|nothing"), true);
    // Three entries, less the one for kept and one of the two for twice.
    EXPECT_EQ(g.Count(), 1);
  }
  EXPECT_TRUE(QFile::exists(kept));
  EXPECT_FALSE(QFile::exists(twice));

  TqvGuard g2;
  const QString now = dir.filePath(QStringLiteral("now.tmp"));
  touch(now);
  g2.GuardFile(now);
  // With true the file is deleted here, not when g2 goes out of scope.
  g2.UnguardCustRes(TFileDeleter::GenResDes(now), true);
  EXPECT_FALSE(QFile::exists(now));
}

// Assignment shares the entries instead of moving or duplicating them: the end of g releases
// nothing while outer still refers to them.
TEST(qvResGuard, CopiesShareAndTheLastCopyReleases) {
  std::vector<std::string> log;
  TqvGuard outer;
  EXPECT_EQ(outer.Count(), 0);
  {
    TqvGuard g;
    g.GuardObj(new Tracked(log, "shared"));
    outer = g;
  }
  EXPECT_TRUE(log.empty());
  // Releases at once and empties the list, so the later destructor finds nothing to free a second
  // time.
  outer.FreeAllRes();
  EXPECT_EQ(log, std::vector<std::string>{"shared"});
  EXPECT_EQ(outer.Count(), 0);
}

TEST(qvResGuard, MemoryBlocks) {
  TqvGuard g;
  // The second argument asks for a block filled with zeros, which the loop confirms byte by byte.
  auto* p = static_cast<unsigned char*>(g.GetMem(64, true));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(g.Count(), 1);
  // Freed by the guard; AddressSanitizer reports a leak otherwise.
}

TEST(qvResGuard, WaitCursorRestoresThePreviousCursor) {
  // A cursor other than the default is set first, so that restoring the previous one can be told
  // apart from merely clearing the override.
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  try {
    TqvGuard::GuardWaitCursor([] {
      EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
      throw EqvException(QStringLiteral("inside"));
    });
  } catch (const EqvException&) {
  }
  // Stops the test before the next line would dereference a null cursor.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
  // Takes off the cross cursor set by this test, so that later tests start without it.
  QGuiApplication::restoreOverrideCursor();
}

// The memory stream is loaded from src and written to dest only when the guard releases it, so
// dest must be absent inside the block and complete after it.
TEST(qvResGuard, StreamsFromTheGuard) {
  QTemporaryDir dir;
  const QString src = dir.filePath(QStringLiteral("src.bin"));
  const QString dest = dir.filePath(QStringLiteral("dest.bin"));
  {
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("source");
  }
  const QString tempDir = TCU::TempFolder();
  // Taken before the guard exists. The same list afterwards shows that no temporary file was left
  // behind.
  const QStringList tempsBefore = QDir(tempDir).entryList(QDir::Files);
  {
    TqvGuard g;
    TMemoryStream* m = g.NewMemStream(src, dest);
    EXPECT_EQ(m->Position(), 0);
    // Loading leaves the position at 0, where the five bytes of "+more" would overwrite the start
    // of "source" instead of extending it.
    m->Seek(0, TSeekOrigin::soEnd);
    m->WriteBuffer("+more", 5);

    TFileStream* r = g.NewFileStream(src, true);
    EXPECT_EQ(r->ReadAll(), QByteArray("source"));
    EXPECT_THROW(g.NewFileStream(dir.filePath(QStringLiteral("missing")), true), EInOutError);
    // Only m and r are counted: the failed open must not leave an entry behind.
    EXPECT_EQ(g.Count(), 2);

    TFileStream* t = g.NewFileStream(QString(), false);
    t->WriteBuffer("temporary", 9);
    TFileStream* w = g.NewFileStream(dir.filePath(QStringLiteral("new.bin")), false);
    w->WriteBuffer("w", 1);
    EXPECT_FALSE(QFile::exists(dest));
  }
  QFile d(dest);
  ASSERT_TRUE(d.open(QIODevice::ReadOnly));
  EXPECT_EQ(d.readAll(), QByteArray("source+more"));
  EXPECT_EQ(QFile(dir.filePath(QStringLiteral("new.bin"))).size(), 1);
  EXPECT_EQ(QDir(tempDir).entryList(QDir::Files), tempsBefore);

  // A stream taken back from the guard is not saved.
  const QString kept = dir.filePath(QStringLiteral("kept.bin"));
  TMemoryStream* m = nullptr;
  {
    TqvGuard g;
    m = g.NewMemStream({}, kept);
    // Taking the stream back also cancels the save to kept, and the stream is deleted by hand
    // below.
    g.UnguardObj(m, false);
  }
  EXPECT_FALSE(QFile::exists(kept));
  delete m;
}

// The component has two possible destroyers, its Qt parent and the guard, and whichever comes
// first must leave nothing for the other to free. QPointer turns null on destruction and shows
// when that happens.
TEST(qvResGuard, NewComponentIsOwnedByItsOwnerAndFreedOnce) {
  QPointer<QObject> freedByGuard, freedByOwner;
  {
    QObject owner;
    // Declared after owner and so destroyed before it: the guard frees the component while its
    // parent is still alive, and Qt then removes it from the parent's children.
    TqvGuard g;
    QObject* c = g.NewComponent<QObject>(7, &owner);
    freedByGuard = c;
    EXPECT_EQ(c->parent(), &owner);
    EXPECT_EQ(c->property("Tag").toLongLong(), 7);
    {
      auto* owner2 = new QObject;
      TqvGuard inner;
      freedByOwner = inner.NewComponent<QObject>(1, owner2);
      delete owner2;  // the owner frees it first; the guard must not free it again
      EXPECT_TRUE(freedByOwner.isNull());
      // The entry stays in the list after its object has gone; releasing it when inner ends must
      // do nothing.
      EXPECT_EQ(inner.Count(), 1);
    }
    EXPECT_FALSE(freedByGuard.isNull());
    EXPECT_EQ(owner.children().size(), 1);
  }
  EXPECT_TRUE(freedByGuard.isNull());
}
