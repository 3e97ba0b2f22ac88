// The file-transfer channel through the real protocol server: the test host (mode 2) runs as an
// ordinary user (uid 65534) with a temporary home, and a viewer opens "FILE" and speaks to the
// module over loopback TCP.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Engine/VKP/Server/VKPServer.h"
#include "VKPFileServerTestSupport.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace ftest;

namespace {

constexpr uid_t kNobody = 65534;
// The key file, its line ended. One literal: GCC 12 at -O3 warns (-Warray-bounds, wrongly)
// about a std::string of the key concatenated with "\n" in SetUp.
const char kKeyFileText[] = "000102030405060708090a0b0c0d0e0f\n";
const vkpServerTest::Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int64_t kChannel = 3;

class VKPFileServerHost : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to start the server as another user";
        ASSERT_TRUE(tmp.valid());
        home = tmp / "home";
        for (const char* folder : {"home", "home/.config", "home/Desktop", "home/Downloads"}) {
            ASSERT_EQ(mkdir((tmp / folder).c_str(), 0755), 0);
            ASSERT_EQ(chown((tmp / folder).c_str(), kNobody, kNobody), 0);
        }
        tmp.write("home/.config/user-dirs.dirs",
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        const std::string key = tmp.write("key", kKeyFileText);
        ASSERT_TRUE(host.start({"env", "HOME=" + home, "setpriv", "--reuid", "65534", "--regid", "65534",
                                "--clear-groups", "--", VKP_SERVER_TEST_HOST, "--mode", "2", "--key-file", key}));
        const std::string line = host.readLine(10);
        ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
        ASSERT_TRUE(viewer.connectPort(std::atoi(line.c_str() + 5)));
        ASSERT_TRUE(viewer.login(101));
        ASSERT_EQ(viewer.startEncryption(kVKPCommandStartEncryption, 1, kKey), 0);
        viewer.startMultichannel();
        viewer.openChannel(kChannel, "FILE");
        ASSERT_EQ(viewer.openResult(kChannel), 0);
    }

    // Sends one message and waits for `count` answers in all; the answers so far.
    std::vector<Reply> exchange(const VKPFileMessage& message, size_t count) {
        const Bytes bytes = encode(message);
        Bytes framed;
        vkpViewer::appendVarint(&framed, static_cast<int64_t>(bytes.size()));
        framed.insert(framed.end(), bytes.begin(), bytes.end());
        viewer.sendChannel(kChannel, framed);
        while (parseReplies(viewer.channelBytes(kChannel)).size() < count) {
            if (!viewer.waitForChannel(kChannel, viewer.channelBytes(kChannel).size() + 1))
                break;
        }
        return parseReplies(viewer.channelBytes(kChannel));
    }

    ytest::TemporaryDirectory tmp{"c35-host"};
    std::string home;
    ytest::ChildProcess host;
    vkpServerTest::TestViewer viewer;
};

}  // namespace

TEST_F(VKPFileServerHost, SharesRightsAndAReceivedFile) {
    std::vector<Reply> replies = exchange(request<VKPFileMessageGetShares>(1), 1);
    ASSERT_EQ(replies.size(), 1u);
    const auto shares = replies[0].as<VKPFileMessageShares>();
    ASSERT_GE(shares.shares.size(), 4u);
    EXPECT_EQ(shares.shares[0], (VKPFileShareRecord{"Home", home, 27, home}));
    EXPECT_EQ(shares.shares[1], (VKPFileShareRecord{"Desktop", home + "/Desktop", 43, home + "/Desktop"}));
    EXPECT_EQ(shares.shares[2], (VKPFileShareRecord{"Downloads", home + "/Downloads", 139, home + "/Downloads"}));
    EXPECT_EQ(shares.shares.back(), (VKPFileShareRecord{"/", "/", 7, "/"}));

    // A root-owned 0600 file: the module has the user's rights, no more.
    tmp.write("home/private", "secret");
    ASSERT_EQ(chmod((home + "/private").c_str(), 0600), 0);
    auto open = request<VKPFileMessageOpen>(2);
    open.access = 1;
    open.path = home + "/private";
    replies = exchange(open, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].as<VKPFileMessageOpenReply>().code, -4);

    // A file received into Downloads belongs to the user.
    auto start = request<VKPFileMessageStartReceive>(3);
    start.path = home + "/Downloads";
    exchange(start, 2);
    auto item = request<VKPFileMessageCreateItem>(3);
    item.name = "got";
    item.size = 5;
    exchange(item, 2);
    auto data = request<VKPFileMessageFileData>(3);
    const uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o'};
    data.bytes = bytes;
    data.length = 5;
    exchange(data, 2);
    replies = exchange(request<VKPFileMessageSessionFinished>(3), 3);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[2].status().code, 0);
    EXPECT_EQ(readFile(home + "/Downloads/got"), "hello");
    struct stat info {};
    ASSERT_EQ(stat((home + "/Downloads/got").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
}
