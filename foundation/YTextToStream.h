#pragma once

#include <cstdint>

#include "foundation/MTextOutput.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YOutputStream;

// A text sink that encodes everything appended to it as UTF-8 and writes it to an output stream
// (retained). UTF-16 is converted in steps of at most 170 units into a buffer on the stack, and each
// step's bytes go to the stream in one write: a line costs one write per 170 units and no heap
// allocation. A surrogate pair cut by a step is carried into the next step whole.
//
// Answers: the last write's result; -120 without a stream; -7 from appendCString for any encoding
// but UTF-8 (nothing written); -1 for text that has no UTF-8 form (a lone surrogate), with the
// steps before it already written; the stream's code when a write fails (bytes written before it
// stay written); -5 for null text with a length, or a range outside the string. Appending nothing
// (0 units, 0 bytes, an empty text) writes nothing and answers 0.
//
// No lock: the stream pointer is its only state. Callers serialise whole lines when several
// threads share one sink (the logger appends under its own lock).
//
// Slots 11-17 are MTextOutput's slots 6, 8, 9, 10, 11, 16 and 17.
Y_STATICS(YTextToStream);

class YTextToStream final
    : public YInheritsImplements1<YObject, MTextOutput, YTextToStream_statics::typeNameVal> {
public:
    // UTF-16 units per conversion step, and the step buffer (a unit needs at most 6 bytes).
    static constexpr uint64_t kUnitsPerStep = 170;
    static constexpr uint64_t kStepBufferBytes = 1032;

    // No stream yet.
    YTextToStream() = default;
    ~YTextToStream() override = default;

    // A new sink writing to stream.
    static YSmartPtr<YTextToStream> textToStream(YSmartPtr<YOutputStream> stream);

    // Keeps the new stream, drops the old one; 0.
    YResult setStream(YSmartPtr<YOutputStream> stream);
    // The stream written to (null when none is set).
    YSmartPtr<YOutputStream> stream() const;

    YResult appendCString(const char* text, YStringEncoding encoding) override;
    YResult appendString(YString* string) override;
    YResult appendString(YString* string, uint64_t start, uint64_t length) override;
    YResult appendBuffer(const char16_t* units, uint64_t count) override;
    YResult appendBytes(const char* bytes, uint64_t length) override;
    YResult appendCharacter(char16_t character) override;
    YResult appendCharacterRepeated(char16_t character, uint64_t count) override;

private:
    YSmartPtr<YOutputStream> m_stream;
};
