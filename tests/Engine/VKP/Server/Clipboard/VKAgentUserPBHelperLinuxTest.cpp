#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YArray.h"
#include "foundation/YPropertyListWriter.h"
#include "platform/linux/YLinuxDistro.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/Engine/VKP/Server/Clipboard/VKClipboardTestDesktop.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

YSmartPtr<YString> vkAgentUserPBHelperLinuxStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Passes the size along, so bytes after an embedded NUL reach the string. The file name
// "nul\0name" depends on this: all 8 bytes arrive, where the const char* overload would see just
// "nul".
YSmartPtr<YString> vkAgentUserPBHelperLinuxStr(const std::string& text) {
    return YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
}

YSmartPtr<YData> vkAgentUserPBHelperLinuxDataOf(const std::string& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

// Null data becomes the text "<null>", so a missing value shows up as a readable mismatch in an
// EXPECT_EQ instead of a null dereference.
std::string vkAgentUserPBHelperLinuxBytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string("<null>");
}

// Takes any object and queries it for YString; a null result, as for an object of another class,
// reads as "<null>".
std::string utf8(YObject* object) {
    YString* text = yQuery<YString>(object);
    return text ? std::string(text->UTF8String()) : std::string("<null>");
}

YSmartPtr<YMutableArray> strings(const std::vector<std::string>& texts) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (const std::string& text : texts)
        array->addObject(vkAgentUserPBHelperLinuxStr(text));
    return array;
}

// Keeps the clipboard's own order, which the expectations compare. A null clipboard gives an empty
// vector, the same as one without types, so tests that must tell them apart check the pointer
// themselves.
std::vector<std::string> typesOf(VKClipboard* clipboard) {
    std::vector<std::string> types;
    for (uint64_t i = 0; clipboard && i < clipboard->types()->count(); ++i)
        types.push_back(utf8(clipboard->types()->objectAtIndexNoRetain(i)));
    return types;
}

// A file-list contents value: {"name", "contents"} entries as a binary property list.
YSmartPtr<VKClipboard> fileListContents(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Names go in unchanged, even "../x" or an empty one, so that it is the helper under test that
    // has to reject them.
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    for (const auto& [name, contents] : entries) {
        YSmartPtr<YMutableDictionary> entry = YMutableDictionary::dictionary();
        entry->setObjectForKey(vkAgentUserPBHelperLinuxStr(name), vkAgentUserPBHelperLinuxStr("name"));
        entry->setObjectForKey(vkAgentUserPBHelperLinuxDataOf(contents),
                               vkAgentUserPBHelperLinuxStr("contents"));
        list->addObject(entry);
    }
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    (void)clipboard->setDataForType(vkAgentUserPBHelperLinuxStr("com.tessmar.files"),
                                    YPropertyListWriter::dataWithPropertyList(list));
    return clipboard;
}

// The clipboard module's part, recorded: each request, and an optional answer made on the
// requesting thread's behalf by the test thread.
Y_STATICS(TestPromiseSource);

// The vectors are filled by whichever thread asks for data while the test thread waits, so both
// sides go through m_mutex. The source never supplies data itself; the test does that later with
// keepPromise.
class TestPromiseSource final
    : public YInheritsImplements1<YObject, MVKClipboardPromiseKeeperDataSource, TestPromiseSource_statics::typeNameVal> {
public:
    // Records the request and returns at once with 0, which leaves the paste open until the test
    // answers it.
    YResult requestPromisedData(YString* type, bool isLast, bool notifyUser) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        requests.push_back(utf8(type));
        // Folds both arguments into one flag, so a false entry proves that neither of them was
        // set.
        flags.push_back(isLast || notifyUser);
        m_changed.notify_all();
        return 0;
    }
    YResult promiseKeepingCanceled() override { return 0; }

    // The count is a running total since construction, not the number of new requests: after one
    // answered paste the next wait must ask for 2. Gives false after ten seconds, so a request
    // that never comes fails the test instead of hanging it.
    bool waitForRequests(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can compare it while further requests may
    // still be added.
    std::vector<std::string> requestsSoFar() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return requests;
    }

    std::vector<std::string> requests;
    // Parallel to requests: flags[i] belongs to requests[i]. Both are appended under one lock, so
    // once waitForRequests(1) succeeds flags[0] exists.
    std::vector<bool> flags;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Counts the bridge's delegate calls.
Y_STATICS(TestDelegateTarget);

class TestDelegateTarget final : public YInherits<YObject, TestDelegateTarget_statics::typeNameVal> {
public:
    void modified() { ++modifiedCount; }
    void statusChanged() { ++statusCount; }
    // Atomic because the test thread polls this in copy() by sleeping, without running any event
    // loop, so the increment has to come from another thread.
    std::atomic<int> modifiedCount{0};
    std::atomic<int> statusCount{0};
};

class VKAgentUserPBHelperLinuxTest : public ::testing::Test {
protected:
    // A failed desktop start ends the set-up here with m_helper still null. GoogleTest calls
    // TearDown even then, which is why that checks the pointer.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_desktop.start());
        m_connection = m_desktop.connection;
        m_helper = m_desktop.helper;
        // Pins a distribution whose URI lists end in a line feed, so expected lists do not depend
        // on the machine running the tests. Tests of other distributions replace it.
        m_helper->setDistro(distro("debian", "12"));
        m_target = YSmartPtr<TestDelegateTarget>(new TestDelegateTarget());
        m_helper->addClipboardModifiedDelegate(ySelector(m_target.get(), &TestDelegateTarget::modified).get());
        m_helper->addStatusChangedDelegate(ySelector(m_target.get(), &TestDelegateTarget::statusChanged).get());
    }
    // The delegates go first, while m_target is still alive, then the fixture's own references,
    // and the desktop stops last.
    void TearDown() override {
        if (m_helper)
            m_helper->removeDelegatesWithTarget(m_target.get());
        m_helper = nullptr;
        m_connection = nullptr;
        m_desktop.stop();
    }

    // Builds the distribution from a written os-release file: "debian" and "12" give a file
    // os-release-debian12 holding ID=debian and VERSION_ID="12". The id and version in the name
    // keep the files of one test apart.
    YSmartPtr<YLinuxDistro> distro(const char* id, const char* version) {
        const std::string path =
            m_home.write(std::string("os-release-") + id + version, std::string("ID=") + id + "\nVERSION_ID=\"" + version + "\"\n");
        return YSmartPtr<YLinuxDistro>(new YLinuxDistro(path.c_str()));
    }

    // Blocks the test thread until xclip ends, so it suits data the helper can answer by itself. A
    // paste that needs keepPromise from this same thread must use startPaste, or it would wait
    // until the 20 second limit ends it.
    static std::string paste(const std::string& target) {
        return ytest::runClient({"timeout", "20", "xclip", "-o", "-selection", "clipboard", "-t", target});
    }
    // True for every nonzero exit, including the one timeout gives when its limit runs out. A
    // refused paste and one left unanswered for 20 seconds therefore look the same here, apart
    // from the time taken.
    static bool pasteFails(const std::string& target) {
        return ytest::runProcess({"timeout", "20", "xclip", "-o", "-selection", "clipboard", "-t", target}).status != 0;
    }
    static std::vector<std::string> ownerCommand(const std::string& target) {
        return ytest::ClipboardDesktop::ownerCommand(target);
    }
    // A desktop application copies: xclip owns the selection once it returns.
    void copy(const std::string& target, const std::string& bytes) {
        // Read before xclip starts. Taken afterwards, it could already include this copy, and the
        // loop below would wait for a second change that never comes.
        const int before = m_target->modifiedCount;
        ASSERT_EQ(ytest::runProcess(ownerCommand(target), bytes).status, 0);
        // xclip returning does not mean the helper has seen the new owner, so this polls every 10
        // ms for up to ten seconds. Reads made after copy() can then rely on the change having
        // been announced.
        const double deadline = ytest::monotonicSeconds() + 10;
        while (m_target->modifiedCount == before && ytest::monotonicSeconds() < deadline)
            usleep(10000);
        ASSERT_GT(m_target->modifiedCount, before);
    }
    // A paste that waits for promised data, started in the background.
    void startPaste(ytest::ChildProcess* child, const std::string& target) {
        ASSERT_TRUE(child->start({"timeout", "20", "xclip", "-o", "-selection", "clipboard", "-t", target}));
    }
    // Uses EXPECT because the function returns a value, which the ASSERT macros do not allow. On a
    // failed paste the caller still gets whatever output there was.
    static std::string finishPaste(ytest::ChildProcess* child) {
        EXPECT_EQ(child->waitForExit(20), 0);
        return child->unreadText();
    }

    ytest::ClipboardDesktop m_desktop;
    // Refers into m_desktop, so it must stay declared after it: members are initialised in
    // declaration order.
    ytest::TemporaryDirectory& m_home = m_desktop.home;
    YSmartPtr<YX11Connection> m_connection;
    YSmartPtr<VKAgentUserPBHelperLinux> m_helper;
    YSmartPtr<TestDelegateTarget> m_target;
};

// Each setClipboard replaces the previous offer, so the four offers below run on one helper and
// each is checked through what xclip can see.
TEST_F(VKAgentUserPBHelperLinuxTest, OffersAsTheDesktopSeesThemAndAPasteOfEveryIndex) {
    YSmartPtr<VKClipboard> utf16Only = VKClipboard::clipboard();
    (void)utf16Only->setDataForType(vkAgentUserPBHelperLinuxStr("public.utf16-plain-text"),
                                    vkAgentUserPBHelperLinuxDataOf(std::string("h\0i\0", 4)));
    EXPECT_EQ(m_helper->setClipboard(utf16Only), 0);
    EXPECT_EQ(paste("TARGETS"), "TARGETS\nUTF8_STRING\n");
    // Index 0 answers with the UTF-8 type, which these contents lack: refused.
    EXPECT_TRUE(pasteFails("UTF8_STRING"));

    YSmartPtr<VKClipboard> all = VKClipboard::clipboard();
    all->setString(vkAgentUserPBHelperLinuxStr("text \xC3\xA9"));
    // Pairs each clipboard type with the target a desktop application asks for. The bytes are
    // short markers rather than real images, since contents are expected to pass through
    // unchanged. A new row also needs its target in the TARGETS text below.
    const struct {
        const char* type;
        const char* target;
        std::string bytes;
    } kinds[] = {{"public.html", "text/html", "<b>h</b>"},  {"public.png", "image/png", "PNG"},
                 {"public.jpeg", "image/jpg", "JPG"},       {"com.microsoft.bmp", "image/bmp", "BM"},
                 {"public.tiff", "image/tiff", "II*"},      {"com.compuserve.gif", "image/gif", "GIF89a"},
                 {"com.microsoft.dib", "image/dib", "DIB"}, {"public.rtf", "text/rtf", "{\\rtf1}"}};
    for (const auto& kind : kinds)
        (void)all->setDataForType(vkAgentUserPBHelperLinuxStr(kind.type),
                                  vkAgentUserPBHelperLinuxDataOf(kind.bytes));
    (void)all->setDataForType(vkAgentUserPBHelperLinuxStr("com.example.unknown"),
                              vkAgentUserPBHelperLinuxDataOf("x"));
    // Nine types have a target: the text and the eight rows. With TARGETS itself that makes ten
    // lines, and com.example.unknown adds none.
    EXPECT_EQ(m_helper->setClipboard(all), 0);
    EXPECT_EQ(paste("TARGETS"),
              "TARGETS\nUTF8_STRING\ntext/html\nimage/png\nimage/jpg\nimage/bmp\nimage/tiff\nimage/gif\nimage/dib\n"
              "text/rtf\n");
    EXPECT_EQ(paste("UTF8_STRING"), "text \xC3\xA9");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.target);
        EXPECT_EQ(paste(kind.target), kind.bytes);
    }
    EXPECT_TRUE(pasteFails("text/plain"));  // not offered

    // html, files, png: the file list discards the others.
    YSmartPtr<VKClipboard> files = fileListContents({{"f.txt", "F"}});
    files->setHTML(vkAgentUserPBHelperLinuxDataOf("<i>"));
    files->setPNG(vkAgentUserPBHelperLinuxDataOf("PNG"));
    EXPECT_EQ(m_helper->setClipboard(files), 0);
    EXPECT_EQ(paste("TARGETS"),
              "TARGETS\ntext/uri-list\nUTF8_STRING\nx-special/gnome-copied-files\napplication/x-kde4-urilist\n"
              "COMPOUND_TEXT\nTEXT\nSTRING\ntext/plain\ntext/plain;charset=utf-8\n");

    // Only unknown types: nothing is offered.
    YSmartPtr<VKClipboard> unknown = VKClipboard::clipboard();
    (void)unknown->setDataForType(vkAgentUserPBHelperLinuxStr("com.example.unknown"),
                                  vkAgentUserPBHelperLinuxDataOf("x"));
    EXPECT_EQ(m_helper->setClipboard(unknown), 0);
    // Failing even for TARGETS also shows that the file list offered just before has been
    // withdrawn, not left in place.
    EXPECT_TRUE(pasteFails("TARGETS"));
}

TEST_F(VKAgentUserPBHelperLinuxTest, ViewerFileListsBecomeURIListsOfPrivateFiles) {
    // The explicit length matters, as the first byte is NUL and a plain literal would give an
    // empty string.
    const std::string binary("\x00\x01\x02\xFF", 4);
    // Three usable names followed by six that must be dropped: two with a slash, the two dot
    // names, an empty one and one with a NUL. The bad entries must not make the whole list fail.
    YSmartPtr<VKClipboard> files = fileListContents({{"a b.txt", "first"},
                                                     {"c(1).txt", binary},
                                                     {"\xC3\xBC.txt", "u"},
                                                     {"../x", "escape"},
                                                     {"a/b", "escape"},
                                                     {"..", "dots"},
                                                     {".", "dot"},
                                                     {"", "empty"},
                                                     {std::string("nul\0name", 8), "nul"}});
    EXPECT_EQ(m_helper->setClipboard(files), 0);
    const std::string directory = m_home.path() + "/.config/Corvane Talvio Agent/clipboard";
    // The same directory as above in URI form, with the spaces of the agent's folder as %20. The
    // home path is put in as it stands, so it must not contain characters that need encoding.
    const std::string encoded = "file://" + m_home.path() + "/.config/Corvane%20Talvio%20Agent/clipboard/";
    const std::string list = encoded + "a%20b.txt\n" + encoded + "c(1).txt\n" + encoded + "%C3%BC.txt\n";
    EXPECT_EQ(paste("text/uri-list"), list);
    EXPECT_EQ(paste("application/x-kde4-urilist"), list);
    // Each family of targets wraps the same list differently: the GNOME target puts a "copy" line
    // first, and the text targets put a further marker line before that.
    EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + list);
    EXPECT_EQ(paste("UTF8_STRING"), "x-special/nautilus-clipboard\ncopy\n" + list);
    EXPECT_EQ(paste("TEXT"), "x-special/nautilus-clipboard\ncopy\n" + list);

    // cmp compares its standard input with the written file byte for byte, so the NUL and 0xFF
    // bytes are checked too.
    EXPECT_EQ(ytest::runProcess({"cmp", "-", directory + "/c(1).txt"}, binary).status, 0);
    EXPECT_EQ(ytest::runProcess({"cmp", "-", directory + "/a b.txt"}, "first").status, 0);
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    // The mask strips the file type bits; what remains must give access to the owner alone, since
    // the directory holds pasted contents.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Hostile names were neither written nor listed: exactly the three files are there.
    EXPECT_EQ(ytest::runProcess({"ls", "-A", directory}).out, "a b.txt\nc(1).txt\n\xC3\xBC.txt\n");
    // This is where "../x" would have landed if it had been joined to the clipboard directory.
    EXPECT_NE(access((m_home.path() + "/.config/Corvane Talvio Agent/x").c_str(), F_OK), 0);

    // The distributions whose file managers want no final line feed.
    const struct {
        const char* id;
        const char* version;
        // False drops just the line feed at the very end; the one between two entries stays. The
        // version counts as well as the id: ubuntu 21.10 goes without it and 22.04 has it,
        // likewise debian 9 and 12.
        bool finalLineFeed;
    } distributions[] = {{"debian", "9", false},  {"ubuntu", "18.04", false}, {"ubuntu", "21.10", false},
                         {"linuxmint", "20", false}, {"centos", "7", false},    {"ubuntu", "22.04", true},
                         {"debian", "12", true}};
    YSmartPtr<VKClipboard> two = fileListContents({{"a b.txt", "1"}, {"c(1).txt", "2"}});
    for (const auto& row : distributions) {
        SCOPED_TRACE(std::string(row.id) + " " + row.version);
        m_helper->setDistro(distro(row.id, row.version));
        EXPECT_EQ(m_helper->setClipboard(two), 0);  // a new offer copies again
        const std::string expected = encoded + "a%20b.txt\n" + encoded + "c(1).txt" + (row.finalLineFeed ? "\n" : "");
        EXPECT_EQ(paste("text/uri-list"), expected);
        EXPECT_EQ(paste("x-special/gnome-copied-files"), "copy\n" + expected);
        EXPECT_EQ(paste("COMPOUND_TEXT"), "x-special/nautilus-clipboard\ncopy\n" + expected);
    }

    // The bridge's end removes its directory.
    ASSERT_EQ(access(directory.c_str(), F_OK), 0);
    // Done by hand because TearDown skips this step once m_helper is null.
    m_helper->removeDelegatesWithTarget(m_target.get());
    m_helper = nullptr;
    // The desktop holds a reference of its own, so clearing the fixture's pointer is not enough to
    // destroy the helper.
    m_desktop.helper = nullptr;
    EXPECT_NE(access(directory.c_str(), F_OK), 0);
}

// Follows one offer of two promised types through its outcomes: kept, answered again, kept with
// the wrong data, and stopped.
TEST_F(VKAgentUserPBHelperLinuxTest, PromisesAreFetchedOnPasteAndKept) {
    YSmartPtr<TestPromiseSource> source(new TestPromiseSource());
    EXPECT_EQ(m_helper->setPromises(source.get(), strings({"public.html", "public.png"})), 0);
    // Listing the targets must not ask the source for anything; the exact one-entry comparison
    // after the next paste would show an extra request.
    EXPECT_EQ(paste("TARGETS"), "TARGETS\ntext/html\nimage/png\n");

    // The paste blocks until the data is kept.
    ytest::ChildProcess pasting;
    startPaste(&pasting, "image/png");
    ASSERT_TRUE(source->waitForRequests(1));
    EXPECT_EQ(source->requestsSoFar(), std::vector<std::string>{"public.png"});
    EXPECT_FALSE(source->flags[0]);
    // The index of the PNG type, held while the paste waits. It stays after the promise is kept,
    // which is what lets the repeated paste below be answered without a request.
    EXPECT_EQ(m_helper->pendingTypeIndex(), 2);
    YSmartPtr<VKClipboard> data = VKClipboard::clipboard();
    data->setPNG(vkAgentUserPBHelperLinuxDataOf("the png"));
    // Called from the test thread while xclip waits in its own process; this call is what releases
    // it.
    EXPECT_EQ(m_helper->keepPromise(source.get(), data), 0);
    EXPECT_EQ(finishPaste(&pasting), "the png");

    // Again the same index: answered from the kept data without a request.
    EXPECT_EQ(paste("image/png"), "the png");
    EXPECT_EQ(source->requestsSoFar().size(), 1u);
    // Another index asks again.
    ytest::ChildProcess html;
    startPaste(&html, "text/html");
    ASSERT_TRUE(source->waitForRequests(2));
    EXPECT_EQ(source->requestsSoFar()[1], "public.html");
    // Data without the requested type refuses the paste.
    EXPECT_EQ(m_helper->keepPromise(source.get(), data), 0);
    EXPECT_NE(html.waitForExit(20), 0);

    // Stopping with a paste still waiting refuses it rather than leaving it blocked.
    // (The pending index is html's now, so a paste of the png asks the source again.)
    ytest::ChildProcess waiting;
    startPaste(&waiting, "image/png");
    ASSERT_TRUE(source->waitForRequests(3));
    EXPECT_EQ(m_helper->stopKeepingPromises(source.get()), 0);
    EXPECT_NE(waiting.waitForExit(20), 0);

    // Without a source or contents a paste is refused and nothing is pending.
    EXPECT_EQ(m_helper->setPromises(nullptr, strings({"public.png"})), 0);
    EXPECT_TRUE(pasteFails("image/png"));
    EXPECT_EQ(m_helper->pendingTypeIndex(), VKAgentUserPBHelperLinux::kNoType);
    // keepPromise with nothing pending changes nothing.
    EXPECT_EQ(m_helper->keepPromise(source.get(), data), 0);
    EXPECT_TRUE(pasteFails("image/png"));
}

TEST_F(VKAgentUserPBHelperLinuxTest, PromisedFileListsAreWrittenWhenKept) {
    YSmartPtr<TestPromiseSource> source(new TestPromiseSource());
    EXPECT_EQ(m_helper->setPromises(source.get(), strings({"com.tessmar.files"})), 0);
    ytest::ChildProcess pasting;
    startPaste(&pasting, "text/uri-list");
    ASSERT_TRUE(source->waitForRequests(1));
    EXPECT_EQ(source->requestsSoFar()[0], "com.tessmar.files");
    EXPECT_EQ(m_helper->keepPromise(source.get(), fileListContents({{"p.txt", "promised"}})), 0);
    // Unlike the variable of the same name in the previous test, this is the whole one-entry list,
    // file name and line feed included.
    const std::string encoded = "file://" + m_home.path() + "/.config/Corvane%20Talvio%20Agent/clipboard/p.txt\n";
    EXPECT_EQ(finishPaste(&pasting), encoded);

    // Text of the file list: the source is asked again, the files already written answer it.
    ytest::ChildProcess text;
    startPaste(&text, "UTF8_STRING");
    ASSERT_TRUE(source->waitForRequests(2));
    EXPECT_EQ(source->requestsSoFar()[1], "com.tessmar.files");
    EXPECT_EQ(m_helper->keepPromise(source.get(), fileListContents({{"other.txt", "x"}})), 0);
    EXPECT_EQ(finishPaste(&text), "x-special/nautilus-clipboard\ncopy\n" + encoded);
}

// One text target on the desktop is announced as three text types, and the conversion happens when
// a type is read.
TEST_F(VKAgentUserPBHelperLinuxTest, DesktopCopiesAreReadAsContents) {
    copy("UTF8_STRING", "desk \xE2\x82\xAC");
    YSmartPtr<VKClipboard> promises = m_helper->promises();
    EXPECT_EQ(typesOf(promises),
              (std::vector<std::string>{"public.utf8-plain-text", "public.utf16-external-plain-text",
                                        "public.utf16-plain-text"}));
    // promises() carries type names without any bytes; the data comes from clipboard() or
    // clipboardWithTypes().
    EXPECT_TRUE(promises->hasNoData());
    YSmartPtr<VKClipboard> contents = m_helper->clipboard();
    EXPECT_EQ(utf8(contents->string()), "desk \xE2\x82\xAC");
    // The UTF-16 form is little-endian without a byte order mark. The five characters of "desk "
    // take 10 bytes and the euro sign, U+20AC, adds AC 20, which makes 12.
    EXPECT_EQ(vkAgentUserPBHelperLinuxBytesOf(
                  m_helper->clipboardWithTypes(strings({"public.utf16-plain-text"}))
                      ->dataForType(vkAgentUserPBHelperLinuxStr("public.utf16-plain-text"))),
              std::string("d\0e\0s\0k\0 \0\xAC\x20", 12));
    // Types without an index read nothing.
    EXPECT_EQ(m_helper->clipboardWithTypes(strings({"public.url"}))->types()->count(), 0u);
    EXPECT_FALSE(m_helper->itemDictionaryForType(vkAgentUserPBHelperLinuxStr("public.url")));

    copy("image/png", "PNG!");
    // The text types of the earlier copy are gone, so a new owner replaces the list instead of
    // adding to it.
    EXPECT_EQ(typesOf(m_helper->promises()), std::vector<std::string>{"public.png"});
    EXPECT_EQ(vkAgentUserPBHelperLinuxBytesOf(m_helper->clipboard()->png()), "PNG!");
}

TEST_F(VKAgentUserPBHelperLinuxTest, DesktopURIListsBecomeFileListsOfRegularFilesOnly) {
    ytest::TemporaryDirectory files("c34-uri");
    const std::string small = files.write("small.txt", "small");
    const std::string big = files.write("big.bin", std::string(4096, 'b'));
    ASSERT_EQ(mkdir((files / "dir").c_str(), 0755), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // helper that simply opened every listed path would hang.
    ASSERT_EQ(mkfifo((files / "fifo").c_str(), 0600), 0);
    // Set below the 4096 bytes of big.bin and above the 5 bytes of small.txt, so the cap can be
    // tested without large files.
    VKClipboard::setMaxContentsLength(1024);

    // The last row shows that the cap applies to the list as a whole: one file over it leaves no
    // file list at all, not a list with just the small file. The first row ends in CR LF, so the
    // CR must not become part of the path.
    const struct {
        const char* name;
        std::string list;
        bool hasFileList;
    } rows[] = {
        {"a regular file", "file://" + small + "\r\n", true},
        {"a directory", "file://" + files / "dir" + "\n", false},
        {"a FIFO", "file://" + files / "fifo" + "\n", false},
        {"a file over the cap", "file://" + big + "\n", false},
        {"a small file beside one over the cap", "file://" + small + "\nfile://" + big + "\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        copy("text/uri-list", row.list);
        YSmartPtr<VKClipboard> contents = m_helper->clipboard();
        // A list with no usable file still gives a clipboard object, merely without a file list.
        // Null is what the helper returns while it is switched off.
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->hasFileList(), row.hasFileList);
        if (row.hasFileList) {
            YSmartPtr<YArray> list = contents->fileList();
            ASSERT_TRUE(list && list->count() == 1);
            auto* entry = yQuery<YDictionary>(list->objectAtIndexNoRetain(0));
            EXPECT_EQ(vkAgentUserPBHelperLinuxBytesOf(
                          yQuery<YData>(entry->objectForKey(vkAgentUserPBHelperLinuxStr("contents")).get())),
                      "small");
        }
        // The promise of a URI list names the file type without reading anything.
        EXPECT_EQ(typesOf(m_helper->promises()), std::vector<std::string>{"com.tessmar.files"});
    }
    // The cap is static state of VKClipboard, so it is put back for tests that run later in the
    // same process.
    VKClipboard::setMaxContentsLength(VKClipboard::kDefaultMaxContentsLength);
}

TEST_F(VKAgentUserPBHelperLinuxTest, TheSwitchCoversBothDirections) {
    EXPECT_TRUE(m_helper->autoSyncAvailable());
    EXPECT_TRUE(m_helper->getSetAvailable());
    YSmartPtr<VKClipboard> text = VKClipboard::clipboard();
    text->setString(vkAgentUserPBHelperLinuxStr("from the viewer"));
    ASSERT_EQ(m_helper->setClipboard(text), 0);

    m_helper->setEnabled(false);
    // Read straight after setEnabled with no waiting, so the status delegate has to run before
    // that call returns.
    EXPECT_EQ(m_target->statusCount, 1);
    m_helper->setEnabled(false);
    EXPECT_EQ(m_target->statusCount, 1);  // performed on changes only
    EXPECT_FALSE(m_helper->autoSyncAvailable());
    EXPECT_FALSE(m_helper->getSetAvailable());
    YSmartPtr<TestPromiseSource> source(new TestPromiseSource());
    // While off, the three calls that hand data to the helper report -1, unlike a refused paste,
    // where keepPromise returns 0.
    EXPECT_EQ(m_helper->setClipboard(text), -1);
    EXPECT_EQ(m_helper->setPromises(source.get(), strings({"public.png"})), -1);
    EXPECT_EQ(m_helper->keepPromise(source.get(), text), -1);
    // The earlier offer is not pasted while the switch is off.
    EXPECT_TRUE(pasteFails("UTF8_STRING"));

    // A second observer, called after the bridge for the same change, tells when it was seen.
    YSmartPtr<ytest::TestWinSrvObserver> observer(new ytest::TestWinSrvObserver());
    m_connection->addMonitor(observer.get());
    const int before = m_target->modifiedCount;
    // Runs xclip directly because copy() waits for modifiedCount to rise, and here it must not.
    ASSERT_EQ(ytest::runProcess(ownerCommand("UTF8_STRING"), "local").status, 0);
    ASSERT_TRUE(observer->waitFor([&] { return !observer->offers.empty(); }));
    m_connection->removeMonitor(observer.get());
    // The change is recorded (a read afterwards sees it) but not announced.
    EXPECT_EQ(m_target->modifiedCount, before);
    // All three ways of reading give null while the switch is off, even though the selection has
    // an owner.
    EXPECT_FALSE(m_helper->clipboard());
    EXPECT_FALSE(m_helper->promises());
    EXPECT_FALSE(m_helper->clipboardWithTypes(strings({"public.utf8-plain-text"})));

    m_helper->setEnabled(true);
    EXPECT_EQ(m_target->statusCount, 2);
    // The text copied while the switch was off becomes readable once it is on again, without a new
    // copy.
    EXPECT_EQ(utf8(m_helper->clipboard()->string()), "local");
}

// A plain TEST without the fixture, because the functions called are static and need neither a
// display nor a helper.
TEST(VKAgentUserPBHelperLinuxTextTest, URIListsAndEncodedPaths) {
    // Blank lines and surrounding white space are ignored, and a bad entry is skipped without
    // losing the ones after it. "passwd%00.txt" would decode to a path that C calls cut off at
    // /etc/passwd, and "%C3" alone decodes to an incomplete UTF-8 sequence.
    const struct {
        const char* name;
        std::string list;
        std::vector<std::string> paths;
    } rows[] = {
        {"the documented case", "file:///tmp/a%20b\r\n\nfile:///tmp/c\n", {"/tmp/a b", "/tmp/c"}},
        {"no scheme", "/tmp/d", {"/tmp/d"}},
        {"white space around", "  \tfile:///x%C3%BC \t\n", {"/x\xC3\xBC"}},
        {"a NUL escape is skipped", "file:///etc/passwd%00.txt\nfile:///ok\n", {"/ok"}},
        {"bad escapes are skipped", "file:///a%C3\nfile:///b\n", {"/b"}},
        {"empty", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableArray> paths =
            VKAgentUserPBHelperLinux::pathsFromURIList(vkAgentUserPBHelperLinuxDataOf(row.list));
        // An empty list gives an empty array; null is kept for input that cannot be read as text,
        // as checked after the loop.
        ASSERT_TRUE(paths);
        std::vector<std::string> got;
        for (uint64_t i = 0; i < paths->count(); ++i)
            got.push_back(utf8(paths->objectAtIndexNoRetain(i)));
        EXPECT_EQ(got, row.paths);
    }
    // C3 starts a two-byte UTF-8 sequence and "(" cannot continue it, so the input as a whole is
    // rejected instead of one line being skipped.
    EXPECT_FALSE(VKAgentUserPBHelperLinux::pathsFromURIList(vkAgentUserPBHelperLinuxDataOf("\xC3(")));

    // Encoding works on UTF-8 bytes, so the one character C3 BC becomes two escapes. A lone "/"
    // gives an empty string, and "|" stays as it is although most other reserved signs here are
    // escaped.
    const struct {
        std::string component;
        const char* encoded;
    } components[] = {{"/", ""},
                      {"a b.txt", "a%20b.txt"},
                      {"c(1).txt", "c(1).txt"},
                      {"\xC3\xBC", "%C3%BC"},
                      {"!'()*,-._|~", "!'()*,-._|~"},
                      {"#%?&=+;", "%23%25%3F%26%3D%2B%3B"}};
    for (const auto& row : components)
        EXPECT_EQ(utf8(VKAgentUserPBHelperLinux::percentEncodePathComponent(
                      vkAgentUserPBHelperLinuxStr(row.component))),
                  row.encoded)
            << row.component;

    // The external UTF-16 type shares index 0 with the UTF-8 text that index is answered with,
    // while the file type starts at 9. A type the helper has no target for, such as public.url,
    // still gets a number, 18, so callers must compare against it before using the result.
    EXPECT_EQ(VKAgentUserPBHelperLinux::typeIndexForType(
                  vkAgentUserPBHelperLinuxStr("public.utf16-external-plain-text")),
              0);
    EXPECT_EQ(VKAgentUserPBHelperLinux::typeIndexForType(vkAgentUserPBHelperLinuxStr("com.tessmar.files")),
              9);
    EXPECT_EQ(VKAgentUserPBHelperLinux::typeIndexForType(vkAgentUserPBHelperLinuxStr("public.url")), 18);
}

}  // namespace
