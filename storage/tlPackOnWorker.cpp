/*
 * Packs a file into a blob: a small one directly on the calling thread, a larger one on a worker
 * while the caller keeps stepping the progress dialog. The worker publishes its progress through
 * an atomic and its outcome under a mutex. The caller polls both, passes a cancel back through a
 * flag, and rethrows the worker's exception on its own thread.
 */
#include "tlPackOnWorker.h"

#include "base/qvLogger.h"
#include "base/qvMls.h"
#include "system/qvCommUtils.h"
#include "ui/qvProgDlg.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tlPackOnWorker {

namespace {

// What the worker and the main thread share.
struct TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  // Done and Cancel are atomic because the progress callback uses them without taking Lock; the
  // three fields below are guarded by it.
  std::atomic<std::int64_t> Done{0};
  std::atomic<bool> Cancel{false};
  bool Finished = false;
  bool Packed = false;
  std::exception_ptr Failure;
};

}  // namespace

bool Pack(const QString& AFile, int APackMode, std::int64_t AThreshold, const QString& AOutFile, TPackedBlob& AOut) {
  const std::int64_t total = QFileInfo(AFile).size();
  if (total < kWorkerFrom) return qvBlobRW::PackFile(AFile, APackMode, false, {}, AThreshold, AOutFile, AOut);

  // A dialog that an outer operation already shows is reused and left open.
  const bool ownDialog = !TqvProgressDialog::GetIsRunning();
  const QString name = QFileInfo(AFile).fileName();
  if (ownDialog) TqvProgressDialog::ShowDialog(qvMls::UIText(STR_DB_StoringFile), name, 1000);
  const auto close = qScopeGuard([ownDialog] {
    if (ownDialog) TqvProgressDialog::CloseDialog();
  });

  auto shared = std::make_shared<TShared>();
  TPackedBlob result;
  std::thread worker([shared, AFile, APackMode, AThreshold, AOutFile, &result] {
    pthread_setname_np(pthread_self(), "BlobPack");
    bool packed = false;
    std::exception_ptr failure;
    try {
      packed = qvBlobRW::PackFile(AFile, APackMode, false, {}, AThreshold, AOutFile, result,
                                  [&shared](std::int64_t ADone, std::int64_t) {
                                    shared->Done = ADone;
                                    shared->Changed.notify_all();
                                    return !shared->Cancel.load();
                                  });
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> l(shared->Lock);
    shared->Finished = true;
    shared->Packed = packed;
    shared->Failure = failure;
    shared->Changed.notify_all();
  });
  // The worker is joined whatever happens here (it writes into result).
  const auto join = qScopeGuard([&] {
    // Runs before the dialog closes and before result is destroyed, as guards unwind in reverse
    // order. If an exception leaves the loop, the flag asks the worker to stop at its next
    // progress report.
    shared->Cancel = true;
    worker.join();
  });
  int shown = 0;
  const QString size = TCU::GetSizeDesc(total);
  for (;;) {
    {
      std::unique_lock<std::mutex> l(shared->Lock);
      // The timeout keeps events flowing when the worker reports nothing or a notification falls
      // between two waits.
      shared->Changed.wait_for(l, std::chrono::milliseconds(50));
      if (shared->Finished) break;
    }
    // 300 of 1200 bytes give 25; with 20 shown before, the bar moves by 5.
    const int percent = int(shared->Done.load() * 100 / std::max<std::int64_t>(1, total));
    // The dialog's step processes the events: the window is repainted and the cancel
    // clicked. An outer operation's dialog is stepped without moving its bar.
    const int step = ownDialog ? percent - shown : 0;
    if (TqvProgressDialog::StepProgress(qvMls::UIText(STR_DB_StoringProgress), {name, percent, size}, step) < 0 ||
        TqvProgressDialog::Cancelled())
      shared->Cancel = true;
    shown = percent;
  }
  std::exception_ptr failure;
  bool packed;
  {
    std::lock_guard<std::mutex> l(shared->Lock);
    failure = shared->Failure;
    packed = shared->Packed;
  }
  if (failure) std::rethrow_exception(failure);
  // The packer's answer decides, not Cancel: a click after its last progress report can come too
  // late.
  if (!packed) {
    logger().Log(QStringLiteral("Storing %s was cancelled"), {AFile}, TqvLogLevel::llInfo);
    return false;
  }
  AOut = result;
  return true;
}

}  // namespace tlPackOnWorker
