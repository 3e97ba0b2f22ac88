#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

// What the run-time bindings of the Wayland client and PipeWire libraries share: opening the first
// file of a list that loads, and looking entry points up by name.

// Logs "Looking for <name> in <file>" and "  found." or "  not found." with `tag` for each file
// tried, and answers the dlopen handle of the first that opened (lazy binding), or null.
void* yOpenFirstLibrary(const char* tag, const char* name, const std::vector<std::string>& files);

// Logs "  missing <symbol>" for a name the library lacks; false then.
bool yLookUpSymbol(const char* tag, void* handle, const char* symbol, void** address);

template <class F>
bool yLookUp(const char* tag, void* handle, const char* symbol, F* function) {
    void* address = nullptr;
    const bool found = yLookUpSymbol(tag, handle, symbol, &address);
    *function = reinterpret_cast<F>(address);
    return found;
}
