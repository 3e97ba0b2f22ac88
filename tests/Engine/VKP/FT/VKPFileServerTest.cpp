/*
 * Drives a file server module in process, one request at a time, and compares the result codes,
 * reply bytes and effects on disk with fixed expectations. The fixture shares a home folder and
 * leaves a sibling folder unshared, so a request that escapes the share shows up as a wrong code
 * or a changed file next door. Requests go out through a Channel, and the helpers then collect
 * just the replies that are new since the last look, which means a test has to consume the answer
 * to one request before it sends the next. The path rule is also checked directly, without
 * messages.
 */
#include "Engine/VKP/FT/VKPFileServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "VKPFileServerTestSupport.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace ftest;

namespace {

// Each test gets its own directory tree, server and request counter. The file outside/secret must
// still read "keep" after attempts to write or delete through the share.
class FileChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.valid());
        home = tmp / "home";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((tmp / "outside").c_str(), 0755), 0);
        tmp.write("outside/secret", "keep");
        // The trailing slash is deliberate input: the Shares test expects the record to hold the
        // folder both without and with it.
        channel.setShares({VKPFileServerShare::make("Home", home + "/", 27)});
    }

    // Sends a request whose answer is a plain status. An answer left uncollected by an earlier
    // step would be counted here and fail the size check. With no answer at all a default status
    // is returned, so the test records the failure and goes on without calling back() on an empty
    // vector.
    VKPFileMessageStatus statusOf(const VKPFileMessage& message) {
        channel.send(message);
        std::vector<Reply> fresh = channel.take();
        EXPECT_EQ(fresh.size(), 1u);
        return fresh.empty() ? VKPFileMessageStatus() : fresh.back().status();
    }

    // Like statusOf, but for typed answers. Byte pointers in the result stay valid only until the
    // next answerOf call, and open() is such a call too, so copy or compare them first.
    template <class Answer>
    Answer answerOf(const VKPFileMessage& message) {
        channel.send(message);
        // Kept: the byte fields of an answer point into it.
        last = channel.take();
        EXPECT_EQ(last.size(), 1u);
        return last.empty() ? Answer() : last.back().as<Answer>();
    }

    // Takes a new request id for each call. Mode 0 with access 2 creates a file and refuses an
    // existing one with -8, so tests that write to an existing file must pass another mode.
    VKPFileMessageOpenReply open(const std::string& path, uint8_t access, uint8_t mode = 0) {
        auto message = request<VKPFileMessageOpen>(++id);
        message.path = path;
        message.access = access;
        message.creationMode = mode;
        return answerOf<VKPFileMessageOpenReply>(message);
    }

    // Declared before the channel, so it is destroyed after it: the server is stopped while the
    // directory object still exists.
    ytest::TemporaryDirectory tmp{"c35-ft"};
    std::string home;
    Channel channel;
    // Incremented before use, so the first request carries id 1. A message sent twice keeps its
    // id.
    int64_t id = 0;
    std::vector<Reply> last;
};

}  // namespace

// The path rule, as a non-root process and as root (whose built-in list is empty).
TEST(VKPFileServerPathRule, Table) {
    Channel channel;
    // The broad "/" share comes last, behind the two narrower ones. Flags 1 make Pub read-only,
    // which is why a write to /pub/a is expected to fall through to "/", while a read of it stays
    // with Pub.
    channel.setShares({VKPFileServerShare::make("Home", "/h/u/", 27), VKPFileServerShare::make("Pub", "/pub", 1),
                       VKPFileServerShare::make("/", "/", 7)});
    const struct {
        const char* name;
        // The row with an embedded zero passes the length 8 explicitly. Without it the literal
        // would end at /h/u/a, an acceptable path, and the row would test nothing.
        VKPFileString path;
        bool write;
        YResult expected;
        // Null in rows that expect a refusal; for those only the result code is compared.
        const char* share;
        const char* resolved;
    } kCases[] = {
        {"null", std::nullopt, false, -1, nullptr, nullptr},
        {"backslashes make a relative path", std::string("..\\..\\etc"), false, -5, nullptr, nullptr},
        {".. at the end", std::string("/a/.."), false, -5, nullptr, nullptr},
        {".. in the middle", std::string("/h/u/../../etc"), false, -5, nullptr, nullptr},
        {"relative", std::string("x/y"), false, -5, nullptr, nullptr},
        {"empty", std::string(""), false, -5, nullptr, nullptr},
        {"U+0000 inside", std::string("/h/u/a\0b", 8), false, -5, nullptr, nullptr},
        {"backslashes turned into slashes", std::string("\\h\\u\\f"), false, 0, "Home", "/h/u/f"},
        {"the share's own folder", std::string("/h/u"), true, 0, "Home", "/h/u"},
        {"a sibling with the share's name as prefix", std::string("/h/uX"), false, 0, "/", "/h/uX"},
        {"a component that only starts with two dots", std::string("/h/u/..x"), false, 0, "Home", "/h/u/..x"},
        {"read-only share skipped for writing", std::string("/pub/a"), true, 0, "/", "/pub/a"},
        {"read-only share for reading", std::string("/pub/a"), false, 0, "Pub", "/pub/a"},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        // Reset for each row, so that a share found by an earlier row cannot satisfy a later one.
        const VKPFileServerShare* share = nullptr;
        std::string resolved;
        EXPECT_EQ(channel.module->checkPath(row.path, row.write, &share, &resolved), row.expected);
        if (row.share) {
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(share, nullptr);
            EXPECT_EQ(share->name, row.share);
            EXPECT_EQ(resolved, row.resolved);
        }
    }

    // Root's built-in list is empty: every path is refused.
    EXPECT_TRUE(VKPFileServerShare::builtInShares(0).empty());
    Channel root;
    root.shares->shares = VKPFileServerShare::builtInShares(0);
    // The tests pass null for both outputs when only the verdict matters.
    for (const char* path : {"/", "/root", "/tmp/x"})
        EXPECT_EQ(root.module->checkPath(std::string(path), false, nullptr, nullptr), kYResultNoPermission) << path;
    // The form of a path is judged before the shares are consulted: even with no share at all,
    // ".." gives the invalid-argument code and not the permission one.
    EXPECT_EQ(root.module->checkPath(std::string("/a/.."), false, nullptr, nullptr), kYResultInvalidArguments);

    // An ordinary user gets "/" with flags 7 last.
    const std::vector<VKPFileServerShare> user = VKPFileServerShare::builtInShares(65534);
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(user.back().name, "/");
    EXPECT_EQ(user.back().flags, 7u);
}

TEST_F(FileChannel, CapabilitiesAndUnknownTypes) {
    // The first byte is the type and the second the id as a zigzag varint, so 0x02 means id 1 and
    // 0x0A below means 5. Four payload bytes follow; the message further down has only two and
    // cannot be decoded.
    channel.sendRaw({1, 0x02, 0, 0, 0, 0});
    std::vector<Reply> fresh = channel.take();
    ASSERT_EQ(fresh.size(), 1u);
    const auto caps = fresh[0].as<VKPFileMessageServerCaps>();
    EXPECT_EQ(fresh[0].id, 1);
    EXPECT_EQ(caps.version, 1);
    // Compares the exact sequence, not just the set: 64 stands between 61 and 62, and reordering
    // the list would fail here.
    EXPECT_EQ(caps.types, (Bytes{10, 12, 14, 18, 30, 32, 34, 36, 40, 42, 50, 60, 61, 64, 62, 65, 66, 67, 68}));
    EXPECT_EQ(caps.separator, '/');

    // Short capabilities: a decoding failure, not answered.
    channel.sendRaw({1, 0x02, 0, 0});
    EXPECT_TRUE(channel.take().empty());
    // The list holds exactly one code, so the well-formed capabilities message before it raised no
    // failure.
    EXPECT_EQ(channel.failures, std::vector<YResult>{kYResultInsufficientData});

    // Unlike a message that fails to decode, an unknown type is answered: a status with code -6
    // under the id of the request. The empty message has no id to echo and gets 0. Types that the
    // server itself sends count as unknown when they arrive as requests.
    const struct {
        const char* name;
        Bytes message;
        int64_t id;
    } kUnknown[] = {
        {"empty message", {}, 0},
        {"type 99", {99, 0x0A}, 5},
        {"a reply type", {11, 0x0C}, 6},
        {"server caps", {2, 0x0E}, 7},
    };
    for (const auto& row : kUnknown) {
        SCOPED_TRACE(row.name);
        channel.sendRaw(row.message);
        fresh = channel.take();
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].id, row.id);
        EXPECT_EQ(fresh[0].status().code, -6);
    }
}

// The rows share one folder and run in order. None of them writes data or truncates, so "existing"
// keeps its five bytes throughout, and "missing" stays missing because the modes tried on it
// refuse to create.
TEST_F(FileChannel, OpenModes) {
    tmp.write("home/existing", "12345");
    const struct {
        const char* name;
        const char* file;
        uint8_t access;
        // For the row with 8 + 2 the value is 10, and 10 & 7 leaves 2, the append mode. Were the
        // higher bit counted, the open would not be expected to succeed.
        uint8_t mode;
        int32_t code;
        // Size of the file at the moment of opening, 5 for "12345" and 0 for a new file or a
        // failure.
        int64_t size;
    } kCases[] = {
        {"read", "existing", 1, 0, 0, 5},
        {"read missing", "missing", 1, 0, -9, 0},
        {"mode 0 on an existing file", "existing", 2, 0, -8, 0},
        {"mode 0 creates", "new0", 2, 0, 0, 0},
        {"mode 2 on a missing file", "missing", 2, 2, -9, 0},
        {"mode 4 on a missing file", "missing", 2, 4, -9, 0},
        {"mode 3 appends to an existing file", "existing", 2, 3, 0, 5},
        {"only the low three bits count", "existing", 2, 8 + 2, 0, 5},
        {"mode 5", "existing", 2, 5, -5, 0},
        {"access 3", "existing", 3, 0, -5, 0},
        {"a folder is not a file", ".", 1, 0, -5, 0},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        const VKPFileMessageOpenReply reply = open(home + "/" + row.file, row.access, row.mode);
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.size, row.size);
        // A handle is non-zero exactly when the open succeeded.
        EXPECT_EQ(reply.handle != 0, row.code == 0);
    }
    // Outside every share.
    EXPECT_EQ(open(tmp / "outside/secret", 1).code, -4);
    // This path names the same file as the one above, yet the code differs: ".." is refused as
    // malformed before any share is matched.
    EXPECT_EQ(open(home + "/../outside/secret", 1).code, -5);
}

TEST_F(FileChannel, ReadWriteCloseAndHandles) {
    tmp.write("home/f", "abcdef");
    const VKPFileMessageOpenReply first = open(home + "/f", 1);
    ASSERT_EQ(first.code, 0);
    EXPECT_EQ(first.handle, 1);

    // The file has six bytes. Offset 2 with length 3 yields "cde"; offset 4 with length 100 is cut
    // to "ef" and still succeeds; from offset 6 nothing is left, which gives -2. A length of 0
    // gives -2 as well. The oversized row asks for 16777217 bytes, one above the limit.
    const struct {
        const char* name;
        int32_t handle;
        int64_t offset;
        int64_t length;
        int32_t code;
        std::string data;
    } kReads[] = {
        {"middle", 1, 2, 3, 0, "cde"},
        {"short at the end", 1, 4, 100, 0, "ef"},
        {"at the end", 1, 6, 1, -2, ""},
        {"past the end", 1, 60, 1, -2, ""},
        {"length 0", 1, 0, 0, -2, ""},
        {"above 16 MiB", 1, 0, (int64_t{16} << 20) + 1, -5, ""},
        {"unknown handle", 9, 0, 1, -1, ""},
    };
    for (const auto& row : kReads) {
        SCOPED_TRACE(row.name);
        auto read = request<VKPFileMessageRead>(++id);
        read.handle = row.handle;
        read.offset = row.offset;
        read.length = row.length;
        const auto reply = answerOf<VKPFileMessageReadReply>(read);
        EXPECT_EQ(reply.code, row.code);
        // Copied into a string at once, because the next row's request replaces the buffer the
        // bytes point into.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes), static_cast<size_t>(reply.length)), row.data);
    }

    auto close = request<VKPFileMessageClose>(++id);
    close.handle = 1;
    EXPECT_EQ(statusOf(close).code, 0);
    // A closed handle is unknown from then on. Closing an unknown handle gives -3, whereas reading
    // or writing with one gives -1.
    EXPECT_EQ(statusOf(close).code, -3);

    // Handles are never reused; an append handle writes at the end whatever the offset.
    const VKPFileMessageOpenReply append = open(home + "/f", 2, 2);
    EXPECT_EQ(append.handle, 2);
    auto write = request<VKPFileMessageWrite>(++id);
    write.handle = 2;
    write.offset = 0;
    // Stays in scope for each later send of the same write message.
    const uint8_t bytes[] = {'X', 'Y'};
    write.bytes = bytes;
    write.length = 2;
    auto written = answerOf<VKPFileMessageWriteReply>(write);
    EXPECT_EQ(written.code, 0);
    EXPECT_EQ(written.written, 2);
    EXPECT_EQ(readFile(home + "/f"), "abcdefXY");

    // A truncating handle writes at the offset.
    const VKPFileMessageOpenReply truncate = open(home + "/f", 2, 1);
    EXPECT_EQ(truncate.handle, 3);
    // Mode 1 has already emptied the file when the reply is sent, so the eight bytes from before
    // are gone and the size is 0.
    EXPECT_EQ(truncate.size, 0);
    write.handle = 3;
    write.offset = 3;
    EXPECT_EQ(answerOf<VKPFileMessageWriteReply>(write).code, 0);
    // Writing two bytes at offset 3 of an empty file leaves a gap that reads as three zero bytes,
    // five in total. The explicit length keeps the literal from ending at the first zero.
    EXPECT_EQ(readFile(home + "/f"), std::string("\0\0\0XY", 5));
    write.handle = 77;
    written = answerOf<VKPFileMessageWriteReply>(write);
    EXPECT_EQ(written.code, -1);
    EXPECT_EQ(written.written, 0);
}

// Special files are refused without blocking the reader thread.
TEST_F(FileChannel, SpecialFilesDoNotBlock) {
    // A plain open of a FIFO waits for the other end, so a server that opened it that way would
    // make this test hang instead of fail.
    ASSERT_EQ(mkfifo((home + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(open(home + "/fifo", 1).code, -5);
    EXPECT_EQ(open(home + "/fifo", 2, 3).code, -1);  // no reader: ENXIO
    EXPECT_EQ(open("/dev/zero", 1).code, -4);        // outside the share
    // With "/" shared the path itself is admitted, so the -5 below comes from the kind of file and
    // not from the path rule that gave -4 above.
    Channel wide;
    wide.setShares({VKPFileServerShare::make("/", "/", 7)});
    auto message = request<VKPFileMessageOpen>(1);
    message.path = std::string("/dev/zero");
    message.access = 1;
    wide.send(message);
    ASSERT_EQ(wide.replies().size(), 1u);
    EXPECT_EQ(wide.replies()[0].as<VKPFileMessageOpenReply>().code, -5);
}

// Fills the server to its limit, then checks that one close makes room for exactly one more open
// file. The ids of handles keep counting: closing 5 frees a place, but the number 5 does not come
// back.
TEST_F(FileChannel, OpenFileLimit) {
    tmp.write("home/f", "x");
    for (int i = 0; i < VKPFileServer::kMaxOpenFiles; ++i)
        ASSERT_EQ(open(home + "/f", 1).code, 0) << i;
    EXPECT_EQ(open(home + "/f", 1).code, -1);
    auto close = request<VKPFileMessageClose>(++id);
    close.handle = 5;
    EXPECT_EQ(statusOf(close).code, 0);
    const auto reopened = open(home + "/f", 1);
    EXPECT_EQ(reopened.code, 0);
    EXPECT_EQ(reopened.handle, VKPFileServer::kMaxOpenFiles + 1);  // a failed open takes no handle
}

namespace {

// One decoded directory entry. Size, target type and modification time are optional on the wire
// and stay 0 when their flag bit is not set, so a test that cares must look at the flags too.
struct Entry {
    uint32_t flags = 0;
    uint8_t type = 0;
    std::string name;
    int64_t size = 0;
    uint8_t targetType = 0;
    int32_t modified = 0;
};

// Reads the code and the count, then that many items, each preceded by its length. Every item gets
// a reader bounded by its length, so a field too many or too few shows up in that item and does
// not shift the ones after it.
std::vector<Entry> parseListing(const Reply& reply, int32_t* code) {
    std::vector<Entry> entries;
    YReadByteBuffer reader(reply.body.data(), reply.body.size());
    int32_t count = 0;
    EXPECT_EQ(VKPFileProto::readI32(&reader, code), kYResultOK);
    EXPECT_EQ(VKPFileProto::readI32(&reader, &count), kYResultOK);
    for (int32_t i = 0; i < count; ++i) {
        int64_t length = 0;
        EXPECT_EQ(reader.readInt64(&length), kYResultOK);
        // Taken before the skip below, while the outer reader still stands at the start of the
        // item.
        YReadByteBuffer item(reader.currentBytes(), static_cast<uint64_t>(length));
        EXPECT_EQ(reader.skip(static_cast<uint64_t>(length)), kYResultOK);
        Entry entry;
        int64_t flags = 0;
        EXPECT_EQ(item.readInt64(&flags), kYResultOK);
        entry.flags = static_cast<uint32_t>(flags);
        EXPECT_EQ(VKPFileProto::readU8(&item, &entry.type), kYResultOK);
        VKPFileString name;
        EXPECT_EQ(VKPFileProto::readString(&item, &name), kYResultOK);
        entry.name = name.value_or("");
        // The optional fields carry no tags, so they must be read in this fixed order: size for
        // 0x1, target type for 0x4, modification time for 0x40.
        if (flags & 0x1) {
            EXPECT_EQ(item.readInt64(&entry.size), kYResultOK);
        }
        if (flags & 0x4) {
            EXPECT_EQ(VKPFileProto::readU8(&item, &entry.targetType), kYResultOK);
        }
        if (flags & 0x40) {
            EXPECT_EQ(VKPFileProto::readI32(&item, &entry.modified), kYResultOK);
        }
        // Leftover bytes would mean a field that these flag bits do not account for.
        EXPECT_EQ(item.remaining(), 0u);
        entries.push_back(entry);
    }
    EXPECT_EQ(reader.remaining(), 0u);
    return entries;
}

}  // namespace

// Builds one entry of each kind of interest: a file, a folder, a FIFO and three links, pointing
// inside the share, outside it and nowhere. That makes six.
TEST_F(FileChannel, ListingMatchesLstat) {
    ASSERT_EQ(mkdir((home + "/d").c_str(), 0755), 0);
    tmp.write("home/d/file", "0123456789");
    ASSERT_EQ(mkdir((home + "/d/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (home + "/d/inside").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (home + "/d/outside").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (home + "/d/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((home + "/d/fifo").c_str(), 0600), 0);

    auto openDir = request<VKPFileMessageOpenDir>(++id);
    openDir.path = home + "/d";
    channel.send(openDir);
    std::vector<Reply> fresh = channel.take();
    ASSERT_EQ(fresh.size(), 1u);
    ASSERT_EQ(fresh[0].type, kVKPFileOpenDirReply);
    // Two little-endian 32-bit values: code 0, then directory handle 1.
    EXPECT_EQ(fresh[0].body, (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));

    auto readDir = request<VKPFileMessageReadDir>(++id);
    readDir.handle = 1;
    // Asking for no entries gives -2, the same code as the end of the listing, but uses nothing
    // up: the next read still returns all six.
    readDir.count = 0;
    channel.send(readDir);
    int32_t code = 0;
    EXPECT_TRUE(parseListing(channel.take().at(0), &code).empty());
    EXPECT_EQ(code, -2);

    readDir.count = 6;
    channel.send(readDir);
    const std::vector<Entry> entries = parseListing(channel.take().at(0), &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(entries.size(), 6u);
    // Directory order is not defined, so entries are recognised by name.
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        struct stat info {};
        // lstat and not stat: the entry describes the link itself, and stat would fail on the
        // dangling one.
        ASSERT_EQ(lstat((home + "/d/" + entry.name).c_str(), &info), 0);
        // Whole seconds only. An entry without the 0x40 bit would keep 0 here and fail.
        EXPECT_EQ(entry.modified, info.st_mtim.tv_sec);
        if (entry.name == "file") {
            EXPECT_EQ(entry.type, kVKPFileEntryRegular);
            EXPECT_EQ(entry.size, 10);
        } else if (entry.name == "sub") {
            EXPECT_EQ(entry.type, kVKPFileEntryDirectory);
        } else if (entry.name == "fifo") {
            EXPECT_EQ(entry.type, kVKPFileEntryFIFO);
        } else {
            EXPECT_EQ(entry.type, kVKPFileEntrySymbolicLink);
            EXPECT_EQ(entry.flags & 0x1, 0u);
        }
        // A link's target type only for a target inside a share.
        if (entry.name == "inside") {
            EXPECT_EQ(entry.flags & 0x4, 0x4u);
            EXPECT_EQ(entry.targetType, kVKPFileEntryRegular);
        } else {
            EXPECT_EQ(entry.flags & 0x4, 0u);
        }
    }
    channel.send(readDir);
    parseListing(channel.take().at(0), &code);
    // All six entries went out in the previous reply, so this read finds the end.
    EXPECT_EQ(code, -2);

    readDir.handle = 42;
    channel.send(readDir);
    parseListing(channel.take().at(0), &code);
    EXPECT_EQ(code, -3);

    auto closeDir = request<VKPFileMessageCloseDir>(++id);
    closeDir.handle = 1;
    EXPECT_EQ(statusOf(closeDir).code, 0);
    EXPECT_EQ(statusOf(closeDir).code, -3);
}

TEST_F(FileChannel, CreateDeleteMove) {
    auto create = request<VKPFileMessageCreateDir>(++id);
    create.path = home + "/a/b/c";
    EXPECT_EQ(statusOf(create).code, -9);
    // The same request is sent again with the option on, now making a, b and c in one go.
    create.intermediates = true;
    VKPFileMessageStatus status = statusOf(create);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.path, home + "/a/b/c");
    EXPECT_EQ(statusOf(create).code, 0);  // existing folders are fine
    create.intermediates = false;
    // Without the option an existing folder is an error, although the same path succeeded just
    // above.
    EXPECT_EQ(statusOf(create).code, -8);

    // Move onto an existing item: -8 with the destination, the source stays.
    tmp.write("home/one", "1");
    tmp.write("home/two", "2");
    auto move = request<VKPFileMessageMove>(++id);
    move.source = home + "/one";
    move.destination = home + "/two";
    status = statusOf(move);
    EXPECT_EQ(status.code, -8);
    EXPECT_EQ(status.path, home + "/two");
    EXPECT_EQ(readFile(home + "/one"), "1");
    // The destination lies in a folder made earlier in this test. On success a move returns no
    // path; on failure the path names the side at fault, the destination for -8 and the source for
    // -9.
    move.destination = home + "/a/three";
    status = statusOf(move);
    EXPECT_EQ(status.code, 0);
    EXPECT_FALSE(status.path.has_value());
    EXPECT_EQ(readFile(home + "/a/three"), "1");
    move.source = home + "/gone";
    move.destination = home + "/four";
    status = statusOf(move);
    EXPECT_EQ(status.code, -9);
    EXPECT_EQ(status.path, home + "/gone");
    move.source = tmp / "outside/secret";
    EXPECT_EQ(statusOf(move).code, -4);

    // Deleting a folder that holds a link to an outside folder removes only the link.
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (home + "/a/b/link").c_str()), 0);
    auto remove = request<VKPFileMessageDelete>(++id);
    remove.path = home + "/a";
    // The folder is not empty: it holds b with c and the link, and the file three. Deletion is
    // therefore recursive and must treat the link as an entry, not as a folder to descend into.
    EXPECT_EQ(statusOf(remove).code, 0);
    EXPECT_FALSE(exists(home + "/a"));
    EXPECT_EQ(readFile(tmp / "outside/secret"), "keep");
    EXPECT_EQ(statusOf(remove).code, -9);
    remove.path = tmp / "outside";
    EXPECT_EQ(statusOf(remove).code, -4);
    EXPECT_TRUE(exists(tmp / "outside/secret"));
}

TEST_F(FileChannel, Shares) {
    channel.setShares({VKPFileServerShare::make("Home", home + "/", 27), VKPFileServerShare::make("/", "/", 7)});
    channel.sendRaw({kVKPFileGetShares, 0x04});
    std::vector<Reply> fresh = channel.take();
    ASSERT_EQ(fresh.size(), 1u);
    const auto shares = fresh[0].as<VKPFileMessageShares>();
    ASSERT_EQ(shares.shares.size(), 2u);
    // The trailing slash is dropped in the second value and kept in the fourth. For the root share
    // just below, both are "/".
    EXPECT_EQ(shares.shares[0], (VKPFileShareRecord{"Home", home, 27, home + "/"}));
    EXPECT_EQ(shares.shares[1], (VKPFileShareRecord{"/", "/", 7, "/"}));

    // A provider without a list: every path is refused.
    Channel none;
    // No list at all, as opposed to an empty one. The reply is still sent, with zero shares.
    none.shares->shares = std::nullopt;
    none.sendRaw({kVKPFileGetShares, 0x02});
    ASSERT_EQ(none.replies().size(), 1u);
    EXPECT_TRUE(none.replies()[0].as<VKPFileMessageShares>().shares.empty());
    EXPECT_EQ(none.module->checkPath(std::string("/"), false, nullptr, nullptr), kYResultNoPermission);
}

// Links inside a share lead wherever they point: a request through one must stay inside a share
// that admits it, while the link itself can still be listed, moved and deleted.
TEST_F(FileChannel, LinksLeadingOutOfTheShares) {
    tmp.write("home/a", "inside");
    ASSERT_EQ(mkdir((tmp / "outside/dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../outside", (home + "/up").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (home + "/abs").c_str()), 0);
    // The target does not exist. Following this link while creating a file would make "new" in the
    // outside folder, which the directory check further down would reveal.
    ASSERT_EQ(symlink((tmp / "outside/new").c_str(), (home + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("a", (home + "/in").c_str()), 0);
    // Points to itself, so it can never be resolved; the server is expected to answer as for a
    // path outside the shares.
    ASSERT_EQ(symlink("loop", (home + "/loop").c_str()), 0);
    // A link inside that climbs out and back in is fine.
    ASSERT_EQ(symlink("../home/a", (home + "/round").c_str()), 0);

    // None of these paths contains "..", and as text they all lie under home. The refusals can
    // therefore come only from resolving the links. For /abs/dir/made the last part does not exist
    // yet, so the folder above it has to be resolved.
    const struct {
        const char* name;
        const char* path;
        uint8_t access;
        uint8_t mode;
        int32_t expected;
    } kOpens[] = {
        {"write through a relative link", "/up/secret", 2, 4, -4},
        {"read through an absolute link", "/abs/secret", 1, 0, -4},
        {"create through a dangling link", "/dangling", 2, 1, -4},
        {"create below a linked folder", "/abs/dir/made", 2, 0, -4},
        {"a link loop", "/loop", 1, 0, -4},
        {"a link to a file inside", "/in", 1, 0, 0},
        {"a link out and back in", "/round", 1, 0, 0},
    };
    for (const auto& row : kOpens) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(open(home + row.path, row.access, row.mode).code, row.expected);
    }

    auto create = request<VKPFileMessageCreateDir>(++id);
    create.path = home + "/up/made";
    create.intermediates = true;
    EXPECT_EQ(statusOf(create).code, -4);
    auto move = request<VKPFileMessageMove>(++id);
    move.source = home + "/a";
    // The source is allowed here; the destination alone must be enough to refuse the move.
    move.destination = home + "/abs/a";
    EXPECT_EQ(statusOf(move).code, -4);
    auto listing = request<VKPFileMessageOpenDir>(++id);
    listing.path = home + "/up";
    // Sent directly and not through statusOf, because a refused open of a folder is answered with
    // its own reply type and not with a status.
    channel.send(listing);
    std::vector<Reply> fresh = channel.take();
    ASSERT_EQ(fresh.size(), 1u);
    ASSERT_GE(fresh[0].body.size(), 4u);
    EXPECT_EQ(fresh[0].body[0], 0xFC);  // i32 -4, little-endian
    auto receive = request<VKPFileMessageStartReceive>(++id);
    receive.path = home + "/abs/dir";
    EXPECT_EQ(statusOf(receive).code, -4);
    auto remove = request<VKPFileMessageDelete>(++id);
    remove.path = home + "/abs/dir";
    EXPECT_EQ(statusOf(remove).code, -4);
    // The refused requests would have left "new", "made" or "a" here, or removed "dir".
    EXPECT_EQ(names(tmp / "outside"), (std::vector<std::string>{"dir", "secret"}));
    EXPECT_EQ(readFile(tmp / "outside/secret"), "keep");

    // The links themselves: moved and deleted, their targets untouched.
    move.source = home + "/up";
    move.destination = home + "/up2";
    EXPECT_EQ(statusOf(move).code, 0);
    remove.path = home + "/up2";
    EXPECT_EQ(statusOf(remove).code, 0);
    remove.path = home + "/dangling";
    EXPECT_EQ(statusOf(remove).code, 0);
    EXPECT_EQ(names(tmp / "outside"), (std::vector<std::string>{"dir", "secret"}));

    // A share reached through a link admits what lies in it.
    ASSERT_EQ(symlink("home", (tmp / "homelink").c_str()), 0);
    Channel linked;
    linked.setShares({VKPFileServerShare::make("Home", tmp / "homelink", 27)});
    EXPECT_EQ(linked.module->checkPath(tmp / "homelink/a", true, nullptr, nullptr), kYResultOK);
    EXPECT_EQ(linked.module->checkPath(tmp / "homelink/abs/secret", false, nullptr, nullptr), kYResultNoPermission);
}
