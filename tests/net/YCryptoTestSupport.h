#pragma once

// Helpers of the digest, cipher and record-stream tests: running a real peer (Python, openssl) as
// a subprocess with bounded time, and hex conversions.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/YDate.h"

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"

namespace ytest {

constexpr char kPython[] = "/usr/bin/python3";

// Runs argv[0] with `input` on its standard input and appends its standard output to *output (its
// standard error goes to the test's). Answers the exit status, or -1 when it could not run, was
// killed by a signal or did not finish within timeoutSeconds (it is then killed and reaped).
inline int runProcess(const std::vector<std::string>& argv,
                      const std::string& input,
                      std::string* output,
                      double timeoutSeconds = 30.0) {
    const ProcessResult result = runProcess(argv, input, timeoutSeconds);
    output->append(result.out);
    if (!result.err.empty())
        fputs(result.err.c_str(), stderr);
    return result.ran ? result.status : -1;
}

inline std::string hexOf(const void* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

inline std::vector<uint8_t> bytesOfHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Deterministic filler bytes (a linear congruential sequence), so failures reproduce.
inline std::vector<uint8_t> patternBytes(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace ytest

namespace ytest {

// One input of the digest and encoding tables.
struct DigestInput {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The table shared by the digest, Base64 and key-derivation tests: the edges of the 64-byte block
// and its 56-byte padding limit, and a large input.
inline std::vector<DigestInput> digestInputs() {
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); };
    return {
        {"empty", {}},
        {"one byte", {0x61}},
        {"abc", text("abc")},
        {"55 bytes: length fits the last block", patternBytes(55, 1)},
        {"56 bytes: length spills into one more block", patternBytes(56, 2)},
        {"63 bytes", patternBytes(63, 3)},
        {"64 bytes: one whole block", patternBytes(64, 4)},
        {"65 bytes", patternBytes(65, 5)},
        {"every byte value",
         [] {
             std::vector<uint8_t> all(256);
             for (int i = 0; i < 256; ++i)
                 all[i] = static_cast<uint8_t>(i);
             return all;
         }()},
        {"1 MiB", patternBytes(1 << 20, 6)},
    };
}

// What Python's hashlib and base64 answer for one input.
struct PythonDigests {
    std::string md5, sha1, sha224, sha256;
    // PBKDF2-HMAC-SHA-256, 1000 iterations, 40 bytes: with the input as password and salt
    // "NaCl-salt", and with password "password" and the input as salt.
    std::string pbkdf2AsPassword, pbkdf2AsSalt;
    std::string base64;
};

// Runs the Python peer once over every input; an empty vector when it did not run.
inline std::vector<PythonDigests> pythonDigests(const std::vector<DigestInput>& inputs) {
    static const std::string kScript = ytest::peerScript("crypto_reference.py");
    std::string input;
    for (const DigestInput& row : inputs) {
        const uint32_t n = static_cast<uint32_t>(row.bytes.size());
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        input.append(length, 4);
        input.append(reinterpret_cast<const char*>(row.bytes.data()), row.bytes.size());
    }
    std::string output;
    if (runProcess({kPython, kScript}, input, &output) != 0)
        return {};
    std::vector<PythonDigests> results;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        std::vector<std::string> fields;
        size_t fieldStart = 0;
        for (;;) {
            const size_t space = line.find(' ', fieldStart);
            fields.push_back(line.substr(fieldStart, space - fieldStart));
            if (space == std::string::npos)
                break;
            fieldStart = space + 1;
        }
        if (fields.size() != 7)
            return {};
        results.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
    }
    if (results.size() != inputs.size())
        return {};
    return results;
}

// Calls feed(bytes, n) over the input in uneven pieces that start and end inside and on the
// edges of 64-byte blocks.
template <class Feed>
void feedInPieces(const std::vector<uint8_t>& bytes, Feed feed) {
    static const size_t kPieces[] = {7, 57, 64, 1, 128, 63, 200};
    size_t offset = 0;
    for (size_t i = 0; offset < bytes.size(); ++i) {
        size_t n = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
        if (n > bytes.size() - offset)
            n = bytes.size() - offset;
        feed(bytes.data() + offset, n);
        offset += n;
    }
}

}  // namespace ytest
