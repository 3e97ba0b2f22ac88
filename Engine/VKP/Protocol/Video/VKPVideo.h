#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "Engine/VKP/Protocol/VKPMessageClass.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YBitmap;
class YMediaSample;
class YMediaType;
class YSampleWindowList;

// Messages of the video channel. Each is one record of the tagged coding (YBinaryEncoder.h) whose
// key 0 is the type (u8); fields are read by key and occurrence, so their order on the wire does
// not matter to a reader, and writers keep the order of the tables below. Repeated keys are lists;
// fields marked optional are read only when their key is present and otherwise keep the default.
//
// | type | class                           | keys (kind; default when optional)                      |
// |------|---------------------------------|---------------------------------------------------------|
// | 0    | VKPVideoMessageClientHello      | 1 version i64                                           |
// | 1    | VKPVideoMessageServerInfo       | 1 version i64, 2* formats, 3* features, 4* types (i64)  |
// | 2    | VKPVideoMessageClientInfo       | 1* formats, 2-5 i32, 6* features, 7 cache i64,          |
// |      |                                 | opt. pairs 8-9, 10-11, 12-13 (i32)                      |
// | 3    | VKPVideoMessageDisplayInfo      | 1 main id u32, 2, 3 Rect, 4* Display, 5 i8, 6 i8 = 0    |
// | 4    | VKPVideoMessageStartVideo       | 1 u32, 2 Rect, 3 Size, 4 mode i64 (-1), 5* formats,     |
// |      |                                 | groups 6-9, 10-13, 14-15 (i32), each read when present |
// | 5    | stop video                      | key 0 only                                              |
// | 6    | VKPVideoMessageMediaType        | 1 subtype i64, 2 YMediaType record                      |
// | 7    | VKPVideoMessageFrameData        | 1 subtype u32, 2 u32 = 0, 3 YMediaSample record,        |
// |      |                                 | 4 ack u8, statistics 5-12 (optional)                    |
// | 8    | VKPVideoMessageFrameAck         | 1, 2, 3 f64                                             |
// | 9    | VKPVideoMessageError            | 1 code u32 (two's complement), 2 text (optional)        |
// | 11   | VKPVideoMessageWindowList       | 1 YSampleWindowList record                              |
// | 12   | VKPVideoLockScreen              | 1 action u8, 2 text (optional)                          |
// | 13   | VKPVideoLockScreenStatus        | 1 locked u8, 2 available u8                             |
// | 14   | VKPVideoMessageFrameMarker      | 1 marker i64 (0 or 1)                                   |
// | 15   | VKPVideoMessageCursorLocation   | 1 x f32, 2 y f32                                        |
// | 16   | VKPVideoMessageNewCursorImage   | 1 Bitmap, 2, 3 hot spot i32, 4 cache id i32 (-1),       |
// |      |                                 | 5 scale f64 (1.0)                                       |
// | 17   | VKPVideoMessageUseCachedCursor  | 1 cache id i32                                          |
// | 18   | VKPVideoMessageCursorVisibility | 1 visible u8                                            |
// | 20   | VKPVideoStateChange             | 1 resizable u8                                          |
// | 21   | VKPVideoSetScreenSize           | 1 width i64, 2 height i64                               |
// | 22   | VKPVideoRDPReconnectToken       | 1 token bytes                                           |
// | 23   | VKPVideoRDPLogonError           | 1 code u32                                              |
// | 30   | VKPVideoMessageSetDisplayMode   | 1 display u32, 2 mode u32, 3 refresh f64, 4 Size        |
//
// Nested records: Rect {0 x, 1 y, 2 width, 3 height} and Size {0 width, 1 height}, all i32 and
// mandatory (held as 64-bit, truncated on writing); Bitmap {0 width i32, 1 height i32, 2 format
// i32, 3 pixels bytes}: rows top to bottom, each width x bytes-per-pixel of the format, no padding.
// Display {0 id u32, 1, 2 Rect, 3 current mode u32, 4* Mode}; Mode {0 id u32, 1, 2 Size, 3 scale
// f64, 4 refresh f64 (0), 5 bpp u32 (0), 6 interlaced u8 (false)}.
//
// A missing mandatory key, or one of another kind, answers -9; fields read before a failure keep
// their new values. Messages are plain values used by one thread.

// The shared record writers and readers, and the base of the classes that answer VKPVideoMessage.
Y_STATICS(VKPVideoMessage);

class VKPVideoMessage : public YInheritsImplements1<YObject, MDataCoding, VKPVideoMessage_statics::typeNameVal> {
public:
    // Stores the nested record even when an inner write failed; answers the result of storing it.
    [[nodiscard]] static YResult encodeRect(MDataEncoder* encoder, int32_t key, YIntRect rect);
    [[nodiscard]] static YResult encodeSize(YIntSize size, MDataEncoder* encoder, int32_t key);
    // Occurrence `index` of key; the out value is filled only when every key was read.
    [[nodiscard]] static YResult decodeRect(YIntRect* out, MDataDecoder* decoder, int32_t key, uint32_t index = 0);
    [[nodiscard]] static YResult decodeSize(YIntSize* out, MDataDecoder* decoder, int32_t key, uint32_t index = 0);
    // Stored only when all four writes succeeded; -1 for a null bitmap.
    [[nodiscard]] static YResult encodeBitmap(MDataEncoder* encoder, YBitmap* bitmap, int32_t key);
    // A new memory bitmap of the record's format and size holding a copy of the rows. -1 for a
    // negative size or fewer pixel bytes than height x width x bytes per pixel (overflow-safe);
    // *out is untouched on failure.
    [[nodiscard]] static YResult decodeBitmap(MDataDecoder* decoder, YSmartPtr<YBitmap>* out, int32_t key);

protected:
    VKPVideoMessage() = default;
};



VKP_MESSAGE_CLASS(VKPVideoMessageClientHello, VKP_MESSAGE_PLAIN(VKPVideoMessageClientHello), 0)
    int64_t version = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageServerInfo, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageServerInfo), 1)
    int64_t version = 0;
    std::vector<int64_t> formats;
    std::vector<int64_t> features;
    std::vector<int64_t> acceptedTypes;
};

VKP_MESSAGE_CLASS(VKPVideoMessageClientInfo, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageClientInfo), 2)
    std::vector<int64_t> formats;
    int32_t value2 = 0;  // keys 2, 3: carried, not used
    int32_t value3 = 0;
    int64_t maxH264Width = 0;
    int64_t maxH264Height = 0;
    std::vector<int64_t> features;  // 2 no hardware H.264, 3 no hardware HEVC, 4 no cursor messages
    int64_t cursorCacheSize = 0;    // 0 or less: no cache
    int32_t value8 = 0;             // keys 8, 9: carried, not used
    int32_t value9 = 0;
    int64_t maxHEVCWidth = 0;
    int64_t maxHEVCHeight = 0;
    int64_t value12 = 0;  // keys 12, 13: carried, not used
    int64_t value13 = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageDisplayInfo, VKP_MESSAGE_PLAIN(VKPVideoMessageDisplayInfo), 3)
    // Replaces the display list with the VKDisplayInfo elements of displays (null empties it).
    void setDisplays(YArray* displays);
    YMutableArray* displays() const { return m_displays.get(); }

    uint32_t mainDisplayId = 0;
    YIntRect physicalBounds{};
    YIntRect logicalBounds{};
    uint8_t noDisplayManager = 0;  // 1: no display manager, no displays

private:
    YSmartPtr<YMutableArray> m_displays;
};

VKP_MESSAGE_CLASS(VKPVideoMessageStartVideo, VKP_MESSAGE_PLAIN(VKPVideoMessageStartVideo), 4)
    VKPVideoMessageStartVideo(uint32_t displayId,
                              int64_t destinationWidth,
                              int64_t destinationHeight,
                              int64_t videoMode,
                              std::vector<int64_t> formats,
                              YIntRect sourceRect,
                              int32_t value6,
                              int32_t value7,
                              int64_t h264Width,
                              int64_t h264Height,
                              int32_t value10,
                              int32_t value11,
                              int64_t hevcWidth,
                              int64_t hevcHeight,
                              int64_t h264MacroblockLimit,
                              int64_t hevcMacroblockLimit);

    uint32_t displayId = 0;
    YIntRect sourceRect{};        // logical coordinates
    YIntSize destinationSize{};   // physical pixels
    int64_t videoMode = -1;       // 0 smooth video, 2 screen codec at best quality, else normal
    std::vector<int64_t> formats; // empty: every format of ClientInfo
    int32_t value6 = 0;           // keys 6, 7: carried, not used
    int32_t value7 = 0;
    int64_t h264Width = 0;  // used when both are at least 1
    int64_t h264Height = 0;
    int32_t value10 = 0;  // keys 10, 11: carried, not used
    int32_t value11 = 0;
    int64_t hevcWidth = 0;
    int64_t hevcHeight = 0;
    // Macroblock limits of the H.264 and HEVC encoders (keys 14, 15); 0: width x height / 256.
    int64_t h264MacroblockLimit = 0;
    int64_t hevcMacroblockLimit = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageMediaType, VKP_MESSAGE_PLAIN(VKPVideoMessageMediaType), 6)
    int64_t subtype = 0;  // key 1, informative
    YSmartPtr<YMediaType> mediaType;
};

VKP_MESSAGE_CLASS(VKPVideoMessageFrameData, VKP_MESSAGE_PLAIN(VKPVideoMessageFrameData), 7)
    uint32_t subtype = 0;  // key 1, informative
    uint32_t value2 = 0;   // key 2, always 0
    YSmartPtr<YMediaSample> sample;  // decoded into a YMutableMediaSample
    bool ackRequested = false;
    // Keys 5 to 12 are written only with statistics; decoding sets it when any of them is present.
    bool hasStatistics = false;
    int64_t latency = 0;       // microseconds
    int64_t encodingTime = 0;  // microseconds
    bool hasQuality = false;
    double quality = 0;  // 0 to 1
    YSmartPtr<YString> encoderName;
    int64_t encoderParameter = 0;
    YSmartPtr<YString> sourceName;
    bool hasBitRate = false;
    int64_t bitRate = 0;
    int64_t totalLatency = 0;  // microseconds
};

VKP_MESSAGE_CLASS(VKPVideoMessageFrameAck, VKP_MESSAGE_PLAIN(VKPVideoMessageFrameAck), 8)
    double value1 = 0;  // the viewer's timing values, carried, not used
    double value2 = 0;
    double value3 = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageError, VKP_MESSAGE_PLAIN(VKPVideoMessageError), 9)
    // The text (the class name without one).
    YSmartPtr<YString> description() override;
    int32_t code = 0;
    YSmartPtr<YString> text;
};

VKP_MESSAGE_CLASS(VKPVideoMessageWindowList, VKP_MESSAGE_PLAIN(VKPVideoMessageWindowList), 11)
    YSmartPtr<YSampleWindowList> windowList;
};

VKP_MESSAGE_CLASS(VKPVideoLockScreen, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoLockScreen), 12)
    uint8_t action = 0;  // 1 locks, anything else unlocks
    YSmartPtr<YString> text;
};

VKP_MESSAGE_CLASS(VKPVideoLockScreenStatus, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoLockScreenStatus), 13)
    uint8_t locked = 0;
    bool available = false;
};

VKP_MESSAGE_CLASS(VKPVideoMessageFrameMarker, VKP_MESSAGE_PLAIN(VKPVideoMessageFrameMarker), 14)
    bool marker = false;  // true opens, false closes a group of frames
};

VKP_MESSAGE_CLASS(VKPVideoMessageCursorLocation, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageCursorLocation), 15)
    double x = 0;  // travel as f32
    double y = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageNewCursorImage, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageNewCursorImage), 16)
    YSmartPtr<YBitmap> image;
    int64_t hotSpotX = 0;
    int64_t hotSpotY = 0;
    int64_t cacheId = -1;  // -1: not to be cached
    double scale = 1.0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageUseCachedCursor, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageUseCachedCursor), 17)
    int64_t cacheId = 0;
};

VKP_MESSAGE_CLASS(VKPVideoMessageCursorVisibility, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoMessageCursorVisibility), 18)
    bool visible = false;
};

VKP_MESSAGE_CLASS(VKPVideoStateChange, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoStateChange), 20)
    bool resizable = false;
};

VKP_MESSAGE_CLASS(VKPVideoSetScreenSize, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoSetScreenSize), 21)
    int64_t width = 0;
    int64_t height = 0;
};

VKP_MESSAGE_CLASS(VKPVideoRDPReconnectToken, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoRDPReconnectToken), 22)
    YSmartPtr<YData> token;
};

VKP_MESSAGE_CLASS(VKPVideoRDPLogonError, VKP_MESSAGE_UNDER(VKPVideoMessage, VKPVideoRDPLogonError), 23)
    int32_t code = 0;  // travels as u32
};

VKP_MESSAGE_CLASS(VKPVideoMessageSetDisplayMode, VKP_MESSAGE_PLAIN(VKPVideoMessageSetDisplayMode), 30)
    uint32_t displayId = 0;
    uint32_t modeId = 0;
    double refreshRate = 0;
    YIntSize size{};
};

