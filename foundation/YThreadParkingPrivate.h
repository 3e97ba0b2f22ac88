#pragma once

#include <pthread.h>
#include <signal.h>
#include <cstdint>

#include "foundation/YSmartPtr.h"

class YCondition;
class YThreadPosix;

// What a system thread that is taken from the parking needs to start its next body as a freshly
// created one would: the thread object (with the reference its start took for the body) and what a
// new system thread inherits from the one creating it, captured by the starter.
struct YThreadHandOff {
    YThreadPosix* thread = nullptr;
    sigset_t signalMask{};
    // The starter's system name, for a thread object whose own name is missing or does not fit
    // (the system keeps at most 15 bytes); empty otherwise.
    char inheritedName[16] = {};
};

// System threads whose body has ended and that wait, parked, for the next YThreadPosix to start
// (a new system thread costs far more than waking one). At most maximum() wait at a time, the most
// recently parked first; one that waits longer than idleSeconds() ends. Every parked thread blocks
// all signals, so that it takes no signal meant for the process while it waits.
//
// Threads: any thread may hand off; park is called by the parked thread itself. One process-wide
// mutex guards the list. After fork the child starts with an empty list: the parked threads of the
// parent do not exist in it.
class YThreadParking {
public:
    // The parked system thread's side. Lives on that thread's own stack for its whole life.
    struct Slot {
        pthread_t systemThread{};
        YSmartPtr<YCondition> wake;
        bool listed = false;
        bool assigned = false;
        YThreadHandOff handOff;
    };

    // Hands `handOff` to the most recently parked thread and answers its handle in *systemThread;
    // false (nothing changed) when none waits.
    static bool handOff(const YThreadHandOff& handOff, pthread_t* systemThread);
    // Whether a thread may be parked now; a hint read without the lock, so that starters capture
    // the hand-off only when it may be used.
    static bool mayHaveParked();
    // Called by a system thread whose body has ended: waits, parked, for a hand-off. True with the
    // hand-off in slot->handOff; false when the parking is full or the thread waited longer than
    // the idle time-out, and the thread should end.
    static bool park(Slot* slot);

    // The bound on parked threads (0 parks none; capped at kMaximumBound) and the idle time-out in
    // seconds. Parked threads beyond a lowered bound end at once.
    static void setLimits(uint32_t maximum, double idleSeconds);
    static uint32_t maximum();
    static double idleSeconds();
    static uint32_t parkedCount();

    static constexpr uint32_t kMaximumBound = 64;
};
