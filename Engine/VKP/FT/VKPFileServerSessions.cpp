// Receive sessions, cancellation by id and the viewer's status: VKPFileServer's reader-thread
// handlers of the session messages (module mutex held).

#include <fcntl.h>

#include <algorithm>

#include "Engine/VKP/FT/VKPFTUtils.h"
#include "Engine/VKP/FT/VKPFileServer.h"
#include "Engine/VKP/FT/VKPFileServerSession.h"
#include "Engine/VKP/FT/VKPFileServerTask.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YResultPosix.h"

namespace {

constexpr const char* kVKPFileServerSessionsTag = "VKPFileServer";
// Never leaves the module as it is: failSession maps it to a protocol code first.
constexpr YResult kBadFileName = -510;

}  // namespace

// The map owns the session, so the pointer is good only until the entry is erased or replaced by a
// new start under the same id.
VKPFileServerSession* VKPFileServer::findSession(int64_t id) {
    auto found = m_sessions.find(id);
    return found == m_sessions.end() ? nullptr : found->second.get();
}

// Marks the session cancelled but leaves it in m_sessions. Messages the viewer had already sent
// for it are then dropped quietly instead of each drawing a "not found" answer. An open file stays
// as it is until cancelSession removes it.
void VKPFileServer::failSession(VKPFileServerSession* session, YResult result, const VKPFileString& path) {
    session->setCancelled();
    sendStatus(session->sessionId(), VKPFTUtils::protocolErrorForResult(result), path);
}

// Brings out a failed write of data queued earlier, before the next step of the session builds on
// it. After false the viewer has already been told and the session is cancelled, so the caller
// just returns.
bool VKPFileServer::settleWrites(VKPFileServerSession* session) {
    const YResult result = session->settleWrites();
    if (result < 0) {
        failSession(session, result, session->currentDirectory());
        return false;
    }
    return true;
}

// Checks the path, then opens the target once; all later items are made relative to that
// descriptor. Success sends no status, while a failure answers with the path as the viewer sent
// it.
void VKPFileServer::handleStartReceiveSession(const VKPFileMessageStartReceive& message) {
    const int64_t id = message.requestId;
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "starting receive session %lld to %s",
               static_cast<long long>(id), message.path ? message.path->c_str() : "(null)");
    std::string path;
    YResult result = checkPath(message.path, true, nullptr, &path);
    // The limit applies to new ids only. A start for an id already present replaces its session,
    // so the count does not grow and it passes even when the table is full.
    if (result == kYResultOK && !findSession(id) && m_sessions.size() >= kMaxReceiveSessions)
        result = kYResultFail;
    YFileDescriptor target;
    if (result == kYResultOK) {
        // O_DIRECTORY makes a target that is not a folder fail here instead of at the first item.
        target.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!target)
            result = YResultPosix::resultForLastError();
    }
    if (result < 0) {
        sendStatus(id, VKPFTUtils::protocolErrorForResult(result), message.path);
        return;
    }
    // A session under the same id is replaced; its open file is closed and kept.
    m_sessions[id] = std::make_unique<VKPFileServerSession>(id, path, std::move(target), m_umask, m_fileWriter.get());
}

void VKPFileServer::handleSessionStatistics(const VKPFileMessageSessionStats& message) {
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
               "Got stats: files %lld, folders %lld, forks %lld",
               static_cast<long long>(message.counts.files), static_cast<long long>(message.counts.folders),
               static_cast<long long>(message.counts.forks));
    // The session handlers share this opening: an unknown id is answered with "not found", a
    // cancelled session is ignored without an answer.
    VKPFileServerSession* session = findSession(message.requestId);
    if (!session) {
        sendStatus(message.requestId, kVKPFileCodeNotFound, std::nullopt);
        return;
    }
    if (session->cancelled()) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
                   "handleSessionStatistics: session %lld is cancelled",
                   static_cast<long long>(message.requestId));
        return;
    }
    // The fork count is logged but not kept.
    VKPFileStats totals;
    totals.bytes = message.counts.bytes;
    totals.files = message.counts.files;
    totals.folders = message.counts.folders;
    totals.links = message.counts.links;
    session->setTotals(totals);
}

void VKPFileServer::handleSessionCreateItem(const VKPFileMessageCreateItem& message) {
    VKPFileServerSession* session = findSession(message.requestId);
    if (!session) {
        sendStatus(message.requestId, kVKPFileCodeNotFound, std::nullopt);
        return;
    }
    if (session->cancelled()) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
                   "handleSessionCreateItem: session %lld is cancelled",
                   static_cast<long long>(message.requestId));
        return;
    }
    // Comes before the name checks, so a lost write of the previous file is reported as the cause
    // rather than some trouble with the new item.
    if (!settleWrites(session))
        return;
    // A name with U+0000 in it would be cut short by the system.
    if (!VKPFTUtils::isValidFileName(message.name) || message.name->find('\0') != std::string::npos) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "bad file name: %s",
                   message.name ? message.name->c_str() : "(null)");
        failSession(session, kBadFileName, std::nullopt);
        return;
    }
    const std::string& name = *message.name;
    const std::string& directory = session->currentDirectory();
    // Built as a separate string before anything is created: directory refers into the session's
    // level stack, and createFolder pushes to that stack, which may move its elements.
    const std::string path = directory == "/" ? "/" + name : directory + "/" + name;
    // lstat: a dangling link counts as existing.
    if (session->itemExists(name)) {
        failSession(session, kYResultFileExists, path);
        return;
    }
    YResult result = kYResultOK;
    VKPFileString failurePath = path;
    switch (message.kind) {
    case kVKPFileItemFile:
        result = session->createFile(name, message.size, message.attributes);
        // A file that cannot be created is reported without a path, whereas links and folders keep
        // theirs.
        failurePath.reset();
        break;
    case kVKPFileItemLink:
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "create symlink %s", path.c_str());
        result = session->createLink(name, message.linkTarget.value_or(std::string()), message.attributes);
        break;
    case kVKPFileItemFolder:
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "create folder %s", path.c_str());
        result = session->createFolder(name, message.attributes);
        break;
    default:
        break;
    }
    // The create calls can still meet an existing item that appeared after the itemExists check.
    // The path is then sent for files too, so the answer matches the one given by that check.
    if (result < 0)
        failSession(session, result, result == kYResultFileExists ? VKPFileString(path) : failurePath);
}

void VKPFileServer::handleSessionFileData(const VKPFileMessageFileData& message) {
    VKPFileServerSession* session = findSession(message.requestId);
    if (!session) {
        sendStatus(message.requestId, kVKPFileCodeNotFound, std::nullopt);
        return;
    }
    if (session->cancelled()) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
                   "handleSessionFileData: session %lld is cancelled",
                   static_cast<long long>(message.requestId));
        return;
    }
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "file data %d",
               static_cast<int32_t>(message.length));
    // A file closes itself at its last announced byte, so data arriving after that, or before any
    // file was created, ends up here and cancels the session.
    if (!session->hasOpenFile()) {
        session->setCancelled();
        sendStatus(message.requestId, kVKPFileCodeNoSuchFile, session->currentDirectory());
        return;
    }
    // No settleWrites is needed first, since writeData also returns failures of blocks queued
    // earlier. The error may therefore belong to an earlier block than this one.
    const YResult result = session->writeData(message.bytes, message.length);
    if (result < 0) {
        if (result == kYResultIncomplete)
            logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "incomplete data!");
        failSession(session, result, session->currentDirectory());
    }
}

void VKPFileServer::handleSessionLevelUp(int64_t id) {
    VKPFileServerSession* session = findSession(id);
    if (!session) {
        sendStatus(id, kVKPFileCodeNotFound, std::nullopt);
        return;
    }
    if (session->cancelled()) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
                   "handleSessionLevelUp: session %lld is cancelled", static_cast<long long>(id));
        return;
    }
    if (!settleWrites(session))
        return;
    // At depth 0 the current folder is the target itself, and going up would leave it. The
    // session's own levelUp would silently do nothing, so the viewer's mistake is answered here.
    if (session->depth() == 0) {
        session->setCancelled();
        sendStatus(id, kVKPFileCodeAccessDenied, session->currentDirectory());
        return;
    }
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "level up");
    session->levelUp();
}

void VKPFileServer::handleSessionFinished(int64_t id) {
    VKPFileServerSession* session = findSession(id);
    if (!session) {
        sendStatus(id, kVKPFileCodeNotFound, std::nullopt);
        return;
    }
    if (session->cancelled()) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
                   "handleSessionCreateItem: session %lld is already cancelled, ignoring finish msg",
                   static_cast<long long>(id));
        return;
    }
    // The queue has to be settled before the session is judged, because m_written also counts
    // bytes that are only queued.
    if (!settleWrites(session))
        return;
    // A file still short of its announced size did not arrive whole: it goes like at a cancel.
    if (session->hasOpenFile() && session->openFileIsShort()) {
        // A copy, because openFilePath returns a reference into the session, which is erased
        // before the status is sent.
        const std::string path = session->openFilePath();
        session->removeOpenFile();
        session->finishFolders();
        m_sessions.erase(id);
        sendStatus(id, kVKPFileCodeFailure, path);
        return;
    }
    // Needed before cancelSession, which deletes whatever file is still open. A file that received
    // more than its announced size is still open here, and this call closes and keeps it.
    session->finishFolders();
    sendStatus(id, kVKPFileCodeOK, std::nullopt);
    // With the file closed and the folders left, this only drops the session's entry.
    cancelSession(id);
}

// Works for send tasks and receive sessions alike. A second cancel of the same id normally finds
// nothing and is answered with "not found".
void VKPFileServer::handleSessionCancel(int64_t id) {
    const bool ended = cancelSession(id);
    sendStatus(id, ended ? kVKPFileCodeCancelled : kVKPFileCodeNotFound, std::nullopt);
}

void VKPFileServer::handleClientStatus(const VKPFileMessageStatus& message) {
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug,
               "client reporting status %d for session %lld (%s) path %s", message.code,
               static_cast<long long>(message.requestId), message.text ? message.text->c_str() : "(null)",
               message.path ? message.path->c_str() : "(null)");
    // The reported code is only logged: whatever it is, the work under that id ends, and no status
    // goes back.
    cancelSession(message.requestId);
}

// Looks for the id among the tasks, then the finished ids, then the receive sessions, and ends the
// first match. False means that none of them had it.
bool VKPFileServer::cancelSession(int64_t id) {
    YLocker hold(moduleMutex());
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "request to cancel session %lld",
               static_cast<long long>(id));
    // The shared pointer keeps the task alive while it is taken out of the lists below, even if
    // they held the last other references.
    if (std::shared_ptr<VKPFileServerTask> task = findTask(id)) {
        logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "found task, cancelling");
        task->cancel();
        // The task may be waiting or already running, so both lists are cleaned; erasing from the
        // one without it changes nothing.
        m_taskQueue.erase(std::remove(m_taskQueue.begin(), m_taskQueue.end(), task), m_taskQueue.end());
        m_runningTasks.erase(std::remove(m_runningTasks.begin(), m_runningTasks.end(), task), m_runningTasks.end());
        return true;
    }
    // The task ended before the cancel arrived. Its id is used up here, so the cancel still counts
    // as a success, but only once.
    auto finished = std::find(m_finishedTasks.begin(), m_finishedTasks.end(), id);
    if (finished != m_finishedTasks.end()) {
        m_finishedTasks.erase(finished);
        return true;
    }
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return false;
    logMessage(kVKPFileServerSessionsTag, this, kYLogLevelDebug, "found recv session, cancelling");
    // Must precede finishFolders, which would close the partial file and keep it. Deleting it also
    // changes the folder's modification date, which finishFolders then sets. Folders and finished
    // files stay on disk.
    found->second->removeOpenFile();
    found->second->finishFolders();
    m_sessions.erase(found);
    return true;
}
