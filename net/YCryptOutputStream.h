#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YAESCryptorCBC;
class YCryptPayloadCursor;
class YData;
class YMutableData;
class YRandomStream;

// The sending side of an encrypted record stream (the wire layout is in net/YCryptInputStream.h):
// the first write of a direction starts with the encrypted random block, every write is cut into
// records of at most 32766 payload bytes, and the records of one write go to the destination
// together, in writes of up to 128 KiB of payload.
// Fillers and the first block come from the system's random stream, read ahead kRandomPool bytes
// at a time; when it cannot deliver, the write answers its failure (-1) before anything of that
// record is encrypted or sent, so the chain stays in step with the peer.
//
// Threads: the stream's recursive mutex guards the cryptor and the record buffer; write releases
// it while the destination writes a record, so only one thread may write at a time (writes from
// several threads must be serialised by the caller). asyncWrite holds it throughout; it never
// waits.
Y_STATICS(YCryptOutputStream);

class YCryptOutputStream final : public YInheritsImplements2<YOutputStream,
                                                             MOutputStreamAsyncWrite,
                                                             MSubstreamInfo,
                                                             YCryptOutputStream_statics::typeNameVal> {
public:
    // Payload bytes of the largest record this writer produces.
    static constexpr uint64_t kMaxRecordPayload = 32766;
    // Random bytes read ahead at a time for the first block and the fillers.
    static constexpr uint64_t kRandomPool = 1024;

    // Wraps the destination (retained); nothing is written yet.
    explicit YCryptOutputStream(YOutputStream* destination);
    ~YCryptOutputStream() override;

    static YSmartPtr<YCryptOutputStream> streamWithDestination(YOutputStream* destination);

    // Starts a new chain from a zero IV under the first 16 bytes of key (AES-128). Answers 0, or -5
    // for a key shorter than 16 bytes (the earlier key, if any, stays). Does not bring back the
    // random first block.
    [[nodiscard]] YResult setKey(YData* key);

    // 0 when every record was written; -1 without a key or without random bytes; -3 once
    // cancelled; else the destination's first failure. Length 0 writes nothing.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // The same records as one write of the pieces together.
    [[nodiscard]] YResult writeGather(const YWritePiece* pieces, uint64_t count) override;
    // Sets the cancelled flag and cancels the destination.
    void cancel() override;

    // MOutputStreamAsyncWrite: each record is handed to the destination's asyncWrite with the
    // run loop and the completion; 0, the destination's first failure, -1 as for write, or -7 when
    // the destination has no asynchronous write. Length 0 is handed on as it is.
    [[nodiscard]] YResult asyncWrite(YRunLoop* runLoop,
                                     const void* bytes,
                                     uint64_t length,
                                     YOutputStreamWriteCompletion* completion) override;
    // The destination's.
    void cancelAsyncWrite() override;
    // MSubstreamInfo: the destination (retained).
    YSmartPtr<YStream> substream() override;

    // Replaces the random stream (null: none, so writes fail); for tests of a missing device.
    void setRandomStream(YRandomStream* random);

private:
    // Encrypts one record of the next n <= kMaxRecordPayload payload bytes onto the end of
    // m_record, and moves the payload on by n; on failure neither moves. Under m_lock.
    YResult encodeRecord(YCryptPayloadCursor* payload, uint64_t n);
    // The next n (at most kRandomPool) random bytes, read ahead from m_random when the pool holds
    // fewer; -1, taking nothing, when the stream cannot deliver them. Under m_lock.
    YResult takeRandom(uint8_t* out, uint64_t n);

    YRecursiveMutex m_lock;
    YSmartPtr<YAESCryptorCBC> m_cryptor;
    YSmartPtr<YOutputStream> m_destination;
    MOutputStreamAsyncWrite* m_asyncDestination = nullptr;  // part of m_destination, or null
    YSmartPtr<YMutableData> m_record;                       // records not yet handed to the destination
    YSmartPtr<YRandomStream> m_random;
    // Random bytes read ahead: those from m_randomOffset to m_randomLength are still unused.
    uint8_t m_randomPool[kRandomPool];
    uint64_t m_randomOffset = 0;
    uint64_t m_randomLength = 0;
    bool m_firstBlock = true;
};
