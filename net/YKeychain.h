#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YDictionary;
class YMutableArray;
class YMutableDictionary;
class YString;

// Public attribute vocabulary of keychain queries and attribute dictionaries (use them as
// yConstantString(kYKeychainAttrClass) and so on). Any other key is dropped with a log line.
inline constexpr char kYKeychainAttrClass[] = "class";      // kYKeychainClassGenericPassword
inline constexpr char kYKeychainAttrData[] = "data";        // YData: the secret
inline constexpr char kYKeychainAttrService[] = "service";  // YString
inline constexpr char kYKeychainAttrServer[] = "server";    // YString
inline constexpr char kYKeychainAttrAccount[] = "account";  // YString
inline constexpr char kYKeychainAttrGeneric[] = "generic";  // any property-list value
inline constexpr char kYKeychainAttrLabel[] = "label";      // YString
// The one item class.
inline constexpr char kYKeychainClassGenericPassword[] = "genericPassword";

// A store of generic-password items: small secrets filed under a service and an account, with a
// few descriptive attributes. A query matches an item when every one of its (known) attributes is
// present in the item with an equal value; an empty query matches every item.
//
// The implementation comes from the class registry under "YKeychain" (YKeychainGeneric).
// Implementations guard their items with their own lock: any thread.
//
// Slots from 11: deletePasswordForAccount, setPasswordForAccount, passwordForAccount,
// attributesForService, passwordForService, setPasswordForService, deletePasswordForService,
// copyAttributes, copyAllAttributes, copyData, deleteItems, setItem. The first seven are built on
// the last five.
Y_STATICS(YKeychain);

class YKeychain : public YInherits<YObject, YKeychain_statics::typeNameVal> {
public:
    // A new store of the registered implementation, not yet opened; null when none is registered.
    static YSmartPtr<YKeychain> keychain();

    // Items of class "genericPassword" whose account (and, when setting, service) is the account.
    [[nodiscard]] virtual YResult deletePasswordForAccount(YString* account);
    [[nodiscard]] virtual YResult setPasswordForAccount(YData* data, YString* account);
    // Null when nothing matches or the data cannot be read.
    virtual YSmartPtr<YData> passwordForAccount(YString* account);

    // Items of class "genericPassword" of the service.
    virtual YSmartPtr<YDictionary> attributesForService(YString* service);
    virtual YSmartPtr<YData> passwordForService(YString* service);
    // attributes (may be null) receives "class", "data" and "service" and becomes the new item,
    // which replaces every item of the service.
    [[nodiscard]] virtual YResult setPasswordForService(YString* service,
                                                        YMutableDictionary* attributes,
                                                        YData* data);
    [[nodiscard]] virtual YResult deletePasswordForService(YString* service);

    // The public attributes of the first matching item, without "data"; -9 when nothing matches.
    [[nodiscard]] virtual YResult copyAttributes(YDictionary* query, YSmartPtr<YDictionary>* attributes) = 0;
    // The public attributes (without "data") of every matching item, in file order. 0.
    [[nodiscard]] virtual YResult copyAllAttributes(YDictionary* query, YSmartPtr<YMutableArray>* items) = 0;
    // The secret of the first matching item; -9 when nothing matches.
    [[nodiscard]] virtual YResult copyData(YDictionary* query, YSmartPtr<YData>* data) = 0;
    // Removes every matching item; 0 when nothing matched.
    [[nodiscard]] virtual YResult deleteItems(YDictionary* query) = 0;
    // Replaces every item matching the query by one item of the attributes.
    [[nodiscard]] virtual YResult setItem(YDictionary* query, YDictionary* attributes) = 0;

protected:
    YKeychain() = default;

private:
    // {"class": "genericPassword", key: value}.
    static YSmartPtr<YMutableDictionary> classQuery(const char* key, YString* value);
};
