// The clipboard channel through the real protocol server: the test host in mode 2 (the server in
// the user session) on Xvfb, a small viewer in the test, xclip as the desktop application.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/YNumber.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

using vkpServerTest::Bytes;
using vkpServerTest::TestViewer;

// The host reads the key as this hex text from a file, while the viewer uses the sixteen raw bytes
// in kKey. Both spell the same key, so change them together or the encryption start fails.
const char kKeyLine[] = "000102030405060708090a0b0c0d0e0f\n";
const Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Puts the encoded record behind a varint of its length, the form takeMessages reads back. The
// helper takes a signed number, hence the cast.
Bytes frame(MDataCoding* message) {
    YSmartPtr<YMutableData> encoded;
    EXPECT_EQ(vkpEncodeChannelMessage(message, &encoded), 0);
    Bytes out;
    vkpViewer::appendVarint(&out, static_cast<int64_t>(encoded->length()));
    const auto* p = static_cast<const uint8_t*>(encoded->bytes());
    out.insert(out.end(), p, p + encoded->length());
    return out;
}

// The complete messages at the start of a channel's bytes (consumed).
std::vector<YSmartPtr<MDataCoding>> takeMessages(Bytes* bytes) {
    std::vector<YSmartPtr<MDataCoding>> messages;
    // offset moves on after a complete message, while the length is read through the copy in at. A
    // length or body that is cut short therefore stays in the buffer for the next call.
    size_t offset = 0;
    for (;;) {
        size_t at = offset;
        int64_t length = 0;
        if (!vkpViewer::readVarint(*bytes, &at, &length) || bytes->size() - at < static_cast<size_t>(length))
            break;
        YSmartPtr<MDataCoding> message;
        EXPECT_EQ(vkpDecodeChannelMessage(kVKPChannelClipboard, bytes->data() + at, static_cast<uint64_t>(length), &message), 0);
        messages.push_back(message);
        offset = at + static_cast<size_t>(length);
    }
    bytes->erase(bytes->begin(), bytes->begin() + static_cast<long>(offset));
    return messages;
}

class VKPClipboardServerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display is up and exported before the host starts, because a child process gets its
        // environment at launch.
        ASSERT_TRUE(m_xserver.startXvfb({"-screen", "0", "320x240x24"}));
        m_xserver.exportDisplay();
        const std::string keyFile = m_directory.write("key", kKeyLine);
        ytest::ChildProcess::Options options;
        options.withInput = true;
        std::string home = "HOME=";
        home.append(m_directory.path());
        options.environment.push_back(home);
        ASSERT_TRUE(m_host.start({VKP_SERVER_TEST_HOST, "--mode", "2", "--key-file", keyFile}, options));
        const std::string line = m_host.readLine(10);
        // rfind with position 0 is a prefix test. For a line such as "PORT 5901" the number starts
        // at offset 5, which is where atoi reads.
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        ASSERT_TRUE(m_viewer.connectPort(std::atoi(line.c_str() + 5)));
        ASSERT_TRUE(m_viewer.login(101));
        ASSERT_EQ(m_viewer.startEncryption(kVKPCommandStartEncryption, 1, kKey), 0);
        m_viewer.startMultichannel();
    }

    // The next message of the channel, waiting for it.
    YSmartPtr<MDataCoding> next() {
        // One arrival can complete no message or several, so the loop runs until m_pending holds
        // one, and extras wait there in wire order. Null means the wait gave up, so callers assert
        // the result before using it.
        while (m_pending.empty()) {
            if (!m_viewer.waitForChannel(3, m_viewer.channelCount(3) + 1, 10))
                return nullptr;
            for (YSmartPtr<MDataCoding>& message : takeMessages(&m_viewer.channelBytes(3)))
                m_pending.push_back(message);
        }
        YSmartPtr<MDataCoding> message = m_pending.front();
        m_pending.erase(m_pending.begin());
        return message;
    }

    // Members are destroyed in reverse order: the viewer and the host go before the directory and
    // the X server they use.
    ytest::XServer m_xserver;
    ytest::TemporaryDirectory m_directory{"c34-host"};
    ytest::ChildProcess m_host;
    TestViewer m_viewer;
    std::vector<YSmartPtr<MDataCoding>> m_pending;
};

// The caps with autoSyncAvailable go first, because the module announces local copies in automatic
// mode. Waiting for the caps answer also makes the announcement the next message.
TEST_F(VKPClipboardServerHostTest, AViewerReachesTheModuleThroughTheHost) {
    m_viewer.openChannel(3, "CLIPBOARD");
    ASSERT_EQ(m_viewer.openResult(3), 0);
    YSmartPtr<VKPClipboardMessageClientCaps> caps(new VKPClipboardMessageClientCaps());
    caps->capabilities = YMutableDictionary::dictionary();
    caps->capabilities->setObjectForKey(YNumber::numberWithBool(true), YString::stringWithUTF8String("autoSyncAvailable"));
    m_viewer.sendChannel(3, frame(caps));
    YSmartPtr<MDataCoding> answer = next();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(yQuery<VKPClipboardMessageServerCaps>(answer->object()));

    // A local copy is announced, and read on request.
    ASSERT_EQ(ytest::runProcess({"sh", "-c", "exec xclip -i -selection clipboard >/dev/null 2>&1"}, "over the wire").status, 0);
    answer = next();
    ASSERT_TRUE(answer);
    auto* promises = yQuery<VKPClipboardMessagePromises>(answer->object());
    ASSERT_TRUE(promises);
    // The module numbers its own announcements from 1, whereas 77 below is the viewer's choice and
    // comes back unchanged in the Data.
    EXPECT_EQ(promises->transaction, 1u);
    YSmartPtr<VKPClipboardMessageDataRequest> request(new VKPClipboardMessageDataRequest());
    request->transaction = 77;
    // An empty clipboard names no types, and the answer still carries the text.
    request->clipboard = VKClipboard::clipboard();
    m_viewer.sendChannel(3, frame(request));
    answer = next();
    ASSERT_TRUE(answer);
    auto* data = yQuery<VKPClipboardMessageData>(answer->object());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->transaction, 77u);
    YSmartPtr<YString> text = data->clipboard->string();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text->UTF8String(), "over the wire");
}

}  // namespace
