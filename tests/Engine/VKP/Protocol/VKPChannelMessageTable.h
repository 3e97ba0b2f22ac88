/*
 * Builds sample messages for the video, input, sound and clipboard channels and pairs them with
 * their expected encoding as hex text. Small factory helpers make the smart pointers, strings,
 * bitmaps and clipboards that the row lambdas put into message fields. A caller takes the table
 * from vkpChannelMessageRows, runs a row's build to get a message, and checks it against hex, with
 * channel telling which vocabulary applies. The table is one function-local static, filled on the
 * first call and read-only afterwards, while the messages are created anew by the lambdas. A field
 * value and the hex beside it have to change together.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/Sound/VKPSound.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "foundation/YNumber.h"
#include "media/YBitmap.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"
#include "media/YSampleWindowList.h"

// The round-trip table of the channel vocabularies: each row is a message built with its field
// values and the exact bytes it encodes to (key 0 first, then the keys in table order). Decoding
// the bytes and encoding the result gives the same bytes again. Shared by the message tests, the
// echo module's tests and the seeds of the fuzz targets.
struct VKPChannelMessageRow {
    // The rows fill this and hex with string literals, so the raw pointers stay valid for the
    // whole run and a copied row owns neither text.
    const char* name;
    // Needed to decode hex, because message numbers repeat between channels: bytes starting 0002
    // are ServerInfo on video but ServerCaps on input and clipboard, and ServerFormats on sound.
    VKPChannelKind channel;
    // The message is built on demand, not stored, so a caller may alter what it gets without
    // disturbing the table or a later call.
    std::function<YSmartPtr<MDataCoding>()> build;
    // Two digits per byte, no separators. A tag is key * 16 plus a kind: 0 integer, 2 float, 4
    // double, 6 bytes, 8 string, c nested object. Integers are zigzag varints, so 3 becomes 06 and
    // -1 becomes 01; lengths are doubled the same way, and floats and doubles are little-endian.
    // Key 0 holds the message number: 00001006 reads as key 0 = 0, key 1 = 3.
    const char* hex;
};

// Fields that a row leaves alone keep the value T's default constructor gives them, and those
// defaults are part of the expected bytes. Changing a default in a message class can therefore
// break rows that never mention the field.
template <class T>
YSmartPtr<T> vkpMake() {
    return YSmartPtr<T>(new T());
}

// No length is passed, so text has to be NUL-terminated UTF-8. Payloads with zero bytes inside go
// through calls that take an explicit size instead.
inline YSmartPtr<YString> vkpString(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Makes a tightly packed bitmap: a row takes width * bpp bytes with no padding, so the pixel
// buffer is exactly width * height * bpp bytes, for example 2 * 2 * 4 = 16 for the 32-bit cursor.
inline YSmartPtr<YBitmap> vkpBitmap(int32_t format, int64_t width, int64_t height) {
    const int64_t bpp = yBitmapBytesPerPixel(format);
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * bpp));
    // A predictable pattern in which neighbouring bytes differ, so shifted or swapped pixels show
    // up in the hex. It runs 01, 08, 0f, 16 and so on; index 15 gives 106, or 6a. The cast keeps
    // the low 8 bits, so index 37 gives 260 - 256 = 4.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + 1);
    // The pixel vector is freed when this function returns, so the bitmap handed back must not go
    // on pointing into it.
    return YBitmapGeneric::bitmapWithBytes(format, width, height, width * bpp, false, pixels.data(), true);
}

// Turns pairs of type name and data into a clipboard by way of a dictionary of dictionaries: the
// outer key is the type, and the inner dictionary carries the bytes under "data". A null data
// pointer stands for a type that is promised without content.
inline YSmartPtr<VKClipboard> vkpClipboard(std::vector<std::pair<const char*, const char*>> items) {
    YSmartPtr<YMutableDictionary> dictionary = YMutableDictionary::dictionary();
    for (const auto& [type, data] : items) {
        YSmartPtr<YMutableDictionary> item = YMutableDictionary::dictionary();
        // A null pointer leaves the inner dictionary empty, but the type is still added below. The
        // size comes from strlen, so data ends at its first zero byte and binary content cannot be
        // passed this way.
        if (data)
            item->setObjectForKey(YData::dataWithBytes(data, std::strlen(data)), vkpString("data"));
        dictionary->setObjectForKey(item, vkpString(type));
    }
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setItemsFromDictionary(dictionary);
    return clipboard;
}

// Being inline, this function has one definition for the whole program, so every source file that
// includes the header shares the same table. The returned reference stays valid until the statics
// are destroyed at exit.
inline const std::vector<VKPChannelMessageRow>& vkpChannelMessageRows() {
    // Initialised once, on the first call, and the language guards that step against concurrent
    // callers. Initialisers follow the struct's field order: name, channel, build, hex.
    static const std::vector<VKPChannelMessageRow> rows = {
        // ---- video
        {"video ClientHello", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageClientHello>();
             m->version = 3;
             return YSmartPtr<MDataCoding>(m);
         },
         "00001006"},
        {"video ServerInfo with lists", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageServerInfo>();
             m->version = 3;
             // A list is written by repeating its key once per element, in list order and
             // unsorted: 2, 5, 1 under key 2 becomes 2004 200a 2002.
             m->formats = {2, 5, 1};
             m->features = {0, 5, 2, 3, 4};
             // These match the message numbers seen in other video rows: 4 StartVideo, 5
             // StopVideo, 8 FrameAck, 12 LockScreen and 30 SetDisplayMode.
             m->acceptedTypes = {4, 5, 8, 12, 30};
             return YSmartPtr<MDataCoding>(m);
         },
         "000210062004200a20023000300a3004300630084008400a40104018403c"},
        {"video ServerInfo empty lists", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageServerInfo>();
             // Only the version is set. An empty list has no element to repeat its key for, so
             // keys 2 to 4 are missing from the bytes altogether.
             m->version = 3;
             return YSmartPtr<MDataCoding>(m);
         },
         "00021006"},
        {"video ClientInfo", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageClientInfo>();
             m->formats = {1, 2};
             // A small negative in a signed field stays one byte: -1 gives 01 here, and value12 at
             // -12 gives 17 hex, which is 2 * 12 - 1 = 23.
             m->value2 = -1;
             m->value3 = 7;
             m->maxH264Width = 3840;
             m->maxH264Height = 2160;
             m->features = {4};
             m->cursorCacheSize = 16;
             m->value8 = 8;
             m->value9 = 9;
             m->maxHEVCWidth = 1920;
             m->maxHEVCHeight = 1080;
             m->value12 = -12;
             m->value13 = 13;
             return YSmartPtr<MDataCoding>(m);
         },
         "0004100210042001300e40803c50e02160087020800110900112a001801eb001f010c00117d0011a"},
        {"video DisplayInfo two displays", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageDisplayInfo>();
             m->mainDisplayId = 0x42;
             // Wide enough for the two 1920-pixel displays built below, which stand side by side.
             m->physicalBounds = {0, 0, 3840, 1080};
             m->logicalBounds = {0, 0, 3840, 1080};
             YSmartPtr<YMutableArray> displays = YMutableArray::array();
             for (uint32_t id = 1; id <= 2; ++id) {
                 YSmartPtr<YMutableArray> modes = YMutableArray::array();
                 auto mode = vkpMake<VKDisplayMode>();
                 // The same 7 + id is passed to VKDisplayInfo below, so each display names a mode
                 // that is in its own list: 8 for display 1 and 9 for display 2.
                 mode->modeId = 7 + id;
                 mode->physicalWidth = mode->logicalWidth = 1920;
                 mode->physicalHeight = mode->logicalHeight = 1080;
                 mode->scale = 1.0;
                 mode->refreshRate = 59.94;
                 mode->bitsPerPixel = 32;
                 // True for the second display only, so both values of the flag appear in one
                 // message, as 6000 and 6002.
                 mode->interlaced = id == 2;
                 modes->addObject(mode);
                 // Display 1 starts at x = 0 and display 2 at x = 1920. The larger x needs one
                 // more varint byte in each of the two rectangles, which is why the nested lengths
                 // differ: 8c01 for 70 bytes and 9001 for 72.
                 YIntRect rect{(id - 1) * 1920, 0, 1920, 1080};
                 displays->addObject(YSmartPtr<VKDisplayInfo>(new VKDisplayInfo(id, 7 + id, modes, rect, rect)));
             }
             m->setDisplays(displays);
             return YSmartPtr<MDataCoding>(m);
         },
         "00061084012c140000100020803c30f0103c140000100020803c30f0104c8c0100021c140000100020801e30f0102c140000100020801e30f01030104c5000101c0c00801e10f0102c0c00801e10f01034000000000000f03f44b81e85eb51f84d40504060004c900100041c1600801e100020801e30f0102c1600801e100020801e30f01030124c5000121c0c00801e10f0102c0c00801e10f01034000000000000f03f44b81e85eb51f84d405040600250006000"},
        {"video DisplayInfo without display manager", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageDisplayInfo>();
             // Negative origins check the signed path inside a nested rectangle: -10 becomes 13
             // hex and -20 becomes 27 hex.
             m->physicalBounds = {-10, -20, 640, 480};
             m->logicalBounds = {-10, -20, 640, 480};
             m->noDisplayManager = 1;
             return YSmartPtr<MDataCoding>(m);
         },
         "000610002c140013102720800a30c0073c140013102720800a30c00750026000"},
        {"video StartVideo every key", kVKPChannelVideo,
         [] {
             // The constructor's argument order is not the key order. The 3840x2160 rectangle,
             // passed sixth, is written at key 2, and the 1920 and 1080 passed second and third
             // form one nested size at key 3. Most numbers differ from each other, so a swapped
             // pair of arguments would change the bytes.
             return YSmartPtr<MDataCoding>(new VKPVideoMessageStartVideo(
                 2, 1920, 1080, 0, {2, 1}, YIntRect{0, 0, 3840, 2160}, 6, 7, 1280, 720, 10, 11, 640, 360, 8160, 0));
         },
         "000810042c140000100020803c30e0213c0c00801e10f010400050045002600c700e800180149001a00ba00114b00116c001800ad001d005e001c07ff00100"},
        {"video StopVideo", kVKPChannelVideo, [] { return vkpNewChannelMessage(kVKPChannelVideo, 5); }, "000a"},
        {"video MediaType", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageMediaType>();
             // The number 414 travels twice, as bc06 inside the nested media type and again at key
             // 1 from subtype, so the two assignments have to stay in step.
             m->mediaType = YMediaType::videoType(414);
             m->subtype = 414;
             return YSmartPtr<MDataCoding>(m);
         },
         "000c10bc062c0e000410bc062c00"},
        {"video FrameData without statistics", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageFrameData>();
             // hasStatistics is left unset in this row, and the bytes end with the acknowledgement
             // flag at key 4.
             m->subtype = 414;
             m->sample = YMediaSample::sampleWithBytes(nullptr, "\x01\x02\x03", 3, 1, nullptr, 0.5);
             m->ackRequested = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "000e10bc0620003c20001214000000000000e03f36060102034002"},
        {"video FrameData with statistics", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageFrameData>();
             m->subtype = 2;
             // The size is given explicitly because the payload begins with zero bytes, which a
             // string-length call would take for the end.
             m->sample = YMediaSample::sampleWithBytes(nullptr, "\x00\x00\x00\x01\x65", 5, 0, nullptr, 1.25);
             // With this set, the keys after 4 appear: latency at 5, encoding time at 6, quality
             // at 7, encoder name and parameter at 8 and 9, source name at 10 and total latency at
             // 12. Key 11 does not occur in the expected bytes.
             m->hasStatistics = true;
             m->latency = 1500;
             m->encodingTime = 4000;
             m->hasQuality = true;
             m->quality = 0.75;
             m->encoderName = vkpString("YVS");
             m->encoderParameter = 0;
             m->sourceName = vkpString("X11");
             m->totalLatency = 5500;
             return YSmartPtr<MDataCoding>(m);
         },
         "000e100420003c24001014000000000000f43f360a0000000165400050b81760c03e74000000000000e83f880106595653900100a80106583131c001f855"},
        {"video FrameAck", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageFrameAck>();
             m->value1 = 1.5;
             m->value2 = -2.25;
             m->value3 = 1e9;
             return YSmartPtr<MDataCoding>(m);
         },
         "001014000000000000f83f2400000000000002c0340000000065cdcd41"},
        {"video Error negative code with text", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageError>();
             // This code is widened as an unsigned 32-bit number before the varint step, so a
             // negative value takes five bytes: -10137 is sent as 4294957159 and gives cee1feff1f.
             // RDPLogonError and the input Error follow the same form, while the sound Error does
             // not.
             m->code = -10137;
             m->text = vkpString("no display");
             return YSmartPtr<MDataCoding>(m);
         },
         "001210cee1feff1f28146e6f20646973706c6179"},
        {"video Error without text", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageError>();
             // text stays null, and a null string is dropped with its key, not sent as an empty
             // string.
             m->code = -1;
             return YSmartPtr<MDataCoding>(m);
         },
         "001210feffffff1f"},
        {"video WindowList", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageWindowList>();
             YSmartPtr<YMutableArray> windows = YMutableArray::array();
             // Nested two deep: the list object sits at key 1 and holds this window under its own
             // key 0. The position and size 10, 20, 300, 200 are written as 4-byte floats, and the
             // three zero arguments have no key in the bytes.
             windows->addObject(YSmartPtr<YSampleWindowInfo>(
                 new YSampleWindowInfo(17, 1, 2, 0, 0, 10, 20, 300, 200, 7, 0, vkpString("Terminal"))));
             m->windowList = YSmartPtr<YSampleWindowList>(new YSampleWindowList(windows));
             return YSmartPtr<MDataCoding>(m);
         },
         "00161c520c4e0022100220043200002041420000a04152000096436200004843700e8801105465726d696e616c"},
        {"video LockScreen with text", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoLockScreen>();
             m->action = 1;
             m->text = vkpString("away");
             return YSmartPtr<MDataCoding>(m);
         },
         "00181002280861776179"},
        {"video LockScreen without text", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoLockScreen>();
             m->action = 0;
             return YSmartPtr<MDataCoding>(m);
         },
         "00181000"},
        {"video LockScreenStatus", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoLockScreenStatus>();
             m->locked = 1;
             m->available = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "001a10022002"},
        {"video FrameMarker", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageFrameMarker>();
             m->marker = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "001c1002"},
        {"video CursorLocation", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageCursorLocation>();
             // Both coordinates take 4-byte floats here, and 100.5 and -3.25 are exactly
             // representable, so no rounding enters the expected bytes.
             m->x = 100.5;
             m->y = -3.25;
             return YSmartPtr<MDataCoding>(m);
         },
         "001e120000c94222000050c0"},
        {"video NewCursorImage 32-bit cached", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageNewCursorImage>();
             m->image = vkpBitmap(YBitmapFormatBGRA32, 2, 2);
             m->hotSpotX = 1;
             m->hotSpotY = 0;
             m->cacheId = 3;
             m->scale = 2.0;
             return YSmartPtr<MDataCoding>(m);
         },
         "00201c30000410042004362001080f161d242b323940474e555c636a200230004006540000000000000040"},
        {"video NewCursorImage 16-bit uncached", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageNewCursorImage>();
             // cacheId and scale are not set, so the bytes show their defaults: 4001 is a cacheId
             // of -1, and key 5 holds a scale of 1.0. The image is 3 * 1 * 2 = 6 bytes, written
             // with length 0c.
             m->image = vkpBitmap(YBitmapFormatRGB565, 3, 1);
             return YSmartPtr<MDataCoding>(m);
         },
         "00201c1c000610022006360c01080f161d2420003000400154000000000000f03f"},
        {"video UseCachedCursor", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageUseCachedCursor>();
             m->cacheId = 5;
             return YSmartPtr<MDataCoding>(m);
         },
         "0022100a"},
        {"video CursorVisibility", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageCursorVisibility>();
             m->visible = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "00241002"},
        {"video StateChange", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoStateChange>();
             m->resizable = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "00281002"},
        {"video SetScreenSize", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoSetScreenSize>();
             m->width = 1280;
             m->height = 800;
             return YSmartPtr<MDataCoding>(m);
         },
         "002a10801420c00c"},
        {"video RDPReconnectToken", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoRDPReconnectToken>();
             m->token = YData::dataWithBytes("tok", 3);
             return YSmartPtr<MDataCoding>(m);
         },
         "002c1606746f6b"},
        {"video RDPLogonError negative code", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoRDPLogonError>();
             m->code = -2;
             return YSmartPtr<MDataCoding>(m);
         },
         "002e10fcffffff1f"},
        {"video SetDisplayMode", kVKPChannelVideo,
         [] {
             auto m = vkpMake<VKPVideoMessageSetDisplayMode>();
             m->displayId = 1;
             m->modeId = 9;
             m->refreshRate = 60;
             // Width and height go out as one nested object at key 4, six bytes long, with 2560 as
             // 8028 and 1440 as c016.
             m->size = {2560, 1440};
             return YSmartPtr<MDataCoding>(m);
         },
         "003c10022012340000000000004e404c0c00802810c016"},
        // ---- input
        {"input ClientCaps", kVKPChannelInput, [] { return YSmartPtr<MDataCoding>(vkpMake<VKPInputMessageClientCaps>()); },
         "0000"},
        {"input ServerCaps", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageServerCaps>();
             m->flag = 1;
             YSmartPtr<YMutableArray> names = YMutableArray::array();
             names->addObject(vkpString("ctrl-alt-del"));
             names->addObject(vkpString("lock"));
             m->setShortcuts(names);
             // Written in this order under key 6. Apart from 14, the numbers match messages in the
             // input rows, such as 2 for Mouse, 3 for Keyboard and 9 for Shortcut.
             m->acceptedTypes = {2, 3, 4, 5, 14, 7, 9};
             return YSmartPtr<MDataCoding>(m);
         },
         "0002100228186374726c2d616c742d64656c28086c6f636b300430063008300a301c300e3012"},
        {"input ServerCaps without shortcuts", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageServerCaps>();
             m->flag = 1;
             return YSmartPtr<MDataCoding>(m);
         },
         "00021002"},
        {"input Mouse", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageMouse>();
             m->time = 12.5;
             m->x = 640.5;
             m->y = 360;
             m->buttons = 5;
             m->flag = 1;
             m->value6 = 0.5f;
             m->value7 = -1;
             return YSmartPtr<MDataCoding>(m);
         },
         "00041400000000000029402200202044320000b443400a5002620000003f72000080bf"},
        {"input Keyboard with characters", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageKeyboard>();
             m->time = 1;
             m->keysym = 0x61;
             m->characters = vkpString("a");
             m->down = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "000614000000000000f03f20c2013802614002"},
        {"input Keyboard without characters", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageKeyboard>();
             m->time = 2;
             // With no characters set, key 3 disappears, yet the unset down flag is still written
             // as 4000: false and zero scalars are kept, null objects are not.
             m->keysym = 0xff0d;
             return YSmartPtr<MDataCoding>(m);
         },
         "0006140000000000000040209afc074000"},
        {"input Unicode", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageUnicode>();
             m->time = 3;
             // The string length counts UTF-8 bytes, not characters: the accented letter takes
             // two, so five characters give 6 bytes and a length of 0c. The hex escape ends at the
             // letter l because that is not a hex digit.
             m->text = vkpString("h\xc3\xa9llo");
             return YSmartPtr<MDataCoding>(m);
         },
         "0008140000000000000840280c68c3a96c6c6f"},
        {"input Wheel", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageWheel>();
             m->time = 4;
             m->deltaX = 0;
             m->deltaY = -36;
             m->x = 10;
             m->y = 20;
             m->flag = true;
             return YSmartPtr<MDataCoding>(m);
         },
         "000a140000000000001040220000000032000010c24200002041520000a0416002"},
        {"input SetDisplay", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageSetDisplay>();
             m->displayId = 0x10;
             return YSmartPtr<MDataCoding>(m);
         },
         "000e1020"},
        {"input Error observe mode", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageError>();
             m->code = -8;
             m->text = vkpString("Observe mode");
             return YSmartPtr<MDataCoding>(m);
         },
         "001010f0ffffff1f28184f627365727665206d6f6465"},
        {"input Shortcut", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageShortcut>();
             m->name = vkpString("lock");
             return YSmartPtr<MDataCoding>(m);
         },
         "001218086c6f636b"},
        {"input TabletPoint mask 0", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageTabletPoint>();
             m->x = 1;
             m->y = 2;
             m->time = 3;
             // The largest unsigned value fills the full ten-byte varint, nine ff bytes and then
             // 01, and does not shrink to the single 01 that a signed -1 gives.
             m->device4 = UINT64_MAX;
             m->device6 = 6;
             m->device7 = 1;
             m->device8 = 8;
             return YSmartPtr<MDataCoding>(m);
         },
         "0018120000803f220000004034000000000000084040ffffffffffffffffff015000600c7002800110"},
        {"input TabletPoint every group", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageTabletPoint>();
             // A non-zero mask brings in keys 9 to 19; the row above, with mask 0, stops at key 8.
             // The mask itself is written at key 5 as fe05, which is 2 * 383 = 766.
             m->mask = 0x17f;
             m->value9 = 0.9;
             m->value10 = 0.1;
             m->value11 = 1.1;
             m->value12 = -12;
             m->value13 = 1.3;
             m->value14 = 14;
             m->value15 = -15;
             m->value16 = 16;
             m->value17 = 17;
             m->value18 = -18;
             m->value19 = 19;
             return YSmartPtr<MDataCoding>(m);
         },
         "001812000000002200000000340000000000000000400050fe05600070008001009401cdccccccccccec3fa4019a9999999999b93fb4019a9999999999f13fc00117d401cdccccccccccf43fe0011cf0011d800220900222a00223b00226"},
        {"input TabletProximity every group", kVKPChannelInput,
         [] {
             auto m = vkpMake<VKPInputMessageTabletProximity>();
             m->device1 = 1;
             m->time = 2;
             m->device3 = 3;
             m->mask = 0x189;
             m->device5 = 5;
             m->x = 6;
             m->y = 7;
             m->value8 = 8;
             m->value9 = -9;
             m->value10 = 10;
             m->value11 = 11;
             // Five array slots map to keys 12 to 16, and each value equals its key number, so an
             // element in the wrong place would be visible in the bytes.
             for (int i = 0; i < 5; ++i)
                 m->value12to16[i] = static_cast<uint16_t>(12 + i);
             m->value17 = 17;
             m->value18 = 18;
             return YSmartPtr<MDataCoding>(m);
         },
         "001a10022400000000000000403006409206500a620000c040720000e040800110900111a4010000000000002440b4010000000000002640c00118d0011ae0011cf0011e800220900222a00224"},
        // ---- sound
        {"sound ClientHello", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageClientHello>();
             m->version = 2;
             return YSmartPtr<MDataCoding>(m);
         },
         "00001004"},
        {"sound ServerFormats", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageServerFormats>();
             m->version = 2;
             YSmartPtr<YMutableMediaType> opus = YMutableMediaType::audioType(kYMediaTypeOpus);
             // Channels are set before the sample rate, but the bytes hold the rate first, at key
             // 18, and the channels at key 19: attributes are written by key, not in the order
             // they were set.
             opus->setIntAttribute(kYMediaTypeChannels, 2);
             opus->setIntAttribute(kYMediaTypeSampleRate, 48000);
             // The array is used without being assigned, so the message's constructor has to
             // create it. Each format becomes one nested object under a repeated key 2, and an
             // empty array, as in the next row, writes nothing.
             m->formats->addObject(opus);
             m->formats->addObject(YMediaType::pcmType(1, 44100, 16));
             m->acceptedTypes = {8};
             return YSmartPtr<MDataCoding>(m);
         },
         "000210042c1e000210a4112c10a00280ee05b002042c24000210d00f2c16a00288b105b00202c002203010"},
        {"sound ServerFormats without formats", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageServerFormats>();
             m->version = 2;
             return YSmartPtr<MDataCoding>(m);
         },
         "00021004"},
        {"sound ClientFormats", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageClientFormats>();
             m->value1 = 7;
             m->formats->addObject(YMediaType::pcmType(2, 48000, 16));
             return YSmartPtr<MDataCoding>(m);
         },
         "0004100e2c24000210d00f2c16a00280ee05b00204c00220"},
        {"sound Sample with codec", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageSample>();
             m->formatIndex = 1;
             m->sample = YMediaSample::sampleWithBytes(nullptr, "\x01\x02\x03", 3, 0, nullptr, 0.02);
             m->encodingTime = 350;
             m->codec = vkpString("opus");
             return YSmartPtr<MDataCoding>(m);
         },
         "000610022c200010147b14ae47e17a943f360601020330bc0548086f707573"},
        {"sound Sample without codec", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageSample>();
             m->sample = YMediaSample::sampleWithBytes(nullptr, "\x00\x00", 2, 0, nullptr, 0);
             return YSmartPtr<MDataCoding>(m);
         },
         "000610002c1e0010140000000000000000360400003000"},
        {"sound SampleAck", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageSampleAck>();
             m->time = 0.5;
             // A value large enough to need a four-byte varint: doubled to 6000000, it is written
             // as 809bee02.
             m->buffered = 3000000;
             return YSmartPtr<MDataCoding>(m);
         },
         "000814000000000000e03f20809bee02"},
        {"sound Training with payload", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageTraining>();
             m->value = -5;
             m->payload = YData::dataWithBytes("ab", 2);
             return YSmartPtr<MDataCoding>(m);
         },
         "000a100926046162"},
        {"sound TrainingAck", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageTrainingAck>();
             m->value1 = 1;
             m->value2 = -1;
             return YSmartPtr<MDataCoding>(m);
         },
         "000c10022001"},
        {"sound Error", kVKPChannelSound,
         [] {
             auto m = vkpMake<VKPSoundMessageError>();
             // In this message the code is a signed integer, so -1 is the single byte 01, unlike
             // the five-byte form in the video and input errors.
             m->code = -1;
             m->text = vkpString("Failed to start audio");
             return YSmartPtr<MDataCoding>(m);
         },
         "000e1001282a4661696c656420746f20737461727420617564696f"},
        {"sound Reinit", kVKPChannelSound, [] { return YSmartPtr<MDataCoding>(vkpMake<VKPSoundMessageReinit>()); },
         "0010"},
        // ---- clipboard
        {"clipboard ServerCaps one capability", kVKPChannelClipboard,
         [] {
             auto m = vkpMake<VKPClipboardMessageServerCaps>();
             // The entry is written as its name at key 1 and its value at key 2. With a single
             // capability the bytes cannot depend on the order in which the dictionary is walked.
             m->capabilities->setObjectForKey(YNumber::falseNumber(), vkpString("files"));
             return YSmartPtr<MDataCoding>(m);
         },
         "0002180a66696c65732000"},
        {"clipboard ClientCaps empty", kVKPChannelClipboard,
         [] { return YSmartPtr<MDataCoding>(vkpMake<VKPClipboardMessageClientCaps>()); }, "0000"},
        {"clipboard Promises one promised type", kVKPChannelClipboard,
         [] {
             auto m = vkpMake<VKPClipboardMessagePromises>();
             m->transaction = 1;
             // The promised type has no data, yet its data key is still written with length zero,
             // as 1600 after the type name.
             m->clipboard = vkpClipboard({{"public.utf8-plain-text", nullptr}});
             return YSmartPtr<MDataCoding>(m);
         },
         "000410022c34082c7075626c69632e757466382d706c61696e2d746578741600"},
        {"clipboard DataRequest no types", kVKPChannelClipboard,
         [] {
             auto m = vkpMake<VKPClipboardMessageDataRequest>();
             // The clipboard is left at its default and still appears as an empty nested object,
             // 2c00, unlike the null strings above, which vanish with their key.
             m->transaction = 7;
             return YSmartPtr<MDataCoding>(m);
         },
         "0006100e2c00"},
        {"clipboard Data", kVKPChannelClipboard,
         [] {
             auto m = vkpMake<VKPClipboardMessageData>();
             // The highest 32-bit transaction number stays unsigned and takes five bytes,
             // feffffff1f.
             m->transaction = 0xFFFFFFFF;
             m->clipboard = vkpClipboard({{"public.utf8-plain-text", "hello"}});
             return YSmartPtr<MDataCoding>(m);
         },
         "000810feffffff1f2c3e082c7075626c69632e757466382d706c61696e2d74657874160a68656c6c6f"},
        {"clipboard Status", kVKPChannelClipboard,
         [] {
             auto m = vkpMake<VKPClipboardMessageStatus>();
             m->transaction = 3;
             m->status = 6;
             return YSmartPtr<MDataCoding>(m);
         },
         "000a1006200c"},
    };
    return rows;
}
