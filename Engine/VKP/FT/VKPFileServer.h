#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/FT/VKPFileServerShare.h"
#include "Engine/VKP/FT/YFileIconExtractor.h"
#include "Engine/VKP/Protocol/File/VKPFileMessage.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YHandle.h"

class VKPFileServerFileWriter;
class VKPFileServerSession;
class VKPFileServerTask;
class VKPFileServerSessionSendTask;
class VKPFileServerPathStatsTask;
class VKPFileServerGetIconTask;

// The file-transfer channel ("FILE"): browsing, block reads and writes, item changes, path
// statistics and whole trees in both directions (send and receive sessions). Every request answers
// on the same channel; see VKPFileMessage.h for the wire.
//
// Trust boundary: every request comes from the viewer. Each path passes checkPath (absolute, no
// ".." component, no U+0000, inside a share, writable where it changes something) before it
// reaches the file system; receive sessions create items below their target through directory
// descriptors and never follow a link; special files are never opened in a way that blocks. The
// module runs with the rights of its process: the shares narrow them, they do not widen them.
//
// Bounds per channel: 256 open files, 256 listings, 64 receive sessions, 5 worker threads; a read
// request above 16 MiB is refused; send sessions keep at most 512 KiB queued in the channel.
//
// Threads and locks: requests run on the connection's reader thread under the module mutex (the
// base holds it around handleMessage). Icon, statistics and send tasks run on up to five worker
// threads that hold the same mutex and release it only around long waits (walks, listings, file
// reads, waits for room), so requests are handled in those gaps. stop() cancels everything and
// joins the workers with the mutex released.
Y_STATICS(VKPFileServer);

class VKPFileServer final : public YInherits<VKPServerModule, VKPFileServer_statics::typeNameVal> {
public:
    static constexpr int kMaxOpenFiles = 256;
    static constexpr int kMaxListings = 256;
    static constexpr int kMaxReceiveSessions = 64;
    static constexpr int kMaxWorkers = 5;
    static constexpr int64_t kMaxReadLength = int64_t{16} << 20;
    // File-data messages carry at most kChunkLength bytes; a send session reads kReadLength at a
    // time and sends it as several messages.
    static constexpr size_t kChunkLength = 65536;
    static constexpr size_t kReadLength = 4 * kChunkLength;
    static constexpr uint64_t kMaxQueuedBytes = 524288;
    // A send held back by kMaxQueuedBytes is woken once the channel has drained to this, and then
    // queues several chunks in a row instead of waking once per packet the writer sends.
    static constexpr uint64_t kRefillBelowBytes = kMaxQueuedBytes / 2;
    static constexpr int64_t kRoomWaitMicroseconds = 10000;
    static constexpr int64_t kProgressIntervalMicroseconds = 2000000;

    VKPFileServer();
    ~VKPFileServer() override;

    bool acceptChannel(int64_t channel, YData* parameters) override;
    bool needsRCPermission() override { return true; }
    [[nodiscard]] YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    [[nodiscard]] YResult start(VKPChannelParams* channelParams) override;
    void stop() override;

    // A share provider in place of the server parameters' one (before the first request).
    void setShareProvider(MVKPFileShareProvider* provider);

    // The path rule. 0 with the admitting share and the path with "\" turned into "/"; -1 for no
    // path, -5 for a relative path, one holding U+0000 or a ".." component, -8 when no share (or
    // no writable one) admits it, or when the links on the way lead outside every share that
    // would (the last component's link counts only when the caller follows it: followsLast).
    [[nodiscard]] YResult checkPath(const VKPFileString& path, bool needsWrite, const VKPFileServerShare** share,
                                    std::string* resolved, bool followsLast = true);

    // Sends one message with the type byte and request id first.
    void sendMessage(const VKPFileMessage& message);
    void sendStatus(int64_t requestId, int32_t code, const VKPFileString& path);

    // Called by the statistics task on the walking thread, without the module mutex.
    void reportStatsProgress(VKPFileServerPathStatsTask* task, const struct VKPFileStats& totals);

private:
    struct FileEntry {
        std::string path;
        YFileDescriptor fd;
    };
    struct DirEntry;
    struct Worker;

    [[nodiscard]] YResult shares();
    void sendRaw(YWriteByteBuffer* writer);

    // Requests (reader thread, module mutex held).
    void handleCapabilities(int64_t id);
    void handleOpen(const VKPFileMessageOpen& message);
    void handleRead(const VKPFileMessageRead& message);
    void handleWrite(const VKPFileMessageWrite& message);
    void handleClose(const VKPFileMessageClose& message);
    void handleOpenDir(const VKPFileMessageOpenDir& message);
    void handleReadDir(const VKPFileMessageReadDir& message);
    void handleCloseDir(const VKPFileMessageCloseDir& message);
    void handleCreateDir(const VKPFileMessageCreateDir& message);
    void handleDelete(const VKPFileMessageDelete& message);
    void handleMove(const VKPFileMessageMove& message);
    void handleShares(int64_t id);

    // Receive sessions and cancellation (VKPFileServerSessions.cpp).
    void handleStartReceiveSession(const VKPFileMessageStartReceive& message);
    void handleSessionStatistics(const VKPFileMessageSessionStats& message);
    void handleSessionCreateItem(const VKPFileMessageCreateItem& message);
    void handleSessionFileData(const VKPFileMessageFileData& message);
    void handleSessionLevelUp(int64_t id);
    void handleSessionFinished(int64_t id);
    void handleSessionCancel(int64_t id);
    void handleClientStatus(const VKPFileMessageStatus& message);
    bool cancelSession(int64_t id);
    VKPFileServerSession* findSession(int64_t id);
    // Marks the session failed and answers the failure once.
    void failSession(VKPFileServerSession* session, YResult result, const VKPFileString& path);
    // Lets the session's queued file data be written; false (the session failed and answered with
    // the current folder) when a write failed.
    bool settleWrites(VKPFileServerSession* session);

    // Tasks (VKPFileServerTasks.cpp).
    void queueTask(std::shared_ptr<VKPFileServerTask> task);
    void ensureWorkers();
    void workerLoop(Worker* worker);
    std::shared_ptr<VKPFileServerTask> findTask(int64_t id);
    void getIcon(VKPFileServerGetIconTask* task);
    void pathStatistics(VKPFileServerPathStatsTask* task);
    void runSendSession(VKPFileServerSessionSendTask* task);
    // `chunk` is the session's read buffer of kReadLength bytes.
    [[nodiscard]] YResult sendItem(VKPFileServerSessionSendTask* task, const std::string& path, std::string* currentItem,
                                   uint8_t* chunk);
    // Waits, mutex released, while the channel holds more than kMaxQueuedBytes: each wait lasts
    // until it holds kRefillBelowBytes at most, or kRoomWaitMicroseconds.
    void waitForRoom(VKPFileServerTask* task);
    // Sends the bytes as file-data messages of kChunkLength at most, each once the channel holds
    // kMaxQueuedBytes at most, those that fit together in one write: 0, or -3 when the task was
    // cancelled first (or the module stopped).
    [[nodiscard]] YResult sendFileData(VKPFileServerSessionSendTask* task, const uint8_t* bytes, uint64_t length);

    int32_t m_nextFileHandle = 1;
    std::map<int32_t, FileEntry> m_openFiles;
    int32_t m_nextDirHandle = 1;
    std::map<int32_t, std::unique_ptr<DirEntry>> m_listings;
    YSmartPtr<YObject> m_shareProviderObject;
    MVKPFileShareProvider* m_shareProvider = nullptr;
    std::optional<std::vector<VKPFileServerShare>> m_shares;
    std::vector<std::string> m_shareLocations;  // where each share's folder leads, links followed
    // Writes the data of one large incoming file at a time; declared before the sessions, which
    // use it until they are destroyed.
    std::unique_ptr<VKPFileServerFileWriter> m_fileWriter;
    std::map<int64_t, std::unique_ptr<VKPFileServerSession>> m_sessions;
    std::deque<std::shared_ptr<VKPFileServerTask>> m_taskQueue;
    std::vector<std::shared_ptr<VKPFileServerTask>> m_runningTasks;
    // Ids of statistics and send tasks that ran to their end: a later cancel still finds them
    // (answered -14), the oldest forgotten beyond kMaxFinishedTasks.
    static constexpr size_t kMaxFinishedTasks = 256;
    std::deque<int64_t> m_finishedTasks;
    std::list<std::unique_ptr<Worker>> m_workers;
    bool m_stopping = false;
    YSmartPtr<YFileIconExtractor> m_iconProvider;  // null when no implementation is linked
    mode_t m_umask = 022;
};
