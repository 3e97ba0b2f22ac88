#pragma once

#include "foundation/YRecursiveMutex.h"

#include "Engine/VKP/MNetworkRateInfo.h"
#include "foundation/YInherits.h"

// The network figures of a connection measured elsewhere: a session agent's own connection is the
// local socket to the service, and the figures its channel modules pace by are those of the
// viewer's connection, which the service reports in rate-information packets. Holds the last
// report and the local time it was stored; all 0 until the first.
//
// Threads: any; one recursive mutex of its own, taken inside the transport writer's.
Y_STATICS(VKPProxyRateInfo);

class VKPProxyRateInfo final
    : public YInheritsImplements1<YObject, MNetworkRateInfo, VKPProxyRateInfo_statics::typeNameVal> {
public:
    VKPProxyRateInfo();
    ~VKPProxyRateInfo() override;

    // The figures of the last report, stored at `time` (monotonic microseconds).
    void setRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes, int64_t time);
    YNetworkRate networkRateInfo() override;

private:
    YRecursiveMutex m_lock;
    YNetworkRate m_rate;
};
