#pragma once

#include <cstdint>

#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class VKPPrinterMessage;
class VKPServerParams;
class VKVirtualPrinterJob;
class VKVirtualPrinterManager;
class VKVirtualPrinterServer;
class MVKAgentPrinterManager;
class YRunLoop;

// One print job on its way to the viewer: created, then sent in chunks, one request at a time,
// then closed.
Y_STATICS(VKPPrinterServerJob);

class VKPPrinterServerJob final : public YInherits<YObject, VKPPrinterServerJob_statics::typeNameVal> {
public:
    enum State : int32_t {
        kNew = 0,
        kCreateSent = 1,
        kReady = 2,  // the viewer answered the last request
        kChunkSent = 3,
        kCloseSent = 4,
        kCancelled = 5,
    };
    using PumpSelector = YSelectorOf<void(YSmartPtr<VKPPrinterServerJob>)>;

    VKPPrinterServerJob();

    // Guards every field below; taken inside the module's mutex, never around it.
    YRecursiveMutex mutex;
    bool hasMessageNumber = false;  // no request sent yet: no reply matches the job
    int32_t messageNumber = 0;
    int32_t jobID = -1;
    int64_t bytesSent = 0;
    // The document not yet sent: the buffer's bytes from bufferOffset on. Never written once held:
    // it may be the driver job's own data, shared with the other channels' jobs.
    YSmartPtr<YData> buffer;
    uint64_t bufferOffset = 0;
    State state = kNew;
    bool complete = false;
    YSmartPtr<YString> title;
    YSmartPtr<YString> format;
    // Performed with the job when it has something new to send.
    YDelegateList<YSmartPtr<VKPPrinterServerJob>> delegates;

    uint64_t unsentLength() const { return buffer->length() - bufferOffset; }
    // Appends the document's bytes to the unsent ones; an empty buffer takes the document itself.
    void append(YData* document);
    // Drops the first n unsent bytes; the buffer goes once all of it is sent.
    void consume(uint64_t n);
};

// The printer channel ("PRINTER"): when the viewer lists its printers, the module asks the service
// (through the session agent) for the local virtual printer, starts the local job server and
// streams each printed PDF to the viewer in chunks of at most kChunkLength bytes, each after the
// viewer answered the previous request. It also answers the viewer's driver questions. At stop the
// virtual printer is removed again.
//
// Threads: messages on the reader thread under the module mutex; the service's answer on the agent
// RPC thread; jobs from the job server on the module's run loop; pumps on the main run loop. The
// module mutex guards the module's fields, the job list and the message counter; a job's mutex is
// taken inside it.
Y_STATICS(VKPPrinterServer);

class VKPPrinterServer final : public YInherits<VKPServerModule, VKPPrinterServer_statics::typeNameVal> {
public:
    static constexpr uint64_t kChunkLength = 262144;
    static constexpr const char* kSystemName = "KVD_Printer";
    static constexpr const char* kHumanName = "KVD Virtual Printer";

    VKPPrinterServer();
    ~VKPPrinterServer() override;

    bool acceptChannel(int64_t channel, YData* parameters) override;
    // Printing reaches the desktop's print system: gated like the other desktop channels.
    bool needsRCPermission() override { return true; }
    YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    YResult start(VKPChannelParams* channelParams) override;
    void stop() override;

    // The service's answer to the add: 1 added, else not.
    void printerAdded(int64_t success);
    // A job from the job server (its run loop).
    void printJobArrived(YSmartPtr<YString> printerName, YSmartPtr<VKVirtualPrinterJob> job);
    // Sends what the job's state calls for (main run loop).
    void pumpJob(YSmartPtr<VKPPrinterServerJob> job);

    // Tests: the module's parameters and run loop without a protocol server.
    void setServerParams(VKPServerParams* params);
    void setRunLoop(YRunLoop* runLoop);
    uint64_t jobCount();

private:
    // Type byte, message number (the counter's next value) and body, sent as one channel message;
    // a coding failure sends nothing. Answers the number used, -1 when nothing was sent.
    int32_t sendMessage(VKPPrinterMessage& message);
    void sendError(int32_t code, const char* text);
    void sendServerCaps();
    void sendDriverStatus();
    void installDriver();
    void addVirtualPrinter(YMutableArray* printers);
    VKVirtualPrinterManager* manager();
    MVKAgentPrinterManager* agentPrinterManager();
    void createJob(VKVirtualPrinterJob* driverJob, YData* document);
    // Sends the next chunk; false when the buffer was empty.
    bool writeNextChunk(VKPPrinterServerJob* job);
    void handleCreateReply(int32_t messageNumber, int32_t result, int32_t jobID);
    void handleWriteReply(int32_t messageNumber);
    YSmartPtr<VKPPrinterServerJob> jobForMessageNumber(int32_t messageNumber);

    YSmartPtr<YMutableArray> m_jobs;
    int32_t m_messageCounter = 0;
    YSmartPtr<YRunLoop> m_runLoop;
    bool m_managerTaken = false;
    YSmartPtr<VKVirtualPrinterManager> m_manager;
    YSmartPtr<VKVirtualPrinterServer> m_jobServer;
    YSmartPtr<VKPServerParams> m_serverParams;
    YSmartPtr<YMutableArray> m_viewerPrinters;
    YSmartPtr<YString> m_systemName;
    bool m_stopped = false;
};
