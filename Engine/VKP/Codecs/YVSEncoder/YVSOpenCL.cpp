#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCL.h"

#include <zlib.h>

#include <mutex>

#include "foundation/YConstantString.h"
#include "foundation/YDynamicLibrary.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"

// The compressed program text, generated from YVSEncodeVectorized.cl at build time.
extern const unsigned char kYVSEncodeVectorizedProgram[];
extern const unsigned long kYVSEncodeVectorizedProgramSize;
extern const unsigned long kYVSEncodeVectorizedProgramTextSize;

namespace {

constexpr const char* kVSOpenCLTag = "YVS_OpenCL";
constexpr int32_t kVSOpenCLInfo = 2;
constexpr int32_t kVSOpenCLDebug = 3;

}  // namespace

int32_t yvsLoadOpenCLLibrary(const std::vector<std::string>& names, YVSOpenCLEntryPoints* table) {
    YSmartPtr<YDLL> library;
    for (const std::string& name : names) {
        YSmartPtr<YDLL> candidate = YDLL::create();
        YSmartPtr<YString> path = YString::stringWithUTF8String(name.c_str());
        const YResult loaded = candidate->load(path.get());
        if (loaded == kYResultOK) {
            logMessage(kVSOpenCLTag, nullptr, kVSOpenCLInfo, "Loaded %N OpenCL library", path.get());
            library = candidate;
            break;
        }
        logMessage(kVSOpenCLTag, nullptr, kVSOpenCLInfo, "%N load error: %d.", path.get(), loaded);
    }
    if (!library) {
        logMessage(kVSOpenCLTag, nullptr, kVSOpenCLInfo, "No OpenCL library found. Not using OpenCL.");
        return -1;
    }
    YVSOpenCLEntryPoints resolved;
#define YVS_OPENCL_RESOLVE(name)                                                                 \
    resolved.name = reinterpret_cast<decltype(resolved.name)>(library->symbol(YSTR(#name).get())); \
    if (!resolved.name)                                                                          \
        return -1;
    YVS_OPENCL_ENTRY_POINTS(YVS_OPENCL_RESOLVE)
#undef YVS_OPENCL_RESOLVE
    logMessage(kVSOpenCLTag, nullptr, kVSOpenCLDebug, "opencl.dll functions load ok.");
    *table = resolved;
    return 0;
}

const YVSOpenCLEntryPoints* yvsOpenCLEntryPoints() {
    static std::once_flag once;
    static YVSOpenCLEntryPoints table;
    static bool loaded = false;
    std::call_once(once, [] { loaded = yvsLoadOpenCLLibrary({"libOpenCL.so.1"}, &table) == 0; });
    return loaded ? &table : nullptr;
}

int32_t yvsCreateOpenCLContext(const YVSOpenCLEntryPoints& cl, cl_context* context, cl_device_id* device) {
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    cl_int error = cl.clGetPlatformIDs(1, &platform, &count);
    if (error != CL_SUCCESS || count == 0) {
        logMessage(kVSOpenCLTag, nullptr, kVSOpenCLDebug,
                   "OpenCL context creation failed: no platforms available");
        return error != CL_SUCCESS ? error : -1;
    }
    cl_device_id chosen = nullptr;
    count = 0;
    error = cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_DEFAULT, 1, &chosen, &count);
    if (error != CL_SUCCESS || count == 0) {
        logMessage(kVSOpenCLTag, nullptr, kVSOpenCLDebug,
                   "OpenCL context creation failed: no device available");
        return error != CL_SUCCESS ? error : -1;
    }
    cl_context created = cl.clCreateContext(nullptr, 1, &chosen, nullptr, nullptr, &error);
    if (!created || error != CL_SUCCESS)
        return error != CL_SUCCESS ? error : -1;
    *context = created;
    *device = chosen;
    return 0;
}

std::string yvsOpenCLDeviceName(const YVSOpenCLEntryPoints& cl, cl_device_id device) {
    size_t size = 0;
    cl_int error = cl.clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size);
    std::string name(size, '\0');
    if (error == CL_SUCCESS && size > 0)
        error = cl.clGetDeviceInfo(device, CL_DEVICE_NAME, size, name.data(), nullptr);
    if (error != CL_SUCCESS) {
        logMessage(kVSOpenCLTag, nullptr, kVSOpenCLDebug, "clGetDeviceInfo error %d.", error);
        return {};
    }
    // The answer counts its terminating zero.
    while (!name.empty() && name.back() == '\0')
        name.pop_back();
    return name;
}

const char* yvsOpenCLErrorName(int32_t code) {
    static const char* const kNames[] = {
        "CL_SUCCESS", "CL_DEVICE_NOT_FOUND", "CL_DEVICE_NOT_AVAILABLE", "CL_COMPILER_NOT_AVAILABLE",
        "CL_MEM_OBJECT_ALLOCATION_FAILURE", "CL_OUT_OF_RESOURCES", "CL_OUT_OF_HOST_MEMORY",
        "CL_PROFILING_INFO_NOT_AVAILABLE", "CL_MEM_COPY_OVERLAP", "CL_IMAGE_FORMAT_MISMATCH",
        "CL_IMAGE_FORMAT_NOT_SUPPORTED", "CL_BUILD_PROGRAM_FAILURE", "CL_MAP_FAILURE",
        "CL_MISALIGNED_SUB_BUFFER_OFFSET", "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
        "CL_COMPILE_PROGRAM_FAILURE", "CL_LINKER_NOT_AVAILABLE", "CL_LINK_PROGRAM_FAILURE",
        "CL_DEVICE_PARTITION_FAILED", "CL_KERNEL_ARG_INFO_NOT_AVAILABLE",
    };
    static const char* const kInvalidNames[] = {
        "CL_INVALID_VALUE", "CL_INVALID_DEVICE_TYPE", "CL_INVALID_PLATFORM", "CL_INVALID_DEVICE",
        "CL_INVALID_CONTEXT", "CL_INVALID_QUEUE_PROPERTIES", "CL_INVALID_COMMAND_QUEUE", "CL_INVALID_HOST_PTR",
        "CL_INVALID_MEM_OBJECT", "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR", "CL_INVALID_IMAGE_SIZE",
        "CL_INVALID_SAMPLER", "CL_INVALID_BINARY", "CL_INVALID_BUILD_OPTIONS", "CL_INVALID_PROGRAM",
        "CL_INVALID_PROGRAM_EXECUTABLE", "CL_INVALID_KERNEL_NAME", "CL_INVALID_KERNEL_DEFINITION",
        "CL_INVALID_KERNEL", "CL_INVALID_ARG_INDEX", "CL_INVALID_ARG_VALUE", "CL_INVALID_ARG_SIZE",
        "CL_INVALID_KERNEL_ARGS", "CL_INVALID_WORK_DIMENSION", "CL_INVALID_WORK_GROUP_SIZE",
        "CL_INVALID_WORK_ITEM_SIZE", "CL_INVALID_GLOBAL_OFFSET", "CL_INVALID_EVENT_WAIT_LIST",
        "CL_INVALID_EVENT", "CL_INVALID_OPERATION", "CL_INVALID_GL_OBJECT", "CL_INVALID_BUFFER_SIZE",
        "CL_INVALID_MIP_LEVEL", "CL_INVALID_GLOBAL_WORK_SIZE", "CL_INVALID_PROPERTY",
        "CL_INVALID_IMAGE_DESCRIPTOR", "CL_INVALID_COMPILER_OPTIONS", "CL_INVALID_LINKER_OPTIONS",
        "CL_INVALID_DEVICE_PARTITION_COUNT",
    };
    static const char* const kD3D11Names[] = {
        "CL_INVALID_D3D11_DEVICE", "CL_INVALID_D3D11_RESOURCE", "CL_INVALID_D3D11_RESOURCE_ALREADY_ACQUIRED",
        "CL_INVALID_D3D11_RESOURCE_NOT_ACQUIRED",
    };
    if (code <= 0 && code >= -19)
        return kNames[-code];
    if (code <= -20 && code >= -29)
        return "";
    if (code <= -30 && code >= -68)
        return kInvalidNames[-30 - code];
    if (code <= -1006 && code >= -1009)
        return kD3D11Names[-1006 - code];
    return "CL_UNKNOWN_ERROR_CODE";
}

std::string yvsOpenCLProgramText() {
    std::string text(kYVSEncodeVectorizedProgramTextSize, '\0');
    uLongf length = static_cast<uLongf>(text.size());
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, kYVSEncodeVectorizedProgram,
                   static_cast<uLong>(kYVSEncodeVectorizedProgramSize)) != Z_OK ||
        length != text.size())
        return {};
    return text;
}
