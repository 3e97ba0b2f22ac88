#pragma once

#include <cstring>

#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YData.h"

// Test-only channel module: takes channels tagged "ECHOVIDEO", "ECHOINPUT" or "ECHOCLIPBOARD",
// decodes each message with that channel's vocabulary and sends it back re-encoded. A message
// that does not decode fails like any module's, with the decoder's code.
Y_STATICS(VKPServerModuleEcho);

class VKPServerModuleEcho final : public YInherits<VKPServerModule, VKPServerModuleEcho_statics::typeNameVal> {
public:
    bool acceptChannel(int64_t channel, YData* parameters) override {
        static const struct {
            const char* tag;
            VKPChannelKind kind;
        } kTags[] = {{"ECHOVIDEO", kVKPChannelVideo},
                     {"ECHOINPUT", kVKPChannelInput},
                     {"ECHOCLIPBOARD", kVKPChannelClipboard}};
        for (const auto& entry : kTags) {
            if (parametersStartWithTag(parameters, entry.tag)) {
                m_kind = entry.kind;
                setChannel(channel);
                return true;
            }
        }
        return false;
    }
    bool needsRCPermission() override { return false; }
    YResult handleMessage(const uint8_t* bytes, uint64_t length) override {
        ++handled;
        YSmartPtr<MDataCoding> message;
        YResult result = vkpDecodeChannelMessage(m_kind, bytes, length, &message);
        if (result < 0)
            return result;
        YSmartPtr<YMutableData> encoded;
        result = vkpEncodeChannelMessage(message, &encoded);
        if (result < 0)
            return result;
        sendMessageData(encoded->bytes(), encoded->length());
        return kYResultOK;
    }
    // The stream comes from the test (the protocol server's channel set-up is not here).
    YResult start(VKPChannelParams*) override { return kYResultOK; }
    void stop() override {}

    VKPChannelKind kind() const { return m_kind; }
    int handled = 0;  // calls of handleMessage

private:
    VKPChannelKind m_kind = kVKPChannelVideo;
};
