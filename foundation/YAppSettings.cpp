/*
 * Keeps key-value settings in memory and writes them back to their file as one property list. The
 * typed reads and writes of the base class go through the virtual objectForKey and
 * setObjectForKey, so a store supplies only storage, load and save. In the generic store, load
 * fills m_values and sets m_path and m_keepUnreadableFile, which decide whether a later save may
 * write. Changes reach the disk only through save, which encodes the whole dictionary before
 * replaceFile touches the file system.
 */
#include "foundation/YAppSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "foundation/YAtomicFileWriter.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileHandle.h"
#include "foundation/YFileManager.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kLogWarn = kYLogLevelWarn;
constexpr int32_t kAppSettingsLogDebug = kYLogLevelDebug;

// Registry name of a store that would take precedence over the generic one; no class of the
// framework has it, so it is looked up by its bytes.
constexpr char kCloudSettingsName[] = "YCloudAppSettings";

// Attempts at a fresh temporary name before a save gives up.

// The one way this file logs; 8-bit format, "%s" takes UTF-8 text.
__attribute__((format(printf, 2, 3))) void settingsLog(int32_t level, const char* format, ...) {
    // Levels are ordered by number: one above the console's is dropped before anything is
    // formatted.
    if (level > consoleLogLevel)
        return;
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

// Gives the log's %s and the file replacement a pointer that is never null: a null string, or one
// without UTF-8 text, becomes the empty text.
const char* utf8Of(YString* string) {
    const char* text = string ? string->UTF8String() : nullptr;
    return text ? text : "";
}

}  // namespace

// YAppSettings

YResult YAppSettings::load(YString* path) {
    (void)path;
    return kYResultFail;
}

bool YAppSettings::hasValueForKey(YString* key) {
    // Tests presence, not class. This tells a stored 0 from the 0 that intForKey gives for a
    // missing key.
    return objectForKey(key).get() != nullptr;
}

void YAppSettings::setOrRemoveObjectForKey(YObject* value, YString* key) {
    if (value)
        setObjectForKey(value, key);
    else
        removeObjectForKey(key);
}

bool YAppSettings::boolForKey(YString* key) {
    // value keeps the object alive while number, a plain pointer to it, is in use; the other
    // number reads are built the same way.
    YSmartPtr<YObject> value = objectForKey(key);
    YNumber* number = yQuery<YNumber>(value.get());
    return number ? number->boolValue() : false;
}

int32_t YAppSettings::intForKey(YString* key) {
    YSmartPtr<YObject> value = objectForKey(key);
    YNumber* number = yQuery<YNumber>(value.get());
    return number ? number->intValue() : 0;
}

int64_t YAppSettings::integerForKey(YString* key) {
    YSmartPtr<YObject> value = objectForKey(key);
    YNumber* number = yQuery<YNumber>(value.get());
    return number ? number->integerValue() : 0;
}

double YAppSettings::doubleForKey(YString* key) {
    YSmartPtr<YObject> value = objectForKey(key);
    YNumber* number = yQuery<YNumber>(value.get());
    return number ? number->doubleValue() : 0.0;
}

YSmartPtr<YString> YAppSettings::stringForKey(YString* key) {
    YSmartPtr<YObject> value = objectForKey(key);
    return yQueryPtr<YString>(value.get());
}

YSmartPtr<YData> YAppSettings::dataForKey(YString* key) {
    YSmartPtr<YObject> value = objectForKey(key);
    return yQueryPtr<YData>(value.get());
}

void YAppSettings::setBoolForKey(bool value, YString* key) {
    setObjectForKey(YNumber::numberWithBool(value).get(), key);
}

void YAppSettings::setIntForKey(int32_t value, YString* key) {
    setObjectForKey(YNumber::numberWithInt(value).get(), key);
}

void YAppSettings::setIntegerForKey(int64_t value, YString* key) {
    setObjectForKey(YNumber::numberWithInt64(value).get(), key);
}

void YAppSettings::setDoubleForKey(double value, YString* key) {
    setObjectForKey(YNumber::numberWithDouble(value).get(), key);
}

YSmartPtr<YAppSettings> YAppSettings::standardSettings() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    // Asks whether the name is registered before requesting the instance. An object that turns out
    // not to be a YAppSettings is passed over, and the generic name below is used.
    if (factory->indexOfClassName(false, kCloudSettingsName) != kYClassNotFound) {
        YSmartPtr<YObject> cloud = factory->sharedInstance(false, kCloudSettingsName);
        if (YSmartPtr<YAppSettings> settings = yQueryPtr<YAppSettings>(cloud.get()))
            return settings;
    }
    return factory->sharedInstanceAs<YAppSettings>(YAppSettings_statics::typeNameVal);
}

// YAppSettingsGeneric

YAppSettingsGeneric::YAppSettingsGeneric() = default;

YAppSettingsGeneric::~YAppSettingsGeneric() = default;

YSmartPtr<YAppSettingsGeneric> YAppSettingsGeneric::create() {
    return YSmartPtr<YAppSettingsGeneric>(new YAppSettingsGeneric());
}

YResult YAppSettingsGeneric::load(YString* path) {
    // Starts from an empty store and a cleared refusal, so no early return leaves values or a flag
    // from the previous file.
    m_values = YMutableDictionary::dictionary();
    m_keepUnreadableFile = false;
    if (!YFileManager::isValidPath(path)) {
        // Without a path save answers kYResultNotReady, so values set after this failure cannot
        // land in the earlier file.
        m_path = nullptr;
        settingsLog(kLogWarn, "YAppSettings: invalid settings path");
        return kYResultInvalidArguments;
    }
    // Kept before the read, because a first run finds no file and save still needs the path to
    // create it.
    m_path = path;

    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager)
        return kYResultNotReady;
    YSmartPtr<YData> bytes = manager->contentsAtPath(path);
    if (!bytes) {
        // A null from contentsAtPath carries no reason, so existence separates a first run, a
        // success with an empty store, from a file that must be kept.
        if (!manager->fileExistsAtPath(path, nullptr)) {
            settingsLog(kAppSettingsLogDebug, "YAppSettings: no settings file %s yet", utf8Of(path));
            return kYResultOK;
        }
        // The file is there but could not be read: take the opening's code when it has one.
        YSmartPtr<YFileHandle> handle;
        YResult code = YFileHandle::createFileHandleForReadingAtPath(path, &handle);
        // The file opens, so opening was not what failed; without this the caller would get a
        // success code for contents that were not loaded.
        if (ySucceeded(code))
            code = kYResultFileIOError;
        m_keepUnreadableFile = true;
        settingsLog(kLogWarn, "YAppSettings: cannot read settings file %s (%d %s); it is left as it is",
                    utf8Of(path), code, resultName(code));
        return code;
    }

    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(bytes.get());
    YDictionary* dictionary = yQuery<YDictionary>(root.get());
    if (!dictionary) {
        m_keepUnreadableFile = true;
        settingsLog(kLogWarn,
                    "YAppSettings: settings file %s is not a property list holding a dictionary; it is left "
                    "as it is",
                    utf8Of(path));
        return kYResultFail;
    }
    // Copied into a mutable dictionary because later sets and removals change m_values in place.
    YSmartPtr<YObject> copy = dictionary->mutableCopy();
    if (YSmartPtr<YMutableDictionary> values = yQueryPtr<YMutableDictionary>(copy.get()))
        m_values = values;
    return kYResultOK;
}

YSmartPtr<YObject> YAppSettingsGeneric::objectForKey(YString* key) {
    if (!m_values || !key)
        return nullptr;
    return m_values->objectForKey(key);
}

void YAppSettingsGeneric::setObjectForKey(YObject* value, YString* key) {
    // A null value is ignored, not taken as a removal; setOrRemoveObjectForKey is the call that
    // turns null into one.
    if (!value || !key)
        return;
    if (!m_values)
        m_values = YMutableDictionary::dictionary();
    m_values->setObjectForKey(value, key);
}

void YAppSettingsGeneric::removeObjectForKey(YString* key) {
    if (m_values && key)
        m_values->removeObjectForKey(key);
}

YResult YAppSettingsGeneric::save() {
    if (!m_path) {
        settingsLog(kLogWarn, "YAppSettings: save before load, nothing written");
        return kYResultNotReady;
    }
    // After a refused load, new values can be set and read in memory, but they do not reach the
    // disk until another load clears the flag.
    if (m_keepUnreadableFile) {
        settingsLog(kLogWarn, "YAppSettings: settings file %s could not be loaded; not replacing it",
                    utf8Of(m_path.get()));
        return kYResultFileExists;
    }
    if (!m_values)
        m_values = YMutableDictionary::dictionary();
    // A value the writer cannot encode gives no data; the old file then stays as it is rather than
    // being replaced by an empty one.
    YSmartPtr<YMutableData> data = YPropertyListWriter::dataWithPropertyList(m_values.get());
    if (!data) {
        settingsLog(kLogWarn, "YAppSettings: settings cannot be written as a property list; %s unchanged",
                    utf8Of(m_path.get()));
        return kYResultFail;
    }
    return replaceFile(data.get());
}

YResult YAppSettingsGeneric::replaceFile(YData* data) {
    YSmartPtr<YFileManager> manager = YFileManager::defaultManager();
    if (!manager)
        return kYResultNotReady;

    // A settings path that is a symbolic link keeps it: the file it points to is replaced.
    YSmartPtr<YString> target = m_path;
    if (manager->isSymbolicLinkAtPath(m_path.get())) {
        // realpath allocates the resolved path, hence the free. If it cannot resolve the link,
        // target stays m_path.
        if (char* resolved = realpath(m_path->UTF8String(), nullptr)) {
            target = YString::stringWithUTF8String(resolved);
            free(resolved);
        }
    }

    // The old file's permission bits carry over, so a private settings file stays private.
    int32_t mode = -1;
    // Read from the resolved target, so the bits are the file's and not the link's. The mask cuts
    // off everything above the permission and special bits: 0100600 & 07777 gives 0600. With no
    // attributes or no permissions entry, mode stays -1.
    if (YSmartPtr<YMutableDictionary> attributes = manager->attributesOfItemAtPath(target.get(), nullptr)) {
        YSmartPtr<YString> key = YString::stringWithUTF8String(kYFilePosixPermissions);
        if (YSmartPtr<YNumber> permissions = attributes->numberForKey(key.get()))
            mode = static_cast<int32_t>(permissions->unsignedIntValue() & 07777);
    }

    YAtomicReplaceStep failedStep = kYAtomicReplaceDone;
    const YResult code =
        yReplaceFileAtomically(utf8Of(target.get()), data->bytes(), data->length(), mode, &failedStep);
    if (failedStep == kYAtomicReplaceCreate) {
        settingsLog(kLogWarn, "YAppSettings: cannot create a file beside %s (%d %s)", utf8Of(target.get()),
                    code, resultName(code));
        return code;
    }
    if (yFailed(code)) {
        settingsLog(kLogWarn, "YAppSettings: saving %s failed (%d %s); the old file is unchanged",
                    utf8Of(target.get()), code, resultName(code));
        return code;
    }
    // Reached only when the replacement did not fail: the new contents are in place, so a failed
    // directory flush is logged and the save still counts as done.
    if (failedStep == kYAtomicReplaceDirectorySync)
        settingsLog(kAppSettingsLogDebug, "YAppSettings: fsync of the directory of %s failed",
                    utf8Of(target.get()));
    return kYResultOK;
}
