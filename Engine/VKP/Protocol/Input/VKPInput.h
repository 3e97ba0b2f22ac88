#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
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

#define VKP_INPUT_MESSAGE_CLASS(Name, Base, Type)                                       \
    Y_STATICS(Name);                                                                    \
    class Name final : public Base {                                                    \
    public:                                                                             \
        static constexpr uint8_t kType = Type;                                          \
        Name();                                                                         \
        ~Name() override;                                                               \
        Name(const Name&) = delete;                                                     \
        Name& operator=(const Name&) = delete;                                          \
        [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;         \
        [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

#define VKP_COMMA ,
#define VKP_INPUT_BASE(Name) YInherits<VKPInputMessage, Name##_statics::typeNameVal>

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageClientCaps, VKP_INPUT_BASE(VKPInputMessageClientCaps), 0)
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageServerCaps, VKP_INPUT_BASE(VKPInputMessageServerCaps), 1)
    YMutableArray* shortcuts() const { return m_shortcuts.get(); }
    // Keeps a copy of the YString elements (null empties the list).
    void setShortcuts(YArray* shortcuts);

    uint8_t flag = 0;  // the agent sends 1
    std::vector<int64_t> acceptedTypes;

private:
    YSmartPtr<YMutableArray> m_shortcuts;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageMouse, VKP_INPUT_BASE(VKPInputMessageMouse), 2)
    double time = 0;
    double x = 0;
    double y = 0;
    uint32_t buttons = 0;  // bits of the buttons held after the event
    uint8_t flag = 0;      // keys 5 to 7 go to the injection unchanged
    float value6 = 0;
    float value7 = 0;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageKeyboard, VKP_INPUT_BASE(VKPInputMessageKeyboard), 3)
    double time = 0;
    int32_t keysym = 0;
    YSmartPtr<YString> characters;
    bool down = false;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageUnicode, VKP_INPUT_BASE(VKPInputMessageUnicode), 4)
    double time = 0;
    YSmartPtr<YString> text;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageWheel, VKP_INPUT_BASE(VKPInputMessageWheel), 5)
    double time = 0;
    float deltaX = 0;
    float deltaY = 0;
    double x = 0;
    double y = 0;
    bool flag = false;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageSetDisplay, VKP_INPUT_BASE(VKPInputMessageSetDisplay), 7)
    uint32_t displayId = 0;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageError,
                        YInheritsImplements1<YObject VKP_COMMA MDataCoding VKP_COMMA VKPInputMessageError_statics::typeNameVal>,
                        8)
    // The text (the class name without one).
    YSmartPtr<YString> description() override;
    int32_t code = 0;
    YSmartPtr<YString> text;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageShortcut, VKP_INPUT_BASE(VKPInputMessageShortcut), 9)
    YSmartPtr<YString> name;
};

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageTabletPoint, VKP_INPUT_BASE(VKPInputMessageTabletPoint), 12)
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

VKP_INPUT_MESSAGE_CLASS(VKPInputMessageTabletProximity, VKP_INPUT_BASE(VKPInputMessageTabletProximity), 13)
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

#undef VKP_INPUT_MESSAGE_CLASS
#undef VKP_INPUT_BASE
#undef VKP_COMMA
