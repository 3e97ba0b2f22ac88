#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

class YData;
class YString;

// The file-backed keychain's own operations: opening its files and the password that protects
// its item key.
//
// Interface slots after MObject's six: 6 open, 7 unlockWithPassword, 8 changePassword,
// 9 isPasswordSet, 10 isUnlocked.
class MKeychainGeneric : public MObject {
public:
    Y_INTERFACE(MKeychainGeneric, MObject);

    // Loads (or starts) the items file, sets the 16-byte legacy key and, with an info path, loads
    // or creates the key-information file. Called once, before the keychain is shared.
    [[nodiscard]] virtual YResult open(YString* itemsPath, YData* legacyKey, YString* infoPath) = 0;
    // Unlocks the item key with a key derived from the password; the derived key then protects it.
    [[nodiscard]] virtual YResult unlockWithPassword(YString* password) = 0;
    // Rewrites the key-information file under a key derived from the password, or under the
    // built-in key for null.
    [[nodiscard]] virtual YResult changePassword(YString* password) = 0;
    // The item key is protected by a key other than the built-in one.
    virtual bool isPasswordSet() = 0;
    // An item key is set.
    virtual bool isUnlocked() = 0;

protected:
    MKeychainGeneric() = default;
    ~MKeychainGeneric() override = default;
};
