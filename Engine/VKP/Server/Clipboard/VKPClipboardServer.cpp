/*
 * Moves clipboard contents between a remote viewer's channel and a clipboard provider on the
 * desktop. handleMessage decodes what the viewer sends and passes it to a handler that calls the
 * provider; provider notifications and requests come back through selectors on the run loop and
 * become outgoing messages. The viewer's stored capabilities pick the path: automatic mode
 * exchanges promises first and data on request, manual mode sets and reads data directly.
 * m_keptPromise links both directions, holding the transaction of the viewer promise now offered
 * to the desktop, or 0. start must have found a provider before messages are handled, because the
 * handlers use m_provider without testing it.
 */
#include "Engine/VKP/Server/Clipboard/VKPClipboardServer.h"

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelper.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"

namespace {

constexpr const char* kVKPClipboardServerTag = "VKPCbServer";
constexpr const char* kTagText = "CLIPBOARD";

constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusNotSet = 1;
constexpr uint8_t kStatusPromiseFailed = 2;
constexpr uint8_t kStatusNotReadable = 6;
// A keepPromise result that handleData counts as success if the provider said at start that it
// tolerates incomplete keeping.
constexpr YResult kResultIncomplete = -6;

YSmartPtr<YString> vkpClipboardServerStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

}  // namespace

// The capability dictionary starts empty, so automaticMode() is false and Data and Promises are
// treated as in manual mode until ClientCaps arrives.
VKPClipboardServer::VKPClipboardServer() : m_clientCaps(YMutableDictionary::dictionary()) {
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "ctor.");
}

VKPClipboardServer::~VKPClipboardServer() {
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "dtor.");
}

// One object serves one channel: once a number of 0 or more is stored, further offers are refused.
// The tag has nine characters, so the length test lets through exactly those parameters that are
// long enough to hold it: 8 bytes fail, 9 pass and must then match.
bool VKPClipboardServer::acceptChannel(int64_t channel, YData* parameters) {
    YLocker locker(m_lock);
    if (this->channel() >= 0 || !parameters || parameters->length() <= 8 || !parametersStartWithTag(parameters, kTagText))
        return false;
    setChannel(channel);
    return true;
}

void VKPClipboardServer::setProvider(MVKClipboardProvider* provider) {
    YLocker locker(m_lock);
    m_provider = provider;
}

int32_t VKPClipboardServer::keptPromise() {
    YLocker locker(m_lock);
    return static_cast<int32_t>(m_keptPromise);
}

// Binds the module to its stream, run loop and provider. The provider is looked for in the server
// parameters, then in what setProvider or an earlier start left behind, then in the shared helper.
// Without one it fails before m_started is set, so the notification handlers stay inactive.
YResult VKPClipboardServer::start(VKPChannelParams* channelParams) {
    // The base's stream is read before the module lock is taken (the base's lock comes first).
    if (channelParams && channelParams->transportDest()) {
        if (YSmartPtr<MMultichannelDest> destination = channelParams->transportDest()->multichannelDest())
            setChannelStream(destination->streamForChannel(channelParams->channel()).get());
    }
    YSmartPtr<YOutputStream> stream(channelStream());
    YLocker locker(m_lock);
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "starting.");
    m_stream = stream;
    m_runLoop = channelParams ? channelParams->runLoop() : nullptr;
    if (channelParams && channelParams->serverParams()) {
        YSmartPtr<YObject> given = channelParams->serverParams()->clipboardProvider();
        // An object that does not implement the provider interface is passed over, and the
        // provider already held stays in use.
        if (MVKClipboardProvider* provider = yQuery<MVKClipboardProvider>(given.get()))
            m_provider = provider;
    }
    if (!m_provider) {
        YSmartPtr<VKAgentUserPBHelper> shared = VKAgentUserPBHelper::sharedHelper();
        m_provider = shared ? yQuery<MVKClipboardProvider>(shared.get()) : nullptr;
    }
    if (!m_provider)
        return Y_FAIL(-1);
    // Read once and kept for handleData; a provider that changes its answer later is not noticed
    // until the next start.
    m_toleratesIncomplete = m_provider->toleratesIncompleteKeeping();
    // Both delegates name this object as their target, which is how stop finds and removes them.
    m_provider->addClipboardModifiedDelegate(
        yThreadSelector(this, &VKPClipboardServer::providerClipboardChanged, m_runLoop.get()).get());
    m_provider->addStatusChangedDelegate(
        yThreadSelector(this, &VKPClipboardServer::providerStatusChanged, m_runLoop.get()).get());
    m_started = true;
    return kYResultOK;
}

// Withdraws the promises, then the delegates, then the calls still queued, so that nothing new is
// queued by a delegate after the cancel. m_provider stays set, and a later start falls back to it
// when the parameters carry none.
void VKPClipboardServer::stop() {
    YLocker locker(m_lock);
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "stopping.");
    m_started = false;
    if (m_provider) {
        (void)m_provider->stopKeepingPromises(this);
        m_provider->removeDelegatesWithTarget(this);
    }
    // Drops queued notifications, data requests and cancellations. One that is already running and
    // waiting for m_lock gets it after stop, finds m_started false and returns.
    if (m_runLoop)
        m_runLoop->cancelPerformSelectorsWithTarget(this);
    // Not cancelled: the writer keeps one stream per channel number and hands it to a channel
    // opened again under that number.
    m_stream = nullptr;
}

// Messages from the viewer (reader thread).

YResult VKPClipboardServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    // Held across decoding and handling, so a run-loop callback cannot change the mode or the kept
    // promise halfway through a message.
    YLocker locker(m_lock);
    YSmartPtr<MDataCoding> message;
    YResult result = vkpDecodeChannelMessage(kVKPChannelClipboard, bytes, length, &message);
    if (result < 0)
        return result;
    // The handler is chosen by the concrete class of the decoded object. The object belongs to
    // message, which therefore has to outlive the handler call.
    YObject* object = message->object();
    if (yQuery<VKPClipboardMessageClientCaps>(object)) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got message from client: %d.", 0);
        return handleClientCaps(message);
    }
    if (yQuery<VKPClipboardMessagePromises>(object)) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got message from client: %d.", 2);
        return handlePromises(message);
    }
    if (auto* request = yQuery<VKPClipboardMessageDataRequest>(object)) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got message from client: %d.", 3);
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got: [%d] DataRequest: %N",
                   request->transaction, request->clipboard.get());
        return handleDataRequest(request->transaction, request->clipboard);
    }
    if (yQuery<VKPClipboardMessageData>(object)) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got message from client: %d.", 4);
        return handleData(message);
    }
    // Server caps and status go the other way.
    return -1;
}

YResult VKPClipboardServer::handleClientCaps(MDataCoding* message) {
    // handleMessage has already matched this class, so the query cannot give null here; the same
    // holds in handlePromises and handleData.
    auto* caps = yQuery<VKPClipboardMessageClientCaps>(message->object());
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got: ClientCaps: %N",
               caps->capabilities.get());
    // Stored before the answer goes out, so a switch to manual mode has already withdrawn the
    // promises when the server's capabilities are sent.
    setClientCaps(caps->capabilities);
    return sendServerCaps();
}

// Replaces the whole dictionary instead of merging, so a capability missing from the new message
// counts as off. Only the step from automatic to manual withdraws promises: with autoSyncAvailable
// true before and absent now, wasAutomatic is true, automaticMode() is false, and the kept promise
// is reset to 0. Null is stored as an empty dictionary.
void VKPClipboardServer::setClientCaps(YDictionary* caps) {
    const bool wasAutomatic = automaticMode();
    m_clientCaps = caps ? YSmartPtr<YDictionary>(caps) : YSmartPtr<YDictionary>(YMutableDictionary::dictionary());
    if (wasAutomatic && !automaticMode()) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug,
                   "client disables autosync, canceling promise keeping.");
        m_keptPromise = 0;
        (void)m_provider->stopKeepingPromises(this);
    }
}

// A missing name and a value that is not a YNumber both read as false, so a capability has to be
// stated to take effect.
bool VKPClipboardServer::clientCap(const char* name) {
    YSmartPtr<YObject> value =
        m_clientCaps ? m_clientCaps->objectForKey(vkpClipboardServerStr(name)) : nullptr;
    YNumber* number = yQuery<YNumber>(value.get());
    return number && number->boolValue();
}

// Offers the viewer's types to the desktop. Success is silent; only a failure is answered, with a
// status that carries the promise's own transaction.
YResult VKPClipboardServer::handlePromises(MDataCoding* message) {
    auto* promises = yQuery<VKPClipboardMessagePromises>(message->object());
    const uint32_t sequence = promises->transaction;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got: [%d] Promises: %N", sequence,
               promises->clipboard.get());
    if (!automaticMode()) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "Promises in manual mode!");
        return sendStatus(sequence, kStatusPromiseFailed);
    }
    YArray* types = promises->clipboard ? promises->clipboard->types() : nullptr;
    if (m_provider->setPromises(this, types) == kYResultOK) {
        // Stored after the provider accepts. A paste that comes in between is queued for the run
        // loop and waits there for m_lock, so its request already carries the new number.
        m_keptPromise = sequence;
        return kYResultOK;
    }
    // A failed promise also ends the one before it: if 7 was kept and 8 fails, the number becomes
    // 0 and Data for 7 is ignored.
    m_keptPromise = 0;
    return sendStatus(sequence, kStatusPromiseFailed);
}

void VKPClipboardServer::stopKeeping() {
    // From here on Data under the old number fails the comparison in handleData and is dropped.
    m_keptPromise = 0;
    (void)m_provider->stopKeepingPromises(this);
}

// In manual mode the contents become the desktop clipboard, and the outcome is always sent back.
// In automatic mode they answer a request made by requestPromisedDataOnLoop, and have to carry the
// number of the promise now kept.
YResult VKPClipboardServer::handleData(MDataCoding* message) {
    auto* data = yQuery<VKPClipboardMessageData>(message->object());
    const uint32_t id = data->transaction;
    VKClipboard* contents = data->clipboard;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got: [%d] Data: %N", id, contents);
    // Measured before the mode is looked at, so the limit holds on both paths. The comparison is
    // strict: contents of exactly the limit pass.
    const bool overCap = contents && contents->totalDataLength() > VKClipboard::maxContentsLength();
    if (!automaticMode()) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "manual, filling clipboard.");
        if (overCap) {
            logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug,
                       "data above the clipboard limit, refused.");
            return sendStatus(id, kStatusNotSet);
        }
        // The result is saved before the promises are withdrawn, so the status reports the outcome
        // of the set alone.
        const YResult set = m_provider->setClipboard(contents);
        (void)m_provider->stopKeepingPromises(this);
        return sendStatus(id, set == kYResultOK ? kStatusDone : kStatusNotSet);
    }
    // Data can arrive after its promise was replaced. If 5 was requested and Promises 6 came in
    // meanwhile, the answer for 5 no longer matches; it is dropped and counts as handled, since it
    // is no protocol error.
    if (id != m_keptPromise) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelWarn, "terminated trx, ignoring.");
        return kYResultOK;
    }
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "autosync, keeping promise.");
    // Stays -1 when the contents are over the limit, so a refusal takes the same failure path as a
    // provider error.
    YResult kept = -1;
    if (overCap)
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "data above the clipboard limit, refused.");
    else
        kept = m_provider->keepPromise(this, contents);
    // Consumed by this Data, so the wish for a notification does not carry over to the next one.
    const bool notify = m_notifyUser;
    m_notifyUser = false;
    // The flag starts as true and is overwritten by each request, so Data that comes before any
    // request also ends the promise. The tolerance for incomplete keeping is applied only further
    // down: a result of -6 on the last promise is sent as status 2.
    if (m_lastPromise) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "was last promise.");
        const YResult sent = sendStatus(id, kept == kYResultOK ? kStatusDone : kStatusPromiseFailed);
        stopKeeping();
        return sent;
    }
    // With tolerance, -6 becomes success: the promise stays kept, and more Data may follow under
    // the same number.
    if (kept == kResultIncomplete && m_toleratesIncomplete)
        kept = kYResultOK;
    if (kept != kYResultOK) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "error while keeping promise, failing.");
        // The send result is held back until stopKeeping has run, so the promise is withdrawn even
        // when the status could not be sent.
        const YResult sent = sendStatus(id, kStatusPromiseFailed);
        stopKeeping();
        if (sent < 0)
            return sent;
    }
    if (notify)
        return sendStatus(id, kStatusDone);
    return kYResultOK;
}

// A null clipboard or an empty type list asks for everything. The answer repeats the request's
// transaction number, so the viewer can match the two.
YResult VKPClipboardServer::handleDataRequest(uint32_t requestId, VKClipboard* wanted) {
    YSmartPtr<VKClipboard> result;
    if (!wanted || wanted->types()->count() == 0) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "requesting entire clipboard.");
        result = m_provider->clipboard();
    } else {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "requesting clipboard with types: %N.",
                   wanted->types());
        result = m_provider->clipboardWithTypes(wanted->types());
    }
    if (!result) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "clipboard retrieving failed.");
        // An unreadable clipboard is reported to the viewer and is not an error of the channel;
        // only a failed send is passed up.
        const YResult sent = sendStatus(requestId, kStatusNotReadable);
        return sent < 0 ? sent : kYResultOK;
    }
    // The filter works on the result, so file lists are removed even when the viewer asked for
    // that type by name.
    if (!clientCap("files")) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "removing files data.");
        result->removeType(vkpClipboardServerStr(VKClipboard::kFileListType));
    }
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "sending: [%d] Data.", requestId);
    YSmartPtr<VKPClipboardMessageData> answer(new VKPClipboardMessageData());
    answer->transaction = requestId;
    answer->clipboard = result;
    const YResult sent = sendMessage(answer);
    return sent < 0 ? sent : kYResultOK;
}

// Provider notifications (run loop).

void VKPClipboardServer::providerClipboardChanged() {
    // In automatic mode a change on the desktop is announced as Promises, and the viewer fetches
    // contents with DataRequest. In manual mode nothing is sent.
    YLocker locker(m_lock);
    if (!m_started)
        return;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "cb provider: clipboard modified.");
    if (!automaticMode()) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "autosync disabled, ignoring.");
        return;
    }
    YSmartPtr<VKClipboard> promises = m_provider->promises();
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "got promises: %N", promises.get());
    if (!promises)
        return;
    // Advanced only when there is something to announce, so the first message carries 1. It
    // numbers the server's own promises and is unrelated to m_keptPromise, which holds a number
    // chosen by the viewer.
    ++m_promisesSequence;
    if (!clientCap("files")) {
        logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "removing file promise.");
        promises->removeType(vkpClipboardServerStr(VKClipboard::kFileListType));
    }
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "sending: [%d] Promises.", m_promisesSequence);
    YSmartPtr<VKPClipboardMessagePromises> message(new VKPClipboardMessagePromises());
    message->transaction = m_promisesSequence;
    message->clipboard = promises;
    (void)sendMessage(message);
}

void VKPClipboardServer::providerStatusChanged() {
    YLocker locker(m_lock);
    if (!m_started)
        return;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "cb provider: status changed.");
    (void)sendServerCaps();
}

// Success means only that the request was queued. The type is wrapped in a smart pointer because
// the call runs after the provider's own call has returned.
YResult VKPClipboardServer::requestPromisedData(YString* type, bool isLast, bool notifyUser) {
    // The provider holds its lock (and the window server's): the request waits for the run loop.
    yThreadSelector(this, &VKPClipboardServer::requestPromisedDataOnLoop, m_runLoop.get())
        ->perform(YSmartPtr<YString>(type), isLast, notifyUser);
    return kYResultOK;
}

// Asks the viewer for one promised type. The two flags are kept for handleData and describe the
// latest request.
void VKPClipboardServer::requestPromisedDataOnLoop(YSmartPtr<YString> type, bool isLast, bool notifyUser) {
    YLocker locker(m_lock);
    if (!m_started)
        return;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug,
               "helper: system requests to keep promise for [%N], isLast: %d, notify user: %d.", type.get(),
               isLast ? 1 : 0, notifyUser ? 1 : 0);
    m_lastPromise = isLast;
    m_notifyUser = notifyUser;
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(type);
    YSmartPtr<VKClipboard> wanted = VKClipboard::clipboard();
    wanted->setTypes(types);
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "sending: [%d] DataRequest.", m_keptPromise);
    YSmartPtr<VKPClipboardMessageDataRequest> message(new VKPClipboardMessageDataRequest());
    // The viewer's own promise number; handleData accepts the answer only if it brings the same
    // number back.
    message->transaction = m_keptPromise;
    message->clipboard = wanted;
    (void)sendMessage(message);
}

YResult VKPClipboardServer::promiseKeepingCanceled() {
    yThreadSelector(this, &VKPClipboardServer::promiseKeepingCanceledOnLoop, m_runLoop.get())->perform();
    return kYResultOK;
}

// Reports failure for the promise held when this runs, not when it was queued. After stopKeeping
// the number is 0 and there is nothing to report.
void VKPClipboardServer::promiseKeepingCanceledOnLoop() {
    YLocker locker(m_lock);
    if (!m_started)
        return;
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "helper: promise keeping canceled.");
    if (m_keptPromise != 0)
        (void)sendStatus(m_keptPromise, kStatusPromiseFailed);
}

// Sending (module lock held, so a message's two writes stay together).

YResult VKPClipboardServer::sendMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> encoded;
    const YResult result = vkpEncodeChannelMessage(message, &encoded);
    if (result < 0)
        return Y_FAIL(result);
    // Before start and after stop there is no stream: the message is dropped and still counts as
    // sent.
    if (!m_stream)
        return kYResultOK;
    // [zigzag varint length][message], as the base frames the channel; written here under the
    // module lock alone, since the base's sender takes the base's lock, which the reader thread
    // holds while it waits for the module lock.
    uint8_t prefix[10];
    // Zigzag of a length that is not negative is the length doubled. A message of 100 bytes gives
    // 200, written as 0xC8 0x01; one of 50 bytes gives 100, the single byte 0x64. Ten bytes are
    // enough for any 64-bit value at seven bits a byte.
    uint64_t u = encoded->length() << 1;
    size_t n = 0;
    while (u >= 0x80) {
        // Low seven bits first; the top bit says that another byte follows, and the cast drops the
        // higher bits, which the shift brings down next.
        prefix[n++] = static_cast<uint8_t>(u | 0x80);
        u >>= 7;
    }
    prefix[n++] = static_cast<uint8_t>(u);
    // Write failures surface through the connection's reader or writer.
    (void)m_stream->write(prefix, n);
    (void)m_stream->write(encoded->bytes(), encoded->length());
    return kYResultOK;
}

YResult VKPClipboardServer::sendStatus(uint32_t id, uint8_t status) {
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "sending: [%d] Status: %d.", id, status);
    YSmartPtr<VKPClipboardMessageStatus> message(new VKPClipboardMessageStatus());
    message->transaction = id;
    message->status = status;
    return sendMessage(message);
}

// Sent in answer to ClientCaps and again whenever the provider's status changes, with the first
// three values read from the provider each time.
YResult VKPClipboardServer::sendServerCaps() {
    logMessage(kVKPClipboardServerTag, this, kYLogLevelDebug, "sending server caps.");
    YSmartPtr<YMutableDictionary> caps = YMutableDictionary::dictionary();
    caps->setObjectForKey(YNumber::numberWithBool(m_provider->autoSyncAvailable()),
                          vkpClipboardServerStr("autoSyncAvailable"));
    caps->setObjectForKey(YNumber::numberWithBool(m_provider->getSetAvailable()),
                          vkpClipboardServerStr("getSetAvailable"));
    caps->setObjectForKey(YNumber::numberWithBool(m_provider->supportsPromises()),
                          vkpClipboardServerStr("supportsPromises"));
    // Fixed at false whatever the provider supports. The viewer's capability of the same name is
    // separate and filters what this server sends.
    caps->setObjectForKey(YNumber::numberWithBool(false), vkpClipboardServerStr("files"));
    YSmartPtr<VKPClipboardMessageServerCaps> message(new VKPClipboardMessageServerCaps());
    message->capabilities = caps;
    return sendMessage(message);
}
