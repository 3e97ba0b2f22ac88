#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

// The OpenCL interface of the screen codec's device path, reached through "libOpenCL.so.1" loaded
// at run time: the library is never linked, so a machine without it runs the encoder on the
// processor. The headers give the types, constants and function signatures only.

// The 27 entry points, in the order they are resolved.
#define YVS_OPENCL_ENTRY_POINTS(X)                                                                     \
    X(clGetPlatformIDs) X(clGetPlatformInfo) X(clGetDeviceIDs) X(clGetDeviceInfo) X(clCreateContext)   \
    X(clCreateContextFromType) X(clReleaseContext) X(clGetContextInfo) X(clCreateCommandQueue)         \
    X(clReleaseCommandQueue) X(clCreateBuffer) X(clReleaseMemObject) X(clCreateProgramWithSource)      \
    X(clBuildProgram) X(clGetProgramBuildInfo) X(clCreateKernel) X(clReleaseKernel) X(clSetKernelArg)  \
    X(clWaitForEvents) X(clReleaseEvent) X(clEnqueueWriteBuffer) X(clEnqueueMapBuffer)                 \
    X(clEnqueueUnmapMemObject) X(clEnqueueNDRangeKernel) X(clGetExtensionFunctionAddressForPlatform)   \
    X(clReleaseProgram) X(clCreateImage)

// One pointer per entry point, named as the function. A table is filled once and then only read,
// so any thread may use it.
struct YVSOpenCLEntryPoints {
#define YVS_OPENCL_MEMBER(name) decltype(&::name) name = nullptr;
    YVS_OPENCL_ENTRY_POINTS(YVS_OPENCL_MEMBER)
#undef YVS_OPENCL_MEMBER
};

constexpr int32_t kYVSOpenCLEntryPointCount = 27;

// The process's table: the first call loads "libOpenCL.so.1" and resolves every entry point (once
// per process, whichever thread comes first); later calls answer the same. Null when the library
// or any entry point is missing. The library stays loaded for the rest of the process.
const YVSOpenCLEntryPoints* yvsOpenCLEntryPoints();

// Loads the first library of `names` that loads and resolves the entry points into `table`: 0, or
// -1 (no library: "No OpenCL library found. Not using OpenCL."; a missing entry point: no message).
// The process's table comes from this with the one name; tests pass others.
[[nodiscard]] int32_t yvsLoadOpenCLLibrary(const std::vector<std::string>& names, YVSOpenCLEntryPoints* table);

// The first device of the default type on the first platform, and a context for it alone: 0, or
// the failing call's code (-1 when there is no platform or no device after a successful call).
[[nodiscard]] int32_t yvsCreateOpenCLContext(const YVSOpenCLEntryPoints& cl, cl_context* context, cl_device_id* device);

// CL_DEVICE_NAME, or empty when the query fails.
std::string yvsOpenCLDeviceName(const YVSOpenCLEntryPoints& cl, cl_device_id device);

// The name of a standard OpenCL error code ("CL_UNKNOWN_ERROR_CODE" for others); never null.
const char* yvsOpenCLErrorName(int32_t code);

// The device program: the kernel "EncodeVectorized" as stored in the encoder (zlib-compressed at
// build time), inflated. Empty when the stored text does not inflate.
std::string yvsOpenCLProgramText();
