#pragma once

#include <functional>

class YRunLoop;

namespace ytest {

// Runs the loop on the calling thread in short turns until `done` answers true or `seconds` have
// passed; whether `done` answered true.
bool runUntil(YRunLoop* loop, const std::function<bool()>& done, double seconds = 5.0);

}  // namespace ytest
