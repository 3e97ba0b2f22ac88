/*
 * Formats an authentication attempt as text; an absent user name is replaced because %s must not
 * receive a null pointer.
 */
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"

#include "foundation/YString.h"

YSmartPtr<YString> VKPServerAuthCredentials::description() {
    const char* user = userName ? userName->UTF8String() : nullptr;
    return YString::stringWithUTF8Format("<VKPServerAuthCredentials method %d user %s intent %d>", method,
                                         user ? user : "(none)", intent);
}
