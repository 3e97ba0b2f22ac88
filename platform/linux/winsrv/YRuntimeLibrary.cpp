/*
 * Opens the first loadable library of a list and resolves its symbols by name, logging each
 * attempt.
 */
#include "platform/linux/winsrv/YRuntimeLibraryPrivate.h"

#include "foundation/YLogger.h"

namespace {
constexpr int32_t kRuntimeLibraryDebug = 3;
}

void* yOpenFirstLibrary(const char* tag, const char* name, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        logMessage(tag, nullptr, kRuntimeLibraryDebug, "Looking for %s in %s", name, file.c_str());
        void* handle = dlopen(file.c_str(), RTLD_LAZY);
        logMessage(tag, nullptr, kRuntimeLibraryDebug, handle ? "  found." : "  not found.");
        // The handle stays open and passes to the caller; later files are not tried.
        if (handle)
            return handle;
    }
    return nullptr;
}

bool yLookUpSymbol(const char* tag, void* handle, const char* symbol, void** address) {
    *address = dlsym(handle, symbol);
    // A missing symbol leaves null in the output, so callers can go on and log further missing
    // names.
    if (!*address)
        logMessage(tag, nullptr, kRuntimeLibraryDebug, "  missing %s", symbol);
    return *address != nullptr;
}
