#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YMutableDictionary;
class YString;

// The process's key-value settings: numbers, strings, data and collections under YString keys
// (compared by value), kept in a file as a binary property list (foundation/YPropertyList.h).
//
// The store has no lock: the application loads, reads, writes and saves it from one thread at a
// time. Callers take the shared store from standardSettings() and load it before anything else.
Y_STATICS(YAppSettings);

class YAppSettings : public YInherits<YObject, YAppSettings_statics::typeNameVal> {
public:
    // Slot 11: reads the settings file at path and keeps the path for save(). Base: -1.
    [[nodiscard]] virtual YResult load(YString* path);
    // Slot 12: whether objectForKey answers an object.
    virtual bool hasValueForKey(YString* key);
    // Slot 13: the value stored under the key, or null.
    virtual YSmartPtr<YObject> objectForKey(YString* key) = 0;
    // Slot 14: stores the value under the key, replacing an earlier one.
    virtual void setObjectForKey(YObject* value, YString* key) = 0;
    // Slot 15: setObjectForKey with a value, removeObjectForKey with null.
    virtual void setOrRemoveObjectForKey(YObject* value, YString* key);
    // Slot 16: removes the key.
    virtual void removeObjectForKey(YString* key) = 0;
    // Slot 17: writes the settings back to the loaded path.
    [[nodiscard]] virtual YResult save() = 0;

    // Typed reads: the value when it has the class asked for, else false, 0, 0.0 or null.
    bool boolForKey(YString* key);
    int32_t intForKey(YString* key);
    int64_t integerForKey(YString* key);
    double doubleForKey(YString* key);
    YSmartPtr<YString> stringForKey(YString* key);
    YSmartPtr<YData> dataForKey(YString* key);

    // Typed writes: store a YNumber (setIntegerForKey stores kind int32 when the value fits).
    void setBoolForKey(bool value, YString* key);
    void setIntForKey(int32_t value, YString* key);
    void setIntegerForKey(int64_t value, YString* key);
    void setDoubleForKey(double value, YString* key);

    // The process's shared store: the registry's "YCloudAppSettings" when one is registered, else
    // its shared "YAppSettings" (a YAppSettingsGeneric). Null when neither exists.
    static YSmartPtr<YAppSettings> standardSettings();

protected:
    YAppSettings() = default;
};

// The store as one dictionary, written whole on every save.
//
// Saving is atomic: the list goes to a new file in the settings file's directory, which is flushed
// to the disk and then renamed over the old one, so a crash or a full disk leaves either the old
// file or the new one, never a part of either. The new file takes the old one's permission bits
// (0644 before the umask when there was none).
//
// A settings file that exists but cannot be read or does not hold a dictionary is not treated as
// "no settings": load() reports it (a log line and its code), leaves the file as it is and starts
// with an empty store, and save() refuses to write over it (-503) until a later load() finds the
// path missing or readable again. Someone has to look at such a file; defaults must not bury it.
Y_STATICS(YAppSettingsGeneric);

class YAppSettingsGeneric final : public YInherits<YAppSettings, YAppSettingsGeneric_statics::typeNameVal> {
public:
    // Both fields null: the store holds nothing until load().
    YAppSettingsGeneric();
    ~YAppSettingsGeneric() override;
    YAppSettingsGeneric(const YAppSettingsGeneric&) = delete;
    YAppSettingsGeneric& operator=(const YAppSettingsGeneric&) = delete;

    static YSmartPtr<YAppSettingsGeneric> create();

    // 0 for a file that holds a dictionary and for a missing file (an empty store); -1 for a file
    // that is not a property list with a dictionary at the top; the read's code (-501, -500, ...)
    // for a file that exists but cannot be read; -5 for an invalid path. Earlier values are dropped
    // in every case.
    [[nodiscard]] YResult load(YString* path) override;
    // Before the first load: reads answer null, and the first write makes an empty dictionary.
    YSmartPtr<YObject> objectForKey(YString* key) override;
    void setObjectForKey(YObject* value, YString* key) override;
    void removeObjectForKey(YString* key) override;
    // -120 before any load (no path), -503 while the loaded file is one load() refused, -1 when a
    // value cannot be written as a property list; otherwise the first failing step's code (creating,
    // writing, flushing or renaming the new file), with the old file untouched.
    [[nodiscard]] YResult save() override;

private:
    // Writes bytes to a new file beside m_path and renames it over m_path.
    [[nodiscard]] YResult replaceFile(YData* data);

    YSmartPtr<YString> m_path;
    YSmartPtr<YMutableDictionary> m_values;
    // The file at m_path could not be read as settings: save() must not replace it.
    bool m_keepUnreadableFile = false;
};
