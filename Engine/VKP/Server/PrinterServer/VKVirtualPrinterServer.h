#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YGUID.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class VKVirtualPrinterServer;
class VKVirtualPrinterSystem;
class YInputStream;
class YInputStreamAsyncReader;
class YLargeData;
class YRunLoop;
class YServerSocket;
class YSocket;

// The local job server of the virtual printer: the printer driver connects over a Unix stream
// socket and sends one job (or a log stream) per connection:
//
//   u32 protocol version (2), u32 driver version          handshake, 8 bytes
//   "PP\0\0" job | "LOG\0" log stream                      tag, 4 bytes
//   job: 486-byte header, 140-byte printer name, the data
//   log: every later byte is log text
//
// Job header (little-endian): 0 u32 first number, 8 u32 data length, 17 u8 flag, 18 title (42),
// 60 document name (402), 462 format tag (4: "PDF", "PS", "XPS", "XDF"), 466 job id (16),
// 482 u32 number. Strings end at their first zero byte or at the end of their field. "XDF" data is
// u64 length, XPS bytes, u64 length, PDF bytes.
//
// Trust boundary: the peer is a local process. Only root, the agent's own user and the users the
// platform system names are served (SO_PEERCRED; others are closed unread), at most
// kMaxConnections at once; job data above the cap, or "XDF" lengths that do not add up to the data
// length, close the connection without a job. The data is collected at its announced length, so a
// job never holds more than the cap.

// What a received job carries besides its documents.
Y_STATICS(VKVirtualPrinterJobInfo);

class VKVirtualPrinterJobInfo final : public YInherits<YObject, VKVirtualPrinterJobInfo_statics::typeNameVal> {
public:
    // "PDF", "PS", "XPS", "XPS+PDF" or "UNDEFINED".
    YSmartPtr<YString> format;
    YSmartPtr<YString> documentName;
    YSmartPtr<YString> title;
    uint32_t firstNumber = 0;
    uint32_t number = 0;  // the header's number at offset 482
    YSmartPtr<YGUID> jobID;
    bool flag = false;
};

// One received job: its documents by format name ("PDF", "PS", "XPS") and its information.
Y_STATICS(VKVirtualPrinterJob);

class VKVirtualPrinterJob final : public YInherits<YObject, VKVirtualPrinterJob_statics::typeNameVal> {
public:
    VKVirtualPrinterJob();
    YMutableDictionary* data() const { return m_data.get(); }
    VKVirtualPrinterJobInfo* info() const { return m_info.get(); }

private:
    YSmartPtr<YMutableDictionary> m_data;
    YSmartPtr<VKVirtualPrinterJobInfo> m_info;
};

// One driver connection: reads on the server's run loop and parses the driver's stream.
Y_STATICS(VKVirtualPrinterConnection);

class VKVirtualPrinterConnection final
    : public YInherits<YObject, VKVirtualPrinterConnection_statics::typeNameVal> {
public:
    enum State : int64_t {
        kHandshake = -2,
        kTag = -1,
        kJobHeader = 0,
        kPrinterName = 1,
        kJobData = 2,
        kJobDone = 3,
        kLogStream = 10,
    };
    static constexpr uint64_t kHeaderLength = 486;
    static constexpr uint64_t kPrinterNameLength = 140;
    // Bytes asked for by each read until the job's data begins; its data is read straight into
    // the job's block, as much as the socket holds, up to kJobReadWindow a read (a Unix socket
    // holds a few hundred KiB).
    static constexpr uint64_t kReadLength = 64 * 1024;
    static constexpr uint64_t kJobReadWindow = 1024 * 1024;

    // `socket` may be null: processBytes then parses bytes handed in directly (tests, fuzzers).
    VKVirtualPrinterConnection(VKVirtualPrinterServer* server, YSocket* socket);
    ~VKVirtualPrinterConnection() override;

    // Starts reading on the server's run loop.
    void start(YRunLoop* runLoop);
    // Ends reading and closes the socket. Run-loop thread.
    void close();

    // Parses bytes of the driver's stream, performing the server's delegates. False when the
    // connection must close: job data above the server's cap or an "XDF" layout that does not fit.
    bool processBytes(const uint8_t* bytes, uint64_t length);
    State state() const { return m_state; }

private:
    void readCompleted(YResult result);
    // Where the next read goes: the free tail of the job's block while its data comes (true), else
    // the read buffer.
    bool readTarget(uint8_t** target, uint64_t* length);
    // Parses `count` bytes just read into the target readTarget gave; processBytes' answer.
    bool bytesRead(bool intoJob, uint64_t count);
    // Feeds what the socket still holds, without waiting, until it is empty or the stream is done.
    void takeQueuedBytes();
    // Moves up to `length` pending bytes into `field`; false (nothing moved) when fewer are pending.
    bool take(uint8_t* field, uint64_t length);
    bool finishJob();

    YSmartPtr<VKVirtualPrinterServer> m_server;
    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YInputStream> m_stream;
    YSmartPtr<YInputStreamAsyncReader> m_reader;
    YSmartPtr<YRunLoop> m_runLoop;
    std::vector<uint8_t> m_readBuffer;
    uint64_t m_readCount = 0;
    bool m_readIntoJob = false;  // the pending read goes to the job's block
    std::vector<uint8_t> m_pending;
    State m_state = kHandshake;
    uint8_t m_header[kHeaderLength] = {};
    uint8_t m_printerName[kPrinterNameLength] = {};
    uint64_t m_dataLength = 0;
    YSmartPtr<YLargeData> m_data;  // the job data, collected at its announced length
};

// The process-wide job server (a registry module). Delegates are performed on the run loop given
// to start, without the server's lock held.
//
// Starts are counted: the first start listens, later ones only count, and the last stop stops the
// server, so every printer channel that started it keeps receiving jobs until it stops itself.
//
// Threads: start, stop and the delegate lists may be used from any thread (the server's lock);
// accepts, reads and parsing run on the run loop.
Y_STATICS(VKVirtualPrinterServer);

class VKVirtualPrinterServer final : public YInherits<YObject, VKVirtualPrinterServer_statics::typeNameVal> {
public:
    // (received protocol version, expected protocol version)
    using ErrorSelector = YSelectorOf<void(int64_t, int64_t)>;
    using LogSelector = YSelectorOf<void(YSmartPtr<YString>)>;
    // (printer name, job)
    using JobSelector = YSelectorOf<void(YSmartPtr<YString>, YSmartPtr<VKVirtualPrinterJob>)>;

    static constexpr uint32_t kProtocolVersion = 2;
    static constexpr uint64_t kDefaultMaxJobLength = uint64_t{256} << 20;
    static constexpr uint64_t kMaxConnections = 8;

    // The platform system from the registry (may be null: start then fails).
    VKVirtualPrinterServer();
    ~VKVirtualPrinterServer() override;

    // The registry's shared instance.
    static YSmartPtr<VKVirtualPrinterServer> shared();

    // 0 or the first failure: the system's prepareServer, -1 without a system or a listening
    // socket, or when that socket is not a Unix-domain stream socket, listen's and acceptAsync's
    // codes. Once running, a start only counts and answers 0.
    [[nodiscard]] YResult start(YRunLoop* runLoop);
    // Undoes one successful start; the last one cancels the accept and closes every connection.
    void stop();
    bool isRunning();

    void setListeningSocket(YServerSocket* socket);
    YSmartPtr<YServerSocket> listeningSocket();
    VKVirtualPrinterSystem* system() const { return m_system.get(); }
    // Replaces the system (tests).
    void setSystem(VKVirtualPrinterSystem* system);

    void addErrorDelegate(ErrorSelector* selector);
    void addLogDelegate(LogSelector* selector);
    void addJobDelegate(JobSelector* selector);
    // Removes the selectors of that target from the three lists.
    void removeDelegatesWithTarget(const YObject* target);

    uint64_t maxJobLength();
    void setMaxJobLength(uint64_t length);
    uint64_t connectionCount();

    // Called by the connections (run-loop thread).
    void performError(int64_t received, int64_t expected);
    void performLog(YString* text);
    void performJob(YString* printerName, VKVirtualPrinterJob* job);
    void removeConnection(VKVirtualPrinterConnection* connection);

private:
    void acceptCompleted(YSmartPtr<YServerSocket> socket, YResult result, YSmartPtr<YSocket> accepted);
    // True when the peer of `socket` may talk to the server.
    bool peerAllowed(YSocket* socket);
    void shutDownOnLoop();
    template <class Selector>
    static std::vector<YSmartPtr<Selector>> snapshot(const std::vector<YSmartPtr<Selector>>& list);

    YRecursiveMutex m_lock;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YServerSocket> m_listeningSocket;
    YSmartPtr<VKVirtualPrinterSystem> m_system;
    YSmartPtr<YMutableArray> m_connections;
    std::vector<YSmartPtr<ErrorSelector>> m_errorDelegates;
    std::vector<YSmartPtr<LogSelector>> m_logDelegates;
    std::vector<YSmartPtr<JobSelector>> m_jobDelegates;
    uint64_t m_startCount = 0;
    uint64_t m_maxJobLength = kDefaultMaxJobLength;
};
