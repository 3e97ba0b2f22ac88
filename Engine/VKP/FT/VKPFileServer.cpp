/*
 * Answers a client's file requests on one channel. handleMessage decodes a request under
 * moduleMutex and passes it to a handler, which replies directly or queues a task. Requests to
 * open, list, create, delete or move go through checkPath before they touch the disk; it tests the
 * path as given and the place its links lead to against the list that shares() caches. Opened
 * files and folders are kept in m_openFiles and m_listings under handles that later requests name.
 * Worker threads use the same object, so stop() has to join them before it goes away.
 */
#include "Engine/VKP/FT/VKPFileServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Engine/VKP/FT/VKPFTUtils.h"
#include "Engine/VKP/FT/VKPFileServerFileWriter.h"
#include "Engine/VKP/FT/VKPFileServerPrivate.h"
#include "Engine/VKP/FT/VKPFileServerSession.h"
#include "Engine/VKP/FT/VKPFileServerTask.h"
#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResultPosix.h"

namespace {

constexpr const char* kVKPFileServerTag = "VKPFileServer";

// The process's umask, read without changing it (umask() would race with other threads).
mode_t currentUmask() {
    // The line reads like "Umask:" followed by octal digits. The +6 skips the label, strtoul skips
    // the blanks after it, and base 8 turns "0022" into 022. The fallback below serves when the
    // file has no such line.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

uint8_t entryTypeForMode(mode_t mode) {
    if (S_ISDIR(mode))
        return kVKPFileEntryDirectory;
    if (S_ISREG(mode))
        return kVKPFileEntryRegular;
    if (S_ISLNK(mode))
        return kVKPFileEntrySymbolicLink;
    if (S_ISSOCK(mode))
        return kVKPFileEntrySocket;
    if (S_ISCHR(mode))
        return kVKPFileEntryCharacterSpecial;
    if (S_ISBLK(mode))
        return kVKPFileEntryBlockSpecial;
    if (S_ISFIFO(mode))
        return kVKPFileEntryFIFO;
    return kVKPFileEntryOther;
}

// Where a path leads once every link on the way is followed (the last component's only with
// followLast): an absolute path without links, "." or "..". Components from the first missing one
// on are taken as written, as nothing below a missing item can be a link. Null after 40 links, as
// the system itself gives up there.
std::optional<std::string> locationOf(const std::string& path, bool followLast) {
    std::vector<std::string> pending;  // components still to walk, the next one last
    const auto push = [&pending](const std::string& text) {
        std::vector<std::string> parts;
        // The loop runs up to and including text.size(), so a trailing slash yields one last empty
        // component. That component is skipped later, but while it is pending the name before it
        // does not count as the last one.
        for (size_t i = 0; i <= text.size();) {
            const size_t end = std::min(text.find('/', i), text.size());
            parts.push_back(text.substr(i, end - i));
            i = end + 1;
        }
        // Added in reverse, so that pop_back takes the components from left to right and those of
        // a link's target come before the rest of the path.
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string location;  // "" stands for "/"
    bool missing = false;
    int links = 0;
    // Example: /a/l/x where l is a link to ../b. After "a" the location is /a. The link leaves it
    // there and puts "..", "b" in front of "x"; ".." takes it back to the root, and the result is
    // /b/x.
    while (!pending.empty()) {
        const std::string component = std::move(pending.back());
        pending.pop_back();
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // Cuts the last component: /a/b becomes /a, and /a becomes "", the root. At the root
            // ".." stays there, as in the file system.
            if (!location.empty())
                location.erase(location.rfind('/'));
            continue;
        }
        const std::string next = location + "/" + component;
        struct stat info {};
        // Two cases need no lookup: everything after a missing component, and the last component
        // when the caller wants the item itself instead of what it points to.
        if (missing || (pending.empty() && !followLast)) {
            location = next;
            continue;
        }
        if (lstat(next.c_str(), &info) != 0) {
            missing = true;
            location = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            location = next;
            continue;
        }
        // The count covers the whole walk, not one component, so links that point at each other
        // end here instead of growing pending for ever.
        if (++links > 40)
            return std::nullopt;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = readlink(next.c_str(), target.data(), target.size() - 1);
        if (n <= 0)
            return std::nullopt;
        const std::string destination(target.data(), static_cast<size_t>(n));
        // An absolute target starts again from the root. A relative one counts from the folder
        // that holds the link, which is what location still names, as the link itself was never
        // added to it.
        if (destination[0] == '/')
            location.clear();
        push(destination);
    }
    return location.empty() ? std::string("/") : location;
}

const char* printable(const VKPFileString& text) {
    return text ? text->c_str() : "(null)";
}

}  // namespace

// The umask is read once, here; later changes to the process's umask do not reach m_umask through
// this constructor.
VKPFileServer::VKPFileServer()
    : m_fileWriter(std::make_unique<VKPFileServerFileWriter>()),
      m_iconProvider(YFileIconExtractor::createExtractor()), m_umask(currentUmask()) {
    if (m_iconProvider)
        m_iconProvider->setIconSize(32.0, 32.0);
}

// The workers must be joined while the members they use still exist, so stop() comes first.
// Calling it again after an earlier stop() is fine, as the list of workers is then empty.
VKPFileServer::~VKPFileServer() {
    stop();
    logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "~VKPFileServer");
}

bool VKPFileServer::acceptChannel(int64_t channel, YData* parameters) {
    YLocker hold(moduleMutex());
    // A server takes one channel: once channel() is 0 or more, further offers are refused. The
    // parameters need at least four bytes to hold the tag "FILE".
    if (this->channel() >= 0 || !parameters || parameters->length() <= 3 || !parametersStartWithTag(parameters, "FILE"))
        return false;
    setChannel(channel);
    return true;
}

YResult VKPFileServer::start(VKPChannelParams* channelParams) {
    YLocker hold(moduleMutex());
    if (!channelParams)
        return kYResultOK;
    // A provider that is already set, for instance through setShareProvider, wins over the one in
    // the server parameters. The object and the interface found on it are stored together, so both
    // fields refer to the same provider.
    if (VKPServerParams* params = channelParams->serverParams(); params && !m_shareProvider) {
        YSmartPtr<YObject> provider = params->fileShareProvider();
        if (MVKPFileShareProvider* shares = yQuery<MVKPFileShareProvider>(provider.get())) {
            m_shareProviderObject = provider;
            m_shareProvider = shares;
        }
    }
    // If one link of this chain is absent, the channel stream is left as it was and start still
    // reports success.
    if (VKPTransportDest* dest = channelParams->transportDest()) {
        if (YSmartPtr<MMultichannelDest> multichannel = dest->multichannelDest()) {
            if (YSmartPtr<YOutputStream> stream = multichannel->streamForChannel(channelParams->channel()))
                setChannelStream(stream.get());
        }
    }
    return kYResultOK;
}

void VKPFileServer::setShareProvider(MVKPFileShareProvider* provider) {
    YLocker hold(moduleMutex());
    // object() may be asked only of a real provider. Passing null clears both fields, and shares()
    // then falls back to the built-in list if it has none cached.
    m_shareProviderObject = provider ? provider->object() : nullptr;
    m_shareProvider = provider;
}

void VKPFileServer::stop() {
    std::list<std::unique_ptr<Worker>> workers;
    {
        YLocker hold(moduleMutex());
        // Set in the same locked section that empties the queue and cancels the running tasks, so
        // that other holders of the mutex see all of these changes together.
        m_stopping = true;
        m_taskQueue.clear();
        for (const std::shared_ptr<VKPFileServerTask>& task : m_runningTasks)
            task->cancel();
        if (YOutputStream* stream = channelStream())
            stream->cancel();
        // The list is moved out under the mutex, so the joins below work on a local copy that no
        // other thread can change. A second call finds nothing left to join.
        workers.swap(m_workers);
    }
    // Joined without the mutex: a worker may be waiting for it to finish its step.
    for (const std::unique_ptr<Worker>& worker : workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

void VKPFileServer::sendRaw(YWriteByteBuffer* writer) {
    sendMessageData(writer->bytes(), writer->length());
}

void VKPFileServer::sendMessage(const VKPFileMessage& message) {
    // Handlers that already run under handleMessage's lock come through here, so moduleMutex must
    // let its owner lock it again. Taking it here as well covers callers that do not hold it. A
    // message that does not encode is not sent.
    YLocker hold(moduleMutex());
    YWriteByteBuffer writer;
    if (vkpFileEncodeMessage(message, &writer) == kYResultOK)
        sendRaw(&writer);
}

void VKPFileServer::sendStatus(int64_t requestId, int32_t code, const VKPFileString& path) {
    VKPFileMessageStatus status;
    status.requestId = requestId;
    status.code = code;
    status.path = path;
    sendMessage(status);
}

YResult VKPFileServer::shares() {
    // The list is built on first use and then kept, so the provider is not asked again while
    // m_shares is set. There is no lock here: checkPath and handleShares call this with
    // moduleMutex held.
    if (m_shares)
        return kYResultOK;
    if (m_shareProvider) {
        std::optional<std::vector<VKPFileServerShare>> provided = m_shareProvider->fileShares();
        if (!provided)
            logMessage(kVKPFileServerTag, this, kYLogLevelDebug,
                       "no shares from share provider, assigning empty");
        // A provider without an answer means no shares at all, not the built-in ones. Those are
        // used only when there is no provider.
        m_shares = provided.value_or(std::vector<VKPFileServerShare>());
    } else {
        m_shares = VKPFileServerShare::builtInShares(geteuid());
    }
    // m_shareLocations runs parallel to m_shares, and checkPath uses the same index for both. A
    // share path that is itself a link gets its real place here; one that cannot be resolved keeps
    // its path as written, so the two lists stay equally long.
    m_shareLocations.clear();
    for (const VKPFileServerShare& share : *m_shares)
        m_shareLocations.push_back(locationOf(share.matchPath, true).value_or(share.matchPath));
    return kYResultOK;
}

YResult VKPFileServer::checkPath(const VKPFileString& path, bool needsWrite, const VKPFileServerShare** share,
                                 std::string* resolved, bool followsLast) {
    // On success *share points into m_shares, so it holds only as long as that list is not
    // replaced. On failure neither output is written.
    YLocker hold(moduleMutex());
    if (!path)
        return kYResultFail;
    std::string converted = *path;
    // Done before the tests below, so that "/a\..\b" is seen as "/a/../b" and refused like it.
    for (char& c : converted) {
        if (c == '\\')
            c = '/';
    }
    // Only absolute paths are taken. A NUL inside the string would end it early for the system
    // calls, which would then act on another path than the one tested here.
    bool refused = converted.empty() || converted[0] != '/' || converted.find('\0') != std::string::npos;
    for (size_t i = 0; !refused && i < converted.size();) {
        const size_t end = std::min(converted.find('/', i), converted.size());
        // Only a component that is exactly ".." is refused: "/a/../b" fails, "/a/..b" passes.
        if (end - i == 2 && converted.compare(i, 2, "..") == 0)
            refused = true;
        i = end + 1;
    }
    if (refused) {
        logMessage(kVKPFileServerTag, this, kYLogLevelWarn, "Invalid path %s with .. inside!",
                   converted.c_str());
        return kYResultInvalidArguments;
    }
    Y_RETURN_IF_FAILED(shares());
    // For reading, any share will do; for writing, only one flagged writable. The same test is
    // used for the share that covers the path and for the one its links lead to, so a link in a
    // writable share cannot open the way into a read-only one.
    const auto admits = [&](const VKPFileServerShare& candidate) {
        return !needsWrite || (candidate.flags & VKPFileServerShare::kWritable);
    };
    for (const VKPFileServerShare& candidate : *m_shares) {
        if (!candidate.covers(converted) || !admits(candidate))
            continue;
        // A link inside a share may lead anywhere: where the path really leads must lie in a share
        // that admits it too (by its path as given or as its own links resolve).
        const std::optional<std::string> location = locationOf(converted, followsLast);
        // The place may lie in a different share than the candidate. It is compared with both
        // spellings of a share, since a share reached through a link has a matchPath that differs
        // from its resolved location. A path that could not be resolved stays outside.
        bool inside = false;
        for (size_t i = 0; location && !inside && i < m_shares->size(); ++i) {
            inside = admits((*m_shares)[i]) && (VKPFileServerShare::pathLiesIn((*m_shares)[i].matchPath, *location) ||
                                                VKPFileServerShare::pathLiesIn(m_shareLocations[i], *location));
        }
        if (!inside) {
            logMessage(kVKPFileServerTag, this, kYLogLevelWarn, "path %s leads outside the shares",
                       converted.c_str());
            // No other candidate needs trying: the search above went through the whole list and
            // does not depend on the candidate.
            return kYResultNoPermission;
        }
        if (share)
            *share = &candidate;
        // The caller gets the path as given, with its slashes converted, not the place its links
        // lead to. Delete and move need this, as they act on the link itself.
        if (resolved)
            *resolved = std::move(converted);
        return kYResultOK;
    }
    return kYResultNoPermission;
}

YResult VKPFileServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    // Held for the whole request, so the handlers below can use the handle maps without locks of
    // their own, and no two requests overlap.
    YLocker hold(moduleMutex());
    uint8_t type = 0;
    int64_t id = 0;
    YReadByteBuffer body(nullptr, 0);
    vkpFileReadHeader(bytes, length, &type, &id, &body);
    // The message types a client may send. Types outside this list, such as those of the server's
    // own replies, are answered with a status and do not count as an error of the channel.
    static const uint8_t kRequests[] = {1,  3,  10, 12, 14, 18, 19, 30, 32, 34, 36, 40,
                                        42, 43, 50, 60, 61, 62, 64, 65, 66, 67, 68};
    if (std::find(std::begin(kRequests), std::end(kRequests), type) == std::end(kRequests)) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "unknown file message %d!", type);
        sendStatus(id, kVKPFileCodeUnknownMessage, std::nullopt);
        return kYResultOK;
    }
    // Null means there is no body to decode. The cases below that use *message rely on getting an
    // object for their type, and their static_cast on its being of the matching class, so this
    // mapping and the switch have to change together.
    std::unique_ptr<VKPFileMessage> message = vkpFileMessageForType(type);
    if (message) {
        message->requestId = id;
        const YResult decoded = message->readFrom(&body);
        // A body that cannot be decoded goes back to the caller as a failure without a reply.
        // Failures of the operation itself, by contrast, travel in the handler's reply, and this
        // method still returns OK.
        if (decoded < 0)
            return decoded;
    }
    switch (type) {
    case kVKPFileClientCaps: handleCapabilities(id); break;
    case kVKPFileStatus: handleClientStatus(static_cast<VKPFileMessageStatus&>(*message)); break;
    case kVKPFileOpen: handleOpen(static_cast<VKPFileMessageOpen&>(*message)); break;
    case kVKPFileRead: handleRead(static_cast<VKPFileMessageRead&>(*message)); break;
    case kVKPFileWrite: handleWrite(static_cast<VKPFileMessageWrite&>(*message)); break;
    case kVKPFileClose: handleClose(static_cast<VKPFileMessageClose&>(*message)); break;
    case kVKPFileGetIcon: {
        const auto& icon = static_cast<VKPFileMessageGetIcon&>(*message);
        queueTask(std::make_shared<VKPFileServerGetIconTask>(id, icon.path.value_or(std::string())));
        break;
    }
    case kVKPFileOpenDir: handleOpenDir(static_cast<VKPFileMessageOpenDir&>(*message)); break;
    case kVKPFileReadDir: handleReadDir(static_cast<VKPFileMessageReadDir&>(*message)); break;
    case kVKPFileCloseDir: handleCloseDir(static_cast<VKPFileMessageCloseDir&>(*message)); break;
    case kVKPFileCreateDir: handleCreateDir(static_cast<VKPFileMessageCreateDir&>(*message)); break;
    case kVKPFileDelete: handleDelete(static_cast<VKPFileMessageDelete&>(*message)); break;
    case kVKPFileMove: handleMove(static_cast<VKPFileMessageMove&>(*message)); break;
    case kVKPFilePathStats: {
        const auto& stats = static_cast<VKPFileMessagePathStats&>(*message);
        queueTask(std::make_shared<VKPFileServerPathStatsTask>(id, stats.path.value_or(std::string()), this));
        break;
    }
    case kVKPFileGetShares: handleShares(id); break;
    case kVKPFileStartReceive: handleStartReceiveSession(static_cast<VKPFileMessageStartReceive&>(*message)); break;
    case kVKPFileStartSend: {
        auto& send = static_cast<VKPFileMessageStartSend&>(*message);
        // The paths are moved out of the message, which is not used again after this.
        queueTask(std::make_shared<VKPFileServerSessionSendTask>(id, std::move(send.paths)));
        break;
    }
    case kVKPFileSessionFinished:
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "client finished session");
        handleSessionFinished(id);
        break;
    case kVKPFileCancelSession:
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "client cancels session %lld",
                   static_cast<long long>(id));
        handleSessionCancel(id);
        break;
    case kVKPFileSessionStats: handleSessionStatistics(static_cast<VKPFileMessageSessionStats&>(*message)); break;
    case kVKPFileCreateItem: handleSessionCreateItem(static_cast<VKPFileMessageCreateItem&>(*message)); break;
    case kVKPFileFileData: handleSessionFileData(static_cast<VKPFileMessageFileData&>(*message)); break;
    case kVKPFileLevelUp: handleSessionLevelUp(id); break;
    default: break;
    }
    return kYResultOK;
}

void VKPFileServer::handleCapabilities(int64_t id) {
    VKPFileMessageServerCaps caps;
    caps.requestId = id;
    caps.version = 1;
    // What the client is told it may send. A new request type needs an entry here as well as in
    // kRequests and the switch of handleMessage.
    caps.types = {10, 12, 14, 18, 30, 32, 34, 36, 40, 42, 50, 60, 61, 64, 62, 65, 66, 67, 68};
    caps.separator = '/';
    sendMessage(caps);
}

void VKPFileServer::handleOpen(const VKPFileMessageOpen& message) {
    VKPFileMessageOpenReply reply;
    reply.requestId = message.requestId;
    const VKPFileServerShare* share = nullptr;
    std::string path;
    YResult result = kYResultOK;
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (message.access == 1) {
        flags |= O_RDONLY;
    } else if (message.access == 2) {
        flags |= O_WRONLY;
        // Only the low three bits choose the mode, so 9 acts as 1: create or truncate. Modes 2 and
        // 4 need an existing file, 0 needs that there is none, and 5 to 7 are invalid. Reading
        // ignores the field.
        switch (message.creationMode & 7) {
        case 0: flags |= O_CREAT | O_EXCL | O_TRUNC; break;
        case 1: flags |= O_CREAT | O_TRUNC; break;
        case 2: flags |= O_APPEND; break;
        case 3: flags |= O_APPEND | O_CREAT; break;
        case 4: flags |= O_TRUNC; break;
        default: result = kYResultInvalidArguments; break;
        }
    } else {
        result = kYResultInvalidArguments;
    }
    if (result == kYResultOK)
        result = checkPath(message.path, message.access == 2, &share, &path);
    // Tested before the open, because opening may already create or truncate the file, and a
    // request refused for lack of handles must leave the disk alone. The INT32_MAX test also keeps
    // the increment below from overflowing.
    if (result == kYResultOK && (m_openFiles.size() >= kMaxOpenFiles || m_nextFileHandle == INT32_MAX))
        result = kYResultFail;
    YFileDescriptor fd;
    struct stat info {};
    if (result == kYResultOK) {
        // O_NONBLOCK: a FIFO or device must not hold the reader thread; it is refused below.
        fd.reset(::open(path.c_str(), flags, 0644));
        if (!fd)
            result = YResultPosix::resultForLastError();
        else if (fstat(fd.get(), &info) != 0)
            result = YResultPosix::resultForLastError();
        else if (!S_ISREG(info.st_mode))
            result = kYResultInvalidArguments;
    }
    // One exit for every failure above. A descriptor that was opened but refused is still owned by
    // fd and goes with it on return.
    if (result < 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file open %s fail", printable(message.path));
        reply.code = VKPFTUtils::protocolErrorForResult(result);
        sendMessage(reply);
        return;
    }
    logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file open %s OK", printable(message.path));
    // Numbers only go up and are not given out again after a close, so an old handle cannot reach
    // a file opened later.
    const int32_t handle = m_nextFileHandle++;
    m_openFiles[handle] = FileEntry{path, std::move(fd)};
    reply.code = 0;
    reply.handle = handle;
    // The size as it was just after opening, so 0 for a file that the mode truncated.
    reply.size = info.st_size;
    sendMessage(reply);
}

void VKPFileServer::handleRead(const VKPFileMessageRead& message) {
    VKPFileMessageReadReply reply;
    reply.requestId = message.requestId;
    auto entry = m_openFiles.find(message.handle);
    if (entry == m_openFiles.end()) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file read %s", "fail");
        reply.code = kVKPFileCodeFailure;
        sendMessage(reply);
        return;
    }
    // Caps the buffer below, whose size the client would otherwise choose.
    if (message.length > kMaxReadLength) {
        reply.code = kVKPFileCodeInvalidArguments;
        sendMessage(reply);
        return;
    }
    // The buffer is what the file can still give, never more than was asked for.
    struct stat info {};
    // For a file of 100 bytes, offset 90 and length 50 leave min(50, 10) = 10. Offset 120 gives
    // max(0, -20) = 0, which is answered as the end of the file. If fstat fails, the requested
    // length stands.
    int64_t available = message.length;
    if (fstat(entry->second.fd.get(), &info) == 0)
        available = std::min<int64_t>(available, std::max<int64_t>(0, info.st_size - message.offset));
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(available, 1)));
    ssize_t got = 0;
    YResult result = kYResultOK;
    // A request for 0 bytes lands here too and is answered as the end of the file.
    if (available == 0) {
        result = kYResultEndOfStream;
    } else {
        // pread takes its own offset and leaves the file position alone, so reads on one handle do
        // not depend on their order. The file may have shrunk since fstat, so got may be less than
        // available, or 0.
        got = pread(entry->second.fd.get(), buffer.data(), static_cast<size_t>(available), message.offset);
        if (got < 0)
            result = YResultPosix::resultForLastError();
        else if (got == 0)
            result = kYResultEndOfStream;
    }
    if (result < 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file read %s",
                   result == kYResultEndOfStream ? "eof" : "fail");
        reply.code = VKPFTUtils::protocolErrorForResult(result);
        sendMessage(reply);
        return;
    }
    logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file read %d OK",
               static_cast<int32_t>(message.length));
    reply.code = 0;
    // The reply only borrows the buffer, so it has to be sent before this method returns.
    reply.bytes = buffer.data();
    reply.length = got;
    sendMessage(reply);
}

void VKPFileServer::handleWrite(const VKPFileMessageWrite& message) {
    VKPFileMessageWriteReply reply;
    reply.requestId = message.requestId;
    auto entry = m_openFiles.find(message.handle);
    if (entry == m_openFiles.end()) {
        reply.code = kVKPFileCodeFailure;
        sendMessage(reply);
        return;
    }
    const int fd = entry->second.fd.get();
    const bool append = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    int64_t written = 0;
    YResult result = kYResultOK;
    // A call may take only part of the data. If the first of 10 bytes' calls writes 4, the next
    // one writes the remaining 6 at offset + 4. An empty write skips the loop and succeeds with 0
    // written.
    while (written < message.length) {
        const size_t left = static_cast<size_t>(message.length - written);
        // A file opened for appending takes every write at its end, whatever the offset.
        const ssize_t n = append ? ::write(fd, message.bytes + written, left)
                                 : pwrite(fd, message.bytes + written, left, message.offset + written);
        if (n <= 0) {
            result = kYResultFail;
            break;
        }
        written += n;
    }
    reply.code = VKPFTUtils::protocolErrorForResult(result);
    // Sent on failure as well, so the client learns how many bytes reached the file before the
    // error.
    reply.written = written;
    sendMessage(reply);
}

void VKPFileServer::handleClose(const VKPFileMessageClose& message) {
    // The map entry owns the descriptor, so erasing it is what closes the file. The handle is
    // unknown from then on, and a second close gets the bad-handle code.
    if (m_openFiles.erase(message.handle) == 1) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file %d closed", message.handle);
        sendStatus(message.requestId, kVKPFileCodeOK, std::nullopt);
    } else {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "file %d close failed", message.handle);
        sendStatus(message.requestId, kVKPFileCodeBadHandle, std::nullopt);
    }
}

void VKPFileServer::handleOpenDir(const VKPFileMessageOpenDir& message) {
    std::string path;
    YResult result = checkPath(message.path, false, nullptr, &path);
    if (result < 0)
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "opendir check path %s failed",
                   printable(message.path));
    // The same two limits as for files, but with a count and a number sequence of their own: a
    // file and a folder may have the same handle number.
    if (result == kYResultOK && (m_listings.size() >= kMaxListings || m_nextDirHandle == INT32_MAX))
        result = kYResultFail;
    auto entry = std::make_unique<DirEntry>();
    if (result == kYResultOK) {
        // O_DIRECTORY makes the open fail on anything that is not a folder.
        YFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        // On success the DIR takes over the descriptor, hence the release() below; without it the
        // descriptor would be closed twice. On failure fd still owns it and closes it.
        if (fd)
            entry->dir.reset(fdopendir(fd.get()));
        if (!entry->dir)
            result = YResultPosix::resultForLastError();
        else
            fd.release();
    }
    // The reply is written by hand: type, request id, code, handle. A failure keeps the same
    // layout with handle 0.
    YWriteByteBuffer writer;
    (void)VKPFileProto::writeU8(&writer, kVKPFileOpenDirReply);
    (void)writer.writeVarint(message.requestId);
    if (result < 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "Opendir %s fail, err %d",
                   printable(message.path), result);
        (void)VKPFileProto::writeI32(&writer, VKPFTUtils::protocolErrorForResult(result));
        (void)VKPFileProto::writeI32(&writer, 0);
        sendRaw(&writer);
        return;
    }
    const int32_t handle = m_nextDirHandle++;
    logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "Opendir %s ok, handle %d", path.c_str(), handle);
    // handleReadDir needs the path to build the full names of links and of their targets.
    entry->path = path;
    m_listings[handle] = std::move(entry);
    (void)VKPFileProto::writeI32(&writer, 0);
    (void)VKPFileProto::writeI32(&writer, handle);
    sendRaw(&writer);
}

void VKPFileServer::handleReadDir(const VKPFileMessageReadDir& message) {
    YWriteByteBuffer writer;
    (void)VKPFileProto::writeU8(&writer, kVKPFileReadDirReply);
    (void)writer.writeVarint(message.requestId);
    auto listing = m_listings.find(message.handle);
    if (listing == m_listings.end()) {
        (void)VKPFileProto::writeI32(&writer, kVKPFileCodeBadHandle);
        (void)VKPFileProto::writeI32(&writer, 0);
        sendRaw(&writer);
        return;
    }
    DirEntry& dir = *listing->second;
    // Collected apart from the reply, because the number of entries goes before them and is known
    // only after the loop.
    YWriteByteBuffer entries;
    int32_t count = 0;
    // The DIR keeps its position between requests, so each request continues where the last one
    // stopped. "." and ".." are skipped without counting towards the limit.
    while (static_cast<uint32_t>(count) < message.count && count < INT32_MAX) {
        errno = 0;
        dirent* item = readdir(dir.dir.get());
        if (!item)
            break;
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // Looked up relative to the open folder, so it still works if the folder is renamed
        // meanwhile. A link is described itself, not its target. If the lookup fails, the entry is
        // still listed, with flags 0 and the type "other".
        const bool known = fstatat(dirfd(dir.dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        YWriteByteBuffer entry;
        uint32_t flags = 0;
        uint8_t targetType = 0;
        if (known && S_ISREG(info.st_mode))
            flags |= 0x1;
        if (known && S_ISLNK(info.st_mode)) {
            // The link's target type is told only for targets the viewer could reach itself.
            std::string linkPath = dir.path == "/" ? "/" + name : dir.path + "/" + name;
            std::vector<char> target(4097);
            const ssize_t n = readlink(linkPath.c_str(), target.data(), target.size() - 1);
            if (n > 0) {
                std::string destination(target.data(), static_cast<size_t>(n));
                // A relative target counts from the folder listed. One like "../x" then contains a
                // ".." component, which checkPath refuses, so that link is listed without a target
                // type.
                if (destination[0] != '/')
                    destination = dir.path + "/" + destination;
                struct stat targetInfo {};
                if (checkPath(destination, false, nullptr, nullptr) == kYResultOK &&
                    stat(destination.c_str(), &targetInfo) == 0) {
                    flags |= 0x4;
                    targetType = entryTypeForMode(targetInfo.st_mode);
                }
            }
        }
        // The flags tell the reader which optional fields follow the name: 0x1 the size, 0x4 the
        // target's type, 0x40 the modification time, in that order. A regular file has 0x41, a
        // link to a reachable folder 0x44.
        if (known)
            flags |= 0x40;
        (void)entry.writeVarint(flags);
        (void)VKPFileProto::writeU8(&entry, known ? entryTypeForMode(info.st_mode) : uint8_t{kVKPFileEntryOther});
        (void)VKPFileProto::writeString(&entry, name);
        if (flags & 0x1)
            (void)entry.writeVarint(info.st_size);
        if (flags & 0x4)
            (void)VKPFileProto::writeU8(&entry, targetType);
        if (flags & 0x40)
            (void)VKPFileProto::writeI32(&entry, static_cast<int32_t>(info.st_mtim.tv_sec));
        (void)entries.writeVarint(static_cast<int64_t>(entry.length()));
        (void)entries.writeBytes(entry.bytes(), entry.length());
        ++count;
    }
    // A reply may hold fewer entries than asked for; the end is told only by a reply with none. A
    // request for 0 entries gets that answer too.
    if (count > 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "Readdir %d ok, entries %d", message.handle,
                   count);
        (void)VKPFileProto::writeI32(&writer, 0);
        (void)VKPFileProto::writeI32(&writer, count);
        (void)writer.writeBytes(entries.bytes(), entries.length());
    } else {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "Readdir %d eof", message.handle);
        (void)VKPFileProto::writeI32(&writer, kVKPFileCodeEnd);
        (void)VKPFileProto::writeI32(&writer, 0);
    }
    sendRaw(&writer);
}

void VKPFileServer::handleCloseDir(const VKPFileMessageCloseDir& message) {
    // Erasing the entry also closes its DIR. The client has to send this even after reading to the
    // end, as handleReadDir leaves the listing in the map.
    if (m_listings.erase(message.handle) == 1) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "dir %d closed", message.handle);
        sendStatus(message.requestId, kVKPFileCodeOK, std::nullopt);
    } else {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "dir %d close failed", message.handle);
        sendStatus(message.requestId, kVKPFileCodeBadHandle, std::nullopt);
    }
}

void VKPFileServer::handleCreateDir(const VKPFileMessageCreateDir& message) {
    std::string path;
    // The last component is not followed, since mkdir does not follow a link there either.
    YResult result = checkPath(message.path, true, nullptr, &path, false);
    if (result < 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "createdir check path %s failed",
                   printable(message.path));
    } else if (message.intermediates) {
        // Each missing prefix in turn; existing folders are fine.
        for (size_t slash = path.find('/', 1); result == kYResultOK; slash = path.find('/', slash + 1)) {
            // For /s/a/b the slash positions 2, 4 and npos give /s, /s/a and then the whole path.
            const std::string prefix = path.substr(0, slash);
            if (mkdir(prefix.c_str(), 0777) != 0) {
                struct stat info {};
                // stat follows links, so a link to a folder passes as an existing folder. A file
                // in the way ends the loop with a failure.
                if (errno != EEXIST || stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    result = errno == EEXIST ? kYResultFail : YResultPosix::resultForLastError();
            }
            // Must come before the loop's own step: npos + 1 wraps to 0, and the search would
            // start over from the beginning.
            if (slash == std::string::npos)
                break;
        }
    } else if (mkdir(path.c_str(), 0777) != 0) {
        // Without intermediates an existing folder is an error, unlike in the loop above.
        result = YResultPosix::resultForLastError();
    }
    sendStatus(message.requestId, VKPFTUtils::protocolErrorForResult(result), message.path);
}

void VKPFileServer::handleDelete(const VKPFileMessageDelete& message) {
    logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "delete %s", printable(message.path));
    std::string path;
    // The item itself goes, never what a link there points to.
    YResult result = checkPath(message.path, true, nullptr, &path, false);
    // A path that failed the check never reaches the removal.
    if (result == kYResultOK)
        result = vkpRemoveTree(path);
    if (result < 0)
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "delete failed with %d", result);
    sendStatus(message.requestId, VKPFTUtils::protocolErrorForResult(result), message.path);
}

void VKPFileServer::handleMove(const VKPFileMessageMove& message) {
    std::string source;
    std::string destination;
    // A rename moves the items named, links included, and follows neither.
    YResult result = checkPath(message.source, false, nullptr, &source, false);
    // The path the reply blames: the source, unless something already stands at the destination.
    VKPFileString statusPath = message.source;
    if (result == kYResultOK)
        result = checkPath(message.destination, true, nullptr, &destination, false);
    struct stat existing {};
    // lstat also finds a link whose target is missing, so such a link blocks the move like any
    // other item.
    if (result == kYResultOK && lstat(destination.c_str(), &existing) == 0) {
        logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "move: file %s exists", destination.c_str());
        result = kYResultFileExists;
        statusPath = message.destination;
    } else if (result == kYResultOK) {
        // RENAME_NOREPLACE: an item that appears at the destination meanwhile is not replaced.
        if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            result = YResultPosix::resultForLastError();
            // The item appeared after the lstat above. The client gets the same answer as if it
            // had been there from the start.
            if (result == kYResultFileExists) {
                logMessage(kVKPFileServerTag, this, kYLogLevelDebug, "move: file %s exists",
                           destination.c_str());
                statusPath = message.destination;
            }
        } else {
            statusPath.reset();
        }
    }
    sendStatus(message.requestId, VKPFTUtils::protocolErrorForResult(result), result == kYResultOK ? std::nullopt : statusPath);
}

void VKPFileServer::handleShares(int64_t id) {
    const YResult result = shares();
    if (result < 0) {
        sendStatus(id, VKPFTUtils::protocolErrorForResult(result), std::nullopt);
        return;
    }
    VKPFileMessageShares message;
    message.requestId = id;
    // The values fill the record by position, so their order has to match its fields. With no
    // shares the reply still goes out, with an empty list.
    for (const VKPFileServerShare& share : *m_shares)
        message.shares.push_back({share.name, share.matchPath, share.flags, share.path});
    sendMessage(message);
}
