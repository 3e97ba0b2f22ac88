#pragma once

#include <cstdint>

#include "foundation/MTextOutput.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The debug console's text sink until the file and text streams exist: UTF-8 written straight to
// file descriptor 1 with write(2), never closed. It behaves as YTextToStream over the standard-
// output stream does: code 4 only for appendCString (-7 otherwise), UTF-16 converted in steps of at
// most 170 units with one write each. No lock and no buffering: every operation is one or more
// write calls, so output from several threads may interleave in pieces. A short write is retried
// until every byte is taken; any other write failure answers -1.
Y_STATICS(YStdoutTextOutput);

class YStdoutTextOutput final
    : public YInheritsImplements1<YObject, MTextOutput, YStdoutTextOutput_statics::typeNameVal> {
public:
    // A new sink for descriptor fd (1 for the console; tests pass a pipe).
    static YSmartPtr<YStdoutTextOutput> create(int fd = 1);

    YResult appendCString(const char* text, YStringEncoding encoding) override;
    YResult appendString(YString* string) override;
    YResult appendString(YString* string, uint64_t start, uint64_t length) override;
    YResult appendBuffer(const char16_t* units, uint64_t count) override;
    YResult appendBytes(const char* bytes, uint64_t length) override;

private:
    explicit YStdoutTextOutput(int fd) : m_fd(fd) {}

    YResult writeAll(const char* bytes, uint64_t length);

    const int m_fd;
};
