#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/simple.h>

#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The PulseAudio client libraries, loaded at run time: without them (or with an entry point
// missing) the process runs without sound. The headers give the types only; nothing links against
// libpulse. One shared instance ("YPulse" in the class registry), kept until the registry shuts
// down; the entry points are read-only after construction, so any thread may call them.
Y_STATICS(YPulse);

class YPulse final : public YInherits<YObject, YPulse_statics::typeNameVal> {
public:
    YPulse();
    ~YPulse() override;

    YPulse(const YPulse&) = delete;
    YPulse& operator=(const YPulse&) = delete;

    // The registry's shared instance; null when the registry has none.
    static YSmartPtr<YPulse> sharedPulse();

    // Both libraries and every entry point are present.
    bool loaded() const { return m_loaded; }

    decltype(&::pa_context_get_state) pa_context_get_state = nullptr;
    decltype(&::pa_mainloop_new) pa_mainloop_new = nullptr;
    decltype(&::pa_mainloop_get_api) pa_mainloop_get_api = nullptr;
    decltype(&::pa_context_new) pa_context_new = nullptr;
    decltype(&::pa_context_connect) pa_context_connect = nullptr;
    decltype(&::pa_context_set_state_callback) pa_context_set_state_callback = nullptr;
    decltype(&::pa_operation_get_state) pa_operation_get_state = nullptr;
    decltype(&::pa_context_get_source_info_list) pa_context_get_source_info_list = nullptr;
    decltype(&::pa_mainloop_iterate) pa_mainloop_iterate = nullptr;
    decltype(&::pa_operation_unref) pa_operation_unref = nullptr;
    decltype(&::pa_context_disconnect) pa_context_disconnect = nullptr;
    decltype(&::pa_context_unref) pa_context_unref = nullptr;
    decltype(&::pa_mainloop_free) pa_mainloop_free = nullptr;
    decltype(&::pa_strerror) pa_strerror = nullptr;
    // The default sink, whose monitor is recorded.
    decltype(&::pa_context_get_server_info) pa_context_get_server_info = nullptr;
    decltype(&::pa_simple_new) pa_simple_new = nullptr;
    decltype(&::pa_simple_free) pa_simple_free = nullptr;
    decltype(&::pa_simple_read) pa_simple_read = nullptr;

private:
    struct LibraryCloser {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, LibraryCloser> m_pulse;
    std::unique_ptr<void, LibraryCloser> m_simple;
    bool m_loaded = false;
};
