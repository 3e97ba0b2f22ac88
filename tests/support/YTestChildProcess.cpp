/*
 * Starts other programs, or a forked copy of the test, and collects what they write under
 * deadlines taken from monotonicSeconds. runProcess and ChildProcess::start go through spawn,
 * which lays out the child's descriptors; runInChild forks without exec instead. In ChildProcess,
 * fill alone reads the child's pipe: it appends to m_buffer, from which readLine cuts lines and on
 * which the other waits build. There m_read at -1 means no stream is left to read, and m_pid at -1
 * means no child is left to reap, so a path that reaps must reset m_pid.
 */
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

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

extern char** environ;

namespace ytest {

namespace {

// Rounds up, because callers take 0 as "deadline passed" and skip the poll: 0.0125 s left gives 12
// + 1 = 13 ms, and 0.0004 s still gives 1.
int remainingMilliseconds(double deadline) {
    const double left = deadline - monotonicSeconds();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// Takes the descriptor by reference so that it reads -1 afterwards: a second call does nothing,
// and cannot close an unrelated file that was given the same number since.
void closeIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Writes to a child that went away answer EPIPE instead of ending the test binary.
void ignoreBrokenPipe() {
    // A static initializer runs once, however many children are started. The setting holds for the
    // whole process, and an ignored signal stays ignored across exec, so the children start with
    // it too.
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
    // Holds the duplicates open until the child has been spawned. With inherit {5, 3}, firstFree
    // is 5: the 5 can stay, but the 3 is duplicated to 5 or above, since copying 5 onto 3 would
    // otherwise overwrite it before it is copied to 4.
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
    // A target of -2 matches neither branch, so no action is added and the child keeps the test's
    // descriptor.
    for (int fd = 0; fd < 3; ++fd) {
        if (targets[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, targets[fd], fd);
        else if (targets[fd] == -1)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // The sources are all at firstFree or above by now, so no copy onto 0, 1, 2 or an earlier slot
    // has overwritten one. The copies do not carry close-on-exec, which is how they survive into
    // the program.
    for (size_t i = 0; i < sources.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, sources[i], 3 + static_cast<int>(i));
    // File actions run in the order they were added, so this has to come last: the sources copied
    // above lie in the range it closes.
    posix_spawn_file_actions_addclosefrom_np(&actions, firstFree);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The pointers lead into the caller's strings, which outlive the call; both arrays must end
    // with a null pointer.
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        env.push_back(*entry);
    // Entries are appended, not merged: a name the test's environment already has reaches the
    // child twice.
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value here, errno is not used. Callers only see -1.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Whether 127.0.0.1:port can be bound now.
bool loopbackPortFree(int port) {
    // Only a probe: the socket is closed again on return, so the answer holds for that moment.
    // Failing to make a socket also counts as not free.
    YFileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return fd && bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

bool LoopbackListener::open() {
    // Replaces the socket of an earlier open, so one listener can be opened again.
    m_fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    m_port = 0;
    if (!m_fd)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0, which lets the kernel choose the port; getsockname then overwrites
    // address with the port it chose.
    if (bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd.get(), 128) != 0 ||
        getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        m_fd.reset();
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

// This clock does not jump when the system time is set, so a deadline made by adding seconds to it
// stays right. Only differences between two readings mean something.
double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Feeds the input and drains both outputs in one poll loop, since a child stuck on a full error
// pipe would never finish its output if they were read in turn. A failure before the child runs
// returns the default result: ran false, status -1.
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
    // The child has its own copies. If the test kept the write ends open, the reads below would
    // never see the end of the stream and each run would last until its deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int toChild = in[1], fromChild = out[0], errFromChild = err[0];
    if (pid < 0) {
        for (int* fd : {&toChild, &fromChild, &errFromChild})
            closeIfOpen(*fd);
        return result;
    }
    // POLLOUT promises some room, not room for the whole input. A blocking write of a large input
    // would wait for the child while its output goes unread.
    fcntl(toChild, F_SETFL, O_NONBLOCK);
    const double deadline = monotonicSeconds() + timeout;
    size_t written = 0;
    // Closed at once, so a child that reads its input sees the end instead of waiting.
    if (input.empty())
        closeIfOpen(toChild);
    bool timedOut = false;
    // The end of both outputs ends the loop, even when some input has not been taken.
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
        // A poll error other than EINTR is handled like the time-out, so the child is killed
        // below.
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < n; i++) {
            // A hang-up or error also sets revents; the read or write that follows then reports
            // it.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == toChild) {
                const ssize_t k = ::write(toChild, input.data() + written, input.size() - written);
                if (k > 0)
                    written += static_cast<size_t>(k);
                // A child that stops reading its input ends the feeding, not the run: the rest is
                // dropped and its output is still collected.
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
    // Must come before waitpid, which would otherwise wait for a child that may never end.
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // With ran true, a status of -1 means that a signal ended the child.
    result.ran = !timedOut;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The child sends its report through the pipe only once the body has returned or thrown, so a body
// ended by a signal reports nothing, while one that throws still delivers what it had appended.
// The test reads until the pipe ends, then reaps the child.
ChildRun runInChild(const std::function<int(std::string& report)>& body, double timeout) {
    ChildRun run;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return run;
    // Nothing buffered before the fork is written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return run;
    }
    if (pid == 0) {
        close(ends[0]);
        std::string report;
        // Stands when the body throws, because the assignment below is then never reached.
        int status = 127;
        try {
            status = body(report);
        } catch (...) {
        }
        size_t written = 0;
        while (written < report.size()) {
            const ssize_t k = ::write(ends[1], report.data() + written, report.size() - written);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                break;
            written += static_cast<size_t>(k);
        }
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors copied from the test process. Only
        // eight bits of a status reach the parent: 256 becomes 0 and -1 becomes 255.
        _exit(status & 0xff);
    }
    // While the test held this end, the read below could not see the end of the report.
    close(ends[1]);
    const double deadline = monotonicSeconds() + timeout;
    for (;;) {
        pollfd entry{ends[0], POLLIN, 0};
        const int wait = remainingMilliseconds(deadline);
        const int ready = wait == 0 ? 0 : poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t k = read(ends[0], buffer, sizeof buffer);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        run.report.append(buffer, static_cast<size_t>(k));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return run;
    }
    // Set only after the child was reaped, so a killed child counts as started too, with timedOut
    // set.
    run.started = true;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

std::vector<int> pickLoopbackPorts(size_t count) {
    // All held at once, so that no two are the same.
    std::vector<LoopbackListener> held(count);
    std::vector<int> ports;
    // The sockets are closed when held goes out of scope on return, which frees the ports for the
    // caller. One failed open gives up the whole set.
    for (LoopbackListener& listener : held) {
        if (!listener.open())
            return {};
        ports.push_back(listener.port());
    }
    return ports;
}

// Works in two steps: the links under /proc/PID/fd give the inodes of the process's sockets, then
// the TCP table gives the listening port of each inode. The table lists the sockets of the whole
// network namespace, so without the first step another process's port could be answered.
int listeningPort(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    // Socket inode -> descriptor.
    std::map<unsigned long, int> sockets;
    if (DIR* fds = opendir((base + "/fd").c_str())) {
        while (const dirent* entry = readdir(fds)) {
            // readlink does not terminate what it writes, hence the byte kept free for the 0
            // below.
            char target[64];
            const std::string link = base + "/fd/" + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = 0;
            unsigned long inode = 0;
            if (sscanf(target, "socket:[%lu]", &inode) == 1)
                sockets[inode] = atoi(entry->d_name);
        }
        closedir(fds);
    }
    // "  0: 0100007F:B3A7 00000000:0000 0A ... uid timeout inode ...": state 0A is listening.
    std::ifstream table(base + "/net/tcp");
    std::string line;
    int lowest = -1;
    int port = 0;
    while (std::getline(table, line)) {
        unsigned localPort = 0, state = 0;
        unsigned long inode = 0;
        // Skipped fields (%*) are not counted, so 3 means port, state and inode were all read; the
        // heading line fails this. The port is hexadecimal and already in host order: B3A7 is
        // 45991.
        if (sscanf(line.c_str(), " %*d: %*x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*d %lu", &localPort,
                   &state, &inode) != 3 ||
            state != 0x0A)
            continue;
        const auto found = sockets.find(inode);
        // The table's order says nothing about descriptors, so the lowest one seen so far is kept
        // while scanning.
        if (found != sockets.end() && (lowest < 0 || found->second < lowest)) {
            lowest = found->second;
            port = static_cast<int>(localPort);
        }
    }
    return port;
}

std::vector<int> startOnPickedPorts(size_t count,
                                    const std::function<PeerStart(const std::vector<int>& ports)>& start,
                                    int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::vector<int> ports = pickLoopbackPorts(count);
        // A count of 0 ends here as well, without calling start.
        if (ports.empty())
            return {};
        switch (start(ports)) {
            case PeerStart::kUp:
                return ports;
            case PeerStart::kPortTaken:
                // Continues the for loop, not the switch: the next attempt picks fresh ports.
                continue;
            case PeerStart::kFailed:
                return {};
        }
    }
    return {};
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b". After a final newline start equals the size, so "a\n" gives
    // one line, and an empty text gives none.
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
    // One object can run several children in turn; the earlier one is stopped and reaped before
    // its members are overwritten.
    stop();
    ignoreBrokenPipe();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    // Without input both stay -1: spawn then opens /dev/null for the child, and write finds no
    // pipe.
    int in[2] = {-1, -1};
    if (options.withInput && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    const bool readsError = options.read == Stream::kError;
    // Reading errors sends output to /dev/null, or into the same pipe when merged. Reading output
    // leaves errors on the test's own stream (-2), or puts them into the pipe when merged.
    const int stdoutTarget = readsError ? (options.mergeError ? out[1] : -1) : out[1];
    const int stderrTarget = readsError || options.mergeError ? out[1] : -2;
    m_pid = spawn(argv, in[0], stdoutTarget, stderrTarget, options.inherit, options.environment);
    close(out[1]);
    closeIfOpen(in[0]);
    // Stored before the pid is checked, so that stop closes them when the spawn failed.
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
    // A first line of another form also gives 0, and the child is then left running until stop.
    return sscanf(line.c_str(), "port %d", &port) == 1 ? port : 0;
}

// Returns after the first successful read, not after the full time. False covers both a time-out
// and the end of the stream; m_read tells them apart, being -1 only in the second case.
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

// The buffer is searched before the clock is looked at, so a line already read is returned even
// with no time left. An unfinished line stays in m_buffer, where a later call can complete it.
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
        // An empty string may be a blank line the child printed, so the search goes on while the
        // stream is open and time is left.
        if (line.empty() && (m_read < 0 || monotonicSeconds() >= deadline))
            return std::string();
    }
}

int ChildProcess::waitForPort(const std::string& marker, double seconds) {
    const std::string line = waitForLine(marker, seconds);
    // The last colon, because an address can hold colons itself: "[::1]:5000" gives 5000.
    const size_t colon = line.rfind(':');
    if (line.empty() || colon == std::string::npos)
        return 0;
    return atoi(line.c_str() + colon + 1);
}

PeerStart ChildProcess::waitForStart(const std::vector<std::string>& ready,
                                     const std::string& taken,
                                     double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    // The markers may come in any order, and one line may satisfy several. An empty ready list
    // answers kUp at once.
    std::vector<bool> seen(ready.size(), false);
    while (std::find(seen.begin(), seen.end(), false) != seen.end()) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0)
            return PeerStart::kFailed;
        const std::string line = readLine(left);
        if (line.empty() && m_read < 0)
            return PeerStart::kFailed;
        // Checked before the ready markers, so a line holding both counts as taken. The text must
        // not be empty, since an empty string is found in every line.
        if (line.find(taken) != std::string::npos) {
            stop();
            return PeerStart::kPortTaken;
        }
        for (size_t i = 0; i < ready.size(); ++i)
            seen[i] = seen[i] || line.find(ready[i]) != std::string::npos;
    }
    return PeerStart::kUp;
}

PeerStart ChildProcess::waitForListening(int port, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    while (m_pid > 0 && monotonicSeconds() < deadline) {
        const int listening = listeningPort(m_pid);
        // Listening on some other port does not count when a port was asked for; the wait goes on.
        if (listening > 0 && (port == 0 || listening == port))
            return PeerStart::kUp;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The pid is reaped and may be reused by the system, so no later call may signal or
            // wait for it.
            m_pid = -1;
            // Collects the last output into m_buffer until the stream ends or stays silent for a
            // second, as a grandchild may still hold the pipe open.
            while (fill(1.0)) {
            }
            break;
        }
        // Pacing only (reading what it writes meanwhile): its socket listening is the signal.
        if (m_read < 0)
            usleep(20000);
        else
            (void)fill(0.02);
    }
    // Asked only once the child itself is gone, or its own socket would make the port look taken.
    // With port 0 there is no port to lose, so the answer is kFailed.
    if (m_pid < 0 && port > 0 && !loopbackPortFree(port))
        return PeerStart::kPortTaken;
    stop();
    return PeerStart::kFailed;
}

bool ChildProcess::waitForText(const std::string& text, double seconds) {
    const double deadline = monotonicSeconds() + seconds;
    // Searches the whole buffer each time, so a text split over two reads is found. Nothing is
    // consumed: readLine can still return it.
    while (m_buffer.find(text) == std::string::npos) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0 || !fill(left))
            return m_buffer.find(text) != std::string::npos;
    }
    return true;
}

bool ChildProcess::write(const std::string& bytes) {
    size_t written = 0;
    // A pipe may take only part of the bytes, so the rest is sent in further rounds. Without an
    // input pipe the loop is skipped and only an empty string succeeds.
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

// -1 stands for a time-out, an end by signal, or no child at all; after a time-out running() is
// still true.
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

// Closing the input comes first, as many children end on that alone. With grace 2, TERM follows
// after 2 s and KILL once 5 s have passed; with grace 0, TERM is sent on the first round that
// finds the child alive.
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
    // m_buffer is kept, so unreadText still works after a stop; the next start clears it.
    closeIfOpen(m_read);
}

}  // namespace ytest
