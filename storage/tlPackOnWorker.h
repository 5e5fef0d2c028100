// Packing a file for the blob store (qvBlobRW::PackFile) on a worker thread while the
// main thread stays responsive: it steps the progress dialog, whose Cancel stops the
// packing. What is packed goes into a file, so memory stays within the buffers and the
// LZMA coder whatever the file's size; the caller stores the result on the main thread
// (qvBlobRW::StorePacked), or nothing at all after a cancel.
//
// Small files (below kWorkerFrom) are packed on the calling thread: no dialog, no
// events processed. A progress dialog that is already open (a long operation packing
// many files) is stepped and its cancel honoured; otherwise the packing opens one of its
// own, shown after the dialog's usual second. Main thread only.
#pragma once

#include "stores/qvBlobRW.h"

#include <QString>

#include <cstdint>

namespace tlPackOnWorker {

/// Files from this size on are packed on the worker.
inline constexpr std::int64_t kWorkerFrom = 4 * 1024 * 1024;

/// Packs AFile into AOutFile as qvBlobRW::PackFile does (no digest, the default key).
/// False when the user cancelled (AOutFile is then gone); raises what packing raised.
bool Pack(const QString& AFile, int APackMode, std::int64_t AThreshold, const QString& AOutFile, TPackedBlob& AOut);

}  // namespace tlPackOnWorker
