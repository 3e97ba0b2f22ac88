/*
 * Checks directory enumeration against a real temporary directory. The fixture supplies the
 * directory and the default file manager; each test creates files there, opens an enumerator on
 * the directory and steps through it with nextObject. Type, size and attributes belong to the
 * entry returned last, so they have to be read before the next step, and before the first entry
 * and after the end they give their empty answers. Where possible the expected values come from
 * the system's own stat and ls commands, not from constants.
 */
#include "foundation/YDirectoryEnumerator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileManager.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"

using namespace yfiletest;

namespace {

class DirectoryEnumeratorTest : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use the
        // directory and the manager without checking them again.
        ASSERT_TRUE(m_dir.valid());
        m_manager = YFileManager::defaultManager();
        ASSERT_TRUE(m_manager);
    }
    std::string path(const std::string& name) const { return m_dir / name; }

    // Every entry as name → type string.
    std::map<std::string, std::string> types(YDirectoryEnumerator* enumerator) {
        std::map<std::string, std::string> found;
        // The type is read inside the loop because the enumerator answers it for the current entry
        // alone. Collecting into a map makes the result independent of the order in which the file
        // system lists the names.
        while (YSmartPtr<YObject> name = enumerator->nextObject())
            found[text(yQuery<YString>(name.get()))] = text(enumerator->fileType());
        return found;
    }

    TemporaryDirectory m_dir;
    YSmartPtr<YFileManager> m_manager;
};

TEST_F(DirectoryEnumeratorTest, EveryEntryWithItsType) {
    writeFile(path("datei ä"), "12345");
    ASSERT_EQ(mkdir(path("ordner").c_str(), 0755), 0);
    // The link points to an existing regular file. Reporting it as a symbolic link therefore shows
    // that the enumerator looks at the entry itself and does not follow it.
    ASSERT_EQ(symlink("datei ä", path("verweis").c_str()), 0);
    ASSERT_EQ(mkfifo(path("rohr").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = path("sockel");
    // Strictly less, so that at least one zero byte of the cleared address remains behind the
    // copied path and ends it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding is what creates the socket entry in the directory; the descriptor alone would leave
    // nothing to list.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    YSmartPtr<YDirectoryEnumerator> enumerator;
    ASSERT_EQ(m_manager->createEnumeratorAtPath(str(m_dir.path()), &enumerator), 0);
    ASSERT_TRUE(enumerator);
    EXPECT_STREQ(enumerator->className(), "YDirectoryEnumeratorPosix");
    EXPECT_TRUE(yQuery<YEnumerator>(enumerator.get()));
    const std::map<std::string, std::string> expected = {
        {"datei ä", "kYFileManagerFileTypeRegular"},      {"ordner", "kYFileManagerFileTypeDirectory"},
        {"verweis", "kYFileManagerFileTypeSymbolicLink"}, {"rohr", "kYFileManagerFileTypeFIFO"},
        {"sockel", "kYFileManagerFileTypeSocket"},
    };
    EXPECT_EQ(types(enumerator), expected);  // "." and ".." are left out
    EXPECT_FALSE(enumerator->nextObject());  // and stays at the end
    close(sock);
}

TEST_F(DirectoryEnumeratorTest, SizesAndAttributesMatchStat) {
    writeFile(path("fünf"), "12345");
    // The target does not exist, so following the link would fail. The size of a link is the
    // length of its target text, 20 here, against 5 for the regular file; stat without -L reports
    // the same.
    ASSERT_EQ(symlink("a/rather/long/target", path("link").c_str()), 0);
    YSmartPtr<YDirectoryEnumerator> enumerator = m_manager->enumeratorAtPath(str(m_dir.path()));
    ASSERT_TRUE(enumerator);
    EXPECT_EQ(enumerator->fileSize(), -1);  // no entry yet
    EXPECT_EQ(text(enumerator->fileType()), "kYFileManagerFileTypeUnknown");
    int seen = 0;
    while (YSmartPtr<YObject> object = enumerator->nextObject()) {
        const std::string name = text(yQuery<YString>(object.get()));
        SCOPED_TRACE(name);
        const std::string size = trimmed(runCommand("stat -c %s " + shellQuote(path(name))));
        EXPECT_EQ(std::to_string(enumerator->fileSize()), size);
        EXPECT_EQ(std::to_string(enumerator->fileSize()), size);  // kept
        YSmartPtr<YMutableDictionary> attributes = enumerator->fileAttributes();
        ASSERT_TRUE(attributes);
        EXPECT_EQ(enumerator->fileAttributes().get(), attributes.get());  // kept for the entry
        YSmartPtr<YObject> value = attributes->objectForKey(yConstantString(kYFileManagerFileSize));
        ASSERT_TRUE(yQuery<YNumber>(value.get()));
        EXPECT_EQ(std::to_string(yQuery<YNumber>(value.get())->int64Value()), size);
        ++seen;
    }
    // Guards against a loop that ends early: without it the test would also pass if no entry had
    // been returned.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(enumerator->fileSize(), -1);
    EXPECT_FALSE(enumerator->fileAttributes());
}

TEST_F(DirectoryEnumeratorTest, AnEntryRemovedMeanwhileHasNoSizeOrAttributes) {
    writeFile(path("flüchtig"), "x");
    YSmartPtr<YDirectoryEnumerator> enumerator = m_manager->enumeratorAtPath(str(m_dir.path()));
    ASSERT_TRUE(enumerator);
    ASSERT_TRUE(enumerator->nextObject());
    // Unlinks the file after its name was returned but before anything else was asked. Size and
    // attributes are therefore fetched on request, and a failure at that time gives -1 and null.
    ASSERT_EQ(unlink(path("flüchtig").c_str()), 0);
    EXPECT_EQ(enumerator->fileSize(), -1);
    EXPECT_FALSE(enumerator->fileAttributes());
}

TEST_F(DirectoryEnumeratorTest, NamesMatchLs) {
    for (const char* name : {"a", "b c", "ö", "日本語", ".hidden"})
        writeFile(path(name), name);
    YSmartPtr<YDirectoryEnumerator> enumerator = m_manager->enumeratorAtPath(str(m_dir.path()));
    ASSERT_TRUE(enumerator);
    std::vector<std::string> names;
    while (YSmartPtr<YObject> name = enumerator->nextObject())
        names.push_back(text(yQuery<YString>(name.get())));
    std::sort(names.begin(), names.end());
    std::vector<std::string> listed;
    // The option -A lists hidden names but leaves out "." and "..", the same set the enumerator
    // returns. Both lists are then sorted bytewise, since neither order can be relied on.
    std::string output = runCommand("ls -A1 " + shellQuote(m_dir.path()));
    for (size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\n', start);
        // Handles a last line without a line break: end becomes the size, the rest is taken as a
        // name, and start then lies past the end and stops the loop.
        if (end == std::string::npos)
            end = output.size();
        listed.push_back(output.substr(start, end - start));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(names, listed);
}

TEST_F(DirectoryEnumeratorTest, OpeningFailuresAnswerCodes) {
    // Creates the enumerator directly because the codes come from open. One object is used
    // throughout: failed attempts leave it ready for another try, whereas after a successful open
    // a second one is refused.
    YSmartPtr<YDirectoryEnumeratorPosix> enumerator = YDirectoryEnumeratorPosix::create(m_manager);
    EXPECT_EQ(enumerator->open(str(path("missing"))), -506);
    EXPECT_FALSE(enumerator->nextObject());
    EXPECT_EQ(enumerator->open(nullptr), -5);
    writeFile(path("datei"), "x");
    EXPECT_EQ(enumerator->open(str(path("datei"))), -1);  // ENOTDIR
    EXPECT_EQ(enumerator->open(str(m_dir.path())), 0);
    EXPECT_EQ(enumerator->open(str(m_dir.path())), -1);  // opened once
    // enumeratorAtPath has no way to return a code, so a failed open shows up as a null pointer.
    EXPECT_FALSE(m_manager->enumeratorAtPath(str(path("datei"))));
    EXPECT_FALSE(m_manager->enumeratorAtPath(nullptr));
}

// /proc reports entry types; a file system without them cannot be made here. The enumerator
// answers "Unknown" before any entry and after the end, from the same type code path.
TEST_F(DirectoryEnumeratorTest, AfterTheEndTheTypeIsUnknown) {
    writeFile(path("x"), "x");
    YSmartPtr<YDirectoryEnumerator> enumerator = m_manager->enumeratorAtPath(str(m_dir.path()));
    ASSERT_TRUE(enumerator);
    // Runs through all entries and discards them; the type is asked for after the null answer.
    while (enumerator->nextObject()) {
    }
    EXPECT_EQ(text(enumerator->fileType()), "kYFileManagerFileTypeUnknown");
}

}  // namespace
