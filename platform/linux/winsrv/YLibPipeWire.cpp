#include "platform/linux/winsrv/YLibPipeWire.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/linux/winsrv/YRuntimeLibraryPrivate.h"

namespace {

constexpr const char* kTag = "YPipeWire";

}  // namespace

YSmartPtr<YLibPipeWire> YLibPipeWire::sharedLibrary() {
    static std::once_flag once;
    static YSmartPtr<YLibPipeWire> shared;
    std::call_once(once, [] { shared = load({"libpipewire-0.3.so.0", "libpipewire-0.3.so"}); });
    return shared;
}

YSmartPtr<YLibPipeWire> YLibPipeWire::load(const std::vector<std::string>& files) {
    void* handle = yOpenFirstLibrary(kTag, "PipeWire", files);
    if (!handle)
        return nullptr;
    YSmartPtr<YLibPipeWire> binding(new YLibPipeWire());
    if (!binding->resolve(handle)) {
        dlclose(handle);
        return nullptr;
    }
    binding->m_handle = handle;
    return binding;
}

bool YLibPipeWire::resolve(void* handle) {
    bool complete = yLookUp(kTag, handle, "pw_main_loop_new", &mainLoopNew);
    complete &= yLookUp(kTag, handle, "pw_main_loop_destroy", &mainLoopDestroy);
    complete &= yLookUp(kTag, handle, "pw_main_loop_run", &mainLoopRun);
    complete &= yLookUp(kTag, handle, "pw_main_loop_quit", &mainLoopQuit);
    complete &= yLookUp(kTag, handle, "pw_init", &init);
    complete &= yLookUp(kTag, handle, "pw_context_new", &contextNew);
    complete &= yLookUp(kTag, handle, "pw_main_loop_get_loop", &mainLoopGetLoop);
    complete &= yLookUp(kTag, handle, "pw_context_connect", &contextConnect);
    complete &= yLookUp(kTag, handle, "pw_context_connect_fd", &contextConnectFd);
    complete &= yLookUp(kTag, handle, "pw_context_destroy", &contextDestroy);
    complete &= yLookUp(kTag, handle, "pw_core_disconnect", &coreDisconnect);
    complete &= yLookUp(kTag, handle, "pw_stream_destroy", &streamDestroy);
    complete &= yLookUp(kTag, handle, "pw_stream_new", &streamNew);
    complete &= yLookUp(kTag, handle, "pw_properties_new_dict", &propertiesNewDict);
    complete &= yLookUp(kTag, handle, "pw_stream_add_listener", &streamAddListener);
    complete &= yLookUp(kTag, handle, "pw_stream_connect", &streamConnect);
    complete &= yLookUp(kTag, handle, "pw_stream_state_as_string", &streamStateAsString);
    complete &= yLookUp(kTag, handle, "pw_stream_set_active", &streamSetActive);
    complete &= yLookUp(kTag, handle, "pw_stream_update_params", &streamUpdateParams);
    complete &= yLookUp(kTag, handle, "pw_stream_dequeue_buffer", &streamDequeueBuffer);
    complete &= yLookUp(kTag, handle, "pw_stream_queue_buffer", &streamQueueBuffer);
    return complete;
}
