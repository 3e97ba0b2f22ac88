#include "foundation/YThreadParkingPrivate.h"

#include <atomic>
#include <new>

#include "foundation/YCondition.h"
#include "foundation/YLocker.h"
#include "foundation/YRecursiveMutex.h"

namespace {

// Never torn down (every member has a trivial destructor), so parked threads that wake while the
// process exits still find it.
struct ParkingState {
    YRecursiveMutex mutex;
    // Most recently parked last.
    YThreadParking::Slot* parked[YThreadParking::kMaximumBound] = {};
    uint32_t count = 0;
    uint32_t maximum = 8;
    double idleSeconds = 5.0;
    bool forkHandlerInstalled = false;
};

ParkingState gParking;
// gParking.count, for the lock-free hint.
std::atomic<uint32_t> gParkedHint{0};

// In the child of a fork only the forking thread exists: the parked threads of the parent are not
// there, and the mutex may have been held by one of them. Their slots, on their stacks, are left
// alone.
void forgetParkedAfterFork() {
    new (&gParking.mutex) YRecursiveMutex();
    gParking.count = 0;
    gParkedHint.store(0, std::memory_order_relaxed);
}

// Lock held. Takes the slot out of the list.
void unlist(YThreadParking::Slot* slot) {
    for (uint32_t i = 0; i < gParking.count; ++i) {
        if (gParking.parked[i] != slot)
            continue;
        for (uint32_t j = i + 1; j < gParking.count; ++j)
            gParking.parked[j - 1] = gParking.parked[j];
        --gParking.count;
        break;
    }
    slot->listed = false;
    gParkedHint.store(gParking.count, std::memory_order_relaxed);
}

}  // namespace

bool YThreadParking::mayHaveParked() {
    return gParkedHint.load(std::memory_order_relaxed) > 0;
}

bool YThreadParking::handOff(const YThreadHandOff& handOff, pthread_t* systemThread) {
    YSmartPtr<YCondition> wake;
    {
        YLocker locker(&gParking.mutex);
        if (gParking.count == 0)
            return false;
        Slot* slot = gParking.parked[gParking.count - 1];
        unlist(slot);
        slot->handOff = handOff;
        slot->assigned = true;
        *systemThread = slot->systemThread;
        // Held for the signal: once the lock is free the thread may take the assignment, run its
        // body and end, slot and all.
        wake = slot->wake;
    }
    // Signalled after the lock is let go, so that the woken thread does not wait for it at once. A
    // listed thread is inside its wait (it lists itself and waits under one hold of the lock), so
    // the signal cannot come before it waits; a late one only wakes it spuriously later.
    wake->broadcast();
    return true;
}

bool YThreadParking::park(Slot* slot) {
    YLocker locker(&gParking.mutex);
    if (gParking.count >= gParking.maximum)
        return false;
    if (!gParking.forkHandlerInstalled) {
        gParking.forkHandlerInstalled = true;
        pthread_atfork(nullptr, nullptr, forgetParkedAfterFork);
    }
    if (!slot->wake) {
        slot->wake = YSmartPtr<YCondition>(new YCondition());
        slot->systemThread = pthread_self();
    }
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    slot->assigned = false;
    slot->listed = true;
    gParking.parked[gParking.count++] = slot;
    gParkedHint.store(gParking.count, std::memory_order_relaxed);
    while (!slot->assigned) {
        const YResult waited = slot->wake->waitWithTimeout(&gParking.mutex, gParking.idleSeconds);
        if (slot->assigned)
            break;
        // Once taken from the list the slot belongs to its starter, which assigns it at once.
        if (!slot->listed)
            continue;
        if (waited == kYResultTimeout || gParking.count > gParking.maximum) {
            unlist(slot);
            return false;
        }
    }
    return true;
}

void YThreadParking::setLimits(uint32_t maximum, double idleSeconds) {
    YLocker locker(&gParking.mutex);
    gParking.maximum = maximum < kMaximumBound ? maximum : kMaximumBound;
    gParking.idleSeconds = idleSeconds;
    // Each parked thread waits again with the new time-out, or ends beyond the new bound.
    for (uint32_t i = 0; i < gParking.count; ++i)
        gParking.parked[i]->wake->broadcast();
}

uint32_t YThreadParking::maximum() {
    YLocker locker(&gParking.mutex);
    return gParking.maximum;
}

double YThreadParking::idleSeconds() {
    YLocker locker(&gParking.mutex);
    return gParking.idleSeconds;
}

uint32_t YThreadParking::parkedCount() {
    YLocker locker(&gParking.mutex);
    return gParking.count;
}
