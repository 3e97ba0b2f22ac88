#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// The sending priority of a channel stream: above 8 is high (sent before every normal stream),
// anything else normal. Streams start at 5.
//
// Interface slots after MObject's six: 6 setPriority, 7 priority.
class MStreamPriority : public MObject {
public:
    Y_INTERFACE(MStreamPriority, MObject);

    static constexpr int32_t kDefaultPriority = 5;
    // Priorities above this are high.
    static constexpr int32_t kHighPriorityAbove = 8;

    virtual void setPriority(int32_t priority) = 0;
    virtual int32_t priority() = 0;

protected:
    MStreamPriority() = default;
    ~MStreamPriority() override = default;
};
