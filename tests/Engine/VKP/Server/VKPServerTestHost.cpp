// A test program that serves protocol connections with VKPServer and a test owner standing in for
// the agent: it prints "PORT <n>" (or "PATH <path>") once listening, then one line per delegate
// call, and exits 0 on SIGTERM. Secrets come from files, never from the command line, and never
// appear in its output. Options: see usage().

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDictionary.h"
#include "foundation/YNotificationCenter.h"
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
#include "tests/Engine/VKP/Server/PrinterServer/VKPPrinterTestSupport.h"
#include "platform/linux/winsrv/YGLibMainContextPump.h"
#include "tests/Engine/VKP/Server/VKPServerModuleEcho.h"
#include "tests/Engine/VKP/Server/VKPServerSet.h"

namespace {

// The verdict for a wrong secret and for a denied confirmation. credentials() starts from it, so a
// method with no case of its own is refused.
constexpr YResult kRefused = kYResultNoPermission;

// The channel modules of every server of the host: the echo module as a remote-control one, then
// the plain raw echo.
const YClassRegistration kModules[] = {
    {VKPServerModuleEchoRC_statics::typeNameVal, VKPServerModule_statics::typeNameVal,
     yClassCreator<VKPServerModuleEchoRC>},
    {VKPServerModuleRawEcho_statics::typeNameVal, VKPServerModule_statics::typeNameVal,
     yClassCreator<VKPServerModuleRawEcho>},
};
// The registration happens as a side effect of initialising this variable, before main() runs and
// so before a server is made. The value itself is not read.
[[maybe_unused]] const bool gModulesRegistered = yRegisterClasses(kModules);

// Written by the signal handler and polled by the accept loop in main(), which does the actual
// shutting down.
std::atomic<bool> gTerminate{false};

// A handler can interrupt code that holds a lock, such as the one in printLine(), so it only sets
// the flag. All clean-up is left to main(), on an ordinary thread.
void onTerminate(int) {
    gTerminate.store(true);
}

// The initial values are what the host runs with when an option is left out. parseOptions() fills
// the structure before a second thread exists, and TestHostOwner keeps a const copy, so reading it
// needs no lock.
struct Options {
    // The digit given to --mode is stored as it stands, so digits 0 to 2 have to agree with the
    // kVKPServerMode constants this is compared with.
    int32_t mode = kVKPServerModeService;
    bool multichannel = false;
    std::string unixDirectory;
    // The authentication methods, offered to the viewer in this order. --methods replaces the
    // whole list and does not add to it.
    std::vector<int32_t> methods = {0, 4, 5, 6, 9};
    bool forbidRemoteControl = false;
    bool forbidFileTransfer = false;
    bool observe = false;
    std::string user = "user";
    // An unset secret differs from an empty one: without the option nothing can match, while an
    // empty file gives an empty secret that is compared like any other.
    std::optional<std::string> password;
    std::optional<std::string> accessCode;
    // The answer of the imaginary local user. It decides the ask-user methods of a session agent
    // in credentials(), and the other modes' requests in needsUserAgent() when these are not
    // passed on to a proxy endpoint.
    bool confirm = true;
    // Path of the Unix socket where a session agent listens. When it is set, each server gets it
    // before starting, and ask-user requests are sent there instead of being answered from the
    // confirm option.
    std::string proxyEndpoint;
    std::vector<int32_t> relayPorts;
    std::optional<std::string> key;  // 16 bytes
    // (session identifier, console) in list order.
    std::vector<std::pair<std::string, bool>> sessions;
    bool lockAvailable = false;
    // The printer channel's stand-ins: the driver's socket directory (empty: no virtual printer
    // manager, so the channel answers "No driver installed"), the driver status, the install
    // result and the service's answer to an add.
    std::string printerDirectory;
    uint32_t printerDriverStatus = 0;
    int32_t printerInstallResult = 0;
    int64_t printerAddAnswer = 1;
    // The clipboard bridge: synchronisation switched off from the start; the cap on contents.
    bool clipboardSyncOff = false;
    uint64_t clipboardMax = 0;  // 0: the default
    // Nagle's algorithm off on each accepted TCP connection, as the service's own connection set-up
    // would do for an interactive link.
    bool noDelay = false;
    // The level of the log records written to standard error: debug for the tests' diagnostics;
    // a bench sets the logger's own default (info), as the agent runs unless asked for more.
    int32_t logLevel = kYLogLevelDebug;
};

void usage() {
    std::fprintf(stderr,
                 "usage: VKPServerTestHost --mode 0|1|2 [--multichannel] [--unix DIR]\n"
                 "                         [--methods 0,2,3,4,5,6,8,9] [--forbid-rc] [--forbid-ft] [--observe]\n"
                 "                         [--user NAME] [--password-file FILE] [--access-code-file FILE]\n"
                 "                         [--confirm accept|deny] [--proxy-endpoint PATH] [--relay-ports LIST]\n"
                 "                         [--key-file FILE] [--sessions ID[:virtual],...] [--lock-available]\n"
                 "                         [--printer-dir DIR] [--printer-driver-status N] [--printer-install-result N]\n"
                 "                         [--printer-add-fails] [--clipboard-sync-off] [--clipboard-max BYTES]\n"
                 "                         [--no-delay] [--log-level 0|1|2|3]\n");
}

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. A
// trailing carriage return is dropped, so a file with CRLF line ends yields the same secret as one
// with LF.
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

// Reads a comma-separated list of decimal numbers from 0 to maximum. "0,4" gives {0, 4}, an empty
// text gives an empty list and succeeds, and "4,,5" fails. The output is cleared first and may be
// partly filled on failure, so callers must not use it after false.
bool parseNumbers(const std::string& text, long maximum, std::vector<int32_t>* numbers) {
    numbers->clear();
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        // An empty item needs its own test, because strtol stops at once on the terminator and
        // would pass it as 0. A number too large for long comes back as the largest long and fails
        // the range test.
        if (item.empty() || *end != '\0' || value < 0 || value > maximum)
            return false;
        numbers->push_back(static_cast<int32_t>(value));
    }
    return true;
}

bool parseMethods(const std::string& text, std::vector<int32_t>* methods) {
    return parseNumbers(text, 255, methods);
}

// 32 hexadecimal digits to 16 bytes.
std::optional<std::string> keyFromHex(const std::string& hex) {
    // With the length fixed here, each substr() below yields a full pair and the result has
    // exactly 16 bytes.
    if (hex.size() != 32)
        return std::nullopt;
    std::string key;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return std::nullopt;
        // Each pair becomes one byte, high digit first: "1f" gives 31. Values above 127 keep their
        // bit pattern in the char, and zero bytes are allowed, so the key must be handled by its
        // size and not as a C string.
        key.push_back(static_cast<char>(value));
    }
    return key;
}

// A bare identifier means a console session, and the suffix ":virtual" a session that is not one:
// "1,c2:virtual" gives ("1", true) and ("c2", false). Entries are appended, so a repeated
// --sessions adds to the list, unlike the lists read by parseNumbers().
bool parseSessions(const std::string& text, std::vector<std::pair<std::string, bool>>* sessions) {
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            sessions->emplace_back(item, true);
        } else if (item.substr(colon + 1) == "virtual" && colon > 0) {
            // The test for colon > 0 above demands an identifier before the suffix, so ":virtual"
            // alone falls through to the failure below.
            sessions->emplace_back(item.substr(0, colon), false);
        } else {
            return false;
        }
    }
    return !sessions->empty();
}

// Goes through the arguments once and gives up at the first unknown option or bad value. For an
// option that holds a single value the last occurrence wins. After false the structure may be
// partly filled, and main() exits without using it.
bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves the loop index past it, so a
        // branch must call this just once. It gives null when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--mode") {
            const char* v = value();
            // The length test comes first so that a longer text such as "10" is not taken for its
            // first digit.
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
            // A missing value and an unreadable file both end as nullopt and share one error
            // message, which names the file but shows nothing of its contents.
            std::optional<std::string> secret = v ? firstLine(v) : std::nullopt;
            if (!secret) {
                std::fprintf(stderr, "cannot read %s\n", v ? v : "(missing)");
                return false;
            }
            (arg == "--password-file" ? options->password : options->accessCode) = secret;
        } else if (arg == "--proxy-endpoint") {
            const char* v = value();
            if (!v)
                return false;
            options->proxyEndpoint = v;
        } else if (arg == "--relay-ports") {
            const char* v = value();
            if (!v || !parseNumbers(v, 65535, &options->relayPorts))
                return false;
        } else if (arg == "--key-file") {
            const char* v = value();
            std::optional<std::string> line = v ? firstLine(v) : std::nullopt;
            // An unreadable file and a line that is not a valid key both leave the key unset, so
            // the one test below covers them.
            options->key = line ? keyFromHex(*line) : std::nullopt;
            if (!options->key) {
                std::fprintf(stderr, "cannot read a key of 32 hex digits from %s\n", v ? v : "(missing)");
                return false;
            }
        } else if (arg == "--sessions") {
            const char* v = value();
            if (!v || !parseSessions(v, &options->sessions))
                return false;
        } else if (arg == "--clipboard-sync-off") {
            options->clipboardSyncOff = true;
        } else if (arg == "--clipboard-max") {
            const char* v = value();
            char* end = nullptr;
            options->clipboardMax = v ? std::strtoull(v, &end, 10) : 0;
            // The null test must stay first: without a value, end is still null and must not be
            // dereferenced. Testing for 0 also rejects a text without digits, for which strtoull
            // returns 0, and keeps 0 free to mean the default.
            if (!v || *end != '\0' || options->clipboardMax == 0)
                return false;
        } else if (arg == "--no-delay") {
            options->noDelay = true;
        } else if (arg == "--log-level") {
            const char* v = value();
            // The order of the tests matters for an empty value: its first character is the
            // terminator, which is below '0', so the second character is not read.
            if (!v || v[0] < '0' || v[0] > '3' || v[1] != '\0')
                return false;
            options->logLevel = v[0] - '0';
        } else if (arg == "--lock-available") {
            options->lockAvailable = true;
        } else if (arg == "--printer-dir") {
            const char* v = value();
            if (!v)
                return false;
            options->printerDirectory = v;
        } else if (arg == "--printer-driver-status" || arg == "--printer-install-result") {
            const char* v = value();
            if (!v)
                return false;
            // Negative numbers are accepted here. The install result keeps the sign, while the
            // driver status gets the value converted to unsigned.
            const long number = std::strtol(v, nullptr, 10);
            if (arg == "--printer-driver-status")
                options->printerDriverStatus = static_cast<uint32_t>(number);
            else
                options->printerInstallResult = static_cast<int32_t>(number);
        } else if (arg == "--printer-add-fails") {
            options->printerAddAnswer = 0;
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

// Lines come from more than one thread, such as main() and the run loop, so the lock keeps each
// line whole and its line end with it. The flush is needed because standard output is fully
// buffered on a pipe, where a test waiting for a line would otherwise not see it.
void printLine(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// False when either side is missing, so an option that was not given cannot match a credential
// that was not sent. The tests run left to right and guard the dereferences in the last one.
bool equalsSecret(VKPServerAuthSecret* value, const std::optional<std::string>& secret) {
    return value && secret && value->isEqualToBytes(secret->data(), secret->size());
}

// Has to stand before the class, whose base takes its type name from TestHostOwner_statics.
Y_STATICS(TestHostOwner);

// The owner of every connection's server; its delegates run on the host's run loop.
class TestHostOwner final : public YInherits<YObject, TestHostOwner_statics::typeNameVal> {
public:
    TestHostOwner(Options options, YRunLoop* runLoop) : m_options(std::move(options)), m_runLoop(runLoop) {}

    // Called on the accepting thread for each new connection. It builds the parameters from the
    // options, makes the server over the socket's two streams, connects the delegates, and only
    // then starts it. Anything that shapes the session must be set before start(), since events
    // may arrive on the run loop from then on.
    void serve(YSocket* socket) {
        YSmartPtr<VKPServerParams> params(new VKPServerParams);
        YSmartPtr<YMutableArray> methods = YMutableArray::array();
        for (int32_t method : m_options.methods)
            methods->addObject(YNumber::numberWithInt(method).get());
        params->authMethods = methods;
        // In session agent mode the peer is the service and not a viewer, so the server does not
        // demand authentication of its own. The other two modes face a viewer and require it, for
        // remote control as well.
        const bool viewerFacing = m_options.mode != kVKPServerModeSessionAgent;
        params->authenticationRequired = viewerFacing;
        params->remoteControlAuthenticationRequired = viewerFacing;
        params->remoteControlAllowed = !m_options.forbidRemoteControl;
        params->fileTransferAllowed = !m_options.forbidFileTransfer;
        params->observeMode = m_options.observe;
        params->setImmediateMultichannel(m_options.multichannel);
        params->setInSession(m_options.mode == kVKPServerModeInSession);
        params->relayPorts = m_options.relayPorts;
        if (m_options.key)
            params->encryptionKey = YData::dataWithBytes(m_options.key->data(), m_options.key->size());
        // Without a printer directory no agent is set, so the fake ones exist only for tests of
        // the printer channel. Each connection gets its own.
        if (!m_options.printerDirectory.empty()) {
            YSmartPtr<printertest::FakeAgent> agent(new printertest::FakeAgent());
            agent->addAnswer = m_options.printerAddAnswer;
            // Turns a request into an output line by replacing its first word: "add office"
            // becomes "PRINTER_ADD office". What does not begin with "add " is taken as a removal
            // with a seven-character prefix, so it must be at least that long, because substr()
            // throws beyond the end.
            agent->onRequest = [](const std::string& request) {
                printLine(request.rfind("add ", 0) == 0 ? "PRINTER_ADD " + request.substr(4)
                                                        : "PRINTER_REMOVE " + request.substr(7));
            };
            params->setAgent(agent.get());
        }

        YSmartPtr<VKPServer> server(new VKPServer(m_runLoop.get(),
                                                  YSocketInputStream::inputStreamWithSocket(socket).get(),
                                                  YSocketOutputStream::outputStreamWithSocket(socket).get(),
                                                  socket,
                                                  params.get(),
                                                  m_options.mode));
        // Binding each handler to this loop brings the events of all connections onto one thread,
        // away from the one that accepts.
        YObject* loop = m_runLoop.get();
        server->didReceiveIntent().add(yThreadSelector(this, &TestHostOwner::intent, loop));
        server->didReceiveCredentials().add(yThreadSelector(this, &TestHostOwner::credentials, loop));
        server->needsUserAgent().add(yThreadSelector(this, &TestHostOwner::needsUserAgent, loop));
        server->didFinish().add(yThreadSelector(this, &TestHostOwner::finished, loop));
        server->didOpenChannel().add(yThreadSelector(this, &TestHostOwner::openedChannel, loop));
        server->didActivate().add(yThreadSelector(this, &TestHostOwner::activated, loop));
        server->didReceiveAskAuthResponse().add(yThreadSelector(this, &TestHostOwner::askAuthResponse, loop));
        server->didReceiveLockScreenAnswer().add(yThreadSelector(this, &TestHostOwner::lockScreenAnswer, loop));
        if (!m_options.proxyEndpoint.empty())
            server->setProxyEndpoint(proxyEndpoint().get());
        if (m_options.lockAvailable)
            server->setSessionInfo(nullptr, nullptr, true);
        // Kept before it is started: finished() runs on another thread and may come soon after
        // start(), and it must find the server in the set to release it.
        m_servers.keep(server);
        server->start();
    }

    void stopAll() { m_servers.stopAll(); }
    // Returns strong references by value, so the caller can keep the servers alive after the set
    // has let go of them.
    std::vector<YSmartPtr<VKPServer>> servers() { return m_servers.servers(); }

    // One line command from standard input (see the contract's Details).
    void lineCommand(const std::string& line) {
        // "clipboard-sync" and "sas" concern the whole process and return early; the other verbs
        // go to each server in turn. An unknown verb sends nothing but still gets its DONE line,
        // so that line confirms that the command was read, not that it had an effect.
        std::stringstream words(line);
        std::string verb, argument;
        // A missing argument leaves the string empty. The stream now stands right after the second
        // word, which the curtain command relies on to read the rest as its message.
        words >> verb >> argument;
        if (verb == "clipboard-sync" && (argument == "on" || argument == "off")) {
            if (YSmartPtr<VKAgentUserPBHelper> helper = VKAgentUserPBHelper::sharedHelper())
                helper->setEnabled(argument == "on");
            printLine("DONE " + verb);
            return;
        }
        if (verb == "sas") {
            YNotificationCenter::defaultCenter()->postNotificationName(
                YString::stringWithUTF8String("kMSystemEventInjectionNotificationInjectSAS").get(), nullptr, nullptr);
            printLine("SAS_POSTED");
            return;
        }
        for (const YSmartPtr<VKPServer>& server : m_servers.servers()) {
            // A server without a transport destination has nothing to write through and is passed
            // over, without a line of its own.
            YSmartPtr<VKPTransportDest> writer = server->transportDest();
            if (!writer)
                continue;
            if (verb == "curtain" && argument == "on") {
                std::string message;
                // The message may contain spaces, so the rest of the line is taken whole. "curtain
                // on Back at five" leaves " Back at five" here, and dropping the one separating
                // space gives "Back at five". With no text left, null is sent in place of an empty
                // message.
                std::getline(words, message);
                if (!message.empty() && message[0] == ' ')
                    message.erase(0, 1);
                (void)writer->sendLockScreenRequest(
                    true, message.empty() ? nullptr : YString::stringWithUTF8String(message.c_str()).get());
            } else if (verb == "curtain" && argument == "off") {
                (void)writer->sendLockScreenRequest(false, nullptr);
            } else if (verb == "curtain" && argument == "query") {
                (void)writer->sendCurtainModeQuery();
            } else if (verb == "rate") {
                // Prints one RATE line for each connected server, all before the DONE line, so a
                // reader can collect them until DONE. A server without a rate source still
                // reports, with a value-initialised rate.
                YSmartPtr<MNetworkRateInfo> source = writer->networkRateInfo();
                const YNetworkRate rate = source ? source->networkRateInfo() : YNetworkRate{};
                printLine("RATE rtt=" + std::to_string(rate.roundTripTime) + " rate=" + std::to_string(rate.rate) +
                          " buffered=" + std::to_string(rate.bufferedBytes));
            }
        }
        printLine("DONE " + verb);
    }

    // Lets a line travel to the run loop as a bound argument: the input thread wraps it in a
    // YString, and this unwraps it for lineCommand().
    void runLineCommand(YSmartPtr<YString> line) { lineCommand(YString::UTF8String(line.get())); }

    // Both notifications share one handler, which tells them apart by name. main() calls this
    // once, before it listens, so nothing a connection posts can come before the observers are in
    // place.
    void observeCurtain() {
        YSmartPtr<YNotificationCenter> center = YNotificationCenter::defaultCenter();
        center->addObserver(ySelector(this, &TestHostOwner::curtainNotification).get(),
                            YString::stringWithUTF8String("lockScreen").get(), nullptr);
        center->addObserver(ySelector(this, &TestHostOwner::curtainNotification).get(),
                            YString::stringWithUTF8String("unlockScreen").get(), nullptr);
    }

private:
    // The first step of the dialogue with a viewer: each intent is accepted, and the answer
    // carries the authentication methods set in serve(). The viewer's choice then arrives in
    // credentials().
    void intent(YSmartPtr<VKPServer> server) {
        printLine("INTENT " + std::to_string(server->intent()));
        server->sendAuthMethods(kYResultOK, nullptr);
    }

    // Picks the secret that belongs to the method, compares password and token, reports the
    // outcome and settles the verdict. The output says only whether a secret was absent, matched
    // or did not, never what it was.
    void credentials(YSmartPtr<VKPServer> server, YSmartPtr<VKPServerAuthCredentials> credentials) {
        const int32_t method = credentials->method;
        // Stays null for methods that use no password. A password sent along with one of those is
        // then reported as a mismatch, which has no bearing on the verdict.
        const std::optional<std::string>* secret = nullptr;
        if (method == kVKPAuthMethodPassword || method == kVKPAuthMethodSystemLogin)
            secret = &m_options.password;
        else if (method == kVKPAuthMethodAccessCode)
            secret = &m_options.accessCode;
        const bool passwordMatches = secret && equalsSecret(credentials->password.get(), *secret);
        const bool tokenMatches = isIssuedToken(credentials->token.get());
        const char* user = credentials->userName ? credentials->userName->UTF8String() : nullptr;
        // Absent and mismatch are kept apart so that a test can tell a missing credential from a
        // wrong one: a wrong password sent without a token gives "password=mismatch token=absent".
        // A missing user name is shown as "-".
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
                // Both the password and the exact user name, including its case, have to match. A
                // missing name is refused, and the test for it guards the comparison.
                if (passwordMatches && user && m_options.user == user)
                    verdict = kYResultOK;
                break;
            case kVKPAuthMethodAccessCode:
                // An access code stands on its own, so the user name is printed but not checked.
                if (passwordMatches)
                    verdict = kYResultOK;
                break;
            case kVKPAuthMethodSessionToken:
                if (tokenMatches)
                    verdict = kYResultOK;
                break;
            // Outside session agent mode the verdict given here leaves the question open. The
            // final result follows through userAgentReady(), either from needsUserAgent() or from
            // askAuthResponse().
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
        // The token is recorded before completeAuth() reports success, so a viewer that quickly
        // opens another connection with it finds it already known to isIssuedToken().
        if (verdict == kYResultOK)
            issueToken(server.get());
        server->completeAuth(verdict, verdict == kYResultOK ? sessionList().get() : nullptr, false);
    }

    // Ends in one of two ways. If a proxy endpoint is set, an ask-user method was chosen and the
    // viewer is not yet authenticated, the question goes to the session agent and the method
    // returns without a result; askAuthResponse() gives it later. Otherwise the confirm option
    // answers at once.
    void needsUserAgent(YSmartPtr<VKPServer> server,
                        YSmartPtr<VKPServerAuthCredentials> credentials,
                        YSmartPtr<YString>) {
        printLine("NEEDS_USER_AGENT");
        // With a session agent the local user there answers (askAuthResponse).
        if (!m_options.proxyEndpoint.empty() && credentials && vkpIsAskUserMethod(credentials->method) &&
            !server->isAuthenticated()) {
            printLine("ASK_AUTH_REQUESTED");
            server->requestAskAuth(proxyEndpoint().get());
            return;
        }
        // As in credentials(), the token must be recorded before the server is told of the
        // success.
        if (m_options.confirm)
            issueToken(server.get());
        server->userAgentReady(m_options.confirm ? kYResultOK : kRefused);
    }

    void openedChannel(YSmartPtr<VKPServer>) { printLine("OPENED"); }

    void activated(YSmartPtr<VKPServer>, bool remoteControl) {
        printLine(std::string("ACTIVATE ") + (remoteControl ? "1" : "0"));
    }

    // Completes the request that needsUserAgent() passed on. The agent's result is handed to the
    // server unchanged, so a refusal keeps its own code instead of becoming kRefused.
    void askAuthResponse(YSmartPtr<VKPServer> server, int32_t result) {
        printLine("ASK_AUTH_RESPONSE " + std::to_string(result));
        if (result == kYResultOK)
            issueToken(server.get());
        server->userAgentReady(result);
    }

    // Makes a new endpoint on each call. It does not check the path itself, so callers first make
    // sure that the option is not empty.
    YSmartPtr<YSocketEndpoint> proxyEndpoint() {
        return YSocketEndpoint::endpointWithUnixPath(YString::stringWithUTF8String(m_options.proxyEndpoint.c_str()).get());
    }

    void lockScreenAnswer(YSmartPtr<VKPServer>, bool locked, bool available, int64_t result) {
        printLine(std::string("LOCK_SCREEN_ANSWER locked=") + (locked ? "1" : "0") +
                  " available=" + (available ? "1" : "0") + " result=" + std::to_string(result));
    }

    void curtainNotification(YSmartPtr<YNotification> notification) {
        std::string line = std::string("NOTIFY ") + YString::UTF8String(notification->name());
        // Null when the notification carries no dictionary, and the line then has the name alone.
        // A "lockScreen" with a dictionary but no message prints "message=-", so the two cases can
        // be told apart.
        YDictionary* info = yQuery<YDictionary>(notification->userInfo());
        if (info && YString::UTF8String(notification->name()) == std::string("lockScreen")) {
            YSmartPtr<YString> message = info->stringForKey(YString::stringWithUTF8String("message").get());
            line += std::string(" message=") + (message ? YString::UTF8String(message.get()) : "-");
        }
        printLine(line);
    }

    // Gives null, not an empty array, when no sessions were configured. Otherwise each entry holds
    // the identifier and the console flag, in the order of the option: "c2:virtual" becomes
    // sessionID "c2" with isConsole false.
    YSmartPtr<YArray> sessionList() {
        if (m_options.sessions.empty())
            return nullptr;
        YSmartPtr<YMutableArray> list = YMutableArray::array();
        for (const auto& [identifier, console] : m_options.sessions) {
            YSmartPtr<YMutableDictionary> entry = YMutableDictionary::dictionary();
            entry->setObjectForKey(YString::stringWithUTF8String(identifier.c_str()).get(),
                                   YString::stringWithUTF8String("sessionID").get());
            entry->setObjectForKey(YNumber::numberWithBool(console).get(),
                                   YString::stringWithUTF8String("isConsole").get());
            list->addObject(entry.get());
        }
        return list;
    }

    // Drops the set's reference once the connection is over. The result is printed first, as a
    // bare number.
    void finished(YSmartPtr<VKPServer> server, YResultValue result) {
        printLine("FINISHED " + std::to_string(result.result()));
        m_servers.release(server);
    }

    // The token the server hands out with a successful result (modes 1 and 2).
    void issueToken(VKPServer* server) {
        if (server->mode() == kVKPServerModeSessionAgent)
            return;
        std::lock_guard<std::mutex> hold(m_lock);
        // The list belongs to the owner and not to a connection, so a token issued on one
        // connection is accepted on another. Entries are not removed, and each stays valid until
        // the host exits.
        m_tokens.push_back(server->sessionToken());
    }

    // Compares with every token issued so far, by bytes and length. A missing token does not
    // match.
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
    // Filled by serve() on the accepting thread and reduced by finished() on the run loop.
    vkpServerTest::ServerSet m_servers;
    // Guards the tokens.
    std::mutex m_lock;
    std::vector<YSmartPtr<YData>> m_tokens;
};

}  // namespace

// The clipboard module's desktop side: the process identity of a session agent (its display name
// names the bridge's directory under HOME's ".config"), and, with a desktop to reach, the bridge
// itself, made now so that its switch and directory are set before any channel opens.
void setUpClipboard(const Options& options) {
    // Set whatever --mode says: that option shapes the servers, while this gives the process the
    // identity the clipboard bridge goes by. It has to come before the helper is first asked for
    // below.
    VKAgentAppInfo::sharedInstance()->setMode(2);
    if (options.clipboardMax)
        VKClipboard::setMaxContentsLength(options.clipboardMax);
    // Without a display of either kind the helper is not created here, and the home directory and
    // the off switch are passed over with it.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return;
    YSmartPtr<VKAgentUserPBHelper> helper = VKAgentUserPBHelper::sharedHelper();
    if (!helper)
        return;
    // An unset or empty HOME leaves the bridge's directory as it is. The query gives null if the
    // helper is of another class, which is then left alone too.
    if (const char* home = std::getenv("HOME"); home && *home) {
        if (auto* bridge = yQuery<VKAgentUserPBHelperLinux>(helper.get()))
            bridge->setHomeDirectory(YString::stringWithUTF8String(home).get());
    }
    if (options.clipboardSyncOff)
        helper->setEnabled(false);
}

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage();
        return 2;
    }
    // Zeroing the structure leaves its flags empty, so SA_RESTART is off and a signal may
    // interrupt a waiting system call. The accept loop copes with this, as it takes any failed
    // accept as a reason to look at the flag again.
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a connection the peer has closed would otherwise end the whole process. Ignored,
    // it shows up as an ordinary write error on that connection alone.
    signal(SIGPIPE, SIG_IGN);

    // Log records go to standard error; standard output carries the host's lines alone.
    YSmartPtr<YLogger> logger = YLogger::sharedLogger();
    logger->setConsoleOutput(nullptr);
    logger->setStdErrOutput(YLoggerOutputStdErr::output(options.logLevel).get());

    // The printer channel's stand-ins, and the main run loop its jobs are pumped on.
    std::thread mainLoopThread;
    if (!options.printerDirectory.empty()) {
        static const YClassRegistration kPrinterFakes[] = {
            {printertest::FakePrinterManager_statics::typeNameVal, VKVirtualPrinterManager_statics::typeNameVal,
             yClassCreator<printertest::FakePrinterManager>},
            {printertest::FakePrinterSystem_statics::typeNameVal, VKVirtualPrinterSystem_statics::typeNameVal,
             yClassCreator<printertest::FakePrinterSystem>},
        };
        (void)yRegisterClasses(kPrinterFakes);
        // Asked for only after the registration above, so that the fake can be the class behind
        // the shared object. If another class answers, the query gives null and the two printer
        // options have no effect.
        YSmartPtr<VKVirtualPrinterManager> manager = VKVirtualPrinterManager::shared();
        if (auto* fake = yQuery<printertest::FakePrinterManager>(manager.get())) {
            fake->status = options.printerDriverStatus;
            fake->installResult = options.printerInstallResult;
        }
        if (auto* system = yQuery<printertest::FakePrinterSystem>(VKVirtualPrinterServer::shared()->system())) {
            system->socketPath = options.printerDirectory + "/vkvpd.sock";
            system->onPrepared = [](const std::string& socketPath) {
                printLine("PRINTER_LISTENING " + socketPath + " " + std::to_string(printertest::kDriverVersion));
            };
        }
        // main() is busy accepting connections and cannot run this loop itself, so it gets a
        // thread. It starts once the fakes are configured, so its jobs do not see them half set
        // up.
        mainLoopThread = std::thread([] { (void)YRunLoop::mainRunLoop()->run(); });
    }
    setUpClipboard(options);

    YSmartPtr<YRunLoop> runLoop = YRunLoop::newRunLoop();
    // The thread captures a strong reference, so the loop object lives at least as long as the
    // thread that runs it.
    std::thread loopThread([runLoop] { (void)runLoop->run(); });
    // The Wayland back-end's D-Bus sessions answer through GLib's default main context.
    YSmartPtr<YGLibMainContextPump> glibPump = YGLibMainContextPump::attach(runLoop.get());
    YSmartPtr<TestHostOwner> owner(new TestHostOwner(options, runLoop.get()));
    owner->observeCurtain();

    YSmartPtr<YSocketEndpoint> endpoint;
    std::string path;
    if (options.unixDirectory.empty()) {
        // Port 0 lets the system pick a free port, so several hosts can run side by side. The port
        // actually chosen is read back from the listener for the PORT line.
        endpoint = YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), 0);
    } else {
        path = options.unixDirectory + "/vkp.sock";
        // A session agent that was killed leaves its socket file behind.
        std::remove(path.c_str());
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
        // Printed only after listen() has succeeded, so a test may connect as soon as it has read
        // the line. Port 0 here means that the local endpoint could not be had.
        printLine("PORT " + std::to_string(local ? local->port() : 0));
    } else {
        printLine("PATH " + path);
    }

    // Line commands from standard input, each answered on the run loop (the thread ends with the
    // input; the process does not wait for it).
    std::thread([owner, runLoop] {
        std::string line;
        while (std::getline(std::cin, line)) {
            YSmartPtr<YString> text = YString::stringWithUTF8String(line.c_str());
            // Handing the line to the run loop puts commands on the same thread as the delegates,
            // so the two do not run at the same time.
            runLoop->performSelector(ySelector(owner.get(), &TestHostOwner::runLineCommand)->bindArguments(text).get(),
                                     false);
        }
    }).detach();

    // A signal only sets the flag, so the 0.2 second limit on each accept bounds how long a stop
    // request can go unnoticed while no connections arrive.
    while (!gTerminate.load()) {
        YSmartPtr<YSocket> socket;
        const YResult result = listener->acceptWithTimeout(&socket, 0.2);
        if (result == kYResultOK && socket) {
            // An empty path means TCP; Nagle's algorithm does not exist on a Unix socket. A
            // failure is reported, but the connection is served all the same.
            if (options.noDelay && path.empty() && socket->setNoDelay() != kYResultOK)
                std::fprintf(stderr, "cannot switch Nagle's algorithm off\n");
            owner->serve(socket.get());
        }
    }

    // Cancelled before the servers are stopped, and after the accept loop has ended, so no new
    // connection joins the set during the shutdown.
    listener->cancel();
    // The last references to the servers go here, after the loop has ended: a stopping loop
    // releases what it still holds with its own lock held, which a server's destructor (it takes
    // the server's lock) must not meet.
    std::vector<YSmartPtr<VKPServer>> servers = owner->servers();
    // The copy above has to be taken first: it holds the servers whatever stopAll() and late
    // finished() calls drop from the set.
    owner->stopAll();
    // Released while the run loop it is attached to still exists and has not yet been told to
    // stop.
    glibPump = nullptr;
    runLoop->stop();
    loopThread.join();
    if (mainLoopThread.joinable()) {
        YRunLoop::mainRunLoop()->stop();
        mainLoopThread.join();
    }
    // Dropped after the loop threads have been joined, so no delegate can still be running on it.
    // The input thread may hold a reference of its own while it waits for a line.
    owner = nullptr;
    if (!path.empty())
        std::remove(path.c_str());
    return 0;
}
