#pragma once

// The desktop of the clipboard tests: an Xvfb of the test's own, an X11 connection to it, and the
// bridge over that connection with a temporary home directory. xclip is the other application.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace ytest {

class ClipboardDesktop {
public:
    ClipboardDesktop() = default;
    ClipboardDesktop(const ClipboardDesktop&) = delete;
    ClipboardDesktop& operator=(const ClipboardDesktop&) = delete;
    ~ClipboardDesktop() { stop(); }

    // Call under ASSERT_NO_FATAL_FAILURE.
    void start() {
        ASSERT_TRUE(m_server.startXvfb({"-screen", "0", "320x240x24"}));
        m_server.exportDisplay();
        connection = YSmartPtr<YX11Connection>(new YX11Connection());
        ASSERT_EQ(connection->connect(), 0);
        YSmartPtr<VKAgentAppInfo> info = VKAgentAppInfo::sharedInstance();
        ASSERT_TRUE(info);
        info->setMode(2);  // the session agent's identity names the bridge's directory
        helper = YSmartPtr<VKAgentUserPBHelperLinux>(new VKAgentUserPBHelperLinux(connection.get()));
        helper->setHomeDirectory(YString::stringWithUTF8String(home.path().c_str()));
    }
    void stop() {
        helper = nullptr;
        if (connection)
            connection->terminate();
        connection = nullptr;
    }

    // xclip -i forks the owner, which keeps the standard output and error it got: none, so the
    // copy's run ends when xclip returns, owning the selection.
    static std::vector<std::string> ownerCommand(const std::string& target) {
        return {"sh", "-c", "exec xclip -i -selection clipboard -t \"$0\" >/dev/null 2>&1", target};
    }

    TemporaryDirectory home{"c34-home"};
    YSmartPtr<YX11Connection> connection;
    YSmartPtr<VKAgentUserPBHelperLinux> helper;

private:
    XServer m_server;
};

}  // namespace ytest
