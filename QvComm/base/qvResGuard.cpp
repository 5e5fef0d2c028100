/*
 * Keeps a list of cleanup entries in registration order and releases them from the back when the
 * last guard sharing the list lets go. Entries come in three kinds: objects found by address,
 * wrappers found by descriptor text, and end procedures that cannot be looked up. Take and
 * UnguardCustRes pull a single entry out early, while the GuardFinally and GuardWaitCursor methods
 * build on the procedure entries.
 */
#include "base/qvResGuard.h"

#include "base/qvLogger.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QCursor>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

class TqvGuard::TResGuardImpl {
 public:
  ~TResGuardImpl() {
    // Newest first. A release that throws is logged; the older ones still run.
    while (!FObjectList.empty()) {
      // The entry leaves the list before it is released, so the loop moves on even when the
      // release throws.
      std::unique_ptr<TGuardEntry> e = std::move(FObjectList.back());
      FObjectList.pop_back();
      try {
        e->Release();
      } catch (...) {
        logger().Exc(std::current_exception(), QStringLiteral("TqvGuard release"), {});
      }
    }
  }
  std::vector<std::unique_ptr<TGuardEntry>> FObjectList;
};

QString TCustomResWrapper::ParseResDes(const QString& AResDes) {
  // Only the first bar separates, so a file name containing "|" comes back whole. A text without a
  // bar gives an empty value, which Mem turns into a null pointer.
  const auto bar = AResDes.indexOf(u'|');
  return bar < 0 ? QString() : AResDes.mid(bar + 1);
}

void TFileDeleter::FreeRes() {
  QFile::remove(ParseResDes(FResDes));
}

// The address is written in decimal because Mem reads it back in base 10; the same text is the key
// for UnguardCustRes.
QString TMemWrapper::GenResDes(const void* AMem) {
  return QStringLiteral("TMemWrapper|") + QString::number(reinterpret_cast<std::uintptr_t>(AMem));
}

void* TMemWrapper::Mem() const {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ParseResDes(FResDes).toULongLong()));
}

void TMemWrapper::FreeRes() {
  std::free(Mem());
}

// The list is created at the first registration. A guard copied before that holds no list yet, and
// the two then keep separate ones.
TqvGuard::TResGuardImpl& TqvGuard::PrepGuard() {
  if (!FResGuard) FResGuard = std::make_shared<TResGuardImpl>();
  return *FResGuard;
}

void TqvGuard::Add(std::unique_ptr<TGuardEntry> AEntry) {
  PrepGuard().FObjectList.push_back(std::move(AEntry));
}

namespace {
// A component: its owner may free it before the guard ends, so it is watched.
class TComponentEntry final : public TGuardEntry {
 public:
  explicit TComponentEntry(QObject* AComponent) : FComponent(AComponent), FAddress(AComponent) {}
  ~TComponentEntry() override { Release(); }
  void Release() override {
    // Both fields are cleared before the delete, so the second call from the destructor finds
    // null. The pointer is also null when the component's owner has already deleted it.
    QObject* c = FComponent.data();
    FComponent.clear();
    FAddress = nullptr;
    qvTypes::MarkDestroying(c);
    delete c;
  }
  const void* Object() const override { return FAddress; }
  void DetachObject() override {
    FComponent.clear();
    FAddress = nullptr;
  }

 private:
  QPointer<QObject> FComponent;
  const void* FAddress;  // what UnguardObj looks for, also once the component is gone
};
}  // namespace

void TqvGuard::AddComponent(QObject* AComponent, std::int64_t ATag) {
  std::unique_ptr<QObject> owned(AComponent);  // freed here should the registration fail
  AComponent->setProperty("Tag", QVariant::fromValue<qint64>(ATag));
  Add(std::make_unique<TComponentEntry>(AComponent));
  (void)owned.release();
}

void TqvGuard::GuardFreeMem(void* AMem) {
  if (AMem) Add(std::make_unique<TMemWrapper>(AMem));
}

void* TqvGuard::GetMem(std::size_t ASize, bool AZeroMem) {
  // A size of 0 is raised to 1, because allocating 0 bytes may return null and would look like a
  // failure.
  void* p = AZeroMem ? std::calloc(ASize ? ASize : 1, 1) : std::malloc(ASize ? ASize : 1);
  if (!p) throw std::bad_alloc();
  GuardFreeMem(p);
  return p;
}

void TqvGuard::GuardFile(const QString& AFileName) {
  Add(std::make_unique<TFileDeleter>(AFileName));
}

std::unique_ptr<TGuardEntry> TqvGuard::Take(const void* AObj) {
  if (!FResGuard || !AObj) return nullptr;
  auto& list = FResGuard->FObjectList;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->Object() == AObj) {
      std::unique_ptr<TGuardEntry> e = std::move(*it);
      // A reverse iterator's base() points one element further on, so it is advanced first: for
      // the last of 3 entries base() is position 3, and next(it).base() is position 2, the entry
      // itself.
      list.erase(std::next(it).base());
      return e;
    }
  }
  return nullptr;
}

void TqvGuard::UnguardCustRes(const QString& AResDes, bool ToFreeIt) {
  if (!FResGuard) return;
  auto& list = FResGuard->FObjectList;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // The list mixes entry kinds, and only wrappers have a descriptor. The raw pointer stays valid
    // after the move below, since only ownership changes hands.
    auto* w = dynamic_cast<TCustomResWrapper*>(it->get());
    if (w && w->ResDes().compare(AResDes, Qt::CaseInsensitive) == 0) {
      std::unique_ptr<TGuardEntry> e = std::move(*it);
      list.erase(std::next(it).base());
      if (ToFreeIt)
        e->Release();
      else
        w->UnWrap();
      return;
    }
  }
}

void TqvGuard::FreeAllRes() {
  // The guard can be used again afterwards; PrepGuard then starts a new list.
  FResGuard.reset();
}

int TqvGuard::Count() const {
  return FResGuard ? static_cast<int>(FResGuard->FObjectList.size()) : 0;
}

namespace {
class TProcRunner final : public TGuardEntry {
 public:
  TProcRunner(TGenProc AProc, TVarRecs AParams) : FProc(std::move(AProc)), FParams(std::move(AParams)) {}
  ~TProcRunner() override {
    try {
      Release();
    } catch (...) {
      logger().Exc(std::current_exception(), QStringLiteral("TProcRunner"), {});
    }
  }
  void Release() override {
    // The procedure is moved out before it runs, so it runs at most once: the destructor calls
    // Release again and must find nothing, even after a throw.
    TGenProc p = std::move(FProc);
    FProc = nullptr;
    if (p) p(FParams);
  }

 private:
  TGenProc FProc;
  TVarRecs FParams;
};
}  // namespace

void TqvGuard::GuardFinally(const TGenProc& ABeginProc, const TGenProc& AEndProc,
                            const TVarRecs& BeginParams, const TVarRecs& EndParams) {
  // Registering first means that if the registration throws, the begin procedure has not run and
  // nothing needs undoing. Either procedure may be empty.
  if (AEndProc) Add(std::make_unique<TProcRunner>(AEndProc, EndParams));
  if (ABeginProc) ABeginProc(BeginParams);
}

void TqvGuard::GuardFinally(const std::function<void()>& ABeginProc,
                            const std::function<void()>& AEndProc) {
  if (AEndProc) Add(std::make_unique<TProcRunner>([AEndProc](const TVarRecs&) { AEndProc(); }, TVarRecs{}));
  if (ABeginProc) ABeginProc();
}

void TqvGuard::GuardWaitCursor() {
  // The override-cursor stack restores exactly the cursor that was current before.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  GuardFinally(std::function<void()>(), [] { QGuiApplication::restoreOverrideCursor(); });
}

void TqvGuard::GuardWaitCursor(const std::function<void()>& AProc) {
  // The local guard restores the cursor when it goes out of scope, also when an exception from
  // AProc passes through.
  TqvGuard g;
  g.GuardWaitCursor();
  AProc();
}
