/*
 * Exercises the printer server module from both ends: the test plays the viewer on a printer
 * channel, while a Python driver script submits documents over a Unix socket. A job goes from the
 * script to the process-wide job server, then to each module that shares printers, which writes
 * framed messages into a ChannelRecorder; the test decodes them and sends replies back through
 * dataReceived. Printers must be shared before anything is printed, because that starts the job
 * server. The job server and the fakes are shared by all tests, so a test has to stop its channels
 * before the next one begins.
 */
#include "Engine/VKP/Server/PrinterServer/VKPPrinterServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/VKP/Server/VKPServerParams.h"
#include "VKPPrinterTestSupport.h"
#include "foundation/YClassFactory.h"
#include "foundation/YRunLoop.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestRunLoop.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace printertest;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDriver = VKVPD_DRIVER_SCRIPT;

// The platform side is registered in this binary only.
const YClassRegistration kFakes[] = {
    {FakePrinterManager_statics::typeNameVal, VKVirtualPrinterManager_statics::typeNameVal,
     yClassCreator<FakePrinterManager>},
    {FakePrinterSystem_statics::typeNameVal, VKVirtualPrinterSystem_statics::typeNameVal,
     yClassCreator<FakePrinterSystem>},
};
// The variable exists for its initialiser: registration runs during static initialisation, before
// a test body or SetUp asks for the shared manager or server.
[[maybe_unused]] const bool gFakesRegistered = yRegisterClasses(kFakes);

// The static pointer keeps the shared manager referenced for the whole run. SetUp asserts the
// result, so a test does not start when the shared manager is not the fake.
FakePrinterManager* fakeManager() {
    static YSmartPtr<VKVirtualPrinterManager> manager = VKVirtualPrinterManager::shared();
    return yQuery<FakePrinterManager>(manager.get());
}

FakePrinterSystem* fakeSystem() {
    return yQuery<FakePrinterSystem>(VKVirtualPrinterServer::shared()->system());
}

// Least significant byte first: 1 becomes 01 00 00 00. The cast to unsigned comes before the shift
// so that negative values shift in zeros.
void appendInt32(Bytes* out, int32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// Zigzag coding puts the sign in the lowest bit, so small negative numbers stay short: 4 becomes 8
// and -3 becomes 5. The result goes out in groups of seven bits, lowest first, with the top bit
// set on all but the last byte: 300 becomes 600 and is written as D8 04.
void appendVarint(Bytes* out, int64_t value) {
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    while (u >= 0x80) {
        out->push_back(static_cast<uint8_t>(u | 0x80));
        u >>= 7;
    }
    out->push_back(static_cast<uint8_t>(u));
}

// The header is one type byte and a four-byte number, which is why callers pass 5 or 5 +
// body.size() as the length. There is no length prefix here; PrinterChannel::send() adds it.
Bytes viewerMessage(uint8_t type, int32_t number, const Bytes& body = {}) {
    Bytes out = {type};
    appendInt32(&out, number);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads the viewer's side of the bodies.
struct BodyReader {
    // Keeps a reference, not a copy, so the bytes must outlive the reader.
    explicit BodyReader(const Bytes& b) : bytes(b) {}
    int64_t varint() {
        uint64_t u = 0;
        for (int shift = 0; pos < bytes.size(); shift += 7) {
            const uint8_t b = bytes[pos++];
            u |= uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80))
                break;
        }
        // Undoes the zigzag step: 5 gives 2 with the low bit set, and 2 xor all ones is -3.
        return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
    }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && pos < bytes.size(); ++i)
            v |= uint32_t{bytes[pos++]} << (8 * i);
        return static_cast<int32_t>(v);
    }
    // The length is itself a zigzag varint, so the four letters of "Desk" follow a length byte of
    // 8.
    std::string string() {
        const int64_t n = varint();
        std::string s(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<size_t>(n)));
        pos += static_cast<size_t>(n);
        return s;
    }
    const Bytes& bytes;
    size_t pos = 0;
};

// An error body is an int32 code followed by a string. Joining them lets one comparison check
// both, as in "-3 No driver installed".
std::string errorText(const SentMessage& m) {
    BodyReader r(m.body);
    const int32_t code = r.int32();
    return std::to_string(code) + " " + r.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One printer channel of one module, as the viewer sees it.
struct PrinterChannel {
    explicit PrinterChannel(bool withAgent = true) {
        // The first 7 is the channel number that send() uses again; the second is the byte count
        // of the name.
        EXPECT_TRUE(module->acceptChannel(7, YData::dataWithBytes("PRINTER", 7).get()));
        module->setChannelStream(viewer.get());
        if (withAgent)
            params->setAgent(agent.get());
        module->setServerParams(params.get());
        module->setRunLoop(loop.get());
    }
    ~PrinterChannel() {
        // Stop the module first, then wait for the agent's threads, so that no answer is still
        // being delivered while the members are destroyed.
        module->stop();
        agent->join();
    }
    // Takes the framed route through dataReceived, where the tests' direct handleMessage calls
    // pass a bare message. A five-byte message gets the prefix 0A. The return value is always
    // kYResultOK and says nothing about how the module took the message.
    YResult send(const Bytes& message) {
        Bytes framed;
        appendVarint(&framed, static_cast<int64_t>(message.size()));
        framed.insert(framed.end(), message.begin(), message.end());
        module->dataReceived(7, framed.data(), framed.size());
        return kYResultOK;
    }
    // Runs the main loop until the viewer holds `count` messages.
    bool waitFor(size_t count, double seconds = 10) {
        // The count is the total since the channel was created, including messages already read
        // with next().
        return ytest::runUntil(loop.get(), [&] { return viewer->count() >= count; }, seconds);
    }
    // Needs at least one recorded message, so callers check or wait for the count first.
    SentMessage last() { return viewer->messages().back(); }
    // The next message the viewer has not looked at yet, once it is there.
    bool next(SentMessage* message) {
        // The position moves only on success, so after a timeout the next call waits for the same
        // message again.
        if (!waitFor(consumed + 1))
            return false;
        *message = viewer->messages()[consumed++];
        return true;
    }
    // Lists one printer and waits until the job server runs for this module.
    void sharePrinters() {
        // The body is an int32 count, then for each entry an int32, a string and a varint. This
        // one has 4 + 4 + 1 + 4 + 1 = 14 bytes, so handleMessage gets 19.
        Bytes body;
        appendInt32(&body, 1);
        appendInt32(&body, 3);
        appendVarint(&body, 4);
        body.insert(body.end(), {'D', 'e', 's', 'k'});
        appendVarint(&body, 0);
        ASSERT_EQ(module->handleMessage(viewerMessage(2, 0, body).data(), 5 + body.size()), kYResultOK);
        // The server start follows the agent's answer, which arrives on a thread of its own.
        // Without the join the check below would race with it. A failed ASSERT here leaves only
        // this method; the calling test goes on.
        agent->join();
        ASSERT_TRUE(VKVirtualPrinterServer::shared()->isRunning());
    }

    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    YSmartPtr<VKPPrinterServer> module{new VKPPrinterServer()};
    YSmartPtr<ChannelRecorder> viewer{new ChannelRecorder()};
    YSmartPtr<VKPServerParams> params{new VKPServerParams()};
    YSmartPtr<FakeAgent> agent{new FakeAgent()};
    size_t consumed = 0;  // messages the test has read with next()
};

// Queued behind everything already on a run loop: once it fired, that work has run.
Y_STATICS(LoopMarker);

class LoopMarker final : public YInherits<YObject, LoopMarker_statics::typeNameVal> {
public:
    void fire() { fired = true; }
    // A plain bool is enough, because fire() runs on the same loop that the test is running while
    // it waits.
    bool fired = false;
};

class VKPPrinterServerTest : public ::testing::Test {
protected:
    // The fakes outlive a single test, so their settings are put back here. The socket path lies
    // in this test's own directory and must be set before a channel starts the job server, which
    // is why the server may not be running yet.
    void SetUp() override {
        ASSERT_TRUE(fakeManager());
        fakeManager()->reset();
        ASSERT_TRUE(fakeSystem());
        fakeSystem()->socketPath = directory.path("vkvpd.sock");
        ASSERT_FALSE(VKVirtualPrinterServer::shared()->isRunning());
    }
    void TearDown() override {
        // Every channel stopped its start; the connections close on the loop.
        EXPECT_FALSE(VKVirtualPrinterServer::shared()->isRunning());
        (void)ytest::runUntil(YRunLoop::mainRunLoop().get(),
                              [] { return VKVirtualPrinterServer::shared()->connectionCount() == 0; });
    }
    // The driver script prints `file` (a PDF, or with `format` another kind); waits for its end.
    void print(const std::string& file, const char* format = "PDF") {
        // Returns when the script has ended, which does not depend on the viewer: the tests answer
        // the create message only after this call.
        ytest::ChildProcess child;
        ASSERT_TRUE(child.start({"/usr/bin/python3", kDriver, "--socket", fakeSystem()->socketPath, "--driver-version",
                                 std::to_string(kDriverVersion), "--format", format, "--file", file, "--title",
                                 "Quarterly report"}));
        // Waiting with zero only polls the child, so the main loop keeps turning while the script
        // talks to the server. The limit is 20 seconds.
        ASSERT_TRUE(ytest::runUntil(YRunLoop::mainRunLoop().get(), [&] {
            (void)child.waitForExit(0);
            return !child.running();
        }, 20));
    }
    // A PDF of `pages` pages from ghostscript, `lines` random strokes each, uncompressed.
    std::string makePDF(const std::string& name, int pages, int lines) {
        const std::string path = directory.path(name);
        // Two nested PostScript loops, each popping its counter because the body does not use it.
        // With 18 pages and 1500 lines this draws 27000 strokes; with page compression off, the
        // file size grows with them.
        const std::string program = "1 1 " + std::to_string(pages) + " { pop 1 1 " + std::to_string(lines) +
                                    " { pop rand 600 mod rand 800 mod moveto rand 600 mod rand 800 mod lineto stroke }"
                                    " for showpage } for";
        ytest::ProcessResult r = ytest::runProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                                    "-dCompressPages=false", "-sOutputFile=" + path, "-c", program});
        EXPECT_TRUE(r.ran && r.status == 0) << r.err;
        return path;
    }
    // Plays the viewer of one job: accepts the create with `jobID`, answers every chunk, and
    // returns the document as reassembled from the chunks (their offsets in `offsets`).
    std::string receiveJob(PrinterChannel& channel, int32_t jobID, std::vector<int64_t>* offsets) {
        // The texts in angle brackets stand for a missing message. They differ from the expected
        // document, so the caller's comparison fails too, even for an empty document.
        std::string document;
        SentMessage create;
        if (!channel.next(&create))
            return "<no create>";
        EXPECT_EQ(create.type, kVKPPrinterCreateJob);
        BodyReader r(create.body);
        EXPECT_EQ(r.varint(), 3);
        EXPECT_EQ(r.string(), "pdf");
        EXPECT_EQ(r.string(), "Quarterly report");
        Bytes reply;
        // A create reply is an int32 result, where 0 accepts, and an int32 job number that the
        // module must repeat in each write and in the close.
        appendInt32(&reply, 0);
        appendInt32(&reply, jobID);
        channel.send(viewerMessage(kVKPPrinterCreateJobReply, create.number, reply));
        for (;;) {
            SentMessage m;
            if (!channel.next(&m))
                return "<stalled>";
            if (m.type == kVKPPrinterCloseJob) {
                EXPECT_EQ(BodyReader(m.body).int32(), jobID);
                return document;
            }
            EXPECT_EQ(m.type, kVKPPrinterWriteJob);
            BodyReader w(m.body);
            EXPECT_EQ(w.int32(), jobID);
            const int64_t offset = w.varint();
            const int64_t length = w.varint();
            // Each chunk must start exactly where the previous one ended, so gaps, repeats and
            // reordering show up here.
            EXPECT_EQ(offset, static_cast<int64_t>(document.size()));
            EXPECT_LE(length, static_cast<int64_t>(VKPPrinterServer::kChunkLength));
            offsets->push_back(offset);
            // After the three reads, w.pos stands at the first document byte; the rest of the body
            // is data.
            document.append(m.body.begin() + static_cast<std::ptrdiff_t>(w.pos), m.body.end());
            // Four zero bytes are the int32 result 0. The module holds the next chunk or the close
            // until this reply arrives.
            channel.send(viewerMessage(kVKPPrinterWriteJobReply, m.number, Bytes(4, 0)));
        }
    }

    ytest::TemporaryDirectory directory{"printer"};
};

TEST_F(VKPPrinterServerTest, AnswersCapsAndDriverQuestions) {
    PrinterChannel channel;
    // Caps: the request types 3 and 5.
    ASSERT_EQ(channel.module->handleMessage(viewerMessage(0, 9).data(), 5), kYResultOK);
    ASSERT_EQ(channel.viewer->count(), 1u);
    EXPECT_EQ(channel.last().type, kVKPPrinterServerCaps);
    // The module numbers its own messages from 0; the 9 in the request is not echoed.
    EXPECT_EQ(channel.last().number, 0);
    // As zigzag varints these are 2, 3 and 5: the count, then the two types.
    EXPECT_EQ(channel.last().body, (Bytes{0x04, 0x06, 0x0A}));

    struct Case {
        uint32_t status;
        // The first case sets a failing result on purpose: the expected answer 0 and zero installs
        // show that installDriver was not called.
        int32_t installResult;
        int64_t statusAnswer;
        int64_t installAnswer;
        int installs;  // calls of installDriver
    } cases[] = {
        {0, -3, 0, 0, 0},    // installed: nothing to install
        {1, 0, -5, 0, 1},    // outdated
        {2, -3, -3, -1, 1},  // missing, and the install fails
        {7, 0, -1, 0, 1},    // unknown state
    };
    // Serves both as the index into the recorded messages and as the number expected in them. It
    // starts at 1 because the caps answer was message 0, and each case adds two.
    int32_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fakeManager()->reset();
        fakeManager()->status = c.status;
        fakeManager()->installResult = c.installResult;
        ASSERT_EQ(channel.module->handleMessage(viewerMessage(3, 0).data(), 5), kYResultOK);
        ASSERT_EQ(channel.module->handleMessage(viewerMessage(5, 0).data(), 5), kYResultOK);
        std::vector<SentMessage> sent = channel.viewer->messages();
        ASSERT_EQ(sent.size(), static_cast<size_t>(number) + 2);
        EXPECT_EQ(sent[number].type, kVKPPrinterDriverStatus);
        EXPECT_EQ(sent[number].number, number);
        EXPECT_EQ(BodyReader(sent[number].body).varint(), c.statusAnswer);
        EXPECT_EQ(sent[number + 1].type, kVKPPrinterInstallResult);
        EXPECT_EQ(sent[number + 1].number, number + 1);
        EXPECT_EQ(BodyReader(sent[number + 1].body).varint(), c.installAnswer);
        EXPECT_EQ(fakeManager()->installs.load(), c.installs);
        number += 2;
    }
    // Unknown types are dropped; short messages and short replies fail.
    const size_t before = channel.viewer->count();
    EXPECT_EQ(channel.module->handleMessage(viewerMessage(7, 0).data(), 5), kYResultOK);
    EXPECT_EQ(channel.module->handleMessage(viewerMessage(31, 0).data(), 5), kYResultOK);
    // Four bytes cannot hold the header, so the call fails without sending an error, unlike the
    // short replies below.
    EXPECT_EQ(channel.module->handleMessage(viewerMessage(0, 0).data(), 4), kYResultInsufficientData);
    EXPECT_EQ(channel.viewer->count(), before);
    // A create reply needs two int32 values, 8 bytes, and this has 7. The write reply below has 3
    // of its 4. Both fail the call and also send the viewer an error.
    Bytes shortCreate = viewerMessage(11, 0, Bytes(7, 0));
    EXPECT_EQ(channel.module->handleMessage(shortCreate.data(), shortCreate.size()), kYResultInsufficientData);
    EXPECT_EQ(errorText(channel.last()), "-1 bad create response");
    Bytes shortWrite = viewerMessage(21, 0, Bytes(3, 0));
    EXPECT_EQ(channel.module->handleMessage(shortWrite.data(), shortWrite.size()), kYResultInsufficientData);
    EXPECT_EQ(errorText(channel.last()), "-1 bad write response");
}

TEST_F(VKPPrinterServerTest, PrinterListsAndTheErrorsOfTheAdd) {
    {
        SCOPED_TRACE("short and empty lists still add; a cut entry adds nothing");
        PrinterChannel channel;
        // In turn: no count at all, a count cut after two bytes, and a complete count of 0.
        for (Bytes body : {Bytes{}, Bytes{1, 0}, Bytes{0, 0, 0, 0}}) {
            ASSERT_EQ(channel.module->handleMessage(viewerMessage(2, 0, body).data(), 5 + body.size()), kYResultOK);
            channel.agent->join();
        }
        EXPECT_EQ(channel.agent->addedNames().size(), 3u);
        EXPECT_EQ(channel.agent->addedNames()[0], "KVD Virtual Printer/KVD_Printer");
        Bytes cut;
        // Announces two entries. The first is complete, but the second promises a name of 5 bytes
        // and has 1, so the whole list is rejected and the number of adds stays at 3.
        appendInt32(&cut, 2);
        appendInt32(&cut, 1);
        appendVarint(&cut, 1);
        cut.push_back('A');
        appendVarint(&cut, 0);
        appendInt32(&cut, 2);
        appendVarint(&cut, 5);  // the name runs past the end
        cut.push_back('B');
        EXPECT_EQ(channel.module->handleMessage(viewerMessage(2, 0, cut).data(), 5 + cut.size()),
                  kYResultInsufficientData);
        channel.agent->join();
        EXPECT_EQ(channel.agent->addedNames().size(), 3u);
        // Only one job server start for the module, however many lists came.
        channel.module->stop();
        // Three lists were handled, yet one stop ends the server. The channel's destructor calls
        // stop() again at the end of this block.
        EXPECT_FALSE(VKVirtualPrinterServer::shared()->isRunning());
        EXPECT_EQ(channel.agent->removedNames(), std::vector<std::string>{"KVD_Printer"});
    }
    struct Case {
        const char* name;
        uint32_t status;
        bool withAgent;
        int64_t addAnswer;
        bool badSocket;
        const char* error;
    } cases[] = {
        {"no driver", 2, true, 1, false, "-3 No driver installed"},
        {"no agent", 0, false, 1, false, "-1 failed to add virtual printer, broken rpc."},
        {"the service failed to add", 1, true, 0, false, "-4 Failed to add virtual printer"},
        {"the job server does not start", 0, true, 1, true, "-2 failed to start VP server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 1 does not prevent the add: that case reaches the agent and fails only on its
        // answer 0. Status 2 ends with the driver error instead.
        fakeManager()->status = c.status;
        // Nothing creates the "missing" directory, so the socket cannot be bound and prepareServer
        // fails.
        fakeSystem()->socketPath = c.badSocket ? directory.path("missing/vkvpd.sock") : directory.path("vkvpd.sock");
        PrinterChannel channel(c.withAgent);
        // Set before the list is handled, because the agent's thread reads it when it answers.
        channel.agent->addAnswer = c.addAnswer;
        // The call succeeds even in these cases; the failure reaches the viewer as an error
        // message.
        ASSERT_EQ(channel.module->handleMessage(viewerMessage(2, 0).data(), 5), kYResultOK);
        channel.agent->join();
        ASSERT_EQ(channel.viewer->count(), 1u);
        EXPECT_EQ(channel.last().type, kVKPPrinterError);
        EXPECT_EQ(errorText(channel.last()), c.error);
        EXPECT_FALSE(VKVirtualPrinterServer::shared()->isRunning());
    }
    fakeSystem()->socketPath = directory.path("vkvpd.sock");
}

TEST_F(VKPPrinterServerTest, JobsTravelInChunksOneRequestAtATime) {
    if (!ytest::requirePeer(access("/usr/bin/gs", X_OK) == 0, "ghostscript"))
        return;
    const std::string onePage = makePDF("one.pdf", 1, 10);
    const std::string multi = makePDF("multi.pdf", 18, 1500);
    const std::string multiBytes = readFile(multi);
    // These bounds force exactly three chunks. With the offsets expected below, a chunk is 262144
    // bytes, so the file may have up to 786432, and more than 600000 leaves at least 75713 for the
    // last one.
    ASSERT_GT(multiBytes.size(), 600000u);
    ASSERT_LE(multiBytes.size(), 3 * VKPPrinterServer::kChunkLength);

    PrinterChannel channel;
    channel.sharePrinters();
    std::vector<int64_t> offsets;
    print(onePage);
    EXPECT_EQ(receiveJob(channel, 77, &offsets), readFile(onePage));
    EXPECT_EQ(offsets, std::vector<int64_t>{0});

    offsets.clear();
    print(multi);
    const std::string received = receiveJob(channel, 78, &offsets);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes rather than the documents.
    EXPECT_TRUE(received == multiBytes) << received.size() << " of " << multiBytes.size();
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 262144, 524288}));
    if (access("/usr/bin/pdfinfo", X_OK) == 0) {
        // The temporary stream closes at the end of this statement, so pdfinfo reads a complete
        // file.
        std::ofstream(directory.path("received.pdf"), std::ios::binary) << received;
        ytest::ProcessResult info = ytest::runProcess({"pdfinfo", directory.path("received.pdf")});
        EXPECT_NE(info.out.find("Pages:           18"), std::string::npos) << info.out;
    }

    // An empty document: created, then closed without chunks.
    offsets.clear();
    print("/dev/null");
    EXPECT_EQ(receiveJob(channel, 79, &offsets), "");
    EXPECT_TRUE(offsets.empty());

    // An XPS-only job is not forwarded.
    const size_t jobs = channel.module->jobCount();
    const size_t sent = channel.viewer->count();
    print(onePage, "XPS");
    EXPECT_EQ(channel.module->jobCount(), jobs);
    EXPECT_EQ(channel.viewer->count(), sent);
}

// The test host prints its listening line from the platform side's announcement, and drivers
// connect as soon as they read it: by then a connect must be queued, not refused.
TEST_F(VKPPrinterServerTest, TheSocketIsAnnouncedOnceDriversCanConnect) {
    // Stays -1 if the announcement never comes, so the final 0 proves both the call and the
    // connect.
    int connected = -1;
    fakeSystem()->onPrepared = [&](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        // A Unix stream connect succeeds once the socket listens and has room in its queue; nobody
        // needs to accept it yet.
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::close(fd);
    };
    {
        PrinterChannel channel;
        channel.sharePrinters();
    }
    // The callback refers to a local variable, while the fake system lives on after this test.
    fakeSystem()->onPrepared = nullptr;
    EXPECT_EQ(connected, 0) << std::strerror(errno);
}

TEST_F(VKPPrinterServerTest, WithheldAndRefusedReplies) {
    if (!ytest::requirePeer(access("/usr/bin/gs", X_OK) == 0, "ghostscript"))
        return;
    const std::string multi = makePDF("multi.pdf", 18, 1500);
    PrinterChannel channel;
    channel.sharePrinters();

    // A viewer that holds back its reply to the first chunk gets nothing more.
    print(multi);
    ASSERT_TRUE(channel.waitFor(1));
    SentMessage create = channel.last();
    Bytes accept;
    appendInt32(&accept, 0);
    appendInt32(&accept, 5);
    channel.send(viewerMessage(kVKPPrinterCreateJobReply, create.number, accept));
    ASSERT_TRUE(channel.waitFor(2));
    EXPECT_EQ(channel.last().type, kVKPPrinterWriteJob);
    // Everything queued on the loop runs before the marker.
    YSmartPtr<LoopMarker> marker(new LoopMarker());
    YRunLoop::performOnRunLoop(ySelector(marker.get(), &LoopMarker::fire).get(), channel.loop.get(), false);
    ASSERT_TRUE(ytest::runUntil(channel.loop.get(), [&] { return marker->fired; }));
    // Still the create and one chunk, although the loop has worked through everything queued
    // before the marker.
    EXPECT_EQ(channel.viewer->count(), 2u);

    // A refused create ends that job: nothing more is sent for it and it leaves the list.
    print(multi);
    // The third message is the second job's create, so a job waiting for its reply does not hold
    // up another.
    ASSERT_TRUE(channel.waitFor(3));
    EXPECT_EQ(channel.module->jobCount(), 2u);
    create = channel.last();
    ASSERT_EQ(create.type, kVKPPrinterCreateJob);
    Bytes refuse;
    // Any result other than 0 would do as a refusal here; the job number after it only fills the
    // reply to its full 8 bytes.
    appendInt32(&refuse, 5);
    appendInt32(&refuse, 0);
    channel.send(viewerMessage(kVKPPrinterCreateJobReply, create.number, refuse));
    // The refused job is gone as soon as send() returns. The one left is the first job, still
    // waiting for its write reply.
    EXPECT_EQ(channel.module->jobCount(), 1u);
    EXPECT_EQ(channel.viewer->count(), 3u);
}

TEST_F(VKPPrinterServerTest, EveryChannelGetsTheJobsUntilItCloses) {
    if (!ytest::requirePeer(access("/usr/bin/gs", X_OK) == 0, "ghostscript"))
        return;
    const std::string onePage = makePDF("one.pdf", 1, 10);
    const std::string multi = makePDF("multi.pdf", 18, 1500);
    // Held by pointer so that this channel can be closed in the middle of the test while the other
    // stays open.
    auto first = std::make_unique<PrinterChannel>();
    PrinterChannel second;
    first->sharePrinters();
    second.sharePrinters();
    // Both jobs send from the one document the driver gave: the first channel's chunks, sent and
    // done with, leave the second's intact.
    print(multi);
    std::vector<int64_t> offsets;
    // The first channel is served to its end before the second is answered at all; the second's
    // create waits in its own recorder.
    EXPECT_TRUE(receiveJob(*first, 1, &offsets) == readFile(multi));
    EXPECT_TRUE(receiveJob(second, 2, &offsets) == readFile(multi));

    // Closing one channel removes its printer request and leaves the server to the other.
    YSmartPtr<FakeAgent> firstAgent = first->agent;
    // Destroys the channel and so stops its module. The extra reference to the agent keeps its
    // record of removals readable afterwards.
    first.reset();
    EXPECT_EQ(firstAgent->removedNames(), std::vector<std::string>{"KVD_Printer"});
    EXPECT_TRUE(VKVirtualPrinterServer::shared()->isRunning());
    print(onePage);
    // The offsets of all three jobs pile up in one vector, which this test does not check.
    EXPECT_EQ(receiveJob(second, 3, &offsets), readFile(onePage));
}

}  // namespace
