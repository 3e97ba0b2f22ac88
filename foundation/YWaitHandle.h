#pragma once

#include <cstdint>

#include "foundation/MRunLoopSource.h"
#include "foundation/YHandle.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// A manual-reset event that a run loop can watch: signalled until reset, readable while signalled.
// Nothing in the system makes one yet; it is kept as the self-pipe building block of the run loop's
// sources.
//
// Slots from 11, in order: signal, reset, wait.
Y_STATICS(YWaitHandle);

class YWaitHandle
    : public YInheritsImplements1<YObject, MRunLoopSourceNative, YWaitHandle_statics::typeNameVal> {
public:
    // Slot 11: sets the event; a second signal before a reset does nothing. Any thread.
    virtual void signal() = 0;
    // Slot 12: clears the event; nothing when it is not set. Any thread.
    virtual void reset() = 0;
    // Slot 13: blocks at most `timeoutSeconds` for the event: 0 when it is set, -2 when the time
    // passed (or the wait failed), -1 otherwise.
    [[nodiscard]] virtual YResult wait(double timeoutSeconds) = 0;

protected:
    YWaitHandle() = default;
    ~YWaitHandle() override = default;
};

Y_STATICS(YWaitHandlePosix);

// The event as a pipe: signalled means one byte sits in the pipe. The recursive lock keeps the flag
// and the byte in step; it is never held while waiting.
class YWaitHandlePosix final : public YInherits<YWaitHandle, YWaitHandlePosix_statics::typeNameVal> {
public:
    // A new, open handle; null when the pipe cannot be made.
    static YSmartPtr<YWaitHandlePosix> waitHandle();

    YWaitHandlePosix();
    ~YWaitHandlePosix() override;
    YWaitHandlePosix(const YWaitHandlePosix&) = delete;
    YWaitHandlePosix& operator=(const YWaitHandlePosix&) = delete;

    // Makes the pipe (close-on-exec, non-blocking ends): 0, or the system error's code.
    [[nodiscard]] YResult open();

    void signal() override;
    void reset() override;
    [[nodiscard]] YResult wait(double timeoutSeconds) override;
    // MRunLoopSourceNative slot 6: the reading end (-1 before open).
    int32_t nativeHandle() override;

    // The flag, under the lock.
    bool isSignalled();

private:
    YRecursiveMutex m_lock;
    bool m_signalled = false;
    YFileDescriptor m_readFD;
    YFileDescriptor m_writeFD;
};
