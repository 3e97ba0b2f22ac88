#pragma once

#include <cstddef>
#include <string>

#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCL.h"

// The encoder's device objects; each handle is released by releaseOpenCL when present.
struct YVSOpenCLDevice {
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem data = nullptr;
    cl_mem quantTable = nullptr;
    size_t dataSize = 0;
    std::string name;
};
