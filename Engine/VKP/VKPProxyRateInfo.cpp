/*
 * Keeps the four figures as one unit: storing and reading hold the same lock, so a reader never
 * gets a mix of two reports.
 */
#include "Engine/VKP/VKPProxyRateInfo.h"

#include "foundation/YLocker.h"

VKPProxyRateInfo::VKPProxyRateInfo() {}

VKPProxyRateInfo::~VKPProxyRateInfo() {}

void VKPProxyRateInfo::setRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes, int64_t time) {
    YLocker hold(&m_lock);
    m_rate.roundTripTime = roundTripTime;
    m_rate.rate = rate;
    m_rate.bufferedBytes = bufferedBytes;
    m_rate.time = time;
}

YNetworkRate VKPProxyRateInfo::networkRateInfo() {
    YLocker hold(&m_lock);
    return m_rate;
}
