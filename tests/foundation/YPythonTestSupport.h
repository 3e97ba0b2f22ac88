#pragma once

#include <cstdio>
#include <string>
#include <vector>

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
    std::string command = "python3 -c '" + program + "'";
    for (const std::string& input : inputs) {
        command += " h";
        command += hexOf(input);
    }
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[4096];
    std::string line;
    while (fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (pclose(pipe) != 0)
        lines.clear();
    return lines;
}

}  // namespace ypython
