/*
 * Pumps bytes one way, from an input stream to an output stream, on a thread of its own. start
 * creates the thread; threadBody then loops over read, write and wait until a stream fails or stop
 * is seen. The mutex guards m_stopped, which decides whether the end of the loop is reported.
 */
#include "Engine/VKP/Server/VKPRelaySingle.h"

#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YThread.h"

namespace {

constexpr char kVKPRelaySingleTag[] = "VKPRelaySingle";
constexpr int32_t kVKPRelaySingleLogDebug = 3;

}  // namespace

VKPRelaySingle::VKPRelaySingle(YInputStream* input, YOutputStream* output)
    : m_input(input), m_output(output), m_buffer(kMaxRead) {}

VKPRelaySingle::~VKPRelaySingle() {
    stop();
}

void VKPRelaySingle::start() {
    YLocker hold(&m_mutex);
    // m_stopped never goes back to false, so a start after stop creates no thread.
    if (m_thread || m_stopped)
        return;
    m_thread =
        YThread::threadWithSelector(ySelector(this, &VKPRelaySingle::threadBody), "VKPRelaySingle", true);
    if (m_thread)
        m_thread->start();
}

void VKPRelaySingle::removeFailureDelegatesWithTarget(const YObject* target) {
    YLocker hold(&m_mutex);
    m_onFailure.removeByTarget(target);
}

void VKPRelaySingle::stop() {
    // Copied out so that the join runs without the mutex: threadBody locks it on each turn and
    // would never end otherwise.
    YSmartPtr<YThread> thread;
    {
        YLocker hold(&m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        thread = m_thread;
    }
    // Cancelling the streams ends a read, wait or write in progress.
    if (m_input)
        m_input->cancel();
    if (m_output)
        m_output->cancel();
    if (!thread)
        return;
    thread->cancel();
    // A thread that joined itself would wait forever.
    if (YThread::currentThread().get() != thread.get())
        thread->join();
}

void VKPRelaySingle::threadBody() {
    YResult failure = kYResultOK;
    for (;;) {
        {
            YLocker hold(&m_mutex);
            if (m_stopped)
                return;
        }
        uint64_t count = 0;
        const YResult read = m_input->read(m_buffer.data(), m_buffer.size(), &count);
        // Written before the read's result is examined, so bytes that came along with an error
        // still go out.
        if (count > 0) {
            const YResult written = m_output->write(m_buffer.data(), count);
            if (written < 0) {
                failure = written;
                break;
            }
        }
        if (read == kYResultOK)
            continue;
        if (read != kYResultWouldBlockRead) {
            failure = read;
            break;
        }
        const YResult waited = m_input->waitForData(m_input->timeout());
        if (waited == kYResultWouldBlockRead || waited == kYResultTimeout) {
            logMessage(kVKPRelaySingleTag, this, kVKPRelaySingleLogDebug, "timeout read, restarting");
            continue;
        }
        if (waited < 0) {
            failure = waited;
            break;
        }
    }
    YLocker hold(&m_mutex);
    // stop sets the flag before it cancels the streams, so the failures its cancelling causes end
    // here unreported.
    if (m_stopped)
        return;
    m_onFailure.performAll(YSmartPtr<VKPRelaySingle>(this), YResultValue(failure));
}
