#include "foundation/YDynamicLibrary.h"

#include <dlfcn.h>

#include "foundation/YString.h"

YSmartPtr<YDLL> YDLL::create() {
    return YSmartPtr<YDLL>(new YDLLPosix());
}

YResult YDLLPosix::load(YString* path) {
    const char* name = YString::UTF8String(path);
    if (name && *name == '\0')
        name = nullptr;
    // dlclose is never called: code of the library may still be referenced (function pointers
    // handed out by symbol()) after this object is gone.
    m_handle = dlopen(name, RTLD_LAZY);
    return m_handle ? kYResultOK : kYResultFail;
}

void* YDLLPosix::symbol(YString* name) {
    const char* text = YString::UTF8String(name);
    if (!text || !m_handle)
        return nullptr;
    return dlsym(m_handle, text);
}

YResult YDLLPosix::unnamedSlot13() {
    return kYResultOK;
}
