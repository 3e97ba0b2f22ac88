#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YFileHandle;

// A system pipe as two file handles, each closing its end on release. Nothing in the system makes
// one; the file handles' wait and the run loop (through MRunLoopSourceNative) work on its ends.
Y_STATICS(YPipe);

class YPipe : public YInherits<YObject, YPipe_statics::typeNameVal> {
public:
    // Slot 11, 12: the handles, retained.
    virtual YSmartPtr<YFileHandle> fileHandleForReading() = 0;
    virtual YSmartPtr<YFileHandle> fileHandleForWriting() = 0;

    // A new pipe (close-on-exec ends); null when the system pipe cannot be made.
    static YSmartPtr<YPipe> pipe();

protected:
    YPipe() = default;
};

Y_STATICS(YPipePosix);

class YPipePosix final : public YInherits<YPipe, YPipePosix_statics::typeNameVal> {
public:
    YPipePosix(YFileHandle* reading, YFileHandle* writing);
    ~YPipePosix() override;

    YSmartPtr<YFileHandle> fileHandleForReading() override;
    YSmartPtr<YFileHandle> fileHandleForWriting() override;

private:
    YSmartPtr<YFileHandle> m_reading;
    YSmartPtr<YFileHandle> m_writing;
};
