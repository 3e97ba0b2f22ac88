/*
 * Checks the directory answers of YSystemDirectoriesLinux and of the abstract class beneath it.
 * The fixture tests use an object made for an invented user whose home is a temporary directory,
 * so each test decides what user-dirs.dirs holds. A table then feeds text straight to the parser,
 * without files. The tests that go through the registry ask about the real user and process and
 * compare with what getent and readlink print. Last, a small subclass leaves the abstract class's
 * own answers visible.
 */
#include "foundation/YSystemDirectories.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/YString.h"
#include "foundation/YSystemDirectoriesLinux.h"
#include "tests/foundation/YFileTestSupport.h"

using namespace yfiletest;

namespace {

// A user-dirs.dirs as xdg-user-dirs-update writes it, with a commented-out line before the active
// one, an empty value, an unquoted value and a quoted absolute path with spaces.
constexpr char kUserDirs[] =
    "# This file is written by xdg-user-dirs-update\n"
    "# If you want to change or add directories, just edit the line you're\n"
    "#XDG_DESKTOP_DIR=\"$HOME/Auskommentiert\"\n"
    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
    "XDG_DOWNLOAD_DIR=\"\"\n"
    "XDG_DOCUMENTS_DIR=$HOME/Unquoted\n"
    "XDG_MUSIC_DIR=\"/srv/Müsik und Töne\"\n"
    "XDG_PICTURES_DIR=\"$HOME/Bilder\"   # a trailing comment\n";

// The object is made in SetUp, before a test writes user-dirs.dirs, so these tests also require
// that the file is read when a directory is asked for and not at creation.
class SystemDirectoriesTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its home directory.
        ASSERT_TRUE(m_dir.valid());
        // The space and the non-ASCII letter have to come through unchanged in each path built
        // from the home.
        m_home = m_dir / "home of ü";
        ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
        m_directories = YSystemDirectoriesLinux::createForUser(str("tester"), str(m_home), 1000, 1000);
    }

    void writeUserDirs(const std::string& contents) {
        // mkdir makes one level, which is enough because SetUp made the home. Its result is
        // ignored, so a .config that already exists does not matter.
        mkdir((m_home + "/.config").c_str(), 0755);
        writeFile(m_home + "/.config/user-dirs.dirs", contents);
    }

    // Declared first and so destroyed last: the directory outlives the object that answers with
    // paths inside it.
    TemporaryDirectory m_dir;
    std::string m_home;
    YSmartPtr<YSystemDirectoriesLinux> m_directories;
};

TEST_F(SystemDirectoriesTest, UserDirectoriesFromTheFile) {
    writeUserDirs(kUserDirs);
    // Comments go before the search: the active desktop line wins.
    EXPECT_EQ(text(m_directories->desktopDirectory()), m_home + "/Schreibtisch");
    // An empty value: the default.
    EXPECT_EQ(text(m_directories->downloadsDirectory()), m_home + "/Downloads");
    // An unquoted value: the next quoted value anywhere behind the key.
    EXPECT_EQ(text(m_directories->documentsDirectory()), "/srv/Müsik und Töne");
    // The value ends at its closing quote, so the blanks and the comment behind it do not become
    // part of the path.
    EXPECT_EQ(text(m_directories->xdgUserDirectory("XDG_PICTURES_DIR")), m_home + "/Bilder");
    EXPECT_EQ(text(m_directories->xdgUserDirectory("XDG_MUSIC_DIR")), "/srv/Müsik und Töne");
    // xdgUserDirectory knows no defaults. An absent key and an empty value both give null, while
    // downloadsDirectory above turned the same empty value into Downloads.
    EXPECT_FALSE(m_directories->xdgUserDirectory("XDG_VIDEOS_DIR"));
    EXPECT_FALSE(m_directories->xdgUserDirectory("XDG_DOWNLOAD_DIR"));
    // The slots that the Linux class never fills.
    EXPECT_FALSE(m_directories->musicDirectory());
    // XDG_PICTURES_DIR has a value in this file, as the check above shows, and still does not
    // reach this answer.
    EXPECT_FALSE(m_directories->picturesDirectory());
    EXPECT_FALSE(m_directories->videosDirectory());
}

// Not even .config exists here. The named directories fall back to fixed names under the home, but
// the lookup by key has nothing to fall back to and gives null.
TEST_F(SystemDirectoriesTest, AMissingFileGivesTheDefaults) {
    EXPECT_EQ(text(m_directories->desktopDirectory()), m_home + "/Desktop");
    EXPECT_EQ(text(m_directories->downloadsDirectory()), m_home + "/Downloads");
    EXPECT_EQ(text(m_directories->documentsDirectory()), m_home + "/Documents");
    EXPECT_FALSE(m_directories->xdgUserDirectory("XDG_DESKTOP_DIR"));
}

TEST_F(SystemDirectoriesTest, AnEmptyFileGivesTheDefaults) {
    writeUserDirs("");
    EXPECT_EQ(text(m_directories->desktopDirectory()), m_home + "/Desktop");
}

TEST_F(SystemDirectoriesTest, AnUnquotedLastValueGivesTheDefault) {
    // The search for a quote goes forward from the key. Behind the documents key there is none
    // left, so the default applies; the quotes of the desktop line lie before it and do not count.
    writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOCUMENTS_DIR=$HOME/Unquoted\n");
    EXPECT_EQ(text(m_directories->documentsDirectory()), m_home + "/Documents");
    EXPECT_EQ(text(m_directories->desktopDirectory()), m_home + "/D");
}

// One call of the parser: text stands for the whole file, and the home is /h in each row.
struct ParseRow {
    const char* name;
    const char* text;
    const char* key;
    const char* expected;  // null: no value
};

// Two rows traced. For K="/a#b" the comment is cut first, which leaves K="/a with no closing
// quote, so the value runs to the line's end and is /a. For MY_K the search is for the bare text
// K, which first occurs inside MY_K, so the value is /first and the line K="/second" is not
// reached.
const ParseRow kParseRows[] = {
    {"home replaced", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "XDG_DESKTOP_DIR", "/h/Schreibtisch"},
    {"every $HOME replaced", "K=\"$HOME/x/$HOME\"", "K", "/h/x//h"},
    {"absolute value", "K=\"/abs/path\"\n", "K", "/abs/path"},
    {"empty value", "K=\"\"\n", "K", nullptr},
    {"key absent", "OTHER=\"/x\"\n", "K", nullptr},
    {"commented-out key only", "#K=\"/x\"\n", "K", nullptr},
    {"a # inside quotes starts a comment", "K=\"/a#b\"\n", "K", "/a"},
    {"the value ends at the line's end", "K=\"/open\nL=\"/next\"\n", "K", "/open"},
    {"the quote may lie on a later line", "K=\nL=\"/later\"\n", "K", "/later"},
    {"a quote at the very end", "K=\"", "K", nullptr},
    {"a quote then a newline", "K=\"\n/x\"", "K", nullptr},
    {"no quote behind the key", "K=/x\n", "K", nullptr},
    {"the first occurrence counts, even inside another key", "MY_K=\"/first\"\nK=\"/second\"\n", "K",
     "/first"},
    {"the value runs to the end of the text", "K=\"/to/the/end", "K", "/to/the/end"},
    {"non-ASCII bytes", "K=\"$HOME/Müll 日本\"\n", "K", "/h/Müll 日本"},
};

TEST(SystemDirectoriesParseTest, ValuesFromText) {
    YSmartPtr<YString> home = str("/h");
    for (const ParseRow& row : kParseRows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YString> value =
            YSystemDirectoriesLinux::userDirectoryFromText(str(row.text), row.key, home);
        if (row.expected) {
            // ASSERT and not EXPECT, because the next line reads the value; a null here ends the
            // whole test, later rows included.
            ASSERT_TRUE(value);
            EXPECT_EQ(text(value), row.expected);
        } else {
            // The streamed message is evaluated only when the check fails, so text is not called
            // on a null value.
            EXPECT_FALSE(value) << text(value);
        }
    }
    // No text and empty text are both treated as a file without the key.
    EXPECT_FALSE(YSystemDirectoriesLinux::userDirectoryFromText(nullptr, "K", home));
    EXPECT_FALSE(YSystemDirectoriesLinux::userDirectoryFromText(str(""), "K", home));
}

TEST_F(SystemDirectoriesTest, ConfigurationDirectory) {
    const std::string expected = m_home + "/.config/mein programm";
    // With false the path is only worked out; the next check shows that nothing appeared on disk.
    EXPECT_EQ(text(m_directories->configurationDirectory(str("mein programm"), false)), expected);
    EXPECT_FALSE(exists(expected));
    // This test has not made .config, so creating the directory has to create its missing parent
    // as well.
    EXPECT_EQ(text(m_directories->configurationDirectory(str("mein programm"), true)), expected);
    EXPECT_TRUE(exists(expected));
    // Existing: the path again.
    EXPECT_EQ(text(m_directories->configurationDirectory(str("mein programm"), true)), expected);
    // A file in the way: null.
    writeFile(m_home + "/.config/eine datei", "x");
    EXPECT_FALSE(m_directories->configurationDirectory(str("eine datei"), true));
}

// The answers are the values SetUp passed in; the record of the user running the test plays no
// part.
TEST_F(SystemDirectoriesTest, HomeBasedAnswers) {
    EXPECT_EQ(text(m_directories->homeDirectory()), m_home);
    EXPECT_EQ(text(m_directories->unnamedSlot22()), m_home);
    EXPECT_EQ(text(m_directories->homeDocumentsDirectory()), m_home + "/Documents");
    EXPECT_EQ(text(m_directories->userName()), "tester");
    EXPECT_EQ(m_directories->userID(), 1000u);
    EXPECT_EQ(m_directories->groupID(), 1000u);
}

// Without a home the object is still made, and it answers null instead of building a path such as
// /Desktop from an empty prefix. The temporary directory does not depend on the home and stays
// available.
TEST(SystemDirectoriesNoHomeTest, WithoutHomeEveryHomeBasedAnswerIsNull) {
    YSmartPtr<YSystemDirectoriesLinux> directories =
        YSystemDirectoriesLinux::createForUser(nullptr, nullptr, 0, 0);
    EXPECT_FALSE(directories->homeDirectory());
    EXPECT_FALSE(directories->homeDocumentsDirectory());
    EXPECT_FALSE(directories->configurationDirectory(str("x"), false));
    EXPECT_FALSE(directories->desktopDirectory());
    EXPECT_FALSE(directories->downloadsDirectory());
    EXPECT_FALSE(directories->documentsDirectory());
    EXPECT_FALSE(directories->xdgUserDirectory("XDG_DESKTOP_DIR"));
    EXPECT_EQ(text(directories->temporaryDirectory()), "/tmp");
}

TEST(SystemDirectoriesRealTest, TheRegistryMakesANewLinuxInstanceEachTime) {
    YSmartPtr<YSystemDirectories> first = YSystemDirectories::systemDirectories();
    YSmartPtr<YSystemDirectories> second = YSystemDirectories::systemDirectories();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both pointers are held at this moment, so different addresses really mean two objects and
    // not one address used twice.
    EXPECT_NE(first.get(), second.get());
    EXPECT_STREQ(first->className(), "YSystemDirectoriesLinux");
}

TEST(SystemDirectoriesRealTest, TheUsersRecordFromThePasswordDatabase) {
    YSmartPtr<YSystemDirectories> directories = YSystemDirectories::systemDirectories();
    ASSERT_TRUE(directories);
    // getent reads the same database through the same name service.
    const std::string entry = trimmed(runCommand("getent passwd " + std::to_string(getuid())));
    // A uid may have no entry, for example in a container started with an arbitrary uid. The home
    // is then expected to be null, and there are no fields to compare.
    if (entry.empty()) {
        EXPECT_FALSE(directories->homeDirectory());
        return;
    }
    // name:password:uid:gid:gecos:home:shell
    std::string fields[7];
    size_t start = 0;
    for (int i = 0; i < 7; ++i) {
        size_t end = entry.find(':', start);
        fields[i] = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // After the last field start becomes the entry's size, where substr still gives an empty
        // string and does not throw. For "a:b" the fields are "a", "b" and then five empty ones.
        start = end == std::string::npos ? entry.size() : end + 1;
    }
    EXPECT_EQ(text(directories->homeDirectory()), fields[5]);
    // The user's name and ids are asked of the Linux class, so the base pointer is narrowed first.
    // The result is a raw pointer, so directories has to stay alive while it is used.
    YSystemDirectoriesLinux* linuxDirectories = yQuery<YSystemDirectoriesLinux>(directories.get());
    ASSERT_TRUE(linuxDirectories);
    EXPECT_EQ(text(linuxDirectories->userName()), fields[0]);
    EXPECT_EQ(std::to_string(linuxDirectories->userID()), fields[2]);
    EXPECT_EQ(std::to_string(linuxDirectories->groupID()), fields[3]);
}

TEST(SystemDirectoriesRealTest, FixedAnswers) {
    YSmartPtr<YSystemDirectories> directories = YSystemDirectories::systemDirectories();
    ASSERT_TRUE(directories);
    EXPECT_EQ(text(directories->temporaryDirectory()), "/tmp");
    EXPECT_FALSE(directories->volumesDirectory());
    EXPECT_FALSE(directories->unnamedSlot13());
    EXPECT_FALSE(directories->unnamedSlot15());
    EXPECT_FALSE(directories->unnamedSlot16());
    EXPECT_FALSE(directories->unnamedSlot17());
    EXPECT_FALSE(directories->unnamedSlot18());
    EXPECT_FALSE(directories->unnamedSlot29());
    EXPECT_FALSE(directories->unnamedSlot30());
}

TEST(SystemDirectoriesRealTest, ExecutablePathMatchesReadlink) {
    YSmartPtr<YSystemDirectories> directories = YSystemDirectories::systemDirectories();
    ASSERT_TRUE(directories);
    // The path names this process by its pid. /proc/self would not do, since readlink runs as a
    // process of its own and would find itself.
    const std::string expected = trimmed(runCommand("readlink /proc/" + std::to_string(getpid()) + "/exe"));
    ASSERT_FALSE(expected.empty());
    EXPECT_GT(expected.size(), 16u);  // longer than the first buffer: the doubling is exercised
    EXPECT_EQ(text(directories->executablePath()), expected);
}

// The abstract class's answers, through an implementation of what it lacks.
Y_STATICS(YTestDirectories);
// homeDirectory is the one override that gives a value, so wherever /home/base turns up in another
// answer, the base class must have asked homeDirectory for it.
class YTestDirectories final : public YInherits<YSystemDirectories, YTestDirectories_statics::typeNameVal> {
public:
    YSmartPtr<YString> homeDocumentsDirectory() override { return nullptr; }
    YSmartPtr<YString> unnamedSlot13() override { return nullptr; }
    YSmartPtr<YString> configurationDirectory(YString*, bool) override { return nullptr; }
    YSmartPtr<YString> homeDirectory() override { return str("/home/base"); }
    YSmartPtr<YString> desktopDirectory() override { return nullptr; }
    YSmartPtr<YString> downloadsDirectory() override { return nullptr; }
};

TEST(SystemDirectoriesBaseTest, BaseAnswers) {
    YSmartPtr<YTestDirectories> directories(new YTestDirectories());
    EXPECT_FALSE(directories->executablePath());
    EXPECT_FALSE(directories->temporaryDirectory());
    EXPECT_FALSE(directories->volumesDirectory());
    // The base class passes both this slot and documentsDirectory on to homeDirectory, without
    // appending a name.
    EXPECT_EQ(text(directories->unnamedSlot22()), "/home/base");
    EXPECT_EQ(text(directories->documentsDirectory()), "/home/base");
    EXPECT_FALSE(directories->musicDirectory());
    EXPECT_FALSE(directories->picturesDirectory());
    EXPECT_FALSE(directories->videosDirectory());
}

}  // namespace
