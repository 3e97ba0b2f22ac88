#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YString;

// A dynamic library loaded at run time (lazy symbol binding) and its symbols: how the optional
// system libraries of other subsystems are reached. A library once loaded stays loaded for the rest
// of the process, whatever happens to the object. Not locked: one thread at a time.
Y_STATICS(YDLL);

class YDLL : public YInherits<YObject, YDLL_statics::typeNameVal> {
public:
    // Slot 11: a null or empty path loads the main program itself. 0 when the loader gave a handle,
    // else -1 (the loader's error text is neither kept nor logged). A later load replaces the
    // handle (the earlier library stays loaded).
    [[nodiscard]] virtual YResult load(YString* path) = 0;
    // Slot 12: the symbol's address in the loaded library; null when it is missing, the name is
    // null or nothing is loaded.
    virtual void* symbol(YString* name) = 0;
    // Slot 13 (purpose not given): 0, no effect.
    [[nodiscard]] virtual YResult unnamedSlot13() = 0;

    // A new, unloaded YDLLPosix.
    static YSmartPtr<YDLL> create();

protected:
    YDLL() = default;
};

Y_STATICS(YDLLPosix);

class YDLLPosix final : public YInherits<YDLL, YDLLPosix_statics::typeNameVal> {
public:
    YDLLPosix() = default;

    YResult load(YString* path) override;
    void* symbol(YString* name) override;
    YResult unnamedSlot13() override;

private:
    void* m_handle = nullptr;  // from dlopen; never closed
};
