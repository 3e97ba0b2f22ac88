// Channel-message codec for the test viewer. Reads lines "<channel> <hex>" (channel video, input,
// clipboard or sound; hex one whole message as the channel carries it inside its length prefix) and
// answers each with "OK <hex>" (the decoded message encoded again) or "ERR <code>" (the decoder's
// result), one flushed line per input line. --describe appends the message's description on one
// line after the hex.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "foundation/YString.h"

namespace {

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i + j];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c >= 'A' && c <= 'F'   ? c - 'A' + 10
                                                                              : -1;
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        out->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string oneLine(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string errorLine(YResult code) {
    std::string out("ERR ");
    out.append(std::to_string(code));
    return out;
}

std::string answer(const std::string& line, bool describe) {
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return errorLine(kYResultInvalidArguments);
    VKPChannelKind channel = kVKPChannelVideo;
    std::vector<uint8_t> bytes;
    if (!vkpChannelKindFromName(line.substr(0, space).c_str(), &channel) || !parseHex(line.substr(space + 1), &bytes))
        return errorLine(kYResultInvalidArguments);
    YSmartPtr<MDataCoding> message;
    YResult result = vkpDecodeChannelMessage(channel, bytes.data(), bytes.size(), &message);
    if (result < 0)
        return errorLine(result);
    YSmartPtr<YMutableData> encoded;
    result = vkpEncodeChannelMessage(message, &encoded);
    if (result < 0)
        return errorLine(result);
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "OK ";
    const uint8_t* p = static_cast<const uint8_t*>(encoded->bytes());
    for (uint64_t i = 0; i < encoded->length(); ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    if (describe) {
        YSmartPtr<YString> description = message->object()->description();
        out += ' ';
        out += oneLine(description ? description->UTF8String() : "");
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool describe = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--describe") == 0) {
            describe = true;
        } else {
            std::fprintf(stderr, "usage: %s [--describe] < lines of \"<channel> <hex>\"\n", argv[0]);
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::cout << answer(line, describe) << std::endl;
    }
    return 0;
}
