#pragma once

#include <string>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_main_loop;
struct pw_properties;
struct pw_stream;
struct pw_stream_events;
struct spa_dict;
struct spa_hook;
struct spa_pod;

// The run-time binding to the PipeWire 0.3 client library: the screen-cast streams are optional, so
// the agent starts where the library is absent. The SPA parameter vocabulary is the headers' own
// (inline code); only the entry points below come from the library.
Y_STATICS(YLibPipeWire);

class YLibPipeWire final : public YInherits<YObject, YLibPipeWire_statics::typeNameVal> {
public:
    // The process's binding, loaded once on the first call ("libpipewire-0.3.so.0", then
    // "libpipewire-0.3.so"); null when no file opened or an entry point is missing.
    static YSmartPtr<YLibPipeWire> sharedLibrary();
    // A binding of its own from the first of `files` that opens, or null as above.
    static YSmartPtr<YLibPipeWire> load(const std::vector<std::string>& files);

    YLibPipeWire(const YLibPipeWire&) = delete;
    YLibPipeWire& operator=(const YLibPipeWire&) = delete;

    void (*init)(int*, char***) = nullptr;
    pw_main_loop* (*mainLoopNew)(const spa_dict*) = nullptr;
    void (*mainLoopDestroy)(pw_main_loop*) = nullptr;
    int (*mainLoopRun)(pw_main_loop*) = nullptr;
    int (*mainLoopQuit)(pw_main_loop*) = nullptr;
    pw_loop* (*mainLoopGetLoop)(pw_main_loop*) = nullptr;
    pw_context* (*contextNew)(pw_loop*, pw_properties*, size_t) = nullptr;
    pw_core* (*contextConnect)(pw_context*, pw_properties*, size_t) = nullptr;
    pw_core* (*contextConnectFd)(pw_context*, int, pw_properties*, size_t) = nullptr;
    void (*contextDestroy)(pw_context*) = nullptr;
    int (*coreDisconnect)(pw_core*) = nullptr;
    pw_properties* (*propertiesNewDict)(const spa_dict*) = nullptr;
    pw_stream* (*streamNew)(pw_core*, const char*, pw_properties*) = nullptr;
    void (*streamDestroy)(pw_stream*) = nullptr;
    void (*streamAddListener)(pw_stream*, spa_hook*, const pw_stream_events*, void*) = nullptr;
    int (*streamConnect)(pw_stream*, int, uint32_t, int, const spa_pod**, uint32_t) = nullptr;
    int (*streamSetActive)(pw_stream*, bool) = nullptr;
    int (*streamUpdateParams)(pw_stream*, const spa_pod**, uint32_t) = nullptr;
    pw_buffer* (*streamDequeueBuffer)(pw_stream*) = nullptr;
    int (*streamQueueBuffer)(pw_stream*, pw_buffer*) = nullptr;
    const char* (*streamStateAsString)(int) = nullptr;

private:
    YLibPipeWire() = default;
    bool resolve(void* handle);

    // dlopen handle; never closed, as streams running on their own threads may outlive the binding.
    void* m_handle = nullptr;
};
