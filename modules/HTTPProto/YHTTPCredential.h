#pragma once

#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// User name and password given to an authentication challenge. Immutable after construction; no
// lock. The password is a secret: the description names the class and the user only.
Y_STATICS(YHTTPCredential);

class YHTTPCredential final : public YInherits<YObject, YHTTPCredential_statics::typeNameVal> {
public:
    // Either value may be null; a challenge then refuses to compute an authorization.
    YHTTPCredential(YString* user, YString* password);

    static YSmartPtr<YHTTPCredential> credentialWithUser(YString* user, YString* password);

    YSmartPtr<YString> user() const { return m_user; }
    YSmartPtr<YString> password() const { return m_password; }

    YSmartPtr<YString> description() override;

private:
    YSmartPtr<YString> m_user;
    YSmartPtr<YString> m_password;
};

// Where a credential applies: host, port, URL scheme, realm and authentication method. Immutable;
// no lock. Equal spaces hash alike, so a space is a dictionary key.
//
// The HTTP connection fills the realm with the request URL's relative string (path, query and
// fragment), not with the realm a server names, and the method with "httpdigest".
Y_STATICS(YHTTPProtectionSpace);

class YHTTPProtectionSpace final : public YInherits<YObject, YHTTPProtectionSpace_statics::typeNameVal> {
public:
    YHTTPProtectionSpace(YString* host,
                         int32_t port,
                         YString* protocol,
                         YString* realm,
                         YString* authenticationMethod);

    static YSmartPtr<YHTTPProtectionSpace> protectionSpace(YString* host,
                                                           int32_t port,
                                                           YString* protocol,
                                                           YString* realm,
                                                           YString* authenticationMethod);

    YSmartPtr<YString> host() const { return m_host; }
    int32_t port() const { return m_port; }
    YSmartPtr<YString> protocol() const { return m_protocol; }
    YSmartPtr<YString> realm() const { return m_realm; }
    YSmartPtr<YString> authenticationMethod() const { return m_authenticationMethod; }

    // Equal to another space whose five values are equal (strings case-sensitive, both null equal).
    bool isEqual(YObject* other) override;
    // XOR of the hashes of host, protocol, realm and method (0 for a null string) and the port.
    uint64_t hash() override;
    // "<YHTTPProtectionSpace host: H port: P proto: S realm: R auth: M>"; a null string adds nothing.
    YSmartPtr<YString> description() override;

private:
    YSmartPtr<YString> m_host;
    int32_t m_port;
    YSmartPtr<YString> m_protocol;
    YSmartPtr<YString> m_realm;
    YSmartPtr<YString> m_authenticationMethod;
};

// Credentials per protection space: space -> (user name -> credential). No lock: used by the one
// thread that runs the connection it is given to (the main run loop's).
Y_STATICS(YHTTPCredentialStorage);

class YHTTPCredentialStorage final : public YInherits<YObject, YHTTPCredentialStorage_statics::typeNameVal> {
public:
    YHTTPCredentialStorage();

    static YSmartPtr<YHTTPCredentialStorage> storage();

    // The user-name dictionary stored for an equal space, or null.
    YSmartPtr<YMutableDictionary> credentialsForProtectionSpace(YHTTPProtectionSpace* space);
    // Stores the credential under its user name for the space, replacing one of the same user. A
    // credential without a user name is not stored (it could never be found again by user).
    void setCredential(YHTTPCredential* credential, YHTTPProtectionSpace* space);
    // Forgets the space and all its credentials.
    void removeCredentialsForProtectionSpace(YHTTPProtectionSpace* space);

    // Counts only: the stored secrets never appear in a description.
    YSmartPtr<YString> description() override;

private:
    YSmartPtr<YMutableDictionary> m_spaces;
};
