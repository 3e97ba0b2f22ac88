#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YSpareBlocks.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YBinaryDecoder;

// Opens the declaration of a channel message class: its statics, the type number of key 0, the
// defaulted constructor, no copies, the two MDataCoding operations and the field writer and
// reader they run (VKPMessageCodingPrivate.h), and decodeNew, a new message read from a parsed
// binary record, which the channels' type tables call. The caller adds the fields and closes the
// class.
// Base is the class's base, e.g. YInherits<VKPVideoMessage, ...>. Messages live for one payload
// and are made and released at the rate messages arrive: their blocks are per-thread spares
// (foundation/YSpareBlocks.h).
#define VKP_MESSAGE_CLASS(Name, Base, Type)                                                     \
    Y_STATICS(Name);                                                                            \
    class Name final : public Base {                                                            \
    public:                                                                                     \
        static constexpr uint8_t kType = Type;                                                  \
        Name();                                                                                 \
        ~Name() override;                                                                       \
        Name(const Name&) = delete;                                                             \
        Name& operator=(const Name&) = delete;                                                  \
        static void* operator new(size_t size) { return ySpareBlockTake(size); }                \
        static void operator delete(void* block, size_t size) { ySpareBlockGive(block, size); } \
        [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;                  \
        [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;                    \
        template <class Encoder>                                                                \
        [[nodiscard]] YResult encodeFields(Encoder* encoder);                                   \
        template <class Decoder>                                                                \
        [[nodiscard]] YResult decodeFields(Decoder* decoder);                                   \
        [[nodiscard]] static YResult decodeNew(YBinaryDecoder* decoder, YSmartPtr<MDataCoding>* out);

// Base of a class under a channel base name (VKPVideoMessage, VKPInputMessage, ...), and of one
// without.
#define VKP_MESSAGE_UNDER(ChannelBase, Name) YInherits<ChannelBase, Name##_statics::typeNameVal>
#define VKP_MESSAGE_PLAIN(Name) YInheritsImplements1<YObject, MDataCoding, Name##_statics::typeNameVal>
