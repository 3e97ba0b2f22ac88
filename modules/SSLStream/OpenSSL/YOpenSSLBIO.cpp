#include "modules/SSLStream/OpenSSL/YOpenSSLBIO.h"

#include <openssl/bio.h>

#include <cstring>

#include "foundation/YInputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"

namespace {

constexpr const char* kOpenSSLBIOTag = "YSSL";
constexpr int kBIOTypeSourceSink = 0x400;

YOpenSSLBIO* adapterOf(BIO* bio) {
    return static_cast<YOpenSSLBIO*>(BIO_get_data(bio));
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    BIO_clear_flags(bio, ~0);
    return 1;
}

int bioDestroy(BIO* bio) {
    if (!bio)
        return 0;
    BIO_set_init(bio, 0);
    BIO_clear_flags(bio, ~0);
    return 1;
}

long bioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioGets(BIO*, char*, int) {
    return -1;
}

int bioRead(BIO* bio, char* buffer, int length) {
    YOpenSSLBIO* adapter = adapterOf(bio);
    return adapter ? adapter->bioRead(bio, buffer, length) : -1;
}

int bioWrite(BIO* bio, const char* bytes, int length) {
    YOpenSSLBIO* adapter = adapterOf(bio);
    return adapter ? adapter->bioWrite(bio, bytes, length) : -1;
}

int bioPuts(BIO* bio, const char* text) {
    size_t length = strlen(text);
    if (length > size_t(INT32_MAX))
        return -1;
    return bioWrite(bio, text, int(length));
}

void setRetryRead(BIO* bio) {
    BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
}

YBIOMethodPtr newMethod() {
    YBIOMethodPtr method(BIO_meth_new(kBIOTypeSourceSink, "YOpenSSLBIO"));
    if (!method)
        return method;
    BIO_meth_set_create(method.get(), bioCreate);
    BIO_meth_set_destroy(method.get(), bioDestroy);
    BIO_meth_set_ctrl(method.get(), bioCtrl);
    BIO_meth_set_gets(method.get(), bioGets);
    BIO_meth_set_puts(method.get(), bioPuts);
    BIO_meth_set_read(method.get(), ::bioRead);
    BIO_meth_set_write(method.get(), ::bioWrite);
    return method;
}

// One method table for every adapter of the process: it is only read once made, and the adapter
// itself travels as each BIO's data. Made by the first call, on any thread; null when OpenSSL failed.
BIO_METHOD* sharedMethod() {
    static const YBIOMethodPtr method = newMethod();
    return method.get();
}

}  // namespace

YSmartPtr<YOpenSSLBIO> YOpenSSLBIO::bioWithStreams(YInputStream* input, YOutputStream* output) {
    if (!input || !output)
        return nullptr;
    return YSmartPtr<YOpenSSLBIO>(new YOpenSSLBIO(input, output));
}

YOpenSSLBIO::YOpenSSLBIO(YInputStream* input, YOutputStream* output)
    : m_input(input), m_output(output), m_asyncOutput(yQuery<MOutputStreamAsyncWrite>(output)) {}

YOpenSSLBIO::~YOpenSSLBIO() = default;

BIO* YOpenSSLBIO::newBIO() {
    BIO_METHOD* method = sharedMethod();
    if (!method)
        return nullptr;
    BIO* bio = BIO_new(method);
    if (bio)
        BIO_set_data(bio, this);
    return bio;
}

void YOpenSSLBIO::setRunLoop(YRunLoop* runLoop) {
    m_runLoop = runLoop;
}

void YOpenSSLBIO::setWriteCompletion(YOutputStreamWriteCompletion* completion) {
    m_writeCompletion = completion;
}

int YOpenSSLBIO::bioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    uint64_t count = 0;
    YResult result;
    const bool answerDue = m_answerDue;
    m_answerDue = false;
    if (m_readBlocking) {
        if (answerDue) {
            // The wait readFully would make after its first, empty read; answered as readFully
            // answers after a wait (an end of the stream is left to the read).
            const YResult waited = m_input->waitForData(m_input->timeout());
            if (waited != kYResultOK && waited != kYResultEndOfStream) {
                if (m_input->isCancelled())
                    m_lastError = kYResultCancelled;
                else
                    m_lastError = waited == kYResultWouldBlockRead ? kYResultTimeout : waited;
                return -1;
            }
        }
        result = m_input->readFully(buffer, uint64_t(length), &count);
        if (result == kYResultEndOfStream) {
            if (count > 0)
                return int(count);
            m_lastError = result;
            return -1;
        }
    } else {
        result = m_input->read(buffer, uint64_t(length), &count);
        if (result == kYResultEndOfStream)
            return int(count);
    }
    if (result == kYResultOK && count > 0)
        return int(count);
    if (result == kYResultOK)
        result = kYResultWouldBlockRead;  // nothing read is no end of file for OpenSSL
    m_lastError = result;
    if (result == kYResultWouldBlockRead)
        setRetryRead(bio);
    return -1;
}

int YOpenSSLBIO::bioWrite(BIO* bio, const char* bytes, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0)
        return 0;
    if (m_collector) {
        m_collector->append(bytes, size_t(length));
        return length;
    }
    YResult result;
    if (m_writeBlocking) {
        result = m_output->write(bytes, uint64_t(length));
        m_answerDue = result == kYResultOK;
    } else if (m_asyncOutput) {
        // The run loop is held for the call: a completion on another thread may clear it.
        YSmartPtr<YRunLoop> runLoop = m_runLoop;
        YSmartPtr<YOutputStreamWriteCompletion> completion = m_writeCompletion;
        result = m_asyncOutput->asyncWrite(runLoop.get(), bytes, uint64_t(length), completion.get());
        if (result == kYResultOK)
            m_asyncWritePending = true;
    } else {
        logMessage(kOpenSSLBIOTag, this, kYLogLevelDebug, "write react on read");
        result = m_output->write(bytes, uint64_t(length));
    }
    if (result == kYResultOK)
        return length;
    m_lastError = result;
    // OpenSSL is told it must read: the stall resolves when the run loop sees the socket again.
    if (result == kYResultWouldBlockWrite)
        setRetryRead(bio);
    return -1;
}
