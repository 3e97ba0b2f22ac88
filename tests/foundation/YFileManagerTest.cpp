/*
 * Runs the file manager against a real temporary directory and compares what it reports with what
 * stat, ls and readlink print for the same items. The helpers turn attribute values and command
 * output into plain strings and numbers, so both sides can be compared directly. The fixture fixes
 * the umask, on which the expected modes depend. Tests that need another user or another mount do
 * their work in a child process, which sends back a list of numbers for the parent to check. A
 * small subclass at the end shows what the abstract base class answers on its own.
 */
#include "foundation/YFileManager.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YDirectoryEnumerator.h"
#include "foundation/YError.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileManagerPosix.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/support/YTestEnvironment.h"

using namespace yfiletest;

namespace {

// Serves as both user and group id. The ownership test also spells it out as "65534 65534", so the
// two must change together.
constexpr uid_t kNobody = 65534;

YSmartPtr<YData> bytesOf(const std::string& text) {
    return YData::dataWithBytes(text.data(), text.size());
}

// A null result and empty data both give "", so the tests that care about the difference check the
// pointer first.
std::string dataText(YData* data) {
    if (!data || data->length() == 0)
        return "";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// The attribute names are C strings, while the dictionaries are keyed by string objects.
YSmartPtr<YString> key(const char* name) {
    return yConstantString(name);
}

// A missing attribute and one that is not a number both give -1. The sizes, ids and modes compared
// here are not negative, so -1 makes the comparison fail.
int64_t numberAt(YDictionary* attributes, const char* name) {
    YSmartPtr<YObject> value = attributes->objectForKey(key(name));
    YNumber* number = yQuery<YNumber>(value.get());
    return number ? number->int64Value() : -1;
}

// The cast drops the fraction of a second, because stat prints whole seconds for %X, %Y and %Z.
int64_t dateAt(YDictionary* attributes, const char* name) {
    YSmartPtr<YObject> value = attributes->objectForKey(key(name));
    YDate* date = yQuery<YDate>(value.get());
    return date ? static_cast<int64_t>(date->timeIntervalSince1970()) : -1;
}

std::string stringAt(YDictionary* attributes, const char* name) {
    YSmartPtr<YObject> value = attributes->objectForKey(key(name));
    return text(yQuery<YString>(value.get()));
}

// What `stat -c FORMAT` prints for the path (links not followed).
std::string statField(const std::string& format, const std::string& path) {
    // Format and path are both quoted: some formats hold a space, as in "%u %g", and many of the
    // paths hold spaces or letters outside ASCII.
    return trimmed(runCommand("stat -c " + shellQuote(format) + " " + shellQuote(path)));
}

// The mode column of `ls -ld` ("drwxr-xr-x", "lrwxrwxrwx", ...).
std::string lsMode(const std::string& path) {
    // With -d ls describes a directory itself and not its contents. The mode is everything up to
    // the first space.
    std::string line = runCommand("ls -ld " + shellQuote(path));
    return line.substr(0, line.find(' '));
}

// The mode column as ls prints it, built from a whole mode word.
std::string modeText(uint32_t mode) {
    // Stays in place for a file type the switch does not know, which then cannot match what ls
    // prints.
    char type = '?';
    switch (mode & S_IFMT) {
        case S_IFREG:
            type = '-';
            break;
        case S_IFDIR:
            type = 'd';
            break;
        case S_IFLNK:
            type = 'l';
            break;
        case S_IFIFO:
            type = 'p';
            break;
        case S_IFSOCK:
            type = 's';
            break;
        case S_IFCHR:
            type = 'c';
            break;
        case S_IFBLK:
            type = 'b';
            break;
    }
    std::string text(1, type);
    const char* letters = "rwxrwxrwx";
    // Walks the nine permission bits from owner read (0400) down to execute for others (0001). For
    // 0644 the bits 0, 1, 3 and 6 are set, which gives "rw-r--r--". The set-id and sticky bits are
    // not rendered, so this suits items without them.
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

// The names `ls -A` lists in the directory, sorted.
std::vector<std::string> lsNames(const std::string& path) {
    std::vector<std::string> names;
    std::string output = runCommand("ls -A1 " + shellQuote(path));
    size_t start = 0;
    // Cuts the output at line ends. For "a\nb\n" the pieces are "a" and "b", and start then
    // reaches 4, the size, which ends the loop. A last line without a line end runs to the end of
    // the output. A name that itself holds a line break would be split in two.
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (end > start)
            names.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // The order ls prints depends on the locale; sorting by bytes here matches sortedNames, so the
    // two lists can be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sortedNames(YArray* array) {
    std::vector<std::string> names;
    YArrayIterator it(array);
    // Each pass releases the previous object, and a null object ends the loop. An element that is
    // not a string reaches text() as null.
    while (YSmartPtr<YObject> object = it.nextObject())
        names.push_back(text(yQuery<YString>(object.get())));
    std::sort(names.begin(), names.end());
    return names;
}

class FileManagerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        // The expected modes such as 644 and 755 hold only under this umask. It is a setting of
        // the whole process, so TearDown puts the old one back.
        m_savedUmask = umask(022);
        m_manager = YFileManager::defaultManager();
        ASSERT_TRUE(m_manager);
    }
    void TearDown() override { umask(m_savedUmask); }

    std::string path(const std::string& name) const { return m_dir / name; }

    TemporaryDirectory m_dir;
    YSmartPtr<YFileManager> m_manager;
    // gtest calls TearDown even after a fatal failure in SetUp, so the field needs a defined value
    // in case the umask was not saved yet.
    mode_t m_savedUmask = 022;
};

TEST_F(FileManagerTest, DefaultManagerIsTheSharedPosixManager) {
    YSmartPtr<YFileManager> again = YFileManager::defaultManager();
    // Both calls give the same object, so these tests share one manager and none may rely on
    // having a fresh one.
    EXPECT_EQ(m_manager.get(), again.get());
    EXPECT_STREQ(m_manager->className(), "YFileManagerPosix");
    EXPECT_TRUE(yQuery<YFileManager>(m_manager.get()));
}

TEST_F(FileManagerTest, CreateFileWritesTheDataAsStatAndLsReportIt) {
    // The name mixes spaces, an umlaut and a character outside the basic plane, so a path damaged
    // on its way to the system would leave stat and ls looking at a file that does not exist.
    const std::string file = path("Datei mit Ümlaut 😀.txt");
    ASSERT_EQ(m_manager->createFileAtPath(str(file), bytesOf("hello, world"), nullptr), 0);
    EXPECT_EQ(readFile(file), "hello, world");
    EXPECT_EQ(statField("%s", file), "12");
    EXPECT_EQ(statField("%a", file), "644");  // 0644 under the umask 022
    EXPECT_EQ(lsMode(file), "-rw-r--r--");
    EXPECT_EQ(dataText(m_manager->contentsAtPath(str(file))), "hello, world");

    // Writing again truncates.
    ASSERT_EQ(m_manager->createFileAtPath(str(file), bytesOf("x"), nullptr), 0);
    EXPECT_EQ(statField("%s", file), "1");
}

TEST_F(FileManagerTest, CreateFileWithoutDataAnswersFailAndStillCreatesTheFile) {
    const std::string file = path("no data");
    // The failure code does not mean that nothing happened: the empty file is there afterwards, so
    // a caller cannot take -1 as proof that the path is still free.
    EXPECT_EQ(m_manager->createFileAtPath(str(file), nullptr, nullptr), -1);
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(m_manager->createFileAtPath(nullptr, bytesOf("x"), nullptr), -1);
    EXPECT_EQ(m_manager->createFileAtPath(str(path("missing dir/file")), bytesOf("x"), nullptr), -1);
}

TEST_F(FileManagerTest, ContentsOfAnEmptyFileIsEmptyDataAndOfAMissingFileNull) {
    writeFile(path("empty"), "");
    YSmartPtr<YData> empty = m_manager->contentsAtPath(str(path("empty")));
    // The pointer is checked before the length, because being non-null is what separates an empty
    // file from a missing one.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_FALSE(m_manager->contentsAtPath(str(path("missing"))));
    EXPECT_FALSE(m_manager->contentsAtPath(nullptr));
    EXPECT_FALSE(m_manager->contentsAtPath(str("")));
}

TEST_F(FileManagerTest, ContentsOfALargerFileIsWhole) {
    std::string contents;
    // The letters run through the alphabet over and over, so a block in the wrong place shows up
    // as well as a wrong length. The last of the 100000 bytes is a 'd', since 99999 % 26 is 3.
    for (int i = 0; i < 100000; ++i)
        contents += static_cast<char>('a' + i % 26);
    writeFile(path("large"), contents);
    EXPECT_EQ(dataText(m_manager->contentsAtPath(str(path("large")))), contents);
}

TEST_F(FileManagerTest, ADirectoryWhereAFileIsExpectedGivesAClearAnswer) {
    ASSERT_EQ(mkdir(path("a dir").c_str(), 0755), 0);
    EXPECT_FALSE(m_manager->contentsAtPath(str(path("a dir"))));
    EXPECT_EQ(m_manager->createFileAtPath(str(path("a dir")), bytesOf("x"), nullptr), -1);
    YSmartPtr<YFileHandle> handle;
    EXPECT_EQ(m_manager->fileHandleForWritingAtPath(str(path("a dir")), &handle), -1);  // EISDIR
    EXPECT_FALSE(handle);
    // A file used as a directory: ENOTDIR on the way.
    writeFile(path("plain"), "x");
    EXPECT_FALSE(m_manager->contentsAtPath(str(path("plain/inner"))));
    // Removal begins with an existence test. An item below a plain file does not exist as far as
    // that test can tell, so the answer is -506, whereas listing the plain file gives -1.
    EXPECT_EQ(m_manager->removeItemAtPath(str(path("plain/inner"))), -506);
    YSmartPtr<YError> error;
    EXPECT_FALSE(m_manager->contentsOfDirectoryAtPath(str(path("plain")), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);  // ENOTDIR has no code of its own
}

TEST_F(FileManagerTest, CreateDirectoryWithoutIntermediates) {
    const std::string dir = path("neu");
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(dir), false, nullptr), 0);
    EXPECT_EQ(lsMode(dir), "drwxr-xr-x");
    // Without intermediates an existing directory is an error. With intermediates the same
    // situation counts as success, as the next test shows.
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(dir), false, nullptr), -503);
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("nicht da/tief")), false, nullptr), -506);
    EXPECT_EQ(m_manager->createDirectoryAtPath(nullptr, true, nullptr), -5);
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(""), true, nullptr), -5);
}

TEST_F(FileManagerTest, CreateDirectoryWithIntermediatesGivesTheFirstNewOneThePermissions) {
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // The given permissions go to the first directory that has to be made, not to the last. Here
    // "a" exists, so "a/b ü" gets 700 and "c" below it is made with the default mode.
    attributes->setObjectForKey(YNumber::numberWithInt(0700), key(kYFilePosixPermissions));
    ASSERT_EQ(m_manager->createDirectoryAtPath(str(path("a/b ü/c")), true, attributes), 0);
    EXPECT_EQ(statField("%a", path("a/b ü")), "700");
    EXPECT_EQ(statField("%a", path("a/b ü/c")), "755");  // 0777 under the umask
    EXPECT_EQ(lsMode(path("a/b ü/c")), "drwxr-xr-x");

    // Existing all the way: nothing to do.
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("a/b ü/c")), true, nullptr), 0);
    // A trailing slash adds no further component, so the path still counts as existing.
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("a/b ü/c/")), true, nullptr), 0);
}

TEST_F(FileManagerTest, CreateDirectoryThroughARegularFileAnswersFail) {
    writeFile(path("datei"), "x");
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("datei/unter")), true, nullptr), -1);
    // An existing directory at the end of the path is accepted when intermediates are asked for;
    // an existing regular file is not.
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("datei")), true, nullptr), -1);
}

TEST_F(FileManagerTest, CreateDirectoryFollowsLinksToDirectories) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(path("real").c_str(), path("link").c_str()), 0);
    // The link stands for the directory it points to, so the new directory has to appear under
    // "real".
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(path("link/sub")), true, nullptr), 0);
    EXPECT_EQ(lsMode(path("real/sub")), "drwxr-xr-x");
}

TEST_F(FileManagerTest, ExistenceTests) {
    writeFile(path("file"), "x");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // This link points to nothing. Following it finds no item, while looking at the link itself
    // does, which is what tells the two existence calls apart.
    ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
    ASSERT_EQ(symlink(path("dir").c_str(), path("dirlink").c_str()), 0);

    // Before each successful call that passes the flag, it holds the opposite of the expected
    // value, so a call that forgets to write it is noticed. Keep that alternation when adding
    // cases.
    bool isDirectory = true;
    EXPECT_TRUE(m_manager->fileExistsAtPath(str(path("file")), &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(m_manager->fileExistsAtPath(str(path("dir")), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_TRUE(m_manager->fileExistsAtPath(str(path("dir")), nullptr));

    EXPECT_FALSE(m_manager->fileExistsAtPath(str(path("dangling")), nullptr));
    EXPECT_TRUE(m_manager->fileExistsAtPathTraverseLink(str(path("dangling")), false, &isDirectory));
    EXPECT_FALSE(isDirectory);

    EXPECT_TRUE(m_manager->fileExistsAtPathTraverseLink(str(path("dirlink")), true, &isDirectory));
    EXPECT_TRUE(isDirectory);
    // Not followed, the link is an item of its own and not a directory, although its target is
    // one.
    EXPECT_TRUE(m_manager->fileExistsAtPathTraverseLink(str(path("dirlink")), false, &isDirectory));
    EXPECT_FALSE(isDirectory);

    // Set to the value that a careless clearing on failure would change.
    isDirectory = true;
    EXPECT_FALSE(m_manager->fileExistsAtPath(str(path("missing")), &isDirectory));
    EXPECT_TRUE(isDirectory);  // untouched
    EXPECT_FALSE(m_manager->fileExistsAtPath(nullptr, nullptr));
    EXPECT_FALSE(m_manager->fileExistsAtPath(str(""), nullptr));

    EXPECT_TRUE(m_manager->isSymbolicLinkAtPath(str(path("dangling"))));
    EXPECT_TRUE(m_manager->isSymbolicLinkAtPath(str(path("dirlink"))));
    EXPECT_FALSE(m_manager->isSymbolicLinkAtPath(str(path("file"))));
    EXPECT_FALSE(m_manager->isSymbolicLinkAtPath(str(path("missing"))));
    EXPECT_FALSE(m_manager->isSymbolicLinkAtPath(nullptr));
}

TEST_F(FileManagerTest, AttributesMatchWhatStatReports) {
    const std::string file = path("Attribute ß.bin");
    writeFile(file, std::string(1234, 'z'));
    YSmartPtr<YError> error;
    YSmartPtr<YMutableDictionary> attributes = m_manager->attributesOfItemAtPath(str(file), &error);
    ASSERT_TRUE(attributes);
    EXPECT_FALSE(error);
    // Type, size, owner, group, mode and three dates make eight. A new attribute in the manager
    // has to be counted and compared here too.
    EXPECT_EQ(attributes->count(), 8u);
    EXPECT_EQ(stringAt(attributes, kYFileManagerFileType), "kYFileManagerFileTypeRegular");
    EXPECT_EQ(std::to_string(numberAt(attributes, kYFileManagerFileSize)), statField("%s", file));
    EXPECT_EQ(std::to_string(numberAt(attributes, kYFileOwnerAccountID)), statField("%u", file));
    EXPECT_EQ(std::to_string(numberAt(attributes, kYFileGroupOwnerAccountID)), statField("%g", file));
    // The whole mode word, file-type bits included (stat's %f is it in hex).
    EXPECT_EQ(numberAt(attributes, kYFilePosixPermissions), std::stoll(statField("%f", file), nullptr, 16));
    EXPECT_EQ(modeText(static_cast<uint32_t>(numberAt(attributes, kYFilePosixPermissions))), lsMode(file));
    // Asking for attributes does not read the file's contents, so the access time stays put
    // between the two queries being compared.
    EXPECT_EQ(std::to_string(dateAt(attributes, kYFileManagerAccessDate)), statField("%X", file));
    EXPECT_EQ(std::to_string(dateAt(attributes, kYFileManagerFileModificationDate)), statField("%Y", file));
    EXPECT_EQ(std::to_string(dateAt(attributes, kYFileManagerAttributeModificationDate)),
              statField("%Z", file));

    YSmartPtr<YMutableDictionary> directory = m_manager->attributesOfItemAtPath(str(m_dir.path()), nullptr);
    ASSERT_TRUE(directory);
    EXPECT_EQ(stringAt(directory, kYFileManagerFileType), "kYFileManagerFileTypeDirectory");
    EXPECT_EQ(modeText(static_cast<uint32_t>(numberAt(directory, kYFilePosixPermissions))),
              lsMode(m_dir.path()));
}

TEST_F(FileManagerTest, AttributesOfALinkDescribeTheLinkItself) {
    // The target does not exist, so attributes taken by following the link would fail. The size of
    // a link is the length of its target text, here 31 bytes.
    const std::string target = "some/target/that/need/not/exist";
    ASSERT_EQ(symlink(target.c_str(), path("verknüpfung").c_str()), 0);
    YSmartPtr<YMutableDictionary> attributes =
        m_manager->attributesOfItemAtPath(str(path("verknüpfung")), nullptr);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(stringAt(attributes, kYFileManagerFileType), "kYFileManagerFileTypeSymbolicLink");
    EXPECT_EQ(numberAt(attributes, kYFileManagerFileSize), static_cast<int64_t>(target.size()));
    EXPECT_EQ(std::to_string(numberAt(attributes, kYFileManagerFileSize)),
              statField("%s", path("verknüpfung")));
    EXPECT_EQ(modeText(static_cast<uint32_t>(numberAt(attributes, kYFilePosixPermissions))),
              lsMode(path("verknüpfung")));
}

TEST_F(FileManagerTest, AttributesOfOtherFileTypes) {
    // A plain open of a FIFO for reading blocks until a writer comes, so the type has to be found
    // without opening it.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    YSmartPtr<YMutableDictionary> fifo = m_manager->attributesOfItemAtPath(str(path("fifo")), nullptr);
    ASSERT_TRUE(fifo);
    EXPECT_EQ(stringAt(fifo, kYFileManagerFileType), "kYFileManagerFileTypeFIFO");
    // Gives a character device without needing the rights to create one.
    YSmartPtr<YMutableDictionary> null = m_manager->attributesOfItemAtPath(str("/dev/null"), nullptr);
    ASSERT_TRUE(null);
    EXPECT_EQ(stringAt(null, kYFileManagerFileType), "kYFileManagerFileTypeCharacterSpecial");
}

TEST_F(FileManagerTest, AttributesOfAMissingItemAnswerNullAndAnError) {
    YSmartPtr<YError> error;
    EXPECT_FALSE(m_manager->attributesOfItemAtPath(str(path("missing")), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -506);
    EXPECT_FALSE(error->userInfo());
    // The error pointer is optional; a failure without one still answers null.
    EXPECT_FALSE(m_manager->attributesOfItemAtPath(str(path("missing")), nullptr));
}

TEST_F(FileManagerTest, SetAttributesChangesModeAndOwnerAsStatReports) {
    const std::string file = path("rechte");
    writeFile(file, "x");
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    attributes->setObjectForKey(YNumber::numberWithUnsignedInt(0600), key(kYFilePosixPermissions));
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(attributes, str(file)), 0);
    EXPECT_EQ(statField("%a", file), "600");
    EXPECT_EQ(lsMode(file), "-rw-------");

    // Giving a file to another user takes privilege, so this half runs just for root. User and
    // group are set in one call.
    if (geteuid() == 0) {
        YSmartPtr<YMutableDictionary> owner = YMutableDictionary::dictionary();
        owner->setObjectForKey(YNumber::numberWithUnsignedInt(kNobody), key(kYFileOwnerAccountID));
        owner->setObjectForKey(YNumber::numberWithUnsignedInt(kNobody), key(kYFileGroupOwnerAccountID));
        EXPECT_EQ(m_manager->setAttributesOfItemAtPath(owner, str(file)), 0);
        EXPECT_EQ(statField("%u %g", file), "65534 65534");
    }
}

TEST_F(FileManagerTest, SetAttributesWithADateSetsBothTimesToNow) {
    const std::string file = path("zeiten");
    writeFile(file, "x");
    // Gives the file a time far in the past, so that a change to the present cannot be missed.
    ASSERT_EQ(system(("touch -d '2001-02-03 04:05:06' " + shellQuote(file)).c_str()), 0);
    // touch -d sets access and modification time together, so both start from the same old value.
    ASSERT_EQ(statField("%Y", file), statField("%X", file));
    const int64_t old = std::stoll(statField("%Y", file));

    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // The value of the date is deliberately not the one expected back. Storing 100 seconds after
    // the epoch would fail the lower bound below, so the test shows that a date key brings the
    // file's times to the present and that both times change.
    attributes->setObjectForKey(YDate::dateWithTimeIntervalSince1970(100.0),
                                key(kYFileManagerFileModificationDate));
    // A file's times and time() may be read off clocks of a different grain (the kernel's coarse
    // clock, which moves at its ticks, and a fine one), which can disagree on the second just as it
    // turns: a second's grace each way.
    const int64_t before = time(nullptr) - 1;
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(attributes, str(file)), 0);
    const int64_t after = time(nullptr) + 1;
    const int64_t modified = std::stoll(statField("%Y", file));
    const int64_t accessed = std::stoll(statField("%X", file));
    EXPECT_NE(modified, old);
    EXPECT_GE(modified, before);
    EXPECT_LE(modified, after);
    EXPECT_GE(accessed, before);
    EXPECT_LE(accessed, after);
}

TEST_F(FileManagerTest, SetAttributesReportsBadInputAndGoesOn) {
    const std::string file = path("eingabe");
    writeFile(file, "x");
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(nullptr, str(file)), -1);
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(YMutableDictionary::dictionary(), nullptr), -1);
    // An empty dictionary is valid and asks for nothing, so it succeeds; a null dictionary or path
    // is refused.
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(YMutableDictionary::dictionary(), str(file)), 0);

    // An unknown key is only logged; creation and status-change dates are accepted without effect.
    YSmartPtr<YMutableDictionary> unknown = YMutableDictionary::dictionary();
    unknown->setObjectForKey(YNumber::numberWithInt(1), YSTR("kSomethingElse"));
    unknown->setObjectForKey(YDate::date(), key(kYFileManagerFileCreationDate));
    // The log goes to standard output. Capturing starts right before the call, and
    // GetCapturedStdout below ends it and restores the output for later tests.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(unknown, str(file)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "setAttributesOfItemAtPath: unknown attribute: [kSomethingElse]."),
              std::string::npos);

    // Permissions that are not a number cannot be applied.
    YSmartPtr<YMutableDictionary> wrongType = YMutableDictionary::dictionary();
    // The text looks like a mode but is a string. It is refused with -5 and not parsed, and the
    // file keeps its 644.
    wrongType->setObjectForKey(YSTR("0600"), key(kYFilePosixPermissions));
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(wrongType, str(file)), -5);
    EXPECT_EQ(statField("%a", file), "644");

    // A missing file: the last failure's code.
    YSmartPtr<YMutableDictionary> mode = YMutableDictionary::dictionary();
    mode->setObjectForKey(YNumber::numberWithInt(0600), key(kYFilePosixPermissions));
    EXPECT_EQ(m_manager->setAttributesOfItemAtPath(mode, str(path("missing"))), -506);
}

TEST_F(FileManagerTest, ListingMatchesLs) {
    writeFile(path("eins"), "1");
    writeFile(path("zwei mit Leerzeichen"), "2");
    writeFile(path("drei-ñ-日本"), "3");
    writeFile(path(".versteckt"), "4");
    ASSERT_EQ(mkdir(path("unterordner").c_str(), 0755), 0);
    ASSERT_EQ(symlink("eins", path("link").c_str()), 0);

    YSmartPtr<YError> error;
    // Two visible files besides "eins", one hidden file, a directory and a link: six names in all,
    // without "." and "..". Directory order is unspecified, so both lists are sorted before they
    // are compared.
    YSmartPtr<YMutableArray> names = m_manager->contentsOfDirectoryAtPath(str(m_dir.path()), &error);
    ASSERT_TRUE(names);
    EXPECT_FALSE(error);
    EXPECT_EQ(sortedNames(names), lsNames(m_dir.path()));
    EXPECT_EQ(names->count(), 6u);

    YSmartPtr<YMutableArray> empty = m_manager->contentsOfDirectoryAtPath(str(path("unterordner")), nullptr);
    // An empty directory gives an empty array, which keeps it distinct from the null of a failed
    // listing.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
}

TEST_F(FileManagerTest, ListingAMissingDirectoryAnswersNullAndAnError) {
    YSmartPtr<YError> error;
    EXPECT_FALSE(m_manager->contentsOfDirectoryAtPath(str(path("missing")), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -506);
    EXPECT_FALSE(m_manager->contentsOfDirectoryAtPath(nullptr, &error));
    // The same pointer still held the error of the previous failure; the new failure has to
    // replace it.
    EXPECT_EQ(error->code(), -5);
}

TEST_F(FileManagerTest, EnumeratorAtPath) {
    writeFile(path("a"), "1");
    YSmartPtr<YDirectoryEnumerator> enumerator = m_manager->enumeratorAtPath(str(m_dir.path()));
    ASSERT_TRUE(enumerator);
    YSmartPtr<YObject> name = enumerator->nextObject();
    EXPECT_EQ(text(yQuery<YString>(name.get())), "a");
    // The directory has one entry, so the second call has nothing left and answers null.
    EXPECT_FALSE(enumerator->nextObject());
    EXPECT_FALSE(m_manager->enumeratorAtPath(str(path("missing"))));

    // Holds the working enumerator already, so an overwrite by the failing call would be visible.
    YSmartPtr<YDirectoryEnumerator> kept = enumerator;
    EXPECT_EQ(m_manager->createEnumeratorAtPath(str(path("missing")), &kept), -506);
    EXPECT_EQ(kept.get(), enumerator.get());  // replaced only on success
}

TEST_F(FileManagerTest, RemoveAFileAndAnEmptyDirectory) {
    writeFile(path("weg"), "x");
    ASSERT_EQ(mkdir(path("leer").c_str(), 0755), 0);
    EXPECT_EQ(m_manager->removeItemAtPath(str(path("weg"))), 0);
    EXPECT_FALSE(exists(path("weg")));
    EXPECT_EQ(m_manager->removeItemAtPath(str(path("leer"))), 0);
    EXPECT_FALSE(exists(path("leer")));
    EXPECT_EQ(m_manager->removeItemAtPath(str(path("weg"))), -506);
    EXPECT_EQ(m_manager->removeItemAtPath(nullptr), -5);
    EXPECT_EQ(m_manager->removeItemAtPath(str("")), -5);
}

TEST_F(FileManagerTest, RemoveATreeRemovesLinksNotWhatTheyPointTo) {
    // Lies beside the tree to be removed but inside the temporary directory. A removal that
    // followed the link below would delete the file in here.
    const std::string outside = path("draußen");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    writeFile(outside + "/bleibt", "keep");
    const std::string tree = path("baum");
    // The three nested levels make the removal descend; a directory can go only after its contents
    // are gone.
    ASSERT_EQ(m_manager->createDirectoryAtPath(str(tree + "/x/y/z"), true, nullptr), 0);
    writeFile(tree + "/eins", "1");
    writeFile(tree + "/x/zwei", "2");
    writeFile(tree + "/x/y/z/drei", "3");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/x/nach draußen").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);

    EXPECT_EQ(m_manager->removeItemAtPath(str(tree)), 0);
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(readFile(outside + "/bleibt"), "keep");
}

TEST_F(FileManagerTest, RemoveALinkToADirectoryRemovesOnlyTheLink) {
    const std::string target = path("ziel");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    writeFile(target + "/inhalt", "x");
    ASSERT_EQ(symlink(target.c_str(), path("zeiger").c_str()), 0);
    EXPECT_EQ(m_manager->removeItemAtPath(str(path("zeiger"))), 0);
    // exists() does not follow links, as the loop test below relies on, so false here means that
    // the link itself is gone.
    EXPECT_FALSE(exists(path("zeiger")));
    EXPECT_EQ(readFile(target + "/inhalt"), "x");
}

TEST_F(FileManagerTest, RemoveATreeLeavesAFifoAndFails) {
    const std::string tree = path("mit fifo");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    writeFile(tree + "/datei", "x");
    ASSERT_EQ(mkfifo((tree + "/rohr").c_str(), 0644), 0);
    // The walk deletes the regular file but leaves the FIFO, so the directory is not empty when
    // its own turn comes. The failure undoes nothing: whatever was deleted before it stays
    // deleted.
    EXPECT_EQ(m_manager->removeItemAtPath(str(tree)), -1);  // rmdir: ENOTEMPTY
    EXPECT_TRUE(exists(tree + "/rohr"));
    EXPECT_FALSE(exists(tree + "/datei"));
}

TEST_F(FileManagerTest, MoveRenamesAsLsShows) {
    writeFile(path("alt"), "inhalt");
    ASSERT_EQ(mkdir(path("ziel ordner").c_str(), 0755), 0);
    // The target names the new item itself, not the directory to move into, so one call changes
    // both the directory and the name.
    EXPECT_EQ(m_manager->moveItemAtPath(str(path("alt")), str(path("ziel ordner/neu ä"))), 0);
    EXPECT_EQ(lsNames(path("ziel ordner")), std::vector<std::string>{"neu ä"});
    EXPECT_FALSE(exists(path("alt")));
    EXPECT_EQ(readFile(path("ziel ordner/neu ä")), "inhalt");

    EXPECT_EQ(m_manager->moveItemAtPath(str(path("missing")), str(path("x"))), -506);
    EXPECT_EQ(m_manager->moveItemAtPath(str(path("ziel ordner/neu ä")), str("")), -5);
    EXPECT_EQ(m_manager->moveItemAtPath(nullptr, str(path("x"))), -5);
    EXPECT_EQ(m_manager->moveItemAtPath(str(path("ziel ordner/neu ä")), nullptr), -5);
    // None of the refused moves may have touched the source.
    EXPECT_TRUE(exists(path("ziel ordner/neu ä")));
    // A directory onto a non-empty directory.
    ASSERT_EQ(mkdir(path("leer").c_str(), 0755), 0);
    EXPECT_EQ(m_manager->moveItemAtPath(str(path("leer")), str(path("ziel ordner"))), -1);  // ENOTEMPTY
}

TEST_F(FileManagerTest, CopyIsNotSupported) {
    writeFile(path("quelle"), "x");
    EXPECT_EQ(m_manager->copyItemAtPath(str(path("quelle")), str(path("kopie"))), -1);
    EXPECT_FALSE(exists(path("kopie")));
    // The arguments are checked before the refusal to copy, so bad paths give -5 and good ones -1.
    EXPECT_EQ(m_manager->copyItemAtPath(str(""), str(path("kopie"))), -5);
    EXPECT_EQ(m_manager->copyItemAtPath(str(path("quelle")), nullptr), -5);
}

TEST_F(FileManagerTest, SymbolicLinksMatchReadlink) {
    const std::string link = path("verweis ü");
    // A relative target that does not exist: the link has to store the text exactly as given,
    // without resolving or checking it.
    const std::string target = "../ziel mit Leerzeichen/日本.txt";
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(str(link), str(target)), 0);
    EXPECT_EQ(trimmed(runCommand("readlink " + shellQuote(link))), target);
    EXPECT_EQ(lsMode(link), "lrwxrwxrwx");

    YSmartPtr<YString> destination;
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(str(link), &destination), 0);
    EXPECT_EQ(text(destination), target);

    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(str(link), str(target)), -503);
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(str(""), str(target)), -5);
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(str(path("x")), nullptr), -5);
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(str(path("missing dir/x")), str(target)), -506);

    writeFile(path("keine verknüpfung"), "x");
    // Filled beforehand so that a failing call which writes to the result is noticed.
    YSmartPtr<YString> untouched = str("before");
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(str(path("keine verknüpfung")), &untouched),
              -1);  // EINVAL
    EXPECT_EQ(text(untouched), "before");
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(str(path("missing")), &untouched), -506);
    // A null path gives -1 here, not the -5 that most calls of this manager use for it.
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(nullptr, &untouched), -1);
}

TEST_F(FileManagerTest, ASymbolicLinkLoopGivesClearAnswers) {
    const std::string a = path("schleife a");
    const std::string b = path("schleife b");
    // Each link points to the other by its full path, so following either one goes round until the
    // system gives up with ELOOP.
    ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);

    EXPECT_FALSE(m_manager->fileExistsAtPath(str(a), nullptr));
    // Without following, just the link is looked at, and it exists. Calls that follow it treat the
    // same path as missing or fail.
    EXPECT_TRUE(m_manager->fileExistsAtPathTraverseLink(str(a), false, nullptr));
    EXPECT_TRUE(m_manager->isSymbolicLinkAtPath(str(a)));
    EXPECT_FALSE(m_manager->contentsAtPath(str(a)));
    YSmartPtr<YFileHandle> handle;
    EXPECT_EQ(m_manager->fileHandleForReadingAtPath(str(a), &handle), -1);  // ELOOP
    EXPECT_FALSE(handle);
    EXPECT_EQ(m_manager->createFileAtPath(str(a), bytesOf("x"), nullptr), -1);
    // The walk finds no directory at the loop and mkdir refuses it as existing.
    EXPECT_EQ(m_manager->createDirectoryAtPath(str(a + "/unter"), true, nullptr), -503);
    YSmartPtr<YError> error;
    EXPECT_FALSE(m_manager->contentsOfDirectoryAtPath(str(a), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);  // ELOOP
    // The link itself is described and read.
    YSmartPtr<YMutableDictionary> attributes = m_manager->attributesOfItemAtPath(str(a), nullptr);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(stringAt(attributes, kYFileManagerFileType), "kYFileManagerFileTypeSymbolicLink");
    YSmartPtr<YString> destination;
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(str(a), &destination), 0);
    EXPECT_EQ(text(destination), b);
    // Removal tests existence through the links: the loop counts as missing.
    EXPECT_EQ(m_manager->removeItemAtPath(str(a)), -506);
    EXPECT_TRUE(exists(a));
}

TEST_F(FileManagerTest, FileHandleOperations) {
    const std::string file = path("griffe");
    YSmartPtr<YFileHandle> handle;
    // Order matters: appending fails while the file is missing, then writing creates it, and then
    // appending succeeds.
    EXPECT_EQ(m_manager->fileHandleForAppendingAtPath(str(file), &handle), -506);
    EXPECT_FALSE(handle);
    ASSERT_EQ(m_manager->fileHandleForWritingAtPath(str(file), &handle), 0);
    ASSERT_TRUE(handle);
    uint64_t count = 0;
    EXPECT_EQ(handle->writeBytes("abc", 3, &count), 0);
    EXPECT_EQ(count, 3u);
    handle = nullptr;  // closes
    // Appending keeps the "abc" written before and adds "de", which gives the five bytes checked
    // below.
    ASSERT_EQ(m_manager->fileHandleForAppendingAtPath(str(file), &handle), 0);
    EXPECT_EQ(handle->writeBytes("de", 2, &count), 0);
    handle = nullptr;
    ASSERT_EQ(m_manager->fileHandleForReadingAtPath(str(file), &handle), 0);
    EXPECT_EQ(dataText(handle->readDataToEndOfFile()), "abcde");
    EXPECT_EQ(statField("%s", file), "5");
}

TEST_F(FileManagerTest, UnnamedSlots) {
    // The abstract class answers -1 for this slot, so the 0 comes from this manager's own
    // override.
    EXPECT_EQ(m_manager->unnamedSlot27(), 0);
    EXPECT_EQ(m_manager->unnamedSlot31(), -1);
    EXPECT_EQ(m_manager->unnamedSlot32(), -1);
    EXPECT_EQ(m_manager->unnamedSlot33(), -1);
    EXPECT_EQ(m_manager->unnamedSlot34(), -1);
}

// The abstract class's own answers, through a manager that implements only what must be.
Y_STATICS(YTestMinimalFileManager);
// Fills in what the abstract class leaves open, with answers that are easy to recognise. Whatever
// else the test calls is answered by the base class.
class YTestMinimalFileManager final
    : public YInherits<YFileManager, YTestMinimalFileManager_statics::typeNameVal> {
public:
    YResult createDirectoryAtPath(YString*, bool, YDictionary*) override { return -7; }
    bool fileExistsAtPathTraverseLink(YString*, bool traverse, bool* isDirectory) override {
        // Records which value the base class passes on when just fileExistsAtPath is called.
        m_lastTraverse = traverse;
        if (isDirectory)
            *isDirectory = true;
        // Claims that every path exists, so the test needs no real file.
        return true;
    }
    YSmartPtr<YMutableDictionary> attributesOfItemAtPath(YString*, YSmartPtr<YError>*) override {
        return nullptr;
    }
    YResult removeItemAtPath(YString*) override { return -7; }
    YSmartPtr<YMutableArray> contentsOfDirectoryAtPath(YString*, YSmartPtr<YError>*) override {
        return nullptr;
    }
    YResult createEnumeratorAtPath(YString*, YSmartPtr<YDirectoryEnumerator>*) override { return -7; }
    bool m_lastTraverse = false;
};

TEST(FileManagerBaseTest, BaseAnswers) {
    YSmartPtr<YTestMinimalFileManager> manager(new YTestMinimalFileManager());
    YSmartPtr<YString> any = str("/x");
    bool isDirectory = false;
    EXPECT_TRUE(manager->fileExistsAtPath(any, &isDirectory));
    // fileExistsAtPath is not overridden here. It goes through the overridden call with traverse
    // set, and the directory flag is handed back as well.
    EXPECT_TRUE(manager->m_lastTraverse);
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(manager->isSymbolicLinkAtPath(any));
    EXPECT_EQ(manager->setAttributesOfItemAtPath(YMutableDictionary::dictionary(), any), -1);
    // A failed creation comes out of this form as a null enumerator, without the code.
    EXPECT_FALSE(manager->enumeratorAtPath(any));
    EXPECT_EQ(manager->copyItemAtPath(any, any), -1);
    EXPECT_EQ(manager->moveItemAtPath(any, any), -1);
    EXPECT_EQ(manager->createSymbolicLinkAtPath(any, any), -1);
    YSmartPtr<YString> destination;
    // This method is not overridden above, so the -7 is the base class's own answer and not one of
    // the stubs'. The other unsupported operations answer -1.
    EXPECT_EQ(manager->destinationOfSymbolicLinkAtPath(any, &destination), -7);
    EXPECT_EQ(manager->unnamedSlot27(), -1);
}

// ---- refusals that need another user or another mount

// Drops to user and group 65534 when root; an unprivileged run stays as it is (the fixtures' modes
// refuse it all the same). Answers why it cannot, or "".
std::string becomeUnprivileged() {
    // Meant for a child process, because the switch cannot be taken back and would affect every
    // later test.
    if (geteuid() != 0)
        return "";
    // The order is needed: once setuid has given up root, the process may no longer change its
    // groups. Leaving the supplementary groups in place could still grant access through them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        return std::string("cannot switch to user 65534: ") + strerror(errno);
    // Getting root back must fail. If it worked, the process would still hold privilege and the
    // refusals tested afterwards would prove nothing.
    if (setuid(0) == 0)
        return "the switch to user 65534 can be undone";
    return "";
}

// A private mount namespace for this process, so that its mounts vanish with it.
std::string enterPrivateMountNamespace() {
    // Needs privilege. Without it the reason is returned, and the caller hands it on in place of
    // results.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace: ") + strerror(errno);
    // Mounts may be shared between namespaces by default on many systems. Making the whole tree
    // private, recursively, keeps the mounts made here from spreading back to the parent's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + strerror(errno);
    return "";
}

TEST_F(FileManagerTest, PermissionRefusalsAsAnUnprivilegedUser) {
    const std::string secret = path("geheim ä.txt");
    const std::string locked = path("gesperrt");
    const std::string readOnly = path("nur lesen");
    writeFile(secret, "secret");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
    writeFile(locked + "/innen", "x");
    ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
    writeFile(readOnly + "/f", "x");
    ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
    if (geteuid() != 0) {
        // As an ordinary user the owner is this user: make the refusals not depend on ownership.
        ASSERT_EQ(chmod(secret.c_str(), 0000), 0);
        ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
        ASSERT_EQ(chmod((readOnly + "/f").c_str(), 0444), 0);
    }

    YFileManager* manager = m_manager.get();
    // The child cannot report through the parent's gtest checks, so it pushes numbers, and the
    // parent checks them by position. Adding a step means adding its check at the same index and
    // changing the expected size. An empty string means that the steps ran; any other is the
    // reason why they did not.
    ChildReport report = runInChild([&](std::vector<int32_t>& values) {
        const std::string why = becomeUnprivileged();
        if (!why.empty())
            return why;
        YSmartPtr<YFileHandle> handle;
        values.push_back(manager->fileHandleForReadingAtPath(str(secret), &handle));
        values.push_back(manager->contentsAtPath(str(secret)) ? 1 : 0);
        values.push_back(manager->createFileAtPath(str(readOnly + "/neu"), bytesOf("x"), nullptr));
        values.push_back(manager->createDirectoryAtPath(str(readOnly + "/neu"), false, nullptr));
        values.push_back(manager->createDirectoryAtPath(str(readOnly + "/a/b"), true, nullptr));
        // The removal must fail, because the rename and the open for writing further down need the
        // same file.
        values.push_back(manager->removeItemAtPath(str(readOnly + "/f")));
        values.push_back(manager->moveItemAtPath(str(readOnly + "/f"), str(readOnly + "/g")));
        YSmartPtr<YError> error;
        // A listing that wrongly succeeds would push 1; the code behind the refusal follows as a
        // value of its own.
        values.push_back(manager->contentsOfDirectoryAtPath(str(locked), &error) ? 1 : 0);
        values.push_back(error ? error->code() : 0);
        YSmartPtr<YDirectoryEnumerator> enumerator;
        values.push_back(manager->createEnumeratorAtPath(str(locked), &enumerator));
        // Cleared so that the next code cannot be a leftover from the listing.
        error = nullptr;
        values.push_back(manager->attributesOfItemAtPath(str(locked + "/innen"), &error) ? 1 : 0);
        values.push_back(error ? error->code() : 0);
        YSmartPtr<YMutableDictionary> mode = YMutableDictionary::dictionary();
        mode->setObjectForKey(YNumber::numberWithInt(0777), key(kYFilePosixPermissions));
        // This name does not exist. The -506 also shows that the unprivileged user can search the
        // temporary directory; otherwise the answer would be a permission refusal.
        values.push_back(manager->setAttributesOfItemAtPath(mode, str(path("nicht meins"))));
        values.push_back(manager->createSymbolicLinkAtPath(str(readOnly + "/l"), str("/x")));
        // The file exists, so its own mode decides and not the directory's: 644 and owned by root,
        // or 444 in an unprivileged run.
        values.push_back(manager->fileHandleForWritingAtPath(str(readOnly + "/f"), &handle));
        return std::string();
    });
    // Without a child run that got through its setup there are no values to look at, so the test
    // stops here with the reason.
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    // Fatal on purpose: the checks below index into the list, and a shorter one would be read past
    // its end.
    ASSERT_EQ(report.values.size(), 15u);
    EXPECT_EQ(report.values[0], -501) << "read a 0600 file of another user";
    EXPECT_EQ(report.values[1], 0) << "contents of that file";
    // Creating a file answers -1 whatever the cause, while the other calls pass the permission
    // refusal on as -501.
    EXPECT_EQ(report.values[2], -1) << "create a file in a 0555 directory";
    EXPECT_EQ(report.values[3], -501) << "mkdir in a 0555 directory";
    EXPECT_EQ(report.values[4], -501) << "mkdir -p in a 0555 directory";
    EXPECT_EQ(report.values[5], -501) << "remove from a 0555 directory";
    EXPECT_EQ(report.values[6], -501) << "rename in a 0555 directory";
    EXPECT_EQ(report.values[7], 0) << "list a 0700 directory of another user";
    EXPECT_EQ(report.values[8], -501);
    EXPECT_EQ(report.values[9], -501) << "enumerate that directory";
    EXPECT_EQ(report.values[10], 0) << "attributes below that directory";
    EXPECT_EQ(report.values[11], -501);
    EXPECT_EQ(report.values[12], -506) << "chmod of a missing file";
    EXPECT_EQ(report.values[13], -501) << "symlink in a 0555 directory";
    EXPECT_EQ(report.values[14], -501) << "open for writing in a 0555 directory";
    EXPECT_EQ(readFile(readOnly + "/f"), "x");
}

TEST_F(FileManagerTest, ChangingAnotherUsersFileIsRefused) {
    const std::string file = path("fremd");
    writeFile(file, "x");
    YFileManager* manager = m_manager.get();
    ChildReport report = runInChild([&](std::vector<int32_t>& values) {
        // Without root the file would belong to the user running the test, who may change it
        // freely.
        if (geteuid() != 0)
            return std::string("needs root to own a file of another user");
        const std::string why = becomeUnprivileged();
        if (!why.empty())
            return why;
        YSmartPtr<YMutableDictionary> mode = YMutableDictionary::dictionary();
        mode->setObjectForKey(YNumber::numberWithInt(0777), key(kYFilePosixPermissions));
        values.push_back(manager->setAttributesOfItemAtPath(mode, str(file)));
        YSmartPtr<YMutableDictionary> owner = YMutableDictionary::dictionary();
        owner->setObjectForKey(YNumber::numberWithUnsignedInt(kNobody), key(kYFileOwnerAccountID));
        values.push_back(manager->setAttributesOfItemAtPath(owner, str(file)));
        YSmartPtr<YMutableDictionary> times = YMutableDictionary::dictionary();
        times->setObjectForKey(YDate::date(), key(kYFileManagerAccessDate));
        // Setting explicit times is reserved for the owner and fails with EPERM. Passing no times
        // at all would need just write access and fail with EACCES, which is reported as -501
        // elsewhere, so the -8 tells the two apart.
        values.push_back(manager->setAttributesOfItemAtPath(times, str(file)));
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    ASSERT_EQ(report.values.size(), 3u);
    EXPECT_EQ(report.values[0], -8) << "chmod: EPERM";
    EXPECT_EQ(report.values[1], -8) << "chown: EPERM";
    EXPECT_EQ(report.values[2], -8) << "utimes with explicit times (now) on a file of another user: EPERM";
    // Checked from the parent: neither the mode nor the owner was changed by the refused calls.
    EXPECT_EQ(statField("%a %u", file), "644 0");
}

TEST_F(FileManagerTest, RemovingAnUnreadableDirectory) {
    // Owned by the unprivileged user, who may search and write but not read them.
    const std::string own = path("eigen");
    const std::string alone = own + "/unlesbar";
    const std::string tree = own + "/baum";
    const std::string inner = tree + "/unlesbar innen";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    // Mode 0300 lets the owner enter the directory and change its entries but not list them, and
    // listing is what the removal walk needs.
    ASSERT_EQ(mkdir(alone.c_str(), 0300), 0);
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(inner.c_str(), 0300), 0);
    writeFile(tree + "/datei", "x");
    // As root the items are handed to the user the child becomes. In an ordinary run they already
    // belong to the right user.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(alone.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(tree.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(inner.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown((tree + "/datei").c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(alone.c_str(), 0300), 0);
    ASSERT_EQ(chmod(inner.c_str(), 0300), 0);

    YFileManager* manager = m_manager.get();
    ChildReport report = runInChild([&](std::vector<int32_t>& values) {
        const std::string why = becomeUnprivileged();
        if (!why.empty())
            return why;
        values.push_back(manager->removeItemAtPath(str(alone)));
        // Inside the tree the walk can delete the plain file, but it cannot look into the
        // unreadable directory.
        values.push_back(manager->removeItemAtPath(str(tree)));
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    ASSERT_EQ(report.values.size(), 2u);
    EXPECT_EQ(report.values[0], -8) << "the walk cannot read the directory it starts at";
    EXPECT_TRUE(exists(alone));
    // The unreadable directory stays, so removing its parent fails (ENOTEMPTY) and ends the walk.
    EXPECT_EQ(report.values[1], -1);
    EXPECT_TRUE(exists(inner));
    // A failed removal is partial here as well: the file is gone although its directory remains.
    EXPECT_FALSE(exists(tree + "/datei"));
}

TEST_F(FileManagerTest, AReadOnlyMountRefusesEveryChange) {
    const std::string mounted = path("schreibgeschützt");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    // The contents have to be made before the mount; afterwards nothing can be added through this
    // path in the child.
    writeFile(mounted + "/f", "inhalt");
    ASSERT_EQ(mkdir((mounted + "/d").c_str(), 0755), 0);
    writeFile(mounted + "/d/g", "x");

    YFileManager* manager = m_manager.get();
    ChildReport report = runInChild([&](std::vector<int32_t>& values) {
        std::string why = enterPrivateMountNamespace();
        if (!why.empty())
            return why;
        // Takes two steps, since Linux ignores the read-only flag when a bind mount is first made
        // and honours it on a remount of that bind. The directory is mounted onto itself, so its
        // contents stay visible. No unmount is needed: the mount goes away with the child's
        // namespace.
        if (mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("cannot make a read-only bind mount: ") + strerror(errno);
        YSmartPtr<YFileHandle> handle;
        values.push_back(manager->createFileAtPath(str(mounted + "/neu"), bytesOf("x"), nullptr));
        values.push_back(manager->fileHandleForWritingAtPath(str(mounted + "/f"), &handle));
        values.push_back(manager->fileHandleForAppendingAtPath(str(mounted + "/f"), &handle));
        values.push_back(manager->createDirectoryAtPath(str(mounted + "/neu"), false, nullptr));
        values.push_back(manager->createDirectoryAtPath(str(mounted + "/neu/tief"), true, nullptr));
        // Because each change is refused, the file is still there for the rename, the chmod and
        // the read that follow.
        values.push_back(manager->removeItemAtPath(str(mounted + "/f")));
        values.push_back(manager->removeItemAtPath(str(mounted + "/d")));
        values.push_back(manager->moveItemAtPath(str(mounted + "/f"), str(mounted + "/g")));
        values.push_back(manager->createSymbolicLinkAtPath(str(mounted + "/l"), str("/x")));
        YSmartPtr<YMutableDictionary> mode = YMutableDictionary::dictionary();
        mode->setObjectForKey(YNumber::numberWithInt(0600), key(kYFilePosixPermissions));
        values.push_back(manager->setAttributesOfItemAtPath(mode, str(mounted + "/f")));
        // Shows that the earlier failures come from the mount being read-only and not from the
        // path being out of reach.
        values.push_back(dataText(manager->contentsAtPath(str(mounted + "/f"))) == "inhalt" ? 1 : 0);
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    ASSERT_EQ(report.values.size(), 11u);
    // Again -1 for any cause, while opening the same place through a handle tells the read-only
    // file system apart with -504.
    EXPECT_EQ(report.values[0], -1) << "create a file";
    EXPECT_EQ(report.values[1], -504) << "open for writing";
    EXPECT_EQ(report.values[2], -504) << "open for appending";
    EXPECT_EQ(report.values[3], -504) << "mkdir";
    EXPECT_EQ(report.values[4], -504) << "mkdir -p";
    EXPECT_EQ(report.values[5], -504) << "remove a file";
    EXPECT_EQ(report.values[6], -504) << "remove a tree";
    EXPECT_EQ(report.values[7], -504) << "rename";
    EXPECT_EQ(report.values[8], -504) << "symlink";
    EXPECT_EQ(report.values[9], -504) << "chmod";
    EXPECT_EQ(report.values[10], 1) << "reading still works";
    // The parent sees the directory without the child's mount, so this looks at the real files
    // underneath.
    EXPECT_EQ(readFile(mounted + "/d/g"), "x");
    EXPECT_EQ(statField("%a", mounted + "/f"), "644");
}

TEST_F(FileManagerTest, AFullFileSystemRefusesWritesAndNewItems) {
    const std::string mounted = path("voll");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);

    YFileManager* manager = m_manager.get();
    ChildReport report = runInChild([&](std::vector<int32_t>& values) {
        std::string why = enterPrivateMountNamespace();
        if (!why.empty())
            return why;
        // Small enough to fill at once and with few inodes, so that running out of space and
        // running out of inodes can be tested separately.
        if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k,nr_inodes=32") != 0)
            return std::string("cannot mount a small tmpfs: ") + strerror(errno);
        // One mebibyte, sixteen times what the file system holds, so the write has to stop partway
        // and leaves no space behind.
        const std::string big(1 << 20, 'b');
        values.push_back(manager->createFileAtPath(str(mounted + "/gross"), bytesOf(big), nullptr));
        // An inode is still free, so it is the ten bytes that find no room.
        values.push_back(manager->createFileAtPath(str(mounted + "/klein"), bytesOf("0123456789"), nullptr));
        YSmartPtr<YFileHandle> handle;
        // Works on the file that the failed write left behind. Opening it takes neither a new
        // inode nor space.
        values.push_back(manager->fileHandleForAppendingAtPath(str(mounted + "/gross"), &handle));
        uint64_t count = 0;
        // A missing handle pushes 1, which cannot be mistaken for the expected -1.
        values.push_back(handle ? handle->writeBytes("x", 1, &count) : 1);
        // New directories until the inodes run out.
        YResult made = 0;
        // Stops at the first failure. With 32 inodes in total that comes long before 100, and if
        // it never came, the pushed 0 would fail the check for -509.
        for (int i = 0; i < 100 && made == 0; ++i)
            made = manager->createDirectoryAtPath(str(mounted + "/d" + std::to_string(i)), false, nullptr);
        values.push_back(made);
        // The inodes are still used up, so the first of the two new directories already fails.
        made = manager->createDirectoryAtPath(str(mounted + "/tief/tiefer"), true, nullptr);
        values.push_back(made);
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    ASSERT_EQ(report.values.size(), 6u);
    EXPECT_EQ(report.values[0], -1) << "a file larger than the file system";
    EXPECT_EQ(report.values[1], -1) << "a small file once it is full";
    EXPECT_EQ(report.values[2], 0) << "opening for appending still works";
    EXPECT_EQ(report.values[3], -1) << "a write once it is full";
    // Making a directory passes on the lack of space as a code of its own, while creating a file
    // in the same state just says -1.
    EXPECT_EQ(report.values[4], -509) << "mkdir without inodes: ENOSPC";
    EXPECT_EQ(report.values[5], -509) << "mkdir -p without inodes";
}

}  // namespace
