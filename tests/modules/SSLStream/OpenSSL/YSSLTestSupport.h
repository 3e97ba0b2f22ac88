#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YInputStream;
class YOutputStream;
class YServerSocket;
class YSocket;

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace ysslTest {

// A directory under /tmp removed with everything in it when the object goes.
class TempDir : public ytest::TemporaryDirectory {
public:
    TempDir() : ytest::TemporaryDirectory("yssl") {}
    std::string file(const std::string& name) const { return path(name); }
};

// Runs the command to its end (at most `timeoutSeconds`, then killed); answers its exit status, or
// -1 when it could not run or was killed. stdin is /dev/null unless `input` is given; stdout and
// then stderr are collected into *output when it is given.
int runCommand(const std::vector<std::string>& argv,
               std::string* output = nullptr,
               const std::string* input = nullptr,
               double timeoutSeconds = 20.0);

// A peer process (openssl s_server, gnutls-cli, ...) with its stdin and combined stdout/stderr on
// pipes. Stopped and reaped when the object goes.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        m_child.start(argv, {ytest::ChildStream::kOutput, true, true});
    }

    bool started() const { return m_child.running(); }
    pid_t pid() const { return m_child.pid(); }
    // Reads output until it contains `text` or the time-out passes; true when it was seen.
    bool waitForOutput(const std::string& text, double timeoutSeconds = 10.0) {
        return m_child.waitForText(text, timeoutSeconds);
    }
    // Everything read so far (call waitForOutput or drain first).
    const std::string& output() const { return m_child.unreadText(); }
    // Reads what the peer writes until it exits or the time-out passes; answers the exit status
    // (-1 when it had to be killed).
    int waitForExit(double timeoutSeconds = 10.0) { return m_child.waitForExit(timeoutSeconds); }
    void writeInput(const std::string& text) { (void)m_child.write(text); }
    void closeInput() { m_child.closeInput(); }

private:
    ytest::ChildProcess m_child;
};

// A test PKI made with the openssl tool in a temporary directory: a CA and leaf certificates
// signed by it (or not). Keys are P-256 (quick to make) unless a 2048-bit RSA key is asked for,
// which the TLS server side needs.
class TestPKI {
public:
    TestPKI();
    bool ok() const { return m_ok; }
    const TempDir& dir() const { return m_dir; }
    std::string caFile() const { return m_dir.file("ca.pem"); }
    // Files <name>.pem and <name>.key. `sans` like "DNS:localhost,DNS:*.example.test" or empty
    // for none; `days` negative gives an expired certificate; `selfSigned` skips the CA.
    bool makeLeaf(const std::string& name,
                  const std::string& commonName,
                  const std::string& sans,
                  int days = 30,
                  bool selfSigned = false,
                  bool rsa = false);
    // An intermediate CA signed by the CA (or by `issuer`), files <name>.pem / <name>.key.
    bool makeIntermediate(const std::string& name, const std::string& issuer = "ca");
    // A leaf signed by an intermediate made before.
    bool makeLeafSignedBy(const std::string& name,
                          const std::string& issuer,
                          const std::string& sans,
                          bool rsa = false);
    std::string pem(const std::string& name) const { return m_dir.file(name + ".pem"); }
    std::string key(const std::string& name) const { return m_dir.file(name + ".key"); }

private:
    TempDir m_dir;
    bool m_ok = false;
};

std::string readFile(const std::string& path);
YSmartPtr<YData> dataOfFile(const std::string& path);
YSmartPtr<YData> dataOfString(const std::string& text);

// Makes client contexts trust exactly the test CA for the object's life, then restores the
// built-in roots.
class ScopedTestRoots {
public:
    explicit ScopedTestRoots(const std::string& caFile);
    ~ScopedTestRoots();
};

// Points OpenSSL's default trust (the system store) at a file for the object's life.
class ScopedSystemTrustFile {
public:
    explicit ScopedSystemTrustFile(const std::string& file);
    ~ScopedSystemTrustFile();

private:
    std::string m_old;
    bool m_hadOld = false;
};

// A connected socket stream pair.
struct StreamPair {
    YSmartPtr<YSocket> socket;
    YSmartPtr<YInputStream> input;
    YSmartPtr<YOutputStream> output;
};

// A TCP connection to 127.0.0.1:port as a socket stream pair; socket null on failure.
StreamPair connectLoopback(int port, double timeoutSeconds = 5.0);

// A listening socket on 127.0.0.1 with its port.
struct Listener {
    YSmartPtr<YServerSocket> socket;
    int port = 0;
};
Listener listenLoopback();
// The next accepted connection as a socket stream pair; socket null on failure or time-out.
StreamPair acceptOne(Listener& listener, double timeoutSeconds = 10.0);

}  // namespace ysslTest
