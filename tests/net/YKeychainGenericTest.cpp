/*
 * Tests a keychain that keeps its items in one binary property list and its encrypted item key in
 * another. Each test opens it on files in its own directory, stores and queries secrets, and often
 * drops it and opens the files again to see what was persisted. A built-in or password-derived key
 * encrypts the secret record, the item key inside that record encrypts item data, and without an
 * info file a legacy key takes over. Expected bytes come from plistlib, openssl and direct AES
 * calls, so the format is checked independently of the keychain's own reading. Built-in key and
 * salt are static settings, so every test restores them on the way out.
 */
#include "net/YKeychainGeneric.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "net/YAESCryptor.h"
#include "tests/foundation/YFileTestSupport.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

using yfiletest::readFile;
using yfiletest::str;
using yfiletest::writeFile;

YSmartPtr<YString> keychainGenericKey(const char* name) {
    return yConstantString(name);
}

// Takes the length from the string, so zero bytes inside binary records are kept.
YSmartPtr<YData> keychainGenericBytesOf(const std::string& text) {
    return YData::dataWithBytes(text.data(), text.size());
}

// Null becomes a visible marker, so a missing secret cannot pass for an empty one in a comparison.
std::string keychainGenericTextOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "(null)";
}

// Sixteen characters, one byte each, make a 128-bit AES key.
const std::string kLegacyKey = "0123456789abcdef";

// The items and key-information files of one test in a temporary directory.
class YKeychainGenericTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_directory.valid()); }
    // Null brings back the defaults. Both settings are static and would otherwise carry over into
    // the next test of the same process.
    void TearDown() override {
        EXPECT_EQ(YKeychainGeneric::setBuiltInKey(nullptr), 0);
        EXPECT_EQ(YKeychainGeneric::setKeySalt(nullptr), 0);
    }

    std::string itemsPath() const { return m_directory / "items.keychain"; }
    std::string infoPath() const { return m_directory / "info.keychain"; }

    // A new keychain from the registry, opened on the test's files (no info file when withInfo is
    // false); the result of open in *result.
    YSmartPtr<YKeychainGeneric> open(YResult* result,
                                     bool withInfo = true,
                                     const std::string& legacyKey = kLegacyKey) {
        YSmartPtr<YKeychain> keychain = YKeychain::keychain();
        // The registry hands out the general interface; the query gives null if the object behind
        // it is another implementation, and *result is then left as the caller set it.
        YSmartPtr<YKeychainGeneric> generic = yQueryPtr<YKeychainGeneric>(keychain.get());
        if (!generic)
            return nullptr;
        *result = generic->open(str(itemsPath()), keychainGenericBytesOf(legacyKey),
                                withInfo ? str(infoPath()).get() : nullptr);
        // Returned even if the open failed, because several tests examine how a keychain behaves
        // after a failed open.
        return generic;
    }
    // Uses EXPECT because the fatal assertions cannot be used in a function that returns a value.
    // Callers therefore still check the pointer themselves.
    YSmartPtr<YKeychainGeneric> openOK(bool withInfo = true) {
        // Starts at a value other than success, so a result that was not written fails the check.
        YResult result = 1;
        YSmartPtr<YKeychainGeneric> keychain = open(&result, withInfo);
        EXPECT_EQ(result, 0);
        return keychain;
    }

    // The files parsed by Python's plistlib: one line per file, a JSON-like rendering where data is
    // shown as "bytes:<length>:<hex>".
    std::string pythonDump(const std::string& path) {
        // Tests bool before int, since Python's bool is a kind of int, and sorts the keys so the
        // text is stable: {'version': 2} gives "{version=int:2}". Asking for the binary format
        // makes an XML file fail, and end='' allows exact comparison.
        static const char kProgram[] =
            "import plistlib, sys\n"
            "def show(v):\n"
            "    if isinstance(v, bytes): return 'bytes:%d:%s' % (len(v), v.hex())\n"
            "    if isinstance(v, bool): return 'bool:%s' % v\n"
            "    if isinstance(v, int): return 'int:%d' % v\n"
            "    if isinstance(v, str): return 'str:' + v\n"
            "    if isinstance(v, list): return '[' + ','.join(show(x) for x in v) + ']'\n"
            "    if isinstance(v, dict): return '{' + ','.join('%s=%s' % (k, show(v[k])) for k in sorted(v)) "
            "+ '}'\n"
            "    return type(v).__name__\n"
            "with open(sys.argv[1], 'rb') as f:\n"
            "    data = f.read()\n"
            "print(show(plistlib.loads(data, fmt=plistlib.FMT_BINARY)), end='')\n";
        std::string output;
        // A file that plistlib rejects makes Python exit with an error, which is reported here
        // together with the path.
        EXPECT_EQ(ytest::runProcess({ytest::kPython, "-c", kProgram, path}, "", &output), 0) << path;
        return output;
    }

    std::vector<std::string> directoryEntries() {
        std::vector<std::string> names;
        DIR* dir = opendir(m_directory.path().c_str());
        // A directory that cannot be opened gives an empty list.
        if (!dir)
            return names;
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
        // readdir promises no order, so the names are sorted before they are compared with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another one's files.
    yfiletest::TemporaryDirectory m_directory;
};

// Store, find, update and delete through the public vocabulary and the convenience operations.
TEST_F(YKeychainGenericTest, StoresFindsUpdatesAndDeletesItems) {
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    // With no files present, the open still yields a usable keychain: the item key is available
    // under the built-in key, and that does not count as a password.
    EXPECT_TRUE(keychain->isUnlocked());
    EXPECT_FALSE(keychain->isPasswordSet());

    YSmartPtr<YData> found;
    // On an empty keychain, asking for one secret is an error, whereas listing all attributes
    // succeeds with an empty array.
    EXPECT_EQ(keychain->copyData(nullptr, &found), kYResultNotFound);
    YSmartPtr<YMutableArray> all;
    EXPECT_EQ(keychain->copyAllAttributes(nullptr, &all), 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count(), 0u);

    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    // Given to the first item alone, so that its absence later proves the second set replaced the
    // item and did not merge attributes into it.
    attributes->setObjectForKey(str("first label"), keychainGenericKey(kYKeychainAttrLabel));
    ASSERT_EQ(keychain->setPasswordForService(str("host.example"), attributes,
                                              keychainGenericBytesOf("secret one")),
              0);
    // A second set for the service replaces the first item.
    ASSERT_EQ(
        keychain->setPasswordForService(str("host.example"), nullptr, keychainGenericBytesOf("secret two")),
        0);
    // The argument order differs from the service call: here the secret comes first and the
    // account name second.
    ASSERT_EQ(keychain->setPasswordForAccount(keychainGenericBytesOf("account secret"), str("alice")), 0);

    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("host.example"))), "secret two");
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForAccount(str("alice"))), "account secret");
    EXPECT_FALSE(keychain->passwordForService(str("other.example")));

    YSmartPtr<YDictionary> publicAttributes = keychain->attributesForService(str("host.example"));
    ASSERT_TRUE(publicAttributes);
    EXPECT_TRUE(
        YObject::isEqualObjects(publicAttributes->objectForKey(keychainGenericKey(kYKeychainAttrClass)),
                                keychainGenericKey(kYKeychainClassGenericPassword)));
    EXPECT_TRUE(YObject::isEqualObjects(
        publicAttributes->objectForKey(keychainGenericKey(kYKeychainAttrService)), str("host.example")));
    // Attributes can be handed around without the secret, so the data key must be missing from
    // them.
    EXPECT_FALSE(publicAttributes->objectForKey(keychainGenericKey(kYKeychainAttrData)));
    EXPECT_FALSE(publicAttributes->objectForKey(keychainGenericKey(kYKeychainAttrLabel)))
        << "the first item is gone";

    EXPECT_EQ(keychain->copyAllAttributes(nullptr, &all), 0);
    // One item for the service and one for the account; the replaced item must not be counted.
    ASSERT_EQ(all->count(), 2u);

    // A query key outside the vocabulary is dropped, so the query matches on the service alone.
    YSmartPtr<YMutableDictionary> query = YMutableDictionary::dictionary();
    query->setObjectForKey(str("host.example"), keychainGenericKey(kYKeychainAttrService));
    query->setObjectForKey(str("x"), str("no such attribute"));
    EXPECT_EQ(keychain->copyData(query, &found), 0);
    EXPECT_EQ(keychainGenericTextOf(found), "secret two");

    // A class other than "genericPassword" is dropped as well.
    YSmartPtr<YMutableDictionary> otherClass = YMutableDictionary::dictionary();
    otherClass->setObjectForKey(str("internetPassword"), keychainGenericKey(kYKeychainAttrClass));
    otherClass->setObjectForKey(str("alice"), keychainGenericKey(kYKeychainAttrAccount));
    // With the class dropped, the account alone decides, and that is the item stored for "alice".
    EXPECT_EQ(keychain->copyData(otherClass, &found), 0);
    EXPECT_EQ(keychainGenericTextOf(found), "account secret");

    // Deleting something that is not there counts as success.
    EXPECT_EQ(keychain->deletePasswordForService(str("nothing here")), 0);
    EXPECT_EQ(keychain->deletePasswordForService(str("host.example")), 0);
    EXPECT_FALSE(keychain->passwordForService(str("host.example")));
    EXPECT_EQ(keychain->deletePasswordForAccount(str("alice")), 0);
    EXPECT_EQ(keychain->copyAllAttributes(nullptr, &all), 0);
    EXPECT_EQ(all->count(), 0u);

    // An item without data is stored as it is and has no secret to give.
    YSmartPtr<YMutableDictionary> noData = YMutableDictionary::dictionary();
    noData->setObjectForKey(str("svc"), keychainGenericKey(kYKeychainAttrService));
    // The same dictionary serves as query and as new content. At this point the keychain is empty,
    // so this adds an item.
    EXPECT_EQ(keychain->setItem(noData, noData), 0);
    // The result for a missing secret is the same as for a missing item; the successful
    // copyAttributes below shows that the item does exist.
    EXPECT_EQ(keychain->copyData(noData, &found), kYResultNotFound);
    YSmartPtr<YDictionary> copied;
    EXPECT_EQ(keychain->copyAttributes(noData, &copied), 0);
}

// Everything is stored by one keychain object and read by a second one, so the second can know it
// from the files alone. Three secrets cover deletion, an empty value and a value of many blocks.
TEST_F(YKeychainGenericTest, ReopensFromTheFilesWithoutLeavingTemporaryFiles) {
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        ASSERT_EQ(keychain->setPasswordForService(str("a"), nullptr, keychainGenericBytesOf("alpha")), 0);
        // An empty secret has to survive as data of length 0, distinct from an item that has no
        // data.
        ASSERT_EQ(keychain->setPasswordForService(str("b"), nullptr, keychainGenericBytesOf("")), 0);
        // A length of 1000 needs a two-byte varint, so the plain record has 1002 bytes and fills
        // 63 AES blocks, or 1008 bytes.
        ASSERT_EQ(keychain->setPasswordForService(str("c"), nullptr,
                                                  keychainGenericBytesOf(std::string(1000, 'z'))),
                  0);
        ASSERT_EQ(keychain->deletePasswordForService(str("a")), 0);
    }
    // Saving goes through a rename, so a temporary file left by any of the four changes would
    // appear as a third name.
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"info.keychain", "items.keychain"}));
    struct stat info;
    ASSERT_EQ(stat(itemsPath().c_str(), &info), 0);
    // The items file may be read and written by its owner and by nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    EXPECT_TRUE(keychain->isUnlocked());
    EXPECT_FALSE(keychain->passwordForService(str("a")));
    YSmartPtr<YData> empty = keychain->passwordForService(str("b"));
    // Checked before the length, because a lost item would give null here.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("c"))), std::string(1000, 'z'));
}

// The files as Python's plistlib reads them, and the secret record and item data checked with
// openssl's AES against the layout: nothing secret is in the clear.
TEST_F(YKeychainGenericTest, FilesAreBinaryPropertyListsWithoutSecretsInTheClear) {
    // 28 characters, a number that returns below as the length field and in the size of the
    // encrypted data.
    const std::string secret = "correct horse battery staple";
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
        attributes->setObjectForKey(str("my label"), keychainGenericKey(kYKeychainAttrLabel));
        attributes->setObjectForKey(str("bob"), keychainGenericKey(kYKeychainAttrAccount));
        ASSERT_EQ(
            keychain->setPasswordForService(str("svc.example"), attributes, keychainGenericBytesOf(secret)),
            0);
    }
    // Looks for the secret in the raw bytes, which would find it wherever in the file it stood.
    EXPECT_EQ(readFile(itemsPath()).find(secret), std::string::npos);
    // The signature and version with which a binary property list begins.
    EXPECT_EQ(readFile(itemsPath()).substr(0, 8), "bplist00");
    EXPECT_EQ(readFile(infoPath()).substr(0, 8), "bplist00");

    const std::string info = pythonDump(infoPath());
    // The record takes 1 + 13 + 1 + 32 = 47 bytes, which fill three AES blocks of 16, hence 48.
    const std::string prefix = "{keytype=str:aes256,secret=bytes:48:";
    ASSERT_EQ(info.substr(0, prefix.size()), prefix) << info;
    // Makes sure that all 96 hex digits of the 48 bytes are there before they are cut out.
    ASSERT_GE(info.size(), prefix.size() + 96) << info;
    const std::string secretHex = info.substr(prefix.size(), 96);
    EXPECT_EQ(info.substr(prefix.size() + 96), ",version=int:2}");

    const std::string items = pythonDump(itemsPath());
    ASSERT_GT(items.size(), 64u) << items;
    // The file uses its own attribute names, and pythonDump sorts them, so the whole line can be
    // compared. One length byte and 28 secret bytes make 29, which fill two blocks, hence 32.
    const std::string itemPrefix =
        "[{kYKeychainGenericAccount=str:bob,kYKeychainGenericClass=str:kYKeychainGenericClassGenericPassword,"
        "kYKeychainGenericData=bytes:32:";
    ASSERT_EQ(items.substr(0, itemPrefix.size()), itemPrefix) << items;
    const std::string dataHex = items.substr(itemPrefix.size(), 64);
    EXPECT_EQ(items.substr(itemPrefix.size() + 64),
              ",kYKeychainGenericIsEncrypted2=bool:True,kYKeychainGenericLabel=str:my label,"
              "kYKeychainGenericService=str:svc.example}]");

    // The secret record under the built-in key: varint 13, the 13-byte marker, varint 32, the key.
    YSmartPtr<YData> builtIn = YKeychainGeneric::builtInKey();
    // The openssl command below needs a 256-bit key, and hexOf reads exactly 32 bytes from this
    // data.
    ASSERT_EQ(builtIn->length(), 32u);
    std::string record;
    // xxd turns the hex text into bytes for openssl and back again, with -c 256 keeping the output
    // on one line. -nopad is needed because the record's own varints give the lengths and openssl
    // would otherwise expect its own padding.
    ASSERT_EQ(ytest::runProcess({"/bin/sh", "-c",
                                 "xxd -r -p | openssl enc -d -aes-256-ecb -nopad -K " +
                                     ytest::hexOf(builtIn->bytes(), 32) + " | xxd -p -c 256"},
                                secretHex, &record),
              0);
    record = yfiletest::trimmed(record);
    ASSERT_EQ(record.size(), 96u) << record;
    // The varints are zigzag-coded, which doubles a positive number: 13 is stored as 26, or 0x1a,
    // and 32 as 64, or 0x40.
    EXPECT_EQ(record.substr(0, 2), "1a");
    // Offset in hex digits: 2 for the first varint and 26 for the 13 bytes of the marker give 28.
    EXPECT_EQ(record.substr(28, 2), "40");
    // The key follows its length field directly, at digit 30, and its 32 bytes take 64 digits.
    const std::string itemKeyHex = record.substr(30, 64);

    std::string plain;
    ASSERT_EQ(ytest::runProcess(
                  {"/bin/sh", "-c",
                   "xxd -r -p | openssl enc -d -aes-256-ecb -nopad -K " + itemKeyHex + " | xxd -p -c 256"},
                  dataHex, &plain),
              0);
    plain = yfiletest::trimmed(plain);
    ASSERT_EQ(plain.size(), 64u);
    // 28 doubled is 56, or 0x38.
    EXPECT_EQ(plain.substr(0, 2), "38") << "varint of 28";
    EXPECT_EQ(plain.substr(2, 56), ytest::hexOf(secret.data(), secret.size()));
    const std::vector<uint8_t> itemKey = ytest::bytesOfHex(itemKeyHex);
    ASSERT_EQ(itemKey.size(), 32u);
    // Finding the key in the info file as plain bytes would make the encryption of the items
    // pointless.
    EXPECT_EQ(readFile(infoPath()).find(std::string(itemKey.begin(), itemKey.end())), std::string::npos);
}

// Goes through three openings of the same files: set a password, unlock with it and remove it,
// then open without one. The item is stored before the first change and has to stay readable
// through all of them.
TEST_F(YKeychainGenericTest, PasswordProtectsTheItemKey) {
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        ASSERT_EQ(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("top secret")),
                  0);
        // The record is still under the built-in key, so any password is a wrong one, and the
        // attempt must not disturb the unlocked state.
        EXPECT_EQ(keychain->unlockWithPassword(str("not set yet")), YKeychainGeneric::kResultWrongKey);
        EXPECT_FALSE(keychain->isPasswordSet()) << "a failed unlock keeps the key-encryption key";
        // An empty password is refused as an argument, with a different code from that of a wrong
        // password.
        EXPECT_EQ(keychain->unlockWithPassword(str("")), kYResultFail);
        EXPECT_EQ(keychain->changePassword(str("")), kYResultFail);
        // Contains letters outside ASCII, so the same text has to lead to the same key bytes when
        // it is entered again later.
        ASSERT_EQ(keychain->changePassword(str("pässwörd")), 0);
        EXPECT_TRUE(keychain->isPasswordSet());
    }
    {
        YResult result = 1;
        YSmartPtr<YKeychainGeneric> keychain = open(&result);
        // A keychain that is locked by a password still opens without error; isUnlocked tells the
        // difference.
        ASSERT_EQ(result, 0);
        EXPECT_FALSE(keychain->isUnlocked());
        YSmartPtr<YData> data;
        EXPECT_EQ(keychain->copyData(nullptr, &data), kYResultFail) << "item key not unlocked";
        // Removing the password means encrypting the item key anew, which is impossible while that
        // key is locked away.
        EXPECT_EQ(keychain->changePassword(nullptr), kYResultFail);
        // A failed attempt leaves the keychain locked but still usable for another try with the
        // right password.
        EXPECT_EQ(keychain->unlockWithPassword(str("wrong")), YKeychainGeneric::kResultWrongKey);
        EXPECT_FALSE(keychain->isUnlocked());
        ASSERT_EQ(keychain->unlockWithPassword(str("pässwörd")), 0);
        EXPECT_TRUE(keychain->isPasswordSet());
        EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("svc"))), "top secret");
        // Back to the built-in key.
        ASSERT_EQ(keychain->changePassword(nullptr), 0);
        EXPECT_FALSE(keychain->isPasswordSet());
    }
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    // The built-in key opens the record again, so the removal of the password did reach the info
    // file.
    EXPECT_TRUE(keychain->isUnlocked());
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("svc"))), "top secret");
}

// The built-in key and the salt are settings: files written under one value do not open under
// another.
TEST_F(YKeychainGenericTest, BuiltInKeyAndSaltAreSettings) {
    // Five bytes are refused, while the 32 bytes set further down are accepted.
    EXPECT_EQ(YKeychainGeneric::setBuiltInKey(keychainGenericBytesOf("short")), kYResultInvalidArguments);
    EXPECT_EQ(YKeychainGeneric::setKeySalt(keychainGenericBytesOf("")), kYResultInvalidArguments);
    // Still the default salt, so the refused empty value did not replace it.
    EXPECT_EQ(YKeychainGeneric::keySalt()->length(), 5u);
    // Kept for the comparison after the reset to null below.
    YSmartPtr<YData> defaultKey = YKeychainGeneric::builtInKey();

    const std::string otherKey(32, 'K');
    ASSERT_EQ(YKeychainGeneric::setBuiltInKey(keychainGenericBytesOf(otherKey)), 0);
    EXPECT_EQ(keychainGenericTextOf(YKeychainGeneric::builtInKey()), otherKey);
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        ASSERT_EQ(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("v")), 0);
        // Another built-in key is still a built-in key and must not be reported as a password.
        EXPECT_FALSE(keychain->isPasswordSet());
    }
    ASSERT_EQ(YKeychainGeneric::setBuiltInKey(nullptr), 0);
    EXPECT_TRUE(YKeychainGeneric::builtInKey()->isEqual(defaultKey));
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        // Opening succeeds but leaves the keychain locked, the same state as with a password that
        // has not been entered yet.
        EXPECT_FALSE(keychain->isUnlocked()) << "written under another built-in key";
    }
    ASSERT_EQ(YKeychainGeneric::setBuiltInKey(keychainGenericBytesOf(otherKey)), 0);
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        ASSERT_TRUE(keychain->isUnlocked());
        // Moves the record from the other built-in key to a password, so that from here on the
        // salt decides whether it opens.
        ASSERT_EQ(keychain->changePassword(str("pw")), 0);
    }
    ASSERT_EQ(YKeychainGeneric::setKeySalt(keychainGenericBytesOf("another salt")), 0);
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    // The right password with a different salt gives a different key, which is reported like a
    // wrong password.
    EXPECT_EQ(keychain->unlockWithPassword(str("pw")), YKeychainGeneric::kResultWrongKey);
    ASSERT_EQ(YKeychainGeneric::setKeySalt(nullptr), 0);
    // The same object unlocks now, so the salt is read when the password is entered and not when
    // the files are opened.
    EXPECT_EQ(keychain->unlockWithPassword(str("pw")), 0);
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("svc"))), "v");
}

// With no info file there is no item key, and the legacy key encrypts the data directly, in
// another layout and under another flag. The secret has 17 bytes so that it spills into a second
// block.
TEST_F(YKeychainGenericTest, LegacyEncodingWithoutInfoFile) {
    const std::string secret = "seventeen bytes!!";
    ASSERT_EQ(secret.size(), 17u);
    {
        YSmartPtr<YKeychainGeneric> keychain = openOK(false);
        ASSERT_TRUE(keychain);
        // This state refers to the item key. The legacy key needs no unlocking, and storing works
        // regardless.
        EXPECT_FALSE(keychain->isUnlocked());
        ASSERT_EQ(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf(secret)), 0);
    }
    const std::string items = pythonDump(itemsPath());
    // A header of 4 bytes and two blocks of 16 for the 17 secret bytes make 36.
    EXPECT_NE(items.find("kYKeychainGenericData=bytes:36:"), std::string::npos) << items;
    // The equals sign matters: it keeps the search from matching the newer flag, whose name
    // continues with a 2.
    EXPECT_NE(items.find("kYKeychainGenericIsEncrypted=bool:True"), std::string::npos) << items;
    EXPECT_EQ(readFile(itemsPath()).find(secret), std::string::npos);

    YSmartPtr<YKeychainGeneric> keychain = openOK(false);
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("svc"))), secret);
    // The legacy key opens its items only.
    YResult result = 1;
    // The key is not checked against the items on opening, so a different key of the right length
    // opens the keychain without error and fails to reproduce the secret.
    YSmartPtr<YKeychainGeneric> other = open(&result, false, "fedcba9876543210");
    ASSERT_EQ(result, 0);
    EXPECT_NE(keychainGenericTextOf(other->passwordForService(str("svc"))), secret);
}

// Items written by old versions: renamed attribute keys and data stored without encryption.
TEST_F(YKeychainGenericTest, ReadsOldItems) {
    // The item has no encryption flag at all, and its account and label stand under the older
    // names while class, service and data use the current ones.
    static const char kProgram[] =
        "import plistlib, sys\n"
        "items = [{'kYKeychainGenericClass': 'kYKeychainGenericClassGenericPassword',"
        " 'YKeychainAttrAccount': 'carol', 'YKeychainAttrLabel': 'old label',"
        " 'kYKeychainGenericService': 'old', 'kYKeychainGenericData': b'plain old'}]\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    plistlib.dump(items, f, fmt=plistlib.FMT_BINARY)\n";
    std::string output;
    ASSERT_EQ(ytest::runProcess({ytest::kPython, "-c", kProgram, itemsPath()}, "", &output), 0);
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    // The query uses the public account attribute, so a match requires that the old name was
    // translated on reading.
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForAccount(str("carol"))), "plain old");
    YSmartPtr<YDictionary> attributes = keychain->attributesForService(str("old"));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(YObject::isEqualObjects(attributes->objectForKey(keychainGenericKey(kYKeychainAttrLabel)),
                                        str("old label")));
}

// Covers two ways of having no key: a keychain that was not opened, and one whose open failed.
// Storing has to be refused in both cases rather than fall back to plain data.
TEST_F(YKeychainGenericTest, RefusesToStoreSecretsWithoutAKey) {
    YSmartPtr<YKeychain> keychain = YKeychain::keychain();
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("s")),
              YKeychainGeneric::kResultNoKey);

    // A legacy key of the wrong length fails the open, and nothing is written afterwards.
    YResult result = 0;
    // Five bytes instead of sixteen. An info path is given too, so a bad legacy key fails the open
    // even where an item key could have been used.
    YSmartPtr<YKeychainGeneric> generic = open(&result, true, "short");
    ASSERT_TRUE(generic);
    EXPECT_EQ(result, kYResultFail);
    EXPECT_EQ(generic->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("s")),
              YKeychainGeneric::kResultNoKey);
    // Neither the failed open nor the refused store may create a file.
    EXPECT_TRUE(directoryEntries().empty());
}

// A store and a delete whose save fails must leave the earlier item in memory, so that callers do
// not see a change that was not written.
TEST_F(YKeychainGenericTest, FailedSaveKeepsTheItems) {
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    ASSERT_EQ(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("kept")), 0);
    // A directory in the way of the rename.
    ASSERT_EQ(unlink(itemsPath().c_str()), 0);
    ASSERT_EQ(mkdir(itemsPath().c_str(), 0700), 0);
    // An entry inside makes the directory non-empty, so it could not be cleared away with a plain
    // rmdir either.
    ASSERT_EQ(mkdir((itemsPath() + "/x").c_str(), 0700), 0);
    EXPECT_LT(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("new")), 0);
    // Deleting also has to write the file, so it fails in the same way and must put the item back.
    EXPECT_LT(keychain->deletePasswordForService(str("svc")), 0);
    // The items file is gone by now, so this answer comes from memory and shows that both changes
    // were undone.
    EXPECT_EQ(keychainGenericTextOf(keychain->passwordForService(str("svc"))), "kept");
    // The items name now belongs to the directory; a temporary file left by the failed saves would
    // be an extra entry.
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"info.keychain", "items.keychain"}));
}

// Malformed files fail the open with -1 and stay as they were, also after a later store.
TEST_F(YKeychainGenericTest, MalformedFilesAreReportedAndLeftInPlace) {
    struct Row {
        const char* name;
        bool infoFile;       // which file the row writes (the other one is absent)
        const char* python;  // expression of the file's bytes, or null for `raw`
        const char* raw;
    };
    // The info rows start from version 2, key type aes256 and a secret of whole 16-byte blocks,
    // and spoil one point at a time. 47 bytes are not whole blocks, while 8192 are exactly 512
    // blocks, so that row can fail on its size alone.
    const Row rows[] = {
        {"empty items file", false, nullptr, ""},
        {"not a property list", false, nullptr, "this is not a keychain"},
        {"truncated items", false, "plistlib.dumps([{'a': b'x' * 40}], fmt=plistlib.FMT_BINARY)[:-20]",
         nullptr},
        {"items root is a dictionary", false, "plistlib.dumps({'a': 1}, fmt=plistlib.FMT_BINARY)", nullptr},
        {"item is a string", false, "plistlib.dumps([{}, 'item'], fmt=plistlib.FMT_BINARY)", nullptr},
        {"XML property list", false, "plistlib.dumps([], fmt=plistlib.FMT_XML)", nullptr},
        {"info root is an array", true, "plistlib.dumps([1], fmt=plistlib.FMT_BINARY)", nullptr},
        {"info version 3", true,
         "plistlib.dumps({'version': 3, 'keytype': 'aes256', 'secret': b'\\0' * 48}, "
         "fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"info version is a string", true,
         "plistlib.dumps({'version': '2', 'keytype': 'aes256', 'secret': b'\\0' * 48}, "
         "fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"info without version", true,
         "plistlib.dumps({'keytype': 'aes256', 'secret': b'\\0' * 48}, fmt=plistlib.FMT_BINARY)", nullptr},
        {"key type aes128", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes128', 'secret': b'\\0' * 48}, "
         "fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"key type is a number", true,
         "plistlib.dumps({'version': 2, 'keytype': 256, 'secret': b'\\0' * 48}, fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"secret missing", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256'}, fmt=plistlib.FMT_BINARY)", nullptr},
        {"secret is a string", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256', 'secret': 'x' * 48}, fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"secret not whole blocks", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256', 'secret': b'\\0' * 47}, "
         "fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"secret empty", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256', 'secret': b''}, fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"secret over the cap", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256', 'secret': b'\\0' * 8192}, "
         "fmt=plistlib.FMT_BINARY)",
         nullptr},
        {"truncated info", true,
         "plistlib.dumps({'version': 2, 'keytype': 'aes256', 'secret': b'\\0' * 48}, "
         "fmt=plistlib.FMT_BINARY)[:30]",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row wrote. The results are ignored, since one of the two files
        // is absent in any case.
        unlink(itemsPath().c_str());
        unlink(infoPath().c_str());
        const std::string path = row.infoFile ? infoPath() : itemsPath();
        if (row.python) {
            // The row's expression is pasted into a small program that writes its value as raw
            // bytes, so cut-off files can be produced by slicing.
            const std::string program =
                std::string("import plistlib, sys\nopen(sys.argv[1], 'wb').write(") + row.python + ")\n";
            std::string output;
            ASSERT_EQ(ytest::runProcess({ytest::kPython, "-c", program, path}, "", &output), 0);
        } else {
            writeFile(path, row.raw);
        }
        // Read back after writing, so the later comparison is with the true bytes of the file.
        const std::string before = readFile(path);
        // Starts as success, so an open that fails to report the problem is noticed.
        YResult result = 0;
        YSmartPtr<YKeychainGeneric> keychain = open(&result);
        ASSERT_TRUE(keychain);
        EXPECT_EQ(result, kYResultFail);
        // A store after the failed open would otherwise overwrite a file that might still be
        // recovered by hand.
        EXPECT_LT(keychain->setPasswordForService(str("svc"), nullptr, keychainGenericBytesOf("s")), 0);
        EXPECT_EQ(readFile(path), before);
        // One file means that the missing one was not created and no temporary file stayed behind.
        EXPECT_EQ(directoryEntries().size(), 1u);
    }
}

// Secret records that decrypt under the built-in key but do not hold a key: the open succeeds and
// the keychain stays locked.
TEST_F(YKeychainGenericTest, MalformedSecretRecordsLeaveTheKeychainLocked) {
    // Encodes with the library's own writer, so lengths have the form the record expects, negative
    // ones included. Numbers are zigzag-coded: 13 becomes the byte 0x1a and -1 becomes 0x01.
    auto varint = [](int64_t value) {
        YSmartPtr<YWriteByteBuffer> buffer = YWriteByteBuffer::writeByteBuffer();
        EXPECT_EQ(buffer->writeVarint(value), 0);
        return std::string(reinterpret_cast<const char*>(buffer->bytes()), buffer->length());
    };
    // The 13-byte marker that a proper record carries after its first length.
    const std::string marker = "YKeychainInfo";
    const std::string itemKey(32, 'k');
    struct Row {
        const char* name;
        std::string record;
    };
    // Each record departs from varint 13, marker, varint 32, key. The one without a key field has
    // 14 bytes, so the zero padding added below is read as a key length of 0. The twenty 0xff
    // bytes all have the continuation bit set, so that number does not end.
    const Row rows[] = {
        {"wrong marker", varint(13) + "YKeychainInfX" + varint(32) + itemKey},
        {"marker length past the end", varint(200) + marker + varint(32) + itemKey},
        {"negative marker length", varint(-1) + marker + varint(32) + itemKey},
        {"key length past the end", varint(13) + marker + varint(64) + itemKey},
        {"empty key", varint(13) + marker + varint(0)},
        {"16-byte key", varint(13) + marker + varint(16) + itemKey.substr(0, 16)},
        {"unterminated varint", varint(13) + marker + std::string(20, '\xff')},
        {"no key field", varint(13) + marker},
    };
    YSmartPtr<YData> builtIn = YKeychainGeneric::builtInKey();
    // Encrypts with the same built-in key that the keychain will use, so decryption works and the
    // contents of the record decide the outcome.
    YSmartPtr<YAESCryptorECB> cryptor = YAESCryptorECB::cryptorWithKey(builtIn->bytes(), 256);
    ASSERT_TRUE(cryptor);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string record = row.record;
        // Rounds up to whole AES blocks, as ECB requires: 47 becomes (47 + 15) / 16 * 16 = 48, and
        // 48 stays 48.
        record.resize((record.size() + 15) / 16 * 16, '\0');
        // The dictionary itself is well formed, so the open gets past the checks of the file and
        // reaches the record.
        YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
        info->setObjectForKey(YNumber::numberWithInt(2), str("version"));
        info->setObjectForKey(str("aes256"), str("keytype"));
        info->setObjectForKey(cryptor->encryptData(keychainGenericBytesOf(record)), str("secret"));
        ASSERT_EQ(YPropertyListWriter::writePropertyListToFile(info, str(infoPath())), 0);
        YResult result = 1;
        YSmartPtr<YKeychainGeneric> keychain = open(&result);
        ASSERT_TRUE(keychain);
        // Unlike a malformed file, a record without a usable key cannot be told from one under a
        // password, so the open reports success.
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(keychain->isUnlocked());
        // There is no item key to encrypt under the new password, so none can be set.
        EXPECT_EQ(keychain->changePassword(str("pw")), kYResultFail);
    }
}

// Stored items whose data does not decode give a code, never a read outside the data.
TEST_F(YKeychainGenericTest, MalformedItemDataGivesCodes) {
    // The item key, taken from a keychain the test made.
    {
        // Opening creates the info file with a new item key. The rows below reuse that file, so
        // data encrypted with this key fits every keychain they open.
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
    }
    YSmartPtr<YObject> infoRoot = YPropertyList::propertyListWithContentsOfFile(str(infoPath()));
    // Points into infoRoot, which therefore has to stay alive while info is used.
    YDictionary* info = yQuery<YDictionary>(infoRoot.get());
    ASSERT_TRUE(info);
    YSmartPtr<YObject> secretObject = info->objectForKey(str("secret"));
    YSmartPtr<YData> builtIn = YKeychainGeneric::builtInKey();
    YSmartPtr<YAESCryptorECB> kek = YAESCryptorECB::cryptorWithKey(builtIn->bytes(), 256);
    YSmartPtr<YMutableData> record = kek->decryptData(yQuery<YData>(secretObject.get()));
    ASSERT_EQ(record->length(), 48u);
    // The item key starts at byte 15: one length byte, the 13-byte marker and another length byte
    // come before it.
    YSmartPtr<YAESCryptorECB> itemCryptor = YAESCryptorECB::cryptorWithKey(record->mutableBytes() + 15, 256);
    YAESKeySchedule legacy;
    const int32_t rounds =
        aesKeySetupEncrypt(&legacy, reinterpret_cast<const uint8_t*>(kLegacyKey.data()), 128);
    // Builds legacy data whose stated length need not fit its content: the masked length in four
    // bytes, lowest first, then the given number of encrypted zero blocks. For example, (17, 1)
    // gives 20 bytes that claim 17 but hold 16.
    auto legacyEncoded = [&](uint32_t length, size_t blocks) {
        std::string out(4 + 16 * blocks, '\0');
        const uint32_t masked = length ^ YKeychainGeneric::kLegacyLengthMask;
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>(masked >> (8 * i));
        // Encrypts each block in place, starting behind the four header bytes, which stay
        // unencrypted.
        for (size_t b = 0; b < blocks; ++b)
            aesEncryptBlock(&legacy, rounds, reinterpret_cast<const uint8_t*>(&out[4 + 16 * b]),
                            reinterpret_cast<uint8_t*>(&out[4 + 16 * b]));
        return keychainGenericBytesOf(out);
    };
    // The plain text has to be whole blocks; the rows pass 16 bytes each.
    auto itemEncoded = [&](const std::string& plain) {
        return YSmartPtr<YData>(itemCryptor->encryptData(keychainGenericBytesOf(plain)));
    };

    // flag names the attribute that selects the decoding, and expectedData counts just where the
    // expected result is 0.
    struct Row {
        const char* name;
        YSmartPtr<YObject> data;
        const char* flag;
        YSmartPtr<YObject> flagValue;
        YResult expected;
        std::string expectedData;
    };
    YSmartPtr<YObject> yes = YNumber::numberWithBool(true);
    // Length bytes are zigzag-coded: 0x40 means 32, more than the 15 bytes that follow, 0x0a means
    // 5 for "hello" with ten bytes of filling, and 0x01 means -1, which reads as empty. The length
    // 0xFFFFFFFF would wrap around to 0 if rounded up to whole blocks in 32 bits, and must still
    // be found too long.
    const Row rows[] = {
        {"item-key length past the data", itemEncoded(std::string("\x40", 1) + std::string(15, 'a')),
         "kYKeychainGenericIsEncrypted2", yes, kYResultInsufficientData, ""},
        {"item-key length of zero", itemEncoded(std::string(16, '\0')), "kYKeychainGenericIsEncrypted2", yes,
         0, ""},
        {"item-key negative length", itemEncoded(std::string("\x01") + std::string(15, 'a')),
         "kYKeychainGenericIsEncrypted2", yes, 0, ""},
        {"item-key varint over 10 bytes", itemEncoded(std::string(16, '\xff')),
         "kYKeychainGenericIsEncrypted2", yes, kYResultOverflow, ""},
        {"item-key trailing partial block ignored", keychainGenericBytesOf(std::string(10, 'x')),
         "kYKeychainGenericIsEncrypted2", yes, kYResultInsufficientData, ""},
        {"item-key exact", itemEncoded(std::string("\x0a") + "hello" + std::string(10, 'p')),
         "kYKeychainGenericIsEncrypted2", yes, 0, "hello"},
        {"legacy shorter than its header", keychainGenericBytesOf("abc"), "kYKeychainGenericIsEncrypted", yes,
         kYResultInsufficientData, ""},
        {"legacy length needs another block", legacyEncoded(17, 1), "kYKeychainGenericIsEncrypted", yes,
         kYResultInsufficientData, ""},
        {"legacy huge length", legacyEncoded(0xFFFFFFFFu, 2), "kYKeychainGenericIsEncrypted", yes,
         kYResultInsufficientData, ""},
        {"legacy empty", legacyEncoded(0, 0), "kYKeychainGenericIsEncrypted", yes, 0, ""},
        {"data is a string", str("secret"), "kYKeychainGenericIsEncrypted2", yes, kYResultFail, ""},
        {"flag is a string", keychainGenericBytesOf("x"), "kYKeychainGenericIsEncrypted2", str("yes"),
         kYResultFail, ""},
        {"flag false: stored as is", keychainGenericBytesOf("as is"), "kYKeychainGenericIsEncrypted2",
         YNumber::numberWithBool(false), 0, "as is"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableDictionary> item = YMutableDictionary::dictionary();
        // The item is written straight to the file, so it uses the names of the file format and
        // not the public attribute names used in the query.
        item->setObjectForKey(str("kYKeychainGenericClassGenericPassword"), str("kYKeychainGenericClass"));
        item->setObjectForKey(str("svc"), str("kYKeychainGenericService"));
        item->setObjectForKey(row.data, str("kYKeychainGenericData"));
        item->setObjectForKey(row.flagValue, str(row.flag));
        YSmartPtr<YArray> items = YArray::arrayWithObject(item);
        // Replaces the items of the previous row; the info file is left alone.
        ASSERT_EQ(YPropertyListWriter::writePropertyListToFile(items, str(itemsPath())), 0);
        YSmartPtr<YKeychainGeneric> keychain = openOK();
        ASSERT_TRUE(keychain);
        // On a locked keychain copyData would fail for that reason, and the row's own code would
        // not be reached.
        ASSERT_TRUE(keychain->isUnlocked());
        YSmartPtr<YMutableDictionary> query = YMutableDictionary::dictionary();
        query->setObjectForKey(str("svc"), keychainGenericKey(kYKeychainAttrService));
        YSmartPtr<YData> data;
        EXPECT_EQ(keychain->copyData(query, &data), row.expected);
        if (row.expected == 0) {
            // An empty expectation still demands data of length 0, because null is rendered as
            // "(null)".
            EXPECT_EQ(keychainGenericTextOf(data), row.expectedData);
        }
    }
}

// Several threads on one keychain: each one's items come back whole.
class YKeychainConcurrencyTest : public YKeychainGenericTest {};

// Four threads store and read back on one shared keychain, each under its own service. A thread
// must find its own latest value even though the others save the same item list in between.
TEST_F(YKeychainConcurrencyTest, StoresAndReadsFromSeveralThreads) {
    YSmartPtr<YKeychainGeneric> keychain = openOK();
    ASSERT_TRUE(keychain);
    std::vector<std::thread> threads;
    // One counter per thread, allocated before the first thread starts, so the threads write to
    // separate elements and need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string service = "svc" + std::to_string(t);
                // Differs in every round, so an old value or one from another thread is recognised
                // as wrong.
                const std::string value = "value " + std::to_string(t) + " " + std::to_string(i);
                if (keychain->setPasswordForService(str(service), nullptr, keychainGenericBytesOf(value)) !=
                        0 ||
                    keychainGenericTextOf(keychain->passwordForService(str(service))) != value)
                    ++failures[t];
            }
        });
    }
    // All threads must have ended before the counters are read and before the locals they refer to
    // go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    YSmartPtr<YMutableArray> all;
    EXPECT_EQ(keychain->copyAllAttributes(nullptr, &all), 0);
    // Forty stores leave four items, one per service, so replacing an item also holds up when
    // stores overlap.
    EXPECT_EQ(all->count(), 4u);
}

}  // namespace
