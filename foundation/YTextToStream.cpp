/*
 * Writes text to an output stream as UTF-8. UTF-16 input from strings and single characters goes
 * through appendBuffer, which converts it in steps on a stack buffer, while C strings pass their
 * bytes on unconverted. A stream must be set before text is written. No half of a surrogate pair
 * is kept between calls, so both halves must arrive in the same call.
 */
#include "foundation/YTextToStream.h"

#include <cstring>

#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YUnicode.h"

static_assert(YTextToStream::kUnitsPerStep * 6 <= YTextToStream::kStepBufferBytes,
              "a step's bytes must fit its buffer");

YSmartPtr<YTextToStream> YTextToStream::textToStream(YSmartPtr<YOutputStream> stream) {
    // A null stream is accepted here; later writes then answer kYResultNotReady until setStream
    // supplies one.
    YSmartPtr<YTextToStream> sink(new YTextToStream());
    (void)sink->setStream(stream);
    return sink;
}

YResult YTextToStream::setStream(YSmartPtr<YOutputStream> stream) {
    m_stream = stream;
    return kYResultOK;
}

YSmartPtr<YOutputStream> YTextToStream::stream() const {
    return m_stream;
}

YResult YTextToStream::appendCString(const char* text, YStringEncoding encoding) {
    if (!m_stream)
        return kYResultNotReady;
    if (encoding != YStringEncodingUTF8)
        return kYResultNotImplemented;
    if (!text)
        return kYResultInvalidArguments;
    return appendBytes(text, strlen(text));
}

YResult YTextToStream::appendString(YString* string) {
    if (!string)
        return kYResultInvalidArguments;
    return appendString(string, 0, string->length());
}

YResult YTextToStream::appendString(YString* string, uint64_t start, uint64_t length) {
    if (!string)
        return kYResultInvalidArguments;
    const uint64_t available = string->length();
    // Testing start first keeps the subtraction from wrapping, and start + length is never formed,
    // so huge values cannot overflow. With 5 units and start 3, length 2 passes and 3 is refused.
    if (start > available || length > available - start)
        return kYResultInvalidArguments;
    return appendBuffer(string->characters() + start, length);
}

YResult YTextToStream::appendBuffer(const char16_t* units, uint64_t count) {
    if (!m_stream)
        return kYResultNotReady;
    // Tested before the pointer, so a null buffer with count 0 succeeds.
    if (count == 0)
        return kYResultOK;
    if (!units)
        return kYResultInvalidArguments;
    YResult result = kYResultOK;
    while (count > 0) {
        char bytes[kStepBufferBytes];
        const uint64_t step = count < kUnitsPerStep ? count : kUnitsPerStep;
        uint64_t consumed = 0;
        uint64_t produced = 0;
        // A high surrogate whose low half lies beyond the step fails the step there: the units
        // before it are written and the next step starts at the pair. A real lone surrogate then
        // fails at the start of a step, which ends the loop.
        const bool converted = utf16ToUTF8(bytes, units, step, &consumed, &produced, true);
        // A partial conversion is fine as long as it made progress. Without progress the loop
        // would never end. Steps written before a failure stay in the stream.
        if (!converted && (consumed == 0 || produced == 0))
            return kYResultFail;
        result = m_stream->write(bytes, produced);
        if (result < 0)
            return result;
        units += consumed;
        count -= consumed;
    }
    return result;
}

YResult YTextToStream::appendBytes(const char* bytes, uint64_t length) {
    if (!m_stream)
        return kYResultNotReady;
    if (length == 0)
        return kYResultOK;
    if (!bytes)
        return kYResultInvalidArguments;
    return m_stream->write(bytes, length);
}

YResult YTextToStream::appendCharacter(char16_t character) {
    // A surrogate half fails here, since its partner cannot be supplied by a second call.
    return appendBuffer(&character, 1);
}

YResult YTextToStream::appendCharacterRepeated(char16_t character, uint64_t count) {
    // With count 0 this is the answer even when no stream is set. Otherwise each repetition is a
    // separate write, and those made before a failure remain.
    YResult result = kYResultOK;
    for (uint64_t i = 0; i < count; ++i) {
        result = appendBuffer(&character, 1);
        if (result < 0)
            break;
    }
    return result;
}
