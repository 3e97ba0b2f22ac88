#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "modules/BinaryCoder/MDataCoding.h"

// Opens the declaration of a channel message class: its statics, the type number of key 0, the
// defaulted constructor, no copies and the two MDataCoding operations. The caller adds the fields
// and closes the class. Base is the class's base, e.g. YInherits<VKPVideoMessage, ...>.
#define VKP_MESSAGE_CLASS(Name, Base, Type)                                            \
    Y_STATICS(Name);                                                                   \
    class Name final : public Base {                                                   \
    public:                                                                            \
        static constexpr uint8_t kType = Type;                                         \
        Name();                                                                        \
        ~Name() override;                                                              \
        Name(const Name&) = delete;                                                    \
        Name& operator=(const Name&) = delete;                                         \
        [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;        \
        [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

// Base of a class under a channel base name (VKPVideoMessage, VKPInputMessage, ...), and of one
// without.
#define VKP_MESSAGE_UNDER(ChannelBase, Name) YInherits<ChannelBase, Name##_statics::typeNameVal>
#define VKP_MESSAGE_PLAIN(Name) YInheritsImplements1<YObject, MDataCoding, Name##_statics::typeNameVal>
