#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLPrivate.h"

class YInputStream;
class YOutputStream;
class YRunLoop;

// The adapter between OpenSSL and a pair of framework streams: one BIO (source and sink, named
// "YOpenSSLBIO") whose reads come from the wrapped input stream and whose writes go to the wrapped
// output stream.
//
// Modes: reads and writes are each blocking or not. A blocking read waits for exactly the length
// OpenSSL asks for (up to the input stream's time-out); the first blocking read after a blocking
// write waits for the peer's answer before it reads, since that answer cannot be there yet (no read
// that can only come back empty). A non-blocking read takes what is there and
// turns "nothing yet" into OpenSSL's retry. A non-blocking write hands the bytes to the output
// stream's asynchronous write (MOutputStreamAsyncWrite) on the adapter's run loop, with the
// adapter's write completion; an output stream without it is written blocking.
//
// The last code a wrapped stream answered is kept (lastError) so that the session can tell a reset
// connection from one that merely ended.
//
// Ownership: the BIO does not retain the adapter; the session that owns both frees the BIO (with
// its SSL) before it releases the adapter. Threads: used only under the session's mutex.
Y_STATICS(YOpenSSLBIO);

class YOpenSSLBIO final : public YInherits<YObject, YOpenSSLBIO_statics::typeNameVal> {
public:
    // Null when either stream is missing.
    static YSmartPtr<YOpenSSLBIO> bioWithStreams(YInputStream* input, YOutputStream* output);
    ~YOpenSSLBIO() override;
    YOpenSSLBIO(const YOpenSSLBIO&) = delete;
    YOpenSSLBIO& operator=(const YOpenSSLBIO&) = delete;

    // A new BIO over this adapter (the method table, shared by all adapters, is made by the first
    // call of the process); null when OpenSSL fails.
    // The caller owns the BIO and frees it before this adapter goes.
    BIO* newBIO();

    void setReadBlocking(bool blocking) { m_readBlocking = blocking; }
    void setWriteBlocking(bool blocking) { m_writeBlocking = blocking; }
    // While a collector is set, writes are appended to it whatever the mode, and the session sends
    // them itself (outside its mutex); null sends them again as the mode says. Not retained.
    void setWriteCollector(std::string* collector) { m_collector = collector; }
    // Records a failure of the wrapped output that the session met while sending collected bytes.
    void noteWriteFailure(YResult result) { m_lastError = result; }
    // The run loop and completion of non-blocking writes (both retained; null clears).
    void setRunLoop(YRunLoop* runLoop);
    void setWriteCompletion(YOutputStreamWriteCompletion* completion);

    YInputStream* inputStream() const { return m_input.get(); }
    YOutputStream* outputStream() const { return m_output.get(); }
    // The output stream's asynchronous write, or null when it has none.
    MOutputStreamAsyncWrite* asyncOutput() const { return m_asyncOutput; }

    // Whether bytes went to the asynchronous write since the last clearAsyncWritePending (the
    // wrapped stream's completion, performed once they are all sent, is when to clear it).
    bool asyncWritePending() const { return m_asyncWritePending; }
    void clearAsyncWritePending() { m_asyncWritePending = false; }

    // The code a wrapped stream answered last (0 before any failure).
    YResult lastError() const { return m_lastError; }

    // The BIO callbacks; public for the method table only.
    int bioRead(BIO* bio, char* buffer, int length);
    int bioWrite(BIO* bio, const char* bytes, int length);

private:
    YOpenSSLBIO(YInputStream* input, YOutputStream* output);

    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    MOutputStreamAsyncWrite* m_asyncOutput = nullptr;  // part of m_output
    bool m_readBlocking = true;
    bool m_writeBlocking = true;
    YSmartPtr<YOutputStreamWriteCompletion> m_writeCompletion;
    YResult m_lastError = kYResultOK;
    bool m_asyncWritePending = false;
    bool m_answerDue = false;  // a blocking write went out since the last read
    std::string* m_collector = nullptr;
};
