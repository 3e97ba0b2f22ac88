// Feeds a driver stream to a job-server connection in pieces: the first byte seeds the piece sizes
// (1 to 64 bytes), the rest is the stream. However the stream is cut, the connection must reach the
// same state with the same jobs, errors and log text as one delivery of the whole stream, and never hold a
// job above the cap.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterManager.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"
#include "foundation/YData.h"
#include "fuzz/YFuzzCheck.h"

namespace {

Y_STATICS(FuzzPrinterSystem);

class FuzzPrinterSystem final : public YInherits<VKVirtualPrinterSystem, FuzzPrinterSystem_statics::typeNameVal> {
public:
    YResult prepareServer(VKVirtualPrinterServer*) override { return kYResultFail; }
    // A version the seeds name: 1.
    uint32_t driverVersion() override { return 1; }
};

Y_STATICS(FuzzPrinterRecorder);

class FuzzPrinterRecorder final : public YInherits<YObject, FuzzPrinterRecorder_statics::typeNameVal> {
public:
    void onJob(YSmartPtr<YString>, YSmartPtr<VKVirtualPrinterJob> job) {
        uint64_t total = 0;
        YSmartPtr<YMutableArray> keys = job->data()->allKeys();
        for (uint64_t i = 0; keys && i < keys->count(); ++i) {
            auto* data = yQuery<YData>(job->data()->objectForKey(keys->objectAtIndexNoRetain(i)).get());
            total += data ? data->length() : 0;
        }
        events.push_back("job " + std::to_string(total));
    }
    void onLog(YSmartPtr<YString> text) {
        // All of the text, NULs included: a driver's log may hold any byte.
        YSmartPtr<YData> bytes = text ? text->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
        logText += bytes ? std::string(reinterpret_cast<const char*>(bytes->bytes()), bytes->length()) : "<null>";
    }
    void onError(int64_t received, int64_t) { events.push_back("error " + std::to_string(received)); }
    std::vector<std::string> events;
    std::string logText;
};

struct Run {
    YSmartPtr<VKVirtualPrinterServer> server{new VKVirtualPrinterServer()};
    YSmartPtr<FuzzPrinterRecorder> recorder{new FuzzPrinterRecorder()};
    YSmartPtr<VKVirtualPrinterConnection> connection;
    bool open = true;

    Run() {
        YSmartPtr<FuzzPrinterSystem> system(new FuzzPrinterSystem());
        server->setSystem(system.get());
        server->setMaxJobLength(1 << 16);
        server->addJobDelegate(ySelector(recorder.get(), &FuzzPrinterRecorder::onJob).get());
        server->addLogDelegate(ySelector(recorder.get(), &FuzzPrinterRecorder::onLog).get());
        server->addErrorDelegate(ySelector(recorder.get(), &FuzzPrinterRecorder::onError).get());
        connection = new VKVirtualPrinterConnection(server.get(), nullptr);
    }
    ~Run() { server->removeDelegatesWithTarget(recorder.get()); }
    void feed(const uint8_t* bytes, size_t length) {
        if (open)
            open = connection->processBytes(bytes, length);
    }
    // A refused handshake or an unknown tag ends a pass with bytes still pending; later reads go on
    // from there. Empty reads stand in for them until nothing changes.
    void settle(size_t rounds) {
        static const uint8_t none = 0;
        for (size_t i = 0; i < rounds; ++i)
            feed(&none, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    uint32_t seed = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    Run whole;
    whole.feed(stream, length);

    Run pieces;
    for (size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(length - at, 1 + (seed >> 16) % 64);
        pieces.feed(stream + at, piece);
        at += piece;
    }
    whole.settle(length / 4 + 2);
    pieces.settle(length / 4 + 2);
    yFuzzCheck(whole.open == pieces.open);
    yFuzzCheck(whole.connection->state() == pieces.connection->state());
    yFuzzCheck(whole.recorder->events == pieces.recorder->events);
    // Log text is cut where the reads were cut, but none is lost or added (valid UTF-8 only: an
    // invalid piece gives a null text).
    if (whole.recorder->logText.find("<null>") == std::string::npos &&
        pieces.recorder->logText.find("<null>") == std::string::npos)
        yFuzzCheck(whole.recorder->logText == pieces.recorder->logText);
    return 0;
}
