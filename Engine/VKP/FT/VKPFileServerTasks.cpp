// The worker pool and the three task bodies of VKPFileServer: icons, path statistics and send
// sessions. Workers run task code with the module mutex held and drop it only around long waits.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Engine/VKP/FT/VKPFTUtils.h"
#include "Engine/VKP/FT/VKPFileServer.h"
#include "Engine/VKP/FT/VKPFileServerPrivate.h"
#include "Engine/VKP/FT/VKPFileServerTask.h"
#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResultPosix.h"
#include "foundation/YWritePiece.h"

namespace {

constexpr const char* kVKPFileServerTasksTag = "VKPFileServer";

// Releases a mutex the caller holds (once) for a scope, and takes it again at its end.
class Y_SCOPED_CAPABILITY YUnlocker {
public:
    // The mutex is recursive, so this lets other threads in only if the caller holds it exactly
    // once; with a second hold they would stay shut out for the whole scope. State guarded by the
    // mutex may have changed when the scope ends, so callers check for cancellation again after
    // it.
    explicit YUnlocker(YRecursiveMutex& mutex) Y_NO_THREAD_SAFETY_ANALYSIS : m_mutex(mutex) { m_mutex.unlock(); }
    ~YUnlocker() Y_NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }
    YUnlocker(const YUnlocker&) = delete;
    YUnlocker& operator=(const YUnlocker&) = delete;

private:
    YRecursiveMutex& m_mutex;
};

// Milliseconds counted from the moment kUnixToReferenceSeconds after the Unix epoch. Five seconds
// past it with tv_nsec 250000000 gives 5 * 1000 + 250 = 5250; one second before it with the same
// tv_nsec gives -750.
int64_t referenceMilliseconds(const timespec& time) {
    return (static_cast<int64_t>(time.tv_sec) - VKPFileAttributes::kUnixToReferenceSeconds) * 1000 +
           time.tv_nsec / 1000000;
}

VKPFileAttributes attributesForStat(const struct stat& info) {
    VKPFileAttributes attributes;
    attributes.setDate(1, referenceMilliseconds(info.st_mtim));
    attributes.setDate(2, referenceMilliseconds(info.st_ctim));
    attributes.setDate(3, referenceMilliseconds(info.st_atim));
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    attributes.setPermissions(static_cast<uint32_t>(info.st_mode & 07777));
    return attributes;
}

// The root is the one directory that already ends in its separator: "/" and "etc" give "/etc", not
// "//etc".
std::string joinPath(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// "/a/b" gives "b", and a path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

VKPFileMessageCounts countsFor(const VKPFileStats& stats) {
    VKPFileMessageCounts counts;
    counts.bytes = stats.bytes;
    counts.files = stats.files;
    counts.folders = stats.folders;
    counts.links = stats.links;
    return counts;
}

}  // namespace

// Throttles under the task's own lock and lets go of it before reportStatsProgress takes the
// module mutex, so the two are not held together here.
void VKPFileServerPathStatsTask::statsProgress(VKPFileStats totals) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const int64_t now = monotonicMicroseconds();
        // m_reported lets the first call through whatever the clock says, since m_lastReport holds
        // no real time until then.
        if (m_reported && now - m_lastReport < VKPFileServer::kProgressIntervalMicroseconds)
            return;
        m_reported = true;
        m_lastReport = now;
    }
    m_server->reportStatsProgress(this, totals);
}

void VKPFileServer::reportStatsProgress(VKPFileServerPathStatsTask* task, const VKPFileStats& totals) {
    YLocker hold(moduleMutex());
    // Checked again under the module mutex: a report that passed the throttle may have waited here
    // while pathStatistics ended, and must not follow the final totals.
    if (task->finished || task->isCancelled())
        return;
    VKPFileMessageStats message;
    message.requestId = task->requestId();
    message.counts = countsFor(totals);
    message.final = 0;
    sendMessage(message);
}

// Touches the queue without locking, so the caller must hold the module mutex; ensureWorkers can
// take it again because it is recursive. Once the server is stopping, the task is dropped without
// a reply.
void VKPFileServer::queueTask(std::shared_ptr<VKPFileServerTask> task) {
    if (m_stopping)
        return;
    m_taskQueue.push_back(std::move(task));
    ensureWorkers();
}

void VKPFileServer::ensureWorkers() {
    YLocker hold(moduleMutex());
    // Workers whose loop has ended are joined here (they only return after marking themselves).
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // A worker sets the flag as its last act under the module mutex. Seeing it here means the
        // worker has already let go of the mutex, so joining while holding it cannot deadlock.
        if ((*it)->finished) {
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Starts at most one thread per call, and only when more tasks wait than there are workers,
    // busy ones included. With no worker, one waiting task starts the first; with one worker, a
    // second needs two waiting tasks. A task left in the queue is not lost: a worker looks at the
    // queue again before it ends.
    if (m_stopping || m_taskQueue.size() <= m_workers.size() || m_workers.size() >= kMaxWorkers)
        return;
    auto worker = std::make_unique<Worker>();
    // The Worker lives on the heap, so this pointer stays good when the container moves its
    // elements. It is stored before the thread starts, and the thread blocks on the module mutex
    // in workerLoop until the assignment to raw->thread is done.
    Worker* raw = worker.get();
    m_workers.push_back(std::move(worker));
    raw->thread = std::thread([this, raw] {
        pthread_setname_np(pthread_self(), "ThreadTask");
        workerLoop(raw);
    });
}

// Holds the module mutex throughout; the task bodies release it around their waits, which is when
// other workers and requests get their turn. The thread ends as soon as the queue is empty instead
// of idling, and ensureWorkers starts a new one when needed.
void VKPFileServer::workerLoop(Worker* worker) {
    YLocker hold(moduleMutex());
    while (!m_stopping && !m_taskQueue.empty()) {
        std::shared_ptr<VKPFileServerTask> task = m_taskQueue.front();
        m_taskQueue.pop_front();
        // Moved from the queue to the running list without releasing the mutex, so findTask sees
        // the task in one or the other. The local shared_ptr keeps it alive for the raw pointers
        // passed below.
        m_runningTasks.push_back(task);
        switch (task->kind()) {
        case VKPFileServerTask::kGetIcon:
            getIcon(static_cast<VKPFileServerGetIconTask*>(task.get()));
            break;
        case VKPFileServerTask::kSessionSend:
            runSendSession(static_cast<VKPFileServerSessionSendTask*>(task.get()));
            break;
        case VKPFileServerTask::kPathStats:
            pathStatistics(static_cast<VKPFileServerPathStatsTask*>(task.get()));
            break;
        }
        // Looked up afresh, because the list may have changed while the task had the mutex
        // released. A task that is no longer in it is not recorded as finished.
        auto running = std::find(m_runningTasks.begin(), m_runningTasks.end(), task);
        if (running != m_runningTasks.end()) {
            m_runningTasks.erase(running);
            // A cancel after the end still finds a statistics or send task.
            if (task->kind() != VKPFileServerTask::kGetIcon && !task->isCancelled()) {
                m_finishedTasks.push_back(task->requestId());
                // Keeps the newest kMaxFinishedTasks ids by dropping the oldest, so the list
                // cannot grow with the life of the server.
                if (m_finishedTasks.size() > kMaxFinishedTasks)
                    m_finishedTasks.pop_front();
            }
        }
    }
    worker->finished = true;
}

// Needs the module mutex for both lists. Returning a shared_ptr lets the caller use the task even
// if its worker finishes with it meanwhile; null means it is neither waiting nor running.
std::shared_ptr<VKPFileServerTask> VKPFileServer::findTask(int64_t id) {
    for (const std::shared_ptr<VKPFileServerTask>& task : m_taskQueue) {
        if (task->requestId() == id)
            return task;
    }
    for (const std::shared_ptr<VKPFileServerTask>& task : m_runningTasks) {
        if (task->requestId() == id)
            return task;
    }
    return nullptr;
}

void VKPFileServer::getIcon(VKPFileServerGetIconTask* task) {
    const int64_t id = task->requestId();
    std::string resolved;
    // Without an icon provider the request fails like a bad path and is answered with a status.
    YResult result = m_iconProvider ? checkPath(task->path, false, nullptr, &resolved) : kYResultFail;
    YFileIconExtractor::Image image;
    bool known = false;
    uint32_t iconId = 0;
    bool haveImage = false;
    if (result == kYResultOK) {
        // The rendering may wait for the Qt thread: requests go on meanwhile.
        YSmartPtr<YFileIconExtractor> provider = m_iconProvider;
        // The local reference taken above keeps the extractor alive even if m_iconProvider changes
        // while the mutex is free. The task goes along as the cancellator, so a cancel also ends
        // the wait for the rendering.
        YUnlocker unlocked(moduleMutex());
        haveImage = provider->iconDataForPathWithId(resolved, &image, &known, &iconId, task);
    }
    // A cancelled request gets neither an icon nor a status from here.
    if (task->isCancelled())
        return;
    if (result < 0) {
        logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "get icon %s fail",
                   resolved.empty() ? "NULL" : resolved.c_str());
        sendStatus(id, VKPFTUtils::protocolErrorForResult(result), task->path);
        return;
    }
    YWriteByteBuffer writer;
    (void)VKPFileProto::writeU8(&writer, kVKPFileIconReply);
    (void)writer.writeVarint(id);
    // An image goes out in full once and by its number afterwards: the first one is sent as 3, id
    // 0 and its bytes, and an equal one later as 1 and id 0.
    if (haveImage && !known) {
        (void)writer.writeVarint(3);
        (void)writer.writeVarint(iconId);
        (void)VKPFileProto::writeBytes(&writer, image.data(), static_cast<int64_t>(image.size()));
    } else {
        (void)writer.writeVarint(1);
        (void)writer.writeVarint(haveImage ? iconId : 0);
    }
    sendRaw(&writer);
}

void VKPFileServer::pathStatistics(VKPFileServerPathStatsTask* task) {
    std::string resolved;
    // The walk counts a link as a link: only the folders on the way are followed.
    const YResult checked = checkPath(task->path, false, nullptr, &resolved, false);
    if (checked < 0) {
        task->finished = true;
        sendStatus(task->requestId(), VKPFTUtils::protocolErrorForResult(checked), std::nullopt);
        return;
    }
    VKPFileStats stats;
    std::string lastPath;
    YResult result;
    {
        // The walk calls statsProgress on this thread, and other threads can cancel the task or
        // handle requests only while the mutex is free.
        YUnlocker unlocked(moduleMutex());
        result = VKPFTUtils::statsForPaths({resolved}, &stats, &lastPath, task);
    }
    // Set with the mutex held again and before the final message, so that a progress report still
    // waiting for the mutex is discarded.
    task->finished = true;
    if (task->isCancelled())
        return;
    if (result < 0) {
        sendStatus(task->requestId(), VKPFTUtils::protocolErrorForResult(result), lastPath);
        return;
    }
    VKPFileMessageStats message;
    message.requestId = task->requestId();
    message.counts = countsFor(stats);
    message.final = 1;
    sendMessage(message);
}

// Sends in a fixed order: the totals of all paths, then each item with its contents, then the
// finished message. Every path is checked before anything goes out, so a bad one yields just a
// status. A failure ends the session with a status in place of the finished message, and a cancel
// ends it silently.
void VKPFileServer::runSendSession(VKPFileServerSessionSendTask* task) {
    const int64_t id = task->requestId();
    std::vector<std::string> resolved;
    for (const std::string& path : task->paths) {
        std::string checked;
        // A link is sent as a link, so only the folders on the way are followed.
        const YResult result = checkPath(path, false, nullptr, &checked, false);
        if (result < 0) {
            sendStatus(id, VKPFTUtils::protocolErrorForResult(result), path);
            return;
        }
        resolved.push_back(std::move(checked));
    }
    VKPFileStats stats;
    std::string lastPath;
    YResult result;
    {
        YUnlocker unlocked(moduleMutex());
        result = VKPFTUtils::statsForPaths(resolved, &stats, &lastPath, task);
    }
    if (task->isCancelled())
        return;
    if (result < 0) {
        sendStatus(id, VKPFTUtils::protocolErrorForResult(result), lastPath);
        logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "stats accumulation failed");
        return;
    }
    VKPFileMessageSessionStats totals;
    totals.requestId = id;
    totals.counts = countsFor(stats);
    sendMessage(totals);
    // One read buffer for the whole session, not zero-filled: only read bytes are sent from it.
    const std::unique_ptr<uint8_t[]> chunk = std::make_unique_for_overwrite<uint8_t[]>(kReadLength);
    // Names the item for a failure status; sendItem moves it on as it works down the tree.
    std::string currentItem = lastPath;
    for (const std::string& path : resolved) {
        result = sendItem(task, path, &currentItem, chunk.get());
        if (result < 0)
            break;
    }
    // Comes before the test of result, so that the kYResultCancelled which sendItem returns for a
    // cancelled task is not reported as a failure.
    if (task->isCancelled())
        return;
    logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "writing session finish %d", result);
    if (result < 0) {
        sendStatus(id, VKPFTUtils::protocolErrorForResult(result), currentItem);
        return;
    }
    VKPFileMessageSessionFinished finished;
    finished.requestId = id;
    sendMessage(finished);
}

// Returns at once when there is no stream or it does not report its buffer. The caller must hold
// the module mutex once, since each wait releases it.
void VKPFileServer::waitForRoom(VKPFileServerTask* task) {
    YSmartPtr<YOutputStream> stream(channelStream());
    MOutputStreamBufferInfo* info = yQuery<MOutputStreamBufferInfo>(stream.get());
    // Waiting starts above kMaxQueuedBytes but asks for the lower kRefillBelowBytes, so that
    // sending resumes with room for several messages. Each wait is bounded by
    // kRoomWaitMicroseconds, after which a cancel or a stop is noticed.
    while (info && !task->isCancelled() && !m_stopping && info->bufferedBytes() > kMaxQueuedBytes) {
        YUnlocker unlocked(moduleMutex());
        info->waitUntilBufferedBelow(kRefillBelowBytes, kRoomWaitMicroseconds);
    }
}

// Cuts the bytes into messages of at most kChunkLength and hands them to the stream in batches. A
// length of kChunkLength + 10 makes two messages, the second with 10 bytes; a length of 0 sends
// nothing.
YResult VKPFileServer::sendFileData(VKPFileServerSessionSendTask* task, const uint8_t* bytes, uint64_t length) {
    constexpr uint64_t kMaxMessages = kReadLength / kChunkLength;
    // Per message: the length prefix, type byte, request id and data length in one piece.
    constexpr uint64_t kHeaderCapacity = 1 + 3 * YWriteByteBuffer::kMaxVarintLength;
    // Pieces only point at their bytes, and a header's writer is gone after its turn of the loop,
    // so the headers are copied here to last until writeGather. Neither this array nor the
    // caller's buffer keeps its contents after the call, so the stream must not hold on to the
    // pointers.
    uint8_t headers[kMaxMessages][kHeaderCapacity];
    YWritePiece pieces[2 * kMaxMessages];
    uint64_t done = 0;
    while (done < length) {
        waitForRoom(task);
        if (task->isCancelled())
            return kYResultCancelled;
        // Fetched anew in each round, because waitForRoom may have released the mutex and the
        // channel's stream may have changed since.
        YSmartPtr<YOutputStream> stream(channelStream());
        if (!stream)
            return kYResultOK;  // nowhere to send: the bytes go nowhere, as every message would
        MOutputStreamBufferInfo* info = yQuery<MOutputStreamBufferInfo>(stream.get());
        // The room check each message would pass on its own: the first passed just now, the next
        // ones count the messages before them as still queued.
        uint64_t queued = info ? info->bufferedBytes() : 0;
        uint64_t count = 0;
        uint64_t pieceCount = 0;
        // Runs at least once, as waitForRoom has already passed the first message; further ones
        // join the batch while the estimated queue is within kMaxQueuedBytes.
        do {
            const uint64_t chunk = std::min<uint64_t>(kChunkLength, length - done);
            YWriteByteBuffer header;
            (void)VKPFileProto::writeU8(&header, kVKPFileFileData);
            (void)header.writeVarint(task->requestId());
            (void)header.writeVarint(static_cast<int64_t>(chunk));
            // The channel's framing: the message's length first.
            YWriteByteBuffer prefixed;
            (void)prefixed.writeVarint(static_cast<int64_t>(header.length() + chunk));
            (void)prefixed.writeBytes(header.bytes(), header.length());
            std::memcpy(headers[count], prefixed.bytes(), prefixed.length());
            pieces[pieceCount++] = {headers[count], prefixed.length()};
            pieces[pieceCount++] = {bytes + done, chunk};
            queued += prefixed.length() + chunk;
            done += chunk;
            ++count;
        } while (done < length && count < kMaxMessages && queued <= kMaxQueuedBytes);
        (void)stream->writeGather(pieces, pieceCount);
    }
    return kYResultOK;
}

// Sends one item and, for a folder, everything below it depth first. A folder a holding x and
// sub/y goes out as a, x, sub, y, level up, level up. A failure or a cancel unwinds the recursion
// without the remaining level-ups, as the session ends there.
YResult VKPFileServer::sendItem(VKPFileServerSessionSendTask* task, const std::string& path, std::string* currentItem,
                                uint8_t* chunk) {
    logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "sending %s", path.c_str());
    struct stat info {};
    // lstat describes a link itself, not its target, which is what lets the link branch below be
    // reached.
    if (lstat(path.c_str(), &info) != 0)
        return kYResultFail;
    VKPFileMessageCreateItem item;
    item.requestId = task->requestId();
    item.name = lastComponent(path);
    item.attributes = attributesForStat(info);
    if (task->isCancelled())
        return kYResultCancelled;
    *currentItem = path;
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(4097);
        // readlink adds no terminator, so its result gives the length: at most 4096 bytes with
        // this buffer.
        const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
        if (n < 0) {
            logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "failed to obtain destionation of %s",
                       path.c_str());
            return YResultPosix::resultForLastError();
        }
        item.kind = kVKPFileItemLink;
        item.linkTarget = std::string(target.data(), static_cast<size_t>(n));
        sendMessage(item);
        return kYResultOK;
    }
    if (S_ISDIR(info.st_mode)) {
        item.kind = kVKPFileItemFolder;
        sendMessage(item);
        // All names are read before any child is sent, so the directory is closed again before the
        // recursion and a deep tree does not keep one descriptor open per level.
        std::vector<std::string> names;
        YResult listed = kYResultOK;
        {
            YUnlocker unlocked(moduleMutex());
            // O_DIRECTORY and O_NOFOLLOW make the open fail if the folder was replaced by a file
            // or a link after the lstat.
            YFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            VKPDirHandle dir(fd ? fdopendir(fd.get()) : nullptr);
            if (!dir) {
                listed = YResultPosix::resultForLastError();
            } else {
                // On success fdopendir owns the descriptor, so it must not be closed a second time
                // here; on failure fd still closes it.
                fd.release();
                while (dirent* entry = readdir(dir.get())) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        names.push_back(name);
                }
            }
        }
        if (listed < 0) {
            logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "failed to enumerate dir %s",
                       path.c_str());
            return listed;
        }
        if (task->isCancelled())
            return kYResultCancelled;
        for (const std::string& name : names) {
            const YResult result = sendItem(task, joinPath(path, name), currentItem, chunk);
            if (result < 0)
                return result;
        }
        VKPFileMessageLevelUp up;
        up.requestId = task->requestId();
        sendMessage(up);
        return kYResultOK;
    }
    // Anything else goes as a file. FIFOs, sockets and devices go empty and are never opened: a
    // read there could block or never end.
    item.kind = kVKPFileItemFile;
    YFileDescriptor fd;
    int64_t size = 0;
    if (S_ISREG(info.st_mode)) {
        // The path may have changed since the lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK
        // keeps the open from hanging on a FIFO.
        fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd || fstat(fd.get(), &opened) != 0) {
            logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "failed to open file for read %s",
                       path.c_str());
            return YResultPosix::resultForLastError();
        }
        // Takes the size from the opened file, not from the earlier lstat; whatever is not a
        // regular file goes as empty.
        size = S_ISREG(opened.st_mode) ? static_cast<int64_t>(opened.st_size) : 0;
    }
    item.size = size;
    sendMessage(item);
    int64_t sent = 0;
    // Sends exactly the announced size. Bytes appended meanwhile are not read, and a short read
    // just continues at its end: with a size of 10, a read of 6 is followed by one of at most 4 at
    // offset 6.
    while (sent < size) {
        ssize_t got = 0;
        {
            YUnlocker unlocked(moduleMutex());
            got = pread(fd.get(), chunk, static_cast<size_t>(std::min<int64_t>(kReadLength, size - sent)), sent);
        }
        if (got <= 0) {
            logMessage(kVKPFileServerTasksTag, this, kYLogLevelDebug, "fail on read %s, stopping",
                       path.c_str());
            // No bytes before the announced size means that the file has shrunk, so the session
            // ends with a failure.
            return got == 0 ? kYResultEndOfStream : YResultPosix::resultForLastError();
        }
        if (task->isCancelled())
            return kYResultCancelled;
        const YResult result = sendFileData(task, chunk, static_cast<uint64_t>(got));
        if (result < 0)
            return result;
        sent += got;
    }
    return kYResultOK;
}
