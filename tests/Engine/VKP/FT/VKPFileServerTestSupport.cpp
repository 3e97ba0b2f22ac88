/*
 * Lets tests talk to the file server module without a connection: requests are encoded, framed
 * with their length and handed straight to the module, and its answers are parsed back from a
 * stream that keeps everything written. Parsing starts over from the beginning each time, so the
 * channel remembers how many replies a test has already taken. Small helpers inspect the disk
 * independently of the server.
 */
#include "VKPFileServerTestSupport.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "foundation/YData.h"
#include "foundation/YString.h"

namespace ftest {

namespace {

Y_STATICS(FailureSink);
// Appends each failure the module reports to a vector owned by the channel. The pointer must be
// set before the sink is connected, as the callback uses it unchecked.
class FailureSink final : public YInherits<YObject, FailureSink_statics::typeNameVal> {
public:
    void onFailure(YSmartPtr<VKPServerModule>, YResultValue code, YSmartPtr<YString>) { codes->push_back(code); }
    std::vector<YResult>* codes = nullptr;
};

}  // namespace

VKPFileMessageStatus Reply::status() const {
    EXPECT_EQ(type, kVKPFileStatus);
    return as<VKPFileMessageStatus>();
}

// Stops at a frame whose bytes have not all arrived, so it can be called while the stream is still
// growing.
std::vector<Reply> parseReplies(const Bytes& stream) {
    std::vector<Reply> replies;
    YReadByteBuffer reader(stream.data(), stream.size());
    while (reader.remaining() > 0) {
        int64_t length = 0;
        // The sign is tested before the cast, which would turn a negative length into a huge one.
        if (reader.readInt64(&length) != kYResultOK || length < 0 || static_cast<uint64_t>(length) > reader.remaining())
            break;
        Reply reply;
        YReadByteBuffer body(nullptr, 0);
        vkpFileReadHeader(reader.currentBytes(), static_cast<uint64_t>(length), &reply.type, &reply.id, &body);
        // Copies the body, so a reply does not depend on the stream's buffer.
        reply.body.assign(body.currentBytes(), body.currentBytes() + body.remaining());
        replies.push_back(std::move(reply));
        EXPECT_EQ(reader.skip(static_cast<uint64_t>(length)), kYResultOK);
    }
    return replies;
}

Bytes encode(const VKPFileMessage& message) {
    YWriteByteBuffer writer;
    EXPECT_EQ(vkpFileEncodeMessage(message, &writer), kYResultOK);
    return Bytes(writer.bytes(), writer.bytes() + writer.length());
}

Channel::Channel() : module(new VKPFileServer()), stream(new CollectingStream()), shares(new FixedShares()) {
    static const char kTag[] = "FILE";
    // Five bytes: the four letters and the terminating zero.
    EXPECT_TRUE(module->acceptChannel(3, YData::dataWithBytes(kTag, 5)));
    module->setChannelStream(stream.get());
    module->setShareProvider(shares.get());
    YSmartPtr<FailureSink> sink(new FailureSink());
    sink->codes = &failures;
    module->onModuleFailure().add(ySelector(sink.get(), &FailureSink::onFailure).get());
    m_sink = sink;
}

Channel::~Channel() {
    // Stopping comes first, so failures raised while stopping still reach the sink.
    module->stop();
    module->onModuleFailure().removeAll();
}

void Channel::setShares(std::vector<VKPFileServerShare> list) {
    shares->shares = std::move(list);
}

void Channel::send(const VKPFileMessage& message) {
    sendRaw(encode(message));
}

void Channel::sendRaw(const Bytes& message) {
    YWriteByteBuffer framed;
    EXPECT_EQ(framed.writeVarint(static_cast<int64_t>(message.size())), kYResultOK);
    EXPECT_EQ(framed.writeBytes(message.data(), message.size()), kYResultOK);
    module->dataReceived(3, framed.bytes(), framed.length());
}

std::vector<Reply> Channel::waitForReplies(size_t count) {
    EXPECT_TRUE(stream->waitFor([&](const Bytes& bytes, int) { return parseReplies(bytes).size() >= count; }));
    return replies();
}

// Waits for the reply that ends the given request: a status, a finished session, or statistics
// whose last byte is non-zero.
std::vector<Reply> Channel::waitForEnd(int64_t id) {
    EXPECT_TRUE(stream->waitFor([&](const Bytes& bytes, int) {
        for (const Reply& reply : parseReplies(bytes)) {
            if (reply.id != id)
                continue;
            if (reply.type == kVKPFileStatus || reply.type == kVKPFileSessionFinished)
                return true;
            if (reply.type == kVKPFileStats && !reply.body.empty() && reply.body.back() != 0)
                return true;
        }
        return false;
    }));
    return replies();
}

std::vector<Reply> Channel::take() {
    std::vector<Reply> all = replies();
    // With three replies taken and five parsed, this returns the last two.
    std::vector<Reply> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_taken, all.size())), all.end());
    m_taken = all.size();
    return fresh;
}

mode_t processUmask() {
    // The mask can be read only by setting it, so it is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

std::string readFile(const std::string& path) {
    // A missing file also reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat info {};
    // A dangling link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> names(const std::string& directory) {
    std::vector<std::string> list;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                list.push_back(name);
        }
        closedir(dir);
    }
    // Sorted because readdir promises no order.
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace ftest
