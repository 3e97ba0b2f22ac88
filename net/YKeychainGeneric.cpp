/*
 * Keeps keychain items as dictionaries in one property-list file and encrypts the secret of each
 * item it is given before saving it. open comes first: it loads the items, sets the legacy AES key
 * and then, if a path is given, reads or creates the key-information file. That second file holds
 * a random item key encrypted under a key-encryption key, which is either the built-in key or one
 * derived from a password. Queries are translated to stored names before items are compared, and
 * flags inside an item choose how its data is decoded. Changes are built in a new array, written
 * to disk, and only then become m_items.
 */
#include "net/YKeychainGeneric.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YAtomicFileWriter.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileManager.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"
#include "net/YPBKDF2.h"
#include "net/YRandomStream.h"

namespace {

constexpr char kKeychainGenericTag[] = "YKeychainGeneric";

// Stored keys of the items file.
constexpr char kStoredClass[] = "kYKeychainGenericClass";
// The kStored strings are the on-disk format. After a change of spelling, items already in a file
// would no longer match queries or give up their data, unless loadItems renamed the old key.
constexpr char kStoredClassGenericPassword[] = "kYKeychainGenericClassGenericPassword";
constexpr char kStoredData[] = "kYKeychainGenericData";
constexpr char kStoredService[] = "kYKeychainGenericService";
constexpr char kStoredServer[] = "kYKeychainGenericServer";
constexpr char kStoredAccount[] = "kYKeychainGenericAccount";
constexpr char kStoredGeneric[] = "kYKeychainGenericGeneric";
constexpr char kStoredLabel[] = "kYKeychainGenericLabel";
// The two flags record which encoding setItem used: this one for encryptLegacy, the next for
// encryptWithItemKey. Neither is in kAttributeNames, so callers cannot query them, set them or see
// them in returned attributes.
constexpr char kStoredIsEncrypted[] = "kYKeychainGenericIsEncrypted";
constexpr char kStoredIsEncrypted2[] = "kYKeychainGenericIsEncrypted2";
// Keys of items written by old versions, renamed on load.
constexpr char kOldAccount[] = "YKeychainAttrAccount";
constexpr char kOldLabel[] = "YKeychainAttrLabel";

// Keys of the key-information file.
constexpr char kInfoVersion[] = "version";
constexpr char kInfoKeyType[] = "keytype";
constexpr char kInfoSecret[] = "secret";
constexpr char kInfoKeyTypeAES256[] = "aes256";
// saveInfo writes this number, and loadInfo refuses anything greater while still accepting lower
// versions.
constexpr int64_t kInfoCurrentVersion = 2;

// Pairs the name callers use with the name in the items file. storedAttributes reads the pair in
// one direction and publicAttributes in the other, so a new attribute needs one entry here to work
// both ways.
struct AttributeName {
    const char* publicName;
    const char* storedName;
};

// The public names must be the kYKeychainAttr constants themselves, not equal literals, because
// the converters recognise "class" and "data" by comparing pointers.
constexpr AttributeName kAttributeNames[] = {
    {kYKeychainAttrClass, kStoredClass},     {kYKeychainAttrData, kStoredData},
    {kYKeychainAttrService, kStoredService}, {kYKeychainAttrServer, kStoredServer},
    {kYKeychainAttrAccount, kStoredAccount}, {kYKeychainAttrGeneric, kStoredGeneric},
    {kYKeychainAttrLabel, kStoredLabel},
};

// The marker that opens the secret record: a right key-encryption key decrypts it back.
constexpr uint8_t kMarker[13] = {'Y', 'K', 'e', 'y', 'c', 'h', 'a', 'i', 'n', 'I', 'n', 'f', 'o'};

// The default built-in key is the XOR of these two constants, so that it does not stand in the
// binary as one run of bytes.
constexpr uint8_t kBuiltInKeyA[32] = {0x3d, 0x91, 0x5e, 0xc2, 0x07, 0xb8, 0x64, 0xaf, 0x19, 0xe3, 0x72,
                                      0x4c, 0xd5, 0x28, 0x8b, 0x36, 0xf0, 0x5a, 0xc7, 0x13, 0x9e, 0x61,
                                      0x2b, 0xd4, 0x80, 0x4f, 0xba, 0x05, 0x6c, 0xe9, 0x37, 0x92};
constexpr uint8_t kBuiltInKeyB[32] = {0xa6, 0x0b, 0xc4, 0x39, 0x7e, 0x52, 0xd1, 0x8a, 0x43, 0x2c, 0xf5,
                                      0x96, 0x68, 0x1f, 0xe0, 0x5d, 0x27, 0xb3, 0x4e, 0xc9, 0x75, 0x08,
                                      0xda, 0x61, 0x3f, 0xa4, 0x15, 0xee, 0x83, 0x50, 0xcb, 0x2a};
// Password-derived keys depend on this value while no other salt is set, so changing it would make
// existing passwords derive keys that no longer open their info files.
constexpr uint8_t kDefaultSalt[5] = {0x4b, 0x63, 0x68, 0x9e, 0x27};

// The process-wide settings. Held as plain bytes so that nothing here outlives the object model.
struct Settings {
    // Lock order: instance methods take this lock, through builtInKey and keySalt, while holding
    // m_lock. Code that holds this one must therefore not call into an instance.
    YRecursiveMutex lock;
    std::string builtInKey;
    std::string salt;
};

// The local static is built on the first call, and the language makes that first construction
// happen once even when several threads arrive together.
Settings& settings() {
    static Settings s;
    return s;
}

std::string defaultBuiltInKey() {
    std::string key(sizeof kBuiltInKeyA, '\0');
    for (size_t i = 0; i < sizeof kBuiltInKeyA; ++i)
        key[i] = static_cast<char>(kBuiltInKeyA[i] ^ kBuiltInKeyB[i]);
    return key;
}

// The converters have no instance and pass null as the object. Arguments for %N are object
// pointers, while %s needs plain text, which utf8Or provides.
void kcLog(const void* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments(kKeychainGenericTag, object, level, format, args);
    va_end(args);
}

// Keeps a null pointer away from %s: a value that is not a string, or has no UTF-8 form, is logged
// as the fallback text.
const char* utf8Or(YObject* object, const char* fallback) {
    YString* string = yQuery<YString>(object);
    const char* text = string ? string->UTF8String() : nullptr;
    return text ? text : fallback;
}

// Overwrites bytes that held a secret before they go back to the allocator.
void wipe(YMutableData* data) {
    if (data && data->mutableBytes())
        memset(data->mutableBytes(), 0, data->length());
}

// Replaces the file at path by the bytes: a new private file (mode 0600) beside it, renamed over
// the old one, so a reader sees either the old file or the new one, never a part.
YResult writeFileAtomically(YString* path, YData* data) {
    const char* target = path ? path->UTF8String() : nullptr;
    if (!target || !*target || !data)
        return kYResultInvalidArguments;
    return yReplaceFileAtomically(target, data->bytes(), data->length(), 0600);
}

// The file's bytes, or null when it cannot be read or is larger than the cap.
YSmartPtr<YData> readFileCapped(YString* path, uint64_t cap) {
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager)
        return nullptr;
    YSmartPtr<YData> data = manager->contentsAtPath(path);
    if (!data || data->length() > cap)
        return nullptr;
    return data;
}

bool fileExists(YString* path) {
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    return manager && manager->fileExistsAtPath(path, nullptr);
}

// A varint length field at the reader's position that fits in what remains; the reader is moved
// past the varint only.
YResult readLengthField(YReadByteBuffer* reader, uint64_t* length) {
    int64_t value = 0;
    const YResult result = reader->readVarint(&value);
    if (yFailed(result))
        return result;
    // The check runs after the varint is consumed, so remaining() counts only the bytes behind it.
    // Callers rely on this to read length bytes at currentBytes() without passing the end of the
    // buffer; a negative value is refused before the cast could turn it into a huge one.
    if (value < 0 || static_cast<uint64_t>(value) > reader->remaining())
        return kYResultInsufficientData;
    *length = static_cast<uint64_t>(value);
    return kYResultOK;
}

}  // namespace

YKeychainGeneric::YKeychainGeneric() {
    // Every use of m_random tests it for null first and reports a failure instead of going on
    // without random bytes.
    m_random = YRandomStream::randomStream();
    m_items = YMutableArray::array();
    m_marker = YData::dataWithBytes(kMarker, sizeof kMarker);
    // This copy of the built-in key encrypts a newly created info file, so setBuiltInKey has to be
    // called before the object is constructed to have an effect there. For an existing info file,
    // open asks for the built-in key again.
    m_keyEncryptionKey = builtInKey();
}

YKeychainGeneric::~YKeychainGeneric() {
    memset(m_legacyKey, 0, sizeof m_legacyKey);
}

// Settings.

YResult YKeychainGeneric::setBuiltInKey(YData* key) {
    // A null key is allowed and restores the default; any other length than kKeyBytes is refused
    // here, because setItemKey, saveInfo and unlockWithKey all work with keys of exactly that
    // size.
    if (key && key->length() != kKeyBytes)
        return kYResultInvalidArguments;
    Settings& s = settings();
    YLocker lock(s.lock);
    if (key)
        s.builtInKey.assign(static_cast<const char*>(key->bytes()), key->length());
    else
        s.builtInKey.clear();
    return kYResultOK;
}

YSmartPtr<YData> YKeychainGeneric::builtInKey() {
    Settings& s = settings();
    YLocker lock(s.lock);
    // An empty string in the settings means that no key was set. The bytes are copied to a local
    // while the lock is held, so a concurrent setBuiltInKey cannot change them midway.
    const std::string key = s.builtInKey.empty() ? defaultBuiltInKey() : s.builtInKey;
    return YData::dataWithBytes(key.data(), key.size());
}

YResult YKeychainGeneric::setKeySalt(YData* salt) {
    // Empty data is refused because an empty string in the settings stands for "not set";
    // accepting it would quietly select the default salt.
    if (salt && salt->length() == 0)
        return kYResultInvalidArguments;
    Settings& s = settings();
    YLocker lock(s.lock);
    if (salt)
        s.salt.assign(static_cast<const char*>(salt->bytes()), salt->length());
    else
        s.salt.clear();
    return kYResultOK;
}

YSmartPtr<YData> YKeychainGeneric::keySalt() {
    Settings& s = settings();
    YLocker lock(s.lock);
    if (s.salt.empty())
        return YData::dataWithBytes(kDefaultSalt, sizeof kDefaultSalt);
    return YData::dataWithBytes(s.salt.data(), s.salt.size());
}

YSmartPtr<YData> YKeychainGeneric::deriveKey(YString* password) {
    // An empty password yields no key, so unlockWithPassword and changePassword both fail on it
    // rather than deriving something from nothing.
    if (!password || password->length() == 0)
        return nullptr;
    const char* utf8 = password->UTF8String();
    if (!utf8)
        return nullptr;
    YSmartPtr<YData> passwordBytes = YData::dataWithBytes(utf8, strlen(utf8));
    // The salt comes from the process-wide settings at each call and is not written to the info
    // file. The same salt must be set when a password is chosen and when it is used later, or the
    // same password gives a different key.
    YSmartPtr<YData> salt = keySalt();
    return pbkdf2HMACSHA256(passwordBytes, salt, kPasswordIterations, static_cast<int32_t>(kKeyBytes));
}

// Attribute conversion and matching.

YSmartPtr<YMutableDictionary> YKeychainGeneric::storedAttributes(YDictionary* attributes) {
    // Serves both queries and new items, so that itemMatches can compare stored names directly.
    // The result is a new dictionary and the caller's is left as it was. Null attributes give an
    // empty dictionary, which as a query matches every item.
    YSmartPtr<YMutableDictionary> stored = YMutableDictionary::dictionary();
    if (!attributes)
        return stored;
    YDictionaryIterator it(attributes, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* name = yQuery<YString>(key.get());
        const AttributeName* known = nullptr;
        for (const AttributeName& entry : kAttributeNames) {
            if (name && name->isEqual(yConstantString(entry.publicName))) {
                known = &entry;
                break;
            }
        }
        if (!known) {
            kcLog(nullptr, 3, "Unknown attribute %s", utf8Or(key, "(not a string)"));
            // A dropped key only disappears from the result; the call still goes on with the
            // others, so in a query it no longer narrows the match.
            continue;
        }
        // Comparing pointers is enough: the table holds the address of the inline constant, and an
        // inline variable has one address in the whole program.
        if (known->publicName == kYKeychainAttrClass) {
            YString* className = yQuery<YString>(value.get());
            if (!className || !className->isEqual(yConstantString(kYKeychainClassGenericPassword))) {
                kcLog(nullptr, 3, "Unknown class attribute value %s", utf8Or(value, "(not a string)"));
                continue;
            }
            // The class is the one attribute whose value is translated as well as its key, from
            // the public class name to the stored one.
            stored->setObjectForKey(yConstantString(kStoredClassGenericPassword),
                                    yConstantString(kStoredClass));
            continue;
        }
        stored->setObjectForKey(value, yConstantString(known->storedName));
    }
    return stored;
}

// Walks the table rather than the item, so whatever the table does not name, such as the
// encryption flags, stays out of the result. The data is skipped explicitly, since in the item it
// is usually still encrypted; copyData is the way to read it.
YSmartPtr<YMutableDictionary> YKeychainGeneric::publicAttributes(YDictionary* item) {
    YSmartPtr<YMutableDictionary> attributes = YMutableDictionary::dictionary();
    for (const AttributeName& entry : kAttributeNames) {
        if (entry.publicName == kYKeychainAttrData)
            continue;
        YSmartPtr<YObject> value = item->objectForKey(yConstantString(entry.storedName));
        if (!value)
            continue;
        if (entry.publicName == kYKeychainAttrClass) {
            if (value->isEqual(yConstantString(kStoredClassGenericPassword)))
                attributes->setObjectForKey(yConstantString(kYKeychainClassGenericPassword),
                                            yConstantString(kYKeychainAttrClass));
            continue;
        }
        attributes->setObjectForKey(value, yConstantString(entry.publicName));
    }
    return attributes;
}

// The loop runs over the query, not the item, so extra attributes in the item do not matter while
// a missing one is a mismatch. With an empty query the loop body never runs and the item matches.
bool YKeychainGeneric::itemMatches(YDictionary* item, YDictionary* storedQuery) {
    YDictionaryIterator it(storedQuery, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YSmartPtr<YObject> present = item->objectForKey(key);
        if (!present || !YObject::isEqualObjects(present, value))
            return false;
    }
    return true;
}

// Keys.

YResult YKeychainGeneric::setLegacyKey(YData* key) {
    if (!key || key->length() != kLegacyKeyBytes) {
        kcLog(this, 3, "failed to set key, failing");
        return kYResultFail;
    }
    memcpy(m_legacyKey, key->bytes(), kLegacyKeyBytes);
    // A round count of zero is how the key setup reports failure. Both schedules are prepared here
    // because encryptLegacy and decryptLegacy each need their own.
    m_legacyEncryptRounds = aesKeySetupEncrypt(&m_legacyEncrypt, m_legacyKey, 128);
    m_legacyDecryptRounds = aesKeySetupDecrypt(&m_legacyDecrypt, m_legacyKey, 128);
    if (m_legacyEncryptRounds == 0 || m_legacyDecryptRounds == 0) {
        kcLog(this, 3, "failed to set key, failing");
        return kYResultFail;
    }
    // Set last, so that after a first setup that fails the legacy methods still refuse to work.
    m_hasLegacyKey = true;
    return kYResultOK;
}

// The cryptor is created before either member changes, so a failure leaves the previous key and
// cryptor together. The raw key is kept beside the cryptor because saveInfo needs its bytes to
// encrypt it again under another key.
YResult YKeychainGeneric::setItemKey(YData* key) {
    if (!key || key->length() != kKeyBytes)
        return kYResultFail;
    YSmartPtr<YAESCryptorECB> cryptor = YAESCryptorECB::cryptorWithKey(key->bytes(), kKeyLength);
    if (!cryptor)
        return kYResultFail;
    m_itemKey = YData::dataWithBytes(key->bytes(), key->length());
    m_itemCryptor = cryptor;
    return kYResultOK;
}

// Appends random bytes up to the next multiple of the 16-byte AES block: 6 bytes receive 10 more,
// 32 bytes receive none. The amount is not recorded, so whatever is padded must carry its own
// length, as the records of saveInfo and encryptWithItemKey do.
YResult YKeychainGeneric::padToBlock(YMutableData* data) {
    while (data->length() % YAESCryptorECB::kBlockLength != 0) {
        uint8_t byte = 0;
        uint64_t count = 0;
        const YResult result = m_random ? m_random->readFully(&byte, 1, &count) : kYResultFail;
        if (yFailed(result) || count != 1) {
            kcLog(this, 3, "Failed to generate random");
            // A read that reports success without delivering the byte must still become an error,
            // or the caller would encrypt an unpadded record.
            return yFailed(result) ? result : kYResultFail;
        }
        data->appendByte(byte);
    }
    return kYResultOK;
}

// Opening and the key-information file.

YResult YKeychainGeneric::open(YString* itemsPath, YData* legacyKey, YString* infoPath) {
    // Each step runs only if the one before succeeded, so no info file is created for a store
    // whose items could not be loaded. Without an infoPath no item key is ever set and new secrets
    // use the legacy encoding.
    YLocker lock(&m_lock);
    YResult result = loadItems(itemsPath);
    if (ySucceeded(result))
        result = setLegacyKey(legacyKey);
    if (ySucceeded(result) && infoPath) {
        if (fileExists(infoPath)) {
            result = loadInfo(infoPath);
            if (ySucceeded(result)) {
                // A failure to unlock is not a failure to open: the secret may be under a
                // password-derived key. The store then opens without an item key, and
                // unlockWithPassword can supply it later.
                YSmartPtr<YData> builtIn = builtInKey();
                if (ySucceeded(unlockWithKey(builtIn)))
                    m_keyEncryptionKey = builtIn;
            }
        } else {
            kcLog(this, 3, "don't have keychain info, creating new");
            YSmartPtr<YMutableData> key = YMutableData::dataWithLength(kKeyBytes);
            uint64_t count = 0;
            result = m_random ? m_random->readFully(key->mutableBytes(), kKeyBytes, &count) : kYResultFail;
            if (yFailed(result) || count != kKeyBytes) {
                kcLog(this, 3, "Failed to generate random");
                result = kYResultFail;
            } else {
                kcLog(this, 3, "Key is generated, saving as info.keychain");
                // The key has to be installed first, because saveInfo takes it from m_itemKey and
                // not from a parameter.
                result = setItemKey(key);
                if (ySucceeded(result))
                    result = saveInfo(infoPath);
            }
            // Reached on success and on failure. setItemKey has made its own data object by now,
            // so this temporary is no longer needed.
            wipe(key);
        }
        // Remembered only after the info file was read or written; changePassword refuses to run
        // without it.
        if (ySucceeded(result))
            m_infoPath = infoPath;
    }
    if (yFailed(result)) {
        // Nothing is written after a failed open: a file that could not be read stays as it is.
        m_itemsPath = nullptr;
        return result;
    }
    return kYResultOK;
}

YResult YKeychainGeneric::loadItems(YString* path) {
    if (!YFileManager::isValidPath(path))
        return kYResultInvalidArguments;
    // A missing file means a new, empty store. Nothing is written yet; the first saveItems creates
    // the file at the remembered path.
    if (!fileExists(path)) {
        kcLog(this, 3, "new %N", path);
        m_items = YMutableArray::array();
        m_itemsPath = path;
        return kYResultOK;
    }
    kcLog(this, 3, "existing %N", path);
    YSmartPtr<YData> bytes = readFileCapped(path, kMaxFileLength);
    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(bytes);
    YArray* array = yQuery<YArray>(root.get());
    if (!array) {
        kcLog(this, 3, "keychain file corrupted");
        return kYResultFail;
    }
    // Items are gathered in a separate array, so one bad entry rejects the whole file and leaves
    // m_items as it was.
    YSmartPtr<YMutableArray> items = YMutableArray::array();
    for (uint64_t i = 0; i < array->count(); ++i) {
        YDictionary* item = yQuery<YDictionary>(array->objectAtIndexNoRetain(i));
        if (!item) {
            kcLog(this, 3, "keychain file corrupted");
            return kYResultFail;
        }
        YSmartPtr<YObject> copyObject = item->mutableCopy();
        YSmartPtr<YMutableDictionary> copy = yQueryPtr<YMutableDictionary>(copyObject.get());
        // The old names are replaced only in memory. The file keeps them until the next change
        // saves all items again.
        const char* const renames[][2] = {{kOldAccount, kStoredAccount}, {kOldLabel, kStoredLabel}};
        for (const auto& rename : renames) {
            YSmartPtr<YString> oldKey = yConstantString(rename[0]);
            if (YSmartPtr<YObject> value = copy->objectForKey(oldKey)) {
                copy->setObjectForKey(value, yConstantString(rename[1]));
                copy->removeObjectForKey(oldKey);
            }
        }
        items->addObject(copy);
    }
    m_items = items;
    m_itemsPath = path;
    return kYResultOK;
}

YResult YKeychainGeneric::loadInfo(YString* path) {
    YSmartPtr<YData> bytes = readFileCapped(path, kMaxFileLength);
    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(bytes);
    YDictionary* info = yQuery<YDictionary>(root.get());
    if (!info) {
        kcLog(this, 3, "keychain info corrupted");
        return kYResultFail;
    }
    YSmartPtr<YNumber> version = info->numberForKey(yConstantString(kInfoVersion));
    if (!version || !version->isIntegerKind()) {
        kcLog(this, 3, "keychain info corrupted");
        return kYResultFail;
    }
    if (version->int64Value() > kInfoCurrentVersion) {
        kcLog(this, 3, "Unsupported keychain info version %lld",
              static_cast<long long>(version->int64Value()));
        return kYResultFail;
    }
    YSmartPtr<YObject> keyType = info->objectForKey(yConstantString(kInfoKeyType));
    if (!keyType || !keyType->isEqual(yConstantString(kInfoKeyTypeAES256))) {
        kcLog(this, 3, "Unknown key type %N", keyType.get());
        return kYResultFail;
    }
    YSmartPtr<YObject> secretObject = info->objectForKey(yConstantString(kInfoSecret));
    YData* secret = yQuery<YData>(secretObject.get());
    // saveInfo pads its record to whole blocks, so a length that is zero or not a multiple of the
    // block size cannot be its output.
    if (!secret || secret->length() == 0 || secret->length() % YAESCryptorECB::kBlockLength != 0 ||
        secret->length() > kMaxSecretLength) {
        kcLog(this, 3, "keychain info corrupted");
        return kYResultFail;
    }
    // Loading does not decrypt anything; the record waits here until unlockWithKey is given a key
    // that opens it.
    m_secret = secret;
    return kYResultOK;
}

YResult YKeychainGeneric::saveInfo(YString* path) {
    if (!m_itemKey || !m_keyEncryptionKey || m_keyEncryptionKey->length() != kKeyBytes)
        return kYResultFail;
    // The record is the marker and the item key, each behind its varint length: 1 + 13 + 1 + 32 =
    // 47 bytes, which padToBlock brings to 48, or three AES blocks. unlockWithKey reads the same
    // order back, so both must change together.
    YSmartPtr<YWriteByteBuffer> record = YWriteByteBuffer::writeByteBuffer();
    Y_RETURN_IF_FAILED(record->writeVarint(static_cast<int64_t>(m_marker->length())));
    Y_RETURN_IF_FAILED(record->writeBytes(m_marker->bytes(), m_marker->length()));
    Y_RETURN_IF_FAILED(record->writeVarint(static_cast<int64_t>(m_itemKey->length())));
    Y_RETURN_IF_FAILED(record->writeBytes(m_itemKey->bytes(), m_itemKey->length()));
    YSmartPtr<YMutableData> plain = YMutableData::dataWithBytes(record->bytes(), record->length());
    // From here errors are carried in result instead of returned at once, so that plain, which
    // contains the item key, is wiped on every path.
    YResult result = padToBlock(plain);
    YSmartPtr<YAESCryptorECB> cryptor;
    if (ySucceeded(result)) {
        cryptor = YAESCryptorECB::cryptorWithKey(m_keyEncryptionKey->bytes(), kKeyLength);
        if (!cryptor)
            result = kYResultFail;
    }
    YSmartPtr<YData> encrypted;
    if (ySucceeded(result))
        encrypted = cryptor->encryptData(plain);
    wipe(plain);
    Y_RETURN_IF_FAILED(result);

    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    info->setObjectForKey(YNumber::numberWithInt64(kInfoCurrentVersion), yConstantString(kInfoVersion));
    info->setObjectForKey(yConstantString(kInfoKeyTypeAES256), yConstantString(kInfoKeyType));
    info->setObjectForKey(encrypted, yConstantString(kInfoSecret));
    YSmartPtr<YMutableData> bytes = YPropertyListWriter::dataWithPropertyList(info);
    if (!bytes)
        return Y_FAIL(kYResultFail);
    Y_RETURN_IF_FAILED(writeFileAtomically(path, bytes));
    // Updated only after the file was replaced, so m_secret keeps matching what is on disk.
    m_secret = encrypted;
    return kYResultOK;
}

YResult YKeychainGeneric::unlockWithKey(YData* key) {
    if (!key || !m_secret || key->length() != kKeyBytes)
        return kYResultFail;
    YSmartPtr<YAESCryptorECB> cryptor = YAESCryptorECB::cryptorWithKey(key->bytes(), kKeyLength);
    if (!cryptor)
        return kYResultFail;
    // AES in ECB mode produces output for any key and cannot tell a wrong one, so the checks on
    // the decrypted record below have to decide.
    YSmartPtr<YMutableData> plain = cryptor->decryptData(m_secret);
    YReadByteBuffer reader(plain->bytes(), plain->length());
    YResult result = kYResultOK;
    uint64_t markerLength = 0;
    uint64_t keyLength = 0;
    YSmartPtr<YData> itemKey;
    // The order of these tests matters: the length check guarantees that the marker's bytes exist
    // before memcmp reads them. With a 48-byte record the reader stands at 1 after the first
    // length, 14 after the marker and 15 after the second length, leaving 33 bytes for the 32-byte
    // key.
    if (yFailed(readLengthField(&reader, &markerLength)) || markerLength != m_marker->length() ||
        memcmp(reader.currentBytes(), m_marker->bytes(), markerLength) != 0 ||
        yFailed(reader.setPosition(reader.position() + markerLength)) ||
        yFailed(readLengthField(&reader, &keyLength)) || keyLength == 0) {
        result = kResultWrongKey;
    } else if (keyLength != kKeyBytes) {
        kcLog(this, 3, "Wrong key length");
        result = kResultWrongKey;
    } else {
        itemKey = YData::dataWithBytes(reader.currentBytes(), keyLength);
        // Success installs the item key as a side effect, so from then on setItem and decryptItem
        // can use it.
        result = setItemKey(itemKey);
    }
    wipe(plain);
    return result;
}

YResult YKeychainGeneric::unlockWithPassword(YString* password) {
    YLocker lock(&m_lock);
    YSmartPtr<YData> key = deriveKey(password);
    if (!key)
        return kYResultFail;
    const YResult result = unlockWithKey(key);
    if (yFailed(result))
        return result;
    // Stored only once the key has opened the secret, so a wrong password does not disturb the key
    // in use.
    m_keyEncryptionKey = key;
    return kYResultOK;
}

YResult YKeychainGeneric::changePassword(YString* password) {
    YLocker lock(&m_lock);
    // The store must be unlocked, because it is the item key that gets encrypted again. The item
    // key itself stays the same, so the items file needs no rewriting.
    if (!m_keyEncryptionKey || !m_secret || !m_itemKey || !m_infoPath)
        return kYResultFail;
    // Null returns to the built-in key, whereas an empty password makes deriveKey give null and
    // the call fail.
    YSmartPtr<YData> newKey = password ? deriveKey(password) : builtInKey();
    if (!newKey)
        return kYResultFail;
    YSmartPtr<YData> oldKey = m_keyEncryptionKey;
    // Swapped before the save because saveInfo encrypts with m_keyEncryptionKey; the old key is
    // held back to undo this if writing fails.
    m_keyEncryptionKey = newKey;
    const YResult result = saveInfo(m_infoPath);
    if (yFailed(result)) {
        // The file still holds the secret under the old key.
        m_keyEncryptionKey = oldKey;
        return result;
    }
    kcLog(this, 3, "password changed successfully");
    return kYResultOK;
}

bool YKeychainGeneric::isPasswordSet() {
    YLocker lock(&m_lock);
    if (!m_keyEncryptionKey)
        return false;
    YSmartPtr<YData> builtIn = builtInKey();
    // builtInKey makes a new object on each call, so the keys have to be compared by content and
    // not by pointer.
    return !m_keyEncryptionKey->isEqual(builtIn);
}

bool YKeychainGeneric::isUnlocked() {
    YLocker lock(&m_lock);
    // Remains false for a store opened without an info path, although such a store can still save
    // and read secrets with the legacy key.
    return m_itemKey != nullptr;
}

// Item data encodings.

YResult YKeychainGeneric::encryptWithItemKey(YData* plain, YSmartPtr<YData>* encrypted) {
    if (!m_itemCryptor) {
        kcLog(this, 1, "New key not set while trying to encrypt keychain new!");
        return kYResultFail;
    }
    // The record is a varint length, the secret and random padding. A 5-byte secret takes 1 + 5 =
    // 6 bytes and gets 10 bytes of padding, making one block; the length is what lets
    // decryptWithItemKey cut the padding off again.
    YSmartPtr<YWriteByteBuffer> buffer = YWriteByteBuffer::writeByteBuffer();
    Y_RETURN_IF_FAILED(buffer->writeVarint(static_cast<int64_t>(plain->length())));
    Y_RETURN_IF_FAILED(buffer->writeBytes(plain->bytes(), plain->length()));
    YSmartPtr<YMutableData> record = YMutableData::dataWithBytes(buffer->bytes(), buffer->length());
    const YResult result = padToBlock(record);
    if (ySucceeded(result))
        *encrypted = m_itemCryptor->encryptData(record);
    wipe(record);
    return result;
}

YResult YKeychainGeneric::decryptWithItemKey(YData* encrypted, YSmartPtr<YData>* plain) {
    if (!m_itemCryptor) {
        kcLog(this, 1, "New key not set while trying to decrypt keychain new!");
        return kYResultFail;
    }
    YSmartPtr<YMutableData> record = m_itemCryptor->decryptData(encrypted);
    // Only the whole blocks were decrypted; a trailing partial block holds nothing.
    const uint64_t whole = record->length() - record->length() % YAESCryptorECB::kBlockLength;
    YReadByteBuffer reader(record->bytes(), whole);
    int64_t length = 0;
    YResult result = reader.readVarint(&length);
    if (ySucceeded(result)) {
        // An empty secret is stored as length 0 followed by padding, so zero is a valid length and
        // yields empty data, not an error. A negative length is treated the same way.
        if (length <= 0)
            *plain = YData::dataWithBytes(nullptr, 0);
        else if (static_cast<uint64_t>(length) > reader.remaining())
            result = kYResultInsufficientData;
        else
            *plain = YData::dataWithBytes(reader.currentBytes(), static_cast<uint64_t>(length));
    }
    wipe(record);
    return result;
}

// The result is a four-byte length, XORed with kLegacyLengthMask and stored lowest byte first,
// followed by the AES blocks. For 20 bytes the padded size is (20 + 15) / 16 * 16 = 32, so 36
// bytes come out; empty input gives just the four length bytes.
YResult YKeychainGeneric::encryptLegacy(YData* plain, YSmartPtr<YData>* encrypted) {
    if (!m_hasLegacyKey)
        return kYResultFail;
    const uint64_t length = plain->length();
    // The length field has 32 bits, and a larger value would be cut short by the cast below.
    if (length > UINT32_MAX)
        return kYResultOverflow;
    const uint64_t padded = (length + 15) / 16 * 16;
    YSmartPtr<YMutableData> out = YMutableData::dataWithLength(4 + padded);
    uint8_t* bytes = out->mutableBytes();
    const uint32_t masked = static_cast<uint32_t>(length) ^ kLegacyLengthMask;
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(masked >> (8 * i));
    // For empty data the source pointer may be null, which memcpy does not accept even for a count
    // of zero.
    if (length > 0)
        memcpy(bytes + 4, plain->bytes(), length);
    // Starts behind the length field and encrypts each block in place.
    for (uint64_t offset = 4; offset < 4 + padded; offset += 16)
        aesEncryptBlock(&m_legacyEncrypt, m_legacyEncryptRounds, bytes + offset, bytes + offset);
    *encrypted = out;
    return kYResultOK;
}

YResult YKeychainGeneric::decryptLegacy(YData* encrypted, YSmartPtr<YData>* plain) {
    if (!m_hasLegacyKey)
        return kYResultFail;
    const uint64_t stored = encrypted->length();
    if (stored < 4)
        return kYResultInsufficientData;
    const uint8_t* bytes = static_cast<const uint8_t*>(encrypted->bytes());
    const uint32_t masked = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // Held in 64 bits so that adding 15 below cannot wrap around for a length near UINT32_MAX.
    const uint64_t length = masked ^ kLegacyLengthMask;
    const uint64_t blocks = (length + 15) / 16;
    // The length is read from the file and has to be checked before it sizes a read. With 36
    // stored bytes, (36 - 4) / 16 = 2 blocks are available, so lengths up to 32 pass and 33, which
    // needs 3, is refused.
    if (blocks > (stored - 4) / 16)
        return kYResultInsufficientData;
    YSmartPtr<YMutableData> out = YMutableData::dataWithBytes(bytes + 4, blocks * 16);
    for (uint64_t offset = 0; offset < blocks * 16; offset += 16)
        aesDecryptBlock(&m_legacyDecrypt, m_legacyDecryptRounds, out->mutableBytes() + offset,
                        out->mutableBytes() + offset);
    *plain = YData::dataWithBytes(out->bytes(), length);
    wipe(out);
    return kYResultOK;
}

// The item's flags select the decoding, with the item-key flag taking precedence over the legacy
// one; data with neither flag set is returned as it stands. An item without data gives
// kYResultNotFound, the same result copyData gives when no item matches.
YResult YKeychainGeneric::decryptItem(YDictionary* item, YSmartPtr<YData>* plain) {
    YSmartPtr<YObject> dataObject = item->objectForKey(yConstantString(kStoredData));
    if (!dataObject)
        return kYResultNotFound;
    YData* data = yQuery<YData>(dataObject.get());
    YSmartPtr<YObject> flag2 = item->objectForKey(yConstantString(kStoredIsEncrypted2));
    YSmartPtr<YObject> flag = item->objectForKey(yConstantString(kStoredIsEncrypted));
    // The flags may be absent, but one that is present must be a number; otherwise the encoding is
    // unknown and the item counts as corrupted.
    if (!data || (flag2 && !yQuery<YNumber>(flag2.get())) || (flag && !yQuery<YNumber>(flag.get()))) {
        kcLog(this, 3, "keychain item corrupted");
        return kYResultFail;
    }
    // Such an item needs the item key and fails while the store is locked, even though its
    // attributes can still be listed.
    if (flag2 && yQuery<YNumber>(flag2.get())->boolValue())
        return decryptWithItemKey(data, plain);
    if (flag && yQuery<YNumber>(flag.get())->boolValue())
        return decryptLegacy(data, plain);
    *plain = YData::dataWithBytes(data->bytes(), data->length());
    return kYResultOK;
}

// Items.

YResult YKeychainGeneric::saveItems(YMutableArray* items) {
    // Writes the array it is given and leaves m_items alone; the caller replaces m_items after
    // this succeeds. The path is null before open and after a failed one, which makes every save
    // fail then.
    kcLog(this, 3, "saving");
    YResult result = m_itemsPath ? kYResultOK : kYResultFail;
    YSmartPtr<YMutableData> bytes;
    if (ySucceeded(result)) {
        bytes = YPropertyListWriter::dataWithPropertyList(items);
        if (!bytes)
            result = kYResultFail;
    }
    if (ySucceeded(result))
        result = writeFileAtomically(m_itemsPath, bytes);
    if (yFailed(result)) {
        kcLog(this, 3, "keychain save failed");
        return result;
    }
    return kYResultOK;
}

YResult YKeychainGeneric::copyAttributes(YDictionary* query, YSmartPtr<YDictionary>* attributes) {
    if (!attributes)
        return kYResultInvalidArguments;
    YLocker lock(&m_lock);
    YSmartPtr<YMutableDictionary> stored = storedAttributes(query);
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        YDictionary* item = yQuery<YDictionary>(m_items->objectAtIndexNoRetain(i));
        if (itemMatches(item, stored)) {
            *attributes = publicAttributes(item);
            return kYResultOK;
        }
    }
    return kYResultNotFound;
}

YResult YKeychainGeneric::copyAllAttributes(YDictionary* query, YSmartPtr<YMutableArray>* items) {
    if (!items)
        return kYResultInvalidArguments;
    YLocker lock(&m_lock);
    YSmartPtr<YMutableDictionary> stored = storedAttributes(query);
    // No match is not an error here: the caller receives an empty array, unlike copyAttributes,
    // which reports kYResultNotFound.
    YSmartPtr<YMutableArray> found = YMutableArray::array();
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        YDictionary* item = yQuery<YDictionary>(m_items->objectAtIndexNoRetain(i));
        if (itemMatches(item, stored))
            found->addObject(publicAttributes(item));
    }
    *items = found;
    return kYResultOK;
}

YResult YKeychainGeneric::copyData(YDictionary* query, YSmartPtr<YData>* data) {
    if (!data)
        return kYResultInvalidArguments;
    YLocker lock(&m_lock);
    YSmartPtr<YMutableDictionary> stored = storedAttributes(query);
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        YDictionary* item = yQuery<YDictionary>(m_items->objectAtIndexNoRetain(i));
        // The first match decides. If its data is missing or cannot be decrypted, that error is
        // returned and later matches are not tried.
        if (itemMatches(item, stored))
            return decryptItem(item, data);
    }
    return kYResultNotFound;
}

YResult YKeychainGeneric::deleteItems(YDictionary* query) {
    YLocker lock(&m_lock);
    YSmartPtr<YMutableDictionary> stored = storedAttributes(query);
    // Collects the items that stay, in their old order, while m_items remains untouched.
    YSmartPtr<YMutableArray> remaining = YMutableArray::array();
    bool removed = false;
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        YObject* item = m_items->objectAtIndexNoRetain(i);
        if (itemMatches(yQuery<YDictionary>(item), stored))
            removed = true;
        else
            remaining->addObject(item);
    }
    // With nothing removed the file is not rewritten, so this succeeds even when there is no path
    // to save to.
    if (!removed)
        return kYResultOK;
    // The items in memory follow the file: they change only once the file has.
    Y_RETURN_IF_FAILED(saveItems(remaining));
    m_items = remaining;
    return kYResultOK;
}

YResult YKeychainGeneric::setItem(YDictionary* query, YDictionary* attributes) {
    if (!attributes)
        return kYResultInvalidArguments;
    YLocker lock(&m_lock);
    // A new dictionary, so replacing the data with its encrypted form below does not alter the
    // caller's attributes.
    YSmartPtr<YMutableDictionary> item = storedAttributes(attributes);
    YSmartPtr<YObject> dataObject = item->objectForKey(yConstantString(kStoredData));
    if (!dataObject) {
        // This is logged but allowed: the item is saved with its attributes only, and copyData on
        // it gives kYResultNotFound.
        kcLog(this, 3, "setting item without data");
    } else {
        YData* data = yQuery<YData>(dataObject.get());
        if (!data)
            return kYResultInvalidArguments;
        YSmartPtr<YData> encrypted;
        // The item key is preferred whenever it is set, and the legacy key is used otherwise. The
        // flag stored with the data must agree with the encoding chosen, since decryptItem has
        // nothing else to go by.
        if (m_itemCryptor) {
            Y_RETURN_IF_FAILED(encryptWithItemKey(data, &encrypted));
            item->setObjectForKey(YNumber::numberWithBool(true), yConstantString(kStoredIsEncrypted2));
        } else if (m_hasLegacyKey) {
            Y_RETURN_IF_FAILED(encryptLegacy(data, &encrypted));
            item->setObjectForKey(YNumber::numberWithBool(true), yConstantString(kStoredIsEncrypted));
        } else {
            kcLog(this, 3, "no key to encrypt the item with, not storing it");
            return kResultNoKey;
        }
        // Replaces the plain data that storedAttributes put under the same key, before the item
        // can reach saveItems.
        item->setObjectForKey(encrypted, yConstantString(kStoredData));
    }
    // The new item is ready before any old one goes, so a failure keeps the old ones.
    YSmartPtr<YMutableDictionary> stored = storedAttributes(query);
    YSmartPtr<YMutableArray> items = YMutableArray::array();
    for (uint64_t i = 0; i < m_items->count(); ++i) {
        YObject* old = m_items->objectAtIndexNoRetain(i);
        if (!itemMatches(yQuery<YDictionary>(old), stored))
            items->addObject(old);
    }
    // The new item goes to the end and does not take the place of a replaced one. Lookups that
    // return the first match therefore meet older matching items before it.
    items->addObject(item);
    Y_RETURN_IF_FAILED(saveItems(items));
    m_items = items;
    return kYResultOK;
}
