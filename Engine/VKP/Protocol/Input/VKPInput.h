#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "Engine/VKP/Protocol/VKPMessageClass.h"
#include "modules/BinaryCoder/MDataCoding.h"

// Messages of the input channel, on the coding rules of the video channel's (VKPVideo.h): key 0
// the type as u8, fields by key and occurrence, repeated keys as lists, optional keys read only
// when present. Positions and wheel deltas travel as f32; time stamps as f64.
//
// | type | class                          | keys                                                   |
// |------|--------------------------------|--------------------------------------------------------|
// | 0    | VKPInputMessageClientCaps      | key 0 only                                             |
// | 1    | VKPInputMessageServerCaps      | 1 u8, 2* shortcut names, 3* accepted types i64         |
// | 2    | VKPInputMessageMouse           | 1 time, 2 x, 3 y, 4 buttons u32, 5 u8, 6, 7 f32        |
// | 3    | VKPInputMessageKeyboard        | 1 time, 2 keysym i32, 3 characters (optional), 4 down  |
// | 4    | VKPInputMessageUnicode         | 1 time, 2 text                                         |
// | 5    | VKPInputMessageWheel           | 1 time, 2 dx, 3 dy, 4 x, 5 y, 6 u8 (optional, false)   |
// | 7    | VKPInputMessageSetDisplay      | 1 display id u32                                       |
// | 8    | VKPInputMessageError           | 1 code u32 (two's complement), 2 text (optional)       |
// | 9    | VKPInputMessageShortcut        | 1 name                                                 |
// | 12   | VKPInputMessageTabletPoint     | 1-8 always, 9-19 by the mask of key 5                  |
// | 13   | VKPInputMessageTabletProximity | 1-5 always, 6-18 by the mask of key 4                  |
//
// Tablet masks: the writer writes the groups of the set bits; the reader reads every optional key
// that is present, whatever the mask says, and absent ones keep 0. Messages are plain values used
// by one thread.

// Base of every input class but the error; carries nothing.
Y_STATICS(VKPInputMessage);

class VKPInputMessage : public YInheritsImplements1<YObject, MDataCoding, VKPInputMessage_statics::typeNameVal> {
protected:
    VKPInputMessage() = default;
};



VKP_MESSAGE_CLASS(VKPInputMessageClientCaps, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageClientCaps), 0)
};

VKP_MESSAGE_CLASS(VKPInputMessageServerCaps, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageServerCaps), 1)
    YMutableArray* shortcuts() const { return m_shortcuts.get(); }
    // Keeps a copy of the YString elements (null empties the list).
    void setShortcuts(YArray* shortcuts);

    uint8_t flag = 0;  // the agent sends 1
    std::vector<int64_t> acceptedTypes;

private:
    YSmartPtr<YMutableArray> m_shortcuts;
};

VKP_MESSAGE_CLASS(VKPInputMessageMouse, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageMouse), 2)
    double time = 0;
    double x = 0;
    double y = 0;
    uint32_t buttons = 0;  // bits of the buttons held after the event
    uint8_t flag = 0;      // keys 5 to 7 go to the injection unchanged
    float value6 = 0;
    float value7 = 0;
};

VKP_MESSAGE_CLASS(VKPInputMessageKeyboard, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageKeyboard), 3)
    double time = 0;
    int32_t keysym = 0;
    YSmartPtr<YString> characters;
    bool down = false;
};

VKP_MESSAGE_CLASS(VKPInputMessageUnicode, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageUnicode), 4)
    double time = 0;
    YSmartPtr<YString> text;
};

VKP_MESSAGE_CLASS(VKPInputMessageWheel, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageWheel), 5)
    double time = 0;
    float deltaX = 0;
    float deltaY = 0;
    double x = 0;
    double y = 0;
    bool flag = false;
};

VKP_MESSAGE_CLASS(VKPInputMessageSetDisplay, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageSetDisplay), 7)
    uint32_t displayId = 0;
};

VKP_MESSAGE_CLASS(VKPInputMessageError, VKP_MESSAGE_PLAIN(VKPInputMessageError), 8)
    // The text (the class name without one).
    YSmartPtr<YString> description() override;
    int32_t code = 0;
    YSmartPtr<YString> text;
};

VKP_MESSAGE_CLASS(VKPInputMessageShortcut, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageShortcut), 9)
    YSmartPtr<YString> name;
};

VKP_MESSAGE_CLASS(VKPInputMessageTabletPoint, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageTabletPoint), 12)
    double x = 0;
    double y = 0;
    double time = 0;
    uint64_t device4 = 0;
    uint32_t mask = 0;
    uint16_t device6 = 0;
    uint8_t device7 = 0;
    uint16_t device8 = 0;
    double value9 = 0;    // mask 0x08
    double value10 = 0;   // mask 0x10
    double value11 = 0;   // mask 0x04
    int16_t value12 = 0;  // mask 0x40
    double value13 = 0;   // mask 0x20
    int32_t value14 = 0;  // mask 0x01, with 15
    int32_t value15 = 0;
    int32_t value16 = 0;  // mask 0x02
    int16_t value17 = 0;  // mask 0x100, with 18 and 19
    int16_t value18 = 0;
    int16_t value19 = 0;
};

VKP_MESSAGE_CLASS(VKPInputMessageTabletProximity, VKP_MESSAGE_UNDER(VKPInputMessage, VKPInputMessageTabletProximity), 13)
    uint8_t device1 = 0;
    double time = 0;
    uint64_t device3 = 0;
    uint32_t mask = 0;
    uint16_t device5 = 0;
    double x = 0;  // mask 0x80, with y
    double y = 0;
    int32_t value8 = 0;  // mask 0x01, with 9
    int32_t value9 = 0;
    double value10 = 0;  // mask 0x08, with 11
    double value11 = 0;
    uint16_t value12to16[5] = {};  // mask 0x100, with 17 and 18
    uint32_t value17 = 0;
    uint64_t value18 = 0;
};

