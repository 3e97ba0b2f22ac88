#pragma once

#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "Engine/VKP/Protocol/VKPMessageClass.h"
#include "modules/BinaryCoder/MDataCoding.h"

class VKClipboard;

// Messages of the clipboard channel (both directions), on the coding rules of VKPVideo.h.
//
// | type | class                          | keys                                             |
// |------|--------------------------------|--------------------------------------------------|
// | 0    | VKPClipboardMessageClientCaps  | 1* capability name (string), 2* value (object)   |
// | 1    | VKPClipboardMessageServerCaps  | as 0                                             |
// | 2    | VKPClipboardMessagePromises    | 1 transaction u32, 2 clipboard items (nested)    |
// | 3    | VKPClipboardMessageDataRequest | as 2                                             |
// | 4    | VKPClipboardMessageData        | as 2                                             |
// | 5    | VKPClipboardMessageStatus      | 1 transaction u32, 2 status u8                   |
//
// Capability dictionary: name i pairs with value i, written in the dictionary's enumeration order;
// unequal counts answer -1, a null value -9. Clipboard items: 0* type identifier (string), 1* data
// (bytes, empty for a type without data), paired by occurrence, in the clipboard's type order; a
// missing data occurrence answers -9. Read back, an empty data run is a type without data and the
// type order is that of the dictionary the clipboard is rebuilt from.
//
// Messages are plain values used by one thread.
Y_STATICS(VKPClipboardMessage);

class VKPClipboardMessage
    : public YInheritsImplements1<YObject, MDataCoding, VKPClipboardMessage_statics::typeNameVal> {
public:
    // The item record under key, written in place (each payload copied once, into the message);
    // nothing is written when an item cannot be. A null clipboard writes an empty record.
    [[nodiscard]] static YResult encodeItems(MDataEncoder* encoder, VKClipboard* clipboard, int32_t key);
    // Always installs a new clipboard in *out first, so a failed read leaves an empty one.
    [[nodiscard]] static YResult decodeItems(MDataDecoder* decoder, YSmartPtr<VKClipboard>* out, int32_t key);
    // The capability dictionary under keys 1 and 2.
    [[nodiscard]] static YResult encodeCapabilities(MDataEncoder* encoder, YDictionary* capabilities);
    [[nodiscard]] static YResult decodeCapabilities(MDataDecoder* decoder, YSmartPtr<YMutableDictionary>* out);

protected:
    VKPClipboardMessage() = default;
};


#define VKP_CLIPBOARD_CAPS_FIELDS YSmartPtr<YMutableDictionary> capabilities;
#define VKP_CLIPBOARD_TRANSACTION_FIELDS \
    uint32_t transaction = 0;            \
    YSmartPtr<VKClipboard> clipboard;

VKP_MESSAGE_CLASS(VKPClipboardMessageClientCaps, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessageClientCaps), 0)
    VKP_CLIPBOARD_CAPS_FIELDS
};
VKP_MESSAGE_CLASS(VKPClipboardMessageServerCaps, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessageServerCaps), 1)
    VKP_CLIPBOARD_CAPS_FIELDS
};
VKP_MESSAGE_CLASS(VKPClipboardMessagePromises, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessagePromises), 2)
    VKP_CLIPBOARD_TRANSACTION_FIELDS
};
VKP_MESSAGE_CLASS(VKPClipboardMessageDataRequest, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessageDataRequest), 3)
    VKP_CLIPBOARD_TRANSACTION_FIELDS
};
VKP_MESSAGE_CLASS(VKPClipboardMessageData, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessageData), 4)
    VKP_CLIPBOARD_TRANSACTION_FIELDS
};
VKP_MESSAGE_CLASS(VKPClipboardMessageStatus, VKP_MESSAGE_UNDER(VKPClipboardMessage, VKPClipboardMessageStatus), 5)
    uint32_t transaction = 0;
    uint8_t status = 0;  // 0 taken, 1 not set, 2 failed, 6 data not readable
};

#undef VKP_CLIPBOARD_CAPS_FIELDS
#undef VKP_CLIPBOARD_TRANSACTION_FIELDS
