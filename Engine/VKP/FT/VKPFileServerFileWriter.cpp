/*
 * Moves file data from a calling thread to one writer thread through a small pool of reused
 * blocks. The caller copies bytes into the block being filled; a full block joins the queue, the
 * thread writes it out and puts it back in the free list. One mutex guards the queue, free list
 * and failure, while the block being filled stays outside it. A caller acquires first, then
 * writes, and drains or abandons before it releases.
 */
#include "Engine/VKP/FT/VKPFileServerFileWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/YResultPosix.h"

YResult vkpWriteAll(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return YResultPosix::resultForLastError();
        // Without this a write that takes nothing would loop forever, since done would not
        // advance.
        if (n == 0)
            return kYResultIncomplete;
        done += static_cast<size_t>(n);
    }
    return kYResultOK;
}

VKPFileServerFileWriter::~VKPFileServerFileWriter() {
    if (!m_thread.joinable())
        return;
    // Emptying the queue first lets run() end without writing leftovers, as it returns only once
    // the queue is empty.
    abandon();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool VKPFileServerFileWriter::acquire(const void* owner) {
    if (m_owner && m_owner != owner)
        return false;
    m_owner = owner;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "FileWriter");
            run();
        });
    }
    return true;
}

void VKPFileServerFileWriter::release(const void* owner) {
    if (m_owner == owner)
        m_owner = nullptr;
}

YResult VKPFileServerFileWriter::write(int fd, const uint8_t* bytes, size_t length) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_failure < 0)
            return m_failure;
    }
    while (length > 0) {
        // Blocks hold the data of one file.
        if (m_filling && m_filling->length > 0 && m_filling->fd != fd)
            queueFilling();
        if (!m_filling) {
            m_filling = takeBlock();
            if (!m_filling) {
                std::lock_guard<std::mutex> hold(m_mutex);
                return m_failure;
            }
        }
        m_filling->fd = fd;
        // With 512 KiB blocks, 700 KiB into an empty block queues 512 KiB and leaves 188 KiB
        // waiting for more data or drain.
        const size_t n = std::min(length, kBlockBytes - m_filling->length);
        std::memcpy(m_filling->bytes.get() + m_filling->length, bytes, n);
        m_filling->length += n;
        bytes += n;
        length -= n;
        if (m_filling->length == kBlockBytes)
            queueFilling();
    }
    return kYResultOK;
}

YResult VKPFileServerFileWriter::drain() {
    if (m_filling && m_filling->length > 0)
        queueFilling();
    std::unique_lock<std::mutex> hold(m_mutex);
    // An empty queue is not enough: run() takes a block off the queue before writing it.
    m_idle.wait(hold, [this] { return m_queue.empty() && !m_writing; });
    return std::exchange(m_failure, kYResultOK);
}

void VKPFileServerFileWriter::abandon() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_filling) {
        m_filling->length = 0;
        m_free.push_back(std::move(m_filling));
    }
    while (!m_queue.empty()) {
        m_queue.front()->length = 0;
        m_free.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    m_idle.wait(hold, [this] { return !m_writing; });
    // Cleared only after the wait, because the write in progress may still record a failure.
    m_failure = kYResultOK;
}

std::unique_ptr<VKPFileServerFileWriter::Block> VKPFileServerFileWriter::takeBlock() {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_free.empty() && m_blocks < kMaxBlocks) {
        ++m_blocks;
        return std::make_unique<Block>();
    }
    // The caller holds no block here, so all kMaxBlocks are queued or being written, and one will
    // come free.
    m_idle.wait(hold, [this] { return !m_free.empty() || m_failure < 0; });
    if (m_failure < 0)
        return nullptr;
    std::unique_ptr<Block> block = std::move(m_free.back());
    m_free.pop_back();
    return block;
}

void VKPFileServerFileWriter::queueFilling() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The move leaves m_filling null, which makes write() take another block.
        m_queue.push_back(std::move(m_filling));
    }
    m_wake.notify_one();
}

void VKPFileServerFileWriter::run() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_wake.wait(hold, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty())
            return;  // ending
        std::unique_ptr<Block> block = std::move(m_queue.front());
        m_queue.pop_front();
        // After a failure the rest of the file is dropped unwritten.
        if (m_failure == kYResultOK) {
            // Set before unlocking, so drain and abandon never mistake a write in progress for
            // idle.
            m_writing = true;
            hold.unlock();
            const YResult result = vkpWriteAll(block->fd, block->bytes.get(), block->length);
            hold.lock();
            m_writing = false;
            if (result < 0 && m_failure == kYResultOK)
                m_failure = result;
        }
        // write() appends at length, so a reused block must start from zero.
        block->length = 0;
        m_free.push_back(std::move(block));
        m_idle.notify_all();
    }
}
