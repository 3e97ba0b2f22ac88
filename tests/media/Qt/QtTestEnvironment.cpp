// The one QGuiApplication of the Qt graphics tests, on the offscreen platform, made before the
// first test and destroyed after the last.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>

#include "tests/support/YTestTemporaryDirectory.h"

namespace {

class QtEnvironment final : public testing::Environment {
public:
    void SetUp() override {
        // Qt wants its runtime directory private to the user.
        m_runtime = std::make_unique<ytest::TemporaryDirectory>("g28-qt-runtime");
        chmod(m_runtime->path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", m_runtime->path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_application = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_application.reset();
        m_runtime.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "media_qt_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<ytest::TemporaryDirectory> m_runtime;
    std::unique_ptr<QGuiApplication> m_application;
};

// GoogleTest owns the environment.
[[maybe_unused]] testing::Environment* const gQtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment());

}  // namespace

// Qt 5's offscreen platform leaves its screen behind when the application goes, and fontconfig
// keeps its caches: neither allocates on behalf of the code under test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
