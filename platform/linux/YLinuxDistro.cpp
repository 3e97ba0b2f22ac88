/*
 * Reads the distribution's identity from an os-release file while constructing, then answers exact
 * comparisons from the two stored strings. The shared instance comes from the class registry.
 */
#include "platform/linux/YLinuxDistro.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/YClassFactory.h"
#include "foundation/YString.h"

namespace {

// An os-release value: the text after '=', without one pair of enclosing double or single quotes
// and with the shell escapes \" \\ \$ \` undone. Lines are short; longer ones are cut at the buffer.
std::string unquote(std::string value) {
    // fgets keeps the line end, which must go first: otherwise the last character would be a
    // newline and the closing quote would not be found.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        value = value.substr(1, value.size() - 2);
        if (quote == '"') {
            std::string out;
            for (size_t i = 0; i < value.size(); ++i) {
                // Skips the backslash so that the escaped character is copied instead: a\$b
                // becomes a$b, while a\nb keeps its backslash.
                if (value[i] == '\\' && i + 1 < value.size() && std::strchr("\"\\$`", value[i + 1]))
                    ++i;
                out += value[i];
            }
            value = out;
        }
    }
    return value;
}

}  // namespace

YLinuxDistro::YLinuxDistro() : YLinuxDistro("/etc/os-release") {}

YLinuxDistro::YLinuxDistro(const char* osReleasePath) {
    FILE* file = std::fopen(osReleasePath, "re");
    if (!file)
        return;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        const char* equals = std::strchr(line, '=');
        if (!equals)
            continue;
        const std::string key(line, static_cast<size_t>(equals - line));
        // The whole key must match, so VERSION or ID_LIKE is passed over. If a key occurs twice,
        // the later line replaces the earlier value.
        if (key != "ID" && key != "VERSION_ID")
            continue;
        YSmartPtr<YString> value = YString::stringWithUTF8String(unquote(equals + 1).c_str());
        (key == "ID" ? m_id : m_versionId) = value;
    }
    std::fclose(file);
}

YSmartPtr<YLinuxDistro> YLinuxDistro::sharedDistro() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YLinuxDistro>(YLinuxDistro_statics::typeNameVal);
}

bool YLinuxDistro::isDistro(const char* name, const char* version) {
    // A system whose file lacks VERSION_ID therefore matches no name and version pair.
    if (!m_id || !m_versionId || !name || !version)
        return false;
    return std::strcmp(m_id->UTF8String(), name) == 0 && std::strcmp(m_versionId->UTF8String(), version) == 0;
}
