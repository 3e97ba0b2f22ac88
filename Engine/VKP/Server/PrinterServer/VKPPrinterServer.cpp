/*
 * Sends the documents printed on a virtual printer to the viewer as jobs made of create, write and
 * close messages. The viewer's printer list makes the module ask the agent for the printer; the
 * agent's answer starts the shared job server, and each PDF arriving there becomes an entry in
 * m_jobs. From then on pumpJob takes one step per call, and the viewer's replies, matched by
 * message number, trigger the following steps. State is guarded by the module mutex and one mutex
 * per job, taken in that order where both are needed. Both get locked again by nested calls, so
 * they have to be recursive.
 */
#include "Engine/VKP/Server/PrinterServer/VKPPrinterServer.h"

#include <algorithm>
#include <cstring>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/Protocol/Printer/VKPPrinter.h"
#include "Engine/VKP/Server/PrinterServer/MVKAgentPrinterManager.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterManager.h"
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"

namespace {

constexpr const char* kVKPPrinterServerTag = "VKPPrinterServer";
constexpr int32_t kLogWarn = 1;
constexpr int32_t kLogDebug = 3;

// Little-endian and independent of host byte order: 2C 01 00 00 gives 300, FF FF FF FF gives -1.
// The bytes are widened to unsigned first, so that shifting a high top byte by 24 does not run
// into the sign bit of an int. The caller checks that four bytes are there.
int32_t readInt32At(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

void logCodingFailure(const void* object, const char* path, YResult result) {
    logMessage(kVKPPrinterServerTag, object, kLogDebug, "%s: printer message coding failed with %d", path,
               static_cast<int32_t>(result));
}

}  // namespace

// --- job -----------------------------------------------------------------------------------------

VKPPrinterServerJob::VKPPrinterServerJob() : buffer(YMutableData::data()) {}

// Only the position within the buffer is reset here; bytesSent stays, so the offsets told to the
// viewer run on across appended documents.
void VKPPrinterServerJob::append(YData* document) {
    if (!document || document->length() == 0)
        return;
    if (unsentLength() == 0) {
        // No copy of a document of up to the job server's cap: it is read only from here on.
        buffer = document;
        bufferOffset = 0;
        return;
    }
    // The unsent rest and the new document go into a fresh buffer, because the current one may be
    // a document adopted from a caller. With 100 bytes of which 60 are sent, adding 50 gives a
    // buffer of 90 and an offset of 0.
    YSmartPtr<YMutableData> joined = YMutableData::dataWithCapacity(unsentLength() + document->length());
    joined->setKeepCapacity();
    joined->appendBytes(static_cast<const uint8_t*>(buffer->bytes()) + bufferOffset, unsentLength());
    joined->appendData(document);
    buffer = joined;
    bufferOffset = 0;
}

// n must not exceed unsentLength(), as only the exact end of the buffer is recognised. Reaching it
// swaps in an empty buffer, which drops the reference to a document that is fully sent.
void VKPPrinterServerJob::consume(uint64_t n) {
    bufferOffset += n;
    if (bufferOffset == buffer->length()) {
        buffer = YMutableData::data();
        bufferOffset = 0;
    }
}

// --- module --------------------------------------------------------------------------------------

VKPPrinterServer::VKPPrinterServer() : m_jobs(YMutableArray::array()) {}

VKPPrinterServer::~VKPPrinterServer() {
    // Pumps still queued find their job cancelled.
    for (uint64_t i = 0; i < m_jobs->count(); ++i) {
        if (auto* job = yQuery<VKPPrinterServerJob>(m_jobs->objectAtIndexNoRetain(i))) {
            // Jobs are reference counted and may outlive m_jobs, so the state is changed under the
            // job's own mutex, the one pumpJob holds while reading it.
            YLocker locker(job->mutex);
            job->state = VKPPrinterServerJob::kCancelled;
            job->delegates.removeAll();
        }
    }
}

bool VKPPrinterServer::acceptChannel(int64_t channel, YData* parameters) {
    // One channel per module: a nonnegative channel() means one is already served. The length test
    // lets through seven bytes or more, enough for the seven letters of the tag.
    if (this->channel() >= 0 || !parameters || parameters->length() <= 6 || !parametersStartWithTag(parameters, "PRINTER"))
        return false;
    setChannel(channel);
    return true;
}

// Null parameters leave the module as it was and still answer OK. Without a transport or a
// multichannel destination the channel stream is simply not set.
YResult VKPPrinterServer::start(VKPChannelParams* channelParams) {
    YLocker locker(moduleMutex());
    if (!channelParams)
        return kYResultOK;
    if (VKPTransportDest* writer = channelParams->transportDest()) {
        if (YSmartPtr<MMultichannelDest> destination = writer->multichannelDest())
            setChannelStream(destination->streamForChannel(channelParams->channel()).get());
    }
    m_runLoop = channelParams->runLoop();
    m_serverParams = channelParams->serverParams();
    return kYResultOK;
}

void VKPPrinterServer::stop() {
    YLocker locker(moduleMutex());
    // Set before anything is torn down: printerAdded and createJob test it under the same mutex
    // and do nothing from here on.
    m_stopped = true;
    // m_systemName is set only once addVirtualPrinter has reached the agent, so a module that
    // never asked for the printer does not ask for its removal.
    if (m_managerTaken && m_systemName) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "removing virtual printer");
        if (MVKAgentPrinterManager* agent = agentPrinterManager()) {
            // The delegates hear the answers to remove requests as well as to adds. Leaving the
            // list first keeps the answer to the removal below from arriving in printerAdded.
            agent->resultDelegates().removeByTarget(this);
            (void)agent->removePrinter(m_systemName.get());
        }
    }
    // Held only if this module's start of the server succeeded. The delegate goes first so that no
    // job is delivered here while the server stops, and clearing the pointer keeps a second stop()
    // away from the shared server.
    if (m_jobServer) {
        m_jobServer->removeDelegatesWithTarget(this);
        m_jobServer->stop();
        m_jobServer = nullptr;
    }
}

// Works at any time for the agent, because agentPrinterManager() looks it up anew on each call.
void VKPPrinterServer::setServerParams(VKPServerParams* params) {
    YLocker locker(moduleMutex());
    m_serverParams = params;
}

// Matters only until printerAdded passes the loop to the job server; a later change does not reach
// a server already started.
void VKPPrinterServer::setRunLoop(YRunLoop* runLoop) {
    YLocker locker(moduleMutex());
    m_runLoop = runLoop;
}

uint64_t VKPPrinterServer::jobCount() {
    YLocker locker(moduleMutex());
    return m_jobs->count();
}

// Byte 0 is the type and bytes 1 to 4 the message number, which in a reply is the number of the
// message being answered. No lock is taken here; the methods called take the module mutex
// themselves.
YResult VKPPrinterServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    if (!bytes || length < kVKPPrinterHeaderLength) {
        logCodingFailure(this, "Engine/VKP/Server/PrinterServer/VKPPrinterServer", kYResultInsufficientData);
        return kYResultInsufficientData;
    }
    const uint8_t type = bytes[0];
    const int32_t messageNumber = readInt32At(bytes + 1);
    YReadByteBuffer reader(bytes + kVKPPrinterHeaderLength, length - kVKPPrinterHeaderLength);
    switch (type) {
    case kVKPPrinterClientCaps:
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "got client caps");
        sendServerCaps();
        return kYResultOK;
    case kVKPPrinterPrinters: {
        VKPPrinterMessagePrinters message;
        // A list that fails to decode is rejected before any printer state is touched.
        if (YResult result = message.readFrom(reader); result != kYResultOK) {
            logCodingFailure(this, "Engine/VKP/Protocol/Printer/VKPPrinter", result);
            return result;
        }
        addVirtualPrinter(message.printers.get());
        return kYResultOK;
    }
    case kVKPPrinterDriverStatusRequest:
        sendDriverStatus();
        return kYResultOK;
    case kVKPPrinterInstallDriver:
        installDriver();
        return kYResultOK;
    case kVKPPrinterCreateJobReply:
        // Thirteen bytes are the type (1), the message number (4), the result (4, from byte 5) and
        // the job ID (4, from byte 9).
        if (length < 13) {
            sendError(-1, "bad create response");
            return kYResultInsufficientData;
        }
        handleCreateReply(messageNumber, readInt32At(bytes + 5), readInt32At(bytes + 9));
        return kYResultOK;
    case kVKPPrinterWriteJobReply:
        if (length < 9) {
            sendError(-1, "bad write response");
            return kYResultInsufficientData;
        }
        handleWriteReply(messageNumber);
        return kYResultOK;
    // Closing is the last step of a job, so nothing waits for this reply.
    case kVKPPrinterCloseJobReply:
        return kYResultOK;
    default:
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "unknown printer message %d!",
                   static_cast<int32_t>(type));
        return kYResultOK;
    }
}

// Returns the number under which the viewer will reply, or -1 if encoding failed. The mutex covers
// both numbering and sending, so messages from different threads leave in the order of their
// numbers.
int32_t VKPPrinterServer::sendMessage(VKPPrinterMessage& message) {
    YLocker locker(moduleMutex());
    message.messageNumber = m_messageCounter;
    // Everything but a chunk fits the writers' inline bytes: nothing is allocated, and a chunk goes
    // from the job's buffer to the channel stream without a copy of its own.
    YWriteByteBuffer head;
    if (YResult result = message.encodeHead(&head); result != kYResultOK) {
        logCodingFailure(this, "Engine/VKP/Server/PrinterServer/VKPPrinterServer", result);
        return -1;
    }
    // Advanced only after a successful encoding, so a message that failed leaves no gap and the
    // next one takes its number.
    ++m_messageCounter;
    // Points to the chunk of a write message; with length 0 only the head is sent.
    const YWritePiece tail = message.tail();
    const YWritePiece pieces[2] = {{head.bytes(), head.length()}, tail};
    sendMessagePieces(pieces, tail.length ? 2 : 1);
    return message.messageNumber;
}

void VKPPrinterServer::sendError(int32_t code, const char* text) {
    VKPPrinterMessageError message;
    message.code = code;
    message.text = YString::constantString(text);
    (void)sendMessage(message);
}

void VKPPrinterServer::sendServerCaps() {
    VKPPrinterMessageServerCaps message;
    // The requests offered here have to be ones that handleMessage has a case for.
    message.requestTypes = {kVKPPrinterDriverStatusRequest, kVKPPrinterInstallDriver};
    (void)sendMessage(message);
}

// The flag, not the pointer, records the first attempt, so a null from shared() is remembered and
// not tried again. Callers hold the module mutex.
VKVirtualPrinterManager* VKPPrinterServer::manager() {
    if (!m_managerTaken) {
        m_managerTaken = true;
        m_manager = VKVirtualPrinterManager::shared();
    }
    return m_manager.get();
}

// Null without server parameters or when the agent does not offer this interface. The pointer
// carries no reference for the caller; it is used at once, under the module mutex.
MVKAgentPrinterManager* VKPPrinterServer::agentPrinterManager() {
    return m_serverParams ? yQuery<MVKAgentPrinterManager>(m_serverParams->agent().get()) : nullptr;
}

void VKPPrinterServer::sendDriverStatus() {
    YLocker locker(moduleMutex());
    VKPPrinterMessageDriverStatus message;
    message.code = -1;
    if (VKVirtualPrinterManager* printers = manager()) {
        const uint32_t status = printers->driverStatus();
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "printer driver status: [%d].",
                   static_cast<int32_t>(status));
        // Driver status 0 is reported as 0, 1 as -5, 2 as -3 and anything else as -1, which is
        // also the answer when there is no manager.
        message.code = status == 0 ? 0 : status == 1 ? -5 : status == 2 ? -3 : -1;
    }
    (void)sendMessage(message);
}

void VKPPrinterServer::installDriver() {
    YLocker locker(moduleMutex());
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "installing driver.");
    VKPPrinterMessageInstallResult message;
    message.code = -1;
    if (VKVirtualPrinterManager* printers = manager()) {
        message.code = 0;
        // A driver with status 0 is not installed again and counts as success. Otherwise only a
        // negative result is a failure: a result of 1 is still reported as 0. The module mutex
        // stays held throughout the installation.
        if (printers->driverStatus() != 0) {
            const YResult result = printers->installDriver(0);
            logMessage(kVKPPrinterServerTag, this, kLogDebug, "driver installation result [%d].",
                       static_cast<int32_t>(result));
            message.code = result < 0 ? -1 : 0;
        }
    }
    (void)sendMessage(message);
}

void VKPPrinterServer::addVirtualPrinter(YMutableArray* printers) {
    YLocker locker(moduleMutex());
    m_viewerPrinters = printers;
    VKVirtualPrinterManager* printerManager = manager();
    // Status 1 is let through here; only 2 and above count as no driver.
    if (!printerManager || printerManager->driverStatus() >= 2) {
        sendError(-3, "No driver installed");
        return;
    }
    MVKAgentPrinterManager* agent = agentPrinterManager();
    if (!agent) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug,
                   "failed to add virtual printer, rpc client is null");
        sendError(-1, "failed to add virtual printer, broken rpc.");
        return;
    }
    // Registered before the request is sent, since the answer comes on another path and could
    // otherwise find no delegate.
    agent->resultDelegates().add(ySelector(this, &VKPPrinterServer::printerAdded).get());
    m_systemName = YString::constantString(kSystemName);
    (void)agent->addPrinter(YString::constantString(kHumanName).get(), m_systemName.get());
}

// Runs on the thread that delivers the agent's answer. Leaving the list comes first, even after
// stop(). If two printer lists came before the answer, two selectors are registered; the first
// call removes both, and performAll then skips the second.
void VKPPrinterServer::printerAdded(int64_t success) {
    YLocker locker(moduleMutex());
    if (MVKAgentPrinterManager* agent = agentPrinterManager())
        agent->resultDelegates().removeByTarget(this);
    if (m_stopped)
        return;
    if (success != 1) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "failed to add virtual printer");
        sendError(-4, "Failed to add virtual printer");
        return;
    }
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "starting VP server.");
    if (m_jobServer)
        return;  // started by an earlier list: one job delegate per module, or each job came twice
    YSmartPtr<VKVirtualPrinterServer> server = VKVirtualPrinterServer::shared();
    if (!server) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "Failed to start VP server!");
        sendError(-2, "failed to start VP server.");
        return;
    }
    // Added before start() so that a job arriving as soon as the server runs is not missed; the
    // failure path below has to take it back.
    server->addJobDelegate(ySelector(this, &VKPPrinterServer::printJobArrived).get());
    if (server->start(m_runLoop.get()) != kYResultOK) {
        // Not held: only a started server is stopped again.
        server->removeDelegatesWithTarget(this);
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "Failed to start VP server!");
        sendError(-2, "failed to start VP server.");
        return;
    }
    m_jobServer = server;
}

void VKPPrinterServer::printJobArrived(YSmartPtr<YString> printerName, YSmartPtr<VKVirtualPrinterJob> job) {
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "print job: printer name %N", printerName.get());
    if (!job)
        return;
    // The local reference keeps the data alive while the raw pdf pointer is passed on, until
    // append has stored it in the job. A job without data under this key is dropped, and the
    // viewer is not told.
    YSmartPtr<YObject> document = job->data()->objectForKey(YString::constantString("PDF").get());
    auto* pdf = yQuery<YData>(document.get());
    if (!pdf)
        return;
    createJob(job.get(), pdf);
}

void VKPPrinterServer::createJob(VKVirtualPrinterJob* driverJob, YData* document) {
    YLocker locker(moduleMutex());
    if (m_stopped)
        return;
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "creating job");
    YSmartPtr<VKPPrinterServerJob> job(new VKPPrinterServerJob());
    job->delegates.add(yThreadSelector(this, &VKPPrinterServer::pumpJob, nullptr).get());
    // Listed before its fields are filled. Reply handlers cannot see it half built, because they
    // search the list under the module mutex held here.
    m_jobs->addObject(job.get());
    YLocker jobLocker(job->mutex);
    job->title = driverJob->info()->title;
    job->format = YString::constantString("pdf");
    job->append(document);
    if (job->state != VKPPrinterServerJob::kCancelled)
        job->delegates.performAll(job);
    // Lets pumpJob close the job once its buffer is empty; until it is set, an empty buffer only
    // means waiting for more. The second round of pumps makes sure the change is noticed, and does
    // nothing if the create message is still unanswered.
    job->complete = true;
    if (job->state != VKPPrinterServerJob::kCancelled)
        job->delegates.performAll(job);
}

// The states run kNew, kCreateSent, kReady, then kChunkSent and kReady in turn, and finally
// kCloseSent. Only kNew and kReady send anything, so surplus pumps are harmless while a reply is
// awaited or after cancelling.
void VKPPrinterServer::pumpJob(YSmartPtr<VKPPrinterServerJob> job) {
    YLocker locker(moduleMutex());
    YLocker jobLocker(job->mutex);
    switch (job->state) {
    case VKPPrinterServerJob::kNew: {
        VKPPrinterMessageCreateJob message;
        message.format = job->format;
        message.title = job->title;
        const int32_t number = sendMessage(message);
        // The job stays kNew when the message could not be encoded, so a later pump tries again.
        if (number < 0)
            return;
        job->messageNumber = number;
        job->hasMessageNumber = true;
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "Sending create job, msgnum %d", number);
        job->state = VKPPrinterServerJob::kCreateSent;
        return;
    }
    case VKPPrinterServerJob::kReady:
        // Close is sent only when there was nothing left to write. A document of two and a half
        // chunks takes three writes, and the reply to the third finds the buffer empty and leads
        // to the close.
        if (!writeNextChunk(job.get()) && job->complete) {
            VKPPrinterMessageCloseJob message;
            message.jobID = job->jobID;
            const int32_t number = sendMessage(message);
            if (number < 0)
                return;
            job->messageNumber = number;
            job->state = VKPPrinterServerJob::kCloseSent;
            logMessage(kVKPPrinterServerTag, this, kLogDebug, "closing job %d, msgnum %d", job->jobID,
                       number);
        }
        return;
    default:
        return;
    }
}

bool VKPPrinterServer::writeNextChunk(VKPPrinterServerJob* job) {
    const uint64_t length = std::min<uint64_t>(job->unsentLength(), kChunkLength);
    if (length == 0)
        return false;
    VKPPrinterMessageWriteJob message;
    message.jobID = job->jobID;
    // Counted from the start of the job, while bufferOffset counts within the current buffer:
    // after 100 sent bytes and a new buffer, the offset is 100 and bufferOffset 0.
    message.offset = job->bytesSent;
    message.chunk = static_cast<const uint8_t*>(job->buffer->bytes()) + job->bufferOffset;
    message.chunkLength = length;
    const int32_t number = sendMessage(message);
    // Must follow the send, because it may release the buffer that message.chunk points into.
    job->consume(length);
    job->bytesSent += static_cast<int64_t>(length);
    if (number >= 0)
        job->messageNumber = number;
    job->state = VKPPrinterServerJob::kChunkSent;
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "writing job %d msgNum %d", job->jobID, number);
    return true;
}

// Finds the job whose latest message has this number; each send replaces the previous number, so
// late replies to older messages match nothing. Callers hold the module mutex, which keeps the
// list stable. The returned reference keeps the job alive even if it is then removed from the
// list.
YSmartPtr<VKPPrinterServerJob> VKPPrinterServer::jobForMessageNumber(int32_t messageNumber) {
    for (uint64_t i = 0; i < m_jobs->count(); ++i) {
        auto* job = yQuery<VKPPrinterServerJob>(m_jobs->objectAtIndexNoRetain(i));
        if (!job)
            continue;
        YLocker jobLocker(job->mutex);
        // Before the create message has gone out, messageNumber holds no number that was sent, and
        // the flag keeps it from matching by chance.
        if (job->hasMessageNumber && job->messageNumber == messageNumber)
            return YSmartPtr<VKPPrinterServerJob>(job);
    }
    return nullptr;
}

void VKPPrinterServer::handleCreateReply(int32_t messageNumber, int32_t result, int32_t jobID) {
    YLocker locker(moduleMutex());
    YSmartPtr<VKPPrinterServerJob> job = jobForMessageNumber(messageNumber);
    if (!job) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "create response unknown job");
        return;
    }
    YLocker jobLocker(job->mutex);
    // A create reply that carries the number of a write or close message is ignored.
    if (job->state != VKPPrinterServerJob::kCreateSent)
        return;
    if (result != 0) {
        // The viewer will not take it: nothing of it is kept.
        logMessage(kVKPPrinterServerTag, this, kLogWarn, "job refused by viewer: %d", result);
        // Pumps may still be queued with their own reference to the job, so removing it from the
        // list is not enough; this state makes them do nothing.
        job->state = VKPPrinterServerJob::kCancelled;
        job->buffer = YMutableData::data();
        job->bufferOffset = 0;
        job->delegates.removeAll();
        m_jobs->removeObject(job.get());
        return;
    }
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "create resp, msgnum %d", messageNumber);
    job->jobID = jobID;
    job->state = VKPPrinterServerJob::kReady;
    // Called directly with both mutexes held, so the first chunk, or the close of an empty job,
    // goes out before this reply is done.
    pumpJob(job);
}

// This reply is what paces the transfer: the next chunk is sent only from here, so each job has at
// most one unanswered chunk.
void VKPPrinterServer::handleWriteReply(int32_t messageNumber) {
    YLocker locker(moduleMutex());
    YSmartPtr<VKPPrinterServerJob> job = jobForMessageNumber(messageNumber);
    if (!job) {
        logMessage(kVKPPrinterServerTag, this, kLogDebug, "write response unknown job");
        return;
    }
    YLocker jobLocker(job->mutex);
    if (job->state != VKPPrinterServerJob::kChunkSent)
        return;
    job->state = VKPPrinterServerJob::kReady;
    logMessage(kVKPPrinterServerTag, this, kLogDebug, "write response job %d", job->jobID);
    pumpJob(job);
}
