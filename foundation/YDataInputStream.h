#pragma once

#include <cstdint>

#include "foundation/MStreamSeeking.h"
#include "foundation/YInputStream.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class YData;

// An input stream over bytes in memory: the bytes of a YData (retained; its current bytes and
// length are read at every operation, so a YMutableData may grow between reads on the owning
// thread) or a caller's pointer and length (not copied: the bytes must outlive the stream).
//
// Waiting always answers 0 at once (never -102, not even at the end); a read copies what lies
// between the position and the end, up to the length, and answers 0, or -103 with a count of 0
// once the position is at the end; seeking beyond the end answers -5. A stream without bytes (null
// data, or a null pointer) answers -1 to reads and seeks. Once cancelled, reads answer -3. It also
// lends its bytes in place (lendBytes, with the answers of read), so that a decoding filter above
// it takes them without a copy.
//
// Its own recursive mutex guards the position and the at-end flag; any thread may read, seek or
// cancel.
Y_STATICS(YDataInputStream);

class YDataInputStream final
    : public YInheritsImplements1<YInputStream, MStreamSeeking, YDataInputStream_statics::typeNameVal> {
public:
    explicit YDataInputStream(YData* data);
    YDataInputStream(const void* bytes, uint64_t length);
    ~YDataInputStream() override;

    static YSmartPtr<YDataInputStream> inputStreamWithData(YData* data);
    static YSmartPtr<YDataInputStream> inputStreamWithBytes(const void* bytes, uint64_t length);

    using YInputStream::waitForData;
    // 0 always.
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;
    // Lends the bytes from the position to the end; answers as read does (-3, -1, -103).
    [[nodiscard]] YResult lendBytes(const uint8_t** bytes, uint64_t* length) override;
    [[nodiscard]] YResult consumeLentBytes(uint64_t count) override;

    // MStreamSeeking. seek: 0, -5 beyond the end, -1 without bytes. seekToEnd answers the length.
    [[nodiscard]] YResult seek(uint64_t offset) override;
    uint64_t position() override;
    uint64_t seekToEnd() override;

    // True once the position is at the end (set by a read or a seek, cleared by a seek back).
    bool isAtEnd();

private:
    // The bytes and their length now; false when the stream has none. Under m_lock.
    bool currentBytes(const uint8_t** bytes, uint64_t* length);
    // The bytes from the position to the end, at least one: 0; -1 without bytes; -103 (setting the
    // at-end flag) at the end. Under m_lock.
    YResult unreadBytes(const uint8_t** bytes, uint64_t* count);

    YRecursiveMutex m_lock;
    YSmartPtr<YData> m_data;
    const uint8_t* m_bytes = nullptr;  // used when m_data is null
    uint64_t m_length = 0;             // used when m_data is null
    uint64_t m_position = 0;
    bool m_atEnd = false;
};
