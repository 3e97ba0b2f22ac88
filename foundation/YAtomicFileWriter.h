#pragma once

#include <cstdint>

#include "foundation/YResult.h"

// The step of an atomic replacement that did not succeed.
enum YAtomicReplaceStep : int32_t {
    kYAtomicReplaceDone = 0,
    kYAtomicReplaceCreate = 1,         // no new file could be made beside the target
    kYAtomicReplaceWrite = 2,          // writing, syncing, closing or renaming the new file
    kYAtomicReplaceDirectorySync = 3,  // the rename happened; the directory could not be synced
};

// Replaces the file at `path` (UTF-8) by `length` bytes: a new file beside it (same directory, so
// the rename stays on one file system; made with O_EXCL, so nothing else's file is truncated),
// written, synced, closed and renamed over the old one, then the directory synced so the rename
// lasts. A reader sees the old file or the new one, never a part. The new file is created with
// `mode` (permission bits; -1: 0644) and set to exactly `mode` when it is given, before any byte
// is written. On failure the new file is removed and the old one stays; `failedStep` (may be null)
// tells which step it was. Answers 0 (also when only the directory sync failed) or the failing
// step's code.
[[nodiscard]] YResult yReplaceFileAtomically(const char* path,
                                             const void* bytes,
                                             uint64_t length,
                                             int32_t mode,
                                             YAtomicReplaceStep* failedStep = nullptr);
