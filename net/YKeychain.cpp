/*
 * Turns password calls keyed by account or by service into dictionaries of generic-password
 * attributes and passes them to setItem, copyData, copyAttributes and deleteItems. Lookups and
 * deletions need just the query that classQuery builds; storing also needs a second dictionary
 * with the attributes and the data.
 */
#include "net/YKeychain.h"

#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"

YSmartPtr<YKeychain> YKeychain::keychain() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    // The instance is requested by type name instead of being constructed here. Callers must be
    // ready for null, which is the answer when there is no shared factory.
    return factory->createInstanceAs<YKeychain>(YKeychain_statics::typeNameVal, 0);
}

// For the account key and the value "bob" the result holds two entries: the generic-password class
// and account "bob". Each call makes a new dictionary, so callers may add to it freely.
YSmartPtr<YMutableDictionary> YKeychain::classQuery(const char* key, YString* value) {
    YSmartPtr<YMutableDictionary> query = YMutableDictionary::dictionary();
    query->setObjectForKey(yConstantString(kYKeychainClassGenericPassword),
                           yConstantString(kYKeychainAttrClass));
    query->setValueForKey(value, yConstantString(key));
    return query;
}

// Matches on class and account only, which is wider than the query in setPasswordForAccount, where
// the service must match too.
YResult YKeychain::deletePasswordForAccount(YString* account) {
    return deleteItems(classQuery(kYKeychainAttrAccount, account));
}

YResult YKeychain::setPasswordForAccount(YData* data, YString* account) {
    YSmartPtr<YMutableDictionary> query = classQuery(kYKeychainAttrAccount, account);
    // The account name doubles as the service, in the query as well as in the stored attributes,
    // so both describe the same item.
    query->setValueForKey(account, yConstantString(kYKeychainAttrService));
    YSmartPtr<YMutableDictionary> attributes = classQuery(kYKeychainAttrAccount, account);
    attributes->setValueForKey(account, yConstantString(kYKeychainAttrService));
    attributes->setValueForKey(data, yConstantString(kYKeychainAttrData));
    return setItem(query, attributes);
}

YSmartPtr<YData> YKeychain::passwordForAccount(YString* account) {
    YSmartPtr<YData> data;
    // Any failure code becomes null here, so the caller cannot tell a missing item from another
    // error.
    if (yFailed(copyData(classQuery(kYKeychainAttrAccount, account), &data)))
        return nullptr;
    return data;
}

YSmartPtr<YDictionary> YKeychain::attributesForService(YString* service) {
    YSmartPtr<YDictionary> attributes;
    if (yFailed(copyAttributes(classQuery(kYKeychainAttrService, service), &attributes)))
        return nullptr;
    return attributes;
}

YSmartPtr<YData> YKeychain::passwordForService(YString* service) {
    YSmartPtr<YData> data;
    if (yFailed(copyData(classQuery(kYKeychainAttrService, service), &data)))
        return nullptr;
    return data;
}

YResult YKeychain::setPasswordForService(YString* service, YMutableDictionary* attributes, YData* data) {
    // A dictionary passed in is changed in place: its class, data and service entries are
    // overwritten, and the caller sees that afterwards. Other entries, such as an account, are
    // stored but play no part in the query.
    YSmartPtr<YMutableDictionary> item = attributes;
    if (!item)
        item = YMutableDictionary::dictionary();
    item->setObjectForKey(yConstantString(kYKeychainClassGenericPassword),
                          yConstantString(kYKeychainAttrClass));
    item->setValueForKey(data, yConstantString(kYKeychainAttrData));
    item->setValueForKey(service, yConstantString(kYKeychainAttrService));
    return setItem(classQuery(kYKeychainAttrService, service), item);
}

YResult YKeychain::deletePasswordForService(YString* service) {
    return deleteItems(classQuery(kYKeychainAttrService, service));
}
