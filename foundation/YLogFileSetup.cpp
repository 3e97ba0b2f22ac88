/*
 * Prepares the log directory and a rotating file, wraps the file in a stream output, installs that
 * in the shared logger and then logs the start-up banner.
 */
#include "foundation/YLogFileSetup.h"

#include "foundation/YConstantString.h"
#include "foundation/YFileManager.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YOutputStreamFileRotate.h"
#include "foundation/YString.h"

namespace {

constexpr int64_t kLogFileMaximumSize = 2097152;  // 2 MiB per file
constexpr int64_t kLogFileKeptCopies = 5;
constexpr char kVersion[] = "1.0";
constexpr int32_t kBuild = 24671;

}  // namespace

void setUpLogFile(YString* directory, YString* fileName, const char* role) {
    if (!directory || !fileName)
        return;
    YSmartPtr<YString> logDirectory =
        directory->stringByAppendingPathComponent(YSTR("com.tessmar.vkagentlinux"));
    if (YSmartPtr<YFileManager> manager = YFileManager::defaultManager())
        (void)manager->createDirectoryAtPath(logDirectory, true, nullptr);

    YSmartPtr<YOutputStreamFileRotate> file = YOutputStreamFileRotate::create();
    YSmartPtr<YString> path = logDirectory->stringByAppendingPathComponent(fileName);
    // An open failure is reported by the file itself, on the debug console, at the first write.
    (void)file->setPath(path, kLogFileMaximumSize, kLogFileKeptCopies);

    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    // There is no logger while it is being built or once the exit handler has run; the file is
    // then dropped unused.
    if (!logger)
        return;
    YSmartPtr<YLoggerOutputStream> output = logger->createStreamOutput(kYLogLevelDebug, file);
    // The columns are chosen before addOutput, because from then on other threads' records may
    // reach the output.
    output->setShowDate(true);
    output->setShowTime(true);
    output->setShowThread(true);
    output->setShowTag(true);
    (void)logger->addOutput(output);

    // Logged after addOutput so that the file receives the banner too; it goes to the logger's
    // other outputs as well, the console among them.
    logMessage("main", nullptr, kYLogLevelInfo, "***************************************************");
    logMessage("main", nullptr, kYLogLevelInfo, "%s %s (%d) starting", role, kVersion, kBuild);
}
