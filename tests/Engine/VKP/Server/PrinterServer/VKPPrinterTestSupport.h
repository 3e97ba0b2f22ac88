#pragma once

// Stand-ins for the platform side of the virtual printer and the session agent's printer requests,
// registered only in the printer test binaries, and a recorder of the printer channel's messages.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/Printer/VKPPrinter.h"
#include "Engine/VKP/Server/PrinterServer/MVKAgentPrinterManager.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterManager.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketPosix.h"

namespace printertest {

constexpr uint32_t kDriverVersion = 0x00010203;

// Binds the listening socket at `socketPath` (a Unix socket), or on loopback TCP when `tcp` is set.
Y_STATICS(FakePrinterSystem);

class FakePrinterSystem final : public YInherits<VKVirtualPrinterSystem, FakePrinterSystem_statics::typeNameVal> {
public:
    YResult prepareServer(VKVirtualPrinterServer* server) override {
        if (tcp) {
            YSmartPtr<YSocketEndpoint> endpoint = YSocketEndpoint::endpointWithIPv4(htonl(INADDR_LOOPBACK), 0);
            server->setListeningSocket(YServerSocket::serverSocketWithEndpoint(endpoint.get(), true).get());
            return kYResultOK;
        }
        ::unlink(socketPath.c_str());
        YSmartPtr<YSocketEndpoint> endpoint =
            YSocketEndpoint::endpointWithUnixPath(YString::stringWithUTF8String(socketPath.c_str()).get());
        YSmartPtr<YServerSocket> socket = YServerSocket::serverSocketWithEndpoint(endpoint.get(), true);
        if (!socket)
            return kYResultFail;
        // The unprivileged peers of the tests must reach it; the server checks who they are.
        ::chmod(socketPath.c_str(), 0777);
        server->setListeningSocket(socket.get());
        // Told only once a driver's connect is queued rather than refused: the server itself
        // listens after this call.
        if (onPrepared && socket->listen(0) == kYResultOK)
            onPrepared(socketPath);
        return kYResultOK;
    }
    uint32_t driverVersion() override { return kDriverVersion; }
    std::vector<uid_t> allowedPeerUids() override { return allowedUids; }

    std::string socketPath;
    bool tcp = false;
    std::vector<uid_t> allowedUids;
    // Told the socket's path each time the server is prepared (the test host prints it).
    std::function<void(const std::string&)> onPrepared;
};

// Driver status and install result as set; records adds and removes.
Y_STATICS(FakePrinterManager);

class FakePrinterManager final : public YInherits<VKVirtualPrinterManager, FakePrinterManager_statics::typeNameVal> {
public:
    uint32_t driverStatus() override { return status.load(); }
    YResult installDriver(int32_t) override {
        ++installs;
        return installResult.load();
    }
    YResult addPrinter(YString*, YString*) override { return kYResultOK; }
    YResult removePrinter(YString*) override { return kYResultOK; }
    void reset() {
        status = 0;
        installResult = 0;
        installs = 0;
    }

    std::atomic<uint32_t> status{0};
    std::atomic<int32_t> installResult{0};
    std::atomic<int> installs{0};
};

// The session agent's printer requests: every add is answered with `addAnswer` from the agent's own
// thread, as the RPC client answers when the service replies.
Y_STATICS(FakeAgent);

class FakeAgent final : public YInheritsImplements1<YObject, MVKAgentPrinterManager, FakeAgent_statics::typeNameVal> {
public:
    ~FakeAgent() override { join(); }
    YResult addPrinter(YString* humanName, YString* systemName) override {
        const std::string names = std::string(YString::UTF8String(humanName)) + "/" + YString::UTF8String(systemName);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            added.push_back(names);
        }
        if (onRequest)
            onRequest("add " + names);
        // Never joined here: the caller holds the module's mutex, which the answer takes. The test
        // keeps the agent (the server parameters hold it); join() and the destructor wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this] { m_delegates.performAll(addAnswer.load()); });
        return kYResultOK;
    }
    YResult removePrinter(YString* systemName) override {
        const std::string name = YString::UTF8String(systemName);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            removed.push_back(name);
        }
        if (onRequest)
            onRequest("remove " + name);
        return kYResultOK;
    }
    VKAgentPrinterResultDelegates& resultDelegates() override { return m_delegates; }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    std::vector<std::string> addedNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return added;
    }
    std::vector<std::string> removedNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return removed;
    }

    std::atomic<int64_t> addAnswer{1};
    // Told of every request ("add HUMAN/SYSTEM", "remove SYSTEM"), on the caller's thread.
    std::function<void(const std::string&)> onRequest;

private:
    std::mutex m_mutex;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    VKAgentPrinterResultDelegates m_delegates;
    std::vector<std::thread> m_threads;
};

// One message the module sent, decoded on the viewer's side.
struct SentMessage {
    uint8_t type = 0;
    int32_t number = 0;
    std::vector<uint8_t> body;
};

// The printer channel's stream as the viewer reads it: framed messages, split and kept in order.
// Written by the module's threads, read by the test.
Y_STATICS(ChannelRecorder);

class ChannelRecorder final : public YInherits<YOutputStream, ChannelRecorder_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_pending.insert(m_pending.end(), p, p + length);
        for (;;) {
            YReadByteBuffer reader(m_pending.data(), m_pending.size());
            int64_t n = 0;
            if (reader.readVarint(&n) != kYResultOK || reader.remaining() < static_cast<uint64_t>(n))
                break;
            const uint8_t* m = reader.currentBytes();
            SentMessage message;
            if (n >= 5) {
                message.type = m[0];
                std::memcpy(&message.number, m + 1, 4);
                message.body.assign(m + 5, m + n);
            }
            m_messages.push_back(std::move(message));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(reader.position() + n));
        }
        return kYResultOK;
    }
    std::vector<SentMessage> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_pending;
    std::vector<SentMessage> m_messages;
};

}  // namespace printertest
