#include "Engine/VKP/FT/VKPFileServerSession.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <string>
#include <vector>

#include "VKPFileServerTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace ftest;

namespace {

constexpr int64_t kSession = 7;
// 2000-01-01 00:00 UTC, in milliseconds since 2001-01-01.
constexpr int64_t kOldDate = -int64_t{366} * 86400 * 1000;
// A file large enough to be written behind the reader.
constexpr size_t kLarge = 3 * 1024 * 1024 + 12345;

// Bytes that differ from block to block, so that data written twice or out of order shows.
std::string pattern(size_t length, int seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 12) * 7 + seed) & 0xff);
    return bytes;
}

VKPFileAttributes attributes(uint32_t permissions, int64_t modified = kOldDate) {
    VKPFileAttributes block;
    block.setDate(1, modified);
    block.setDate(3, modified);
    if (permissions)
        block.setPermissions(permissions);
    return block;
}

// Session messages for a channel of its own (a second module, one in a child process).
void startIn(Channel& channel, int64_t id, const std::string& folder) {
    auto message = request<VKPFileMessageStartReceive>(id);
    message.path = folder;
    channel.send(message);
}
void announceFile(Channel& channel, int64_t id, const std::string& name, size_t size) {
    auto item = request<VKPFileMessageCreateItem>(id);
    item.kind = kVKPFileItemFile;
    item.name = name;
    item.size = static_cast<int64_t>(size);
    channel.send(item);
}
void sendData(Channel& channel, int64_t id, const char* bytes, size_t length) {
    auto message = request<VKPFileMessageFileData>(id);
    message.bytes = reinterpret_cast<const uint8_t*>(bytes);
    message.length = static_cast<int64_t>(length);
    channel.send(message);
}

class ReceiveSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.valid());
        home = tmp / "home";
        target = home + "/in";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0755), 0);
        tmp.write("outside/secret", "keep");
        channel.setShares({VKPFileServerShare::make("Home", home, 27)});
    }

    void start(int64_t id = kSession, const std::string& path = std::string()) {
        auto message = request<VKPFileMessageStartReceive>(id);
        message.path = path.empty() ? target : path;
        channel.send(message);
    }
    void file(const std::string& name, int64_t size, const VKPFileAttributes& block = attributes(0644)) {
        auto item = request<VKPFileMessageCreateItem>(kSession);
        item.kind = kVKPFileItemFile;
        item.name = name;
        item.size = size;
        item.attributes = block;
        channel.send(item);
    }
    void link(const std::string& name, const std::string& destination) {
        auto item = request<VKPFileMessageCreateItem>(kSession);
        item.kind = kVKPFileItemLink;
        item.name = name;
        item.linkTarget = destination;
        item.attributes = attributes(0);
        channel.send(item);
    }
    void folder(const std::string& name, const VKPFileAttributes& block = attributes(0755)) {
        auto item = request<VKPFileMessageCreateItem>(kSession);
        item.kind = kVKPFileItemFolder;
        item.name = name;
        item.attributes = block;
        channel.send(item);
    }
    void data(const std::string& bytes) {
        auto message = request<VKPFileMessageFileData>(kSession);
        message.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
        message.length = static_cast<int64_t>(bytes.size());
        channel.send(message);
    }
    // The bytes as data messages whose sizes cycle through `pieces`.
    void dataInPieces(const std::string& bytes, const std::vector<size_t>& pieces) {
        for (size_t done = 0, i = 0; done < bytes.size(); ++i) {
            const size_t n = std::min(pieces[i % pieces.size()], bytes.size() - done);
            data(bytes.substr(done, n));
            done += n;
        }
    }
    void up() { channel.send(request<VKPFileMessageLevelUp>(kSession)); }
    void finish() { channel.send(request<VKPFileMessageSessionFinished>(kSession)); }
    void cancel() { channel.sendRaw({kVKPFileCancelSession, static_cast<uint8_t>(kSession << 1)}); }

    // The one status since the last look.
    VKPFileMessageStatus status() {
        std::vector<Reply> fresh = channel.take();
        EXPECT_EQ(fresh.size(), 1u);
        if (fresh.empty())
            return VKPFileMessageStatus();
        EXPECT_EQ(fresh.back().id, kSession);
        return fresh.back().status();
    }
    void expectSilence() { EXPECT_TRUE(channel.take().empty()); }

    ytest::TemporaryDirectory tmp{"c35-recv"};
    std::string home;
    std::string target;
    Channel channel;
};

}  // namespace

// A tree with nested, empty and read-only folders, empty and large files, every kind of link and
// special modes: everything arrives, with masked modes and the sent dates.
TEST_F(ReceiveSession, Tree) {
    const mode_t mask = processUmask();
    start();
    auto stats = request<VKPFileMessageSessionStats>(kSession);
    stats.counts = {200010, 4, 0, 4, 4};
    channel.send(stats);
    folder("ro", attributes(0555));
    file("a", 10, attributes(0600));
    data("0123");
    data("456789");
    folder("nested");
    folder("empty");
    up();
    up();
    up();
    file("e", 0, attributes(0666));
    const std::string big(200000, 'z');
    file("big", static_cast<int64_t>(big.size()), attributes(04755));
    for (size_t offset = 0; offset < big.size(); offset += 65536)
        data(big.substr(offset, 65536));
    link("rel", "ro/a");
    link("abs", "/etc/passwd");
    link("dangling", "nowhere");
    link("tofolder", "ro");
    finish();
    const VKPFileMessageStatus finished = status();
    EXPECT_EQ(finished.code, 0);
    EXPECT_FALSE(finished.path.has_value());

    EXPECT_EQ(readFile(target + "/ro/a"), "0123456789");
    EXPECT_EQ(readFile(target + "/big"), big);
    EXPECT_EQ(readFile(target + "/e"), "");
    EXPECT_TRUE(exists(target + "/ro/nested/empty"));
    const struct {
        const char* path;
        mode_t mode;
    } kModes[] = {
        {"ro", 0555}, {"ro/a", 0600}, {"ro/nested", 0755}, {"ro/nested/empty", 0755}, {"e", 0666}, {"big", 04755},
    };
    for (const auto& row : kModes) {
        SCOPED_TRACE(row.path);
        struct stat info {};
        ASSERT_EQ(lstat((target + "/" + row.path).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode & 0777 & ~mask);
        EXPECT_EQ(info.st_mtim.tv_sec, kOldDate / 1000 + VKPFileAttributes::kUnixToReferenceSeconds);
    }
    const struct {
        const char* name;
        const char* destination;
    } kLinks[] = {{"rel", "ro/a"}, {"abs", "/etc/passwd"}, {"dangling", "nowhere"}, {"tofolder", "ro"}};
    for (const auto& row : kLinks) {
        SCOPED_TRACE(row.name);
        char buffer[256] = {};
        ASSERT_GT(readlink((target + "/" + row.name).c_str(), buffer, sizeof buffer - 1), 0);
        EXPECT_STREQ(buffer, row.destination);
        struct stat info {};
        ASSERT_EQ(lstat((target + "/" + row.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, kOldDate / 1000 + VKPFileAttributes::kUnixToReferenceSeconds);
    }
    // The session is gone.
    finish();
    EXPECT_EQ(status().code, -12);
}

// Names that must not become items: answered -1 without a path, the session fails, and its later
// messages (a finish included) are dropped.
TEST_F(ReceiveSession, BadNames) {
    const std::string kNames[] = {"..", ".", "a/b", "/abs", "   ", "\t\r\n", "", std::string("x\0y", 3)};
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        start();
        expectSilence();
        file(name, 1);
        const VKPFileMessageStatus failed = status();
        EXPECT_EQ(failed.code, -1);
        EXPECT_FALSE(failed.path.has_value());
        file("fine", 1);
        data("x");
        finish();
        expectSilence();
        EXPECT_TRUE(names(target).empty());
        cancel();
        EXPECT_EQ(status().code, -14);
    }
    // Names with inner blanks, three dots or a leading blank before a dot are fine.
    start();
    for (const char* name : {"a b", "...", ". x", " ."})
        file(name, 0);
    finish();
    EXPECT_EQ(status().code, 0);
    EXPECT_EQ(names(target), (std::vector<std::string>{" .", ". x", "...", "a b"}));
}

// Links are never followed: an existing name, a dangling link included, is -8 with the full path,
// and nothing outside the target changes.
TEST_F(ReceiveSession, LinksAreNotFollowed) {
    const struct {
        const char* name;
        const char* linkTo;  // the first item: a link
        uint8_t second;      // then an item of this kind under the same name
    } kCases[] = {
        {"file over a link to an outside folder", "outside", kVKPFileItemFile},
        {"folder over a link to an outside folder", "outside", kVKPFileItemFolder},
        {"file over a dangling link", "outside/created", kVKPFileItemFile},
        {"file over a link to an outside file", "outside/secret", kVKPFileItemFile},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        const std::string session = home + "/" + std::to_string(&row - kCases);
        ASSERT_EQ(mkdir(session.c_str(), 0755), 0);
        start(kSession, session);
        link("l", tmp / row.linkTo);
        expectSilence();
        if (row.second == kVKPFileItemFile)
            file("l", 4);
        else
            folder("l");
        const VKPFileMessageStatus failed = status();
        EXPECT_EQ(failed.code, -8);
        EXPECT_EQ(failed.path, session + "/l");
        data("evil");
        expectSilence();
        EXPECT_EQ(names(tmp / "outside"), std::vector<std::string>{"secret"});
        EXPECT_EQ(readFile(tmp / "outside/secret"), "keep");
        cancel();
        EXPECT_EQ(status().code, -14);
    }
}

// A folder of the session swapped for a link to the outside while the session is inside it: the
// next file still lands in the folder that was made, not behind the link.
TEST_F(ReceiveSession, FolderSwappedForALink) {
    start();
    folder("d");
    expectSilence();
    ASSERT_EQ(rename((target + "/d").c_str(), (target + "/moved").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (target + "/d").c_str()), 0);
    file("f", 3);
    data("abc");
    up();
    finish();
    EXPECT_EQ(status().code, 0);
    EXPECT_EQ(names(tmp / "outside"), std::vector<std::string>{"secret"});
    EXPECT_EQ(readFile(target + "/moved/f"), "abc");
}

TEST_F(ReceiveSession, Failures) {
    // LevelUp at depth 0: -4 with the target, and the finish that follows is ignored.
    start();
    up();
    VKPFileMessageStatus failed = status();
    EXPECT_EQ(failed.code, -4);
    EXPECT_EQ(failed.path, target);
    finish();
    expectSilence();
    cancel();
    EXPECT_EQ(status().code, -14);

    // Data with no open file: -9 with the current folder.
    start();
    folder("sub");
    data("x");
    failed = status();
    EXPECT_EQ(failed.code, -9);
    EXPECT_EQ(failed.path, target + "/sub");
    cancel();
    EXPECT_EQ(status().code, -14);

    // A negative size.
    start();
    file("neg", -1);
    EXPECT_EQ(status().code, -5);
    cancel();
    status();

    // Outside a share, a missing target, an unknown session.
    start(kSession, tmp / "outside");
    failed = status();
    EXPECT_EQ(failed.code, -4);
    EXPECT_EQ(failed.path, tmp / "outside");
    start(kSession, home + "/missing");
    EXPECT_EQ(status().code, -9);
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(kind);
        switch (kind) {
        case 0: file("x", 1); break;
        case 1: data("x"); break;
        case 2: up(); break;
        case 3: finish(); break;
        case 4: cancel(); break;
        }
        failed = status();
        EXPECT_EQ(failed.code, -12);
        EXPECT_FALSE(failed.path.has_value());
    }
}

// What stays when a session ends early: a finish over a short file reports it and removes it, a
// cancel removes the file being written, complete files (an empty one too) are kept.
TEST_F(ReceiveSession, EndingEarly) {
    start();
    file("done", 2);
    data("ok");
    file("short", 10);
    data("1234");
    finish();
    VKPFileMessageStatus failed = status();
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.path, target + "/short");
    EXPECT_EQ(names(target), std::vector<std::string>{"done"});
    finish();
    EXPECT_EQ(status().code, -12);

    start();
    file("empty", 0);
    file("half", 10);
    data("12345");
    cancel();
    EXPECT_EQ(status().code, -14);
    EXPECT_EQ(names(target), (std::vector<std::string>{"done", "empty"}));
    cancel();
    EXPECT_EQ(status().code, -12);

    // The viewer's status ends a session without an answer.
    start();
    file("viewer", 10);
    data("1");
    auto report = request<VKPFileMessageStatus>(kSession);
    report.code = -14;
    channel.send(report);
    expectSilence();
    EXPECT_EQ(names(target), (std::vector<std::string>{"done", "empty"}));
    data("2");
    EXPECT_EQ(status().code, -12);

    // Data beyond the announced size keeps the file open until the next item.
    start();
    file("long", 2);
    data("abc");
    file("next", 1);
    data("n");
    finish();
    EXPECT_EQ(status().code, 0);
    EXPECT_EQ(readFile(target + "/long"), "abc");
}

// Nesting is bounded (each folder entered holds a descriptor): one level too deep is -5.
TEST_F(ReceiveSession, DepthLimit) {
    start();
    for (size_t level = 0; level < VKPFileServerSession::kMaxDepth; ++level)
        folder("d");
    expectSilence();
    folder("d");
    EXPECT_EQ(status().code, -5);
}

TEST_F(ReceiveSession, SessionLimit) {
    for (int64_t id = 1; id <= VKPFileServer::kMaxReceiveSessions; ++id)
        start(id);
    expectSilence();
    start(VKPFileServer::kMaxReceiveSessions + 1);
    std::vector<Reply> fresh = channel.take();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].status().code, -1);
    // Restarting a live id replaces it and needs no room.
    start(1);
    expectSilence();
}

// Large files go through the module's file writer: their bytes arrive whole and in order whatever
// the pieces (across its blocks, one file after another), the mode is set once the last byte is
// on disk, and the next item, a level up or the finish comes after them.
TEST_F(ReceiveSession, LargeFiles) {
    const mode_t mask = processUmask();
    const std::string first = pattern(kLarge, 1);
    const std::string second = pattern(VKPFileServerSession::kWriteBehindBytes, 2);
    start();
    folder("sub");
    file("first", static_cast<int64_t>(first.size()), attributes(0640));
    dataInPieces(first, {65536 + 10, 1, 70000, 2 * 524288 + 3});
    file("second", static_cast<int64_t>(second.size()), attributes(0604));
    dataInPieces(second, {65536});
    file("small", 3);
    data("abc");
    up();
    // Beyond its size a large file takes the rest after what is queued, and stays open.
    file("long", static_cast<int64_t>(second.size()));
    data(second.substr(0, second.size() - 10));
    data(second.substr(second.size() - 10) + "tail");
    finish();
    EXPECT_EQ(status().code, 0);
    EXPECT_TRUE(readFile(target + "/sub/first") == first);
    EXPECT_TRUE(readFile(target + "/sub/second") == second);
    EXPECT_EQ(readFile(target + "/sub/small"), "abc");
    EXPECT_TRUE(readFile(target + "/long") == second + "tail");
    struct stat info {};
    ASSERT_EQ(stat((target + "/sub/first").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640 & ~mask);

    // Two sessions at once: the second writes on the reader while the first holds the writer.
    start();
    file("a", static_cast<int64_t>(first.size()));
    startIn(channel, kSession + 1, target + "/sub");
    announceFile(channel, kSession + 1, "b", second.size());
    for (size_t done = 0; done < first.size(); done += 65536) {
        data(first.substr(done, 65536));
        if (done < second.size())
            sendData(channel, kSession + 1, second.data() + done, std::min<size_t>(65536, second.size() - done));
    }
    finish();
    channel.send(request<VKPFileMessageSessionFinished>(kSession + 1));
    EXPECT_EQ(channel.take().size(), 2u);
    EXPECT_TRUE(readFile(target + "/a") == first);
    EXPECT_TRUE(readFile(target + "/sub/b") == second);
    ASSERT_EQ(stat((target + "/sub/second").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604 & ~mask);
}

// A large file cut short: a cancel removes it with its queued data unwritten, a finish reports and
// removes it, and a module that goes away keeps it with every byte that came.
TEST_F(ReceiveSession, LargeFileEndingEarly) {
    const std::string bytes = pattern(kLarge, 3);
    const std::string half = bytes.substr(0, kLarge / 2);
    start();
    file("cancelled", static_cast<int64_t>(kLarge));
    dataInPieces(half, {65536});
    cancel();
    EXPECT_EQ(status().code, -14);
    EXPECT_FALSE(exists(target + "/cancelled"));

    start();
    file("finished", static_cast<int64_t>(kLarge));
    dataInPieces(half, {65536});
    finish();
    VKPFileMessageStatus failed = status();
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.path, target + "/finished");
    EXPECT_FALSE(exists(target + "/finished"));

    {
        Channel other;
        other.setShares({VKPFileServerShare::make("Home", home, 27)});
        startIn(other, kSession, target);
        announceFile(other, kSession, "kept", kLarge);
        sendData(other, kSession, half.data(), half.size());
        EXPECT_TRUE(other.take().empty());
    }
    EXPECT_TRUE(readFile(target + "/kept") == half);
}

// A write that fails behind the reader (the file-size limit here) is answered once, with the
// current folder, by the next message of the session; the rest of the file is dropped and the
// session is failed like after a failed write on the reader.
TEST_F(ReceiveSession, LargeFileWriteFails) {
    const std::string bytes = pattern(4 * 1024 * 1024, 4);
    const ytest::ChildRun run = ytest::runInChild(
        [&](std::string& report) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {1024 * 1024 + 4096, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            Channel child;
            child.setShares({VKPFileServerShare::make("Home", home, 27)});
            startIn(child, kSession, target);
            announceFile(child, kSession, "limited", bytes.size());
            for (size_t done = 0; done < bytes.size(); done += 65536)
                sendData(child, kSession, bytes.data() + done, 65536);
            child.send(request<VKPFileMessageSessionFinished>(kSession));
            for (const Reply& reply : child.take()) {
                const VKPFileMessageStatus answered = reply.status();
                report += std::to_string(answered.code) + " " + answered.path.value_or("(none)") + "\n";
            }
            struct stat info {};
            if (stat((target + "/limited").c_str(), &info) != 0 || static_cast<rlim_t>(info.st_size) > limit.rlim_cur)
                return 3;
            return 0;
        },
        30);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, "-1 " + target + "\n");
}
