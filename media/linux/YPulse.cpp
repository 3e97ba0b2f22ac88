/*
 * Loads the two PulseAudio client libraries with dlopen and fills the table of entry points that
 * the audio source calls through. The constructor does all the work and sets m_loaded only if both
 * libraries and every symbol were found. Users get the one instance from sharedPulse() and have to
 * check loaded() before calling an entry.
 */
#include "media/linux/YPulse.h"

#include <dlfcn.h>

#include "foundation/YClassFactory.h"
#include "foundation/YLogger.h"

namespace {

constexpr const char* kPulseTag = "YPulseAudioIn";
constexpr int32_t kPulseDebug = 3;

// Tries the unversioned name, then the one with the ABI version, since systems without development
// packages often have only the latter. The caller owns the handle; null means neither opened.
void* openLibrary(const char* shortName, const char* first, const char* second) {
    for (const char* file : {first, second}) {
        logMessage(kPulseTag, nullptr, kPulseDebug, "Looking for %s in %s", shortName, file);
        if (void* handle = dlopen(file, RTLD_LAZY)) {
            logMessage(kPulseTag, nullptr, kPulseDebug, "  found.");
            return handle;
        }
        logMessage(kPulseTag, nullptr, kPulseDebug, "  not found.");
    }
    return nullptr;
}

// F is deduced from the member passed in, so the pointer takes the exact type declared in the
// PulseAudio headers.
template <class F>
bool resolve(void* library, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

}  // namespace

void YPulse::LibraryCloser::operator()(void* handle) const {
    dlclose(handle);
}

YPulse::YPulse() {
    m_pulse.reset(openLibrary("Pulse", "libpulse.so", "libpulse.so.0"));
    m_simple.reset(openLibrary("Pulse-Simple", "libpulse-simple.so", "libpulse-simple.so.0"));
    // A library that did open stays held until destruction, but no entry is resolved and loaded()
    // stays false.
    if (!m_pulse || !m_simple)
        return;
    void* p = m_pulse.get();
    void* s = m_simple.get();
    bool ok = true;
    // The &= does not short-circuit, so the remaining symbols are still looked up after one is
    // missing.
    ok &= resolve(p, "pa_context_get_state", pa_context_get_state);
    ok &= resolve(p, "pa_mainloop_new", pa_mainloop_new);
    ok &= resolve(p, "pa_mainloop_get_api", pa_mainloop_get_api);
    ok &= resolve(p, "pa_context_new", pa_context_new);
    ok &= resolve(p, "pa_context_connect", pa_context_connect);
    ok &= resolve(p, "pa_context_set_state_callback", pa_context_set_state_callback);
    ok &= resolve(p, "pa_operation_get_state", pa_operation_get_state);
    ok &= resolve(p, "pa_context_get_source_info_list", pa_context_get_source_info_list);
    ok &= resolve(p, "pa_mainloop_iterate", pa_mainloop_iterate);
    ok &= resolve(p, "pa_operation_unref", pa_operation_unref);
    ok &= resolve(p, "pa_context_disconnect", pa_context_disconnect);
    ok &= resolve(p, "pa_context_unref", pa_context_unref);
    ok &= resolve(p, "pa_mainloop_free", pa_mainloop_free);
    ok &= resolve(p, "pa_strerror", pa_strerror);
    ok &= resolve(p, "pa_context_get_server_info", pa_context_get_server_info);
    ok &= resolve(s, "pa_simple_new", pa_simple_new);
    ok &= resolve(s, "pa_simple_free", pa_simple_free);
    ok &= resolve(s, "pa_simple_read", pa_simple_read);
    m_loaded = ok;
}

// Unloads through LibraryCloser, the simple library first because it is declared last. Entry
// pointers copied elsewhere are invalid from then on.
YPulse::~YPulse() = default;

YSmartPtr<YPulse> YPulse::sharedPulse() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    return factory->sharedInstanceAs<YPulse>(YPulse_statics::typeNameVal);
}
