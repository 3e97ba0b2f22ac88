#pragma once

#include <cstdint>

#include "foundation/YRecursiveMutex.h"
#include "net/MKeychainGeneric.h"
#include "net/YAESCryptor.h"
#include "net/YKeychain.h"

class YMutableData;
class YRandomStream;

// The keychain kept in two binary property-list files.
//
// Items file: an array of dictionaries, one per item in insertion order, under the stored keys
// "kYKeychainGeneric..." of the public attributes; the class "genericPassword" is stored as
// "kYKeychainGenericClassGenericPassword". An item's secret is stored encrypted, marked by
//   "kYKeychainGenericIsEncrypted2" true: item-key encoding
//       varint length | data | random bytes up to a multiple of 16, all AES-256-ECB under the item key
//   "kYKeychainGenericIsEncrypted" true: legacy encoding
//       4-byte little-endian (length XOR kLegacyLengthMask) | data padded to a multiple of 16, each
//       16-byte block AES-128 under the legacy key
// Items without either flag (written by old versions) are read as stored; new secrets are never
// stored that way: without a key, storing a secret fails with kResultNoKey.
//
// Key-information file: {"version": 2, "keytype": "aes256", "secret": data}, where the secret is
//   varint 13 | marker (13 bytes) | varint 32 | item key (32 bytes) | random bytes to a multiple of 16
// encrypted with AES-256-ECB under the key-encryption key: the key derived from the user's password
// (PBKDF2-HMAC-SHA-256 over its UTF-8 bytes, the key salt, 5000 iterations, 32 bytes), or the
// built-in key when no password is set.
//
// The built-in key and the key salt are process-wide settings (setBuiltInKey, setKeySalt) with
// fixed defaults. A keychain protected only by the built-in key is obscured, not protected: anybody
// with the default key and the files reads it.
//
// Files are read as untrusted input: every length and offset is checked, and a file that does not
// hold the expected structure fails the open with a log line and is left as it is. Both files are
// replaced atomically (a temporary file beside them, then a rename), created with mode 0600.
//
// Threads: open runs before the keychain is shared; every other operation takes the keychain's
// recursive mutex, also across the file writes.
Y_STATICS(YKeychainGeneric);

class YKeychainGeneric final
    : public YInheritsImplements1<YKeychain, MKeychainGeneric, YKeychainGeneric_statics::typeNameVal> {
public:
    // The item key and the key-encryption keys: AES-256.
    static constexpr int32_t kKeyLength = 256;
    static constexpr uint64_t kKeyBytes = kKeyLength / 8;
    static constexpr uint64_t kLegacyKeyBytes = 16;
    static constexpr int32_t kPasswordIterations = 5000;
    // The masked length of the legacy encoding.
    static constexpr uint32_t kLegacyLengthMask = 0x5A3C96E1;
    // Storing a secret with neither an item key nor a legacy key.
    static constexpr YResult kResultNoKey = kYResultNoPermission;
    // The key-encryption key does not open the key-information file's secret, or the secret is
    // malformed.
    static constexpr YResult kResultWrongKey = -16;
    // Longest stored secret record accepted from a key-information file.
    static constexpr uint64_t kMaxSecretLength = 4096;
    // Files larger than this are refused as corrupt (protects the parse from a huge file).
    static constexpr uint64_t kMaxFileLength = 64 * 1024 * 1024;

    YKeychainGeneric();
    ~YKeychainGeneric() override;

    // Process-wide settings, read whenever a keychain needs them; any thread.
    // The built-in key-encryption key (32 bytes); null restores the default. -5 for another length.
    [[nodiscard]] static YResult setBuiltInKey(YData* key);
    static YSmartPtr<YData> builtInKey();
    // The salt of the password-derived key (at least 1 byte; the default has 5); null restores the
    // default. -5 for an empty salt.
    [[nodiscard]] static YResult setKeySalt(YData* salt);
    static YSmartPtr<YData> keySalt();
    // The key derived from a password; null for a null or empty password.
    static YSmartPtr<YData> deriveKey(YString* password);

    // YKeychain.
    [[nodiscard]] YResult copyAttributes(YDictionary* query, YSmartPtr<YDictionary>* attributes) override;
    [[nodiscard]] YResult copyAllAttributes(YDictionary* query, YSmartPtr<YMutableArray>* items) override;
    [[nodiscard]] YResult copyData(YDictionary* query, YSmartPtr<YData>* data) override;
    [[nodiscard]] YResult deleteItems(YDictionary* query) override;
    [[nodiscard]] YResult setItem(YDictionary* query, YDictionary* attributes) override;

    // MKeychainGeneric.
    [[nodiscard]] YResult open(YString* itemsPath, YData* legacyKey, YString* infoPath) override;
    [[nodiscard]] YResult unlockWithPassword(YString* password) override;
    [[nodiscard]] YResult changePassword(YString* password) override;
    bool isPasswordSet() override;
    bool isUnlocked() override;

private:
    [[nodiscard]] YResult setLegacyKey(YData* key);
    [[nodiscard]] YResult setItemKey(YData* key);
    [[nodiscard]] YResult loadItems(YString* path);
    [[nodiscard]] YResult loadInfo(YString* path);
    [[nodiscard]] YResult saveInfo(YString* path);
    [[nodiscard]] YResult saveItems(YMutableArray* items);
    [[nodiscard]] YResult unlockWithKey(YData* key);

    // Appends random bytes from the random source until the length is a multiple of 16.
    [[nodiscard]] YResult padToBlock(YMutableData* data);
    [[nodiscard]] YResult encryptWithItemKey(YData* plain, YSmartPtr<YData>* encrypted);
    [[nodiscard]] YResult decryptWithItemKey(YData* encrypted, YSmartPtr<YData>* plain);
    [[nodiscard]] YResult encryptLegacy(YData* plain, YSmartPtr<YData>* encrypted);
    [[nodiscard]] YResult decryptLegacy(YData* encrypted, YSmartPtr<YData>* plain);
    // The secret of a stored item by its flags. -9 without data, -1 for a malformed item.
    [[nodiscard]] YResult decryptItem(YDictionary* item, YSmartPtr<YData>* plain);

    // Public attributes to stored keys (unknown keys and values dropped with a log line), and back.
    static YSmartPtr<YMutableDictionary> storedAttributes(YDictionary* attributes);
    static YSmartPtr<YMutableDictionary> publicAttributes(YDictionary* item);
    static bool itemMatches(YDictionary* item, YDictionary* storedQuery);

    YRecursiveMutex m_lock;  // recursive

    bool m_hasLegacyKey = false;
    uint8_t m_legacyKey[kLegacyKeyBytes] = {};
    YAESKeySchedule m_legacyEncrypt;
    YAESKeySchedule m_legacyDecrypt;
    int32_t m_legacyEncryptRounds = 0;
    int32_t m_legacyDecryptRounds = 0;

    YSmartPtr<YAESCryptorECB> m_itemCryptor;
    YSmartPtr<YData> m_itemKey;
    YSmartPtr<YRandomStream> m_random;

    YSmartPtr<YString> m_itemsPath;  // null until the items file was loaded or started
    YSmartPtr<YMutableArray> m_items;
    YSmartPtr<YString> m_infoPath;
    YSmartPtr<YData> m_secret;  // the encrypted secret record as stored

    YSmartPtr<YData> m_marker;
    YSmartPtr<YData> m_keyEncryptionKey;
};
