/*
 * Routes libjpeg's errors and messages to the log and turns a fatal error into a jump.
 */
#include "media/YJPEGErrorManagerPrivate.h"

#include "foundation/YLogger.h"

namespace {

void logJPEGMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logMessage(reinterpret_cast<YJPEGErrorManager*>(cinfo->err)->tag, cinfo, 3, "libjpeg: %s", text);
}

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    // Logged before the jump, while the message parameters in cinfo still exist; the caller
    // destroys cinfo after landing.
    logJPEGMessage(cinfo);
    longjmp(reinterpret_cast<YJPEGErrorManager*>(cinfo->err)->jump, 1);
}

}  // namespace

void yInstallJPEGErrorManager(j_common_ptr cinfo, YJPEGErrorManager* errors, const char* tag) {
    // jpeg_std_error fills in the whole manager, so the two handlers must be replaced after it.
    // The tag is kept as a pointer and must outlive the manager.
    cinfo->err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jumpOnError;
    errors->manager.output_message = logJPEGMessage;
    errors->tag = tag;
}
