#pragma once

// Test doubles of the two stream contracts, shared by the stream tests. They stand in for
// transports that the stream base classes are written against (sockets, pipes, channels).

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/YCondition.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"

namespace ytest {

// One scripted outcome of a read.
struct ReadStep {
    enum Kind { kData, kWouldBlock, kZeroCount, kEnd, kEndWithData, kFail };
    Kind kind;
    std::vector<uint8_t> bytes;   // kData, kEndWithData
    YResult code = kYResultFail;  // kFail
};

// A single-threaded input stream that plays a script. Reads never block:
//   kData        copies up to the length (a partial read leaves the rest for the next read);
//   kWouldBlock  answers -102 once (an "empty read");
//   kZeroCount   answers 0 with a count of 0 once;
//   kEnd         answers -103 (for good);
//   kEndWithData answers -103 with the bytes (then kEnd);
//   kFail        answers the code (for good).
// waitForData answers, in order of precedence: with m_cancelOnWait it cancels the stream and
// answers the next scripted wait answer when there is one; -3 once cancelled; the next scripted wait answer
// when there is one; else it skips the empty reads ahead (the gap passes while a real wait
// blocks) and answers -102 when the script is empty (the time-out "passed": no sleeping); -103 for
// an end step when endWaitAnswer is -103 (else 0); else 0.
Y_STATICS(YScriptedInputStream);

class YScriptedInputStream : public YInherits<YInputStream, YScriptedInputStream_statics::typeNameVal> {
public:
    using YInputStream::waitForData;

    void addData(const void* bytes, size_t length) {
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_steps.push_back({ReadStep::kData, std::vector<uint8_t>(p, p + length)});
    }
    void addData(const std::vector<uint8_t>& bytes) { m_steps.push_back({ReadStep::kData, bytes}); }
    void addStep(ReadStep::Kind kind) { m_steps.push_back({kind, {}}); }
    void addEndWithData(const std::vector<uint8_t>& bytes) {
        m_steps.push_back({ReadStep::kEndWithData, bytes});
    }
    void addFail(YResult code) { m_steps.push_back({ReadStep::kFail, {}, code}); }
    void addWaitAnswer(YResult code) { m_waitAnswers.push_back(code); }

    YResult waitForData(double timeoutSeconds) override {
        ++m_waits;
        m_waitTimeouts.push_back(timeoutSeconds);
        if (m_cancelOnWait) {
            // A cancel that comes in while the wait blocks; a scripted answer still wins (the
            // wait may have seen data at the same moment).
            cancel();
            if (!m_waitAnswers.empty()) {
                YResult answer = m_waitAnswers.front();
                m_waitAnswers.pop_front();
                return answer;
            }
        }
        if (isCancelled())
            return kYResultCancelled;
        if (!m_waitAnswers.empty()) {
            YResult answer = m_waitAnswers.front();
            m_waitAnswers.pop_front();
            return answer;
        }
        // A gap in the data passes while the wait blocks.
        while (!m_steps.empty() && m_steps.front().kind == ReadStep::kWouldBlock)
            m_steps.pop_front();
        if (m_steps.empty())
            return kYResultWouldBlockRead;
        if (m_steps.front().kind == ReadStep::kEnd)
            return m_endWaitAnswer;
        return kYResultOK;
    }

    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        ++m_reads;
        if (outCount)
            *outCount = 0;
        if (m_steps.empty())
            return kYResultWouldBlockRead;
        ReadStep& step = m_steps.front();
        switch (step.kind) {
            case ReadStep::kData: {
                uint64_t n = step.bytes.size() < maxLength ? step.bytes.size() : maxLength;
                std::memcpy(destination, step.bytes.data(), n);
                step.bytes.erase(step.bytes.begin(), step.bytes.begin() + n);
                if (step.bytes.empty())
                    m_steps.pop_front();
                if (outCount)
                    *outCount = n;
                return kYResultOK;
            }
            case ReadStep::kWouldBlock:
                m_steps.pop_front();
                return kYResultWouldBlockRead;
            case ReadStep::kZeroCount:
                m_steps.pop_front();
                return kYResultOK;
            case ReadStep::kEnd:
                return kYResultEndOfStream;
            case ReadStep::kEndWithData: {
                uint64_t n = step.bytes.size() < maxLength ? step.bytes.size() : maxLength;
                std::memcpy(destination, step.bytes.data(), n);
                if (outCount)
                    *outCount = n;
                step = {ReadStep::kEnd, {}};
                return kYResultEndOfStream;
            }
            case ReadStep::kFail:
                return step.code;
        }
        return kYResultFail;
    }

    // With m_lends set, the stream lends as a stream over memory does: the rest of the front data
    // step in place; an empty read or a zero-count read (a lend never answers 0 without a byte) and
    // an empty data step answer -102 once, the end -103, a failure its code.
    YResult lendBytes(const uint8_t** bytes, uint64_t* length) override {
        if (!m_lends)
            return YInputStream::lendBytes(bytes, length);
        ++m_lendCalls;
        *bytes = nullptr;
        *length = 0;
        if (m_steps.empty())
            return kYResultWouldBlockRead;
        ReadStep& step = m_steps.front();
        switch (step.kind) {
            case ReadStep::kData:
            case ReadStep::kEndWithData:
                if (!step.bytes.empty()) {
                    *bytes = step.bytes.data();
                    *length = step.bytes.size();
                    return kYResultOK;
                }
                if (step.kind == ReadStep::kEndWithData) {
                    step = {ReadStep::kEnd, {}};
                    return kYResultEndOfStream;
                }
                m_steps.pop_front();
                return kYResultWouldBlockRead;
            case ReadStep::kWouldBlock:
            case ReadStep::kZeroCount:
                m_steps.pop_front();
                return kYResultWouldBlockRead;
            case ReadStep::kEnd:
                return kYResultEndOfStream;
            case ReadStep::kFail:
                return step.code;
        }
        return kYResultFail;
    }
    YResult consumeLentBytes(uint64_t count) override {
        if (!m_lends)
            return YInputStream::consumeLentBytes(count);
        if (count == 0)
            return kYResultOK;
        if (m_steps.empty() || count > m_steps.front().bytes.size())
            return kYResultInvalidArguments;
        ReadStep& step = m_steps.front();
        step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<ptrdiff_t>(count));
        if (step.bytes.empty() && step.kind == ReadStep::kData)
            m_steps.pop_front();
        else if (step.bytes.empty() && step.kind == ReadStep::kEndWithData)
            step = {ReadStep::kEnd, {}};
        return kYResultOK;
    }

    // Gives the rest of `bytes` in chunks of `chunk` bytes, with an empty read (-102) before every
    // chunk and a zero-count read after every third one, then the end.
    static YSmartPtr<YScriptedInputStream> chunked(const std::vector<uint8_t>& bytes, size_t chunk) {
        YSmartPtr<YScriptedInputStream> stream(new YScriptedInputStream());
        size_t index = 0;
        for (size_t offset = 0; offset < bytes.size(); offset += chunk, ++index) {
            size_t n = bytes.size() - offset < chunk ? bytes.size() - offset : chunk;
            stream->addStep(ReadStep::kWouldBlock);
            stream->addData(bytes.data() + offset, n);
            if (index % 3 == 2)
                stream->addStep(ReadStep::kZeroCount);
        }
        stream->addStep(ReadStep::kEnd);
        return stream;
    }

    int m_reads = 0;
    int m_waits = 0;
    bool m_lends = false;
    int m_lendCalls = 0;
    std::vector<double> m_waitTimeouts;
    YResult m_endWaitAnswer = kYResultEndOfStream;
    // Cancels the stream inside the next waits (as another thread would while the wait blocks).
    bool m_cancelOnWait = false;

private:
    std::deque<ReadStep> m_steps;
    std::deque<YResult> m_waitAnswers;
};

// An input stream fed from another thread: waitForData blocks on a condition until bytes were
// pushed, the end was set, the stream was cancelled (cancel wakes it) or the time-out passed. The
// test learns that a reader is waiting through waitUntilReaderWaits (a signal, not a sleep).
Y_STATICS(YPipeLikeInputStream);

class YPipeLikeInputStream : public YInherits<YInputStream, YPipeLikeInputStream_statics::typeNameVal> {
public:
    using YInputStream::waitForData;

    YPipeLikeInputStream() : m_condition(new YCondition()) {}
    ~YPipeLikeInputStream() override = default;

    void push(const void* bytes, size_t length) {
        m_mutex.lock();
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_buffer.insert(m_buffer.end(), p, p + length);
        m_condition->broadcast();
        m_mutex.unlock();
        performWakeUpListeners();
    }
    void setEnd() {
        m_mutex.lock();
        m_end = true;
        m_condition->broadcast();
        m_mutex.unlock();
        performWakeUpListeners();
    }
    void cancel() override {
        YInputStream::cancel();
        m_mutex.lock();
        m_condition->broadcast();
        m_mutex.unlock();
    }
    // Blocks until some thread has entered waitForData `count` times in all.
    void waitUntilReaderWaits(int count) {
        m_mutex.lock();
        while (m_waitsEntered < count)
            (void)m_condition->waitWithTimeout(&m_mutex, -1.0);
        m_mutex.unlock();
    }

    YResult waitForData(double timeoutSeconds) override {
        m_mutex.lock();
        ++m_waitsEntered;
        m_condition->broadcast();
        YResult result = kYResultOK;
        for (;;) {
            if (isCancelled()) {
                result = kYResultCancelled;
                break;
            }
            if (!m_buffer.empty())
                break;
            if (m_end) {
                result = kYResultEndOfStream;
                break;
            }
            if (timeoutSeconds <= 0.0 ||
                m_condition->waitWithTimeout(&m_mutex, timeoutSeconds) == kYResultTimeout) {
                result = isCancelled()       ? kYResultCancelled
                         : !m_buffer.empty() ? kYResultOK
                         : m_end             ? kYResultEndOfStream
                                             : kYResultWouldBlockRead;
                break;
            }
        }
        m_mutex.unlock();
        return result;
    }

    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        m_mutex.lock();
        YResult result = kYResultOK;
        uint64_t n = 0;
        if (!m_buffer.empty()) {
            n = m_buffer.size() < maxLength ? m_buffer.size() : maxLength;
            std::memcpy(destination, m_buffer.data(), n);
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + n);
        } else {
            result = m_end ? kYResultEndOfStream : kYResultWouldBlockRead;
        }
        m_mutex.unlock();
        if (outCount)
            *outCount = n;
        return result;
    }

private:
    YRecursiveMutex m_mutex;
    YSmartPtr<YCondition> m_condition;
    std::vector<uint8_t> m_buffer;
    bool m_end = false;
    int m_waitsEntered = 0;
};

// An output stream over a destination that accepts at most `partSize` bytes per attempt, answers
// -101 ("would block") on every `blockEvery`-th attempt (0: never), and fails with `failCode`
// once `failAfter` bytes were accepted (-1: never). Its wait for room answers the scripted codes in
// order, then 0; it never sleeps. Built on YOutputStream::writeEveryByte.
Y_STATICS(YTrickleOutputStream);

class YTrickleOutputStream : public YInherits<YOutputStream, YTrickleOutputStream_statics::typeNameVal> {
public:
    explicit YTrickleOutputStream(uint64_t partSize) : m_partSize(partSize) {}

    YResult write(const void* bytes, uint64_t length) override {
        return writeEveryByte(
            bytes, length,
            [this](const uint8_t* next, uint64_t remaining, uint64_t* accepted) -> YResult {
                return part(next, remaining, accepted);
            },
            [this](double timeoutSeconds) -> YResult {
                ++m_waits;
                m_waitTimeouts.push_back(timeoutSeconds);
                if (m_waitAnswers.empty())
                    return kYResultOK;
                YResult answer = m_waitAnswers.front();
                m_waitAnswers.pop_front();
                return answer;
            });
    }

    YResult part(const uint8_t* next, uint64_t remaining, uint64_t* accepted) {
        ++m_parts;
        if (m_blockEvery > 0 && m_parts % m_blockEvery == 0)
            return kYResultWouldBlockWrite;
        if (m_failAfter >= 0 && m_taken.size() >= static_cast<size_t>(m_failAfter))
            return m_failCode;
        uint64_t n = remaining < m_partSize ? remaining : m_partSize;
        if (m_failAfter >= 0 && m_taken.size() + n > static_cast<size_t>(m_failAfter))
            n = static_cast<uint64_t>(m_failAfter) - m_taken.size();
        m_taken.insert(m_taken.end(), next, next + n);
        *accepted = n;
        return kYResultOK;
    }

    uint64_t m_partSize;
    int m_blockEvery = 0;
    int64_t m_failAfter = -1;
    YResult m_failCode = kYResultConnectionReset;
    std::deque<YResult> m_waitAnswers;
    std::vector<uint8_t> m_taken;
    int m_parts = 0;
    int m_waits = 0;
    std::vector<double> m_waitTimeouts;
};

// An output stream whose destination has room only when a test thread gives it: the writer blocks
// in its wait for room on a condition until room is given, the stream is cancelled (cancel wakes
// it) or the time-out passes.
Y_STATICS(YGatedOutputStream);

class YGatedOutputStream : public YInherits<YOutputStream, YGatedOutputStream_statics::typeNameVal> {
public:
    YGatedOutputStream() : m_condition(new YCondition()) {}
    ~YGatedOutputStream() override = default;

    YResult write(const void* bytes, uint64_t length) override {
        return writeEveryByte(
            bytes, length,
            [this](const uint8_t* next, uint64_t remaining, uint64_t* accepted) -> YResult {
                m_mutex.lock();
                uint64_t n = remaining < m_room ? remaining : m_room;
                m_room -= n;
                m_taken.insert(m_taken.end(), next, next + n);
                m_mutex.unlock();
                *accepted = n;
                return n > 0 ? kYResultOK : kYResultWouldBlockWrite;
            },
            [this](double timeoutSeconds) -> YResult {
                m_mutex.lock();
                ++m_waitsEntered;
                m_condition->broadcast();
                YResult result = kYResultOK;
                while (m_room == 0 && !isCancelled()) {
                    if (m_condition->waitWithTimeout(&m_mutex, timeoutSeconds) == kYResultTimeout) {
                        result = m_room > 0 ? kYResultOK : kYResultTimeout;
                        break;
                    }
                }
                m_mutex.unlock();
                return result;
            });
    }
    void cancel() override {
        YOutputStream::cancel();
        m_mutex.lock();
        m_condition->broadcast();
        m_mutex.unlock();
    }
    void giveRoom(uint64_t n) {
        m_mutex.lock();
        m_room += n;
        m_condition->broadcast();
        m_mutex.unlock();
    }
    void waitUntilWriterWaits(int count) {
        m_mutex.lock();
        while (m_waitsEntered < count)
            (void)m_condition->waitWithTimeout(&m_mutex, -1.0);
        m_mutex.unlock();
    }
    std::vector<uint8_t> taken() {
        m_mutex.lock();
        std::vector<uint8_t> copy = m_taken;
        m_mutex.unlock();
        return copy;
    }

private:
    YRecursiveMutex m_mutex;
    YSmartPtr<YCondition> m_condition;
    uint64_t m_room = 0;
    std::vector<uint8_t> m_taken;
    int m_waitsEntered = 0;
};

// Bytes 0, 1, 2, ... (mod 251, so that no period lines up with a power of two).
inline std::vector<uint8_t> patternBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

}  // namespace ytest
