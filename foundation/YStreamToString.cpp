/*
 * Decodes a byte stream into UTF-16 units or code points, reading no further than the character
 * asked for. readChar and readCodePoint both get their bytes from readCharacterBytes, which leaves
 * one encoded character in m_bytes. They also share m_pending, the second half of a surrogate pair
 * that readChar has split. In encodings other than UTF-8 each byte is taken directly as one
 * character.
 */
#include "foundation/YStreamToString.h"

#include "foundation/YInputStream.h"
#include "foundation/YUnicode.h"

namespace {

// Where a failed read is reported: the source name and the step (lead byte, rest of a sequence).
constexpr const char* kReportFile = "YStreamToString";
constexpr int kReportLineLead = 26;
constexpr int kReportLineRest = 36;

}  // namespace

YSmartPtr<YStreamToString> YStreamToString::textInputWithStream(YSmartPtr<YInputStream> stream,
                                                                YStringEncoding encoding) {
    YSmartPtr<YStreamToString> input(new YStreamToString());
    input->setStream(stream, encoding);
    return input;
}

void YStreamToString::setStream(YSmartPtr<YInputStream> stream, YStringEncoding encoding) {
    m_source = stream;
    m_encoding = encoding;
    // Drops a half pair left from an earlier stream, which would otherwise come out as the first
    // unit of this one.
    m_hasPending = false;
}

YResult YStreamToString::readCharacterBytes(uint64_t* length) {
    if (!m_source)
        return kYResultNotReady;
    uint64_t got = 0;
    // readFully may answer -103 together with every byte asked for: that is a whole read.
    YResult result = m_source->readFully(m_bytes, 1, &got);
    // The byte count decides, not the result. If no byte came and the result is not negative,
    // kYResultFail is reported, so a missing byte does not pass as success.
    if (got != 1) {
        // The end before a character is the normal end of the text, not a failure.
        if (result == kYResultEndOfStream)
            return result;
        return yReportFailure(kReportFile, kReportLineLead, result < 0 ? result : kYResultFail);
    }
    if (m_encoding != YStringEncodingUTF8) {
        *length = 1;
        return kYResultOK;
    }
    const int32_t sequence = utf8SequenceLength(m_bytes[0]);
    if (sequence < 0)
        return kYResultFail;
    if (sequence > 1) {
        // For the three-byte character E2 82 AC the lead byte gives 3, so 2 bytes remain to be
        // read behind it.
        const uint64_t rest = static_cast<uint64_t>(sequence - 1);
        got = 0;
        result = m_source->readFully(m_bytes + 1, rest, &got);
        // A stream that ends inside a sequence is reported as a failure, unlike one that ends
        // before a lead byte.
        if (got != rest)
            return yReportFailure(kReportFile, kReportLineRest, result < 0 ? result : kYResultFail);
    }
    *length = static_cast<uint64_t>(sequence);
    return kYResultOK;
}

YResult YStreamToString::readChar(char16_t* unit) {
    if (m_hasPending) {
        m_hasPending = false;
        // A null unit skips: the unit is consumed all the same.
        if (unit)
            *unit = m_pending;
        return kYResultOK;
    }
    uint64_t length = 0;
    const YResult result = readCharacterBytes(&length);
    if (result < 0)
        return result;
    if (m_encoding != YStringEncodingUTF8) {
        if (unit)
            *unit = m_bytes[0];
        return kYResultOK;
    }
    char16_t units[6];
    uint64_t count = 0;
    if (!utf8ToUTF16(units, m_bytes, static_cast<int64_t>(length), &count) || count == 0 || count > 2)
        return kYResultFail;
    // U+1F600 arrives as F0 9F 98 80 and becomes D83D DE00: this call answers D83D and the next
    // one DE00, without touching the stream.
    if (count == 2) {
        m_pending = units[1];
        m_hasPending = true;
    }
    if (unit)
        *unit = units[0];
    return kYResultOK;
}

YResult YStreamToString::readCodePoint(uint32_t* codePoint) {
    // After a readChar that answered the first half of a pair, the second half comes out here as a
    // value of its own, before any new byte is read.
    if (m_hasPending) {
        m_hasPending = false;
        if (codePoint)
            *codePoint = m_pending;
        return kYResultOK;
    }
    uint64_t length = 0;
    const YResult result = readCharacterBytes(&length);
    if (result < 0)
        return result;
    uint32_t value = m_bytes[0];
    if (m_encoding == YStringEncodingUTF8) {
        uint32_t values[6];
        uint64_t count = 0;
        if (!utf8ToUTF32(values, m_bytes, static_cast<int64_t>(length), &count) || count != 1)
            return kYResultFail;
        value = values[0];
    }
    if (codePoint)
        *codePoint = value;
    return kYResultOK;
}
