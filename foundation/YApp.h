#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// The abstract application object: each process mode derives its application class from it and
// registers that class under "YApp". The mode creates it, calls start, asks it to stop with
// terminate (from a signal handler's thread or a quit request) and calls applicationWillTerminate
// during its shutdown.
//
// Threads: terminate and isTerminating may be called from any thread; the flag is read and written
// under the object's own recursive mutex.
Y_STATICS(YApp);

class YApp : public YInherits<YObject, YApp_statics::typeNameVal> {
public:
    // The registry's shared instance of the name "YApp" (the head of its chain); null when no
    // application class is registered or the registry has shut down.
    static YSmartPtr<YApp> sharedApp();

    ~YApp() override;

    // Slot 11: starts the application's work. Callers pass 0.
    [[nodiscard]] virtual YResult start(int32_t options) = 0;
    // Slots 12 and 13: answer 0; no application class overrides them.
    virtual int32_t reservedOperation1() { return 0; }
    virtual int32_t reservedOperation2() { return 0; }
    // Slot 14: does nothing here; application classes shut their components down and call this.
    virtual void applicationWillTerminate() {}
    // Slot 15: marks the application as terminating. Any thread.
    virtual void terminate();
    // Slot 16: whether terminate has been called. Any thread.
    virtual bool isTerminating();

protected:
    YApp();

private:
    YRecursiveMutex m_lock;  // recursive; guards m_terminating
    bool m_terminating = false;
};
