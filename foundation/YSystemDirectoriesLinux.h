#pragma once

#include <cstdint>

#include "foundation/YClassFactory.h"
#include "foundation/YSystemDirectories.h"

// The directories of the process's real user on Linux, from the password database (read once, by
// the constructor; HOME is not consulted). Without a password entry every home-based answer is null.
// The XDG user directories come from home/.config/user-dirs.dirs, read again on every query
// (XDG_CONFIG_HOME is not consulted).
Y_STATICS(YSystemDirectoriesLinux);

class YSystemDirectoriesLinux final
    : public YInherits<YSystemDirectories, YSystemDirectoriesLinux_statics::typeNameVal> {
public:
    // Filled from the password entry of getuid().
    YSystemDirectoriesLinux();
    ~YSystemDirectoriesLinux() override;

    // An instance with the given user record instead of the password database's (tests; callers
    // that know the user). Either string may be null.
    static YSmartPtr<YSystemDirectoriesLinux> createForUser(YString* userName,
                                                            YString* homeDirectory,
                                                            uint32_t userID,
                                                            uint32_t groupID);

    // The target of "/proc/self/exe"; null when it cannot be read.
    YSmartPtr<YString> executablePath() override;
    YSmartPtr<YString> homeDocumentsDirectory() override;
    // Null.
    YSmartPtr<YString> unnamedSlot13() override;
    YSmartPtr<YString> configurationDirectory(YString* name, bool create) override;
    // "/tmp".
    YSmartPtr<YString> temporaryDirectory() override;
    YSmartPtr<YString> volumesDirectory() override;
    YSmartPtr<YString> homeDirectory() override;
    YSmartPtr<YString> unnamedSlot22() override;
    // XDG_DESKTOP_DIR, XDG_DOWNLOAD_DIR, XDG_DOCUMENTS_DIR; else home joined with "Desktop",
    // "Downloads", "Documents"; null without home.
    YSmartPtr<YString> desktopDirectory() override;
    YSmartPtr<YString> downloadsDirectory() override;
    YSmartPtr<YString> documentsDirectory() override;
    YSmartPtr<YString> musicDirectory() override;
    YSmartPtr<YString> picturesDirectory() override;
    YSmartPtr<YString> videosDirectory() override;

    // The value of the key in home/.config/user-dirs.dirs, "$HOME" replaced by the home directory;
    // null without home, without the file, or when the key has no usable value.
    YSmartPtr<YString> xdgUserDirectory(const char* key);

    // The parsing step of xdgUserDirectory over the file's text: comments ("#" to the line's end,
    // also inside quotes) removed, then the first occurrence of key, then the next double-quoted
    // value behind it (it may lie on a later line); null when there is none or it is empty.
    static YSmartPtr<YString> userDirectoryFromText(YString* text, const char* key, YString* homeDirectory);

    YSmartPtr<YString> userName() const;
    uint32_t userID() const { return m_userID; }
    uint32_t groupID() const { return m_groupID; }

private:
    YSmartPtr<YString> userDirectoryOrDefault(const char* key, const char* defaultName);

    YSmartPtr<YString> m_userName;       // null when the lookup failed
    YSmartPtr<YString> m_homeDirectory;  // null when the lookup failed
    uint32_t m_userID = 0;
    uint32_t m_groupID = 0;
};
