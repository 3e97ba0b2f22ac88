// The protocol server's dispatcher on command sequences: each input picks the mode and the offer,
// then carries records [u8 command][u16 LE length][payload] handed to handleCommand in order, with
// a test owner that answers every intent with the offer and every attempt with a verdict. Streams
// are in memory: the input never delivers, the output discards. The server must never crash,
// assert, hang or hand the owner an empty user name or password.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YArray.h"
#include "foundation/YInputStream.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"

namespace {

Y_STATICS(SilentInputStream);

// Nothing to read until cancelled.
class SilentInputStream final : public YInherits<YInputStream, SilentInputStream_statics::typeNameVal> {
public:
    using YInputStream::waitForData;
    YResult waitForData(double timeoutSeconds) override {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait_for(hold, std::chrono::duration<double>(timeoutSeconds < 0 ? 3600.0 : timeoutSeconds),
                           [&] { return m_cancelled; });
        return m_cancelled ? kYResultCancelled : kYResultWouldBlockRead;
    }
    YResult read(void*, uint64_t, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        return isCancelled() ? kYResultCancelled : kYResultWouldBlockRead;
    }
    void cancel() override {
        YInputStream::cancel();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
};

Y_STATICS(DiscardOutputStream);

class DiscardOutputStream final : public YInherits<YOutputStream, DiscardOutputStream_statics::typeNameVal> {
public:
    YResult write(const void*, uint64_t) override { return kYResultOK; }
};

Y_STATICS(FuzzOwner);

// Answers synchronously on the dispatching thread: the offer, and a verdict taken from the input.
class FuzzOwner final : public YInherits<YObject, FuzzOwner_statics::typeNameVal> {
public:
    explicit FuzzOwner(uint8_t verdicts) : m_verdicts(verdicts) {}
    void intent(YSmartPtr<VKPServer> server) { server->sendAuthMethods(kYResultOK, nullptr); }
    void credentials(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials> credentials) {
        // The server never hands over an empty string.
        if ((credentials->userName && credentials->userName->length() == 0) ||
            (credentials->password && credentials->password->length() == 0))
            std::abort();
        const uint8_t pick = static_cast<uint8_t>((m_verdicts >> (m_calls++ % 4 * 2)) & 3);
        const YResult verdicts[] = {kYResultOK, kYResultNoPermission, kVKPResultStartUserAgent, kYResultOK};
        server->completeAuth(verdicts[pick], nullptr, pick == 3);
    }
    void needsUserAgent(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials>, YSmartPtr<YString>) {
        server->userAgentReady(kYResultOK);
    }

private:
    uint8_t m_verdicts;
    uint32_t m_calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t methodBits = data[1];
    const uint8_t verdicts = data[2];
    data += 3;
    size -= 3;

    YSmartPtr<VKPServerParams> params(new VKPServerParams);
    YSmartPtr<YMutableArray> methods = YMutableArray::array();
    const int32_t known[] = {0, 2, 3, 4, 5, 6, 8, 9};
    for (int i = 0; i < 8; ++i) {
        if (methodBits & (1 << i))
            methods->addObject(YNumber::numberWithInt(known[i]).get());
    }
    params->authMethods = methods;
    params->authenticationRequired = flags & 4;
    params->remoteControlAuthenticationRequired = flags & 8;
    params->remoteControlAllowed = !(flags & 16);
    params->fileTransferAllowed = !(flags & 32);
    params->setImmediateMultichannel(flags & 64);

    // Not run: selectors queued for it are dropped when it stops.
    YSmartPtr<YRunLoop> runLoop = YRunLoop::newRunLoop();
    YSmartPtr<FuzzOwner> owner(new FuzzOwner(verdicts));
    YSmartPtr<VKPServer> server(new VKPServer(runLoop.get(), YSmartPtr<YInputStream>(new SilentInputStream).get(),
                                              YSmartPtr<YOutputStream>(new DiscardOutputStream).get(), nullptr,
                                              params.get(), flags % 3));
    server->didReceiveIntent().add(ySelector(owner.get(), &FuzzOwner::intent));
    server->didReceiveCredentials().add(ySelector(owner.get(), &FuzzOwner::credentials));
    server->needsUserAgent().add(ySelector(owner.get(), &FuzzOwner::needsUserAgent));
    server->start();

    while (size >= 3 && !server->isStopped()) {
        const int32_t command = data[0];
        size_t length = static_cast<size_t>(data[1] | (data[2] << 8));
        data += 3;
        size -= 3;
        if (length > size)
            length = size;
        server->handleCommand(command, data, length);
        data += length;
        size -= length;
    }
    server->stop();
    runLoop->stop();
    return 0;
}
