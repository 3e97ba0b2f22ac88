/*
 * Tests the virtual printer server at two levels. The connection tests hand byte streams made by
 * the driver script straight to a connection object with no socket, so they choose exactly where
 * each read ends. The server tests run the script, or a raw socket, against a started server and
 * turn the main run loop until the exchange is over. Both use a fixture that joins a fake system,
 * a server and a recorder; the recorder's lists are what the tests check. The server works on the
 * loop of the test's own thread, so nothing is accepted or read while a test body is not turning
 * that loop.
 */
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterServer.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "VKPPrinterTestSupport.h"
#include "foundation/YRunLoop.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestRunLoop.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace printertest;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDriver = VKVPD_DRIVER_SCRIPT;

// What the delegates of a server were told.
Y_STATICS(PrinterRecorder);

// Must stay registered only while it lives: the selectors made in attach target this object, and
// the fixture removes them by target before it goes.
class PrinterRecorder final : public YInherits<YObject, PrinterRecorder_statics::typeNameVal> {
public:
    // Adds one entry to each list per job. A test that trims jobs leaves printers longer, so after
    // that the same index no longer means the same job.
    void onJob(YSmartPtr<YString> printer, YSmartPtr<VKVirtualPrinterJob> job) {
        printers.emplace_back(YString::UTF8String(printer.get()) ? YString::UTF8String(printer.get()) : "");
        jobs.push_back(job);
    }
    // A null text is recorded as "<null>", which keeps it apart from an empty text, recorded as
    // "".
    void onLog(YSmartPtr<YString> text) { logs.emplace_back(text ? text->UTF8String() : "<null>"); }
    void onError(int64_t received, int64_t expected) { errors.emplace_back(received, expected); }

    void attach(VKVirtualPrinterServer* server) {
        server->addJobDelegate(ySelector(this, &PrinterRecorder::onJob).get());
        server->addLogDelegate(ySelector(this, &PrinterRecorder::onLog).get());
        server->addErrorDelegate(ySelector(this, &PrinterRecorder::onError).get());
    }

    std::vector<std::string> printers;
    std::vector<YSmartPtr<VKVirtualPrinterJob>> jobs;
    std::vector<std::string> logs;
    std::vector<std::pair<int64_t, int64_t>> errors;
};

// Two digits make one byte, so "0aff" gives 10 and 255. The bound i + 1 drops an odd last
// character, such as the newline that ends a script's output. Other characters that are not hex
// digits make std::stoi throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The driver script's stream for these arguments (no connection).
Bytes driverStream(std::vector<std::string> arguments) {
    // With "-" as the socket the script prints its stream as hex instead of connecting. The
    // caller's arguments go last, so a repeated option replaces the default given here.
    std::vector<std::string> argv = {"/usr/bin/python3", kDriver, "--socket", "-", "--driver-version",
                                     std::to_string(kDriverVersion)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ytest::ProcessResult result = ytest::runProcess(argv);
    // A failed run only marks the test as failed; the function goes on and returns whatever was
    // printed, possibly nothing.
    EXPECT_TRUE(result.ran && result.status == 0) << result.err;
    return fromHex(result.out);
}

std::string documentText(VKVirtualPrinterJob* job, const char* format) {
    auto* data = yQuery<YData>(job->data()->objectForKey(YString::constantString(format).get()).get());
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<none>";
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh server (not the shared one) with the fake system, its delegates recorded.
struct ServerFixture {
    // The system gets its socket path before any test starts the server. The server itself is not
    // started here, because the connection tests do without it.
    ServerFixture() {
        system->socketPath = directory.path("vkvpd.sock");
        server->setSystem(system.get());
        recorder->attach(server.get());
    }
    ~ServerFixture() {
        // Starts are counted, so a test that started twice needs two stops; the loop also covers a
        // test that left early through a failed ASSERT.
        while (server->isRunning())
            server->stop();
        // The connections close on the loop, in the shutdown the last stop queued there: at least
        // one turn, or the queued shutdown and the server it holds would keep the loop alive.
        bool turned = false;
        (void)ytest::runUntil(loop.get(), [&] {
            // The exchange returns the old value: the first call gives false even with no
            // connections left, and only later calls look at the count.
            return std::exchange(turned, true) && server->connectionCount() == 0;
        });
        server->removeDelegatesWithTarget(recorder.get());
    }
    // Feeds the stream to a connection without a socket, in pieces of `piece` bytes; false when
    // the connection refused the stream.
    bool feed(VKVirtualPrinterConnection* connection, const Bytes& stream, size_t piece) {
        // A stream of 10 bytes with a piece of 3 is fed as 3, 3, 3 and 1. The piece must not be 0,
        // or the loop would never advance. Nothing more is fed after the first refusal, as a
        // closed connection would read no more.
        for (size_t i = 0; i < stream.size(); i += piece) {
            if (!connection->processBytes(stream.data() + i, std::min(piece, stream.size() - i)))
                return false;
        }
        return true;
    }
    // Runs the driver script against the started server until it ends; its output.
    std::string drive(std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
        // The prefix comes before the interpreter, so a program such as setpriv can change the
        // user and then start the script.
        std::vector<std::string> argv = prefix;
        for (const char* a : {"/usr/bin/python3", kDriver.c_str(), "--socket"})
            argv.emplace_back(a);
        argv.push_back(system->socketPath);
        argv.emplace_back("--driver-version");
        argv.push_back(std::to_string(kDriverVersion));
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ytest::ChildProcess child;
        EXPECT_TRUE(child.start(argv));
        // The script and the server need each other to make progress. Waiting with a time of 0
        // only polls the child, so the loop keeps turning and the server can accept, read and
        // close meanwhile.
        EXPECT_TRUE(ytest::runUntil(loop.get(), [&] {
            (void)child.waitForExit(0);
            return !child.running();
        }, 20));
        return child.unreadText();
    }

    // Members are destroyed in reverse order, so the directory with the socket outlives the
    // fixture's hold on the server. The loop is the process's main loop and is shared by all the
    // fixtures, which is why the destructor leaves no work queued on it.
    ytest::TemporaryDirectory directory{"vkvpd"};
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    YSmartPtr<FakePrinterSystem> system{new FakePrinterSystem()};
    YSmartPtr<VKVirtualPrinterServer> server{new VKVirtualPrinterServer()};
    YSmartPtr<PrinterRecorder> recorder{new PrinterRecorder()};
};

TEST(VKVirtualPrinterConnection, StreamsInAnyPiecesGiveOneJob) {
    ServerFixture f;
    const Bytes empty = driverStream({"--format", "PDF"});
    // The first 8 bytes are the handshake and the next 4 the tag; later tests cut streams at 8 and
    // 12. An empty PDF job is 638 bytes in all, so any bytes beyond that are document data.
    ASSERT_EQ(empty.size(), 8u + 4 + 486 + 140);
    writeFile(f.directory.path("ten"), "0123456789");
    const Bytes ten = driverStream({"--format", "PDF", "--file", f.directory.path("ten"), "--title",
                                    std::string(50, 't'), "--document", "Report", "--printer", "Office",
                                    "--first-number", "11", "--number", "4242", "--flag"});
    // One-byte pieces split every field, 8 ends the first read exactly after the handshake, and
    // the last size delivers all but the final byte in a single read.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, size_t{500}, ten.size()}) {
        SCOPED_TRACE(piece);
        YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
        // Everything but the last data byte: still waiting.
        ASSERT_TRUE(f.feed(connection.get(), Bytes(ten.begin(), ten.end() - 1), piece));
        EXPECT_EQ(connection->state(), VKVirtualPrinterConnection::kJobData);
        // The recorder is shared by all passes of the loop, so the count is taken relative to the
        // jobs already there.
        const size_t before = f.recorder->jobs.size();
        // The job delegates run inside this call: the job is checked right after it without a turn
        // of the loop.
        ASSERT_TRUE(connection->processBytes(&ten.back(), 1));
        ASSERT_EQ(f.recorder->jobs.size(), before + 1);
        EXPECT_EQ(connection->state(), VKVirtualPrinterConnection::kJobDone);
        VKVirtualPrinterJob* job = f.recorder->jobs.back().get();
        EXPECT_EQ(documentText(job, "PDF"), "0123456789");
        VKVirtualPrinterJobInfo* info = job->info();
        EXPECT_STREQ(YString::UTF8String(info->format.get()), "PDF");
        EXPECT_EQ(std::string(YString::UTF8String(info->title.get())), std::string(42, 't'));  // the field's end
        EXPECT_STREQ(YString::UTF8String(info->documentName.get()), "Report");
        // The printer's name reaches the delegate as an argument of its own, beside the job.
        EXPECT_EQ(f.recorder->printers.back(), "Office");
        EXPECT_EQ(info->firstNumber, 11u);
        EXPECT_EQ(info->number, 4242u);
        EXPECT_TRUE(info->flag);
        ASSERT_TRUE(info->jobID);
    }
    // A zero-length document in one read is a job at once, with empty data under "PDF".
    YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
    // With no data to wait for, no later read would come to complete the job, so it has to be
    // delivered from the read that brings the header.
    ASSERT_TRUE(connection->processBytes(empty.data(), empty.size()));
    EXPECT_EQ(documentText(f.recorder->jobs.back().get(), "PDF"), "");
}

TEST(VKVirtualPrinterConnection, FormatsAndTheirBounds) {
    ServerFixture f;
    writeFile(f.directory.path("xps"), "XPS-BYTES");
    writeFile(f.directory.path("pdf"), "PDF-BYTES!");
    const std::string xps = f.directory.path("xps");
    const std::string pdf = f.directory.path("pdf");
    // The PDF text is exactly 10 bytes and the XPS text 9, so both fit, and a declared length of
    // 11 is the smallest one refused. In that row the file still has 10 bytes: the declared length
    // alone decides.
    f.server->setMaxJobLength(10);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool accepted;        // the stream is taken
        const char* format;   // the job's format name
        const char* key;      // its one document, or null for none
        const char* text;
    } cases[] = {
        {"PS", {"--format", "PS", "--file", pdf}, true, "PS", "PS", "PDF-BYTES!"},
        {"XPS only", {"--format", "XPS", "--file", xps}, true, "XPS", "XPS", "XPS-BYTES"},
        {"unknown tag", {"--format", "ABC", "--file", pdf}, true, "UNDEFINED", nullptr, nullptr},
        {"length at the cap", {"--format", "PDF", "--file", pdf}, true, "PDF", "PDF", "PDF-BYTES!"},
        {"length above the cap", {"--format", "PDF", "--file", pdf, "--declared-length", "11"}, false, "", nullptr, nullptr},
        {"length far above the cap", {"--format", "PDF", "--declared-length", "4294967295"}, false, "", nullptr, nullptr},
    };
    // An unknown format is still a job, named "UNDEFINED" and holding no document. A refused
    // stream must leave the recorder's list as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = f.recorder->jobs.size();
        YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
        EXPECT_EQ(f.feed(connection.get(), driverStream(c.arguments), 7), c.accepted);
        ASSERT_EQ(f.recorder->jobs.size(), before + (c.accepted ? 1 : 0));
        if (!c.accepted)
            continue;
        VKVirtualPrinterJob* job = f.recorder->jobs.back().get();
        EXPECT_STREQ(YString::UTF8String(job->info()->format.get()), c.format);
        EXPECT_EQ(job->data()->count(), c.key ? 1u : 0u);
        if (c.key) {
            EXPECT_EQ(documentText(job, c.key), c.text);
        }
    }

    // "XDF": two documents whose lengths must add up to the data exactly.
    f.server->setMaxJobLength(VKVirtualPrinterServer::kDefaultMaxJobLength);
    // The true lengths are 9 and 10, together 19, which is why the cap of 10 had to be lifted. In
    // 64 bits, 18446744073709551615 + 10 wraps to 9, and 9 + 18446744073709551607 wraps to 0, so a
    // check on the plain sum could take a huge length for a small one. Lengths of 9 and 9 leave
    // one byte over, and that is refused too.
    struct XdfCase {
        const char* name;
        std::vector<std::string> lengths;
        bool accepted;
    } xdf[] = {
        {"exact", {}, true},
        {"XPS length past the end", {"--xdf-lengths", "100", "10"}, false},
        {"XPS length that wraps", {"--xdf-lengths", "18446744073709551615", "10"}, false},
        {"PDF length that wraps", {"--xdf-lengths", "9", "18446744073709551607"}, false},
        {"PDF length one short", {"--xdf-lengths", "9", "9"}, false},
    };
    for (const XdfCase& c : xdf) {
        SCOPED_TRACE(c.name);
        // Without the extra option the script writes the files' real lengths, which is the
        // accepted case.
        std::vector<std::string> arguments = {"--xdf", xps, pdf};
        arguments.insert(arguments.end(), c.lengths.begin(), c.lengths.end());
        const size_t before = f.recorder->jobs.size();
        YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
        EXPECT_EQ(f.feed(connection.get(), driverStream(arguments), 64), c.accepted);
        ASSERT_EQ(f.recorder->jobs.size(), before + (c.accepted ? 1 : 0));
        if (c.accepted) {
            VKVirtualPrinterJob* job = f.recorder->jobs.back().get();
            EXPECT_STREQ(YString::UTF8String(job->info()->format.get()), "XPS+PDF");
            EXPECT_EQ(documentText(job, "XPS"), "XPS-BYTES");
            EXPECT_EQ(documentText(job, "PDF"), "PDF-BYTES!");
        }
    }
}

TEST(VKVirtualPrinterConnection, HandshakesTagsAndLogStreams) {
    ServerFixture f;
    {
        SCOPED_TRACE("wrong versions: told to the error delegates, the handshake is tried again");
        // This stream begins with a handshake of its own, so it can follow a failed one on the
        // same connection.
        const Bytes good = driverStream({"--log", "after"});
        for (std::vector<std::string> wrong : {std::vector<std::string>{"--protocol", "3"},
                                               std::vector<std::string>{"--driver-version", "5"}}) {
            f.recorder->errors.clear();
            f.recorder->logs.clear();
            Bytes stream = driverStream(wrong);
            // driverStream passes its own version first; a later option wins.
            stream.resize(8);
            YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
            // A wrong version is not a refusal: the call returns true and the connection stays in
            // the handshake state.
            ASSERT_TRUE(connection->processBytes(stream.data(), stream.size()));
            EXPECT_EQ(connection->state(), VKVirtualPrinterConnection::kHandshake);
            ASSERT_EQ(f.recorder->errors.size(), 1u);
            // The numbers told are the protocol versions, received and expected. A wrong driver
            // version therefore arrives as 2 against 2, and a wrong protocol as 3 against 2.
            EXPECT_EQ(f.recorder->errors[0].first, wrong[0] == "--protocol" ? 3 : 2);
            EXPECT_EQ(f.recorder->errors[0].second, 2);
            ASSERT_TRUE(connection->processBytes(good.data(), good.size()));
            EXPECT_EQ(f.recorder->logs, std::vector<std::string>{"after"});
        }
    }
    {
        SCOPED_TRACE("an unknown tag is skipped; the next read's bytes are a tag again");
        f.recorder->logs.clear();
        Bytes stream = driverStream({"--tag-hex", "58595a00"});
        const Bytes log = driverStream({"--log", "x"});
        YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
        ASSERT_TRUE(connection->processBytes(stream.data(), stream.size()));
        EXPECT_EQ(connection->state(), VKVirtualPrinterConnection::kTag);
        // The handshake is already done on this connection, so the first 8 bytes are left out and
        // the read starts at the tag.
        ASSERT_TRUE(connection->processBytes(log.data() + 8, log.size() - 8));
        EXPECT_EQ(f.recorder->logs, std::vector<std::string>{"x"});
    }
    {
        SCOPED_TRACE("one log call per read; a tag alone gives an empty text");
        f.recorder->logs.clear();
        const Bytes stream = driverStream({"--log", "abcdef"});
        YSmartPtr<VKVirtualPrinterConnection> connection(new VKVirtualPrinterConnection(f.server.get(), nullptr));
        // 8 bytes of handshake and 4 of tag end this read just before the text; the next two reads
        // carry "abc" and "def".
        ASSERT_TRUE(connection->processBytes(stream.data(), 12));
        ASSERT_TRUE(connection->processBytes(stream.data() + 12, 3));
        ASSERT_TRUE(connection->processBytes(stream.data() + 15, 3));
        // Neither byte can occur in UTF-8. The text is then null, but the connection still accepts
        // the read.
        const Bytes invalid = {0xff, 0xfe};
        ASSERT_TRUE(connection->processBytes(invalid.data(), invalid.size()));
        EXPECT_EQ(f.recorder->logs, (std::vector<std::string>{"", "abc", "def", "<null>"}));
    }
}

TEST(VKVirtualPrinterServer, DriversOverTheSocket) {
    ServerFixture f;
    ASSERT_EQ(f.server->start(f.loop.get()), kYResultOK);
    // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that, so byte 0 is 0 and byte 256
    // is 1. A lost or repeated piece of 256 bytes would therefore show.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    writeFile(f.directory.path("big"), big);
    {
        SCOPED_TRACE("a job in one-byte sends, then the connection is closed");
        writeFile(f.directory.path("small"), "%PDF-1.4 small");
        const std::string out = f.drive({"--file", f.directory.path("small"), "--chunk", "1"});
        EXPECT_NE(out.find("CLOSED"), std::string::npos) << out;
        ASSERT_EQ(f.recorder->jobs.size(), 1u);
        EXPECT_EQ(documentText(f.recorder->jobs[0].get(), "PDF"), "%PDF-1.4 small");
        EXPECT_TRUE(ytest::runUntil(f.loop.get(), [&] { return f.server->connectionCount() == 0; }));
    }
    {
        SCOPED_TRACE("a larger job in odd pieces");
        (void)f.drive({"--file", f.directory.path("big"), "--chunk", "4099"});
        ASSERT_EQ(f.recorder->jobs.size(), 2u);
        // EXPECT_TRUE on the comparison keeps a failure from printing both 300000-byte strings.
        EXPECT_TRUE(documentText(f.recorder->jobs[1].get(), "PDF") == big);
    }
    {
        SCOPED_TRACE("jobs from 2 MiB on, read into a mapping of their own: a PDF, and an XDF cut in two");
        // One byte more than 2 MiB, 2097153 in all, puts the document itself past the size where
        // the separate mapping begins.
        std::string huge(2 * 1024 * 1024 + 1, '\0');
        for (size_t i = 0; i < huge.size(); ++i)
            huge[i] = static_cast<char>(i * 13 + i / 4093);
        writeFile(f.directory.path("huge"), huge);
        (void)f.drive({"--file", f.directory.path("huge"), "--chunk", "1000003"});
        ASSERT_EQ(f.recorder->jobs.size(), 3u);
        EXPECT_TRUE(documentText(f.recorder->jobs[2].get(), "PDF") == huge);
        (void)f.drive({"--xdf", f.directory.path("big"), f.directory.path("huge")});
        ASSERT_EQ(f.recorder->jobs.size(), 4u);
        EXPECT_TRUE(documentText(f.recorder->jobs[3].get(), "XPS") == big);
        EXPECT_TRUE(documentText(f.recorder->jobs[3].get(), "PDF") == huge);
        // Drops the two large jobs, so the counts below go on from 2.
        f.recorder->jobs.resize(2);
    }
    {
        SCOPED_TRACE("a job above the cap closes the connection without a job");
        // The cap is changed while the server runs and must be put back afterwards, since the
        // later blocks send the big file and expect other limits to decide.
        f.server->setMaxJobLength(1000);
        const std::string out = f.drive({"--file", f.directory.path("big")});
        EXPECT_NE(out.find("CLOSED"), std::string::npos);
        EXPECT_EQ(f.recorder->jobs.size(), 2u);
        f.server->setMaxJobLength(VKVirtualPrinterServer::kDefaultMaxJobLength);
    }
    {
        SCOPED_TRACE("the ninth connection at once is closed; the eight stay");
        // The script keeps eight connections open while it tries one more. The job count stays at
        // 2 because the extra connection is closed before its job is taken.
        const std::string out = f.drive({"--file", f.directory.path("big"), "--hold", "8"});
        EXPECT_NE(out.find("CLOSED"), std::string::npos) << out;
        for (int i = 0; i < 8; ++i)
            EXPECT_NE(out.find("HELD " + std::to_string(i) + " OPEN"), std::string::npos) << out;
        EXPECT_EQ(f.recorder->jobs.size(), 2u);
        // The script ended: its connections go, and the server takes jobs again.
        EXPECT_TRUE(ytest::runUntil(f.loop.get(), [&] { return f.server->connectionCount() == 0; }));
        (void)f.drive({"--file", f.directory.path("small")});
        EXPECT_EQ(f.recorder->jobs.size(), 3u);
    }
    if (ytest::requirePeer(access("/usr/bin/setpriv", X_OK) == 0, "setpriv")) {
        SCOPED_TRACE("another user's driver is closed unread, unless the system names that user");
        // The identity is changed before the script starts, so its socket belongs to user 65534
        // from the moment it connects.
        const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534",
                                                 "--clear-groups"};
        const std::string out = f.drive({"--file", f.directory.path("small")}, nobody);
        EXPECT_NE(out.find("CLOSED"), std::string::npos) << out;
        // "CLOSED" is also printed after a job that was taken, so only the unchanged count shows
        // that this one was not.
        EXPECT_EQ(f.recorder->jobs.size(), 3u);
        if (geteuid() != 65534) {
            // The list is changed on the running server and counts for the next connection,
            // without a restart.
            f.system->allowedUids = {65534};
            (void)f.drive({"--file", f.directory.path("small")}, nobody);
            EXPECT_EQ(f.recorder->jobs.size(), 4u);
        }
    }
}

// A driver that writes the end of its job and closes at once, while the server waits for data: the
// last bytes and the hang-up are seen together, and the bytes must still be read.
TEST(VKVirtualPrinterServer, ADriverThatClosesAtOnceLosesNothing) {
    ServerFixture f;
    ASSERT_EQ(f.server->start(f.loop.get()), kYResultOK);
    writeFile(f.directory.path("doc"), std::string(20000, 'd'));
    const Bytes stream = driverStream({"--file", f.directory.path("doc")});
    // A raw socket is used because the test has to decide when the last bytes and the close happen
    // relative to the loop's turns.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", f.system->socketPath.c_str());
    // The connect succeeds before the server accepts: the kernel queues it on the listening
    // socket, and the loop has not turned yet.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The 5000 bytes held back are all document data, so the server already knows the length and
    // is waiting for the rest.
    const size_t first = stream.size() - 5000;
    ASSERT_EQ(::send(fd, stream.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
    // Until the server has read all of it (nothing left unread in the socket), and a few passes more,
    // so that its next read found nothing and it waits for the socket.
    ASSERT_TRUE(ytest::runUntil(f.loop.get(), [&] {
        int unread = -1;
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }));
    for (int i = 0; i < 3; ++i)
        (void)f.loop->runWithTimeout(0.01);
    // The loop is not turned between this send and the close, so the server finds both at its next
    // wake-up.
    ASSERT_EQ(::send(fd, stream.data() + first, stream.size() - first, MSG_NOSIGNAL),
              static_cast<ssize_t>(stream.size() - first));
    ::close(fd);
    EXPECT_TRUE(ytest::runUntil(f.loop.get(), [&] { return f.server->connectionCount() == 0; }));
    ASSERT_EQ(f.recorder->jobs.size(), 1u);
    EXPECT_EQ(documentText(f.recorder->jobs[0].get(), "PDF"), std::string(20000, 'd'));
    f.server->stop();
}

// Two starts and one stop leave the server running and taking jobs; the second stop ends it.
TEST(VKVirtualPrinterServer, StartsAreCountedAndOnlyLocalSocketsListen) {
    ServerFixture f;
    ASSERT_EQ(f.server->start(f.loop.get()), kYResultOK);
    EXPECT_EQ(f.server->start(f.loop.get()), kYResultOK);
    f.server->stop();
    EXPECT_TRUE(f.server->isRunning());
    writeFile(f.directory.path("small"), "%PDF");
    (void)f.drive({"--file", f.directory.path("small")});
    EXPECT_EQ(f.recorder->jobs.size(), 1u);
    f.server->stop();
    EXPECT_FALSE(f.server->isRunning());

    // A TCP listener is refused: the server serves local drivers only.
    YSmartPtr<FakePrinterSystem> tcp(new FakePrinterSystem());
    tcp->tcp = true;
    f.server->setSystem(tcp.get());
    // With no listening socket set, the next start depends on the system given just above.
    f.server->setListeningSocket(nullptr);
    EXPECT_EQ(f.server->start(f.loop.get()), kYResultFail);
    // A failed start is not counted, so no stop is owed for it.
    EXPECT_FALSE(f.server->isRunning());
    // Without a system, or when it hands over no socket.
    f.server->setSystem(nullptr);
    EXPECT_EQ(f.server->start(f.loop.get()), kYResultFail);
}

}  // namespace
