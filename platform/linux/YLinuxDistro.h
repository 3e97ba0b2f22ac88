#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// The distribution the process runs on: "ID" and "VERSION_ID" of an os-release file, read once.
// Immutable after construction, so any thread may use it.
Y_STATICS(YLinuxDistro);

class YLinuxDistro final : public YInherits<YObject, YLinuxDistro_statics::typeNameVal> {
public:
    // Reads /etc/os-release.
    YLinuxDistro();
    // Reads the given file (tests); a missing or unreadable file leaves both values null.
    explicit YLinuxDistro(const char* osReleasePath);

    // The process's descriptor, a module of the class registry made on first use.
    static YSmartPtr<YLinuxDistro> sharedDistro();

    // True when both values were read, "ID" equals name and "VERSION_ID" equals version exactly.
    bool isDistro(const char* name, const char* version);

    YString* identifier() const { return m_id.get(); }
    YString* versionIdentifier() const { return m_versionId.get(); }

private:
    YSmartPtr<YString> m_id;
    YSmartPtr<YString> m_versionId;
};
