/*
 * Turns a source's encrypted records back into a plain byte stream. A read first hands out payload
 * waiting in m_block, then alternates between a header block, which gives the record's length, and
 * continuation blocks, until the caller's buffer is full or the source has no more to give. Input
 * comes through one small set of helpers that hides whether it is lent by the source or held in
 * the ring. The record state lives in members, so a read may stop in the middle of a block and the
 * next one resumes there; a key must be set before the first read.
 */
#include "net/YCryptInputStream.h"

#include <cstring>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "net/YAESCryptor.h"

namespace {

constexpr uint64_t kCryptInputStreamBlock = 16;
// Payload bytes carried by a record's first block.
constexpr uint64_t kFirstBlockPayload = kCryptInputStreamBlock - 2;

uint64_t minOf(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

}  // namespace

YCryptInputStream::YCryptInputStream(YInputStream* source) : m_source(source), m_ring(kRingCapacity) {}

YCryptInputStream::~YCryptInputStream() {}

YSmartPtr<YCryptInputStream> YCryptInputStream::streamWithSource(YInputStream* source) {
    return YSmartPtr<YCryptInputStream>(new YCryptInputStream(source));
}

YResult YCryptInputStream::setKey(YData* key) {
    if (!key || key->length() < kCryptInputStreamBlock)
        return kYResultInvalidArguments;
    YSmartPtr<YAESCryptorCBC> cryptor =
        YAESCryptorCBC::cryptorWithKey(key->bytes(), 128, nullptr, YAESCryptorCBC::Directions::kDecryptOnly);
    if (!cryptor)
        return kYResultFail;
    // The cryptor is built before the lock is taken, so a failure above leaves the current one in
    // use and a read in progress is held up only for the swap.
    YLocker holder(&m_lock);
    m_cryptor = cryptor;
    return kYResultOK;
}

YResult YCryptInputStream::waitForData(double timeoutSeconds) {
    // A reference of its own keeps the source alive while the wait runs without the lock.
    YSmartPtr<YInputStream> source;
    {
        YLocker holder(&m_lock);
        if (m_waitingCount > 0 || m_collected + m_ring.length() >= kCryptInputStreamBlock)
            return kYResultOK;
        source = m_source;
    }
    if (!source)
        return kYResultFail;
    return source->waitForData(timeoutSeconds);
}

YResult YCryptInputStream::fillRing() {
    if (m_ring.length() > 0)
        return kYResultOK;
    // Filled only when empty, from the start of the storage: one read of the whole ring, and the
    // bytes never wrap, so that the decryption takes them in whole runs.
    m_ring.clear();
    YResult answer = kYResultOK;
    for (;;) {
        const uint64_t space = m_ring.contiguousWritableLength();
        if (space == 0)
            break;
        uint64_t got = 0;
        answer = m_source->read(m_ring.writePointer(), space, &got);
        // Any other answer ends the loop before the commit, so whatever count came with it is not
        // taken into the ring.
        if (answer != kYResultOK && answer != kYResultEndOfStream)
            break;
        // The last bytes may come together with the end of the stream.
        m_ring.commitWrite(minOf(got, space));
        if (answer != kYResultOK || got == 0)
            break;
    }
    // Bytes in hand are consumed before the source's answer (would block, end, failure) is given;
    // the source gives it again at the next fill.
    return m_ring.length() > 0 ? kYResultOK : (answer != kYResultOK ? answer : kYResultWouldBlockRead);
}

YResult YCryptInputStream::refill() {
    if (!m_source)
        return kYResultFail;
    if (m_ring.length() > 0)
        return kYResultOK;
    // Callers come here only with no input left, so a lent run is used up by now and must be given
    // back before the source is asked for another.
    const YResult returned = returnLent();
    if (returned < 0)
        return returned;
    if (m_sourceLends) {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        const YResult answer = m_source->lendBytes(&bytes, &length);
        // The first answer of "not implemented" switches lending off for good, and from then on
        // the ring is used.
        if (answer != kYResultNotImplemented) {
            if (answer < 0)
                return answer;
            // An empty loan counts as "nothing yet": success from here has to mean that input is
            // at hand, or the loop in read would spin.
            if (!bytes || length == 0)
                return kYResultWouldBlockRead;
            m_lent = bytes;
            m_lentLength = length;
            m_lentTaken = 0;
            return kYResultOK;
        }
        m_sourceLends = false;
    }
    return fillRing();
}

YResult YCryptInputStream::returnLent() {
    if (!m_lent)
        return kYResultOK;
    // The fields are cleared before the call, so nothing stays lent even when the source answers
    // with a failure.
    const uint64_t taken = m_lentTaken;
    m_lent = nullptr;
    m_lentLength = 0;
    m_lentTaken = 0;
    return m_source->consumeLentBytes(taken);
}

uint64_t YCryptInputStream::inputLength() const {
    return m_lent ? m_lentLength - m_lentTaken : m_ring.contiguousReadableLength();
}

const uint8_t* YCryptInputStream::inputBytes() const {
    return m_lent ? m_lent + m_lentTaken : m_ring.readPointer();
}

void YCryptInputStream::consumeInput(uint64_t n) {
    if (m_lent)
        m_lentTaken += n;
    else
        m_ring.consume(n);
}

uint64_t YCryptInputStream::takeInput(uint8_t* destination, uint64_t n) {
    // May copy fewer than n bytes, since it stops at the end of the contiguous run; callers add up
    // the count and come back for the rest.
    n = minOf(n, inputLength());
    memcpy(destination, inputBytes(), n);
    consumeInput(n);
    return n;
}

YResult YCryptInputStream::readHeaderBlock() {
    if (inputLength() == 0) {
        const YResult filled = refill();
        if (filled < 0)
            return filled;
    }
    // m_collected survives between calls and reads, so a block may arrive in pieces: 5 bytes now
    // leave 11 to ask for next time. An incomplete block answers OK, and read calls again.
    m_collected += takeInput(m_block + m_collected, kCryptInputStreamBlock - m_collected);
    if (m_collected < kCryptInputStreamBlock)
        return kYResultOK;
    m_collected = 0;
    // Decrypts in place: the plaintext is read from m_block below.
    m_cryptor->decrypt(m_block, kCryptInputStreamBlock, nullptr);
    // The random block is decrypted although its content is dropped, because CBC needs it to
    // decrypt the block after it. m_needsHeader stays set, so the next block is taken as a
    // record's start.
    if (m_firstBlock) {
        m_firstBlock = false;
        return kYResultOK;
    }
    const uint64_t n = (uint64_t{m_block[0]} << 8) | m_block[1];
    m_waitingOffset = 2;
    // The whole record fits in this block, and the next block is a header again. With n = 0
    // nothing waits and read simply goes on to that header.
    if (n <= kFirstBlockPayload) {
        m_waitingCount = n;
        return kYResultOK;
    }
    // For n = 31, 14 bytes wait here and 17 follow: m_remaining is 32 / 16 * 16 = 32, and the last
    // block holds 1 valid byte. When the rest fills its blocks exactly, as with n = 30, the
    // remainder is 0 and stands for a full 16.
    m_waitingCount = kFirstBlockPayload;
    m_needsHeader = false;
    // n - 14 payload bytes follow, in whole blocks.
    m_remaining = (n + 1) / kCryptInputStreamBlock * kCryptInputStreamBlock;
    const uint64_t tail = (n - kFirstBlockPayload) % kCryptInputStreamBlock;
    m_lastValid = tail ? tail : kCryptInputStreamBlock;
    return kYResultOK;
}

YResult YCryptInputStream::readContinuation(uint8_t* destination, uint64_t space, uint64_t* delivered) {
    if (inputLength() == 0) {
        const YResult filled = refill();
        if (filled < 0)
            return filled;
    }
    // Whole blocks before the record's last one go from the input straight into the caller's buffer.
    if (m_collected == 0 && m_remaining > kCryptInputStreamBlock) {
        // The last block is held back because it may end in filler that must not reach the caller.
        // With 992 bytes remaining, 500 at hand and room for 300, bulk is 300 rounded down to 288.
        uint64_t bulk = minOf(m_remaining - kCryptInputStreamBlock, inputLength());
        bulk = minOf(bulk, space) / kCryptInputStreamBlock * kCryptInputStreamBlock;
        // With less than a block of input or room, bulk is 0 and the block is put together in
        // m_block instead.
        if (bulk > 0) {
            m_cryptor->decrypt(inputBytes(), static_cast<int64_t>(bulk), destination);
            consumeInput(bulk);
            m_remaining -= bulk;
            *delivered += bulk;
            return kYResultOK;
        }
    }
    const uint64_t n =
        takeInput(m_block + m_collected, minOf(kCryptInputStreamBlock - m_collected, m_remaining));
    // m_remaining drops as bytes are collected, not when they are decrypted, so it is 0 exactly
    // when the block in m_block is the record's last.
    m_collected += n;
    m_remaining -= n;
    if (m_collected < kCryptInputStreamBlock)
        return kYResultOK;
    m_collected = 0;
    m_cryptor->decrypt(m_block, kCryptInputStreamBlock, nullptr);
    m_waitingOffset = 0;
    m_waitingCount = m_remaining == 0 ? m_lastValid : kCryptInputStreamBlock;
    if (m_remaining == 0)
        m_needsHeader = true;
    return kYResultOK;
}

YResult YCryptInputStream::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    YLocker holder(&m_lock);
    if (!m_cryptor)
        return kYResultFail;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t delivered = 0;
    YResult answer = kYResultOK;
    // A maxLength of 0 skips the loop and answers OK with a count of 0.
    while (delivered < maxLength) {
        // Waiting payload must go out first: the next block is collected in the same m_block and
        // would overwrite it.
        if (m_waitingCount > 0) {
            const uint64_t n = minOf(m_waitingCount, maxLength - delivered);
            memcpy(out + delivered, m_block + m_waitingOffset, n);
            delivered += n;
            m_waitingOffset += n;
            m_waitingCount -= n;
            continue;
        }
        if (m_needsHeader)
            answer = readHeaderBlock();
        else
            answer = readContinuation(out + delivered, maxLength - delivered, &delivered);
        if (answer < 0)
            break;
    }
    // Lent bytes are valid only until the source's next call: what was taken of them is consumed
    // now, and nothing lent is kept past this read.
    const YResult returned = returnLent();
    // A failure to give back the loan replaces the loop's answer, but the bytes already delivered
    // are still counted and reported.
    if (returned < 0)
        answer = returned;
    if (delivered > 0)
        addBytesRead(delivered);
    if (outCount)
        *outCount = delivered;
    // "Nothing yet" is hidden once bytes were delivered. The end of the stream and failures are
    // passed on together with the count.
    if (answer == kYResultWouldBlockRead && delivered > 0)
        return kYResultOK;
    return answer;
}

void YCryptInputStream::cancel() {
    YInputStream::cancel();
    YSmartPtr<YInputStream> source;
    {
        // The lock covers only the copy of the pointer; the source is cancelled outside it.
        YLocker holder(&m_lock);
        source = m_source;
    }
    if (source)
        source->cancel();
}

// Callers watch the source itself, as this stream has no event of its own; without a source the
// answer is null.
YSmartPtr<MRunLoopSource> YCryptInputStream::runLoopSource() {
    return m_source ? m_source->runLoopSource() : nullptr;
}

YSmartPtr<YStream> YCryptInputStream::substream() {
    return YSmartPtr<YStream>(m_source.get());
}
