// A test program that serves protocol connections with VKPServer and a test owner standing in for
// the agent: it prints "PORT <n>" (or "PATH <path>") once listening, then one line per delegate
// call, and exits 0 on SIGTERM. Secrets come from files, never from the command line, and never
// appear in its output. Options: see usage().

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/Server/VKPServerSet.h"

namespace {

constexpr YResult kRefused = kYResultNoPermission;

std::atomic<bool> gTerminate{false};

void onTerminate(int) {
    gTerminate.store(true);
}

struct Options {
    int32_t mode = kVKPServerModeService;
    bool multichannel = false;
    std::string unixDirectory;
    std::vector<int32_t> methods = {0, 4, 5, 6, 9};
    bool forbidRemoteControl = false;
    bool forbidFileTransfer = false;
    bool observe = false;
    std::string user = "user";
    std::optional<std::string> password;
    std::optional<std::string> accessCode;
    bool confirm = true;
};

void usage() {
    std::fprintf(stderr,
                 "usage: VKPServerTestHost --mode 0|1|2 [--multichannel] [--unix DIR]\n"
                 "                         [--methods 0,2,3,4,5,6,8,9] [--forbid-rc] [--forbid-ft] [--observe]\n"
                 "                         [--user NAME] [--password-file FILE] [--access-code-file FILE]\n"
                 "                         [--confirm accept|deny]\n");
}

std::optional<std::string> firstLine(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool parseMethods(const std::string& text, std::vector<int32_t>* methods) {
    methods->clear();
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || value < 0 || value > 255)
            return false;
        methods->push_back(static_cast<int32_t>(value));
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--mode") {
            const char* v = value();
            if (!v || std::strlen(v) != 1 || v[0] < '0' || v[0] > '2')
                return false;
            options->mode = v[0] - '0';
        } else if (arg == "--multichannel") {
            options->multichannel = true;
        } else if (arg == "--unix") {
            const char* v = value();
            if (!v)
                return false;
            options->unixDirectory = v;
        } else if (arg == "--methods") {
            const char* v = value();
            if (!v || !parseMethods(v, &options->methods))
                return false;
        } else if (arg == "--forbid-rc") {
            options->forbidRemoteControl = true;
        } else if (arg == "--forbid-ft") {
            options->forbidFileTransfer = true;
        } else if (arg == "--observe") {
            options->observe = true;
        } else if (arg == "--user") {
            const char* v = value();
            if (!v)
                return false;
            options->user = v;
        } else if (arg == "--password-file" || arg == "--access-code-file") {
            const char* v = value();
            std::optional<std::string> secret = v ? firstLine(v) : std::nullopt;
            if (!secret) {
                std::fprintf(stderr, "cannot read %s\n", v ? v : "(missing)");
                return false;
            }
            (arg == "--password-file" ? options->password : options->accessCode) = secret;
        } else if (arg == "--confirm") {
            const char* v = value();
            if (!v || (std::strcmp(v, "accept") != 0 && std::strcmp(v, "deny") != 0))
                return false;
            options->confirm = std::strcmp(v, "accept") == 0;
        } else {
            return false;
        }
    }
    return true;
}

void printLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool equalsSecret(VKPServerAuthSecret* value, const std::optional<std::string>& secret) {
    return value && secret && value->isEqualToBytes(secret->data(), secret->size());
}

Y_STATICS(TestHostOwner);

// The owner of every connection's server; its delegates run on the host's run loop.
class TestHostOwner final : public YInherits<YObject, TestHostOwner_statics::typeNameVal> {
public:
    TestHostOwner(Options options, YRunLoop* runLoop) : m_options(std::move(options)), m_runLoop(runLoop) {}

    void serve(YSocket* socket) {
        YSmartPtr<VKPServerParams> params(new VKPServerParams);
        YSmartPtr<YMutableArray> methods = YMutableArray::array();
        for (int32_t method : m_options.methods)
            methods->addObject(YNumber::numberWithInt(method).get());
        params->authMethods = methods;
        const bool viewerFacing = m_options.mode != kVKPServerModeSessionAgent;
        params->authenticationRequired = viewerFacing;
        params->remoteControlAuthenticationRequired = viewerFacing;
        params->remoteControlAllowed = !m_options.forbidRemoteControl;
        params->fileTransferAllowed = !m_options.forbidFileTransfer;
        params->observeMode = m_options.observe;
        params->setImmediateMultichannel(m_options.multichannel);
        params->setInSession(m_options.mode == kVKPServerModeInSession);

        YSmartPtr<VKPServer> server(new VKPServer(m_runLoop.get(),
                                                  YSocketInputStream::inputStreamWithSocket(socket).get(),
                                                  YSocketOutputStream::outputStreamWithSocket(socket).get(),
                                                  socket,
                                                  params.get(),
                                                  m_options.mode));
        YObject* loop = m_runLoop.get();
        server->didReceiveIntent().add(yThreadSelector(this, &TestHostOwner::intent, loop));
        server->didReceiveCredentials().add(yThreadSelector(this, &TestHostOwner::credentials, loop));
        server->needsUserAgent().add(yThreadSelector(this, &TestHostOwner::needsUserAgent, loop));
        server->didFinish().add(yThreadSelector(this, &TestHostOwner::finished, loop));
        m_servers.keep(server);
        server->start();
    }

    void stopAll() { m_servers.stopAll(); }

private:
    void intent(YSmartPtr<VKPServer> server) {
        printLine("INTENT " + std::to_string(server->intent()));
        server->sendAuthMethods(kYResultOK, nullptr);
    }

    void credentials(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials> credentials) {
        const int32_t method = credentials->method;
        const std::optional<std::string>* secret = nullptr;
        if (method == kVKPAuthMethodPassword || method == kVKPAuthMethodSystemLogin)
            secret = &m_options.password;
        else if (method == kVKPAuthMethodAccessCode)
            secret = &m_options.accessCode;
        const bool passwordMatches = secret && equalsSecret(credentials->password.get(), *secret);
        const bool tokenMatches = isIssuedToken(credentials->token.get());
        const char* user = credentials->userName ? credentials->userName->UTF8String() : nullptr;
        printLine(std::string("CREDENTIALS method=") + std::to_string(method) + " user=" + (user ? user : "-") +
                  " password=" + (!credentials->password ? "absent" : passwordMatches ? "match" : "mismatch") +
                  " token=" + (!credentials->token ? "absent" : tokenMatches ? "match" : "mismatch"));

        YResult verdict = kRefused;
        switch (method) {
            case kVKPAuthMethodNone:
                verdict = kYResultOK;
                break;
            case kVKPAuthMethodPassword:
            case kVKPAuthMethodSystemLogin:
                if (passwordMatches && user && m_options.user == user)
                    verdict = kYResultOK;
                break;
            case kVKPAuthMethodAccessCode:
                if (passwordMatches)
                    verdict = kYResultOK;
                break;
            case kVKPAuthMethodSessionToken:
                if (tokenMatches)
                    verdict = kYResultOK;
                break;
            case kVKPAuthMethodAskUser:
            case kVKPAuthMethodAskUserAlternate:
            case kVKPAuthMethodAskUserFileTransfer:
                // The service asked a session agent's local user: its answer goes back at once.
                if (server->mode() == kVKPServerModeSessionAgent)
                    verdict = m_options.confirm ? kYResultOK : kRefused;
                else
                    verdict = kVKPResultStartUserAgent;
                break;
            default:
                break;
        }
        if (verdict == kYResultOK)
            issueToken(server.get());
        server->completeAuth(verdict, nullptr, false);
    }

    void needsUserAgent(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials>, YSmartPtr<YString>) {
        printLine("NEEDS_USER_AGENT");
        if (m_options.confirm)
            issueToken(server.get());
        server->userAgentReady(m_options.confirm ? kYResultOK : kRefused);
    }

    void finished(YSmartPtr<VKPServer> server, YResultValue result) {
        printLine("FINISHED " + std::to_string(result.result()));
        m_servers.release(server);
    }

    // The token the server hands out with a successful result (modes 1 and 2).
    void issueToken(VKPServer* server) {
        if (server->mode() == kVKPServerModeSessionAgent)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        m_tokens.push_back(server->sessionToken());
    }

    bool isIssuedToken(VKPServerAuthSecret* token) {
        if (!token)
            return false;
        std::lock_guard<std::mutex> hold(m_lock);
        for (const YSmartPtr<YData>& issued : m_tokens) {
            if (token->isEqualToBytes(issued->bytes(), issued->length()))
                return true;
        }
        return false;
    }

    const Options m_options;
    YSmartPtr<YRunLoop> m_runLoop;
    vkpServerTest::ServerSet m_servers;
    // Guards the tokens.
    std::mutex m_lock;
    std::vector<YSmartPtr<YData>> m_tokens;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage();
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Log records go to standard error; standard output carries the host's lines alone.
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    logger->setConsoleOutput(nullptr);
    logger->setStdErrOutput(YLoggerOutputStdErr::output(3).get());

    YSmartPtr<YRunLoop> runLoop = YRunLoop::newRunLoop();
    std::thread loopThread([runLoop] { (void)runLoop->run(); });
    YSmartPtr<TestHostOwner> owner(new TestHostOwner(options, runLoop.get()));

    YSmartPtr<YSocketEndpoint> endpoint;
    std::string path;
    if (options.unixDirectory.empty()) {
        endpoint = YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), 0);
    } else {
        path = options.unixDirectory + "/vkp.sock";
        endpoint = YSocketEndpoint::endpointWithUnixPath(YString::stringWithUTF8String(path.c_str()).get());
    }
    YSmartPtr<YServerSocket> listener = YServerSocket::serverSocketWithEndpoint(endpoint.get(), true);
    if (!listener || listener->listen(16) < 0) {
        std::fprintf(stderr, "cannot listen\n");
        runLoop->stop();
        loopThread.join();
        return 1;
    }
    if (path.empty()) {
        YSmartPtr<YSocketEndpoint> local = listener->localEndpoint();
        printLine("PORT " + std::to_string(local ? local->port() : 0));
    } else {
        printLine("PATH " + path);
    }

    while (!gTerminate.load()) {
        YSmartPtr<YSocket> socket;
        const YResult result = listener->acceptWithTimeout(&socket, 0.2);
        if (result == kYResultOK && socket)
            owner->serve(socket.get());
    }

    listener->cancel();
    owner->stopAll();
    runLoop->stop();
    loopThread.join();
    owner = nullptr;
    if (!path.empty())
        std::remove(path.c_str());
    return 0;
}
