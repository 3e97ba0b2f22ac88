#pragma once

#include <cstdint>

#include "foundation/MTextInput.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStringEncoding.h"

class YInputStream;

// A text input decoding an input stream (retained). With UTF-8 (code 4) each character's bytes are
// taken with readFully: the lead byte, then the rest of the sequence its bits announce. With any
// other code every byte is one unit of its own value.
//
// readChar hands out one UTF-16 unit; a character beyond the basic plane gives its high surrogate
// first and keeps the low one for the next readChar (or readCodePoint, which then answers that
// unit, so that the text keeps its order). readCodePoint answers one whole character.
//
// Answers: 0; -103 at the end of the stream before a character starts; -1 for bytes that are not
// UTF-8 (a continuation or 0xF8-0xFF lead, a broken sequence, an encoded surrogate, a value above
// U+10FFFF), with the character's bytes consumed; any failure of the stream, including its end
// inside a character, as the stream's code. Stream failures are reported through yReportFailure.
//
// No lock: one reader at a time; the stream's waits block the reader for at most its time-out.
Y_STATICS(YStreamToString);

class YStreamToString final
    : public YInheritsImplements1<YObject, MTextInput, YStreamToString_statics::typeNameVal> {
public:
    static YSmartPtr<YStreamToString> textInputWithStream(YSmartPtr<YInputStream> stream,
                                                          YStringEncoding encoding);

    // Keeps the new stream and its encoding together and drops any unit still held back.
    void setStream(YSmartPtr<YInputStream> stream, YStringEncoding encoding);

    YResult readChar(char16_t* unit) override;
    YResult readCodePoint(uint32_t* codePoint) override;

private:
    YStreamToString() = default;

    // Reads the bytes of the next character into m_bytes; *length receives their count.
    YResult readCharacterBytes(uint64_t* length);

    YSmartPtr<YInputStream> m_source;
    YStringEncoding m_encoding = YStringEncodingUTF8;
    uint8_t m_bytes[6] = {};  // the character being decoded; a UTF-8 lead announces at most 6
    bool m_hasPending = false;
    char16_t m_pending = 0;  // the low surrogate still to hand out
};
