#pragma once

// The servers an owner keeps from start until didFinish, for the test host and the benchmark. Any
// thread.

#include <algorithm>
#include <mutex>
#include <vector>

#include "Engine/VKP/Server/VKPServer.h"

namespace vkpServerTest {

class ServerSet {
public:
    void keep(YSmartPtr<VKPServer> server) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_servers.push_back(std::move(server));
    }
    // The last reference may go here: call it on the servers' run loop.
    void release(const YSmartPtr<VKPServer>& server) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), server), m_servers.end());
    }
    // Stops and releases every server (outside the lock: destruction waits for reader threads).
    void stopAll() {
        std::vector<YSmartPtr<VKPServer>> servers;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            servers.swap(m_servers);
        }
        for (const YSmartPtr<VKPServer>& server : servers)
            server->stop();
    }

    // A copy of the servers kept now.
    std::vector<YSmartPtr<VKPServer>> servers() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_servers;
    }

private:
    std::mutex m_lock;
    std::vector<YSmartPtr<VKPServer>> m_servers;
};

}  // namespace vkpServerTest
