/*
 * Supplies the TLS tests with certificates, trust settings and loopback sockets. TestPKI drives
 * the openssl command line through runCommand and leaves PEM files in its temporary directory,
 * where later calls find an issuer by its file name; the CA from the constructor must therefore
 * exist before anything is signed with it. The two Scoped classes change process-wide trust and
 * undo it in their destructors. The socket helpers report failure by returning a pair or listener
 * whose socket is null.
 */
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLContext.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"

namespace ysslTest {

namespace {

// The key arguments of openssl req.
std::vector<std::string> newKey(bool rsa) {
    // Answers only the key arguments, so callers can splice them between the openssl subcommand
    // and its own options.
    if (rsa)
        return {"-newkey", "rsa:2048"};
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
}

// Takes the first list by value, so it can be extended and returned without touching the caller's
// list; nested calls build a command from left to right.
std::vector<std::string> join(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

int runCommand(const std::vector<std::string>& argv,
               std::string* output,
               const std::string* input,
               double timeoutSeconds) {
    // A null input becomes an empty string, so the child gets no input text.
    const ytest::ProcessResult result = ytest::runProcess(argv, input ? *input : std::string(), timeoutSeconds);
    if (output)
        *output = result.out + result.err;
    return result.ran ? result.status : -1;
}

// Creates the self-signed root that makeLeaf and, by default, makeIntermediate sign with. m_ok
// stays false when there is no directory or openssl fails, so check ok() before making
// certificates.
TestPKI::TestPKI() {
    if (m_dir.path().empty())
        return;
    m_ok =
        runCommand(join(join({"openssl", "req", "-x509"}, newKey(false)),
                        {"-nodes", "-keyout", m_dir.file("ca.key"), "-out", m_dir.file("ca.pem"), "-subj",
                         "/CN=YK Test Root CA", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) == 0;
}

// Works in one of two ways: a self-signed certificate comes from a single req call, while a
// CA-signed one needs a request first and then a signing step.
bool TestPKI::makeLeaf(const std::string& name,
                       const std::string& commonName,
                       const std::string& sans,
                       int days,
                       bool selfSigned,
                       bool rsa) {
    std::string ext = m_dir.file(name + ".ext");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "basicConstraints=CA:FALSE\n"
                       << (sans.empty() ? "" : "subjectAltName=" + sans + "\n");
    if (selfSigned) {
        std::vector<std::string> argv = join(join({"openssl", "req", "-x509"}, newKey(rsa)),
                                             {"-nodes", "-keyout", key(name), "-out", pem(name), "-subj",
                                              "/CN=" + commonName, "-days", std::to_string(days)});
        // The self-signed path does not use the .ext file, so the alternative names have to be
        // passed on the command line as well.
        if (!sans.empty()) {
            argv.push_back("-addext");
            argv.push_back("subjectAltName=" + sans);
        }
        return runCommand(argv) == 0;
    }
    std::string csr = m_dir.file(name + ".csr");
    if (runCommand(join(join({"openssl", "req"}, newKey(rsa)),
                        {"-nodes", "-keyout", key(name), "-out", csr, "-subj", "/CN=" + commonName})) != 0)
        return false;
    // The alternative names come from the extension file at signing time, as the request holds
    // only the subject and key. The serial number falls between 1000 and 100999.
    return runCommand({"openssl", "x509", "-req", "-in", csr, "-CA", caFile(), "-CAkey", m_dir.file("ca.key"),
                       "-set_serial", std::to_string(1000 + rand() % 100000), "-out", pem(name), "-days",
                       std::to_string(days), "-extfile", ext}) == 0;
}

// The issuer is looked up as <issuer>.pem and <issuer>.key; the default "ca" works because the
// constructor uses just those names for the root.
bool TestPKI::makeIntermediate(const std::string& name, const std::string& issuer) {
    std::string ext = m_dir.file(name + ".ext");
    // Without CA:TRUE and keyCertSign, verifiers would reject chains that pass through this
    // certificate.
    std::ofstream(ext) << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    std::string csr = m_dir.file(name + ".csr");
    if (runCommand(join(join({"openssl", "req"}, newKey(false)),
                        {"-nodes", "-keyout", key(name), "-out", csr, "-subj", "/CN=YK Test " + name})) != 0)
        return false;
    return runCommand({"openssl", "x509", "-req", "-in", csr, "-CA", pem(issuer), "-CAkey", key(issuer),
                       "-set_serial", std::to_string(2000 + rand() % 100000), "-out", pem(name), "-days",
                       "30", "-extfile", ext}) == 0;
}

// Unlike makeLeaf, this writes the subjectAltName line unconditionally, so sans must hold at least
// one name. The common name is simply the file name.
bool TestPKI::makeLeafSignedBy(const std::string& name,
                               const std::string& issuer,
                               const std::string& sans,
                               bool rsa) {
    std::string ext = m_dir.file(name + ".ext");
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nsubjectAltName=" << sans << "\n";
    std::string csr = m_dir.file(name + ".csr");
    if (runCommand(join(join({"openssl", "req"}, newKey(rsa)),
                        {"-nodes", "-keyout", key(name), "-out", csr, "-subj", "/CN=" + name})) != 0)
        return false;
    return runCommand({"openssl", "x509", "-req", "-in", csr, "-CA", pem(issuer), "-CAkey", key(issuer),
                       "-set_serial", std::to_string(3000 + rand() % 100000), "-out", pem(name), "-days",
                       "30", "-extfile", ext}) == 0;
}

// Reads in binary mode so the bytes arrive unchanged; a file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

YSmartPtr<YData> dataOfFile(const std::string& path) {
    return dataOfString(readFile(path));
}

YSmartPtr<YData> dataOfString(const std::string& text) {
    return YData::dataWithBytes(text.data(), text.size());
}

// The root list holds one entry, the bytes of the CA file. The setting is static on
// YOpenSSLContext, so contexts throughout the process share it.
ScopedTestRoots::ScopedTestRoots(const std::string& caFile) {
    YSmartPtr<YMutableArray> roots = YMutableArray::array();
    roots->addObject(dataOfFile(caFile).get());
    YOpenSSLContext::setBuiltInRoots(roots.get());
}

// Passing null drops the list rather than bringing back an earlier one, so objects of this class
// should not be nested.
ScopedTestRoots::~ScopedTestRoots() {
    YOpenSSLContext::setBuiltInRoots(nullptr);
}

ScopedSystemTrustFile::ScopedSystemTrustFile(const std::string& file) {
    if (const char* old = getenv("SSL_CERT_FILE")) {
        // Copied before setenv below, which may invalidate the pointer getenv returned. m_hadOld
        // tells a variable that was set but empty from one that was not set.
        m_old = old;
        m_hadOld = true;
    }
    setenv("SSL_CERT_FILE", file.c_str(), 1);
    // The directory lookup is pointed at a missing path so that certificates installed on the
    // machine cannot add to the trust in the file.
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
}

ScopedSystemTrustFile::~ScopedSystemTrustFile() {
    if (m_hadOld)
        setenv("SSL_CERT_FILE", m_old.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

StreamPair connectLoopback(int port, double timeoutSeconds) {
    StreamPair pair;
    // Protocol 6 is TCP.
    YSmartPtr<YSocketPosix> socket = YSocketPosix::createSocket(AF_INET, SOCK_STREAM, 6, true);
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithHost(YString::stringWithUTF8String("127.0.0.1").get(), port);
    // On failure the pair goes back with all three members null; they are filled only once the
    // connection stands.
    if (!socket || !endpoint || socket->connectWithTimeout(endpoint.get(), timeoutSeconds) != 0)
        return pair;
    pair.socket = socket.get();
    pair.input = YSocketInputStream::inputStreamWithSocket(socket.get()).get();
    pair.output = YSocketOutputStream::outputStreamWithSocket(socket.get()).get();
    // The same limit that bounded the connect now applies to reads and writes, so a silent peer
    // cannot hang a test.
    pair.input->setTimeout(timeoutSeconds);
    pair.output->setTimeout(timeoutSeconds);
    return pair;
}

Listener listenLoopback() {
    Listener listener;
    YSmartPtr<YSocketPosix> socket = YSocketPosix::createSocket(AF_INET, SOCK_STREAM, 6, true);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithHost(YString::stringWithUTF8String("127.0.0.1").get(), 0);
    if (!socket || !endpoint || socket->bind(endpoint.get()) != 0 || socket->listen(8) != 0)
        return listener;
    // The chosen port is known only after bind, so it is read back from the socket here.
    YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
    if (!local)
        return listener;
    listener.socket = socket.get();
    listener.port = local->port();
    return listener;
}

// A listener that failed to open has a null socket and is caught by the first check, so its result
// can be passed in directly.
StreamPair acceptOne(Listener& listener, double timeoutSeconds) {
    StreamPair pair;
    YSmartPtr<YSocket> accepted;
    if (!listener.socket || listener.socket->acceptWithTimeout(&accepted, timeoutSeconds) != 0 || !accepted)
        return pair;
    pair.socket = accepted;
    pair.input = YSocketInputStream::inputStreamWithSocket(accepted.get()).get();
    pair.output = YSocketOutputStream::outputStreamWithSocket(accepted.get()).get();
    pair.input->setTimeout(timeoutSeconds);
    pair.output->setTimeout(timeoutSeconds);
    return pair;
}

}  // namespace ysslTest
