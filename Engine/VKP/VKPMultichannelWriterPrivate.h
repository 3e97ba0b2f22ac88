#pragma once


#include <atomic>

#include "foundation/YCondition.h"
#include "foundation/YInherits.h"
#include "foundation/YLocker.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YWritePiece.h"

class VKPMultichannelDest;
class VKPMultichannelWriter;

// The multichannel writer's mutex, its condition and its woken flag, in an object of their own
// so that channel streams can wake the writer without holding it: a stream keeps a reference to
// this record, never to the writer, and wakes it after its own lock is released. The writer's
// thread sleeps on the condition with the mutex, which is the writer's one mutex.
//
// A wake only sets the flag while the thread is busy; it takes the mutex and signals only when
// the thread sleeps, so producers do not contend with a draining writer. Both flags are
// sequentially consistent: the thread sets "sleeping" and then reads "woken", a producer sets
// "woken" and then reads "sleeping", so one of them sees the other.
//
// While the thread sleeps, a producer's wake first offers the writer a direct pass
// (VKPMultichannelWriter::runDirectPass, with the mutex held): the producer's own thread sends what
// the socket takes without waiting, and the writer's thread is woken only for what is left. The
// writer is reachable here only while its thread runs (it holds the writer), and the thread does
// not end while a direct pass runs, so the pass always has a live writer.
Y_STATICS(VKPMultichannelWake);

class VKPMultichannelWake final : public YInherits<YObject, VKPMultichannelWake_statics::typeNameVal> {
public:
    VKPMultichannelWake() : m_condition(new YCondition) {}

    YRecursiveMutex* mutex() { return &m_mutex; }

    // Any thread, without a stream's lock or the writer's mutex held.
    void wake() {
        m_woken.store(true);
        if (m_sleeping.load()) {
            // Taking the mutex once waits out a thread between its look at "woken" and its wait;
            // the broadcast follows with the mutex released, so the woken thread does not wait
            // for it right away. With the mutex held and the thread asleep, the pass may be ours.
            {
                YLocker hold(&m_mutex);
                if (m_writer && !directPassNeedsThread())
                    return;
            }
            m_woken.store(true);
            m_condition->broadcast();
        }
    }
    // Like wake, for `length` bytes of `stream` still in the producer's pieces (see
    // VKPMultichannelDest, sending in place): when the thread sleeps and a direct pass may take
    // them, the pass sends them from there and the stream keeps a copy of what it left before the
    // thread can run. False when no pass took them: nothing was sent or kept, and the producer
    // appends them and wakes the writer as usual.
    bool wakeSendingInPlace(VKPMultichannelDest* stream, const YWritePiece* pieces, uint64_t count, uint64_t length) {
        if (!m_sleeping.load())
            return false;
        {
            YLocker hold(&m_mutex);
            bool needThread = false;
            if (!m_writer || !directPassInPlace(stream, pieces, count, length, &needThread))
                return false;
            if (!needThread)
                return true;
        }
        m_woken.store(true);
        m_condition->broadcast();
        return true;
    }
    // The writer's thread, with the mutex held: the writer direct passes run for, null when none.
    void setDirectWriter(VKPMultichannelWriter* writer) { m_writer = writer; }
    bool woken() const { return m_woken.load(); }
    bool sleeping() const { return m_sleeping.load(); }
    void clearWoken() { m_woken.store(false); }
    // The writer's thread, with the mutex held once: waits until woken.
    void sleep() {
        m_sleeping.store(true);
        while (!m_woken.load())
            (void)m_condition->waitWithTimeout(&m_mutex, -1.0);
        m_sleeping.store(false);
    }

private:
    // With the mutex held: runs a direct pass of m_writer; whether the thread is still needed.
    bool directPassNeedsThread();
    // With the mutex held: m_writer's pass over lent bytes (VKPMultichannelWriter::runDirectPassInPlace).
    bool directPassInPlace(VKPMultichannelDest* stream,
                           const YWritePiece* pieces,
                           uint64_t count,
                           uint64_t length,
                           bool* needThread);

    YRecursiveMutex m_mutex;
    VKPMultichannelWriter* m_writer = nullptr;  // under m_mutex; see setDirectWriter
    YSmartPtr<YCondition> m_condition;
    std::atomic<bool> m_woken{false};
    std::atomic<bool> m_sleeping{false};
};
