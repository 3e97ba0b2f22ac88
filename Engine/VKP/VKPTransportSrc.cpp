/*
 * Reads one connection's incoming bytes, cuts them into command records or multichannel packets
 * and hands the contents to command selectors, channel receivers and control selectors. A thread
 * repeats one read step at a time; the flags for multichannel and varint framing and the kind of
 * socket decide which step runs. One recursive mutex guards the state and is released around waits
 * for data and around command and channel deliveries, so the end states are checked again after a
 * wait. The same packet parser plays recording files, holding each record back until a playback
 * clock reaches its timestamp. An input stream has to be installed before the thread starts.
 */
#include "Engine/VKP/VKPTransportSrc.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Engine/VKP/MMultichannelSource.h"
#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/VKPPacketType.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPWirePrivate.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/MStreamSocketInfo.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YArray.h"
#include "foundation/YCondition.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YMutex.h"
#include "foundation/YPropertyList.h"
#include "foundation/YString.h"
#include "foundation/YStringEncoding.h"
#include "foundation/YThread.h"
#include "net/YSocket.h"

namespace {

constexpr const char* kVKPTransportSrcTag = "VKPTransportSrc";
constexpr int32_t kVKPTransportSrcLogDebug = 3;
// A whole data packet of 65,536 payload bytes and its header, which the packet buffer holds
// beside one read.
constexpr uint64_t kDataPacketHold = 65536 + kVKPMaxPacketHeaderLength;
// Waits of a paused reader, seconds.
constexpr double kPauseWait = 0.010;
// The answer to a recording file that fails its check.
constexpr YResult kBadPlaybackInfo = -10143;
// A recording trailer of another version.
constexpr YResult kBadTrailerVersion = -10127;
constexpr int64_t kVKPTransportSrcTrailerVersion = 2;
// Greeting and trailer length around the trailer body.
constexpr uint64_t kPlaybackFrame = VKPCmdHello::kLength + 4;

bool fitsCommand(int64_t command) {
    // A varint can carry 64 bits while deliverCommand takes 32, so the range is checked before the
    // cast, which would otherwise turn a large number into some other command.
    return command >= std::numeric_limits<int32_t>::min() && command <= std::numeric_limits<int32_t>::max();
}

// Ten bytes that all continue a varint: a length no record can have.
bool isUnendedVarint(const uint8_t* bytes, uint64_t length) {
    // Fewer bytes may still be completed by a later read, so they are not an error yet. Nine
    // continuing bytes answer false and the caller waits; a tenth continuing byte makes it true.
    if (length < YReadByteBuffer::kMaxVarintLength)
        return false;
    for (uint64_t i = 0; i < YReadByteBuffer::kMaxVarintLength; ++i) {
        if (bytes[i] < 0x80)
            return false;
    }
    return true;
}

// The dictionary of a binary property list, or null.
YSmartPtr<YDictionary> dictionaryFromPropertyList(const uint8_t* bytes, uint64_t length) {
    YSmartPtr<YObject> root = YPropertyList::propertyListWithBytes(bytes, length);
    return yQueryPtr<YDictionary>(root.get());
}

// A varint count followed by that many bytes, inside the reader: false when either runs past it.
bool readCounted(YReadByteBuffer* reader, const uint8_t** bytes, int64_t* count) {
    if (reader->readVarint(count) < 0)
        return false;
    // A negative count is taken as an empty block and succeeds with null bytes and count 0, so
    // callers may cast the count to unsigned afterwards.
    if (*count < 0) {
        *count = 0;
        *bytes = nullptr;
        return true;
    }
    // Compared with what is left before the pointer is handed out. The bytes are not copied: they
    // point into the reader's memory and are valid no longer than the packet.
    if (static_cast<uint64_t>(*count) > reader->remaining())
        return false;
    *bytes = reader->currentBytes();
    return reader->setPosition(reader->position() + static_cast<uint64_t>(*count)) == kYResultOK;
}

}  // namespace

VKPTransportChannelInfo::VKPTransportChannelInfo(int64_t channel, MVKPTransportCallback* receiver, YObject* parameters)
    : m_channel(channel), m_receiver(receiver), m_parameters(parameters) {}

VKPTransportChannelInfo::~VKPTransportChannelInfo() = default;

// An owner may pass in its own mutex and condition, and the state here is then guarded by the
// owner's lock. The mutex has to be recursive, because methods here lock it again while holding
// it: openPlayback calls replaceInputStream, and dispatchData calls channelInfoForChannel.
VKPTransportSrc::VKPTransportSrc(VKPTransportDest* writer, YMutex* mutex, YCondition* condition)
    : m_mutex(mutex ? mutex : new YMutex),
      m_condition(condition ? condition : new YCondition),
      m_clock(vkpMonotonicClock()),
      m_writer(writer),
      m_channels(YMutableArray::array()) {}

VKPTransportSrc::~VKPTransportSrc() {
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "dtor");
}

void VKPTransportSrc::setClock(VKPClock clock) {
    YLocker hold(m_mutex->mutex());
    m_clock = std::move(clock);
}

void VKPTransportSrc::setPlaybackWait(PlaybackWait wait) {
    YLocker hold(m_mutex->mutex());
    // When set, pacePlayback calls this in place of the condition wait, with the mutex held. The
    // argument is in seconds, and negative when the passing of time alone will not make the packet
    // due.
    m_playbackWait = std::move(wait);
}

void VKPTransportSrc::replaceInputStream(YInputStream* stream) {
    YLocker hold(m_mutex->mutex());
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "replacing transport streams");
    // A step that is already waiting keeps its own reference to the old stream and finishes there.
    // Bytes gathered in the header, packet and channel-zero buffers are kept, so a swap belongs at
    // a record boundary.
    m_input = stream;
    m_source = nullptr;
    YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(stream);
    YSmartPtr<YSocket> socket = info ? info->socket() : nullptr;
    // Set just for a socket that separates the channels itself; readStepLocked then takes whole
    // channel chunks from it instead of parsing packets.
    if (MMultichannelSource* source = yQuery<MMultichannelSource>(socket.get()))
        m_source = source;
}

void VKPTransportSrc::start() {
    YLocker hold(m_mutex->mutex());
    // One thread per object: m_thread stays set after the thread has ended, so a later call does
    // not start another.
    if (m_thread)
        return;
    m_thread = YThread::threadWithSelector(ySelector(this, &VKPTransportSrc::threadBody), "VKPTransportSrc", true);
    if (m_thread)
        m_thread->start();
}

void VKPTransportSrc::startMultichannel() {
    YLocker hold(m_mutex->mutex());
    // Takes effect with the next step. The record steps read exactly one record and nothing beyond
    // it, so when a command handler makes this call, the next byte in the stream is the first byte
    // of a packet.
    m_multichannel = true;
}

void VKPTransportSrc::switchToVarintFraming() {
    YLocker hold(m_mutex->mutex());
    // parseChannelZero looks at this flag for each record, so a switch made by a command handler
    // already applies to the record right behind that command, even if it came in the same packet.
    m_varintFraming = true;
}

void VKPTransportSrc::pause() {
    YLocker hold(m_mutex->mutex());
    // Pausing from an end state would bring a stopped or dropped reader back to life, so just a
    // running one can pause.
    if (m_state != kVKPTransportSrcRunning) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "transport in %d state, not pausing",
                   m_state);
        return;
    }
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "pausing");
    m_state = kVKPTransportSrcPaused;
    m_playbackClock.freeze(m_clock());
}

void VKPTransportSrc::resume() {
    YLocker hold(m_mutex->mutex());
    // After the end record of a file, m_playbackEnded keeps the reader paused until openPlayback
    // clears it.
    if (m_state != kVKPTransportSrcPaused || m_playbackEnded) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "transport in %d state, not resuming",
                   m_state);
        return;
    }
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "resuming");
    m_state = kVKPTransportSrcRunning;
    // The clock goes on from its frozen value: paused at 3,000,000 for ten seconds, it resumes at
    // 3,000,000. Otherwise the pause would count as playing time and the next packets would all
    // appear late.
    m_playbackClock.unfreeze(m_clock());
    m_condition->broadcast();
}

bool VKPTransportSrc::isPaused() {
    YLocker hold(m_mutex->mutex());
    return m_state == kVKPTransportSrcPaused;
}

VKPTransportSrcState VKPTransportSrc::state() {
    YLocker hold(m_mutex->mutex());
    return m_state;
}

void VKPTransportSrc::dropStream() {
    YLocker hold(m_mutex->mutex());
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "drop stream");
    // Gives up the stream without cancelling it or the thread, unlike stop. A wait in progress
    // ends in its own time, and the thread then sees the final state and leaves.
    m_state = kVKPTransportSrcDropped;
    m_input = nullptr;
    m_source = nullptr;
    m_condition->broadcast();
}

void VKPTransportSrc::stop() {
    YSmartPtr<YInputStream> input;
    YSmartPtr<YThread> thread;
    {
        YLocker hold(m_mutex->mutex());
        if (m_state == kVKPTransportSrcStopped)
            return;
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "cancelling");
        m_state = kVKPTransportSrcStopped;
        input = m_input;
        thread = m_thread;
        // Dropping the entries releases the table's hold on the receivers. A delivery already
        // running keeps its own reference, so stop alone does not mean that no receiver is active;
        // join waits for that.
        m_channels->removeAllObjects();
        m_condition->broadcast();
    }
    // Outside the mutex: a read blocked in the stream returns, and the thread sees the state.
    if (input)
        input->cancel();
    if (thread)
        thread->cancel();
}

void VKPTransportSrc::join() {
    YSmartPtr<YThread> thread;
    {
        YLocker hold(m_mutex->mutex());
        thread = m_thread;
    }
    // A handler running on the reader's thread may call this, and the thread cannot wait for
    // itself. The wait is outside the mutex because the thread needs the mutex to finish.
    YSmartPtr<YThread> current = YThread::currentThread();
    if (thread && current.get() != thread.get())
        thread->join();
}

int64_t VKPTransportSrc::lastReceiveTime() {
    YLocker hold(m_mutex->mutex());
    return m_lastReceiveTime;
}

int64_t VKPTransportSrc::receivedBytes() {
    YLocker hold(m_mutex->mutex());
    return m_receivedBytes;
}

// --- playback ------------------------------------------------------------------------------------

YResult VKPTransportSrc::openPlayback(YInputStream* stream, VKPCmdHello* version, YSmartPtr<YDictionary>* info) {
    YLocker hold(m_mutex->mutex());
    VKPCmdHello greeting;
    YSmartPtr<YDictionary> trailer;
    // The whole file is checked before any member changes, so a bad file leaves the present stream
    // and playback state as they were. The causes are folded into the one answer kBadPlaybackInfo.
    const YResult checked = checkPlayback(stream, &greeting, &trailer);
    if (checked < 0) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad playback info");
        return kBadPlaybackInfo;
    }
    if (version) {
        version->major = greeting.major;
        version->minor = greeting.minor;
        version->patch = greeting.patch;
    }
    if (info)
        *info = trailer;
    replaceInputStream(stream);
    // File records have the packet layout with a timestamp added, so the multichannel parser reads
    // them.
    startMultichannel();
    m_playback = true;
    // Lets resume work again after an earlier file has ended. The running or paused state itself
    // is not changed here.
    m_playbackEnded = false;
    // The new file's first packet synchronises the clock; a rate already chosen stays.
    VKPRecordingClock clock;
    clock.numerator = m_playbackClock.numerator;
    clock.denominator = m_playbackClock.denominator;
    m_playbackClock = clock;
    return checked;
}

YResult VKPTransportSrc::checkPlayback(YInputStream* stream, VKPCmdHello* version, YSmartPtr<YDictionary>* info) {
    if (!stream)
        return Y_FAIL(kYResultInvalidArguments);
    uint8_t text[VKPCmdHello::kLength];
    uint64_t count = 0;
    YResult result = stream->readFully(text, sizeof text, &count);
    if (result < 0)
        return Y_FAIL(result);
    YReadByteBuffer greeting(text, sizeof text);
    if (version->decode(&greeting) < 0)
        return kYResultFail;
    MStreamSeeking* seeking = yQuery<MStreamSeeking>(stream);
    if (!seeking)
        return Y_FAIL(kYResultNotImplemented);
    // The place right behind the greeting, restored at the end so that the first read finds the
    // first record.
    const uint64_t position = seeking->position();
    const uint64_t size = seeking->seekToEnd();
    // Guarantees that the subtractions below cannot go under zero.
    if (size < kPlaybackFrame) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad header");
        return kYResultFail;
    }
    uint8_t lengthBytes[4];
    // Read from the back: in a file of 1000 bytes with a trailer of 100, the length field is at
    // 996 and the body runs from 896 to 995.
    result = seeking->seek(size - 4);
    if (result == kYResultOK)
        result = stream->readFully(lengthBytes, sizeof lengthBytes, &count);
    if (result < 0)
        return Y_FAIL(result);
    // The trailer lies between the greeting and its length field, and is bounded before the
    // buffer for it is made.
    const uint64_t trailerLength = vkpReadLE32(lengthBytes);
    // The first test keeps the body from reaching into the greeting, the second limits the memory
    // that a length taken from the file can demand.
    if (trailerLength > size - kPlaybackFrame || trailerLength > kMaxPlaybackTrailer) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad header");
        return kYResultFail;
    }
    std::vector<uint8_t> body(trailerLength);
    result = seeking->seek(size - 4 - trailerLength);
    if (result == kYResultOK && trailerLength > 0)
        result = stream->readFully(body.data(), trailerLength, &count);
    if (result < 0)
        return Y_FAIL(result);
    YReadByteBuffer reader(body.data(), body.size());
    int64_t trailerVersion = 0;
    if (reader.readVarint(&trailerVersion) < 0 || trailerVersion != kVKPTransportSrcTrailerVersion)
        return kBadTrailerVersion;
    *info = dictionaryFromPropertyList(reader.currentBytes(), reader.remaining());
    if (!*info)
        return kYResultFail;
    result = seeking->seek(position);
    if (result < 0)
        return Y_FAIL(result);
    return kYResultOK;
}

YResult VKPTransportSrc::setPlaybackRate(int32_t numerator, int32_t denominator) {
    YLocker hold(m_mutex->mutex());
    const YResult result = m_playbackClock.setRate(numerator, denominator, m_clock());
    if (result < 0)
        return Y_FAIL(result);
    // A waiting packet recomputes its time at the new rate.
    m_condition->broadcast();
    return kYResultOK;
}

int64_t VKPTransportSrc::playbackClock() {
    YLocker hold(m_mutex->mutex());
    return m_playbackClock.value(m_clock());
}

// Called with the mutex held, before a recorded packet is dispatched. It returns once the packet
// is due, or with kYResultCancelled when the reader was stopped, dropped or left without a stream.
YResult VKPTransportSrc::pacePlayback(int64_t timestamp) {
    if (!m_playbackClock.started) {
        const int64_t clock = m_playbackClock.value(m_clock());
        // The first packet sets the clock to its own timestamp, so it is due at once even when the
        // file's times begin far from 0.
        m_playbackClock.restart(timestamp, m_clock());
        // Paused already: the clock starts frozen at this packet.
        if (m_state == kVKPTransportSrcPaused)
            m_playbackClock.freeze(m_clock());
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "play reset ts %f clock %f",
                   static_cast<double>(timestamp) / 1e6, static_cast<double>(clock) / 1e6);
    }
    while (m_state == kVKPTransportSrcRunning) {
        // Computed anew on each turn, because a rate change may have happened during the wait.
        // Less than a microsecond ahead counts as due, and so does late.
        const int64_t ahead = vkpClockDifference(timestamp, m_playbackClock.value(m_clock()));
        if (ahead < 1)
            break;
        // Real seconds until the clock gets there; no progress at all (a rate of 0, or one
        // that runs backwards) waits for a change of rate or state.
        const double rate =
            static_cast<double>(m_playbackClock.numerator) / static_cast<double>(m_playbackClock.denominator);
        // With a packet at 3,000,000, the clock at 1,000,000 and the rate 2/1, 2,000,000
        // microseconds are ahead and the real wait is 1 second.
        const double seconds = rate > 0 ? static_cast<double>(ahead) / 1e6 / rate : -1.0;
        // A long wait is cut into pieces of at most kPlaybackMaxWait, and the loop continues until
        // the packet is due.
        const double wait = seconds < 0 ? -1.0 : std::min(seconds, kPlaybackMaxWait);
        if (m_playbackWait)
            m_playbackWait(wait);
        else
            (void)m_condition->waitWithTimeout(m_mutex->mutex(), wait);
    }
    if (isFinal() || !m_input)
        return kYResultCancelled;
    const int64_t now = m_clock();
    // When the clock has run too far past the packet, for example behind a slow receiver, it is
    // set back to the packet's time. The packets that follow then keep their recorded spacing
    // instead of rushing out to catch up. A frozen clock is left alone, since resume restarts it
    // from its frozen value.
    if (vkpClockDifference(m_playbackClock.value(now), timestamp) > kPlaybackLateLimit && !m_playbackClock.frozen)
        m_playbackClock.restart(timestamp, now);
    return kYResultOK;
}

// --- channel table ------------------------------------------------------------------------------

void VKPTransportSrc::addChannelHandler(int64_t channel, MVKPTransportCallback* receiver, YObject* parameters) {
    YLocker hold(m_mutex->mutex());
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "add handler for channel %d",
               static_cast<int32_t>(channel));
    // Duplicates are not checked. Lookups take the first match, so a second entry for the same
    // channel has no effect until the first is removed.
    YSmartPtr<VKPTransportChannelInfo> info(new VKPTransportChannelInfo(channel, receiver, parameters));
    m_channels->addObject(info);
}

// Removes the first entry with this receiver, so a receiver registered on two channels needs two
// calls. A dataReceived call already under way on the reader's thread is not waited for.
void VKPTransportSrc::removeChannelHandler(MVKPTransportCallback* receiver) {
    YLocker hold(m_mutex->mutex());
    for (uint64_t i = 0; i < m_channels->count(); ++i) {
        VKPTransportChannelInfo* info = static_cast<VKPTransportChannelInfo*>(m_channels->objectAtIndexNoRetain(i));
        if (info->receiver() == receiver) {
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "remove handler for channel %d",
                       static_cast<int32_t>(info->channel()));
            // The entry is borrowed from the array and may be destroyed by the removal, so the log
            // line that uses it comes first.
            m_channels->removeObjectAtIndex(i);
            return;
        }
    }
}

void VKPTransportSrc::removeChannelHandlerForChannel(int64_t channel) {
    YLocker hold(m_mutex->mutex());
    for (uint64_t i = 0; i < m_channels->count(); ++i) {
        VKPTransportChannelInfo* info = static_cast<VKPTransportChannelInfo*>(m_channels->objectAtIndexNoRetain(i));
        if (info->channel() == channel) {
            m_channels->removeObjectAtIndex(i);
            return;
        }
    }
}

void VKPTransportSrc::removeAllChannelHandlers() {
    YLocker hold(m_mutex->mutex());
    m_channels->removeAllObjects();
}

// Returns a counted reference, so the entry outlives a removal that happens after the mutex is
// released.
YSmartPtr<VKPTransportChannelInfo> VKPTransportSrc::channelInfoForChannel(int64_t channel) {
    YLocker hold(m_mutex->mutex());
    for (uint64_t i = 0; i < m_channels->count(); ++i) {
        VKPTransportChannelInfo* info = static_cast<VKPTransportChannelInfo*>(m_channels->objectAtIndexNoRetain(i));
        if (info->channel() == channel)
            return info;
    }
    return nullptr;
}

// --- the thread ---------------------------------------------------------------------------------

bool VKPTransportSrc::isFinal() const {
    // The caller holds the mutex. Code that released it asks this before going on, because stop or
    // dropStream may have run in between.
    return m_state == kVKPTransportSrcDropped || m_state == kVKPTransportSrcStopped;
}

void VKPTransportSrc::waitWhilePaused() {
    // The wait gives up the mutex, which lets resume, stop and dropStream in; each of them wakes
    // the condition, and the short time-out makes the state be looked at regularly anyway.
    while (m_state == kVKPTransportSrcPaused)
        (void)m_condition->waitWithTimeout(m_mutex->mutex(), kPauseWait);
}

void VKPTransportSrc::threadBody() {
    YLocker hold(m_mutex->mutex());
    for (;;) {
        if (isFinal())
            break;
        const YResult result = readStepLocked(kStepTimeout);
        // An error that follows from stop or dropStream is not reported; a failure or end of the
        // stream is, once, and the thread then ends. These selectors run with the mutex held.
        if (result < 0 && !isFinal()) {
            m_onFinished.performAll(YResultValue(result));
            break;
        }
        waitWhilePaused();
    }
    logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "thread finished");
}

// Runs a single step on the caller's thread. The gathering buffers are not protected while the
// mutex is released, so it must not run beside the reader's own thread or from inside a handler.
YResult VKPTransportSrc::readStep(double timeoutSeconds) {
    YLocker hold(m_mutex->mutex());
    return readStepLocked(timeoutSeconds);
}

YResult VKPTransportSrc::readStepLocked(double timeoutSeconds) {
    if (isFinal())
        return kYResultCancelled;
    if (!m_input)
        return Y_FAIL(kYResultFail);
    if (m_multichannel)
        return m_source ? nativePacketStep(timeoutSeconds) : packetStep(timeoutSeconds);
    // The record steps read with readFully and rely on the stream's time-out to return regularly;
    // the packet steps pass the time to waitForData instead.
    m_input->setTimeout(timeoutSeconds);
    return m_varintFraming ? varintRecordStep() : fixedRecordStep();
}

// Releases the mutex while the handlers run, so they can be slow or wait for threads that need it.
// This works if the reader holds the mutex exactly once, as one unlock would not free a deeper
// hold. The payload points into the reader's buffers, so a handler copies what it wants to keep.
void VKPTransportSrc::deliverCommand(int32_t command,
                                     const uint8_t* payload,
                                     uint64_t length) Y_NO_THREAD_SAFETY_ANALYSIS {
    m_mutex->mutex()->unlock();
    m_onCommand.performAll(command, payload, length);
    m_mutex->mutex()->lock();
}

YResult VKPTransportSrc::fixedRecordStep() Y_NO_THREAD_SAFETY_ANALYSIS {
    // The local reference keeps the stream alive while the mutex is released, even if dropStream
    // clears the member.
    YSmartPtr<YInputStream> input = m_input;
    // A header cut by a time-out is completed by the next step.
    while (m_headerCount < sizeof m_header) {
        uint64_t count = 0;
        m_mutex->mutex()->unlock();
        const YResult result = input->readFully(m_header + m_headerCount, sizeof m_header - m_headerCount, &count);
        m_mutex->mutex()->lock();
        if (isFinal())
            return kYResultCancelled;
        // Counted before the result is judged, so bytes that came ahead of a time-out are kept:
        // with 3 of the 4 header bytes in, the step ends with 0 and the next one asks for 1 more.
        m_headerCount += count;
        if (result == kYResultTimeout)
            return kYResultOK;
        if (result < 0)
            return result;
    }
    // The header is complete, and from here the step cannot be resumed: a payload read that fails
    // in any way ends the reader.
    m_headerCount = 0;
    const int32_t command = vkpReadLE16(m_header);
    const uint16_t length = vkpReadLE16(m_header + 2);
    std::vector<uint8_t> payload(length);
    if (length > 0) {
        uint64_t count = 0;
        m_mutex->mutex()->unlock();
        const YResult result = input->readFully(payload.data(), length, &count);
        m_mutex->mutex()->lock();
        if (isFinal())
            return kYResultCancelled;
        if (result < 0)
            return Y_FAIL(result);
    }
    deliverCommand(command, payload.data(), length);
    return kYResultOK;
}

YResult VKPTransportSrc::varintRecordStep() Y_NO_THREAD_SAFETY_ANALYSIS {
    YSmartPtr<YInputStream> input = m_input;
    uint8_t lengthBytes[YReadByteBuffer::kMaxVarintLength];
    uint64_t gathered = 0;
    // Reads byte by byte because the end of a varint shows only in its last byte, the first below
    // 0x80. Reading ahead would take bytes of the record or of whatever framing comes after it.
    while (gathered == 0 || lengthBytes[gathered - 1] >= 0x80) {
        if (gathered >= YReadByteBuffer::kMaxVarintLength) {
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad varint");
            return kYResultFail;
        }
        uint64_t count = 0;
        m_mutex->mutex()->unlock();
        const YResult result = input->readFully(lengthBytes + gathered, 1, &count);
        m_mutex->mutex()->lock();
        if (isFinal())
            return kYResultCancelled;
        // Waiting for the start of a record never ends the reader.
        if (result == kYResultTimeout)
            continue;
        if (result < 0)
            return result;
        gathered += count;
    }
    YReadByteBuffer lengthReader(lengthBytes, gathered);
    int64_t length = 0;
    Y_RETURN_IF_FAILED(lengthReader.readVarint(&length));
    // Checked before the buffer is made, since the length comes from the peer.
    if (length < 0 || static_cast<uint64_t>(length) > kMaxCommandRecord)
        return Y_FAIL(kYResultOverflow);

    std::vector<uint8_t> record(static_cast<size_t>(length));
    if (length > 0) {
        uint64_t count = 0;
        m_mutex->mutex()->unlock();
        const YResult result = input->readFully(record.data(), record.size(), &count);
        m_mutex->mutex()->lock();
        if (isFinal())
            return kYResultCancelled;
        if (result < 0)
            return Y_FAIL(result);
    }
    // The length covers command and payload together: with a length of 11 and a one-byte command,
    // 10 bytes remain as the payload.
    YReadByteBuffer reader(record.data(), record.size());
    int64_t command = 0;
    Y_RETURN_IF_FAILED(reader.readVarint(&command));
    if (!fitsCommand(command))
        return Y_FAIL(kYResultOverflow);
    deliverCommand(static_cast<int32_t>(command), reader.currentBytes(), reader.remaining());
    return kYResultOK;
}

YResult VKPTransportSrc::nativePacketStep(double timeoutSeconds) Y_NO_THREAD_SAFETY_ANALYSIS {
    YSmartPtr<YInputStream> input = m_input;
    YSmartPtr<MMultichannelSource> source = m_source;
    m_mutex->mutex()->unlock();
    // The wait runs without the mutex; the read below runs with it, once data has been announced.
    // No data in time ends the step with 0, so the thread can look at its state again.
    const YResult waited = input->waitForData(timeoutSeconds);
    m_mutex->mutex()->lock();
    if (isFinal())
        return kYResultCancelled;
    if (waited == kYResultWouldBlockRead)
        return kYResultOK;
    if (waited < 0)
        return waited;
    m_chunkBuffer.resize(kReadSize);
    int64_t channel = 0;
    uint64_t count = 0;
    const YResult result = source->readChannelData(&channel, m_chunkBuffer.data(), kReadSize, &count);
    if (result == kYResultWouldBlockRead)
        return kYResultOK;
    if (result != kYResultOK)
        return result;
    // The buffer holds kReadSize bytes, so a larger count from the source must not reach the
    // receivers.
    if (count > kReadSize)
        count = kReadSize;
    return dispatchData(channel, m_chunkBuffer.data(), count);
}

void VKPTransportSrc::sendAckIfDue() {
    if (!m_ackEnabled || m_ackInterval <= 0)
        return;
    const int64_t now = m_clock();
    // With an interval of 100,000 and the last acknowledgement at 1,000,000, none goes out at
    // 1,100,000 and one does at 1,100,001. The writer's lock is taken here under the reader's
    // mutex, so code holding the writer's lock must not ask for this mutex.
    if (now - m_lastAckTime <= m_ackInterval)
        return;
    if (m_writer)
        (void)m_writer->sendAck(m_receivedBytes, m_lastReceiveTime, now);
    m_lastAckTime = now;
}

YResult VKPTransportSrc::packetStep(double timeoutSeconds) Y_NO_THREAD_SAFETY_ANALYSIS {
    double wait = timeoutSeconds;
    // Shortens the wait so that the step wakes for the next acknowledgement: with 40 ms left and a
    // longer time-out, it waits 0.04 seconds.
    if (m_ackEnabled && m_ackInterval > 0) {
        const int64_t left = m_lastAckTime + m_ackInterval - m_clock();
        const double leftSeconds = left <= 0 ? 0.0 : left / 1e6;
        if (leftSeconds < wait)
            wait = leftSeconds;
    }
    YSmartPtr<YInputStream> input = m_input;
    // A read that filled its whole size leaves more behind as a rule: the next one goes ahead
    // without the wait (a read that then finds nothing ends the step like a wait that timed out).
    YResult waited = kYResultOK;
    if (!m_lastReadFull) {
        m_mutex->mutex()->unlock();
        waited = input->waitForData(wait);
        m_mutex->mutex()->lock();
    }
    if (isFinal())
        return kYResultCancelled;
    // Comes before the result of the wait is judged, so acknowledgements also go out while no data
    // arrives.
    sendAckIfDue();
    if (waited == kYResultWouldBlockRead || waited == kYResultTimeout)
        return kYResultOK;
    if (waited < 0)
        return waited;

    makeReadRoom();
    uint64_t count = 0;
    const YResult read = input->read(m_packetBuffer.get() + m_packetEnd, kReadSize, &count);
    // Bytes are counted for a successful read and for the end of the stream, which can bring the
    // last ones; with other failures the count is not used.
    if (read < 0 && read != kYResultEndOfStream)
        count = 0;
    // Set just for a successful read of the full size. After anything less the next step waits
    // again, and without that an idle connection would be polled without pause.
    m_lastReadFull = read == kYResultOK && count >= kReadSize;
    m_packetEnd += count < kReadSize ? count : kReadSize;
    if (read == kYResultWouldBlockRead || read == kYResultTimeout)
        return kYResultOK;
    if (read < 0 && read != kYResultEndOfStream)
        return read;
    const YResult parsed = parsePackets();
    // The last bytes that came with the end are parsed before the end is reported.
    if (read == kYResultEndOfStream)
        return read;
    return parsed < 0 ? parsed : kYResultOK;
}

// On return at least kReadSize bytes are free behind m_packetEnd. The unparsed bytes lie between
// m_packetStart and m_packetEnd, and the steps run from the cheapest to the dearest: rewind an
// empty buffer, use the tail, move the rest, grow.
void VKPTransportSrc::makeReadRoom() {
    if (m_packetStart == m_packetEnd) {
        m_packetStart = 0;
        m_packetEnd = 0;
    }
    if (m_packetCapacity - m_packetEnd >= kReadSize)
        return;
    // The unparsed rest (as a rule the start of one packet) moves to the front once the tail has no
    // room for a read. The buffer holds one read behind a whole data packet and grows only for a
    // longer rest: every byte of it is written by reads, and pages touched for the first time are
    // not cheap.
    const uint64_t held = m_packetEnd - m_packetStart;
    // The old and the new place can overlap, hence memmove.
    if (m_packetStart > 0 && held > 0)
        std::memmove(m_packetBuffer.get(), m_packetBuffer.get() + m_packetStart, held);
    m_packetStart = 0;
    m_packetEnd = held;
    if (m_packetCapacity - m_packetEnd >= kReadSize)
        return;
    // Doubling keeps repeated growth rare, the second term guarantees room for the coming read,
    // and the third sets the size of the first buffer, when the capacity is still 0. The new
    // memory is not cleared, so nothing may look beyond m_packetEnd.
    const uint64_t capacity =
        std::max<uint64_t>({2 * m_packetCapacity, m_packetEnd + kReadSize, kReadSize + kDataPacketHold});
    std::unique_ptr<uint8_t[]> grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (m_packetEnd > 0)
        std::memcpy(grown.get(), m_packetBuffer.get(), m_packetEnd);
    m_packetBuffer = std::move(grown);
    m_packetCapacity = capacity;
}

// Takes complete packets from the front of the buffer and leaves a partial one for the next read.
// The position is kept in a local and stored on every way out of the loop.
YResult VKPTransportSrc::parsePackets() {
    uint64_t start = m_packetStart;
    YResult result = kYResultOK;
    while (start < m_packetEnd && (m_state == kVKPTransportSrcPaused || m_state == kVKPTransportSrcRunning)) {
        // Parsed in place: nothing but this thread changes the buffer, also while a receiver runs.
        YReadByteBuffer reader(m_packetBuffer.get() + start, m_packetEnd - start);
        const uint8_t type = *reader.currentBytes();
        int64_t channel = 0;
        int64_t timestamp = 0;
        int64_t length = 0;
        (void)reader.setPosition(1);
        result = reader.readVarint(&channel);
        // Recorded types carry a timestamp between channel and length, live ones do not.
        if (result == kYResultOK && type >= VKPC_RecordedData)
            result = reader.readVarint(&timestamp);
        if (result == kYResultOK)
            result = reader.readVarint(&length);
        // Tested before the check for missing bytes. An oversized length would otherwise look like
        // a packet still on its way, and the buffer would grow to wait for it.
        if (result == kYResultOK && (length < 0 || static_cast<uint64_t>(length) > kMaxPacketPayload))
            result = kYResultOverflow;
        if (result == kYResultOK && static_cast<uint64_t>(length) > reader.remaining())
            result = kYResultInsufficientData;
        // The start does not move, so the packet is parsed again from its type byte when more has
        // arrived.
        if (result == kYResultInsufficientData) {
            // The rest of the packet comes with a later read.
            result = kYResultOK;
            break;
        }
        if (result != kYResultOK) {
            result = Y_FAIL(result);
            break;
        }
        // Type, channel and length of one byte each with a payload of 10 make 13 bytes to step
        // over.
        const uint64_t consumed = reader.position() + static_cast<uint64_t>(length);
        if (m_playback && type >= VKPC_RecordedData) {
            result = pacePlayback(timestamp);
            if (result < 0)
                break;
        }
        // Live packet types have no place in a file and are skipped there. Recorded types skip the
        // pacing outside playback but are still dispatched.
        if (!m_playback || type >= VKPC_RecordedData)
            result = dispatchPacket(type, channel, reader.currentBytes(), static_cast<uint64_t>(length));
        else
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug,
                       "ignoring packet type %d in playback", type);
        // Moved on after the dispatch, since the receiver reads the payload in place. A packet
        // whose dispatch failed counts as used up.
        start += consumed;
        if (result < 0)
            break;
        waitWhilePaused();
    }
    m_packetStart = start;
    return result;
}

YResult VKPTransportSrc::dispatchPacket(uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length) {
    // Recorded and live data share one path, as the timestamp has already done its work in
    // pacePlayback. Control packets do not produce an error: a bad one is logged and dropped.
    if (type == VKPC_Data || type == VKPC_RecordedData)
        return dispatchData(channel, payload, length);
    dispatchControl(type, payload, length);
    return kYResultOK;
}

YResult VKPTransportSrc::dispatchData(int64_t channel,
                                      const uint8_t* payload,
                                      uint64_t length) Y_NO_THREAD_SAFETY_ANALYSIS {
    // Counts payload bytes without packet headers, and also data for channels without a handler.
    // sendAckIfDue reports this total and the time below to the peer.
    m_receivedBytes += static_cast<int64_t>(length);
    m_lastReceiveTime = m_clock();
    if (channel == 0) {
        // Packet limits and record limits are independent: a record may span several packets, and
        // one packet may hold several records. So the bytes are gathered first and cut into
        // records afterwards.
        m_zeroBuffer.insert(m_zeroBuffer.end(), payload, payload + length);
        return parseChannelZero();
    }
    YSmartPtr<VKPTransportChannelInfo> info = channelInfoForChannel(channel);
    if (!info) {
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug,
                   "ignoring channel data on unknown channel %d", static_cast<int32_t>(channel));
        // Not an error: data can still be on its way when a handler has been removed.
        return kYResultOK;
    }
    // Keeps the receiver alive through the call, because its entry may be removed while the mutex
    // is released.
    YSmartPtr<MVKPTransportCallback> receiver(info->receiver());
    m_mutex->mutex()->unlock();
    receiver->dataReceived(channel, payload, length);
    m_mutex->mutex()->lock();
    return kYResultOK;
}

YResult VKPTransportSrc::parseChannelZero() {
    uint64_t start = 0;
    YResult result = kYResultOK;
    while (start < m_zeroBuffer.size() &&
           (m_state == kVKPTransportSrcPaused || m_state == kVKPTransportSrcRunning)) {
        // Worked out afresh on each turn from the offset. The buffer is not shortened inside the
        // loop, so the payload stays in place while a handler reads it.
        const uint8_t* base = m_zeroBuffer.data() + start;
        const uint64_t available = m_zeroBuffer.size() - start;
        int64_t command = 0;
        const uint8_t* payload = nullptr;
        uint64_t length = 0;
        uint64_t recordLength = 0;
        if (!m_varintFraming) {
            // Waits for the whole record: a payload length of 10 needs 14 bytes.
            if (available < 4 || available < 4u + vkpReadLE16(base + 2))
                break;
            command = vkpReadLE16(base);
            length = vkpReadLE16(base + 2);
            payload = base + 4;
            recordLength = 4 + length;
        } else {
            YReadByteBuffer reader(base, available);
            int64_t bodyLength = 0;
            YResult step = reader.readVarint(&bodyLength);
            // Looked at before the test for missing data, because a varint without an end would
            // otherwise be waited on for good.
            if (step < 0 && isUnendedVarint(base, available)) {
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad varint");
                result = kYResultFail;
                break;
            }
            if (step == kYResultInsufficientData)
                break;
            if (step < 0) {
                result = Y_FAIL(step);
                break;
            }
            if (bodyLength < 0 || static_cast<uint64_t>(bodyLength) > kMaxCommandRecord) {
                result = Y_FAIL(kYResultOverflow);
                break;
            }
            if (static_cast<uint64_t>(bodyLength) > reader.remaining())
                break;
            // A reader limited to this record, so a broken command number cannot run on into the
            // next one. The body is complete here, which makes missing bytes an error and not a
            // reason to wait.
            YReadByteBuffer body(reader.currentBytes(), static_cast<uint64_t>(bodyLength));
            step = body.readVarint(&command);
            if (step == kYResultOK && !fitsCommand(command))
                step = kYResultOverflow;
            if (step < 0) {
                result = Y_FAIL(step);
                break;
            }
            payload = body.currentBytes();
            length = body.remaining();
            recordLength = reader.position() + static_cast<uint64_t>(bodyLength);
        }
        deliverCommand(static_cast<int32_t>(command), payload, length);
        start += recordLength;
        waitWhilePaused();
    }
    // One erase after the loop covers all records handled, and the incomplete rest moves to the
    // front for the next packet.
    m_zeroBuffer.erase(m_zeroBuffer.begin(), m_zeroBuffer.begin() + static_cast<ptrdiff_t>(start));
    return result;
}

// Runs with the mutex held, and so do the selectors it performs, in contrast to command delivery.
// Cases that end in break share the log line at the bottom; those that return have logged their
// own trouble or have nothing to parse.
void VKPTransportSrc::dispatchControl(uint8_t type, const uint8_t* payload, uint64_t length) {
    YReadByteBuffer reader(payload, length);
    bool parsed = true;
    switch (type) {
        case VKPC_AckRequest: {
            int64_t interval = 0;
            if (reader.readVarint(&interval) < 0) {
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad ack request");
                return;
            }
            // An interval of -1 switches acknowledgements off. Other values of 0 or less are
            // stored but have no effect, as sendAckIfDue requires a positive interval.
            if (interval == -1) {
                m_ackEnabled = false;
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "ack request - no acking");
            } else {
                m_ackInterval = interval;
                m_ackEnabled = true;
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "ack request - every %d ms",
                           static_cast<int32_t>(interval / 1000));
            }
            return;
        }
        case VKPC_Ack:
            // handleAck gets a bare pointer without a length, so the size has to be checked here.
            if (length >= kVKPAckLength && m_writer)
                m_writer->handleAck(payload);
            return;
        case VKPC_NetInfoRequest: {
            int64_t interval = 0;
            parsed = reader.readVarint(&interval) == kYResultOK;
            if (parsed)
                m_onNetInfoRequest.performAll(interval);
            break;
        }
        case VKPC_RateInfo: {
            int64_t roundTrip = 0, rate = 0, buffered = 0;
            parsed = reader.readVarint(&roundTrip) == kYResultOK && reader.readVarint(&rate) == kYResultOK &&
                     reader.readVarint(&buffered) == kYResultOK;
            if (parsed && m_writer)
                m_writer->setProxyRateInfo(roundTrip, rate, buffered);
            break;
        }
        case VKPC_AskAuthRequest: {
            int64_t method = 0, count = 0;
            const uint8_t* bytes = nullptr;
            parsed = reader.readVarint(&method) == kYResultOK && readCounted(&reader, &bytes, &count);
            if (parsed) {
                // An empty block and one that is not a dictionary both arrive as null, and the
                // request is still passed on.
                YSmartPtr<YDictionary> dictionary =
                    count > 0 ? dictionaryFromPropertyList(bytes, static_cast<uint64_t>(count)) : nullptr;
                m_onAskAuthRequest.performAll(method, dictionary);
            }
            break;
        }
        case VKPC_AuthResult: {
            int64_t result = 0;
            parsed = reader.readVarint(&result) == kYResultOK;
            if (parsed)
                m_onAuthResult.performAll(result);
            break;
        }
        case VKPC_ChannelPriority: {
            int64_t channel = 0;
            // The priority is a plain byte behind the varint, so one more byte has to be there
            // before it is read.
            parsed = reader.readVarint(&channel) == kYResultOK && reader.remaining() >= 1;
            if (parsed)
                m_onChannelPriority.performAll(channel, static_cast<int32_t>(*reader.currentBytes()));
            break;
        }
        case VKPC_LocalSAS:
            m_onLocalSAS.performAll();
            return;
        case VKPC_LockScreenRequest: {
            parsed = length >= 1;
            if (!parsed)
                break;
            const bool flag = payload[0] != 0;
            YSmartPtr<YString> text;
            (void)reader.setPosition(1);
            // The text is optional: a packet with the flag alone and one with a zero count both
            // give a null text.
            if (reader.remaining() > 0) {
                int64_t count = 0;
                const uint8_t* bytes = nullptr;
                parsed = readCounted(&reader, &bytes, &count);
                if (parsed && count > 0)
                    text = YString::stringWithBytes(bytes, static_cast<uint64_t>(count), YStringEncodingUTF8);
            }
            if (parsed)
                m_onLockScreenRequest.performAll(flag, text);
            break;
        }
        case VKPC_LockScreenAnswer: {
            parsed = length >= 2;
            if (!parsed)
                break;
            int64_t value = 0;
            (void)reader.setPosition(2);
            // The third value is optional and stays 0 when the packet ends after its two flag
            // bytes.
            if (reader.remaining() > 0)
                parsed = reader.readVarint(&value) == kYResultOK;
            if (parsed)
                m_onLockScreenAnswer.performAll(payload[0] != 0, payload[1] != 0, value);
            break;
        }
        case VKPC_CurtainModeQuery:
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "query curtain mode status");
            m_onCurtainModeQuery.performAll();
            return;
        case VKPC_PeerInfo: {
            YSmartPtr<YDictionary> dictionary = dictionaryFromPropertyList(payload, length);
            if (!dictionary) {
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "Bad peer info");
                return;
            }
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "Got peer info");
            m_onPeerInfo.performAll(dictionary);
            return;
        }
        case VKPC_RecordedChannelOpen: {
            int64_t channel = 0, count = 0;
            const uint8_t* bytes = nullptr;
            if (reader.readVarint(&channel) < 0 || !readCounted(&reader, &bytes, &count)) {
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug,
                           "failed to parse VKPC_RecordedChannelOpen");
                return;
            }
            // The parameters are wrapped in a data object of their own, empty when the count was 0
            // or negative.
            m_onRecordedChannelOpen.performAll(channel, YData::dataWithBytes(bytes, static_cast<uint64_t>(count)));
            return;
        }
        case VKPC_RecordedChannelClose: {
            int64_t channel = 0;
            if (reader.readVarint(&channel) < 0) {
                logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug,
                           "failed to parse VKPC_RecordedChannelClose");
                return;
            }
            m_onRecordedChannelClose.performAll(channel);
            return;
        }
        case VKPC_RecordedMarker:
            m_onRecordedMarker.performAll();
            return;
        case VKPC_RecordedEnd:
            // Set before the pause, so resume refuses from this moment on. The reader then stays
            // in waitWhilePaused, which keeps the trailer behind the end record from being parsed
            // as packets.
            m_playbackEnded = true;
            pause();
            m_onRecordedEnd.performAll();
            return;
        default:
            // The packet's length was already known, so the parser steps over a type it does not
            // understand and the stream stays in step.
            logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug,
                       "unknown vkpc packet type %d, ignoring", type);
            return;
    }
    if (!parsed)
        logMessage(kVKPTransportSrcTag, this, kVKPTransportSrcLogDebug, "bad vkpc packet type %d, ignoring",
                   type);
}
