#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Ogg wrapping of raw Opus packets for the ffmpeg peer, and the packets of an Ogg Opus file back:
// one packet a page (every page ends its packet), the identification and comment headers first.

inline uint32_t oggCRC(const uint8_t* data, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void appendLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

inline void appendOggPage(std::vector<uint8_t>& out, const std::vector<uint8_t>& packet, uint8_t headerType,
                          uint64_t granule, uint32_t sequence) {
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, headerType};
    appendLE(page, granule, 8);
    appendLE(page, 0x33333333u, 4);  // stream serial number
    appendLE(page, sequence, 4);
    appendLE(page, 0, 4);  // CRC, filled in below
    std::vector<uint8_t> lacing(packet.size() / 255, 255);
    lacing.push_back(uint8_t(packet.size() % 255));
    page.push_back(uint8_t(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), packet.begin(), packet.end());
    uint32_t crc = oggCRC(page.data(), page.size());
    for (int i = 0; i < 4; ++i)
        page[22 + size_t(i)] = uint8_t(crc >> (8 * i));
    out.insert(out.end(), page.begin(), page.end());
}

// An Ogg Opus file of 20 ms packets at 48000 Hz.
inline std::vector<uint8_t> oggOpusFile(const std::vector<std::vector<uint8_t>>& packets, int channels) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(channels)};
    appendLE(head, 0, 2);      // pre-skip
    appendLE(head, 48000, 4);  // input rate
    appendLE(head, 0, 2);      // gain
    head.push_back(0);         // channel mapping family
    appendOggPage(out, head, 2, 0, 0);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    appendLE(tags, 4, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    appendLE(tags, 0, 4);
    appendOggPage(out, tags, 0, 0, 1);
    uint64_t granule = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        granule += 960;
        appendOggPage(out, packets[i], i + 1 == packets.size() ? 4 : 0, granule, uint32_t(i + 2));
    }
    return out;
}

// The packets of an Ogg stream (headers included), reassembled over lacing and pages.
inline std::vector<std::vector<uint8_t>> oggPackets(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;
    size_t p = 0;
    while (p + 27 <= file.size() && std::memcmp(&file[p], "OggS", 4) == 0) {
        size_t segments = file[p + 26];
        if (p + 27 + segments > file.size())
            break;
        size_t body = p + 27 + segments;
        for (size_t s = 0; s < segments; ++s) {
            size_t length = file[p + 27 + s];
            if (body + length > file.size())
                return packets;
            current.insert(current.end(), file.begin() + std::ptrdiff_t(body),
                           file.begin() + std::ptrdiff_t(body + length));
            body += length;
            if (length < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        p = body;
    }
    return packets;
}
