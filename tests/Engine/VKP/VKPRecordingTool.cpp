// Recording files for the test viewer (tests/viewer): writes one from a script through
// VKPRecording and plays one back through the transport reader.
//
//   VKPRecordingTool write FILE < script
//     One operation a line, fields separated by single spaces; empty lines and lines starting
//     with '#' are skipped. Each operation answers "<op> <result>" on one flushed line:
//       header MAJOR MINOR PATCH   the greeting
//       data CHANNEL HEX           one channel message (HEX lowercase, "-" for none)
//       open CHANNEL HEX           a channel opening with its parameters ("-" for none)
//       close CHANNEL              a channel closing
//       marker                     a marker
//       sleep MS                   MS milliseconds of real time (answers 0)
//       pause, resume              the recording clock (answer 0)
//       finish [JSON]              the end and the trailer; JSON an object of strings, integers,
//                                  booleans and floats for the trailer dictionary
//     Exit 0 when every result was 0, 1 otherwise, 2 on a malformed script (message on stderr).
//
//   VKPRecordingTool play FILE [NUM DEN]
//     Plays the file at rate NUM/DEN (1/1 by default; both positive, a rate that never advances
//     would never end). Prints "version MAJOR MINOR PATCH" and "info JSON" (sorted keys) once the
//     file is accepted, then for each packet delivered "<ms> data CHANNEL HEX" (the bytes the
//     channel's receiver got), "<ms> open CHANNEL HEX", "<ms> close CHANNEL" or "<ms> marker",
//     <ms> the real milliseconds since the playback started; then "end" (exit 0). A refused file
//     prints "error CODE"; a reader that ends before an end record prints "eof" (its code on
//     stderr); both exit 1.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPRecording.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YFileInputStream.h"
#include "foundation/YFileOutputStream.h"
#include "foundation/YJSON.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YResultPosix.h"
#include "foundation/YString.h"
#include "tests/Engine/VKP/VKPToolResultLatch.h"

namespace {

// Channels with a receiver from the start, so data recorded without an open record shows too; a
// channel opened outside this range gets a receiver at its open record.
constexpr int64_t kListenedChannels = 1024;

int usage() {
    std::fprintf(
        stderr, "usage: VKPRecordingTool write FILE < script\n       VKPRecordingTool play FILE [NUM DEN]\n");
    return 2;
}

bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text == "-")
        return true;
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

std::string hexOf(const uint8_t* bytes, uint64_t length) {
    if (length == 0)
        return "-";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// --- write ---------------------------------------------------------------------------------------

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string::npos)
            return fields;
        start = space + 1;
    }
}

// The trailer entries of a finish line: a JSON object of strings, integers, booleans and reals.
bool parseInfo(const std::string& text, YSmartPtr<YDictionary>* info) {
    YSmartPtr<YObject> parsed = YJSON::objectWithString(YString::stringWithUTF8String(text.c_str()).get());
    YDictionary* dictionary = yQuery<YDictionary>(parsed.get());
    if (!dictionary)
        return false;
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        if (!yQuery<YString>(key.get()) || !(yQuery<YString>(value.get()) || yQuery<YNumber>(value.get())))
            return false;
    }
    *info = dictionary;
    return true;
}

// One script line: false when malformed, else the operation's result in *result.
bool runOperation(VKPRecording* recording, const std::string& line, YResult* result) {
    const size_t opEnd = line.find(' ');
    const std::string op = line.substr(0, opEnd);
    const std::vector<std::string> fields = splitFields(line);
    const size_t arguments = fields.size() - 1;
    int64_t first = 0;
    int64_t second = 0;
    int64_t third = 0;
    std::vector<uint8_t> bytes;
    *result = kYResultOK;
    if (op == "header") {
        if (arguments != 3 || !parseInteger(fields[1], 0, 0xFFFF, &first) ||
            !parseInteger(fields[2], 0, 0xFFFF, &second) || !parseInteger(fields[3], 0, UINT32_MAX, &third))
            return false;
        *result =
            recording->writeHeader(static_cast<uint32_t>(first << 16 | second), static_cast<uint32_t>(third));
    } else if (op == "data" || op == "open") {
        if (arguments != 2 || !parseInteger(fields[1], INT64_MIN, INT64_MAX, &first) ||
            !parseHex(fields[2], &bytes))
            return false;
        if (op == "data")
            *result = recording->recordChannelData(first, bytes.data(), bytes.size());
        else
            *result = recording->recordChannelOpen(
                first, bytes.empty() ? nullptr : YData::dataWithBytes(bytes.data(), bytes.size()).get());
    } else if (op == "close") {
        if (arguments != 1 || !parseInteger(fields[1], INT64_MIN, INT64_MAX, &first))
            return false;
        *result = recording->recordChannelClose(first);
    } else if (op == "marker" || op == "pause" || op == "resume") {
        if (arguments != 0)
            return false;
        if (op == "marker")
            *result = recording->recordMarker();
        else if (op == "pause")
            recording->pauseClock();
        else
            recording->resumeClock();
    } else if (op == "sleep") {
        if (arguments != 1 || !parseInteger(fields[1], 0, INT32_MAX, &first))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(first));
    } else if (op == "finish") {
        YSmartPtr<YDictionary> info;
        if (opEnd != std::string::npos && !parseInfo(line.substr(opEnd + 1), &info))
            return false;
        *result = recording->finish(info.get());
    } else {
        return false;
    }
    return true;
}

int writeFile(const char* path) {
    YSmartPtr<YFileOutputStream> stream;
    const YResult opened =
        YFileOutputStream::createOutputStreamToFileAtPath(YString::stringWithUTF8String(path).get(), &stream);
    if (opened < 0) {
        std::fprintf(stderr, "cannot create %s (%d)\n", path, opened);
        return 1;
    }
    YSmartPtr<VKPRecording> recording(new VKPRecording(stream.get()));
    bool failed = false;
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        YResult result = kYResultOK;
        if (!runOperation(recording.get(), line, &result)) {
            std::fprintf(stderr, "line %d: malformed: %s\n", number, line.c_str());
            return 2;
        }
        failed |= result != kYResultOK;
        std::cout << line.substr(0, line.find(' ')) << ' ' << result << std::endl;
    }
    return failed ? 1 : 0;
}

// --- play ----------------------------------------------------------------------------------------

// A real in JSON that reads back as the same double: the shortest such digits, with a ".0" where
// they would read as an integer.
std::string realText(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    std::string out = text;
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
}

std::string quoted(YString* string) {
    YSmartPtr<YMutableString> json = YJSON::stringWithObject(string);
    return json ? json->UTF8String() : "\"\"";
}

// Property-list values as JSON; dictionaries with sorted keys. Kinds JSON has no form for are null.
std::string jsonOf(YObject* object) {
    if (YString* string = yQuery<YString>(object))
        return quoted(string);
    if (YNumber* number = yQuery<YNumber>(object)) {
        switch (number->kind()) {
            case YNumberKindFloat:
            case YNumberKindDouble:
                return realText(number->doubleValue());
            default: {
                YSmartPtr<YMutableString> json = YJSON::stringWithObject(number);
                return json ? json->UTF8String() : "null";
            }
        }
    }
    if (YDictionary* dictionary = yQuery<YDictionary>(object)) {
        std::vector<std::pair<std::string, std::string>> entries;
        YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        while (YSmartPtr<YObject> key = it.nextKey(value)) {
            YString* name = yQuery<YString>(key.get());
            entries.emplace_back(name ? quoted(name) : quoted(key->description().get()), jsonOf(value.get()));
        }
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (const auto& [key, text] : entries)
            out += (out.size() > 1 ? ", " : "") + key + ": " + text;
        return out + "}";
    }
    if (YArray* array = yQuery<YArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i > 0 ? ", " : "") + jsonOf(array->objectAtIndexNoRetain(i));
        return out + "]";
    }
    return "null";
}

Y_STATICS(VKPRecordingToolPrinter);

// The reader's receivers and delegates: prints what is delivered and wakes main at the end.
// Called on the reader's thread only (data with the reader's mutex released, the rest with it
// held), so lines come out in delivery order.
class VKPRecordingToolPrinter final
    : public YInheritsImplements1<YObject,
                                  MVKPTransportCallback,
                                  VKPRecordingToolPrinter_statics::typeNameVal> {
public:
    // reader is not retained: it outlives the printer's use.
    explicit VKPRecordingToolPrinter(VKPTransportSrc* reader) : m_reader(reader) {}

    void setStart() { m_start = monotonicMicroseconds(); }

    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        print("data " + std::to_string(channel) + ' ' + hexOf(bytes, length));
    }
    void opened(int64_t channel, YSmartPtr<YData> parameters) {
        if (!m_reader->channelInfoForChannel(channel))
            m_reader->addChannelHandler(channel, this, parameters.get());
        const uint8_t* bytes = parameters ? static_cast<const uint8_t*>(parameters->bytes()) : nullptr;
        print("open " + std::to_string(channel) + ' ' + hexOf(bytes, parameters ? parameters->length() : 0));
    }
    void closed(int64_t channel) { print("close " + std::to_string(channel)); }
    void marker() { print("marker"); }
    void ended() {
        std::printf("end\n");
        std::fflush(stdout);
        m_end.set(kYResultOK);
    }
    void finished(YResultValue code) {
        std::fprintf(stderr, "reader ended with %d\n", code.result());
        std::printf("eof\n");
        std::fflush(stdout);
        m_end.set(code.result() < 0 ? code.result() : kYResultFail);
    }

    YResult waitForEnd() { return m_end.wait(); }

private:
    void print(const std::string& event) {
        const double milliseconds = static_cast<double>(monotonicMicroseconds() - m_start) / 1000.0;
        std::printf("%.3f %s\n", milliseconds, event.c_str());
        std::fflush(stdout);
    }

    VKPTransportSrc* m_reader;
    int64_t m_start = 0;
    VKPToolResultLatch m_end;
};

int playFile(const char* path, int32_t numerator, int32_t denominator) {
    YSmartPtr<YFileInputStream> stream;
    const YResult opened =
        YFileInputStream::createInputStreamWithFileAtPath(YString::stringWithUTF8String(path).get(), &stream);
    if (opened < 0) {
        std::fprintf(stderr, "cannot open %s\n", path);
        std::printf("error %d\n", opened);
        return 1;
    }
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    VKPCmdHello version;
    YSmartPtr<YDictionary> info;
    const YResult result = reader->openPlayback(stream.get(), &version, &info);
    if (result < 0) {
        std::printf("error %d\n", result);
        return 1;
    }
    if (reader->setPlaybackRate(numerator, denominator) < 0)
        return usage();
    std::printf("version %d %d %d\ninfo %s\n", version.major, version.minor, version.patch,
                jsonOf(info.get()).c_str());
    std::fflush(stdout);

    YSmartPtr<VKPRecordingToolPrinter> printer(new VKPRecordingToolPrinter(reader.get()));
    for (int64_t channel = 1; channel <= kListenedChannels; ++channel)
        reader->addChannelHandler(channel, printer.get(), nullptr);
    reader->onRecordedChannelOpen().add(ySelector(printer.get(), &VKPRecordingToolPrinter::opened));
    reader->onRecordedChannelClose().add(ySelector(printer.get(), &VKPRecordingToolPrinter::closed));
    reader->onRecordedMarker().add(ySelector(printer.get(), &VKPRecordingToolPrinter::marker));
    reader->onRecordedEnd().add(ySelector(printer.get(), &VKPRecordingToolPrinter::ended));
    reader->onFinished().add(ySelector(printer.get(), &VKPRecordingToolPrinter::finished));
    printer->setStart();
    reader->start();
    const YResult ended = printer->waitForEnd();
    reader->stop();
    reader->join();
    return ended == kYResultOK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return writeFile(argv[2]);
    if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "play") == 0) {
        int64_t numerator = 1;
        int64_t denominator = 1;
        if (argc == 5 && (!parseInteger(argv[3], 1, INT32_MAX, &numerator) ||
                          !parseInteger(argv[4], 1, INT32_MAX, &denominator)))
            return usage();
        return playFile(argv[2], static_cast<int32_t>(numerator), static_cast<int32_t>(denominator));
    }
    return usage();
}
