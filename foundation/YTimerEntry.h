#pragma once

#include <cstdint>

class YRunLoop;

// The record YRunLoop::addTimer answers: the run loop (retained) and the timer id. It owns the
// timer: cancel, or destroying the record, removes the timer from its loop. Move-only; a moved-from
// record is already cancelled. Not thread-safe itself: one owner uses it (the loop it names may be
// called from any thread).
class [[nodiscard]] YTimerEntry {
public:
    YTimerEntry() = default;
    // Takes a new reference to the loop.
    YTimerEntry(YRunLoop* runLoop, int64_t timerId);
    YTimerEntry(YTimerEntry&& other) noexcept;
    YTimerEntry& operator=(YTimerEntry&& other) noexcept;
    YTimerEntry(const YTimerEntry&) = delete;
    YTimerEntry& operator=(const YTimerEntry&) = delete;
    ~YTimerEntry();

    // When the id is not negative: YRunLoop::removeTimer with it, release the loop, and become
    // {null, -1}. A second cancel does nothing. May be called from the timer's own callback.
    void cancel();

    // The loop (not retained; null once cancelled) and the id (-1 once cancelled).
    YRunLoop* runLoop() const { return m_runLoop; }
    int64_t timerId() const { return m_timerId; }

private:
    YRunLoop* m_runLoop = nullptr;  // retained while the id is not negative
    int64_t m_timerId = -1;
};
