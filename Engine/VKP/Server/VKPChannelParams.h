#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class VKPServerParams;
class VKPTransportDest;
class VKPTransportSrc;
class YData;
class YRunLoop;

// What a channel module gets when it starts on a channel: the server's parameters, the channel,
// the connection's reader and writer and the server's callback run loop, all retained. A module
// takes its output stream from the writer's multichannel destination for the channel.
Y_STATICS(VKPChannelParams);

class VKPChannelParams final : public YInherits<YObject, VKPChannelParams_statics::typeNameVal> {
public:
    VKPChannelParams(VKPServerParams* params,
                     int64_t channel,
                     YData* channelParameters,
                     VKPTransportSrc* reader,
                     VKPTransportDest* writer,
                     YRunLoop* runLoop);
    ~VKPChannelParams() override;
    VKPChannelParams(const VKPChannelParams&) = delete;
    VKPChannelParams& operator=(const VKPChannelParams&) = delete;

    VKPServerParams* serverParams() const { return m_params.get(); }
    int64_t channel() const { return m_channel; }
    // The bytes of the viewer's command 50.
    YData* channelParameters() const { return m_channelParameters.get(); }
    VKPTransportSrc* transportSrc() const { return m_reader.get(); }
    VKPTransportDest* transportDest() const { return m_writer.get(); }
    YRunLoop* runLoop() const { return m_runLoop.get(); }

private:
    YSmartPtr<VKPServerParams> m_params;
    int64_t m_channel;
    YSmartPtr<YData> m_channelParameters;
    YSmartPtr<VKPTransportSrc> m_reader;
    YSmartPtr<VKPTransportDest> m_writer;
    YSmartPtr<YRunLoop> m_runLoop;
};
