/*
 * Handles the bytes of H.264 headers and coded frames without calling the driver. A header begins
 * with a start code, is closed into bytes plus a bit length, and can be appended to the
 * configuration record without that start code. Coded frames are rewritten in place from start
 * codes to lengths, and displays come from a factory found in the class registry. No state is kept
 * between calls.
 */
#include "media/YLibVAH264Enc.h"

#include <cstring>

#include "foundation/YClassFactory.h"
#include "media/YLibVADisplay.h"

namespace {

constexpr const char* kLibVAH264EncTag = "YLibVAH264Enc";
constexpr int32_t kLibVAH264EncDebug = 3;
constexpr uint64_t kStartCodeLength = 4;

void writeBigEndian32(uint8_t* at, uint64_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

}  // namespace

void YLibVAH264Enc::fail(const char* message) {
    logMessage(kLibVAH264EncTag, nullptr, kLibVAH264EncDebug, "%s", message);
}

void YLibVAH264Enc::startHeader(H264BitWriter& writer) {
    writer.putBits(1, 32);
}

YLibVAH264Enc::Header YLibVAH264Enc::finishHeader(H264BitWriter& writer) {
    Header header;
    header.bitLength = writer.bitCount();
    header.bytes = writer.finish();
    return header;
}

// Needs a header begun by startHeader, as its first four bytes are dropped unseen: a 14-byte
// header is stored as 00 0A and its last ten bytes.
void YLibVAH264Enc::appendUnit(YMutableData* record, const Header& header) {
    const size_t length = header.bytes.size() - kStartCodeLength;
    record->appendByte(uint8_t(length >> 8));
    record->appendByte(uint8_t(length));
    record->appendBytes(header.bytes.data() + kStartCodeLength, length);
}

YResult YLibVAH264Enc::annexBToLengthPrefixed(uint8_t* bytes, uint64_t length) {
    if (!bytes || length <= kStartCodeLength) {
        logMessage(kLibVAH264EncTag, nullptr, kLibVAH264EncDebug, "Too small content buffer");
        return kYResultFail;
    }
    // The length written over a start code covers everything up to the next one, so the frame
    // must begin with one or its first bytes would be counted into no unit.
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    if (std::memcmp(bytes, kStartCode, 4) != 0) {
        logMessage(kLibVAH264EncTag, nullptr, kLibVAH264EncDebug, "Content does not begin with a start code");
        return kYResultFail;
    }
    // For 00 00 00 01 65 AA 00 00 00 01 41 the loop finds the second code at 6 and writes 2 at
    // offset 0; the write after the loop puts 1 at offset 6.
    uint64_t previous = 0;
    uint64_t offset = kStartCodeLength;
    // A start code holds a 01 at its fourth byte: search for the 01s and look back three bytes.
    while (offset + 3 < length) {
        const void* one = std::memchr(bytes + offset + 3, 1, size_t(length - offset - 3));
        if (!one)
            break;
        const uint64_t at = uint64_t(static_cast<const uint8_t*>(one) - bytes) - 3;
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0) {
            writeBigEndian32(bytes + previous, at - previous - kStartCodeLength);
            previous = at;
            offset = at + kStartCodeLength;
        } else {
            // Resumes the search just past the 01 that was found.
            offset = at + 1;
        }
    }
    writeBigEndian32(bytes + previous, length - previous - kStartCodeLength);
    return kYResultOK;
}

template <class Library>
YSmartPtr<typename Library::Display> YLibVAH264Enc::createDisplay(YSmartPtr<Library> library) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    YSmartPtr<YLibVADisplayFactory> factory =
        registry ? registry->sharedInstanceAs<YLibVADisplayFactory>(YLibVADisplayFactory_statics::typeNameVal)
                 : nullptr;
    if (!factory) {
        // A process without the display-server back-ends cannot tell its session.
        logMessage(kLibVAH264EncTag, nullptr, kLibVAH264EncDebug,
                   "Cannot detect desktop session, cannot initialize display");
        return nullptr;
    }
    return factory->createDisplay(library);
}

// The template body is defined here, so other sources can link only against these two
// instantiations.
template YSmartPtr<YLibVA1Display> YLibVAH264Enc::createDisplay<YLibVA1>(YSmartPtr<YLibVA1>);
template YSmartPtr<YLibVA2Display> YLibVAH264Enc::createDisplay<YLibVA2>(YSmartPtr<YLibVA2>);
