// Decodes the input with Qt's image readers into a 32-bit and a 16-bit bitmap: every outcome is a
// result code, and nothing over the pixel limit is allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QGuiApplication>

#include "fuzz/media/ImageDecoderFuzzSupport.h"
#include "media/Qt/YImageDecoderQt.h"

namespace {

// Qt's image plugins want an application; one for the whole run, on the offscreen platform, with
// a private runtime directory. It is never destroyed: at exit Qt's own statics may already be gone.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "YImageDecoderQtDecodeFuzzer";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = nullptr;
    if (application)
        return;
    static char runtime[] = "/tmp/yk-qt-fuzz-XXXXXX";
    if (mkdtemp(runtime)) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        std::atexit([] { rmdir(runtime); });
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application = new QGuiApplication(argc, argv);
}

}  // namespace

// Qt 5's offscreen platform and fontconfig keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ensureApplication();
    YSmartPtr<YImageDecoderQt> decoder(new YImageDecoderQt());
    fuzzImageDecoder(decoder.get(), data, size, {YBitmapFormatBGRA32, YBitmapFormatRGB565});
    return 0;
}
