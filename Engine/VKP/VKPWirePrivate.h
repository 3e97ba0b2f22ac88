#pragma once

#include <cstdint>
#include <vector>

// Byte helpers of the transport's wire formats (zigzag varints as YWriteByteBuffer writes them,
// little-endian fixed fields), for building packets and records in a plain byte vector.

// The longest zigzag varint of a 64-bit value.
constexpr uint64_t kVKPMaxVarintLength = 10;

// Writes the varint at out (room for kVKPMaxVarintLength bytes): its length.
inline uint64_t vkpPutVarint(uint8_t* out, int64_t value) {
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    uint64_t length = 0;
    while (u >= 0x80) {
        out[length++] = static_cast<uint8_t>(u | 0x80);
        u >>= 7;
    }
    out[length++] = static_cast<uint8_t>(u);
    return length;
}

// The longest packet header: the type and two varints (channel, payload length).
constexpr uint64_t kVKPMaxPacketHeaderLength = 1 + 2 * kVKPMaxVarintLength;

// [u8 type][varint channel][varint payload length] at out (room for kVKPMaxPacketHeaderLength
// bytes): its length.
inline uint64_t vkpPutPacketHeader(uint8_t* out, uint8_t type, int64_t channel, uint64_t length) {
    out[0] = type;
    uint64_t at = 1;
    at += vkpPutVarint(out + at, channel);
    at += vkpPutVarint(out + at, static_cast<int64_t>(length));
    return at;
}

inline void vkpAppendVarint(std::vector<uint8_t>* out, int64_t value) {
    uint8_t bytes[kVKPMaxVarintLength];
    const uint64_t length = vkpPutVarint(bytes, value);
    out->insert(out->end(), bytes, bytes + length);
}

inline void vkpPutLE16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void vkpAppendLE16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

inline void vkpAppendLE32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

inline uint16_t vkpReadLE16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t vkpReadLE32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
