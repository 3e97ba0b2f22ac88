#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VKP/FT/VKPFTUtils.h"

class VKPFileServer;

// A request that runs on a worker thread: an icon, the statistics of a path, or a send session.
// The id is the request's; cancel() may come from any thread (a cancel request, stop).
class VKPFileServerTask : public MVKPFileCancellator {
public:
    enum Kind { kGetIcon, kPathStats, kSessionSend };

    VKPFileServerTask(Kind kind, int64_t id) : m_kind(kind), m_id(id) {}
    ~VKPFileServerTask() override = default;
    VKPFileServerTask(const VKPFileServerTask&) = delete;
    VKPFileServerTask& operator=(const VKPFileServerTask&) = delete;

    Kind kind() const { return m_kind; }
    int64_t requestId() const { return m_id; }
    bool isCancelled() override { return m_cancelled.load(std::memory_order_acquire); }
    void cancel() { m_cancelled.store(true, std::memory_order_release); }

private:
    const Kind m_kind;
    const int64_t m_id;
    std::atomic<bool> m_cancelled{false};
};

class VKPFileServerGetIconTask final : public VKPFileServerTask {
public:
    VKPFileServerGetIconTask(int64_t id, std::string path) : VKPFileServerTask(kGetIcon, id), path(std::move(path)) {}
    const std::string path;
};

// Reports the walk's totals to the module at most every two seconds (the first file always).
class VKPFileServerPathStatsTask final : public VKPFileServerTask, public MVKPFTUtilsStatsProgress {
public:
    VKPFileServerPathStatsTask(int64_t id, std::string path, VKPFileServer* server)
        : VKPFileServerTask(kPathStats, id), path(std::move(path)), m_server(server) {}
    // Walking thread, no module mutex held.
    void statsProgress(VKPFileStats totals) override;

    const std::string path;
    bool finished = false;  // set under the module mutex; no progress after it

private:
    VKPFileServer* m_server;  // outlives the task's run
    std::mutex m_lock;
    int64_t m_lastReport = 0;
    bool m_reported = false;
};

class VKPFileServerSessionSendTask final : public VKPFileServerTask {
public:
    VKPFileServerSessionSendTask(int64_t id, std::vector<std::string> paths)
        : VKPFileServerTask(kSessionSend, id), paths(std::move(paths)) {}
    const std::vector<std::string> paths;
};
