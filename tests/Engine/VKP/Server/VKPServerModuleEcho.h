#pragma once

#include <cstring>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MStreamPriority.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YData.h"
#include "foundation/YOutputStream.h"

// The channel stream a module started by the protocol server writes to: the writer's stream of the
// channel (set to `priority` when above 0); null before multichannel.
inline YSmartPtr<YOutputStream> vkpTestChannelStream(VKPChannelParams* channelParams, int32_t priority) {
    if (!channelParams || !channelParams->transportDest())
        return nullptr;
    YSmartPtr<MMultichannelDest> destination = channelParams->transportDest()->multichannelDest();
    if (!destination)
        return nullptr;
    YSmartPtr<YOutputStream> stream = destination->streamForChannel(channelParams->channel());
    if (MStreamPriority* target = yQuery<MStreamPriority>(stream.get()); target && priority > 0)
        target->setPriority(priority);
    return stream;
}

// Test-only channel module: takes channels tagged "ECHOVIDEO", "ECHOINPUT" or "ECHOCLIPBOARD",
// decodes each message with that channel's vocabulary and sends it back re-encoded. A message
// that does not decode fails like any module's, with the decoder's code.
Y_STATICS(VKPServerModuleEcho);

class VKPServerModuleEcho : public YInherits<VKPServerModule, VKPServerModuleEcho_statics::typeNameVal> {
public:
    // One channel per instance: a running module refuses the next one.
    bool acceptChannel(int64_t channel, YData* parameters) override {
        if (this->channel() >= 0)
            return false;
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
    // Started by a protocol server: the writer's channel stream; otherwise the test sets it.
    YResult start(VKPChannelParams* channelParams) override {
        if (YSmartPtr<YOutputStream> stream = vkpTestChannelStream(channelParams, startPriority()))
            setChannelStream(stream.get());
        return kYResultOK;
    }
    // The stream stays open: the writer keeps one stream per channel number, and a channel opened
    // again under the same number gets it back.
    void stop() override {}

    VKPChannelKind kind() const { return m_kind; }
    int handled = 0;  // calls of handleMessage

protected:
    virtual int32_t startPriority() { return 0; }

private:
    VKPChannelKind m_kind = kVKPChannelVideo;
};

// The same module as a remote-control one whose channel streams have priority 9: in the service
// it goes to the session agent, in the session agent and in-session servers it runs.
Y_STATICS(VKPServerModuleEchoRC);

class VKPServerModuleEchoRC final : public YInherits<VKPServerModuleEcho, VKPServerModuleEchoRC_statics::typeNameVal> {
public:
    static constexpr int32_t kPriority = 9;
    bool needsRCPermission() override { return true; }

protected:
    int32_t startPriority() override { return kPriority; }
};

// A plain module that sends every byte of a channel tagged "ECHORAW" back unchanged (no message
// framing), for bulk traffic; it runs wherever it is opened, the service included. A channel
// tagged "ECHORAWEOF" ends its stream at its first byte (the module reports -103).
Y_STATICS(VKPServerModuleRawEcho);

class VKPServerModuleRawEcho final : public YInherits<VKPServerModule, VKPServerModuleRawEcho_statics::typeNameVal> {
public:
    bool acceptChannel(int64_t channel, YData* parameters) override {
        if (this->channel() >= 0 || !parametersStartWithTag(parameters, "ECHORAW"))
            return false;
        m_endAtFirstByte = parametersStartWithTag(parameters, "ECHORAWEOF");
        setChannel(channel);
        return true;
    }
    bool needsRCPermission() override { return false; }
    void dataReceived(int64_t, const uint8_t* bytes, uint64_t length) override {
        if (m_endAtFirstByte) {
            onModuleFailure().performAll(YSmartPtr<VKPServerModule>(this), YResultValue(kYResultEndOfStream),
                                         YSmartPtr<YString>());
            return;
        }
        if (YOutputStream* stream = channelStream())
            (void)stream->write(bytes, length);
    }
    YResult start(VKPChannelParams* channelParams) override {
        if (YSmartPtr<YOutputStream> stream = vkpTestChannelStream(channelParams, 0))
            setChannelStream(stream.get());
        return kYResultOK;
    }
    // The stream stays open: the writer keeps one stream per channel number, and a channel opened
    // again under the same number gets it back.
    void stop() override {}

private:
    bool m_endAtFirstByte = false;
};
