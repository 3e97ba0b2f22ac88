#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YInputStream;
class YMutableData;
class YRunLoop;

// Turns every write into one complete WebSocket frame (FIN set, RSV 0) on a destination stream.
//
// Wire layout written:
//   byte 0        0x80 | opcode (2 binary for write and asyncWrite, 1 text, 8 close, 9 ping, 10 pong)
//   byte 1        length code, bit 7 set when masking
//   length        up to 125: in the code; 126-65535: code 126 + 16-bit big-endian;
//                 above: code 127 + 64-bit big-endian
//   masking key   4 bytes, client side only, fresh for every frame
//   payload       XORed with key byte (i % 4) when masking
//
// Masking keys come from the system's cryptographic random byte stream: a peer (or a proxy in
// between) must not be able to predict them. They are fetched kKeysPerFetch at a time and each is
// used for one frame only. When no random bytes can be had, the frame is not sent and the write
// answers the failure.
//
// Threads: writes come from one thread at a time (the frame buffer belongs to the write in
// progress). The own recursive lock guards the frame buffer and the key; write releases it before
// the destination's blocking write, so cancel from another thread reaches the destination.
//
// Slots: YOutputStream's, with write and cancel overridden; MOutputStreamAsyncWrite's asyncWrite
// and cancelAsyncWrite.
Y_STATICS(YWebSocketOutputStream);

class YWebSocketOutputStream final
    : public YInheritsImplements1<YOutputStream,
                                  MOutputStreamAsyncWrite,
                                  YWebSocketOutputStream_statics::typeNameVal> {
public:
    static constexpr uint8_t kOpcodeText = 1;
    static constexpr uint8_t kOpcodeBinary = 2;
    static constexpr uint8_t kOpcodeClose = 8;
    static constexpr uint8_t kOpcodePing = 9;
    static constexpr uint8_t kOpcodePong = 10;

    // Retains the destination and its asynchronous write (null when it has none). With `mask` set
    // (client side) every frame is masked.
    YWebSocketOutputStream(YOutputStream* destination, bool mask);
    ~YWebSocketOutputStream() override;
    YWebSocketOutputStream(const YWebSocketOutputStream&) = delete;
    YWebSocketOutputStream& operator=(const YWebSocketOutputStream&) = delete;

    static YSmartPtr<YWebSocketOutputStream> streamWithDestination(YOutputStream* destination, bool mask);

    // Masking keys taken from the random stream with one read.
    static constexpr uint32_t kKeysPerFetch = 64;

    // Writes `length` bytes of `source` XORed with the masking key to `destination`: byte i with key
    // byte ((i + keyOffset) % 4). Eight bytes at a time. The two may be the same buffer (masking in
    // place); otherwise they must not overlap. The frame reader unmasks with it too.
    static void applyMask(uint8_t* destination,
                          const uint8_t* source,
                          uint64_t length,
                          const uint8_t key[4],
                          uint8_t keyOffset);

    // One binary frame of the bytes (an empty one for length 0), written whole with the
    // destination's blocking write: its result.
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;
    // One binary frame of the pieces together, as write makes of one buffer.
    [[nodiscard]] YResult writeGather(const YWritePiece* pieces, uint64_t count) override;
    // Cancels the destination, then this stream.
    void cancel() override;

    // One binary frame handed to the destination's asynchronous write (which copies it); that
    // call's result, -7 when the destination has no asynchronous write.
    [[nodiscard]] YResult asyncWrite(YRunLoop* runLoop,
                                     const void* bytes,
                                     uint64_t length,
                                     YOutputStreamWriteCompletion* completion) override;
    void cancelAsyncWrite() override;

    // As asyncWrite with opcode 1, and empty frames of opcode 9, 10 and 8.
    [[nodiscard]] YResult writeTextAsync(YRunLoop* runLoop,
                                         const void* bytes,
                                         uint64_t length,
                                         YOutputStreamWriteCompletion* completion);
    [[nodiscard]] YResult writePingAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion);
    [[nodiscard]] YResult writePongAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion);
    [[nodiscard]] YResult writeCloseAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion);

private:
    // Fills m_frame with one frame. 0, or the failure of the random source. Lock held.
    [[nodiscard]] YResult buildFrame(uint8_t opcode, const void* bytes, uint64_t length);
    // The next unused masking key from m_keys, fetching a new batch when all are used. Lock held.
    [[nodiscard]] YResult takeMaskingKey();
    [[nodiscard]] YResult sendAsync(uint8_t opcode,
                                    YRunLoop* runLoop,
                                    const void* bytes,
                                    uint64_t length,
                                    YOutputStreamWriteCompletion* completion);

    YRecursiveMutex m_lock;  // recursive
    YSmartPtr<YOutputStream> m_destination;
    YSmartPtr<MOutputStreamAsyncWrite> m_asyncDestination;
    bool m_mask;
    uint8_t m_maskingKey[4] = {};
    uint8_t m_keyOffset = 0;
    YSmartPtr<YInputStream> m_random;  // masking keys; made on the first masked frame
    uint8_t m_keys[4 * kKeysPerFetch] = {};
    uint32_t m_keysUsed = kKeysPerFetch;  // keys of m_keys already used; all at the start
    YSmartPtr<YMutableData> m_frame;      // reused; grows to the largest frame and keeps its room
};
