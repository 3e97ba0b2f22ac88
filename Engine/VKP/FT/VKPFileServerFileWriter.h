#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/YResult.h"

// Writes all the bytes to fd, again after a short write: 0, the error's code, or -6 when the file
// takes nothing more.
[[nodiscard]] YResult vkpWriteAll(int fd, const uint8_t* bytes, size_t length);

// Writes the data of a large file on a thread of its own ("FileWriter"), in arrival order, so that
// the connection's reader goes on reading the socket while the file system takes the bytes. One
// user at a time (acquire, release): a receive session takes it for one large file; other sessions
// meanwhile write on the reader thread as before.
//
// Data is gathered into blocks of kBlockBytes; at most kMaxBlocks exist, so the writer holds at
// most kMaxBlocks * kBlockBytes of file data, and write waits while every block is full. Blocks
// are kept for the writer's life (fresh memory is slow to touch the first time). The first failed
// write is kept; the queued data after it is dropped, and write and drain answer the failure.
//
// Threads: every operation but the destructor's join comes from one thread at a time (the
// connection's reader, under the module mutex); the writer thread takes no lock but its own.
class VKPFileServerFileWriter {
public:
    static constexpr size_t kBlockBytes = 512 * 1024;
    static constexpr size_t kMaxBlocks = 4;

    VKPFileServerFileWriter() = default;
    // Drops what is queued and joins the thread.
    ~VKPFileServerFileWriter();
    VKPFileServerFileWriter(const VKPFileServerFileWriter&) = delete;
    VKPFileServerFileWriter& operator=(const VKPFileServerFileWriter&) = delete;

    // True when `owner` holds the writer now (it was free, or already its own); starts the thread
    // the first time.
    bool acquire(const void* owner);
    // Frees the writer for the next owner; the owner drains or abandons first.
    void release(const void* owner);

    // Queues a copy of the bytes, to be written to fd, which stays open until drain or abandon
    // returns. Answers an earlier write's failure instead, queuing nothing.
    [[nodiscard]] YResult write(int fd, const uint8_t* bytes, size_t length);
    // Writes everything queued and waits for it: 0, or the first failure since the last drain or
    // abandon (which is then forgotten).
    [[nodiscard]] YResult drain();
    // Drops what is queued, waits for a write in progress and forgets a failure.
    void abandon();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlockBytes);
        size_t length = 0;
        int fd = -1;
    };
    void run();
    // The block to fill next, waiting for one to come free; null after a failure.
    std::unique_ptr<Block> takeBlock();
    void queueFilling();

    std::mutex m_mutex;
    std::condition_variable m_wake;  // the thread: a block queued, or the end
    std::condition_variable m_idle;  // the caller: a block written
    std::vector<std::unique_ptr<Block>> m_free;
    std::deque<std::unique_ptr<Block>> m_queue;  // oldest first
    size_t m_blocks = 0;                         // blocks made
    bool m_writing = false;
    bool m_ending = false;
    YResult m_failure = kYResultOK;
    // The caller's alone, no lock.
    std::unique_ptr<Block> m_filling;
    const void* m_owner = nullptr;
    std::thread m_thread;
};
