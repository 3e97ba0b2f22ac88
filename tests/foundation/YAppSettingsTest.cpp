/*
 * Checks a settings store that maps string keys to property-list values and keeps them in a binary
 * property-list file. Loading chooses the file and replaces what the store held, typed reads and
 * writes then work in memory, and saving writes the whole store back to that path. Much of the
 * testing concerns the file: values must survive a round trip and agree with Python's reader and
 * writer, and a failed load or save must leave the old contents in place. Cases that need other
 * privileges or a private mount run in a child, which reports back in integers.
 */
#include "foundation/YAppSettings.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/foundation/YPropertyListTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yfiletest::str;

constexpr uid_t kNobody = 65534;

// Takes the length from the string, so zero bytes inside the text are kept.
YSmartPtr<YData> appSettingsBytesOf(const std::string& text) {
    return YData::dataWithBytes(text.data(), text.size());
}

// Entry names of a directory, "." and ".." left out.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives the same empty list as an empty one. The order is
    // whatever readdir delivers, so a caller expecting several names must sort them.
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Drops to user and group 65534 when root; an unprivileged run stays as it is. Answers why it
// cannot, or "".
std::string becomeUnprivileged() {
    if (geteuid() != 0)
        return "";
    // Groups go first and the user last, because once setuid has given up root the process may no
    // longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        return std::string("cannot switch to user 65534: ") + strerror(errno);
    // Getting root back must fail; otherwise permission checks made afterwards would prove
    // nothing. Since the switch is final, this belongs in a child process, not in the test runner.
    if (setuid(0) == 0)
        return "the switch to user 65534 can be undone";
    return "";
}

// One value of every kind the store keeps, under fixed keys.
void fillWithEveryKind(YAppSettings* settings) {
    settings->setBoolForKey(true, str("bool").get());
    settings->setIntForKey(-42, str("int").get());
    // Five thousand million does not fit in 32 bits, so this value and its negative need 64-bit
    // storage in the file.
    settings->setIntegerForKey(5000000000LL, str("integer").get());
    settings->setIntegerForKey(-5000000000LL, str("negative").get());
    settings->setDoubleForKey(2.5, str("double").get());
    settings->setObjectForKey(str("Grüße 日本").get(), str("string").get());
    // The explicit length of 3 matters: read as a C string, the text would end at its first byte,
    // which is zero.
    settings->setObjectForKey(appSettingsBytesOf(std::string("\x00\x01\xff", 3)).get(), str("data").get());
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    list->addObject(str("a").get());
    list->addObject(YNumber::numberWithInt(1).get());
    YSmartPtr<YMutableDictionary> nested = YMutableDictionary::dictionary();
    // An array inside a dictionary, itself a value of the store, makes the file nest two levels
    // deep.
    nested->setObjectForKey(list.get(), str("list").get());
    settings->setObjectForKey(nested.get(), str("nested").get());
}

// Must list the same keys as fillWithEveryKind: one missing here goes unchecked, and one that is
// never set fails the tests that use the list.
constexpr const char* kEveryKindKeys[] = {"bool",   "int",    "integer", "negative",
                                          "double", "string", "data",    "nested"};

// The store's values under kEveryKindKeys as one dictionary.
YSmartPtr<YMutableDictionary> everyKindOf(YAppSettings* settings) {
    YSmartPtr<YMutableDictionary> values = YMutableDictionary::dictionary();
    for (const char* name : kEveryKindKeys) {
        // Absent keys are skipped without a word, so a caller that needs all of them has to check
        // the count.
        if (YSmartPtr<YObject> value = settings->objectForKey(str(name).get()))
            values->setObjectForKey(value.get(), str(name).get());
    }
    return values;
}

// Gives each test a directory and a store of its own, so no test touches the shared standard
// settings or another test's files.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // usable directory.
        ASSERT_TRUE(m_dir.valid());
        m_settings = YAppSettingsGeneric::create();
    }

    std::string path(const std::string& name) const { return m_dir / name; }

    yfiletest::TemporaryDirectory m_dir;
    YSmartPtr<YAppSettingsGeneric> m_settings;
};

TEST(AppSettingsRegistry, StandardSettingsIsTheOneSharedGenericStore) {
    YSmartPtr<YAppSettings> first = YAppSettings::standardSettings();
    YSmartPtr<YAppSettings> second = YAppSettings::standardSettings();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_STREQ(first->className(), "YAppSettingsGeneric");
    EXPECT_TRUE(yQuery<YAppSettingsGeneric>(first.get()));
    // Asking the factory by the YAppSettings type name gives a fresh object, so the sharing lies
    // in standardSettings and not in the factory.
    YSmartPtr<YObject> made =
        YClassFactory::shared()->createInstance(true, YAppSettings_statics::typeNameVal, 0);
    ASSERT_TRUE(made);
    EXPECT_NE(made.get(), static_cast<YObject*>(first.get())) << "createInstance makes a new one";
}

TEST_F(AppSettingsTest, TypedReadsAnswerTheDefaultForAbsentAndWrongClassValues) {
    // A missing file loads as an empty store, which is why many tests start this way.
    ASSERT_EQ(m_settings->load(str(path("missing.plist")).get()), 0);
    struct Row {
        const char* name;
        YSmartPtr<YObject> value;
        bool boolValue;
        int32_t intValue;
        int64_t integerValue;
        double doubleValue;
        bool isString;
        bool isData;
    };
    // The null value in the first row takes the removing path of setOrRemoveObjectForKey. No row
    // converts text: the string 5 reads as 0, just like data or an array.
    const Row rows[] = {
        {"absent", nullptr, false, 0, 0, 0.0, false, false},
        {"a string that reads as a number", str("5"), false, 0, 0, 0.0, true, false},
        {"data", appSettingsBytesOf("xyz"), false, 0, 0, 0.0, false, true},
        {"an array", YMutableArray::arrayWithObject(YNumber::numberWithInt(1).get()), false, 0, 0, 0.0, false,
         false},
        {"true", YNumber::numberWithBool(true), true, 1, 1, 1.0, false, false},
        {"int32", YNumber::numberWithInt(-7), true, -7, -7, -7.0, false, false},
        {"zero is false", YNumber::numberWithInt(0), false, 0, 0, 0.0, false, false},
        {"int64 beyond 32 bits", YNumber::numberWithInt64(5000000000LL), true,
         static_cast<int32_t>(5000000000LL), 5000000000LL, 5e9, false, false},
        {"double truncates", YNumber::numberWithDouble(2.75), true, 2, 2, 2.75, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YString> key = str(row.name);
        // The row's name serves as its key, so values from earlier rows cannot affect later ones.
        m_settings->setOrRemoveObjectForKey(row.value.get(), key.get());
        // Presence does not depend on the class: a string has a value here even though every
        // numeric read answers 0.
        EXPECT_EQ(m_settings->hasValueForKey(key.get()), row.value.get() != nullptr);
        EXPECT_EQ(m_settings->boolForKey(key.get()), row.boolValue);
        // A value beyond 32 bits is cut, not clamped: 5000000000 - 4294967296 = 705032704.
        EXPECT_EQ(m_settings->intForKey(key.get()), row.intValue);
        EXPECT_EQ(m_settings->integerForKey(key.get()), row.integerValue);
        EXPECT_EQ(m_settings->doubleForKey(key.get()), row.doubleValue);
        YSmartPtr<YString> string = m_settings->stringForKey(key.get());
        EXPECT_EQ(string.get() != nullptr, row.isString);
        if (row.isString) {
            // The very object that was stored comes back, not a copy of it.
            EXPECT_EQ(static_cast<YObject*>(string.get()), row.value.get());
        }
        YSmartPtr<YData> data = m_settings->dataForKey(key.get());
        EXPECT_EQ(data.get() != nullptr, row.isData);
    }
}

TEST_F(AppSettingsTest, TypedWritesStoreNumbersOfTheirKind) {
    ASSERT_EQ(m_settings->load(str(path("missing.plist")).get()), 0);
    YSmartPtr<YString> key = str("k");
    struct Row {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*store)(YAppSettings*, YString*);
        YNumberKind kind;
        int64_t integerValue;
    };
    // setIntegerForKey picks the narrowest kind that fits: 5 is stored as a 32-bit number,
    // 5000000000 as a 64-bit one. The last row reads -1.5 as an integer, which drops the fraction
    // towards zero and gives -1.
    const Row rows[] = {
        {"bool", [](YAppSettings* s, YString* k) { s->setBoolForKey(true, k); }, YNumberKindBool, 1},
        {"int", [](YAppSettings* s, YString* k) { s->setIntForKey(-3, k); }, YNumberKindInt32, -3},
        {"integer that fits 32 bits", [](YAppSettings* s, YString* k) { s->setIntegerForKey(5, k); },
         YNumberKindInt32, 5},
        {"integer beyond 32 bits", [](YAppSettings* s, YString* k) { s->setIntegerForKey(5000000000LL, k); },
         YNumberKindInt64, 5000000000LL},
        {"double", [](YAppSettings* s, YString* k) { s->setDoubleForKey(-1.5, k); }, YNumberKindDouble, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same key, so each write also has to replace a value of another
        // kind.
        row.store(m_settings.get(), key.get());
        YSmartPtr<YObject> value = m_settings->objectForKey(key.get());
        YNumber* number = yQuery<YNumber>(value.get());
        ASSERT_TRUE(number);
        EXPECT_EQ(number->kind(), row.kind);
        EXPECT_EQ(number->integerValue(), row.integerValue);
    }
}

TEST_F(AppSettingsTest, KeysCompareByValueAndNullRemoves) {
    ASSERT_EQ(m_settings->load(str(path("missing.plist")).get()), 0);
    m_settings->setIntForKey(1, str("key").get());
    // Comparing keys by identity would leave two entries, and a lookup with a third string object
    // would find neither.
    m_settings->setIntForKey(2, str("key").get());  // another string object, the same text
    EXPECT_EQ(m_settings->intForKey(str("key").get()), 2);
    m_settings->setOrRemoveObjectForKey(nullptr, str("key").get());
    EXPECT_FALSE(m_settings->hasValueForKey(str("key").get()));
    // Removing an absent key must pass quietly.
    m_settings->removeObjectForKey(str("never there").get());
}

TEST_F(AppSettingsTest, BeforeTheFirstLoadReadsAreEmptyAndSaveWritesNothing) {
    EXPECT_FALSE(m_settings->hasValueForKey(str("k").get()));
    EXPECT_EQ(m_settings->intForKey(str("k").get()), 0);
    m_settings->removeObjectForKey(str("k").get());
    // Setting works in memory before any load; only save needs the path that load supplies.
    m_settings->setIntForKey(3, str("k").get());
    EXPECT_EQ(m_settings->intForKey(str("k").get()), 3);
    EXPECT_EQ(m_settings->save(), kYResultNotReady);
    // The refused save must not have created any file, not even a temporary one.
    EXPECT_TRUE(entriesOf(m_dir.path()).empty());
    // Loading drops what was set before.
    ASSERT_EQ(m_settings->load(str(path("missing.plist")).get()), 0);
    EXPECT_FALSE(m_settings->hasValueForKey(str("k").get()));
}

TEST_F(AppSettingsTest, InvalidPathsAreRefused) {
    EXPECT_EQ(m_settings->load(nullptr), kYResultInvalidArguments);
    EXPECT_EQ(m_settings->load(str("").get()), kYResultInvalidArguments);
    // A refused path is not remembered, so save still has nowhere to write.
    EXPECT_EQ(m_settings->save(), kYResultNotReady);
}

TEST_F(AppSettingsTest, SaveAndLoadRoundTripEveryKind) {
    // The space and the non-ASCII letter check that the path reaches the file system unchanged.
    const std::string file = path("settings ä.plist");
    ASSERT_EQ(m_settings->load(str(file).get()), 0) << "a missing file is an empty store";
    fillWithEveryKind(m_settings.get());
    ASSERT_EQ(m_settings->save(), 0);
    // Binary property lists begin with these eight characters, so this tells them from the XML
    // form.
    EXPECT_EQ(yfiletest::readFile(file).substr(0, 8), "bplist00");

    YSmartPtr<YAppSettingsGeneric> again = YAppSettingsGeneric::create();
    // A value set before loading shows that load replaces the contents instead of merging into
    // them.
    again->setIntForKey(9, str("stale").get());
    ASSERT_EQ(again->load(str(file).get()), 0);
    EXPECT_FALSE(again->hasValueForKey(str("stale").get()));
    for (const char* name : kEveryKindKeys) {
        SCOPED_TRACE(name);
        YSmartPtr<YObject> saved = m_settings->objectForKey(str(name).get());
        YSmartPtr<YObject> loaded = again->objectForKey(str(name).get());
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(saved->isEqual(loaded.get()));
        EXPECT_EQ(plisttest::canonical(loaded.get()), plisttest::canonical(saved.get()));
    }
    EXPECT_EQ(again->integerForKey(str("integer").get()), 5000000000LL);
    EXPECT_EQ(again->intForKey(str("int").get()), -42);

    // The loaded store is writable, and a second save replaces the first file.
    again->setObjectForKey(str("new").get(), str("string").get());
    again->removeObjectForKey(str("nested").get());
    ASSERT_EQ(again->save(), 0);
    // A third store knows nothing but the file, so it shows what the second save wrote and not
    // what was still in memory.
    YSmartPtr<YAppSettingsGeneric> third = YAppSettingsGeneric::create();
    ASSERT_EQ(third->load(str(file).get()), 0);
    EXPECT_TRUE(third->stringForKey(str("string").get())->isEqual(str("new").get()));
    EXPECT_FALSE(third->hasValueForKey(str("nested").get()));
}

TEST_F(AppSettingsTest, PythonReadsTheSavedFile) {
    if (!ytest::requirePeer(plisttest::havePython(), "python3 with plistlib"))
        return;
    const std::string file = path("python.plist");
    ASSERT_EQ(m_settings->load(str(file).get()), 0);
    fillWithEveryKind(m_settings.get());
    ASSERT_EQ(m_settings->save(), 0);
    // The script prints the loaded file in the canonical text form that the C++ helper also
    // produces, so the two sides can be compared as strings. Naming the binary format keeps
    // plistlib from accepting any other.
    const std::string program = std::string(plisttest::kPythonCanonical) +
                                "with open(sys.argv[1], 'rb') as f:\n"
                                "    print(canon(plistlib.load(f, fmt=plistlib.FMT_BINARY)))\n";
    const std::vector<std::string> lines = plisttest::runPython(program, {file});
    ASSERT_EQ(lines.size(), 1u);
    YSmartPtr<YMutableDictionary> expected = everyKindOf(m_settings.get());
    // everyKindOf skips absent values, and a value the store had lost would be absent from the
    // file as well. Without this count both sides could agree on too little.
    ASSERT_EQ(expected->count(), std::size(kEveryKindKeys));
    EXPECT_EQ(lines[0], plisttest::canonical(expected.get()));
}

TEST_F(AppSettingsTest, PythonWrittenFileLoads) {
    if (!ytest::requirePeer(plisttest::havePython(), "python3 with plistlib"))
        return;
    const std::string file = path("from python.plist");
    const std::vector<std::string> lines = plisttest::runPython(
        "import sys, plistlib\n"
        "d = {'name': 'agent', 'port': 5938, 'big': 2**40, 'on': False, 'ratio': 0.25, 'blob': "
        "b'\\x01\\x02'}\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)\n"
        "print('ok')\n",
        {file});
    // The script prints this only after the dump has finished, so the file is complete when it is
    // loaded.
    ASSERT_EQ(lines, std::vector<std::string>{"ok"});
    ASSERT_EQ(m_settings->load(str(file).get()), 0);
    EXPECT_TRUE(m_settings->stringForKey(str("name").get())->isEqual(str("agent").get()));
    EXPECT_EQ(m_settings->intForKey(str("port").get()), 5938);
    // 2^40 does not fit in 32 bits, so it must come back through the 64-bit read.
    EXPECT_EQ(m_settings->integerForKey(str("big").get()), int64_t{1} << 40);
    // A stored false reads the same as an absent key through boolForKey; only hasValueForKey tells
    // them apart.
    EXPECT_TRUE(m_settings->hasValueForKey(str("on").get()));
    EXPECT_FALSE(m_settings->boolForKey(str("on").get()));
    EXPECT_EQ(m_settings->doubleForKey(str("ratio").get()), 0.25);
    ASSERT_TRUE(m_settings->dataForKey(str("blob").get()));
    EXPECT_EQ(m_settings->dataForKey(str("blob").get())->length(), 2u);
}

// A file that is there but is not settings must survive load and the saves after it, byte for byte.
TEST_F(AppSettingsTest, CorruptFileIsReportedAndLeftAlone) {
    // A valid list whose tail is cut off, as a crash during a plain rewrite would leave it.
    std::string cut;
    {
        YSmartPtr<YAppSettingsGeneric> writer = YAppSettingsGeneric::create();
        ASSERT_EQ(writer->load(str(path("whole.plist")).get()), 0);
        fillWithEveryKind(writer.get());
        ASSERT_EQ(writer->save(), 0);
        cut = yfiletest::readFile(path("whole.plist"));
        // A binary property list keeps its trailer, which tells where the objects are, at the very
        // end, so half a file has a good header but cannot be read.
        cut.resize(cut.size() / 2);
    }
    std::string arrayList;
    {
        // A valid property list, but with an array at the top where the store needs a dictionary:
        // parsing alone must not be enough to accept it.
        YSmartPtr<YMutableData> list =
            YPropertyListWriter::dataWithPropertyList(YMutableArray::arrayWithObject(str("x").get()).get());
        ASSERT_TRUE(list);
        arrayList.assign(static_cast<const char*>(list->bytes()), list->length());
    }
    struct Row {
        const char* name;
        std::string contents;
    };
    const Row rows[] = {
        {"empty file", ""},          {"text", "name = agent\n"},         {"cut in half", cut},
        {"header only", "bplist00"}, {"an array at the top", arrayList},
    };
    // Raises the console level for this scope so that the messages checked below are printed.
    yfiletest::ConsoleLevel level(2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = path("corrupt.plist");
        // Every row reuses the same path and the same store, so a load must also replace the state
        // left by the failed load before it.
        yfiletest::writeFile(file, row.contents);
        m_settings->setIntForKey(1, str("earlier").get());

        testing::internal::CaptureStdout();
        const YResult loaded = m_settings->load(str(file).get());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(loaded, kYResultFail);
        EXPECT_NE(log.find("is not a property list holding a dictionary; it is left as it is"),
                  std::string::npos)
            << log;
        // Even a failed load drops what the store held, so old values cannot mix with those of
        // another file.
        EXPECT_FALSE(m_settings->hasValueForKey(str("earlier").get()));

        m_settings->setIntForKey(2, str("default").get());
        testing::internal::CaptureStdout();
        // The store remembers that its file was there but could not be loaded, and refuses to
        // replace it even though it now holds a value.
        EXPECT_EQ(m_settings->save(), kYResultFileExists);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("could not be loaded; not replacing it"),
                  std::string::npos);
        EXPECT_EQ(yfiletest::readFile(file), row.contents);
    }

    // Once the file is gone, the store saves again.
    ASSERT_EQ(unlink(path("corrupt.plist").c_str()), 0);
    // Loading the path again, now as a missing file, is what lifts the refusal.
    ASSERT_EQ(m_settings->load(str(path("corrupt.plist")).get()), 0);
    m_settings->setIntForKey(2, str("default").get());
    EXPECT_EQ(m_settings->save(), 0);
}

TEST_F(AppSettingsTest, UnreadableFileIsReportedAndLeftAlone) {
    // A directory where the file should be cannot be read whoever runs the test.
    const std::string file = path("is a directory");
    // Taking away read permission would not do, since root can read the file all the same.
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    yfiletest::writeFile(file + "/inside", "keep");
    yfiletest::ConsoleLevel level(2);
    testing::internal::CaptureStdout();
    const YResult loaded = m_settings->load(str(file).get());
    const std::string log = testing::internal::GetCapturedStdout();
    // Any negative code will do, because the exact one depends on how reading a directory fails.
    EXPECT_LT(loaded, 0);
    EXPECT_NE(log.find("cannot read settings file"), std::string::npos) << log;
    m_settings->setIntForKey(1, str("k").get());
    EXPECT_EQ(m_settings->save(), kYResultFileExists);
    EXPECT_EQ(yfiletest::readFile(file + "/inside"), "keep");
    // The refused save must not leave a temporary file beside the target.
    EXPECT_EQ(entriesOf(m_dir.path()), std::vector<std::string>{"is a directory"});
}

TEST_F(AppSettingsTest, UnencodableValueLeavesTheOldFile) {
    const std::string file = path("settings.plist");
    ASSERT_EQ(m_settings->load(str(file).get()), 0);
    m_settings->setIntForKey(1, str("k").get());
    ASSERT_EQ(m_settings->save(), 0);
    const std::string before = yfiletest::readFile(file);
    // A settings store is no property-list value.
    m_settings->setObjectForKey(YAppSettingsGeneric::create().get(), str("object").get());
    // The failure must come before the old file is touched, so both its bytes and the directory
    // listing are compared below.
    EXPECT_EQ(m_settings->save(), kYResultFail);
    EXPECT_EQ(yfiletest::readFile(file), before);
    EXPECT_EQ(entriesOf(m_dir.path()), std::vector<std::string>{"settings.plist"});
}

TEST_F(AppSettingsTest, SaveReplacesTheFileAndKeepsItsModeAndLink) {
    const std::string real = path("real.plist");
    const std::string link = path("link.plist");
    yfiletest::writeFile(real, "");
    ASSERT_EQ(unlink(real.c_str()), 0);
    ASSERT_EQ(m_settings->load(str(real).get()), 0);
    m_settings->setIntForKey(1, str("k").get());
    ASSERT_EQ(m_settings->save(), 0);
    // Set after the first save, so the second one has to take the mode over from the file it
    // replaces instead of using that of a newly created file.
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(stat(real.c_str(), &before), 0);
    // The target is relative, so it is resolved from the link's own directory. A save that renamed
    // its new file onto the given path would replace the link itself.
    ASSERT_EQ(symlink("real.plist", link.c_str()), 0);

    YSmartPtr<YAppSettingsGeneric> throughLink = YAppSettingsGeneric::create();
    ASSERT_EQ(throughLink->load(str(link).get()), 0);
    EXPECT_EQ(throughLink->intForKey(str("k").get()), 1);
    throughLink->setIntForKey(2, str("k").get());
    ASSERT_EQ(throughLink->save(), 0);

    struct stat info;
    // lstat describes the link itself, whereas the stat below follows it to the real file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    // While the new file is being written the old one still exists, so the two cannot share an
    // inode number. An equal number would mean that the file was rewritten in place.
    EXPECT_NE(info.st_ino, before.st_ino) << "a new file was renamed into place";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    YSmartPtr<YAppSettingsGeneric> check = YAppSettingsGeneric::create();
    ASSERT_EQ(check->load(str(real).get()), 0);
    EXPECT_EQ(check->intForKey(str("k").get()), 2);
    std::vector<std::string> names = entriesOf(m_dir.path());
    // readdir promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.plist", "real.plist"})) << "no temporary file left";
}

// The old file is whole after a save that cannot create its new file.
TEST_F(AppSettingsTest, FailedSaveInAReadOnlyDirectoryKeepsTheOldFile) {
    const std::string directory = path("nur lesen");
    const std::string file = directory + "/settings.plist";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    ASSERT_EQ(m_settings->load(str(file).get()), 0);
    fillWithEveryKind(m_settings.get());
    ASSERT_EQ(m_settings->save(), 0);
    const std::string before = yfiletest::readFile(file);
    // Without write permission no file can be created or renamed in the directory. The existing
    // file stays reachable, so load still works.
    ASSERT_EQ(chmod(directory.c_str(), 0555), 0);

    // The user switch cannot be undone, so it happens in a child. The lambda returns a reason for
    // skipping, or an empty string once it has pushed its values.
    yfiletest::ChildReport report = yfiletest::runInChild([&](std::vector<int32_t>& values) {
        const std::string why = becomeUnprivileged();
        if (!why.empty())
            return why;
        // Confirms the premise: if this user could still write here, the save would succeed and
        // the test would say nothing about failure.
        if (access(directory.c_str(), W_OK) == 0)
            return std::string("the directory stays writable for this user");
        YSmartPtr<YAppSettingsGeneric> settings = YAppSettingsGeneric::create();
        values.push_back(settings->load(str(file).get()));
        settings->setObjectForKey(str("changed").get(), str("string").get());
        values.push_back(settings->save());
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    // Checked fatally, because the lines below index into the values.
    ASSERT_EQ(report.values.size(), 2u);
    EXPECT_EQ(report.values[0], 0);
    EXPECT_LT(report.values[1], 0);
    EXPECT_EQ(yfiletest::readFile(file), before);
    EXPECT_EQ(entriesOf(directory), std::vector<std::string>{"settings.plist"});
}

// The old file is whole after a save whose write runs out of space part way.
TEST_F(AppSettingsTest, FailedSaveOnAFullFileSystemKeepsTheOldFile) {
    const std::string mountPoint = path("voll");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    const std::string file = mountPoint + "/settings.plist";
    yfiletest::ChildReport report = yfiletest::runInChild([&](std::vector<int32_t>& values) {
        if (geteuid() != 0)
            return std::string("needs root to mount a small tmpfs");
        // The mount namespace belongs to the child alone, so the small file system disappears with
        // it and needs no unmounting.
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + strerror(errno);
        // Where the mounts are shared, a new one would spread to the parent's namespace; making
        // them all private first prevents that.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + strerror(errno);
        // 64 KiB is enough for the small first save but not for the 256 KiB value that follows.
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("cannot mount a tmpfs: ") + strerror(errno);
        YSmartPtr<YAppSettingsGeneric> settings = YAppSettingsGeneric::create();
        values.push_back(settings->load(str(file).get()));
        settings->setIntForKey(1, str("k").get());
        // This save has to succeed, so that there is an old file to lose when the next one fails.
        values.push_back(settings->save());
        const std::string before = yfiletest::readFile(file);
        // Far more than the file system holds.
        settings->setObjectForKey(YMutableData::dataWithLength(256 * 1024).get(), str("big").get());
        values.push_back(settings->save());
        // The comparison happens in the child, because the parent cannot see the private mount.
        // Only the outcome travels back, as 1 or 0.
        values.push_back(yfiletest::readFile(file) == before ? 1 : 0);
        values.push_back(static_cast<int32_t>(entriesOf(mountPoint).size()));
        // A fresh store shows that the surviving file is still complete enough to load, with k at
        // its old value of 1.
        YSmartPtr<YAppSettingsGeneric> check = YAppSettingsGeneric::create();
        values.push_back(check->load(str(file).get()));
        values.push_back(check->intForKey(str("k").get()));
        return std::string();
    });
    if (!ytest::requirePeer(report.ran, report.skipReason))
        return;
    // The indexes below follow the order of the pushes in the child, so a new push has to go at
    // the end or the checks must be renumbered.
    ASSERT_EQ(report.values.size(), 7u);
    EXPECT_EQ(report.values[0], 0);
    EXPECT_EQ(report.values[1], 0);
    EXPECT_LT(report.values[2], 0) << "the big save fails";
    EXPECT_EQ(report.values[3], 1) << "the old file is unchanged";
    EXPECT_EQ(report.values[4], 1) << "no temporary file left";
    EXPECT_EQ(report.values[5], 0);
    EXPECT_EQ(report.values[6], 1);
}

}  // namespace
