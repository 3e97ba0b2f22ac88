#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YMediaType.h"

// One way of producing an offered sound format: the type the audio source delivers, the type the
// PCM converter makes of it (or none) and the type the encoder makes (or none). Immutable.
Y_STATICS(VKPSoundPipeInfo);

class VKPSoundPipeInfo final : public YInherits<YObject, VKPSoundPipeInfo_statics::typeNameVal> {
public:
    VKPSoundPipeInfo(YMediaType* input, YMediaType* converted, YMediaType* encoded)
        : m_input(input), m_converted(converted), m_encoded(encoded) {}

    YMediaType* inputType() const { return m_input.get(); }
    YMediaType* convertedType() const { return m_converted.get(); }
    YMediaType* encodedType() const { return m_encoded.get(); }
    // The encoded type, else the converted one, else the input.
    YMediaType* finalType() const {
        return m_encoded ? m_encoded.get() : m_converted ? m_converted.get() : m_input.get();
    }

private:
    YSmartPtr<YMediaType> m_input;
    YSmartPtr<YMediaType> m_converted;
    YSmartPtr<YMediaType> m_encoded;
};
