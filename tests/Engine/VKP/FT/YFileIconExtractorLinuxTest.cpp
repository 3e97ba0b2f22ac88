#include "Engine/VKP/FT/YFileIconExtractorLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QIcon>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <atomic>
#include <thread>
#include <vector>

#include "VKPFileServerTestSupport.h"
#include "tests/support/YTestTemporaryDirectory.h"

using namespace ftest;

namespace {

const uint8_t kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isPNG(const YFileIconExtractor::Image& image) {
    return image.size() > sizeof kPNGSignature && std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), image.begin());
}

// The Qt thread is the test's main thread, whose QGuiApplication (offscreen) the Qt graphics
// tests' environment makes. The Adwaita theme is searched in the XDG data directories: offscreen
// alone only searches ":/icons".
class QtIcons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* dirs = getenv("XDG_DATA_DIRS");
        QStringList paths;
        for (const QString& dir : QString(dirs && *dirs ? dirs : "/usr/local/share:/usr/share").split(':'))
            paths << dir + "/icons";
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName("Adwaita");
    }
    // Runs the Qt thread's events until the flag is set (at most 60 s). processEvents returns at
    // once when nothing is queued, so the deadline is on the clock.
    static bool pumpUntil(const std::atomic<bool>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return done.load();
    }
};

YSmartPtr<YFileIconExtractor> extractor() {
    YSmartPtr<YFileIconExtractor> icons = YFileIconExtractor::createExtractor();
    EXPECT_TRUE(icons);
    if (icons)
        icons->setIconSize(32, 32);
    return icons;
}

}  // namespace

TEST_F(QtIcons, IdsPerDistinctImage) {
    ytest::TemporaryDirectory tmp("c35-icons");
    tmp.write("a.txt", "one");
    tmp.write("b.txt", "two");
    YSmartPtr<YFileIconExtractor> icons = extractor();
    ASSERT_TRUE(icons);
    const struct {
        std::string path;
        bool known;
        uint32_t id;
    } kCases[] = {
        {tmp / "a.txt", false, 0},
        {tmp / "b.txt", true, 0},
        {tmp / "missing.txt", true, 0},  // the name decides
        {tmp / "picture.png", false, 1},
        {tmp.path(), false, 2},  // a folder
        {tmp / "c.png", true, 1},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.path);
        YFileIconExtractor::Image image;
        bool known = !row.known;
        uint32_t id = 99;
        ASSERT_TRUE(icons->iconDataForPathWithId(row.path, &image, &known, &id, nullptr));
        EXPECT_TRUE(isPNG(image));
        EXPECT_EQ(known, row.known);
        EXPECT_EQ(id, row.id);
    }
    // A fresh extractor numbers from 0 again.
    YSmartPtr<YFileIconExtractor> fresh = extractor();
    YFileIconExtractor::Image image;
    bool known = true;
    uint32_t id = 99;
    ASSERT_TRUE(fresh->iconDataForPathWithId(tmp / "picture.png", &image, &known, &id, nullptr));
    EXPECT_FALSE(known);
    EXPECT_EQ(id, 0u);
}

// A FIFO is named, never read: asked from another thread, its icon comes back while nothing writes.
TEST_F(QtIcons, FifoDoesNotBlock) {
    ytest::TemporaryDirectory tmp("c35-icons");
    ASSERT_EQ(mkfifo((tmp / "pipe").c_str(), 0600), 0);
    YSmartPtr<YFileIconExtractor> icons = extractor();
    std::atomic<bool> done{false};
    YFileIconExtractor::Image image;
    std::thread asking([&] {
        EXPECT_TRUE(icons->createIconDataForPath(tmp / "pipe", &image, nullptr));
        done.store(true);
    });
    EXPECT_TRUE(pumpUntil(done));
    asking.join();
    EXPECT_TRUE(isPNG(image));
}

// Icon requests through the module: the first image of a kind travels with its id, the next one
// of the same kind only names the id.
TEST_F(QtIcons, ModuleIconReplies) {
    ytest::TemporaryDirectory tmp("c35-icons");
    Channel channel;
    channel.setShares({VKPFileServerShare::make("T", tmp.path(), 3)});
    for (int64_t id : {1, 2}) {
        auto message = request<VKPFileMessageGetIcon>(id);
        message.path = tmp / (id == 1 ? "a.txt" : "b.txt");
        channel.send(message);
        std::atomic<bool> done{false};
        std::thread waiting([&] {
            channel.waitForReplies(static_cast<size_t>(id));
            done.store(true);
        });
        EXPECT_TRUE(pumpUntil(done));
        waiting.join();
    }
    std::vector<Reply> replies = channel.replies();
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0].type, kVKPFileIconReply);
    YReadByteBuffer first(replies[0].body.data(), replies[0].body.size());
    int64_t flags = 0, iconId = -1;
    const uint8_t* png = nullptr;
    int64_t length = 0;
    ASSERT_EQ(first.readInt64(&flags), kYResultOK);
    ASSERT_EQ(first.readInt64(&iconId), kYResultOK);
    ASSERT_EQ(VKPFileProto::readBytes(&first, &png, &length), kYResultOK);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(iconId, 0);
    EXPECT_TRUE(isPNG(YFileIconExtractor::Image(png, png + length)));
    EXPECT_EQ(replies[1].body, (Bytes{2, 0}));  // flags 1, id 0, no image
}

// Five workers wait for the Qt thread at once; all get their icon.
TEST_F(QtIcons, ParallelRequests) {
    ytest::TemporaryDirectory tmp("c35-icons");
    YSmartPtr<YFileIconExtractor> icons = extractor();
    const char* kNames[] = {"a.txt", "b.png", "c.pdf", "d.mp3", "e.zip"};
    std::atomic<int> finished{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    std::vector<YFileIconExtractor::Image> images(5);
    for (int i = 0; i < 5; ++i) {
        threads.emplace_back([&, i] {
            bool known = false;
            uint32_t id = 0;
            EXPECT_TRUE(icons->iconDataForPathWithId(tmp / kNames[i], &images[i], &known, &id, nullptr));
            if (++finished == 5)
                done.store(true);
        });
    }
    EXPECT_TRUE(pumpUntil(done));
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& image : images)
        EXPECT_TRUE(isPNG(image));
}

// A stop on the Qt thread while an icon task waits for that thread: the task gives up, stop
// returns, and the rendering posted meanwhile is dropped when the Qt thread runs again.
TEST_F(QtIcons, StopOnTheQtThreadWhileAnIconWaits) {
    ytest::TemporaryDirectory tmp("c35-icons");
    Channel channel;
    channel.setShares({VKPFileServerShare::make("T", tmp.path(), 3)});
    auto message = request<VKPFileMessageGetIcon>(5);
    message.path = tmp / "a.txt";
    channel.send(message);
    // Nothing on this (the Qt) thread runs the rendering, so the worker keeps waiting.
    channel.module->stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(channel.replies().empty());
}

// Qt is not built for ThreadSanitizer: the lock and the atomics behind a queued call are invisible
// to it, so every hand-over through the Qt thread's event queue looks like a race.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so\n";
}
