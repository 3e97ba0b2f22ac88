#pragma once

#include <cstdint>

// Shared by the server's source files.
namespace vkpServer {

constexpr const char* kTag = "VKPServer";
constexpr int32_t kLogDebug = 3;

}  // namespace vkpServer
