// YX11Connection: input through XTEST, the cursor image through XFixes, and the "CLIPBOARD"
// selection. Every injected event is flushed at once: waiting for the event loop's next pass would
// add up to its poll interval to the viewer's input lag.

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YResultPosix.h"
#include "foundation/YThread.h"
#include "media/YBitmap.h"
#include "platform/linux/winsrv/YWinSrvUTF8.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "platform/linux/winsrv/YX11ConnectionPrivate.h"

using namespace yx11;

namespace {

// Turns viewer input into X requests and carries clipboard data between this client and the
// selection owner. Input methods take the connection lock, queue XTEST events and flush them.
// Clipboard traffic runs both ways: the loop's pass asks a new owner for its targets and tells the
// observers, after which readClipboard converts the remembered source selection; in the other
// direction setClipboardOwner records an offer, the pass parks a matching request and notifies the
// observers, and sendClipboardData answers it. The state shared between these steps sits in m_x
// and m_offer, so the helpers without a lock of their own count on the caller holding it.
constexpr const char* kTag = "YX11Connection";
constexpr int32_t kDebug = 3;
constexpr size_t kMaxSpareKeycodes = 10;
constexpr long kMaxTargets = 8192;
constexpr double kClipboardPollInterval = 0.01;  // seconds

// The server refuses the image of some cursors (BadAccess) to the clients that were connected
// before the cursor was set, the themed root cursors of xsetroot among them, while a client that
// connects afterwards is given it. Such a cursor is read over a connection opened for the read.
CursorImagePtr cursorImageOverNewConnection(Display* display) {
    // DisplayString gives the name the existing connection was opened with, so the new one reaches
    // the same server. The handle closes it again on every return path.
    DisplayPtr fresh(XOpenDisplay(DisplayString(display)));
    if (!fresh)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    int major = 5;
    int minor = 0;
    // The version exchange has to come first on each new connection, since the server settles per
    // client which XFixes requests it accepts.
    if (!XFixesQueryExtension(fresh.get(), &eventBase, &errorBase) || !XFixesQueryVersion(fresh.get(), &major, &minor))
        return nullptr;
    // Xlib allocates the image in client memory, so it stays valid after the temporary connection
    // closes at the end of this function.
    return CursorImagePtr(XFixesGetCursorImage(fresh.get()));
}

double monotonicSeconds() {
    return static_cast<double>(monotonicMicroseconds()) / 1e6;
}

// Gives XFree the exact pointer type that the property reads return, so that it can serve as the
// handle's release function.
void freeXData(unsigned char* data) {
    XFree(data);
}
using XDataPtr = YHandle<unsigned char, freeXData>;

// The SelectionNotify that answers one conversion request of the private window.
struct SelectionAnswer {
    Window window;
    Atom selection;
    Atom target;
    Atom property;
};

// Predicate for XCheckIfEvent, which runs it over the queued events while Xlib is busy with the
// queue; it must therefore make no Xlib calls itself. Comparing the target leaves the TARGETS
// answers, which handleClipboardEvents handles, in the queue. A property of None also matches:
// that is how an owner refuses, and the wait should end then too.
Bool isAnswer(Display*, XEvent* event, XPointer argument) {
    const auto* wanted = reinterpret_cast<const SelectionAnswer*>(argument);
    if (event->type != SelectionNotify)
        return False;
    const XSelectionEvent& answer = event->xselection;
    return answer.requestor == wanted->window && answer.selection == wanted->selection &&
           answer.target == wanted->target && (answer.property == wanted->property || answer.property == None);
}

// Ends one conversion request: the requestor waits for this event, and property says where the
// data lies, or None for a refusal. The data must already be in the property when this is called.
// The event is only queued here.
void notifyRequestor(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    // The requestor's own timestamp is echoed, which lets it pair the reply with its request.
    reply.xselection.time = request.time;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window, whatever events that client has selected.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

}  // namespace

// Appends to the caller's list without clearing it. The keysyms are those passed to keyEvent, so a
// held XK_Begin is reported as itself although XK_Home was sent.
void YX11Connection::pressedKeys(std::vector<uint32_t>* keysyms) {
    for (const HeldKey& key : m_x->heldKeys)
        keysyms->push_back(key.keysym);
}

YResult YX11Connection::sendKeycode(uint32_t keycode, bool down) {
    XTestFakeKeyEvent(m_x->display.get(), keycode, down ? True : False, CurrentTime);
    XFlush(m_x->display.get());
    return kYResultOK;
}

// Keeps heldKeys in step with what was injected, so that releaseKeys can later undo it. A keysym
// without a keycode in the current mapping is dropped and still reported as success.
YResult YX11Connection::keyEvent(int32_t keysym, bool down) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->has(kExtensionXTest))
        return -1;
    const auto sym = static_cast<uint32_t>(keysym);
    // The modifier flags are updated before the keycode lookup, so they follow the viewer's keys
    // even when the keysym has no keycode. typeUnicodeChar reads them.
    if (sym == XK_Shift_L)
        m_x->shiftLeft = down;
    else if (sym == XK_Shift_R)
        m_x->shiftRight = down;
    else if (sym == XK_Caps_Lock)
        m_x->capsLock = down;
    const KeySym sent = sym == XK_Begin ? XK_Home : sym;
    const KeyCode keycode = XKeysymToKeycode(m_x->display.get(), sent);
    if (keycode == 0)
        return kYResultOK;
    // Held keys are matched by keycode, not keysym, because one key may arrive under two names. If
    // "A" goes down with Shift and "a" comes up after Shift is released, both usually give the
    // same keycode, and the entry is still found and removed.
    auto held = std::find_if(m_x->heldKeys.begin(), m_x->heldKeys.end(),
                             [&](const HeldKey& key) { return key.keycode == keycode; });
    // A repeated press adds no second entry, so one release clears the key; the event itself is
    // sent each time.
    if (down && held == m_x->heldKeys.end())
        m_x->heldKeys.push_back({keycode, sym});
    else if (!down && held != m_x->heldKeys.end())
        m_x->heldKeys.erase(held);
    return sendKeycode(keycode, down);
}

// Collects the keycodes that typeUnicodeChar may remap, and resets the rotation with them:
// spareIndex must stay below the list's size, and a lastMappedKeysym of 0 means that nothing has
// been mapped yet. With no mapping from the server the list stays empty and typing falls back to
// existing keys.
void YX11Connection::findSpareKeycodes() {
    m_x->spareKeycodes.clear();
    m_x->spareIndex = 0;
    m_x->lastMappedKeysym = 0;
    Display* display = m_x->display.get();
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    int perKeycode = 0;
    KeySym* mapping = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
    if (!mapping)
        return;
    // Only keycodes without any symbol are taken: one whose first level is empty may still carry a
    // modifier on a later level (NoSymbol Alt_L), which remapping would wipe out.
    for (int keycode = maximum; keycode >= minimum && m_x->spareKeycodes.size() < kMaxSpareKeycodes; --keycode) {
        // The mapping is one flat array with perKeycode symbols per key, starting at the lowest
        // keycode. With a minimum of 8 and 7 symbols per key, keycode 10 starts at entry 14.
        const KeySym* symbols = mapping + static_cast<ptrdiff_t>(keycode - minimum) * perKeycode;
        if (std::all_of(symbols, symbols + perKeycode, [](KeySym symbol) { return symbol == NoSymbol; }))
            m_x->spareKeycodes.push_back(static_cast<uint32_t>(keycode));
    }
    XFree(mapping);
}

// Undoes what this connection left on the server: keys still down and symbols put on spare
// keycodes. It takes no lock and does not flush, so both are left to the caller.
void YX11Connection::releaseKeys() {
    for (const HeldKey& key : m_x->heldKeys)
        XTestFakeKeyEvent(m_x->display.get(), key.keycode, False, CurrentTime);
    m_x->heldKeys.clear();
    // A non-zero value shows that at least one spare keycode was remapped. Setting them back to
    // NoSymbol also lets a later findSpareKeycodes recognise them as spare.
    if (m_x->lastMappedKeysym) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (uint32_t keycode : m_x->spareKeycodes)
            XChangeKeyboardMapping(m_x->display.get(), static_cast<int>(keycode), 2, none, 1);
        m_x->lastMappedKeysym = 0;
    }
}

// Types a character whether or not the keyboard layout has it, by putting its keysym on a spare
// keycode and pressing that. Returns -1 when no character can be read from the text.
YResult YX11Connection::typeUnicodeChar(YString* character) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->has(kExtensionXTest) || !character)
        return -1;
    const char* text = character->UTF8String();
    if (!text)
        return -1;
    Display* display = m_x->display.get();
    // Without spare keycodes only keysyms of the current layout can be typed, and the text is
    // looked up as a keysym name, which works for a letter such as "a". keyEvent takes m_lock
    // again while it is held here, so the lock has to be recursive.
    if (m_x->spareKeycodes.empty()) {
        const KeySym keysym = XStringToKeysym(text);
        if (keysym == NoSymbol)
            return -1;
        YResult result = keyEvent(static_cast<int32_t>(keysym), true);
        if (result == kYResultOK)
            result = keyEvent(static_cast<int32_t>(keysym), false);
        return result;
    }
    // Shift and Caps Lock cancel each other out: either one alone gives true, both together give
    // false.
    const bool shift = (m_x->shiftLeft || m_x->shiftRight) != m_x->capsLock;
    uint32_t codePoint = 0;
    if (!YWinSrvUTF8::firstCharacter(text, std::strlen(text), shift, &codePoint))
        return -1;
    char keysymName[16];
    // Xlib accepts "U" and a hexadecimal code point as a keysym name: code point 0x20ac becomes
    // "U20ac". The buffer holds even eight digits with the terminator.
    std::snprintf(keysymName, sizeof keysymName, "U%04x", codePoint);
    KeySym keysym = XStringToKeysym(keysymName);
    // Remapping is skipped when the same character repeats. With ten spares, "aab" from a fresh
    // start maps "a" at index 1, reuses it for the second "a", and maps "b" at index 2. Moving on
    // to another keycode leaves the previous character's mapping in place for clients that have
    // yet to translate its key event.
    if (keysym != m_x->lastMappedKeysym) {
        m_x->lastMappedKeysym = keysym;
        m_x->spareIndex = (m_x->spareIndex + 1) % m_x->spareKeycodes.size();
        // The same keysym on both levels keeps a held Shift from changing the character.
        KeySym levels[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, static_cast<int>(m_x->spareKeycodes[m_x->spareIndex]), 2, levels, 1);
    }
    const uint32_t keycode = m_x->spareKeycodes[m_x->spareIndex];
    sendKeycode(keycode, true);
    sendKeycode(keycode, false);
    return kYResultOK;
}

YResult YX11Connection::movePointer(const YPoint* point) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->has(kExtensionXTest))
        return -1;
    // Fractions are cut off toward zero, so 10.9 becomes 10, and the remembered position equals
    // the one sent.
    m_x->pointerX = static_cast<int64_t>(point->x);
    m_x->pointerY = static_cast<int64_t>(point->y);
    // Screen -1 stands for the screen the pointer is on, so the coordinates are relative to that
    // screen.
    XTestFakeMotionEvent(m_x->display.get(), -1, static_cast<int>(m_x->pointerX), static_cast<int>(m_x->pointerY),
                         CurrentTime);
    XFlush(m_x->display.get());
    return kYResultOK;
}

YResult YX11Connection::pointerButton(int32_t button, bool down) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->has(kExtensionXTest))
        return -1;
    XTestFakeButtonEvent(m_x->display.get(), static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(m_x->display.get());
    return kYResultOK;
}

YResult YX11Connection::clickButton(int32_t button) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->has(kExtensionXTest))
        return -1;
    // Press and release are queued together under one lock and sent with one flush, so no other
    // caller's event on this connection can fall between them.
    XTestFakeButtonEvent(m_x->display.get(), static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(m_x->display.get(), static_cast<unsigned>(button), False, CurrentTime);
    XFlush(m_x->display.get());
    return kYResultOK;
}

// Always fails, in line with supportsSmoothScroll returning false.
YResult YX11Connection::scrollAxis(const double*) {
    return -1;
}

// Converts the current cursor to RGBA32. The outputs are reset first, so on failure the bitmap is
// null and the scale 1.0, while the hotspot is left untouched.
YResult YX11Connection::cursorImage(YSmartPtr<YBitmap>* bitmap, YIntPoint* hotspot, double* scale) {
    YLocker locker(m_lock);
    *bitmap = nullptr;
    *scale = 1.0;
    if (!m_x->display || !m_x->has(kExtensionXFixes))
        return -1;
    CursorImagePtr cursor(XFixesGetCursorImage(m_x->display.get()));
    if (!cursor)
        cursor = cursorImageOverNewConnection(m_x->display.get());
    if (!cursor || cursor->width == 0 || cursor->height == 0)
        return -1;
    YSmartPtr<YBitmapGeneric> image = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    if (!image || image->resize(cursor->width, cursor->height) < 0)
        return -1;
    image->lock();
    // XFixes gives one ARGB value per pixel in an unsigned long.
    for (int y = 0; y < cursor->height; ++y) {
        uint8_t* row = image->rowPointer(y);
        for (int x = 0; x < cursor->width; ++x) {
            // Going through unsigned long matters, as it is 64 bits wide on 64-bit Linux and the
            // pixel sits in the low 32. The shifts pick out the bytes: 0x80402010 is stored as
            // 0x40, 0x20, 0x10, 0x80.
            const unsigned long argb = cursor->pixels[y * cursor->width + x];
            row[4 * x] = static_cast<uint8_t>(argb >> 16);
            row[4 * x + 1] = static_cast<uint8_t>(argb >> 8);
            row[4 * x + 2] = static_cast<uint8_t>(argb);
            row[4 * x + 3] = static_cast<uint8_t>(argb >> 24);
        }
    }
    image->unlock();
    *hotspot = {cursor->xhot, cursor->yhot};
    *bitmap = image;
    return kYResultOK;
}

// Reads one type from the selection whose owner was last noticed by handleClipboardEvents; until
// there has been one, sourceSelection is unset and the result is null. Null also stands for a
// refusal, a timeout, an incremental transfer and a failed read.
YSmartPtr<YData> YX11Connection::readClipboard(int32_t typeIndex) {
    YLocker locker(m_lock);
    if (typeIndex < 0 || typeIndex >= kYClipboardTypeCount || !m_x->display || !m_x->sourceSelection)
        return nullptr;
    Display* display = m_x->display.get();
    // Without an owner there is nothing to wait for, so the call returns before a request is made.
    if (XGetSelectionOwner(display, m_x->sourceSelection) == None)
        return nullptr;
    SelectionAnswer wanted{m_x->window, m_x->sourceSelection, m_x->atoms[typeIndex], m_x->atoms[kAtomBuffer]};
    XConvertSelection(display, wanted.selection, wanted.target, wanted.property, wanted.window, CurrentTime);
    XFlush(display);
    // Only the answer to this request is taken; the loop's events stay queued for it. The lock is
    // held throughout, so the loop pauses meanwhile.
    const double deadline = monotonicSeconds() + m_x->clipboardTimeout;
    XEvent event;
    // The queue is looked at before the clock, so an answer that is already there is taken even
    // with a timeout of zero.
    while (!XCheckIfEvent(display, &event, isAnswer, reinterpret_cast<XPointer>(&wanted))) {
        if (monotonicSeconds() >= deadline) {
            logMessage(kTag, this, kDebug, "Clipboard owner did not answer");
            return nullptr;
        }
        YThread::sleepForTimeInterval(kClipboardPollInterval);
    }
    if (event.xselection.property == None)
        return nullptr;

    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // A read of length zero fetches no data but gives the property's type and, in `after`, its
    // full size in bytes, which the second read needs.
    if (XGetWindowProperty(display, m_x->window, wanted.property, 0, 0, False, AnyPropertyType, &type, &format,
                           &items, &after, &raw) != Success)
        return nullptr;
    // Xlib may allocate a buffer even for an empty read; it is freed here because the next call
    // overwrites raw.
    XDataPtr(raw).reset();
    if (type == m_x->atoms[kAtomIncr]) {
        logMessage(kTag, this, kDebug, "Clipboard data too large, incremental sending not supported");
        XDeleteProperty(display, m_x->window, wanted.property);
        return nullptr;
    }
    // The whole property: `after` bytes remain, asked for in 32-bit units (rounded up).
    if (XGetWindowProperty(display, m_x->window, wanted.property, 0, static_cast<long>((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &items, &after, &raw) != Success)
        return nullptr;
    XDataPtr data(raw);
    // Xlib hands 32-bit items out as longs.
    const size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    return YData::dataWithBytes(data.get(), items * itemSize);
}

// A null or empty list withdraws the offer. Without a display the call succeeds but records
// nothing.
YResult YX11Connection::setClipboardOwner(YArray* typeIndexes) {
    YLocker locker(m_lock);
    if (!m_x->display)
        return kYResultOK;
    Display* display = m_x->display.get();
    // Ownership is given up only if an offer of ours is still recorded. handleClipboardEvents
    // drops m_offer once another client takes the selection, and clearing the owner then would
    // take it from that client.
    const bool offer = typeIndexes && typeIndexes->count() > 0;
    if (offer)
        XSetSelectionOwner(display, m_x->atoms[kAtomClipboard], m_x->window, CurrentTime);
    else if (m_offer)
        XSetSelectionOwner(display, m_x->atoms[kAtomClipboard], None, CurrentTime);
    m_offer = offer ? YSmartPtr<YArray>(typeIndexes) : YSmartPtr<YArray>();
    XFlush(display);
    return kYResultOK;
}

// Takes an untyped pointer, which must point to an XSelectionRequestEvent; the header can thus
// declare it without the Xlib types.
void YX11Connection::refuseRequest(const void* request) {
    notifyRequestor(m_x->display.get(), *static_cast<const XSelectionRequestEvent*>(request), None);
}

// Answers the request that handleClipboardEvents parked in pendingRequest. Without one the call
// does nothing and succeeds.
YResult YX11Connection::sendClipboardData(YData* data, int32_t typeIndex) {
    YLocker locker(m_lock);
    if (!m_x->display || !m_x->requestPending)
        return kYResultOK;
    // Cleared before any outcome is known, so each parked request is answered at most once,
    // whether with data or a refusal.
    m_x->requestPending = false;
    Display* display = m_x->display.get();
    const XSelectionRequestEvent& request = m_x->pendingRequest;
    if (!data || typeIndex < 0 || typeIndex >= kYClipboardTypeCount) {
        refuseRequest(&request);
        return kYResultOK;
    }
    // One ChangeProperty request carries the data, less its 24-byte header; larger data would need
    // the incremental protocol, which is not offered, so it is refused rather than cut short.
    long maxRequest = XExtendedMaxRequestSize(display);
    // The extended size is 0 when the server lacks big requests, and the core limit applies then.
    // Both count 4-byte units: 65535 units give 65535 * 4 - 24 = 262116 bytes of data.
    if (maxRequest == 0)
        maxRequest = XMaxRequestSize(display);
    const uint64_t limit = static_cast<uint64_t>(maxRequest) * 4 - 24;
    // The second bound is needed because XChangeProperty takes the length as an int.
    if (data->length() > limit || data->length() > INT32_MAX) {
        logMessage(kTag, this, kDebug, "Clipboard data of %llu bytes above the server's limit, refused",
                   static_cast<unsigned long long>(data->length()));
        refuseRequest(&request);
        return -1;
    }
    const unsigned long errorsBefore = errorCount();
    XChangeProperty(display, request.requestor, request.property, m_x->atoms[typeIndex], 8, PropModeReplace,
                    static_cast<const unsigned char*>(data->bytes()), static_cast<int>(data->length()));
    // X errors arrive asynchronously. The round trip makes sure that one caused by the property
    // change has been counted before the comparison below.
    XSync(display, False);
    // A requestor gone in the meantime leaves an error behind, and no one to notify.
    if (errorCount() != errorsBefore)
        return -1;
    notifyRequestor(display, request, request.property);
    XFlush(display);
    return kYResultOK;
}

// Works through one pass of selection events: new owners, their target lists, requests for our
// offer, then loss of ownership. Observers are called from within, and may change the connection's
// state.
void YX11Connection::handleClipboardEvents() {
    if (!m_x->has(kExtensionXFixes))
        return;
    Display* display = m_x->display.get();
    PassEvents pass;
    // The events are moved into a local first, so the lists being walked stay unchanged whatever
    // the observers do to m_x->pass.
    std::swap(pass.selectionOwner, m_x->pass.selectionOwner);
    std::swap(pass.selectionNotify, m_x->pass.selectionNotify);
    std::swap(pass.selectionRequest, m_x->pass.selectionRequest);
    std::swap(pass.selectionClear, m_x->pass.selectionClear);

    for (const XEvent& event : pass.selectionOwner) {
        const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
        if (notice->selection != m_x->atoms[kAtomPrimary] && notice->selection != m_x->atoms[kAtomClipboard])
            continue;
        // Our own ownership is skipped, otherwise our offer would be reported back to the
        // observers as a foreign clipboard.
        if (notice->owner == None || notice->owner == m_x->window)
            continue;
        // Remembers which of the two selections changed last, and readClipboard reads from that
        // one. The TARGETS request asks which types the owner has; its answer arrives as a
        // SelectionNotify and goes through the next loop.
        m_x->sourceSelection = notice->selection;
        XConvertSelection(display, notice->selection, m_x->atoms[kAtomTargets], m_x->atoms[kAtomBuffer], m_x->window,
                          CurrentTime);
    }

    for (const XEvent& event : pass.selectionNotify) {
        // An observer called for an earlier event may have closed the display, which would leave
        // the local pointer dangling.
        if (!m_x->display)
            return;
        const XSelectionEvent& answer = event.xselection;
        if (answer.target != m_x->atoms[kAtomTargets] || answer.property == None)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* raw = nullptr;
        // The limit counts 32-bit units, and so at most 8192 atoms are read.
        if (XGetWindowProperty(display, answer.requestor, m_x->atoms[kAtomBuffer], 0, kMaxTargets, False, XA_ATOM,
                               &type, &format, &count, &after, &raw) != Success)
            continue;
        XDataPtr data(raw);
        if (type != XA_ATOM || format != 32 || count == 0)
            continue;
        // Xlib returns format 32 items as longs, and Atom is an unsigned long, so the buffer can
        // be read as an array of atoms.
        const auto* atoms = reinterpret_cast<const Atom*>(data.get());
        YSmartPtr<YMutableArray> types = YMutableArray::array();
        for (unsigned long i = 0; i < count; ++i)
            for (int32_t index = 0; index < kYClipboardReportedTypeCount; ++index)
                if (atoms[i] == m_x->atoms[index])
                    types->addObject(YNumber::numberWithInt(index).get());
        // An owner with none of the reported types causes no notification.
        if (types->count() == 0)
            continue;
        for (MWinSrvClipboardMonitor* observer : observersAnswering<MWinSrvClipboardMonitor>())
            observer->clipboardChanged(types.get());
    }

    for (const XEvent& event : pass.selectionRequest) {
        if (!m_x->display)
            return;
        // Copied because it is stored in pendingRequest below and outlives this pass.
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.target == m_x->atoms[kAtomTargets]) {
            if (!m_offer || request.property == None)
                continue;
            // The answer to TARGETS lists TARGETS itself first, then the atom of each valid
            // offered index; entries that are not numbers or are out of range are passed over.
            std::vector<Atom> targets{m_x->atoms[kAtomTargets]};
            for (uint64_t i = 0; i < m_offer->count(); ++i) {
                YNumber* number = yQuery<YNumber>(m_offer->objectAtIndexNoRetain(i));
                const int32_t index = number ? number->intValue() : -1;
                if (index >= 0 && index < kYClipboardTypeCount)
                    targets.push_back(m_x->atoms[index]);
            }
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            notifyRequestor(display, request, request.property);
            continue;
        }
        // Only a target that is part of the current offer is passed on. With no offer the loop
        // does not run, offered stays -1 and the request is refused.
        int32_t offered = -1;
        for (uint64_t i = 0; m_offer && i < m_offer->count() && offered < 0; ++i) {
            YNumber* number = yQuery<YNumber>(m_offer->objectAtIndexNoRetain(i));
            const int32_t index = number ? number->intValue() : -1;
            if (index >= 0 && index < kYClipboardTypeCount && m_x->atoms[index] == request.target)
                offered = index;
        }
        if (offered < 0) {
            refuseRequest(&request);
            continue;
        }
        // The request must be parked before the observers are called, since one of them may call
        // sendClipboardData straight away, and that needs requestPending set.
        m_x->pendingRequest = request;
        m_x->requestPending = true;
        for (MWinSrvClipboardMonitor* observer : observersAnswering<MWinSrvClipboardMonitor>())
            observer->clipboardDataRequested(offered);
    }

    // Done last, so requests gathered in the same pass as the loss of ownership are still matched
    // against the offer.
    if (!pass.selectionClear.empty())
        m_offer = nullptr;
}
