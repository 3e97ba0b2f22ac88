#pragma once

#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"

// Running a Python program as the reference peer of a test: inputs travel as hex-encoded
// arguments (behind an "h", so an empty input stays an argument) and the program answers one line
// per input.
namespace ypython {

inline std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

inline std::string bytesOfHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The program's output lines; an empty vector when python3 is missing or fails.
inline std::vector<std::string> runPython(const std::string& program,
                                          const std::vector<std::string>& inputs) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
    for (const std::string& input : inputs)
        argv.push_back(std::string(1, 'h').append(hexOf(input)));
    const ytest::ProcessResult run = ytest::runProcess(argv);
    if (!run.ran || run.status != 0)
        return {};
    return ytest::outputLines(run.out);
}

}  // namespace ypython
