/*
 * Holds references to what a channel module needs, so the raw pointers its getters return stay
 * valid as long as this object lives.
 */
#include "Engine/VKP/Server/VKPChannelParams.h"

#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YData.h"
#include "foundation/YRunLoop.h"

VKPChannelParams::VKPChannelParams(VKPServerParams* params,
                                   int64_t channel,
                                   YData* channelParameters,
                                   VKPTransportSrc* reader,
                                   VKPTransportDest* writer,
                                   YRunLoop* runLoop)
    : m_params(params),
      m_channel(channel),
      m_channelParameters(channelParameters),
      m_reader(reader),
      m_writer(writer),
      m_runLoop(runLoop) {}

// Defined here because the header only forward-declares the held types, and releasing them needs
// their full definitions.
VKPChannelParams::~VKPChannelParams() = default;
