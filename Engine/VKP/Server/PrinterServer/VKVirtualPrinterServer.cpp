/*
 * Accepts local driver connections, parses each one's byte stream into a print job or log text,
 * and passes the results to registered delegates. The accept handler checks the peer, wraps the
 * socket in a connection and asks for the next accept. The connection then issues one read after
 * another from its completion handler until its job is done, the stream ends or parsing refuses
 * the data. Jobs, log text and version mismatches go back through the server, which copies its
 * delegate lists under its lock and performs them after releasing it. Each successful start needs
 * its own stop.
 */
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterManager.h"
#include "foundation/YClassFactory.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YLargeData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YStringEncoding.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketPeerCredentials.h"

namespace {

constexpr const char* kLogTag = "VirtualPrinterSR";
constexpr int32_t kVKVirtualPrinterServerLogDebug = 3;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 02 00 00
// 00 gives 2. The caller must have four bytes at p.
uint32_t readU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The low half comes first, as in the driver's stream.
uint64_t readU64(const uint8_t* p) {
    return uint64_t{readU32(p)} | uint64_t{readU32(p + 4)} << 32;
}

// A fixed field's text: up to its first zero byte or its end; null when it is not UTF-8.
YSmartPtr<YString> fieldString(const uint8_t* field, uint64_t size) {
    // The search is bounded by the field: a 42-byte title without a zero byte gives all 42 bytes
    // instead of running on into the document name.
    const void* zero = std::memchr(field, 0, size);
    const uint64_t length = zero ? static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - field) : size;
    return YString::stringWithBytes(field, length, YStringEncodingUTF8);
}

}  // namespace

VKVirtualPrinterJob::VKVirtualPrinterJob()
    : m_data(YMutableDictionary::dictionary()), m_info(new VKVirtualPrinterJobInfo()) {}

// --- connection ----------------------------------------------------------------------------------

VKVirtualPrinterConnection::VKVirtualPrinterConnection(VKVirtualPrinterServer* server, YSocket* socket)
    : m_server(server), m_socket(socket) {
    // Without a socket there is no stream, reader or buffer, so start returns early and
    // processBytes is the only way in.
    if (socket) {
        m_stream = YSocketInputStream::inputStreamWithSocket(socket);
        m_reader = YInputStreamAsyncReader::reader();
        m_readBuffer.resize(kReadLength);
    }
}

VKVirtualPrinterConnection::~VKVirtualPrinterConnection() {
    if (m_socket)
        m_socket->cancel();
}

// Issues exactly one read. readCompleted calls it again after each read that parsed well, which is
// what keeps the connection going.
void VKVirtualPrinterConnection::start(YRunLoop* runLoop) {
    m_runLoop = runLoop;
    if (!m_reader || !m_stream || !runLoop)
        return;
    uint8_t* target = nullptr;
    uint64_t length = 0;
    // The choice is kept until the read completes, because readCompleted must know whether the
    // bytes landed in the job's block or in the read buffer.
    m_readIntoJob = readTarget(&target, &length);
    m_reader->readFromStream(m_stream.get(), runLoop, target, length, &m_readCount,
                             ySelector(this, &VKVirtualPrinterConnection::readCompleted).get());
}

bool VKVirtualPrinterConnection::readTarget(uint8_t** target, uint64_t* length) {
    // The window never exceeds the free room, so a read cannot pass the announced length: with 3
    // MiB free it asks for 1 MiB, with 10 KiB free for 10 KiB.
    if (m_state == kJobData && m_data && m_data->room() > 0) {
        // A read's worth at a time, announced to the block's prefault thread, which maps the
        // pages beyond in meanwhile.
        *target = m_data->tail();
        *length = std::min<uint64_t>(m_data->room(), kJobReadWindow);
        m_data->beginWrite(*length);
        return true;
    }
    *target = m_readBuffer.data();
    *length = m_readBuffer.size();
    return false;
}

bool VKVirtualPrinterConnection::bytesRead(bool intoJob, uint64_t count) {
    if (!intoJob)
        return processBytes(m_readBuffer.data(), count);
    // The bytes already lie in the block, so only its length moves. The empty processBytes call
    // appends nothing and just checks whether the job is complete.
    m_data->didAppend(count);
    return processBytes(nullptr, 0);
}

void VKVirtualPrinterConnection::close() {
    if (m_reader)
        m_reader->stop();
    if (m_socket)
        m_socket->cancel();
}

void VKVirtualPrinterConnection::readCompleted(YResult result) {
    YSmartPtr<VKVirtualPrinterConnection> self(this);  // the server's list may hold the last reference
    // A finished job does not close the connection by itself: bytesRead answers true, one more
    // read is started, and its completion ends up here whatever its result.
    if (result == kYResultEndOfStream || m_state == kJobDone) {
        m_server->removeConnection(this);
        return;
    }
    if (result == kYResultOK && m_readCount > 0) {
        if (bytesRead(m_readIntoJob, m_readCount)) {
            start(m_runLoop.get());
            return;
        }
    }
    // A driver that wrote its job and closed shows as a hang-up, which the reader reports as a
    // failure before the bytes still queued on the socket are read: they are taken first, or the end
    // of the job is lost. A broken socket has none to give.
    if (result != kYResultOK)
        takeQueuedBytes();
    // A failed read, a read of nothing, or a stream that broke its bounds: the connection is done.
    m_server->removeConnection(this);
}

void VKVirtualPrinterConnection::takeQueuedBytes() {
    // The target is chosen anew each round, since parsing the last bytes may have moved the stream
    // from the read buffer to the job's block.
    while (m_stream && m_state != kJobDone) {
        uint8_t* target = nullptr;
        uint64_t length = 0;
        const bool intoJob = readTarget(&target, &length);
        uint64_t count = 0;
        // The order matters: bytes are parsed only after a successful read that gave some. An
        // error, an empty read or a refused stream ends the loop, and the caller then removes the
        // connection.
        if (m_stream->read(target, length, &count) != kYResultOK || count == 0 || !bytesRead(intoJob, count))
            return;
    }
}

bool VKVirtualPrinterConnection::take(uint8_t* field, uint64_t length) {
    // All or nothing: a field split over two reads waits in m_pending. With 5 of the 8 handshake
    // bytes here nothing is taken; once 3 more arrive the whole field is.
    if (m_pending.size() < length)
        return false;
    std::memcpy(field, m_pending.data(), length);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
}

bool VKVirtualPrinterConnection::processBytes(const uint8_t* bytes, uint64_t length) {
    // This first switch only stores the new bytes; the loop below consumes them as far as they go.
    switch (m_state) {
    case kJobData:
        // Into the job's block, never past its announced length (its capacity).
        m_data->appendBytes(bytes, length);
        break;
    case kJobDone:
        return true;
    default:
        m_pending.insert(m_pending.end(), bytes, bytes + length);
        break;
    }
    // One read can carry several fields, so parsing goes on until bytes run short. Handshake, tag,
    // header and printer name take 8 + 4 + 486 + 140 = 638 bytes, so a full 65536-byte first read
    // also brings up to 64898 bytes of job data.
    for (;;) {
        switch (m_state) {
        case kHandshake: {
            uint8_t handshake[8];
            if (!take(handshake, sizeof handshake))
                return true;
            const uint32_t protocol = readU32(handshake);
            const uint32_t driver = readU32(handshake + 4);
            VKVirtualPrinterSystem* system = m_server->system();
            // Both versions must match exactly, and without a system every driver is refused. The
            // state stays at the handshake, so no tag or job is parsed after a mismatch unless a
            // matching handshake follows.
            if (protocol != VKVirtualPrinterServer::kProtocolVersion || !system || driver != system->driverVersion()) {
                logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug, "invalid vkvpd driver version.");
                m_server->performError(protocol, VKVirtualPrinterServer::kProtocolVersion);
                return true;
            }
            m_state = kTag;
            break;
        }
        case kTag: {
            uint8_t tag[4];
            if (!take(tag, sizeof tag))
                return true;
            // Compared as four raw bytes because the tags contain zero bytes, at which a string
            // comparison would stop.
            if (std::memcmp(tag, "PP\0\0", 4) == 0) {
                logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug, "job came.");
                m_state = kJobHeader;
            } else if (std::memcmp(tag, "LOG\0", 4) == 0) {
                logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug, "log came.");
                m_state = kLogStream;
            } else {
                return true;  // skipped; the next four bytes are read as a tag again
            }
            break;
        }
        case kJobHeader:
            if (!take(m_header, kHeaderLength))
                return true;
            m_dataLength = readU32(m_header + 8);
            // Checked before any memory is reserved for the job. A length equal to the cap passes:
            // with the default cap 268435456 bytes are taken and 268435457 are refused.
            if (m_dataLength > m_server->maxJobLength()) {
                logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug, "job of %llu bytes refused",
                           static_cast<unsigned long long>(m_dataLength));
                return false;
            }
            m_state = kPrinterName;
            break;
        case kPrinterName: {
            if (!take(m_printerName, kPrinterNameLength))
                return true;
            // The whole job in one block of its announced length: never regrown, and later reads
            // go straight into its free tail.
            m_data = YLargeData::dataWithCapacity(m_dataLength);
            if (!m_data) {
                logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug,
                           "job of %llu bytes refused: no memory for it",
                           static_cast<unsigned long long>(m_dataLength));
                return false;
            }
            // The driver writes as fast as the socket drains: the block's pages are mapped in
            // ahead of its bytes.
            m_data->prefaultInBackground();
            // Whatever followed the printer name in the same read is the start of the document and
            // must go in before later reads are aimed at the block's tail.
            m_data->appendBytes(m_pending.data(), m_pending.size());
            m_pending.clear();  // bytes past the job are not read
            // The loop continues into kJobData at once, so a job of length 0, or one that arrived
            // whole, finishes without waiting for another read.
            m_state = kJobData;
            break;
        }
        case kJobData:
            if (m_data->length() < m_dataLength)
                return true;
            return finishJob();
        case kJobDone:
            return true;
        case kLogStream: {
            // Log text has no length or end mark: what is pending goes out as one piece, and the
            // state stays here until reading ends.
            YSmartPtr<YString> text =
                YString::stringWithBytes(m_pending.data(), m_pending.size(), YStringEncodingUTF8);
            m_pending.clear();
            m_server->performLog(text.get());
            return true;
        }
        }
    }
}

bool VKVirtualPrinterConnection::finishJob() {
    // Called when the block holds the announced length. The header was kept as raw bytes until now
    // and is decoded here by its fixed offsets.
    YSmartPtr<VKVirtualPrinterJob> job(new VKVirtualPrinterJob());
    VKVirtualPrinterJobInfo* info = job->info();
    info->firstNumber = readU32(m_header);
    info->flag = m_header[17] != 0;
    info->title = fieldString(m_header + 18, 42);
    info->documentName = fieldString(m_header + 60, 402);
    info->jobID = YGUID::guidWithHalves(readU64(m_header + 466), readU64(m_header + 474));
    info->number = readU32(m_header + 482);

    char tag[5] = {};
    // Four bytes copied into five zeroed ones: the tag is terminated even if all four are used,
    // and a zero-padded "PS" compares equal to "PS".
    std::memcpy(tag, m_header + 462, 4);
    YMutableDictionary* documents = job->data();
    // The local reference takes over and the member is cleared, so the connection, which may stay
    // open a while longer, no longer holds the document's memory.
    YSmartPtr<YData> data = m_data;
    m_data = nullptr;
    // Keys and names are literals: a constant string is kept by the address of its text.
    const char* format = std::strcmp(tag, "PDF") == 0   ? "PDF"
                         : std::strcmp(tag, "PS") == 0  ? "PS"
                         : std::strcmp(tag, "XPS") == 0 ? "XPS"
                                                        : nullptr;
    if (format) {
        documents->setObjectForKey(data.get(), YString::constantString(format).get());
    } else if (std::strcmp(tag, "XDF") == 0) {
        // u64 XPS length, XPS, u64 PDF length, PDF: exactly the data, in overflow-safe steps.
        const uint64_t total = data->length();
        const auto* p = static_cast<const uint8_t*>(data->bytes());
        // Both length fields together take 16 bytes. Checking this first keeps total - 16 from
        // wrapping below zero.
        bool fits = total >= 16;
        uint64_t xps = 0;
        uint64_t pdf = 0;
        if (fits) {
            xps = readU64(p);
            // Subtracting from the known total cannot overflow, while adding 16 to a huge xps
            // could wrap to a small number and pass. The check also guarantees that the second
            // length lies inside the data.
            fits = xps <= total - 16;
        }
        if (fits) {
            // With 116 bytes in total and xps 60, the second length is read at offset 68 and must
            // be 116 - 16 - 60 = 40. Neither missing nor extra bytes are accepted.
            pdf = readU64(p + 8 + xps);
            fits = pdf == total - 16 - xps;
        }
        if (!fits) {
            logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug,
                       "job refused: the XPS and PDF lengths do not fit its data");
            return false;
        }
        // The XPS part starts after its own length, the PDF part after both lengths and the XPS.
        // For lengths 60 and 40 the ranges are 8 to 68 and 76 to 116.
        documents->setObjectForKey(data->subdataWithRange(8, xps).get(), YString::constantString("XPS").get());
        documents->setObjectForKey(data->subdataWithRange(16 + xps, pdf).get(), YString::constantString("PDF").get());
        format = "XPS+PDF";
    } else {
        // A job with an unknown tag is still delivered, but its dictionary holds no document, so
        // delegates must expect a lookup to find nothing.
        format = "UNDEFINED";
    }
    info->format = YString::constantString(format);
    logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug, "job successfully accepted: %s.",
               YString::UTF8String(info->documentName.get()));
    // From here on processBytes ignores further bytes, so a connection delivers at most one job.
    m_state = kJobDone;
    YSmartPtr<YString> printer = fieldString(m_printerName, kPrinterNameLength);
    m_server->performJob(printer.get(), job.get());
    return true;
}

// --- server --------------------------------------------------------------------------------------

VKVirtualPrinterServer::VKVirtualPrinterServer() : m_connections(YMutableArray::array()) {
    if (YSmartPtr<YClassFactory> factory = YClassFactory::shared())
        m_system = factory->createInstanceAs<VKVirtualPrinterSystem>(VKVirtualPrinterSystem_statics::typeNameVal, 0);
}

VKVirtualPrinterServer::~VKVirtualPrinterServer() {
    if (m_listeningSocket)
        m_listeningSocket->cancelAcceptAsync();
}

YSmartPtr<VKVirtualPrinterServer> VKVirtualPrinterServer::shared() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKVirtualPrinterServer>(VKVirtualPrinterServer_statics::typeNameVal)
                   : nullptr;
}

YResult VKVirtualPrinterServer::start(YRunLoop* runLoop) {
    YLocker locker(m_lock);
    // The count rises only on success. A failed first start leaves it at 0, needs no stop and can
    // be tried again.
    if (m_startCount > 0) {
        // The run loop given to a later start is not used; the server stays on the first one's.
        ++m_startCount;
        return kYResultOK;
    }
    if (!m_system || !runLoop)
        return kYResultFail;
    // Runs with the lock held. The system hands over its socket through setListeningSocket, which
    // takes the same lock, so the lock has to be recursive.
    if (YResult result = m_system->prepareServer(this); result != kYResultOK)
        return result;
    if (!m_listeningSocket)
        return kYResultFail;
    // Only a local stream socket: the peer check reads the peer's credentials from it.
    const int fd = m_listeningSocket->nativeHandle();
    if (!ySocketIsUnixStream(fd)) {
        logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug,
                   "the listening socket is not a Unix stream socket");
        return kYResultFail;
    }
    if (YResult result = m_listeningSocket->listen(0); result != kYResultOK)
        return result;
    m_connections = YMutableArray::array();
    m_runLoop = runLoop;
    YResult result = m_listeningSocket->acceptAsync(
        runLoop, ySelector(this, &VKVirtualPrinterServer::acceptCompleted).get(), "VirtualPrinterSR accept");
    if (result != kYResultOK)
        return result;
    // acceptCompleted gives up while the count is 0. The lock is held from the accept request to
    // here, so a completion on another thread cannot see the old count.
    m_startCount = 1;
    return kYResultOK;
}

void VKVirtualPrinterServer::stop() {
    YLocker locker(m_lock);
    // A stop without a start changes nothing. After two starts the first stop only lowers the
    // count to 1, and the second shuts the server down.
    if (m_startCount == 0 || --m_startCount > 0)
        return;
    if (m_listeningSocket)
        m_listeningSocket->cancelAcceptAsync();
    // The readers belong to the run loop's thread.
    YRunLoop::performOnRunLoop(ySelector(this, &VKVirtualPrinterServer::shutDownOnLoop).get(), m_runLoop.get(), false);
}

void VKVirtualPrinterServer::shutDownOnLoop() {
    YSmartPtr<YMutableArray> connections;
    {
        YLocker locker(m_lock);
        if (m_startCount > 0)
            return;  // started again meanwhile: the connections of the new run stay
        // The list is swapped for an empty one under the lock, and the connections are then closed
        // without holding it.
        connections = m_connections;
        m_connections = YMutableArray::array();
    }
    for (uint64_t i = 0; i < connections->count(); ++i) {
        if (auto* connection = yQuery<VKVirtualPrinterConnection>(connections->objectAtIndexNoRetain(i)))
            connection->close();
    }
}

bool VKVirtualPrinterServer::isRunning() {
    YLocker locker(m_lock);
    return m_startCount > 0;
}

void VKVirtualPrinterServer::setListeningSocket(YServerSocket* socket) {
    YLocker locker(m_lock);
    m_listeningSocket = socket;
}

YSmartPtr<YServerSocket> VKVirtualPrinterServer::listeningSocket() {
    YLocker locker(m_lock);
    return m_listeningSocket;
}

void VKVirtualPrinterServer::setSystem(VKVirtualPrinterSystem* system) {
    YLocker locker(m_lock);
    m_system = system;
}

// A null selector is ignored. The same selector added twice is performed twice.
void VKVirtualPrinterServer::addErrorDelegate(ErrorSelector* selector) {
    YLocker locker(m_lock);
    if (selector)
        m_errorDelegates.emplace_back(selector);
}

void VKVirtualPrinterServer::addLogDelegate(LogSelector* selector) {
    YLocker locker(m_lock);
    if (selector)
        m_logDelegates.emplace_back(selector);
}

void VKVirtualPrinterServer::addJobDelegate(JobSelector* selector) {
    YLocker locker(m_lock);
    if (selector)
        m_jobDelegates.emplace_back(selector);
}

// Affects later snapshots only: a delegate call whose snapshot was taken before this one can still
// reach the target afterwards.
void VKVirtualPrinterServer::removeDelegatesWithTarget(const YObject* target) {
    YLocker locker(m_lock);
    auto drop = [target](auto& list) {
        std::erase_if(list, [target](const auto& selector) { return selector->targetIsEqual(target); });
    };
    drop(m_errorDelegates);
    drop(m_logDelegates);
    drop(m_jobDelegates);
}

uint64_t VKVirtualPrinterServer::maxJobLength() {
    YLocker locker(m_lock);
    return m_maxJobLength;
}

// The cap is read when a job's header is parsed, so a job already past its header keeps the limit
// it was checked against.
void VKVirtualPrinterServer::setMaxJobLength(uint64_t length) {
    YLocker locker(m_lock);
    m_maxJobLength = length;
}

uint64_t VKVirtualPrinterServer::connectionCount() {
    YLocker locker(m_lock);
    return m_connections->count();
}

// The list as it is now, each target retained until the copy goes, so that delegates run without
// the lock while their owners may remove them.
template <class Selector>
std::vector<YSmartPtr<Selector>> VKVirtualPrinterServer::snapshot(const std::vector<YSmartPtr<Selector>>& list) {
    // Call with the lock held. Each target retained here is released in performSnapshot, so every
    // snapshot must be performed exactly once.
    std::vector<YSmartPtr<Selector>> copy = list;
    for (auto& selector : copy)
        selector->retainTarget();
    return copy;
}

namespace {

// Performs the selectors in the order they were added, releasing each target right after its call.
template <class Selector, class... Args>
void performSnapshot(std::vector<YSmartPtr<Selector>>& list, Args... args) {
    for (auto& selector : list) {
        selector->perform(args...);
        selector->releaseTarget();
    }
}

}  // namespace

void VKVirtualPrinterServer::performError(int64_t received, int64_t expected) {
    std::vector<YSmartPtr<ErrorSelector>> list;
    {
        YLocker locker(m_lock);
        list = snapshot(m_errorDelegates);
    }
    performSnapshot(list, received, expected);
}

void VKVirtualPrinterServer::performLog(YString* text) {
    std::vector<YSmartPtr<LogSelector>> list;
    {
        YLocker locker(m_lock);
        list = snapshot(m_logDelegates);
    }
    performSnapshot(list, YSmartPtr<YString>(text));
}

// All delegates receive the same job object, so a change made by one is seen by those after it.
void VKVirtualPrinterServer::performJob(YString* printerName, VKVirtualPrinterJob* job) {
    std::vector<YSmartPtr<JobSelector>> list;
    {
        YLocker locker(m_lock);
        list = snapshot(m_jobDelegates);
    }
    performSnapshot(list, YSmartPtr<YString>(printerName), YSmartPtr<VKVirtualPrinterJob>(job));
}

void VKVirtualPrinterServer::removeConnection(VKVirtualPrinterConnection* connection) {
    // Declared before the locker, this reference goes after the lock is released, so if it is the
    // last one the connection is destroyed outside the lock.
    YSmartPtr<VKVirtualPrinterConnection> kept(connection);
    connection->close();
    YLocker locker(m_lock);
    m_connections->removeObject(connection);
}

bool VKVirtualPrinterServer::peerAllowed(YSocket* socket) {
    YSocketPeerCredentials credentials;
    // A peer whose credentials cannot be read is refused.
    if (!ySocketPeerCredentials(socket ? socket->nativeHandle() : -1, &credentials))
        return false;
    if (credentials.uid == 0 || credentials.uid == geteuid())
        return true;
    // The system is asked only about users other than root and the agent's own, and without a
    // system no others are served.
    const std::vector<uid_t> allowed = m_system ? m_system->allowedPeerUids() : std::vector<uid_t>{};
    return std::find(allowed.begin(), allowed.end(), credentials.uid) != allowed.end();
}

void VKVirtualPrinterServer::acceptCompleted(YSmartPtr<YServerSocket> socket, YResult result, YSmartPtr<YSocket> accepted) {
    YSmartPtr<VKVirtualPrinterServer> self(this);
    YLocker locker(m_lock);
    // Each accept is requested by the completion before it, so returning here breaks the chain:
    // after an error, after the last stop, or when the listening socket was replaced.
    if (result != kYResultOK || m_startCount == 0 || socket != m_listeningSocket)
        return;  // accepting ends
    // A success without a socket is passed over and the next accept is still requested.
    if (accepted) {
        if (!peerAllowed(accepted.get())) {
            logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug,
                       "driver connection of another user closed");
            accepted->cancel();
        } else if (m_connections->count() >= kMaxConnections) {
            // With eight connections open, the ninth is accepted and closed at once, and accepting
            // goes on. The peer check comes first, so refused users never take up a place.
            logMessage(kLogTag, this, kVKVirtualPrinterServerLogDebug,
                       "too many driver connections, one closed");
            accepted->cancel();
        } else {
            YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(this, accepted.get()));
            // Added before reading starts, so that the list keeps the connection alive and
            // removeConnection finds it there.
            m_connections->addObject(connection.get());
            connection->start(m_runLoop.get());
        }
    }
    (void)m_listeningSocket->acceptAsync(m_runLoop.get(), ySelector(this, &VKVirtualPrinterServer::acceptCompleted).get(),
                                         "VirtualPrinterSR accept");
}
