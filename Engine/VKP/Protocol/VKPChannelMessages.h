#pragma once

#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

// The type tables of the video, input, clipboard and sound channels: from a payload (one message as the
// channel carries it inside its length prefix) to a message object and back.
enum VKPChannelKind : int32_t {
    kVKPChannelVideo = 0,
    kVKPChannelInput = 1,
    kVKPChannelClipboard = 2,
    kVKPChannelSound = 3,
};

// "video", "input", "clipboard", "sound"; false for anything else.
bool vkpChannelKindFromName(const char* name, VKPChannelKind* out);

// A new message of that channel and type with its defaults; null for a type the channel does not
// have. Video type 5 (stop video) is a message of key 0 alone.
YSmartPtr<MDataCoding> vkpNewChannelMessage(VKPChannelKind channel, uint8_t type);

// Parses the payload once, reads key 0 as u8, builds the class and reads it. -1 for a malformed
// record or an unknown type, -9 without key 0, else the message's own code.
[[nodiscard]] YResult vkpDecodeChannelMessage(VKPChannelKind channel,
                                              const void* bytes,
                                              uint64_t length,
                                              YSmartPtr<MDataCoding>* out);

// The message's record in a new data.
[[nodiscard]] YResult vkpEncodeChannelMessage(MDataCoding* message, YSmartPtr<YMutableData>* out);
