/*
 * Drives the asynchronous reader by hand through a run loop that only records what it is asked to
 * do. A read starts in the recorder, which gives the reader its own buffer, count and completion
 * selector; the reader then either queues a work selector or registers a source. The test moves it
 * on with runQueue, fire or pollSources, and the outcome comes back to the recorder as a result
 * and a count. The recorder holds stream and loop as raw pointers, so both must be set before the
 * read starts and be kept alive by the test while it runs.
 */
#include "foundation/YInputStreamAsyncReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/MRunLoopSource.h"
#include "foundation/YInputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSmartPtr.h"
#include "tests/foundation/YStreamTestSupport.h"

// The reader against a scripted run loop: the test performs the queue and reports readiness
// itself, so every step is deterministic and single-threaded. The reader on a real run loop is in
// YInputStreamAsyncReaderRunLoopTest.cpp.

namespace {

using ytest::patternBytes;
using ytest::ReadStep;
using ytest::YScriptedInputStream;

Y_STATICS(YScriptedRunLoop);

// Records what a run loop is asked to do. Queued selectors are retained with retainTarget and
// performed by runQueue; sources are kept until removed, and the test fires them (fire) or lets
// pollSources ask the polled ones as a loop's polled-source pass would.
class YScriptedRunLoop : public YInherits<YRunLoop, YScriptedRunLoop_statics::typeNameVal> {
public:
    // One registration, identified by source and mask together. The entry holds its source and
    // selector through smart pointers, so a copy of it keeps both usable after the original has
    // been erased from m_sources.
    struct Source {
        YSmartPtr<MRunLoopSource> source;
        YSmartPtr<YRunLoopSourceSelector> selector;
        int32_t mask;
        std::string name;
    };

    // Selectors still queued when a test ends had their target retained by performSelector.
    // Without this matching release those targets would never be freed.
    ~YScriptedRunLoop() override {
        for (YSmartPtr<YRunLoopWorkSelector>& selector : m_queue)
            selector->releaseTarget();
    }

    YResult runWithTimeout(double) override { return kYResultNotImplemented; }
    void stop() override {}
    void performSelector(YRunLoopWorkSelector* selector, bool) override {
        // The retain lasts as long as the selector is queued. Each way out of the queue has to
        // balance it: runQueue after performing, the cancel below, and the destructor.
        selector->retainTarget();
        m_queue.push_back(YSmartPtr<YRunLoopWorkSelector>(selector));
    }
    // The delay is dropped, so a delayed selector joins the same queue and runs at the next
    // runQueue, in the order it was added.
    void performSelectorAfterDelay(YRunLoopWorkSelector* selector, double) override {
        performSelector(selector, false);
    }
    void cancelPerformSelectorsWithTarget(const YObject* target) override {
        ++m_cancelCalls;
        for (size_t i = 0; i < m_queue.size();) {
            // The index moves on only when nothing was erased, because erase shifts the next entry
            // into the current slot. With a match at 0 and another entry at 1, the second one is
            // at 0 after the erase and is looked at next. The target is released first, while the
            // queue still holds the selector.
            if (m_queue[i]->targetIsEqual(target)) {
                m_queue[i]->releaseTarget();
                m_queue.erase(m_queue.begin() + i);
            } else {
                ++i;
            }
        }
    }
    int64_t sourceCount() override { return static_cast<int64_t>(m_sources.size()); }
    YResult addSource(MRunLoopSource* source,
                      YRunLoopSourceSelector* selector,
                      int32_t mask,
                      const char* name) override {
        // Counted before the refusal and the duplicate check, so this is the number of requests,
        // not of registrations. A test that expects 1 therefore proves that the reader did not ask
        // again.
        ++m_addSourceCalls;
        // A test sets a negative answer to play a loop that refuses the source; nothing is stored
        // then.
        if (m_addSourceAnswer < 0)
            return m_addSourceAnswer;
        // Registering the same source with the same mask again answers OK and keeps the first
        // selector and name, so no event is delivered twice.
        for (Source& entry : m_sources)
            if (entry.source.get() == source && entry.mask == mask)
                return kYResultOK;
        m_sources.push_back({YSmartPtr<MRunLoopSource>(source), YSmartPtr<YRunLoopSourceSelector>(selector),
                             mask, name ? name : ""});
        return kYResultOK;
    }
    // The mask must equal the one given to addSource; the same source under another mask is left
    // in place and the call answers a failure.
    YResult removeSource(MRunLoopSource* source, int32_t mask) override {
        ++m_removeSourceCalls;
        for (size_t i = 0; i < m_sources.size(); ++i) {
            if (m_sources[i].source.get() == source && m_sources[i].mask == mask) {
                m_sources.erase(m_sources.begin() + i);
                return kYResultOK;
            }
        }
        return kYResultFail;
    }
    // Timers, name resolution and the clock are inert: the selectors passed in are never performed
    // and now stays at 0, so nothing on this loop advances by time.
    int64_t timerCount() override { return 0; }
    YTimerEntry addTimer(YRunLoopTimerSelector*, bool, const char*, double) override { return YTimerEntry(); }
    void removeTimer(int64_t) override {}
    int64_t resolveHostAsync(YString*, YRunLoopResolveSelector*, const char*) override { return -1; }
    void cancelResolve(int64_t) override {}
    void dumpDebugInfo() override {}
    void setClock(YRunLoopClock, void*) override {}
    double now() override { return 0.0; }

    // Performs the queue, oldest first, including what the performed selectors queue.
    void runQueue() {
        while (!m_queue.empty()) {
            // The selector leaves the queue before it is performed, because performing it may
            // queue or cancel others and so change m_queue. The local pointer keeps it alive
            // meanwhile, and a cancel for its target no longer finds it, so the target is not
            // released twice. Testing for empty on each round picks up newly queued work.
            YSmartPtr<YRunLoopWorkSelector> selector = m_queue.front();
            m_queue.erase(m_queue.begin());
            selector->perform();
            selector->releaseTarget();
        }
    }
    // Reports `bits` for the first source entry (held for the call, as a loop does).
    void fire(uint32_t bits) {
        // A fatal assertion leaves only this function, so the calling test carries on and fails
        // again at its own expectations.
        ASSERT_FALSE(m_sources.empty());
        // A copy, not a reference: the selector may make the reader call removeSource, which
        // erases the element in m_sources. The extra retain likewise keeps the target alive until
        // perform has returned.
        Source entry = m_sources.front();
        entry.selector->retainTarget();
        entry.selector->perform(entry.source, bits);
        entry.selector->releaseTarget();
    }
    // One polled-source pass: asks each polled source and performs its selector when it answers.
    void pollSources() {
        // Works on a snapshot, since performed selectors may add or remove registrations. A source
        // added during the pass is first asked in the next one.
        std::vector<Source> entries = m_sources;
        for (Source& entry : entries) {
            MRunLoopSourcePoll* poll = yQuery<MRunLoopSourcePoll>(entry.source.get());
            // A source that does not offer the polling interface is skipped; tests that use one
            // must call fire.
            if (!poll)
                continue;
            uint32_t bits = poll->pollEvents(entry.mask);
            // Zero bits mean that nothing is ready, and the selector is left alone.
            if (bits) {
                entry.selector->retainTarget();
                entry.selector->perform(entry.source, bits);
                entry.selector->releaseTarget();
            }
        }
    }

    std::vector<YSmartPtr<YRunLoopWorkSelector>> m_queue;
    std::vector<Source> m_sources;
    YResult m_addSourceAnswer = kYResultOK;
    int m_addSourceCalls = 0;
    int m_removeSourceCalls = 0;
    int m_cancelCalls = 0;
};

Y_STATICS(YTestNativeSource);

// A descriptor-backed source as a socket would give.
class YTestNativeSource
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, YTestNativeSource_statics::typeNameVal> {
public:
    // The scripted loop never asks for the handle, so no descriptor has to be open behind it.
    int32_t nativeHandle() override { return 42; }
};

Y_STATICS(YNativeBackedInputStream);

// A scripted stream that sits on a descriptor.
class YNativeBackedInputStream
    : public YInherits<YScriptedInputStream, YNativeBackedInputStream_statics::typeNameVal> {
public:
    // Answers a separate object instead of the stream itself, which lets a test tell which of the
    // two the reader registered.
    YSmartPtr<MRunLoopSource> runLoopSource() override { return YSmartPtr<MRunLoopSource>(m_native.get()); }
    YSmartPtr<YTestNativeSource> m_native{new YTestNativeSource()};
};

Y_STATICS(YReadRecorder);

// The completion target. With `again` set, each completion that answered 0 starts the next read
// at once from inside the completion.
class YReadRecorder : public YInherits<YObject, YReadRecorder_statics::typeNameVal> {
public:
    void onRead(YResult result) {
        // Result and count are stored as a pair per completion, before a following read can
        // overwrite m_count.
        m_results.push_back(result);
        m_counts.push_back(m_count);
        if (m_again && result == kYResultOK) {
            // The bytes must be copied before start, as the next read fills the same buffer and
            // count. Only OK results are collected; bytes that come together with an end are not.
            m_collected.insert(m_collected.end(), m_buffer, m_buffer + m_count);
            start();
        }
    }
    void start() {
        // The reader writes straight into m_buffer and m_count, so the recorder has to outlive the
        // read. When called from onRead, this enters the reader again from within its own
        // completion.
        m_reader->readFromStream(m_stream, m_loop, m_buffer, m_length, &m_count,
                                 ySelector(this, &YReadRecorder::onRead).get());
    }

    YSmartPtr<YInputStreamAsyncReader> m_reader = YInputStreamAsyncReader::reader();
    YInputStream* m_stream = nullptr;
    YRunLoop* m_loop = nullptr;
    uint8_t m_buffer[64] = {};
    // A test may lower this to cap a read; it must not exceed the size of m_buffer.
    uint64_t m_length = sizeof m_buffer;
    // Starts at a value larger than the 64-byte buffer could ever yield, so a completion that
    // leaves the count unwritten cannot pass for a count of 0.
    uint64_t m_count = 999;
    bool m_again = false;
    std::vector<YResult> m_results;
    std::vector<uint64_t> m_counts;
    std::vector<uint8_t> m_collected;
};

// The fixture's own loop, stream and recorder serve the tests with a single read. Table-driven
// tests build a fresh set for each row so that no counter or script carries over.
class YInputStreamAsyncReaderTest : public ::testing::Test {
protected:
    void startRead() {
        m_recorder->m_stream = m_stream.get();
        m_recorder->m_loop = m_loop.get();
        m_recorder->start();
    }

    // Members are destroyed in reverse order, so the fixture lets go of the recorder, and with it
    // the reader, before the stream and the loop.
    YSmartPtr<YScriptedRunLoop> m_loop{new YScriptedRunLoop()};
    YSmartPtr<YScriptedInputStream> m_stream{new YScriptedInputStream()};
    YSmartPtr<YReadRecorder> m_recorder{new YReadRecorder()};
};

TEST_F(YInputStreamAsyncReaderTest, ConstructionIsIdle) {
    YSmartPtr<YInputStreamAsyncReader> reader = YInputStreamAsyncReader::reader();
    EXPECT_STREQ(reader->className(), "YInputStreamAsyncReader");
    EXPECT_FALSE(reader->isReading());
    EXPECT_FALSE(reader->isWaiting());
    reader->stop();  // stopping an idle reader does nothing
    EXPECT_FALSE(reader->isReading());
}

TEST_F(YInputStreamAsyncReaderTest, DataAlreadyThereIsReadOnTheNextTurn) {
    m_stream->addData("hello", 5);
    startRead();
    // Nothing happens inside readFromStream: the read step is queued.
    EXPECT_EQ(m_stream->m_reads, 0);
    EXPECT_TRUE(m_recorder->m_results.empty());
    EXPECT_EQ(m_loop->m_queue.size(), 1u);
    // With data at hand the read goes through the queue, and no source is registered at all.
    EXPECT_EQ(m_loop->m_addSourceCalls, 0);
    EXPECT_TRUE(m_recorder->m_reader->isReading());
    m_loop->runQueue();
    ASSERT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 5u);
    EXPECT_EQ(0, std::memcmp(m_recorder->m_buffer, "hello", 5));
    EXPECT_EQ(m_stream->m_reads, 1);
    EXPECT_FALSE(m_recorder->m_reader->isReading());
}

TEST_F(YInputStreamAsyncReaderTest, ReadsAtMostTheLengthOnce) {
    m_stream->addData(patternBytes(100));
    // The read is capped at 10 of the 100 bytes on offer. It completes after that single read
    // instead of looping until the stream is drained.
    m_recorder->m_length = 10;
    startRead();
    m_loop->runQueue();
    ASSERT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 10u);
    EXPECT_EQ(m_stream->m_reads, 1);
}

TEST_F(YInputStreamAsyncReaderTest, WithoutDataItRegistersOnceAndReadsWhenReady) {
    startRead();
    // With no data the source is registered inside readFromStream itself; nothing passes through
    // the queue first.
    EXPECT_TRUE(m_loop->m_queue.empty());
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    // A stream without a run-loop source of its own is watched as the polled source it is.
    EXPECT_EQ(m_loop->m_sources[0].source.get(), yQuery<MRunLoopSource>(m_stream.get()));
    EXPECT_EQ(m_loop->m_sources[0].mask, 1);
    EXPECT_EQ(m_loop->m_sources[0].name, "YScriptedInputStream");
    EXPECT_TRUE(m_recorder->m_reader->isWaiting());

    m_loop->pollSources();  // nothing yet
    EXPECT_TRUE(m_recorder->m_results.empty());
    EXPECT_EQ(m_stream->m_reads, 0);

    m_stream->addData("abc", 3);
    m_loop->pollSources();
    ASSERT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 3u);
    // One request covers both passes: the pass without data neither removed the registration nor
    // renewed it.
    EXPECT_EQ(m_loop->m_addSourceCalls, 1);
    EXPECT_TRUE(m_loop->m_sources.empty());  // it stopped waiting
    EXPECT_FALSE(m_recorder->m_reader->isWaiting());
}

TEST_F(YInputStreamAsyncReaderTest, ANativeSourceOfTheStreamIsWatchedInstead) {
    YSmartPtr<YNativeBackedInputStream> stream(new YNativeBackedInputStream());
    m_recorder->m_stream = stream.get();
    m_recorder->m_loop = m_loop.get();
    m_recorder->start();
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    // The cast yields the address of the interface part of the object, which is what the loop
    // stored; under multiple inheritance it can differ from the address of the object.
    EXPECT_EQ(m_loop->m_sources[0].source.get(), static_cast<MRunLoopSource*>(stream->m_native.get()));
    // The name still comes from the stream's class, although the registered source is the separate
    // native object.
    EXPECT_EQ(m_loop->m_sources[0].name, "YNativeBackedInputStream");
    stream->addData("xy", 2);
    m_loop->fire(kYRunLoopEventReadable);
    ASSERT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 2u);
    EXPECT_TRUE(m_loop->m_sources.empty());
}

TEST_F(YInputStreamAsyncReaderTest, ReadinessWithoutDataKeepsWaiting) {
    startRead();
    // Scripted after startRead, so the source is already registered when this step takes effect.
    m_stream->addStep(ReadStep::kWouldBlock);
    m_loop->fire(kYRunLoopEventReadable);  // a spurious readiness: the read answers -102
    EXPECT_TRUE(m_recorder->m_results.empty());
    EXPECT_EQ(m_stream->m_reads, 1);
    // The reader stays on its first registration rather than removing it and asking anew.
    EXPECT_EQ(m_loop->m_addSourceCalls, 1);
    EXPECT_EQ(m_loop->m_sources.size(), 1u);
    m_stream->addData("z", 1);
    m_loop->fire(kYRunLoopEventReadable);
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
}

TEST_F(YInputStreamAsyncReaderTest, AQueuedReadThatFindsNothingRegistersThen) {
    m_stream->addWaitAnswer(kYResultOK);  // the probe sees data that is gone by the read
    startRead();
    EXPECT_EQ(m_loop->m_queue.size(), 1u);
    // The queued step reads, gets nothing and falls back to registering the source. The caller
    // sees no completion, so would-block never reaches it as a result.
    m_loop->runQueue();
    EXPECT_TRUE(m_recorder->m_results.empty());
    EXPECT_EQ(m_loop->m_sources.size(), 1u);
    m_stream->addData("ok", 2);
    m_loop->pollSources();
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 2u);
}

// An error event alone ends the read at once; an end event, or an error event while the source is
// still readable (a Unix peer's close), still reads what the peer sent before it closed, and reports
// the end or the error only when nothing is left.
TEST_F(YInputStreamAsyncReaderTest, EventBits) {
    // The data flag says whether four bytes arrive before the event, and reads is how many times
    // the stream may be read. The count is compared only for rows that read.
    struct Row {
        const char* name;
        uint32_t bits;
        bool data;
        YResult expected;
        int reads;
        uint64_t count;
    };
    // Error with readable and four unread bytes gives one read, OK and a count of 4, and the error
    // is not reported in that completion. The same bits without data still cost one read, which
    // finds nothing, and the result is a failure. Error with end but without readable fails with
    // no read, even though bytes are there.
    const Row rows[] = {
        {"error", kYRunLoopEventError, true, kYResultFail, 0, 0},
        {"error and readable with the last bytes unread", kYRunLoopEventError | kYRunLoopEventReadable, true,
         kYResultOK, 1, 4},
        {"error and readable with nothing left", kYRunLoopEventError | kYRunLoopEventReadable, false,
         kYResultFail, 1, 0},
        {"error, end and readable with the last bytes unread",
         kYRunLoopEventError | kYRunLoopEventEndOfStream | kYRunLoopEventReadable, true, kYResultOK, 1, 4},
        {"error wins over end", kYRunLoopEventError | kYRunLoopEventEndOfStream, true, kYResultFail, 0, 0},
        {"end with the last bytes unread", kYRunLoopEventEndOfStream, true, kYResultOK, 1, 4},
        {"end and readable with the last bytes unread", kYRunLoopEventEndOfStream | kYRunLoopEventReadable,
         true, kYResultOK, 1, 4},
        {"end with nothing left", kYRunLoopEventEndOfStream, false, kYResultEndOfStream, 1, 0},
        {"end and readable with nothing left", kYRunLoopEventEndOfStream | kYRunLoopEventReadable, false,
         kYResultEndOfStream, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedRunLoop> loop(new YScriptedRunLoop());
        YSmartPtr<YScriptedInputStream> stream(new YScriptedInputStream());
        YSmartPtr<YReadRecorder> recorder(new YReadRecorder());
        recorder->m_stream = stream.get();
        recorder->m_loop = loop.get();
        recorder->start();
        ASSERT_EQ(loop->m_sources.size(), 1u);
        // The data is added only after start. Had it been there before, the read would have been
        // queued and there would be no source to fire.
        if (row.data)
            stream->addData("data", 4);
        loop->fire(row.bits);
        EXPECT_EQ(recorder->m_results, std::vector<YResult>{row.expected});
        EXPECT_EQ(stream->m_reads, row.reads);
        if (row.reads) {
            EXPECT_EQ(recorder->m_count, row.count);
        }
        // Whatever the bits were, a completed read leaves no registration behind and the reader
        // idle.
        EXPECT_TRUE(loop->m_sources.empty());
        EXPECT_FALSE(recorder->m_reader->isReading());
    }
}

TEST_F(YInputStreamAsyncReaderTest, ReadResultsArePassedOn) {
    struct Row {
        const char* name;
        // Scripts the stream before the read starts; lambdas without captures convert to this
        // plain function pointer.
        void (*setUp)(YScriptedInputStream*);
        YResult expected;
        uint64_t count;
    };
    const Row rows[] = {
        {"end of stream", [](YScriptedInputStream* s) { s->addStep(ReadStep::kEnd); }, kYResultEndOfStream,
         0},
        {"end with the last bytes",
         [](YScriptedInputStream* s) {
             // The end arrives with two bytes, so the result is the end of stream while the count
             // is 2. A caller must look at the count on an end as well, or it loses the last
             // bytes.
             s->addEndWithData({1, 2});
         },
         kYResultEndOfStream, 2},
        {"failure", [](YScriptedInputStream* s) { s->addFail(kYResultConnectionReset); },
         kYResultConnectionReset, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YScriptedRunLoop> loop(new YScriptedRunLoop());
        YSmartPtr<YScriptedInputStream> stream(new YScriptedInputStream());
        YSmartPtr<YReadRecorder> recorder(new YReadRecorder());
        row.setUp(stream.get());
        stream->addWaitAnswer(kYResultOK);  // the probe does not answer -102: queued
        recorder->m_stream = stream.get();
        recorder->m_loop = loop.get();
        recorder->start();
        loop->runQueue();
        EXPECT_EQ(recorder->m_results, std::vector<YResult>{row.expected});
        EXPECT_EQ(recorder->m_count, row.count);
    }
}

TEST_F(YInputStreamAsyncReaderTest, ACancelledStreamCompletesWithFail) {
    startRead();
    m_stream->cancel();
    m_loop->pollSources();  // pollEvents maps the -3 of the wait to the error bit
    // The polling interface carries only event bits, so the stream's own cancel code is lost on
    // the way and the completion gets the general failure.
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultFail});
}

TEST_F(YInputStreamAsyncReaderTest, StopWhileQueuedPerformsNothing) {
    m_stream->addData("abc", 3);
    startRead();
    ASSERT_EQ(m_loop->m_queue.size(), 1u);
    m_recorder->m_reader->stop();
    EXPECT_TRUE(m_loop->m_queue.empty());  // the queued step was withdrawn
    // Data is still in the stream, so a step left behind in the queue would show up here as a read
    // and a result.
    m_loop->runQueue();
    EXPECT_TRUE(m_recorder->m_results.empty());
    EXPECT_EQ(m_stream->m_reads, 0);
    EXPECT_FALSE(m_recorder->m_reader->isReading());
}

TEST_F(YInputStreamAsyncReaderTest, StopWhileWaitingRemovesTheSourceAndPerformsNothing) {
    startRead();
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    // Taken while the read is pending. The stream is its own polled source here, so the loop's
    // registration holds it too; the test therefore asks only for a drop, not for an exact number.
    const int32_t streamCount = m_stream->retainCount();
    m_recorder->m_reader->stop();
    EXPECT_TRUE(m_loop->m_sources.empty());
    EXPECT_FALSE(m_recorder->m_reader->isWaiting());
    EXPECT_LT(m_stream->retainCount(), streamCount);  // the reader let the stream go
    // Data after the stop would complete the read if any registration or queued step had survived.
    m_stream->addData("abc", 3);
    m_loop->pollSources();
    m_loop->runQueue();
    EXPECT_TRUE(m_recorder->m_results.empty());
    m_recorder->m_reader->stop();  // idempotent
}

TEST_F(YInputStreamAsyncReaderTest, TheReaderIsReusableAfterStop) {
    startRead();
    m_recorder->m_reader->stop();
    m_stream->addData("again", 5);
    // The stopped read was waiting on a source, while this one finds data and goes through the
    // queue, so nothing of the earlier wait may linger in the reader.
    startRead();
    m_loop->runQueue();
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(m_recorder->m_count, 5u);
}

TEST_F(YInputStreamAsyncReaderTest, ANewReadOfAnotherStreamDropsTheOldRegistration) {
    startRead();
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    YSmartPtr<YScriptedInputStream> other(new YScriptedInputStream());
    m_recorder->m_stream = other.get();
    // No stop comes in between: starting the second read must itself replace the first, leaving
    // one registration rather than two.
    m_recorder->start();
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    EXPECT_EQ(m_loop->m_sources[0].source.get(), yQuery<MRunLoopSource>(other.get()));
    // Both streams get data, so a leftover registration of the first would be noticed by the same
    // pass and read "old" into the buffer.
    m_stream->addData("old", 3);
    other->addData("new", 3);
    m_loop->pollSources();
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultOK});
    EXPECT_EQ(0, std::memcmp(m_recorder->m_buffer, "new", 3));
    EXPECT_EQ(m_stream->m_reads, 0);
}

TEST_F(YInputStreamAsyncReaderTest, ACompletionMayStartTheNextReadAtOnce) {
    const std::vector<uint8_t> bytes = patternBytes(500);
    // The sizes lie around the 64-byte buffer: 1 and 7 are below it, 64 fills it exactly, and a
    // chunk of 100 cannot be taken by one read. As 500 is a multiple of neither 7 nor 64, those
    // runs end on a short chunk of 3 and 52 bytes.
    for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(100)}) {
        SCOPED_TRACE(chunk);
        YSmartPtr<YScriptedRunLoop> loop(new YScriptedRunLoop());
        YSmartPtr<YScriptedInputStream> stream = YScriptedInputStream::chunked(bytes, chunk);
        YSmartPtr<YReadRecorder> recorder(new YReadRecorder());
        recorder->m_again = true;
        recorder->m_stream = stream.get();
        recorder->m_loop = loop.get();
        recorder->start();
        // Turns of a loop: the queue, then the polled sources, until the read reports the end.
        for (int turn = 0;
             turn < 100000 && (recorder->m_results.empty() || recorder->m_results.back() == kYResultOK);
             ++turn) {
            // Both steps are needed in a turn, since each new read may be queued or may register a
            // source. The cap on turns makes a reader that gets stuck fail the test instead of
            // hanging it.
            loop->runQueue();
            loop->pollSources();
        }
        EXPECT_EQ(recorder->m_collected, bytes);
        ASSERT_FALSE(recorder->m_results.empty());
        EXPECT_EQ(recorder->m_results.back(), kYResultEndOfStream);
        EXPECT_TRUE(loop->m_sources.empty());
        EXPECT_TRUE(loop->m_queue.empty());
    }
}

TEST_F(YInputStreamAsyncReaderTest, ARefusedRegistrationStillCompletesOnTheLoop) {
    m_loop->m_addSourceAnswer = kYResultNotImplemented;
    startRead();
    EXPECT_TRUE(m_recorder->m_results.empty());  // not inside readFromStream
    // With the source refused, no event could ever wake the reader. The refusal is therefore
    // delivered as queued work, and the caller gets addSource's own code as the result.
    m_loop->runQueue();
    EXPECT_EQ(m_recorder->m_results, std::vector<YResult>{kYResultNotImplemented});
    EXPECT_FALSE(m_recorder->m_reader->isReading());
}

TEST_F(YInputStreamAsyncReaderTest, HoldsStreamAndCompletionOnlyWhileReading) {
    const int32_t before = m_stream->retainCount();
    startRead();
    EXPECT_GT(m_stream->retainCount(), before);
    m_stream->addData("a", 1);
    m_loop->pollSources();
    ASSERT_EQ(m_recorder->m_results.size(), 1u);
    // The count is back at its starting value while the recorder still owns the reader, so it is
    // the completion that released the stream, not the reader's destruction.
    EXPECT_EQ(m_stream->retainCount(), before);
}

TEST_F(YInputStreamAsyncReaderTest, DestroyingAWaitingReaderRemovesItsSource) {
    YSmartPtr<YInputStreamAsyncReader> reader = YInputStreamAsyncReader::reader();
    // Uses a reader of its own, because the recorder would keep its one alive past the reset. The
    // count pointer may be null when the caller does not want the number of bytes.
    reader->readFromStream(m_stream.get(), m_loop.get(), m_recorder->m_buffer, 8, nullptr,
                           ySelector(m_recorder.get(), &YReadRecorder::onRead).get());
    ASSERT_EQ(m_loop->m_sources.size(), 1u);
    // The registration does not keep the reader alive: dropping this reference destroys it, and
    // the source leaves the loop with it.
    reader.reset();
    EXPECT_TRUE(m_loop->m_sources.empty());
}

TEST_F(YInputStreamAsyncReaderTest, NullArgumentsAreIgnored) {
    YSmartPtr<YInputStreamAsyncReader> reader = YInputStreamAsyncReader::reader();
    auto completion = ySelector(m_recorder.get(), &YReadRecorder::onRead);
    uint8_t buffer[4];
    // Each call leaves out one of stream, loop and completion while the other two are valid, so
    // each check is exercised by itself.
    reader->readFromStream(nullptr, m_loop.get(), buffer, 4, nullptr, completion.get());
    reader->readFromStream(m_stream.get(), nullptr, buffer, 4, nullptr, completion.get());
    reader->readFromStream(m_stream.get(), m_loop.get(), buffer, 4, nullptr, nullptr);
    EXPECT_FALSE(reader->isReading());
    EXPECT_TRUE(m_loop->m_queue.empty());
    EXPECT_TRUE(m_loop->m_sources.empty());
}

}  // namespace
