/*
 * Opens the first of several candidate shared objects that loads, then gathers lookup failures in
 * one flag so that finish() can settle the library's fate once, after the last symbol.
 */
#include "media/YLibVALoader.h"

#include "foundation/YLogger.h"

namespace {

constexpr const char* kLibVALoaderTag = "YLibVAH264Enc";
constexpr int32_t kLibVALoaderDebug = 3;

}  // namespace

bool YLibVALoader::open(const char* shortName, const std::vector<const char*>& fileNames) {
    // The pointer is kept, not copied, so the name must stay alive for symbol()'s messages.
    m_shortName = shortName;
    m_missing = false;
    for (const char* fileName : fileNames) {
        logMessage(kLibVALoaderTag, nullptr, kLibVALoaderDebug, "Looking for %s in %s", shortName, fileName);
        m_handle.reset(dlopen(fileName, RTLD_LAZY));
        logMessage(kLibVALoaderTag, nullptr, kLibVALoaderDebug, m_handle ? "  found." : "  not found.");
        if (m_handle)
            return true;
    }
    return false;
}

void* YLibVALoader::symbol(const char* name) {
    if (!m_handle)
        return nullptr;
    void* address = dlsym(m_handle.get(), name);
    if (!address) {
        logMessage(kLibVALoaderTag, nullptr, kLibVALoaderDebug, "  %s lacks %s: not used", m_shortName, name);
        m_missing = true;
    }
    return address;
}

bool YLibVALoader::finish() {
    // Closing can leave addresses already resolved dangling, which is why yLoadLibVA clears its
    // table on false.
    if (m_handle && m_missing)
        m_handle.reset();
    return loaded();
}
