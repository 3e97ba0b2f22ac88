#pragma once

#include <cstdint>

#include "Engine/VKP/Server/VKPServerAuthSecret.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// Method numbers of the authentication offer and choice. The server only routes them; the owner
// decides what each one needs.
enum VKPAuthMethod : int32_t {
    kVKPAuthMethodNone = 0,
    kVKPAuthMethodAskUser = 2,
    kVKPAuthMethodAskUserAlternate = 3,
    kVKPAuthMethodPassword = 4,
    kVKPAuthMethodAccessCode = 5,
    kVKPAuthMethodSystemLogin = 6,
    kVKPAuthMethodAskUserFileTransfer = 8,
    kVKPAuthMethodSessionToken = 9,
};

// True for the methods the local user confirms (2, 3 and 8).
inline bool vkpIsAskUserMethod(int32_t method) {
    return method == kVKPAuthMethodAskUser || method == kVKPAuthMethodAskUserAlternate ||
           method == kVKPAuthMethodAskUserFileTransfer;
}

// One authentication attempt as the server hands it to its owner. A field the viewer did not send
// (or sent empty, or sent in a form that did not parse) is null, never an empty value.
//
// The password and token are secrets, each in a buffer that is wiped when its last reference goes
// (VKPServerAuthSecret): description shows method, user and intent only, and nothing here is
// logged.
//
// A plain value filled by the server under its lock and then only read.
Y_STATICS(VKPServerAuthCredentials);

class VKPServerAuthCredentials final : public YInherits<YObject, VKPServerAuthCredentials_statics::typeNameVal> {
public:
    VKPServerAuthCredentials(int32_t method, int32_t intent) : method(method), intent(intent) {}
    VKPServerAuthCredentials(const VKPServerAuthCredentials&) = delete;
    VKPServerAuthCredentials& operator=(const VKPServerAuthCredentials&) = delete;

    // "<VKPServerAuthCredentials method %d user %s intent %d>", the user "(none)" when absent.
    YSmartPtr<YString> description() override;

    int32_t method;
    YSmartPtr<YString> userName;
    // UTF-8 text; null when absent or not UTF-8.
    YSmartPtr<VKPServerAuthSecret> password;
    // The raw session token of method 9.
    YSmartPtr<VKPServerAuthSecret> token;
    // Methods 2, 3 and 8: what the local user is shown.
    YSmartPtr<YObject> askAuthRequestData;
    // The server's intent at the time of the attempt (100, 101 or 102).
    int32_t intent;
    // Left empty by the server.
    YSmartPtr<YObject> extra;
};
