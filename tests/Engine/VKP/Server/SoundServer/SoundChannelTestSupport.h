/*
 * Plays the viewer's end of a sound channel for tests. One half turns a message into a framed byte
 * sequence to feed to the module; the other is an output stream that gathers the module's writes,
 * cuts them into frames and keeps the decoded messages. A test waits for a number of messages and
 * then reads a copy of the list, while other threads may still be writing.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Engine/VKP/Protocol/Sound/VKPSound.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "foundation/YData.h"
#include "foundation/YOutputStream.h"

// The viewer's side of a sound channel in the tests: messages framed as the channel carries them
// ([zigzag varint length][message]) and a channel stream that collects what the module writes
// from any thread and cuts it back into decoded messages.

using SoundBytes = std::vector<uint8_t>;

// Zigzag puts the sign in the lowest bit, so 100 becomes 200 and is written as C8 01, and -1
// becomes 1. Zero still gives one byte.
inline void appendSoundVarint(SoundBytes* out, int64_t value) {
    uint64_t v = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
    do {
        uint8_t byte = uint8_t(v & 0x7F);
        v >>= 7;
        out->push_back(byte | (v ? 0x80 : 0));
    } while (v);
}

// An empty result means the encoding failed; even an empty message would have its length byte.
inline SoundBytes framedSoundMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    SoundBytes out;
    if (vkpEncodeChannelMessage(message, &data) < 0)
        return out;
    appendSoundVarint(&out, int64_t(data->length()));
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    out.insert(out.end(), p, p + data->length());
    return out;
}

// Cuts framed messages off the front of `bytes`; false for an incomplete rest (kept).
inline bool takeSoundFrame(SoundBytes* bytes, SoundBytes* message) {
    uint64_t length = 0;
    size_t i = 0;
    int shift = 0;
    for (;; ++i, shift += 7) {
        // Shifts from 0 to 63 allow ten length bytes; a longer prefix also gives false.
        if (i >= bytes->size() || shift > 63)
            return false;
        length |= uint64_t((*bytes)[i] & 0x7F) << shift;
        if (!((*bytes)[i] & 0x80))
            break;
    }
    int64_t decoded = int64_t(length >> 1) ^ -int64_t(length & 1);
    ++i;
    // i is now the size of the prefix. Subtracting it, instead of adding it to the length, cannot
    // overflow.
    if (decoded < 0 || bytes->size() - i < uint64_t(decoded))
        return false;
    message->assign(bytes->begin() + std::ptrdiff_t(i), bytes->begin() + std::ptrdiff_t(i + uint64_t(decoded)));
    bytes->erase(bytes->begin(), bytes->begin() + std::ptrdiff_t(i + uint64_t(decoded)));
    return true;
}

Y_STATICS(SoundCollectingStream);

class SoundCollectingStream final : public YInherits<YOutputStream, SoundCollectingStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_pending.insert(m_pending.end(), p, p + length);
        SoundBytes message;
        while (takeSoundFrame(&m_pending, &message)) {
            YSmartPtr<MDataCoding> decoded;
            // A frame that does not decode is dropped and not counted.
            if (vkpDecodeChannelMessage(kVKPChannelSound, message.data(), message.size(), &decoded) >= 0)
                m_messages.push_back(decoded);
        }
        m_changed.notify_all();
        return kYResultOK;
    }

    // True once `count` messages arrived (bounded by `seconds`).
    bool waitFor(size_t count, double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts all messages since the last clear, not just new ones.
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return m_messages.size() >= count; });
    }
    std::vector<YSmartPtr<MDataCoding>> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Keeps m_pending, so a half-received frame can still be completed.
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

    template <class T>
    std::vector<YSmartPtr<T>> messagesOf() {
        std::vector<YSmartPtr<T>> out;
        // messages() takes the lock itself and returns a copy, so the mutex must not be held here.
        for (const YSmartPtr<MDataCoding>& m : messages()) {
            if (T* t = yQuery<T>(m.get()))
                out.emplace_back(t);
        }
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The incomplete end of the last write, guarded by m_mutex like m_messages.
    SoundBytes m_pending;
    std::vector<YSmartPtr<MDataCoding>> m_messages;
};
