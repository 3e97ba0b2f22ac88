/*
 * Drives the file output and input streams against real files, pipes and the standard descriptors,
 * and checks result codes, offsets and the bytes that arrive. Larger payloads come from one
 * repeatable generator, go out through a stream, and are compared with what a plain read or an
 * input stream brings back. Tests that need files share a fixture with a temporary directory,
 * while the pipe and standard-descriptor tests set up their own descriptors. Several tests change
 * state that belongs to the whole process, such as the umask, a signal handler, or descriptors 1
 * and 2, and put it back before they end. The file-size limit is set in a child process instead,
 * so it doesn't reach the other tests.
 */
#include "foundation/YFileInputStream.h"
#include "foundation/YFileOutputStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MCancellable.h"
#include "foundation/MOutputStreamFlush.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/MStreamSeeking.h"
#include "foundation/YData.h"
#include "foundation/YFileHandle.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yfiletest::readFile;
using yfiletest::str;
using yfiletest::TemporaryDirectory;
using yfiletest::writeFile;

// Bytes that differ from their neighbours, so that a lost, doubled or moved piece shows.
std::string fileStreamPatternBytes(size_t length) {
    std::string bytes(length, '\0');
    // The fixed seed makes a shorter result a prefix of a longer one, and lets parent and child
    // processes build the same bytes without passing them along.
    uint32_t state = 0x12345678;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator modulo 2^32 repeat
        // quickly: the lowest byte alone has a period of 256, which could hide a piece moved by
        // that distance.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Starts from a plain YObject pointer, so the caller's static type has no part in the answer.
template <class T>
bool answers(YObject* object) {
    return yQuery<T>(object) != nullptr;
}

class YFileStreamTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an unusable
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }

    std::string path(const std::string& name) const { return m_dir / name; }

    TemporaryDirectory m_dir;
};

// --- Output: writing files --------------------------------------------------------------------

TEST_F(YFileStreamTest, WrittenFileReadsBackByteForByteAtManyChunkSizes) {
    // 100003 is prime, so every chunk size except 1 and the full length leaves a short last piece.
    // With 4096 there are 24 whole pieces (98304 bytes) and one of 1699.
    const std::string payload = fileStreamPatternBytes(100003);
    struct Row {
        const char* name;
        size_t chunk;
    };
    const Row rows[] = {
        {"single bytes", 1},
        {"odd", 7},
        {"one text step", 170},
        {"one text step of three-byte characters", 510},
        {"a page", 4096},
        {"past a page", 4097},
        {"a pipe buffer and one", 65537},
        {"all at once", payload.size()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The chunk size in the name gives each row its own file, so a row can't pass on bytes
        // left by an earlier one.
        const std::string file = path(std::string("out-") + std::to_string(row.chunk));
        YSmartPtr<YFileOutputStream> output = YFileOutputStream::outputStreamToFileAtPath(str(file));
        ASSERT_NE(output.get(), nullptr);
        size_t index = 0;
        for (size_t offset = 0; offset < payload.size(); offset += row.chunk, ++index) {
            // Cuts the last piece to what is left. With chunk 7 the final offset is 100002 and n
            // is 1.
            const size_t n = payload.size() - offset < row.chunk ? payload.size() - offset : row.chunk;
            ASSERT_EQ(output->write(payload.data() + offset, n), kYResultOK);
            // Empty writes between the pieces add nothing.
            if (index % 5 == 0) {
                // Index 0 also matches, so even the row that writes everything in one call gets an
                // empty write after it.
                ASSERT_EQ(output->write(payload.data(), 0), kYResultOK);
            }
        }
        EXPECT_EQ(output->flush(), kYResultOK);
        EXPECT_EQ(output->position(), static_cast<int64_t>(payload.size()));
        output = nullptr;  // closes the file
        // Comparing inside EXPECT_TRUE keeps a failure from printing 100003 binary bytes, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(readFile(file) == payload);

        // And back through the input stream, in the same pieces.
        YSmartPtr<YFileInputStream> input = YFileInputStream::inputStreamWithFileAtPath(str(file));
        ASSERT_NE(input.get(), nullptr);
        std::string back;
        std::vector<char> buffer(row.chunk);
        for (;;) {
            uint64_t count = 0;
            const YResult result = input->readFully(buffer.data(), row.chunk, &count);
            // Appended before the result is looked at, because the last partial piece arrives
            // together with the end-of-stream code. With chunk 4096 the 25th call brings 1699
            // bytes and the end at once; a result of OK must mean a full chunk.
            back.append(buffer.data(), count);
            if (result == kYResultEndOfStream)
                break;
            ASSERT_EQ(result, kYResultOK);
            ASSERT_EQ(count, row.chunk);
        }
        EXPECT_TRUE(back == payload) << back.size() << " bytes read back";
    }
}

TEST_F(YFileStreamTest, OpeningForWriting) {
    // A missing directory: no stream, and the out reference stays as it was.
    const std::string missing = path("no such directory/file");
    EXPECT_EQ(YFileOutputStream::outputStreamToFileAtPath(str(missing)).get(), nullptr);
    // The reference starts out non-null so that a failing create which cleared or replaced it
    // would show.
    YSmartPtr<YFileOutputStream> kept = YFileOutputStream::outputStreamToStandardOutput();
    YFileOutputStream* const before = kept.get();
    EXPECT_EQ(YFileOutputStream::createOutputStreamToFileAtPath(str(missing), &kept), kYResultFail);
    EXPECT_EQ(kept.get(), before);
    EXPECT_EQ(YFileOutputStream::outputStreamToFileAtPath(nullptr).get(), nullptr);

    // An existing file is truncated at once, before anything is written.
    const std::string existing = path("existing");
    writeFile(existing, "old contents");
    YSmartPtr<YFileOutputStream> stream;
    ASSERT_EQ(YFileOutputStream::createOutputStreamToFileAtPath(str(existing), &stream), kYResultOK);
    ASSERT_NE(stream.get(), nullptr);
    EXPECT_EQ(readFile(existing), "");
    EXPECT_EQ(stream->write("new", 3), kYResultOK);
    // Read while the stream is still open and unflushed, so the bytes must have reached the file
    // by the time write() returned.
    EXPECT_EQ(readFile(existing), "new");

    // A new file gets 0644 under the usual umask.
    const mode_t savedMask = umask(022);
    YSmartPtr<YFileOutputStream> created = YFileOutputStream::outputStreamToFileAtPath(str(path("created")));
    umask(savedMask);
    ASSERT_NE(created.get(), nullptr);
    struct stat info = {};
    ASSERT_EQ(stat(path("created").c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // openAtPath on a stream replaces its handle; a failing open leaves none.
    EXPECT_EQ(created->openAtPath(str(path("second"))), kYResultOK);
    EXPECT_EQ(created->write("2", 1), kYResultOK);
    EXPECT_EQ(readFile(path("second")), "2");
    // Unlike the failed create above, which left the caller's stream alone, a failed reopen costs
    // this stream its handle, so the later write fails instead of landing in "second".
    EXPECT_EQ(created->openAtPath(str(missing)), kYResultFail);
    EXPECT_EQ(created->fileHandle().get(), nullptr);
    EXPECT_EQ(created->write("x", 1), kYResultFail);
}

TEST_F(YFileStreamTest, SeekingWritingAndCancelling) {
    const std::string file = path("seek");
    YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamToFileAtPath(str(file));
    ASSERT_NE(stream.get(), nullptr);
    EXPECT_EQ(stream->write("", 0), kYResultOK);
    EXPECT_EQ(stream->position(), 0);
    ASSERT_EQ(stream->write("0123456789", 10), kYResultOK);
    // seekToEnd() answers the resulting offset, not a result code, so 10 is the file length here.
    EXPECT_EQ(stream->seekToEnd(), 10);
    EXPECT_EQ(stream->seek(-1), kYResultFail);
    EXPECT_EQ(stream->position(), 10);  // a refused seek leaves the offset alone
    // Offset 2 plus two bytes overwrites "23", giving "01ab456789" and position 4. The length
    // stays 10, and the next seekToEnd() puts the offset where "Z" is later appended.
    EXPECT_EQ(stream->seek(2), kYResultOK);
    EXPECT_EQ(stream->write("ab", 2), kYResultOK);
    EXPECT_EQ(stream->position(), 4);
    EXPECT_EQ(stream->seekToEnd(), 10);

    // Cancelling only sets the flag: a file write never waits, so it goes on.
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    stream->setTimeout(0.0);
    EXPECT_EQ(stream->write("Z", 1), kYResultOK);
    EXPECT_EQ(stream->bytesWritten(), 0u);  // file streams count nothing
    EXPECT_EQ(stream->flush(), kYResultOK);
    EXPECT_EQ(readFile(file), "01ab456789Z");
}

TEST_F(YFileStreamTest, TypeQueries) {
    YSmartPtr<YFileOutputStream> output = YFileOutputStream::outputStreamToFileAtPath(str(path("q")));
    ASSERT_NE(output.get(), nullptr);
    YObject* out = output.get();
    EXPECT_TRUE(answers<YFileOutputStream>(out));
    EXPECT_TRUE(answers<YOutputStream>(out));
    EXPECT_TRUE(answers<YStream>(out));
    EXPECT_TRUE(answers<MCancellable>(out));
    EXPECT_TRUE(answers<MOutputStreamFlush>(out));
    // The output stream has seek() and position() of its own but doesn't offer them through this
    // interface; the input stream below does.
    EXPECT_FALSE(answers<MStreamSeeking>(out));
    EXPECT_FALSE(answers<YInputStream>(out));
    // Flushing through the interface reaches the file's fsync.
    EXPECT_EQ(yQuery<MOutputStreamFlush>(out)->flush(), kYResultOK);

    // Opens the file that the output stream created above, so the order of the two halves matters.
    YSmartPtr<YFileInputStream> input = YFileInputStream::inputStreamWithFileAtPath(str(path("q")));
    ASSERT_NE(input.get(), nullptr);
    YObject* in = input.get();
    EXPECT_TRUE(answers<YFileInputStream>(in));
    EXPECT_TRUE(answers<YInputStream>(in));
    EXPECT_TRUE(answers<YStream>(in));
    EXPECT_TRUE(answers<MCancellable>(in));
    EXPECT_TRUE(answers<MStreamSeeking>(in));
    EXPECT_TRUE(answers<MRunLoopSourcePoll>(in));
    EXPECT_FALSE(answers<MOutputStreamFlush>(in));
}

// --- Output: failures -------------------------------------------------------------------------

TEST_F(YFileStreamTest, WriteFailuresAnswerResultCodes) {
    writeFile(path("readable"), "r");
    struct Row {
        const char* name;
        // Captureless lambdas convert to this plain function pointer. The handles are made inside
        // the loop because they need the fixture's directory.
        YSmartPtr<YFileHandle> (*handle)(const std::string& directory);
    };
    const Row rows[] = {
        {"closed handle",
         [](const std::string& directory) {
             YSmartPtr<YFileHandle> handle =
                 YFileHandle::fileHandleForWritingAtPath(str(directory + "/closed"));
             if (handle) {
                 // EXPECT is used because gtest's ASSERT macros return without a value and so
                 // can't be used in a lambda that returns one. A null handle is passed on and
                 // caught by the loop's assertion.
                 EXPECT_EQ(handle->closeFile(), kYResultOK);
             }
             return handle;
         }},
        {"read-only descriptor (EBADF)",
         [](const std::string& directory) {
             return YFileHandle::fileHandleForReadingAtPath(str(directory + "/readable"));
         }},
        {"a descriptor that was never open",
         [](const std::string&) { return YFileHandle::fileHandleWithFileDescriptor(-1, false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YFileHandle> handle = row.handle(m_dir.path());
        ASSERT_NE(handle.get(), nullptr);
        YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamWithFileHandle(handle);
        ASSERT_NE(stream.get(), nullptr);
        EXPECT_EQ(stream->write("abc", 3), kYResultFail);
        // The read-only row keeps a live descriptor, on which seeking and asking the position can
        // still work, so just its data write is expected to fail. With a negative descriptor even
        // an empty write fails, though it succeeds on an open file.
        if (handle->fileDescriptor() < 0) {
            EXPECT_EQ(stream->write("", 0), kYResultFail);
            EXPECT_EQ(stream->flush(), kYResultFail);
            EXPECT_EQ(stream->seek(0), kYResultFail);
            EXPECT_EQ(stream->position(), -1);
            EXPECT_EQ(stream->seekToEnd(), -1);
        }
    }

    // A full device: the write fails with ENOSPC, answered as -1.
    if (YSmartPtr<YFileOutputStream> full = YFileOutputStream::outputStreamToFileAtPath(str("/dev/full"))) {
        EXPECT_EQ(full->write("abc", 3), kYResultFail);
    }

    // No handle at all.
    EXPECT_EQ(YFileOutputStream::outputStreamWithFileHandle(nullptr).get(), nullptr);
    YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamToFileAtPath(str(path("x")));
    ASSERT_NE(stream.get(), nullptr);
    // The call answers a failure yet still takes effect: the old handle is dropped, and the calls
    // after it find none.
    EXPECT_EQ(stream->setFileHandle(nullptr), kYResultFail);
    EXPECT_EQ(stream->fileHandle().get(), nullptr);
    EXPECT_EQ(stream->write("abc", 3), kYResultFail);
    EXPECT_EQ(stream->flush(), kYResultFail);
    EXPECT_EQ(stream->position(), -1);
}

TEST_F(YFileStreamTest, FailureAfterAShortWriteKeepsWhatWasWritten) {
    // The file-size limit cuts the first write() at the limit (a short write); the stream offers
    // the rest again, which fails with EFBIG.
    const std::string file = path("limited");
    // The limit and the signal disposition apply to a whole process, so they are changed in a
    // child. It records two numbers for the parent to check and answers an empty string, or a
    // reason if it stopped earlier.
    const yfiletest::ChildReport report = yfiletest::runInChild([&](std::vector<int32_t>& values) {
        // The default action of SIGXFSZ ends the process. With it ignored, write() returns EFBIG
        // and the stream can report the failure.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("getrlimit failed");
        // Lowers the soft limit and passes the hard limit back unchanged.
        limit.rlim_cur = 1000;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamToFileAtPath(str(file));
        if (!stream)
            return std::string("no stream");
        const std::string payload = fileStreamPatternBytes(2500);
        // Of 2500 bytes the first write() takes 1000, and the remaining 1500 are refused. The call
        // as a whole fails, but the offset has moved to 1000.
        values.push_back(stream->write(payload.data(), payload.size()));
        values.push_back(static_cast<int32_t>(stream->position()));
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    ASSERT_EQ(report.values.size(), 2u);
    EXPECT_EQ(report.values[0], kYResultFail);
    EXPECT_EQ(report.values[1], 1000);
    EXPECT_TRUE(readFile(file) == fileStreamPatternBytes(2500).substr(0, 1000));
}

// --- Output: signals, threads and the standard descriptors -------------------------------------

std::atomic<int> gSignalsSeen{0};

void countSignal(int) {
    gSignalsSeen.fetch_add(1);
}

TEST(YFileOutputStreamSignalTest, InterruptedAndShortWritesToAPipeAreCompleted) {
    // A handler installed without SA_RESTART makes a blocked write() return early: with EINTR when
    // it had taken nothing yet, with a short count otherwise. The writer blocks on a small pipe
    // that the reader drains slowly, signalling the writer after every read.
    struct sigaction action = {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction saved = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // 512 KiB is far more than the pipe holds, so the writer has to block many times, even if the
    // request for a smaller pipe was refused.
    const std::string payload = fileStreamPatternBytes(512 * 1024);
    std::atomic<bool> done{false};
    // Not atomic: the writer thread sets it, and it is read after join(), which orders the two.
    YResult result = 1;
    gSignalsSeen = 0;
    std::thread writer([&] {
        // Passing true hands the write end to the handle, so the test must not close ends[1]
        // itself; a second close could hit a descriptor reused elsewhere.
        YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamWithFileHandle(
            YFileHandle::fileHandleWithFileDescriptor(ends[1], true));
        result = stream ? stream->write(payload.data(), payload.size()) : kYResultFail;
        done = true;
        // Releasing the stream closes the write end: the reader sees the end even after a failure.
    });
    const pthread_t writerThread = writer.native_handle();
    std::string received;
    char buffer[1000];
    for (;;) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
        // The writer may finish between this check and the signal. Its pthread_t is still valid
        // then, because join() comes after the loop.
        if (!done)
            pthread_kill(writerThread, SIGUSR1);
    }
    writer.join();
    close(ends[0]);
    // Restored after the join, since a late SIGUSR1 under the default action would end the
    // process.
    sigaction(SIGUSR1, &saved, nullptr);

    EXPECT_EQ(result, kYResultOK);
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload);
    // Pending signals of one kind merge, so the count can be lower than the number sent, and no
    // exact figure is expected.
    EXPECT_GT(gSignalsSeen.load(), 0);
}

TEST_F(YFileStreamTest, WritesFromSeveralThreadsLandWhole) {
    const std::string file = path("threads");
    YSmartPtr<YFileOutputStream> stream = YFileOutputStream::outputStreamToFileAtPath(str(file));
    ASSERT_NE(stream.get(), nullptr);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it. The stream is captured by reference, which
        // holds as long as it isn't reset before the joins.
        threads.emplace_back([&stream, t] {
            for (int i = 0; i < kLines; ++i) {
                char line[80];
                const int n = snprintf(line, sizeof line, "thread %d line %04d %s\n", t, i,
                                       std::string(40, static_cast<char>('a' + t)).c_str());
                EXPECT_EQ(stream->write(line, static_cast<uint64_t>(n)), kYResultOK);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    stream = nullptr;

    const std::string contents = readFile(file);
    std::map<int, int> nextLine;
    size_t start = 0;
    int lines = 0;
    while (start < contents.size()) {
        const size_t end = contents.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = contents.substr(start, end - start);
        int t = -1;
        int i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // The fill letter follows from the thread number, 'c' for thread 2, so a line spliced from
        // two writes shows here even when its prefix parses.
        EXPECT_EQ(line.substr(line.size() - 40), std::string(40, static_cast<char>('a' + t)));
        // Each thread's lines in its own order.
        EXPECT_EQ(i, nextLine[t]++);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

// Points descriptor `fd` at the write end of a pipe for one scope; drain() puts it back and answers
// what came through.
class RedirectedDescriptor {
public:
    explicit RedirectedDescriptor(int fd) : m_fd(fd) {
        // Pushes out text that stdio still holds, so it goes to the real descriptor and not into
        // the pipe.
        fflush(nullptr);
        int ends[2];
        if (pipe(ends) != 0)
            return;
        m_read = ends[0];
        m_saved = dup(fd);
        dup2(ends[1], fd);
        // Leaves fd as this process's one write end, so restoring fd later is enough to let the
        // reader see the end.
        close(ends[1]);
    }
    // After an explicit drain() both descriptors are already -1, so this second call does nothing.
    ~RedirectedDescriptor() { (void)drain(); }
    bool valid() const { return m_read >= 0; }
    std::string drain() {
        std::string bytes;
        if (m_saved >= 0) {
            // Must come before the read loop: it closes the pipe's write end held at fd. With that
            // still open, read() would wait forever once the pipe was empty.
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
        }
        if (m_read < 0)
            return bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_read, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        close(m_read);
        m_read = -1;
        return bytes;
    }

private:
    int m_fd;
    int m_read = -1;
    int m_saved = -1;
};

TEST(YFileOutputStreamStandardTest, StandardDescriptorsAreWrittenAndNeverClosed) {
    struct Row {
        const char* name;
        int fd;
        YSmartPtr<YFileOutputStream> (*make)();
    };
    const Row rows[] = {
        {"standard output", 1, &YFileOutputStream::outputStreamToStandardOutput},
        {"standard error", 2, &YFileOutputStream::outputStreamToStandardError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RedirectedDescriptor redirected(row.fd);
        ASSERT_TRUE(redirected.valid());
        YSmartPtr<YFileOutputStream> stream = row.make();
        // Results are kept in locals until after drain(), because gtest prints failures to
        // standard output, and a check made now could write its message into the pipe.
        const bool made = stream.get() != nullptr;
        const int32_t handleFd = made ? stream->fileHandle()->fileDescriptor() : -1;
        const YResult written = made ? stream->write("through the stream|", 19) : kYResultFail;
        stream = nullptr;
        // The descriptor outlives the stream.
        const bool stillOpen = fcntl(row.fd, F_GETFD) != -1;
        const ssize_t direct = write(row.fd, "direct", 6);
        const std::string bytes = redirected.drain();
        ASSERT_TRUE(made);
        EXPECT_EQ(handleFd, row.fd);
        EXPECT_EQ(written, kYResultOK);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(direct, 6);
        EXPECT_EQ(bytes, "through the stream|direct");
    }
}

// --- Input -------------------------------------------------------------------------------------

TEST_F(YFileStreamTest, InputStreamReadsSeeksAndEnds) {
    const std::string file = path("in");
    writeFile(file, "hello world");
    YSmartPtr<YFileInputStream> input = YFileInputStream::inputStreamWithFileAtPath(str(file));
    ASSERT_NE(input.get(), nullptr);
    EXPECT_EQ(input->waitForData(0.0), kYResultOK);
    char buffer[64] = {};
    // 99 is a marker: a call that forgot to set the count would leave it there.
    uint64_t count = 99;
    ASSERT_EQ(input->read(buffer, 5, &count), kYResultOK);
    EXPECT_EQ(std::string(buffer, count), "hello");
    MStreamSeeking* seeking = yQuery<MStreamSeeking>(static_cast<YObject*>(input.get()));
    ASSERT_NE(seeking, nullptr);
    EXPECT_EQ(seeking->position(), 5u);
    EXPECT_EQ(seeking->seek(6), kYResultOK);
    // Asks for 64 bytes where 5 are left. A short read still answers OK, and the end is reported
    // by the next call, with a count of 0.
    ASSERT_EQ(input->read(buffer, sizeof buffer, &count), kYResultOK);
    EXPECT_EQ(std::string(buffer, count), "world");
    count = 99;
    EXPECT_EQ(input->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(seeking->seekToEnd(), 11u);
    EXPECT_EQ(seeking->seek(0), kYResultOK);
    YSmartPtr<YMutableData> all = input->readToEnd();
    ASSERT_NE(all.get(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(all->bytes()), all->length()), "hello world");
    EXPECT_EQ(input->bytesRead(), 0u);  // file streams count nothing

    // The run-loop source is the handle, watched by its descriptor.
    YSmartPtr<MRunLoopSource> source = input->runLoopSource();
    MRunLoopSourceNative* native = yQuery<MRunLoopSourceNative>(source.get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->nativeHandle(), input->fileHandle()->fileDescriptor());

    // Cancelling closes the handle: waits then find no descriptor.
    input->cancel();
    EXPECT_TRUE(input->isCancelled());
    // The handle object stays attached with descriptor -1. This differs from the output stream,
    // where cancelling left the file writable.
    EXPECT_EQ(input->fileHandle()->fileDescriptor(), -1);
    EXPECT_EQ(input->waitForData(0.0), kYResultNotReady);
    EXPECT_EQ(input->read(buffer, 1, &count), kYResultFail);
    EXPECT_EQ(count, 0u);
    input->cancel();  // again: nothing left to close
}

TEST_F(YFileStreamTest, InputStreamFactoriesAndFailures) {
    const std::string missing = path("missing");
    EXPECT_EQ(YFileInputStream::inputStreamWithFileAtPath(str(missing)).get(), nullptr);
    EXPECT_EQ(YFileInputStream::inputStreamWithFileHandle(nullptr).get(), nullptr);
    YSmartPtr<YFileInputStream> kept;
    EXPECT_EQ(YFileInputStream::createInputStreamWithFileAtPath(str(missing), &kept), kYResultFail);
    EXPECT_EQ(kept.get(), nullptr);

    // A failing read() answers the errno's code with a count of 0, never read()'s -1.
    YSmartPtr<YFileInputStream> writeOnly =
        YFileInputStream::inputStreamWithFileHandle(YFileHandle::fileHandleForWritingAtPath(str(path("wo"))));
    ASSERT_NE(writeOnly.get(), nullptr);
    char byte = 0;
    uint64_t count = 99;
    EXPECT_EQ(writeOnly->read(&byte, 1, &count), -14);  // EBADF
    EXPECT_EQ(count, 0u);
    // A read error gives a null result, not an empty data object, so callers can tell it from an
    // empty file.
    EXPECT_EQ(writeOnly->readToEnd().get(), nullptr);

    // Without a handle.
    EXPECT_EQ(writeOnly->setFileHandle(nullptr), kYResultFail);
    EXPECT_EQ(writeOnly->waitForData(0.0), kYResultNotReady);
    EXPECT_EQ(writeOnly->read(&byte, 1, &count), kYResultFail);
    EXPECT_EQ(writeOnly->seek(0), kYResultFail);
    // The position is unsigned here, so the missing handle is reported as the largest value where
    // the output stream answers -1.
    EXPECT_EQ(writeOnly->position(), UINT64_MAX);
    EXPECT_EQ(writeOnly->runLoopSource().get(), nullptr);
    writeOnly->cancel();

    // openAtPath puts a handle back.
    writeFile(path("again"), "again");
    EXPECT_EQ(writeOnly->openAtPath(str(path("again"))), kYResultOK);
    // Reading works again although cancel() was called just before, while the stream had no
    // handle.
    EXPECT_EQ(writeOnly->read(&byte, 1, &count), kYResultOK);
    EXPECT_EQ(byte, 'a');
}

TEST(YFileInputStreamPipeTest, WaitingForwardsThePoll) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    YSmartPtr<YFileInputStream> input =
        YFileInputStream::inputStreamWithFileHandle(YFileHandle::fileHandleWithFileDescriptor(ends[0], true));
    ASSERT_NE(input.get(), nullptr);
    // The pipe is empty but its writer is still open, so this is "nothing yet" and not the end;
    // the poll likewise reports no events.
    EXPECT_EQ(input->waitForData(0.0), kYResultWouldBlockRead);
    EXPECT_EQ(input->pollEvents(kYRunLoopEventReadable), 0u);
    ASSERT_EQ(write(ends[1], "xy", 2), 2);
    EXPECT_EQ(input->waitForData(0.0), kYResultOK);
    char buffer[8];
    uint64_t count = 0;
    // Asks for exactly the two bytes that are there. One more would leave the call waiting, as the
    // write end is still open in this same thread.
    EXPECT_EQ(input->readFully(buffer, 2, &count), kYResultOK);
    EXPECT_EQ(std::string(buffer, count), "xy");
    close(ends[1]);
    // The writer is gone and nothing is left: a hang-up.
    EXPECT_EQ(input->waitForData(0.0), kYResultEndOfStream);
    EXPECT_EQ(input->pollEvents(kYRunLoopEventReadable), kYRunLoopEventEndOfStream);
    EXPECT_EQ(input->read(buffer, sizeof buffer, &count), kYResultEndOfStream);
}

}  // namespace
