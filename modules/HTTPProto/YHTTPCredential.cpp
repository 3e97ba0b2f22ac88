/*
 * Holds credentials in a two-level dictionary, found first by protection space and then by user
 * name. The outer level works because YHTTPProtectionSpace compares and hashes by value: a space
 * built afresh from the same five values finds what an earlier one stored. setCredential goes
 * through credentialsForProtectionSpace to reach the inner dictionary and creates it on the first
 * credential for a space. Spaces do not change after construction, which keeps their hashes valid
 * while they serve as keys.
 */
#include "modules/HTTPProto/YHTTPCredential.h"

#include "foundation/YConstantString.h"
#include "foundation/YMutableString.h"

YHTTPCredential::YHTTPCredential(YString* user, YString* password) : m_user(user), m_password(password) {}

YSmartPtr<YHTTPCredential> YHTTPCredential::credentialWithUser(YString* user, YString* password) {
    return YSmartPtr<YHTTPCredential>(new YHTTPCredential(user, password));
}

YSmartPtr<YString> YHTTPCredential::description() {
    return YString::stringWithUTF8Format("<YHTTPCredential user: %N>", m_user.get());
}

YHTTPProtectionSpace::YHTTPProtectionSpace(YString* host,
                                           int32_t port,
                                           YString* protocol,
                                           YString* realm,
                                           YString* authenticationMethod)
    : m_host(host),
      m_port(port),
      m_protocol(protocol),
      m_realm(realm),
      m_authenticationMethod(authenticationMethod) {}

YSmartPtr<YHTTPProtectionSpace> YHTTPProtectionSpace::protectionSpace(YString* host,
                                                                      int32_t port,
                                                                      YString* protocol,
                                                                      YString* realm,
                                                                      YString* authenticationMethod) {
    return YSmartPtr<YHTTPProtectionSpace>(
        new YHTTPProtectionSpace(host, port, protocol, realm, authenticationMethod));
}

bool YHTTPProtectionSpace::isEqual(YObject* other) {
    // An object of another type is simply unequal.
    YHTTPProtectionSpace* space = yQuery<YHTTPProtectionSpace>(other);
    if (!space)
        return false;
    if (space == this)
        return true;
    // The port comes first because it is the cheapest test. These are the same five values that
    // hash uses; a value added to hash but not here would let equal spaces hash differently and be
    // lost as keys.
    return m_port == space->m_port && YString::isEqualStrings(m_host, space->m_host) &&
           YString::isEqualStrings(m_protocol, space->m_protocol) &&
           YString::isEqualStrings(m_realm, space->m_realm) &&
           YString::isEqualStrings(m_authenticationMethod, space->m_authenticationMethod);
}

namespace {

uint64_t hashOf(YString* string) {
    return string ? string->hash() : 0;
}

void appendIfSet(YMutableString* text, YString* string) {
    if (string)
        text->appendString(string);
}

}  // namespace

uint64_t YHTTPProtectionSpace::hash() {
    // XOR ignores order, and equal strings cancel out, so different spaces can share a hash;
    // isEqual then tells them apart. With all strings null and port 80 the hash is 80. A negative
    // port is sign-extended and sets the upper bits too.
    return hashOf(m_host) ^ hashOf(m_protocol) ^ hashOf(m_realm) ^ hashOf(m_authenticationMethod) ^
           static_cast<uint64_t>(static_cast<int64_t>(m_port));
}

YSmartPtr<YString> YHTTPProtectionSpace::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("<YHTTPProtectionSpace host: ");
    // Goes through the helper because any of the strings may be null; the label before it is
    // written either way.
    appendIfSet(text, m_host);
    text->appendUTF8Format(" port: %d proto: ", m_port);
    appendIfSet(text, m_protocol);
    text->appendUTF8(" realm: ");
    appendIfSet(text, m_realm);
    text->appendUTF8(" auth: ");
    appendIfSet(text, m_authenticationMethod);
    text->appendUTF8(">");
    return text;
}

YHTTPCredentialStorage::YHTTPCredentialStorage() : m_spaces(YMutableDictionary::dictionary()) {}

YSmartPtr<YHTTPCredentialStorage> YHTTPCredentialStorage::storage() {
    return YSmartPtr<YHTTPCredentialStorage>(new YHTTPCredentialStorage());
}

YSmartPtr<YMutableDictionary> YHTTPCredentialStorage::credentialsForProtectionSpace(
    YHTTPProtectionSpace* space) {
    if (!space)
        return nullptr;
    YSmartPtr<YObject> inner = m_spaces->objectForKey(space);
    // Hands out the stored dictionary itself, not a copy, so a change made by the caller changes
    // the store. setCredential relies on this.
    return YSmartPtr<YMutableDictionary>(yQuery<YMutableDictionary>(inner.get()));
}

void YHTTPCredentialStorage::setCredential(YHTTPCredential* credential, YHTTPProtectionSpace* space) {
    if (!credential || !space || !credential->user())
        return;
    YSmartPtr<YMutableDictionary> inner = credentialsForProtectionSpace(space);
    if (inner) {
        // Changes the inner dictionary in place, so credentials of other users for this space
        // stay.
        inner->setObjectForKey(credential, credential->user());
        return;
    }
    // The first credential for this space: the inner dictionary starts with it and is then filed
    // under the space.
    inner = YMutableDictionary::dictionaryWithObjectForKey(credential, credential->user());
    m_spaces->setObjectForKey(inner, space);
}

void YHTTPCredentialStorage::removeCredentialsForProtectionSpace(YHTTPProtectionSpace* space) {
    // A dictionary obtained earlier from credentialsForProtectionSpace stays usable by its holder
    // but is no longer connected to the store.
    if (space)
        m_spaces->removeObjectForKey(space);
}

YSmartPtr<YString> YHTTPCredentialStorage::description() {
    // Counts spaces, not credentials: two users for one space count as 1. The cast matches the
    // argument to %llu whatever type uint64_t is on the platform.
    return YString::stringWithUTF8Format("<YHTTPCredentialStorage spaces: %llu>",
                                         static_cast<unsigned long long>(m_spaces->count()));
}
