// TqvGuard: the scope guard. A routine declares one as a local, registers what it
// creates (objects, memory, temporary files, end procedures) and everything is
// released when the last copy of the guard goes away, newest first. A release that
// throws is logged and the older releases still run. A guard belongs to one thread.
#pragma once

#include "base/qvTypes.h"
#include "base/qvVarRecHelper.h"

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class QObject;
class TMemoryStream;
class TFileStream;
class TAutoSavableSL;

/// Base of the guard's entries: releases its resource when destroyed.
class TGuardEntry {
 public:
  virtual ~TGuardEntry() = default;
  /// Releases the resource now (may throw); afterwards the entry holds nothing.
  virtual void Release() = 0;
  /// The object this entry frees, for UnguardObj; null for other kinds.
  virtual const void* Object() const { return nullptr; }
  /// Forgets the object without freeing it (object entries only).
  virtual void DetachObject() {}
};

/// An entry named by a descriptor text: the wrapper's class name, "|" and the value.
class TCustomResWrapper : public TGuardEntry {
 public:
  explicit TCustomResWrapper(QString AResDes) : FResDes(std::move(AResDes)) {}
  const QString& ResDes() const { return FResDes; }
  /// Returns the descriptor and clears it, so that releasing frees nothing.
  QString UnWrap() {
    QString d = FResDes;
    FResDes.clear();
    return d;
  }
  void Release() override {
    if (!FResDes.isEmpty()) FreeRes();
    FResDes.clear();
  }
  /// Everything after the first "|" of a descriptor.
  static QString ParseResDes(const QString& AResDes);

 protected:
  virtual void FreeRes() = 0;
  QString FResDes;
};

/// Deletes a file; a failed deletion is ignored.
class TFileDeleter : public TCustomResWrapper {
 public:
  explicit TFileDeleter(const QString& AFileName) : TCustomResWrapper(GenResDes(AFileName)) {}
  static QString GenResDes(const QString& AFileName) {
    return QStringLiteral("TFileDeleter|") + AFileName;
  }

 protected:
  void FreeRes() override;
};

/// Frees a memory block from malloc.
class TMemWrapper : public TCustomResWrapper {
 public:
  explicit TMemWrapper(void* AMem) : TCustomResWrapper(GenResDes(AMem)) {}
  static QString GenResDes(const void* AMem);
  void* Mem() const;

 protected:
  void FreeRes() override;
};

class TqvGuard {
 public:
  TqvGuard() = default;

  /// Registers AObj (owned from now on) to be deleted; returns it.
  template <class T>
  T* GuardObj(T* AObj) {
    if (AObj) Add(std::make_unique<TObjEntry<T>>(AObj));
    return AObj;
  }
  /// Creates a default-constructed T and registers it.
  template <class T, class... A>
  T* NewObject(A&&... args) {
    return GuardObj(new T(std::forward<A>(args)...));
  }
  /// Creates a component of class T owned by AOwner (its Qt parent; the owner's
  /// class is TOwner, QWidget for widgets), sets its "Tag" property to ATag and
  /// registers it. Released as any object; one that its owner freed first is skipped.
  template <class T, class TOwner = QObject>
  T* NewComponent(std::int64_t ATag = 0, TOwner* AOwner = nullptr) {
    T* c = new T(AOwner);
    AddComponent(c, ATag);
    return c;
  }
  /// A string list that is saved to ADestFileName (when given) when the guard releases
  /// it, then freed; loaded from ASrcFileName when given (TStringList::LoadFromFile).
  /// Defined by the string list's unit (qvStrings.cpp).
  TAutoSavableSL* NewStrList(const QString& ASrcFileName = {}, const QString& ADestFileName = {});
  /// The two stream constructors are defined by the stream layer (qvStreams.cpp).
  /// A memory stream, loaded from ASrcFileName (and rewound) when given; at release it
  /// is saved to ADestFileName when given, then freed.
  TMemoryStream* NewMemStream(const QString& ASrcFileName = {}, const QString& ADestFileName = {});
  /// AForReading: AFileName opened for reading, writers denied. Otherwise AFileName
  /// created (or truncated) for writing, or, with an empty name, a new temporary file
  /// that disappears with the stream. Failures raise EInOutError; nothing is registered.
  TFileStream* NewFileStream(const QString& AFileName, bool AForReading);
  /// Registers a block from malloc to be freed.
  void GuardFreeMem(void* AMem);
  /// Allocates ASize bytes (zero-filled when asked) and registers them.
  void* GetMem(std::size_t ASize, bool AZeroMem);
  /// Registers a file to be deleted at scope end.
  void GuardFile(const QString& AFileName);
  /// Registers any entry (the stream and statement wrappers of other modules).
  void Add(std::unique_ptr<TGuardEntry> AEntry);

  /// Takes AObj back (newest registration first) without freeing it, then frees it
  /// when ToFreeIt (also when the guard held nothing).
  template <class T>
  void UnguardObj(T* AObj, bool ToFreeIt) {
    std::unique_ptr<TGuardEntry> e = Take(static_cast<const void*>(AObj));
    if (e) e->DetachObject();
    if (ToFreeIt) delete AObj;
  }
  /// Finds the newest wrapper whose descriptor equals AResDes (ignoring case) and
  /// removes it: released now when ToFreeIt, kept (unwrapped) otherwise.
  void UnguardCustRes(const QString& AResDes, bool ToFreeIt);
  /// Drops this guard's share: with no other copy, everything is released now.
  void FreeAllRes();
  /// Number of registered entries.
  int Count() const;

  /// Registers AEndProc (with a copy of EndParams) and then runs ABeginProc; the end
  /// procedure runs at scope end even when the begin procedure raised.
  void GuardFinally(const TGenProc& ABeginProc, const TGenProc& AEndProc,
                    const TVarRecs& BeginParams = {}, const TVarRecs& EndParams = {});
  void GuardFinally(const std::function<void()>& ABeginProc, const std::function<void()>& AEndProc);
  /// Sets the wait cursor and registers the restoration of the previous one.
  void GuardWaitCursor();
  /// Runs AProc under the wait cursor and restores the previous cursor afterwards.
  static void GuardWaitCursor(const std::function<void()>& AProc);

 private:
  template <class T>
  class TObjEntry final : public TGuardEntry {
   public:
    explicit TObjEntry(T* AObj) : FObj(AObj) {}
    ~TObjEntry() override { Free(FObj); }
    void Release() override {
      T* o = FObj;
      FObj = nullptr;
      Free(o);
    }
    const void* Object() const override { return FObj; }
    void DetachObject() override { FObj = nullptr; }

   private:
    static void Free(T* AObj) {
      // A QObject learns first that it is being destroyed (qvTypes::MarkDestroying).
      if constexpr (std::is_convertible_v<T*, QObject*>) qvTypes::MarkDestroying(AObj);
      delete AObj;
    }
    T* FObj;
  };

  class TResGuardImpl;
  TResGuardImpl& PrepGuard();
  void AddComponent(QObject* AComponent, std::int64_t ATag);
  std::unique_ptr<TGuardEntry> Take(const void* AObj);

  std::shared_ptr<TResGuardImpl> FResGuard;
};
