// The authentication half of VKPServer: intent, offer, choice, the two Diffie-Hellman responses,
// the credentials handed to the owner, the owner's verdict and the result command.

#include <algorithm>

#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerAuthDH.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VKPServerPrivate.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YStringEncoding.h"

using vkpServer::kLogDebug;
using vkpServer::kTag;

namespace {

constexpr int32_t kIntentRemoteControl = 101;
constexpr int32_t kIntentFileTransfer = 102;
// Methods a newer viewer may choose: 0, 2, 3, 5, 6, 8, 9 (4 takes the first exchange before).
constexpr uint32_t kNewViewerMethods = 0x36D;

// The field's bytes up to its first zero byte as UTF-8; null when that is empty or not UTF-8.
YSmartPtr<YString> fieldString(YData* field) {
    if (!field)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(field->bytes());
    // Without a zero byte std::find returns the end of the data, so a field that fills its buffer
    // is taken whole. 'b' 'o' 'b' 0 0 gives "bob"; a leading 0 gives null.
    const uint8_t* end = std::find(bytes, bytes + field->length(), 0);
    if (end == bytes)
        return nullptr;
    return YString::stringWithBytes(bytes, static_cast<uint64_t>(end - bytes), YStringEncodingUTF8);
}

}  // namespace

// With a listener on m_didReceiveIntent no offer goes out from here: the listener's side has to
// call sendAuthMethods, and until a first offer is made handleAuthChoice refuses every choice.
YResult VKPServer::handleIntent(const uint8_t* payload, uint64_t length) {
    VKPCmdIntent record;
    YReadByteBuffer reader(payload, length);
    Y_RETURN_IF_FAILED(record.decode(&reader));
    // Starting from the current value keeps the intent when the field is absent or empty; the
    // permission checks still run on it.
    int32_t intent = m_intent;
    if (record.intent && record.intent->length() > 0)
        intent = static_cast<const uint8_t*>(record.intent->bytes())[0];
    // A refused intent leaves the previous one in place.
    if (intent == kIntentRemoteControl && !m_params->remoteControlAllowed) {
        // The viewer learns of the refusal from the error text, while the command counts as
        // handled; no listener runs and no offer is sent.
        sendErrorText(kYResultNoPermission, "RC intent is disabled");
        return kYResultOK;
    }
    if (intent == kIntentFileTransfer && !m_params->fileTransferAllowed) {
        sendErrorText(kYResultNoPermission, "FT intent is disabled");
        return kYResultOK;
    }
    m_intent = intent;
    logMessage(kTag, this, kLogDebug, "client intent %d", intent);
    if (!m_didReceiveIntent.isEmpty())
        m_didReceiveIntent.performAll(YSmartPtr<VKPServer>(this));
    else
        sendAuthMethods(kYResultOK, nullptr);
    return kYResultOK;
}

// A negative result sends an error in place of an offer. Otherwise the methods from the parameters
// are adjusted to the viewer and the intent, then both sent and kept in m_offer, because
// handleAuthChoice accepts only what it finds there.
void VKPServer::sendAuthMethods(YResultValue result, YString* text) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    if (result < 0) {
        sendError(result.result(), text);
        return;
    }
    // Rebuilt on each call, so a repeated offer does not pile up duplicates; entries that are not
    // numbers are skipped.
    m_offer.clear();
    if (YArray* methods = m_params->authMethods.get()) {
        for (uint64_t i = 0; i < methods->count(); ++i) {
            if (YSmartPtr<YNumber> number = methods->objectAtIndexAs<YNumber>(i))
                m_offer.push_back(number->intValue());
        }
    }
    auto remove = [&](int32_t method) { m_offer.erase(std::remove(m_offer.begin(), m_offer.end(), method), m_offer.end()); };
    if (!m_framingSwitched) {
        logMessage(kTag, this, kLogDebug, "Old client, removing session token auth");
        remove(kVKPAuthMethodSessionToken);
    }
    // For file transfer, method 3 in the offer is the cue to swap the ask-user methods for 8: 4,
    // 2, 3, 9 becomes 4, 9, 8. An offer with 2 but no 3 stays as it is.
    if (m_intent == kIntentFileTransfer && offerContains(kVKPAuthMethodAskUserAlternate)) {
        remove(kVKPAuthMethodAskUserAlternate);
        remove(kVKPAuthMethodAskUser);
        m_offer.push_back(kVKPAuthMethodAskUserFileTransfer);
    }
    m_offerMade = true;
    YSmartPtr<YMutableData> bytes = YMutableData::data();
    for (int32_t method : m_offer)
        bytes->appendByte(static_cast<uint8_t>(method));
    VKPCmdAuthMethods offer;
    offer.methods = bytes;
    (void)send(kVKPCommandAuthMethods, &offer);
}

bool VKPServer::offerContains(int32_t method) const {
    return std::find(m_offer.begin(), m_offer.end(), method) != m_offer.end();
}

// Returns a failure for the handler to pass on, unlike a refused intent, which ends in kYResultOK.
YResult VKPServer::refuseMethod(bool logWrongAuth) {
    if (logWrongAuth)
        logMessage(kTag, this, kLogDebug, "wrong auth requested");
    sendErrorText(kVKPResultWrongAuthMethod, "Wrong auth method");
    return kYResultFail;
}

// The first payload byte names the method, which must be in the current offer. The choice leads
// either to a Diffie-Hellman challenge or, for some methods of an older viewer, to credentials
// delivered at once.
YResult VKPServer::handleAuthChoice(const uint8_t* payload, uint64_t length) {
    if (length == 0)
        return kYResultInsufficientData;
    const int32_t method = payload[0];
    if (!m_offerMade || !offerContains(method))
        return refuseMethod(false);
    // The response handlers take the method from here, not from the response.
    m_method = method;
    logMessage(kTag, this, kLogDebug, "client request %d auth", method);
    // Each choice starts afresh: a response answers the exchange of this choice only.
    m_dh = nullptr;
    m_dh2 = nullptr;
    // Method 4 uses the first exchange for new and old viewers alike, so it is tested before
    // m_newViewer.
    if (method == kVKPAuthMethodPassword)
        return sendChallenge(false);
    if (m_newViewer) {
        // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
        // Method 9 passes since 0x36D >> 9 is 1; method 7 gives 6, whose low bit is 0, and is
        // refused.
        if (method < 0 || method > 31 || !((kNewViewerMethods >> method) & 1))
            return refuseMethod(true);
        return sendChallenge(true);
    }
    if (method == kVKPAuthMethodAccessCode || method == kVKPAuthMethodSystemLogin ||
        method == kVKPAuthMethodSessionToken)
        return sendChallenge(true);

    YSmartPtr<VKPServerAuthCredentials> credentials(new VKPServerAuthCredentials(method, m_intent));
    // When None is not on offer, only an ask-user method may go on without an exchange, and it
    // takes along the request data for the local user.
    if (!offerContains(kVKPAuthMethodNone) && method != kVKPAuthMethodNone) {
        if (!vkpIsAskUserMethod(method))
            return refuseMethod(true);
        credentials->askAuthRequestData = m_params->askAuthRequestData;
    }
    deliverCredentials(credentials);
    return kYResultOK;
}

// The new exchange stays in m_dh or m_dh2 because the response can be worked out only with the
// private exponent generated here.
YResult VKPServer::sendChallenge(bool second) {
    VKPCmdDHChallenge challenge;
    if (second) {
        m_dh2 = VKPServerAuthDH2::create();
        if (!m_dh2)
            return Y_FAIL(kYResultFail);
        Y_RETURN_IF_FAILED(m_dh2->challenge(&challenge));
    } else {
        m_dh = VKPServerAuthDH::create();
        if (!m_dh)
            return Y_FAIL(kYResultFail);
        Y_RETURN_IF_FAILED(m_dh->challenge(&challenge));
    }
    return send(kVKPCommandDHChallenge, &challenge);
}

YResult VKPServer::handleDHResponse(const uint8_t* payload, uint64_t length) {
    m_authResponseReceived = true;
    logMessage(kTag, this, kLogDebug, "got client DH challenge v2 %d", 0);
    if (length < VKPCmdDHResponse::kLength)
        return kYResultInsufficientData;
    // A response to no challenge of this choice.
    if (!m_dh)
        return kYResultFail;
    // Bytes after the record are ignored.
    VKPCmdDHResponse response;
    YReadByteBuffer reader(payload, length);
    Y_RETURN_IF_FAILED(response.decode(&reader));
    YSmartPtr<YMutableData> first, second;
    Y_RETURN_IF_FAILED(m_dh->respond(&response, &first, &second));
    YSmartPtr<VKPServerAuthCredentials> credentials(new VKPServerAuthCredentials(m_method, m_intent));
    // This fills the credentials from the decrypted fields and wipes the fields before the owner
    // hears of the attempt.
    credentialsFromFields(credentials.get(), first.get(), second.get());
    deliverCredentials(credentials);
    return kYResultOK;
}

YResult VKPServer::handleDHResponse2(const uint8_t* payload, uint64_t length) {
    m_authResponseReceived = true;
    logMessage(kTag, this, kLogDebug, "got client DH challenge v2 %d", 1);
    VKPCmdDHResponse2 response;
    YReadByteBuffer reader(payload, length);
    Y_RETURN_IF_FAILED(response.decode(&reader));
    if (!m_dh2)
        return kYResultFail;
    YSmartPtr<YMutableData> first, second;
    Y_RETURN_IF_FAILED(m_dh2->respond(response.body.get(), &first, &second));
    YSmartPtr<VKPServerAuthCredentials> credentials(new VKPServerAuthCredentials(m_method, m_intent));
    // Either field can be null here, since a malformed plaintext still lets respond succeed.
    credentialsFromFields(credentials.get(), first.get(), second.get());
    deliverCredentials(credentials);
    return kYResultOK;
}

// Methods 4, 5 and 6 read a user name and a password, 9 reads a token from the second field, and
// the ask-user methods ignore both fields. Both buffers are empty on return, whatever the method,
// so a caller cannot use them afterwards.
void VKPServer::credentialsFromFields(VKPServerAuthCredentials* credentials, YMutableData* first, YMutableData* second) {
    switch (credentials->method) {
        case kVKPAuthMethodPassword:
        case kVKPAuthMethodAccessCode:
        case kVKPAuthMethodSystemLogin:
            credentials->userName = fieldString(first);
            credentials->password =
                second ? VKPServerAuthSecret::secretWithTextField(second->bytes(), second->length()) : nullptr;
            break;
        case kVKPAuthMethodSessionToken:
            // The token is raw bytes, so its full length is used instead of stopping at a zero
            // byte as fieldString does.
            if (second)
                credentials->token = VKPServerAuthSecret::secretWithBytes(second->bytes(), second->length());
            break;
        case kVKPAuthMethodAskUser:
        case kVKPAuthMethodAskUserAlternate:
        case kVKPAuthMethodAskUserFileTransfer:
            credentials->askAuthRequestData = m_params->askAuthRequestData;
            break;
        default:
            break;
    }
    vkpWipeData(first);
    vkpWipeData(second);
}

void VKPServer::deliverCredentials(YSmartPtr<VKPServerAuthCredentials> credentials) {
    // Stored before the listeners run, because one may answer from inside the callback, and
    // completeAuth and userAgentReady read m_credentials.
    m_credentials = credentials;
    logMessage(kTag, this, kLogDebug, "credentials %N", credentials.get());
    m_didReceiveCredentials.performAll(YSmartPtr<VKPServer>(this), credentials);
}

// ---- the owner's verdict

void VKPServer::completeAuth(YResultValue result, YArray* sessions, bool startUserAgent) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    // In this mode the peer is the service, so the bare result goes back through the writer and
    // the session fields stay untouched.
    if (m_mode == kVKPServerModeSessionAgent) {
        (void)m_writer->sendAuthResult(result.result());
        return;
    }
    m_sessions = sessions;
    // Cleared first, so an empty list or a first entry that is not a dictionary leaves no
    // selection from an earlier attempt.
    m_selectedSession = nullptr;
    if (sessions && sessions->count() > 0) {
        if (YSmartPtr<YDictionary> first = sessions->objectAtIndexAs<YDictionary>(0)) {
            m_selectedSession = first->stringForKey(YString::stringWithUTF8String("sessionID").get());
            logMessage(kTag, this, kLogDebug, "auto selecting default session %N", m_selectedSession.get());
        }
    }
    // The viewer gets no answer yet: for an ask-user attempt userAgentReady sends the result once
    // the agent is up.
    if (result.result() == kVKPResultStartUserAgent) {
        logMessage(kTag, this, kLogDebug, "starting user agent (for ask auth)");
        m_needsUserAgent.performAll(YSmartPtr<VKPServer>(this), m_credentials, YSmartPtr<YString>());
        return;
    }
    m_needUserAgent = startUserAgent;
    // sendAuthResult takes m_lock again while it is held here, so the lock must be recursive.
    sendAuthResult(result);
}

void VKPServer::userAgentReady(YResultValue result) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    // For other methods the result comes from completeAuth, and sending it here too would answer
    // twice.
    if (m_credentials && vkpIsAskUserMethod(m_credentials->method))
        sendAuthResult(result);
    // The result goes first, so after a successful ask-user attempt m_authenticated is already set
    // when reading resumes.
    if (m_reader)
        m_reader->resume();
    // A negative value means that no channel is waiting.
    if (m_pendingChannel >= 0)
        connectPendingChannel();
}

void VKPServer::sendAuthResult(YResultValue result) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    logMessage(kTag, this, kLogDebug, "sending auth result to remote: %d", result.result());
    VKPCmdAuthResult record;
    record.result = result.result();
    // Only kYResultOK itself authenticates; other values, positive ones included, are just
    // reported. The session token joins the record only on success and with m_tokenUsable set.
    if (result.result() == kYResultOK) {
        m_lastAuthTime = m_clock();
        m_authenticated = true;
        if (m_tokenUsable)
            record.token = YData::dataWithBytes(m_sessionToken, sizeof m_sessionToken);
    }
    (void)send(kVKPCommandAuthResult, &record);
}

// ---- the service's requests (mode 0)

void VKPServer::askAuthRequest(int64_t method, YSmartPtr<YDictionary> requestData) {
    YLocker hold(&m_lock);
    if (m_stopped)
        return;
    // Only the service, the one peer of mode 0, may ask the local user; a viewer may not.
    if (m_mode != kVKPServerModeSessionAgent) {
        logMessage(kTag, this, kLogDebug, "ask auth request from a viewer, dropped");
        return;
    }
    // Uses the same delivery as a viewer's attempt, so the owner's listener serves both;
    // completeAuth then returns the verdict to the service.
    YSmartPtr<VKPServerAuthCredentials> credentials(
        new VKPServerAuthCredentials(static_cast<int32_t>(method), m_intent));
    credentials->askAuthRequestData = requestData;
    deliverCredentials(credentials);
}

void VKPServer::peerInfo(YSmartPtr<YDictionary> info) {
    // The reader thread, with the reader's mutex held: not the server lock (commands take it
    // before the reader's mutex). The fields written here are read on this thread or without lock.
    if (!info)
        return;
    if (m_mode != kVKPServerModeSessionAgent) {
        logMessage(kTag, this, kLogDebug, "peer info from a viewer, dropped");
        return;
    }
    logMessage(kTag, this, kLogDebug, "Got peer info %N", info.get());
    // The parameters are changed in place and only by values that arrive: a missing
    // targetMachineID or an observeMode that is not a number keeps the current setting.
    YSmartPtr<VKPServerParams> parameters = params();
    if (YSmartPtr<YString> target = info->stringForKey(YString::stringWithUTF8String("targetMachineID").get()))
        parameters->targetMachineID = target;
    YSmartPtr<YObject> observe = info->objectForKey(YString::stringWithUTF8String("observeMode").get());
    if (YNumber* number = yQuery<YNumber>(observe.get()))
        parameters->observeMode = number->boolValue();
}
