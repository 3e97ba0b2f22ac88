#include "tests/support/YTestChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace ytest {

namespace {

int remainingMilliseconds(double deadline) {
    const double left = deadline - monotonicSeconds();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

void closeIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Writes to a child that went away answer EPIPE instead of ending the test binary.
void ignoreBrokenPipe() {
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// Spawns argv with the given descriptors as 0, 1 and 2 (-1: /dev/null; 2 may be -2: the test's own),
// `inherit` as 3, 4, ..., and nothing else of the test open; `environment` is added to the test's.
pid_t spawn(const std::vector<std::string>& argv,
            int in,
            int out,
            int err,
            const std::vector<int>& inherit = {},
            const std::vector<std::string>& environment = {}) {
    // An inherited descriptor that sits where an earlier one goes is moved out of the way first.
    const int firstFree = 3 + static_cast<int>(inherit.size());
    std::vector<YFileDescriptor> moved;
    std::vector<int> sources;
    for (int fd : inherit) {
        if (fd < firstFree) {
            moved.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, firstFree));
            if (!moved.back())
                return -1;
            fd = moved.back().get();
        }
        sources.push_back(fd);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[3] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
        if (targets[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, targets[fd], fd);
        else if (targets[fd] == -1)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    for (size_t i = 0; i < sources.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, sources[i], 3 + static_cast<int>(i));
    posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        env.push_back(*entry);
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

}  // namespace

bool LoopbackListener::open() {
    m_fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    m_port = 0;
    if (!m_fd)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd.get(), 128) != 0 ||
        getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_fd.reset();
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input, double timeout) {
    ProcessResult result;
    ignoreBrokenPipe();
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return result;
    }
    const pid_t pid = spawn(argv, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int toChild = in[1], fromChild = out[0], errFromChild = err[0];
    if (pid < 0) {
        for (int* fd : {&toChild, &fromChild, &errFromChild})
            closeIfOpen(*fd);
        return result;
    }
    fcntl(toChild, F_SETFL, O_NONBLOCK);
    const double deadline = monotonicSeconds() + timeout;
    size_t written = 0;
    if (input.empty())
        closeIfOpen(toChild);
    bool timedOut = false;
    while (fromChild >= 0 || errFromChild >= 0) {
        pollfd fds[3];
        int n = 0;
        if (toChild >= 0)
            fds[n++] = {toChild, POLLOUT, 0};
        if (fromChild >= 0)
            fds[n++] = {fromChild, POLLIN, 0};
        if (errFromChild >= 0)
            fds[n++] = {errFromChild, POLLIN, 0};
        const int wait = remainingMilliseconds(deadline);
        const int ready = wait == 0 ? 0 : poll(fds, static_cast<nfds_t>(n), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == toChild) {
                const ssize_t k = ::write(toChild, input.data() + written, input.size() - written);
                if (k > 0)
                    written += static_cast<size_t>(k);
                if (k < 0 || written == input.size())
                    closeIfOpen(toChild);
                continue;
            }
            char buffer[65536];
            const ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
            const bool isOut = fds[i].fd == fromChild;
            if (k <= 0) {
                closeIfOpen(isOut ? fromChild : errFromChild);
                continue;
            }
            (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(k));
        }
    }
    for (int* fd : {&toChild, &fromChild, &errFromChild})
        closeIfOpen(*fd);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.ran = !timedOut;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool ChildProcess::start(const std::vector<std::string>& argv, Options options) {
    stop();
    ignoreBrokenPipe();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    int in[2] = {-1, -1};
    if (options.withInput && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const bool readsError = options.read == Stream::kError;
    const int stdoutTarget = readsError ? (options.mergeError ? out[1] : -1) : out[1];
    const int stderrTarget = readsError || options.mergeError ? out[1] : -2;
    m_pid = spawn(argv, in[0], stdoutTarget, stderrTarget, options.inherit, options.environment);
    close(out[1]);
    closeIfOpen(in[0]);
    m_read = out[0];
    m_input = in[1];
    m_buffer.clear();
    if (m_pid < 0) {
        stop();
        return false;
    }
    return true;
}

int ChildProcess::startWithPort(const std::vector<std::string>& argv, double timeout, Options options) {
    if (!start(argv, options))
        return 0;
    const std::string line = readLine(timeout);
    int port = 0;
    return sscanf(line.c_str(), "port %d", &port) == 1 ? port : 0;
}

bool ChildProcess::fill(double seconds) {
    if (m_read < 0)
        return false;
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        pollfd entry{m_read, POLLIN, 0};
        const int wait = remainingMilliseconds(deadline);
        const int ready = wait == 0 ? 0 : poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(m_read, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            closeIfOpen(m_read);
            return false;
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

std::string ChildProcess::readLine(double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        const size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        const double left = deadline - monotonicSeconds();
        if (left <= 0 || !fill(left))
            return std::string();
    }
}

std::string ChildProcess::waitForLine(const std::string& marker, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    for (;;) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0)
            return std::string();
        std::string line = readLine(left);
        if (line.find(marker) != std::string::npos)
            return line;
        if (line.empty() && (m_read < 0 || monotonicSeconds() >= deadline))
            return std::string();
    }
}

int ChildProcess::waitForPort(const std::string& marker, double seconds) {
    const std::string line = waitForLine(marker, seconds);
    const size_t colon = line.rfind(':');
    if (line.empty() || colon == std::string::npos)
        return 0;
    return atoi(line.c_str() + colon + 1);
}

bool ChildProcess::waitForText(const std::string& text, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    while (m_buffer.find(text) == std::string::npos) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0 || !fill(left))
            return m_buffer.find(text) != std::string::npos;
    }
    return true;
}

bool ChildProcess::write(const std::string& bytes) {
    size_t written = 0;
    while (m_input >= 0 && written < bytes.size()) {
        const ssize_t k = ::write(m_input, bytes.data() + written, bytes.size() - written);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        written += static_cast<size_t>(k);
    }
    return written == bytes.size();
}

void ChildProcess::closeInput() {
    closeIfOpen(m_input);
}

int ChildProcess::waitForExit(double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            while (fill(1.0)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (monotonicSeconds() > deadline)
            return -1;
        // Child exit has no descriptor to wait on; its output pipe ends with it.
        if (m_read < 0)
            usleep(2000);
        else
            (void)fill(0.02);
    }
    return -1;
}

void ChildProcess::stop(double grace) {
    closeInput();
    if (m_pid > 0) {
        const double start = monotonicSeconds();
        bool termed = false;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            const double waited = monotonicSeconds() - start;
            if (!termed && waited >= grace) {
                kill(m_pid, SIGTERM);
                termed = true;
            }
            if (waited > grace + 3) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(2000);
        }
        m_pid = -1;
    }
    closeIfOpen(m_read);
}

}  // namespace ytest
