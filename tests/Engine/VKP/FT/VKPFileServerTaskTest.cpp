/*
 * Runs send sessions, path statistics and icon requests against the file server module through a
 * test channel, and checks the order, contents and status codes of its answers. A test sends a
 * request under an id of its own, waits for the end of that id, and filters the channel's growing
 * list of replies down to it. Answers of several tasks may interleave there, so order is checked
 * within one id only. Real files under a temporary home, the single share, supply the data. Two
 * tests use a channel of their own that pretends to be full, to see a session wait for room.
 */
#include "Engine/VKP/FT/VKPFileServerTask.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VKPFileServerTestSupport.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace ftest;

namespace {

// Keeps the order of arrival, so the result is the message sequence of one session even when
// others were writing to the channel at the same time.
std::vector<Reply> repliesFor(const std::vector<Reply>& replies, int64_t id) {
    std::vector<Reply> selected;
    for (const Reply& reply : replies) {
        if (reply.id == id)
            selected.push_back(reply);
    }
    return selected;
}

std::vector<uint8_t> typesOf(const std::vector<Reply>& replies) {
    std::vector<uint8_t> types;
    for (const Reply& reply : replies)
        types.push_back(reply.type);
    return types;
}

// The fixture gives each test a fresh home folder and a module that shares just that folder. A
// path such as tmp / "elsewhere" therefore lies outside every share without needing to exist.
class VKPFileServerTasks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.valid());
        home = tmp / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        // The share has to be set before a request is sent: paths are checked against it, and a
        // path outside is answered with -4.
        channel.setShares({VKPFileServerShare::make("Home", home, 27)});
    }

    void startSend(int64_t id, const std::vector<std::string>& paths) {
        auto message = request<VKPFileMessageStartSend>(id);
        message.paths = paths;
        channel.send(message);
    }
    // Blocks until the session has ended, with finished or with a status. Use a new id for each
    // call in a test: the channel keeps earlier replies, so a reused id would mix two sessions in
    // the result.
    std::vector<Reply> send(int64_t id, const std::vector<std::string>& paths) {
        startSend(id, paths);
        return repliesFor(channel.waitForEnd(id), id);
    }

    // Declared before the channel, so it is destroyed after it: the module goes away while the
    // folder it works in still exists.
    ytest::TemporaryDirectory tmp{"c35-task"};
    std::string home;
    Channel channel;
};

// Short names let a whole session be written as one list. Statistics come first, then the items, a
// file's data right after its item, a level up after a folder's children, and finished at the end.
constexpr uint8_t kStats = kVKPFileSessionStats;
constexpr uint8_t kItem = kVKPFileCreateItem;
constexpr uint8_t kData = kVKPFileFileData;
constexpr uint8_t kUp = kVKPFileLevelUp;
constexpr uint8_t kFinished = kVKPFileSessionFinished;

}  // namespace

TEST_F(VKPFileServerTasks, SendShapes) {
    tmp.write("home/empty", "");
    tmp.write("home/big", std::string(200000, 'b'));
    ASSERT_EQ(mkdir((home + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/withlink").c_str(), 0755), 0);
    // The target is relative to the link's own folder. It must later arrive as this same text, not
    // resolved to a full path.
    ASSERT_EQ(symlink("../folder", (home + "/withlink/l").c_str()), 0);
    ASSERT_EQ(mkfifo((home + "/withlink/fifo").c_str(), 0600), 0);

    std::vector<Reply> replies = send(1, {home + "/empty"});
    ASSERT_EQ(typesOf(replies), (Bytes{kStats, kItem, kFinished}));
    // The counts start with bytes and files; the fourth is folders and the fifth links. An empty
    // file thus gives 0 bytes and 1 file, and it has no data message at all.
    EXPECT_EQ(replies[0].as<VKPFileMessageSessionStats>().counts, (VKPFileMessageCounts{0, 1, 0, 0, 0}));
    auto item = replies[1].as<VKPFileMessageCreateItem>();
    EXPECT_EQ(item.kind, kVKPFileItemFile);
    EXPECT_EQ(item.name, "empty");
    EXPECT_EQ(item.size, 0);

    replies = send(2, {home + "/folder"});
    // The level up is sent for an empty folder too, since the receiver has entered it on the item
    // and must leave it again.
    ASSERT_EQ(typesOf(replies), (Bytes{kStats, kItem, kUp, kFinished}));
    EXPECT_EQ(replies[0].as<VKPFileMessageSessionStats>().counts, (VKPFileMessageCounts{0, 0, 0, 1, 0}));
    EXPECT_EQ(replies[1].as<VKPFileMessageCreateItem>().kind, kVKPFileItemFolder);

    replies = send(3, {home + "/big"});
    ASSERT_EQ(typesOf(replies), (Bytes{kStats, kItem, kData, kData, kData, kData, kFinished}));
    // 200,000 bytes are three full messages of 65,536, which make 196,608, and a last one with the
    // remaining 3,392.
    const int64_t kChunks[] = {65536, 65536, 65536, 3392};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(replies[2 + i].as<VKPFileMessageFileData>().length, kChunks[i]);

    // Over several reads of the session's read block, the last one short: the bytes in order.
    std::string odd(600000, '\0');
    // i * 7 alone repeats every 256 bytes, so all 65,536-byte messages would look alike. Adding i
    // >> 16 shifts each by one: byte 0 is 0 and byte 65,536 is 1. A swapped or repeated message
    // then changes the result.
    for (size_t i = 0; i < odd.size(); ++i)
        odd[i] = static_cast<char>(i * 7 + (i >> 16));
    tmp.write("home/odd", odd);
    replies = send(5, {home + "/odd"});
    // Statistics and item, ten data messages, finished. Nine full messages carry 589,824 bytes,
    // which leaves 10,176 for the tenth, at index 11.
    ASSERT_EQ(replies.size(), 2u + 10u + 1u);
    std::string got;
    for (size_t i = 2; i < 12; ++i) {
        ASSERT_EQ(replies[i].type, kData);
        const auto data = replies[i].as<VKPFileMessageFileData>();
        EXPECT_EQ(data.length, i < 11 ? 65536 : 10176);
        got.append(reinterpret_cast<const char*>(data.bytes), static_cast<size_t>(data.length));
    }
    // Compared as a bool so that a mismatch does not print two strings of 600,000 bytes.
    EXPECT_TRUE(got == odd);
    EXPECT_EQ(replies.back().type, kFinished);

    // A link to a folder goes as a link; a FIFO goes as an empty file and is never opened.
    replies = send(4, {home + "/withlink"});
    ASSERT_EQ(typesOf(replies), (Bytes{kStats, kItem, kItem, kItem, kUp, kFinished}));
    // The order in which a folder lists its entries is not fixed, so the two children are looked
    // up by name. Index 1 is the folder itself.
    std::map<std::string, VKPFileMessageCreateItem> items;
    for (int i = 2; i <= 3; ++i) {
        auto child = replies[i].as<VKPFileMessageCreateItem>();
        items[child.name.value_or("")] = child;
    }
    EXPECT_EQ(items["l"].kind, kVKPFileItemLink);
    EXPECT_EQ(items["l"].linkTarget, "../folder");
    EXPECT_EQ(items["fifo"].kind, kVKPFileItemFile);
    EXPECT_EQ(items["fifo"].size, 0);
}

// A refused send consists of one status that carries the path at fault, with no statistics or
// items before it.
TEST_F(VKPFileServerTasks, SendRefusals) {
    tmp.write("home/a", "a");
    // The second path is outside every share: its status alone, no statistics.
    std::vector<Reply> replies = send(1, {home + "/a", tmp / "elsewhere"});
    // The first path is fine and still nothing of it is sent: all paths are checked before the
    // session starts to answer.
    ASSERT_EQ(typesOf(replies), Bytes{kVKPFileStatus});
    EXPECT_EQ(replies[0].status().code, -4);
    EXPECT_EQ(replies[0].status().path, tmp / "elsewhere");

    replies = send(2, {home + "/missing"});
    ASSERT_EQ(typesOf(replies), Bytes{kVKPFileStatus});
    EXPECT_EQ(replies[0].status().code, -1);
    EXPECT_EQ(replies[0].status().path, home + "/missing");

    replies = send(3, {std::string("relative")});
    ASSERT_EQ(typesOf(replies), Bytes{kVKPFileStatus});
    EXPECT_EQ(replies[0].status().code, -5);
}

// A tree sent by one session and the same messages fed back as a receive session elsewhere give
// the same tree: contents, links as they were, masked modes and modification times.
TEST_F(VKPFileServerTasks, TreeRoundTrip) {
    const std::string src = home + "/src/tree";
    ASSERT_EQ(system(("mkdir -p " + src + "/nested/deeper " + src + "/empty " + src + "/ro").c_str()), 0);
    tmp.write("home/src/tree/nested/deeper/f", "deep");
    tmp.write("home/src/tree/zero", "");
    tmp.write("home/src/tree/big", std::string(200000, 'q'));
    tmp.write("home/src/tree/ro/inside", "r");
    tmp.write("home/src/tree/private", "p");
    tmp.write("home/src/tree/suid", "s");
    tmp.write("home/src/tree/open", "o");
    ASSERT_EQ(symlink("nested/deeper/f", (src + "/rel").c_str()), 0);
    ASSERT_EQ(symlink("/etc/hostname", (src + "/abs").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (src + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("nested", (src + "/tofolder").c_str()), 0);
    ASSERT_EQ(chmod((src + "/private").c_str(), 0600), 0);
    ASSERT_EQ(chmod((src + "/suid").c_str(), 04755), 0);
    ASSERT_EQ(chmod((src + "/open").c_str(), 0666), 0);
    // -h dates the links themselves rather than their targets; two of the targets lie outside the
    // tree or do not exist. All items are in place by now, as adding one later would change its
    // folder's time. The chmod that follows leaves modification times alone.
    ASSERT_EQ(system(("touch -h -d '2001-02-03 04:05:06' $(find " + src + " -depth)").c_str()), 0);
    ASSERT_EQ(chmod((src + "/ro").c_str(), 0555), 0);

    std::vector<Reply> sent = send(5, {src});
    ASSERT_EQ(sent.back().type, kFinished);

    // The receive target must exist before the session starts, a missing one is refused. It lies
    // inside the share for the same reason.
    ASSERT_EQ(mkdir((home + "/dst").c_str(), 0755), 0);
    auto startReceive = request<VKPFileMessageStartReceive>(9);
    startReceive.path = home + "/dst";
    channel.send(startReceive);
    for (const Reply& reply : sent) {
        // A message starts with its type and its id; the id is written doubled, so 9 becomes 18
        // and fits one byte. The body follows the id and is reused unchanged, which moves the sent
        // session to id 9.
        Bytes message = {reply.type, 9 << 1};
        message.insert(message.end(), reply.body.begin(), reply.body.end());
        channel.sendRaw(message);
    }
    // Read without waiting, because a receive session is handled as its messages are sent. The one
    // answer belongs to the finish; an item that failed would have put its own error code here.
    std::vector<Reply> answers = repliesFor(channel.replies(), 9);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status().code, 0);

    // This compares names, contents and link targets, but neither modes nor times, which the loop
    // below checks. --no-dereference matters for the dangling link, which cannot be followed.
    EXPECT_EQ(system(("diff -r --no-dereference " + src + " " + home + "/dst/tree").c_str()), 0);
    const mode_t mask = processUmask();
    // The list is kept outside the tree, or find would report it as an item.
    const std::string list = tmp / "list";
    ASSERT_EQ(system(("cd " + src + " && find . > " + list).c_str()), 0);
    const std::string all = readFile(list);
    size_t begin = 0;
    int checked = 0;
    while (begin < all.size()) {
        // find ends each name with a newline, so one is found for every entry, the last included.
        // The first entry is ".", the tree folder itself.
        const size_t end = all.find('\n', begin);
        const std::string relative = all.substr(begin, end - begin);
        begin = end + 1;
        SCOPED_TRACE(relative);
        struct stat original {};
        struct stat copy {};
        ASSERT_EQ(lstat((src + "/" + relative).c_str(), &original), 0);
        ASSERT_EQ(lstat((home + "/dst/tree/" + relative).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mode & S_IFMT, original.st_mode & S_IFMT);
        // A link's own mode is not carried over, so it is left out. For the others the special
        // bits are dropped and the umask applies: with a umask of 022, 04755 arrives as 0755 and
        // 0666 as 0644.
        if (!S_ISLNK(original.st_mode)) {
            EXPECT_EQ(copy.st_mode & 07777, original.st_mode & 0777 & ~mask);
        }
        // Making a child changes its folder's time, so this holds for folders only if their date
        // is set after their contents are written. Whole seconds are compared.
        EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
        ++checked;
    }
    EXPECT_EQ(checked, 16);  // the tree itself and its 15 items
    // Both folders get their write permission back, since an ordinary user could not delete the
    // file inside them during cleanup. This has to come after the mode checks.
    chmod((src + "/ro").c_str(), 0755);
    chmod((home + "/dst/tree/ro").c_str(), 0755);
}

// A send session held by a full channel: it waits for room without queueing more, a cancel in
// that wait is answered -14 and the session sends nothing more; stop ends a waiting session.
TEST_F(VKPFileServerTasks, SendWaitsForRoom) {
    tmp.write("home/large", std::string(4 << 20, 'L'));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "cancel" : "stop");
        Channel held;
        held.setShares({VKPFileServerShare::make("Home", home, 27)});
        // The channel now claims 1 GiB queued, far above the module's bound, so no file data can
        // go out.
        held.stream->setHold(uint64_t{1} << 30);
        auto message = request<VKPFileMessageStartSend>(11);
        message.paths = {home + "/large"};
        held.send(message);
        // A query means the session has asked for room, so it has passed the item and is waiting.
        // Cancelling earlier could hit it before the statistics were sent.
        ASSERT_TRUE(held.stream->waitFor([](const Bytes&, int queries) { return queries > 0; }));
        // Statistics and the item only: the first chunk waits for room.
        EXPECT_LT(held.stream->bytes().size(), 1024u);
        if (round == 0) {
            held.sendRaw({kVKPFileCancelSession, 11 << 1});
            // The replies are read after the stop, so anything the session sent after its cancel
            // would show up in the list.
            held.module->stop();
            std::vector<Reply> replies = repliesFor(held.replies(), 11);
            ASSERT_EQ(typesOf(replies), (Bytes{kStats, kItem, kVKPFileStatus}));
            EXPECT_EQ(replies.back().status().code, -14);
        } else {
            held.module->stop();
            EXPECT_EQ(typesOf(repliesFor(held.replies(), 11)), (Bytes{kStats, kItem}));
        }
    }
}

// A channel that drains nothing, 100,000 bytes queued already: each file-data message goes out
// only while the channel holds 512 KiB at most before it, also inside one read of several
// messages, and then the session waits.
TEST_F(VKPFileServerTasks, SendHoldsEveryMessageToTheBound) {
    tmp.write("home/large", std::string(2 << 20, 'L'));
    constexpr uint64_t kHeld = 100000;
    Channel held;
    held.setShares({VKPFileServerShare::make("Home", home, 27)});
    held.stream->setHold(kHeld);
    // Written bytes now add to the held 100,000. With a bound of 524,288 there is room for 424,288
    // more, so the seventh message of 65,536 bytes still starts below the bound and takes the
    // total over it.
    held.stream->setCountsWrites(true);
    auto message = request<VKPFileMessageStartSend>(12);
    message.paths = {home + "/large"};
    held.send(message);
    // Where each data message starts in the written bytes.
    auto dataOffsets = [](const Bytes& bytes) {
        std::vector<uint64_t> offsets;
        for (uint64_t offset = 0; offset < bytes.size();) {
            YReadByteBuffer reader(bytes.data() + offset, bytes.size() - offset);
            int64_t length = 0;
            if (reader.readVarint(&length) != kYResultOK ||
                reader.remaining() < static_cast<uint64_t>(length))
                break;
            if (bytes[offset + reader.position()] == kData)
                offsets.push_back(offset);
            offset += reader.position() + static_cast<uint64_t>(length);
        }
        return offsets;
    };
    int queries = 0;
    ASSERT_TRUE(held.stream->waitFor([&](const Bytes& bytes, int count) {
        queries = count;
        return kHeld + bytes.size() > VKPFileServer::kMaxQueuedBytes;
    }));
    // Three more room checks: the session is waiting, and sends nothing meanwhile.
    ASSERT_TRUE(held.stream->waitFor([&](const Bytes&, int count) { return count >= queries + 3; }));
    const Bytes bytes = held.stream->bytes();
    const std::vector<uint64_t> offsets = dataOffsets(bytes);
    ASSERT_FALSE(offsets.empty());
    // Checking the last offset covers the earlier ones, because the total only grows.
    EXPECT_LE(kHeld + offsets.back(), VKPFileServer::kMaxQueuedBytes) << "the last message had no room";
    EXPECT_GT(kHeld + bytes.size(), VKPFileServer::kMaxQueuedBytes);
    held.module->stop();
}

TEST_F(VKPFileServerTasks, PathStatistics) {
    ASSERT_EQ(mkdir((home + "/two").c_str(), 0755), 0);
    tmp.write("home/two/a", "0123456789");
    tmp.write("home/two/b", "0123456789");
    ASSERT_EQ(symlink("/usr", (home + "/two/link").c_str()), 0);
    auto message = request<VKPFileMessagePathStats>(21);
    message.path = home + "/two";
    channel.send(message);
    std::vector<Reply> replies = repliesFor(channel.waitForEnd(21), 21);
    ASSERT_EQ(typesOf(replies), (Bytes{kVKPFileStats, kVKPFileStats}));
    const auto progress = replies[0].as<VKPFileMessageStats>();
    EXPECT_EQ(progress.final, 0);
    // Sent after the first file. Both files hold 10 bytes, so it does not matter which came first,
    // and the folder is not counted yet.
    EXPECT_EQ(progress.counts, (VKPFileMessageCounts{10, 1, 0, 0, 0}));
    const auto result = replies[1].as<VKPFileMessageStats>();
    EXPECT_EQ(result.final, 1);
    // The folder itself is included. The link counts as one link and is not followed, or the
    // contents of /usr would be added.
    EXPECT_EQ(result.counts, (VKPFileMessageCounts{20, 2, 0, 1, 1}));
    // A finished task is still found by a cancel.
    channel.sendRaw({kVKPFileCancelSession, 21 << 1});
    // Three replies in all: the two statistics from before and the status for the cancel.
    EXPECT_EQ(repliesFor(channel.waitForReplies(3), 21).back().status().code, -14);

    message.requestId = 22;
    message.path = tmp / "elsewhere";
    channel.send(message);
    replies = repliesFor(channel.waitForEnd(22), 22);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status().code, -4);
    // Unlike a refused send, which names the path, this -4 comes without one; the missing path
    // below is named again.
    EXPECT_FALSE(replies[0].status().path.has_value());

    message.requestId = 23;
    message.path = home + "/missing";
    channel.send(message);
    replies = repliesFor(channel.waitForEnd(23), 23);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status().code, -1);
    EXPECT_EQ(replies[0].status().path, home + "/missing");
}

// Without an icon provider every icon request fails with -1 and its path; six at once all come
// back.
TEST_F(VKPFileServerTasks, IconsWithoutProvider) {
    for (int64_t id = 31; id <= 36; ++id) {
        auto message = request<VKPFileMessageGetIcon>(id);
        message.path = home + "/x.txt";
        channel.send(message);
    }
    std::vector<Reply> replies = channel.waitForReplies(6);
    for (int64_t id = 31; id <= 36; ++id) {
        std::vector<Reply> one = repliesFor(replies, id);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].status().code, -1);
        EXPECT_EQ(one[0].status().path, home + "/x.txt");
    }
}

// Several send sessions at once on the worker pool: each arrives whole under its own id.
TEST_F(VKPFileServerTasks, ParallelSends) {
    const int kSessions = 7;
    for (int i = 0; i < kSessions; ++i)
        tmp.write("home/f" + std::to_string(i), std::string(300000 + i, static_cast<char>('a' + i)));
    for (int i = 0; i < kSessions; ++i)
        startSend(100 + i, {home + "/f" + std::to_string(i)});
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        // Sessions may end in any order. Waiting for them one by one still works, as the replies
        // of one that ended early stay in the channel's list.
        std::vector<Reply> replies = repliesFor(channel.waitForEnd(100 + i), 100 + i);
        ASSERT_EQ(replies.back().type, kFinished);
        std::string contents;
        for (const Reply& reply : replies) {
            if (reply.type == kData) {
                const auto data = reply.as<VKPFileMessageFileData>();
                contents.append(reinterpret_cast<const char*>(data.bytes), static_cast<size_t>(data.length));
            }
        }
        EXPECT_EQ(contents, std::string(300000 + i, static_cast<char>('a' + i)));
    }
}
