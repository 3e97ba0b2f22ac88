/*
 * Opens the PipeWire client library at run time and fills a binding with its entry points. A
 * binding is handed out only when every lookup succeeded, so its users need not test single
 * pointers. The shared binding is made once per process, while load makes a separate one per call.
 */
#include "platform/linux/winsrv/YLibPipeWire.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/linux/winsrv/YRuntimeLibraryPrivate.h"

namespace {

constexpr const char* kLibPipeWireTag = "YPipeWire";

}  // namespace

YSmartPtr<YLibPipeWire> YLibPipeWire::sharedLibrary() {
    static std::once_flag once;
    static YSmartPtr<YLibPipeWire> shared;
    // Concurrent first callers wait here for the one load. A null result is kept as well: a
    // library installed later is not noticed until the process restarts.
    std::call_once(once, [] { shared = load({"libpipewire-0.3.so.0", "libpipewire-0.3.so"}); });
    return shared;
}

YSmartPtr<YLibPipeWire> YLibPipeWire::load(const std::vector<std::string>& files) {
    void* handle = yOpenFirstLibrary(kLibPipeWireTag, "PipeWire", files);
    if (!handle)
        return nullptr;
    YSmartPtr<YLibPipeWire> binding(new YLibPipeWire());
    if (!binding->resolve(handle)) {
        // Nothing has used the incomplete binding yet, so the library can be closed again. The
        // binding itself goes when the local pointer does.
        dlclose(handle);
        return nullptr;
    }
    // Set only on success, so a binding with a handle has all its entry points.
    binding->m_handle = handle;
    return binding;
}

bool YLibPipeWire::resolve(void* handle) {
    // `&=` does not short-circuit: if pw_stream_connect is missing, the lookups after it still
    // run, but `complete` stays false and load returns null.
    bool complete = yLookUp(kLibPipeWireTag, handle, "pw_main_loop_new", &mainLoopNew);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_main_loop_destroy", &mainLoopDestroy);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_main_loop_run", &mainLoopRun);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_main_loop_quit", &mainLoopQuit);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_init", &init);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_context_new", &contextNew);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_main_loop_get_loop", &mainLoopGetLoop);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_context_connect", &contextConnect);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_context_connect_fd", &contextConnectFd);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_context_destroy", &contextDestroy);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_core_disconnect", &coreDisconnect);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_destroy", &streamDestroy);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_new", &streamNew);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_properties_new_dict", &propertiesNewDict);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_add_listener", &streamAddListener);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_connect", &streamConnect);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_state_as_string", &streamStateAsString);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_set_active", &streamSetActive);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_update_params", &streamUpdateParams);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_dequeue_buffer", &streamDequeueBuffer);
    complete &= yLookUp(kLibPipeWireTag, handle, "pw_stream_queue_buffer", &streamQueueBuffer);
    return complete;
}
