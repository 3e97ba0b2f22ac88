// Clipboard contents beside their peers, in one binary:
// - text: a YString made from 4 MiB of mixed-script UTF-8, setString (three encodings) and string
//   back to UTF-8, beside ICU making the same six outputs from the same bytes (UTF-16, then UTF-8,
//   big- and little-endian UTF-16 of that, then UTF-16 from the UTF-8 and UTF-8 from that), each
//   output allocated, kept as long as ours and checked against ours once; CPU time and page faults
//   per iteration are printed beside the ratio. With glibc's dynamic thresholds both sides' costs
//   depend on how often freed memory goes back to the kernel; running with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=1073741824
//   keeps it and leaves the conversions alone;
// - a 16 MiB PNG in a Data message: encoded as the clipboard module answers a DataRequest and
//   decoded as the viewer reads it, beside memcpy of the payload;
// - a file list of 100 files of different bytes, 24 MiB in all: built from the paths and parsed
//   back, beside reading the files into one buffer; CPU time and page faults per iteration too.
// Results are checked once, outside the timed loops. The peak of the bytes allocated by one Data
// message round trip (on top of the image it sends) and by one file list built and parsed back is
// measured once too, through the allocator below, and printed beside the payload's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YArray.h"
#include "tests/support/YTestTemporaryDirectory.h"

// The process's allocator, counting the usable size of the blocks it hands out while a count runs.
// A block taken before the count and freed during it lowers the count, so the peak found is never
// above the true one by such blocks.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void noteAllocated(int64_t delta) {
    if (!g_counting.load(std::memory_order_relaxed))
        return;
    const int64_t live = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

int64_t usable(void* block) {
    return block ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* block = __libc_malloc(size);
    noteAllocated(usable(block));
    return block;
}
void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    noteAllocated(usable(block));
    return block;
}
void* realloc(void* block, size_t size) {
    const int64_t before = usable(block);
    void* moved = __libc_realloc(block, size);
    // realloc(block, 0) frees the block and answers null.
    if (moved || size == 0)
        noteAllocated(usable(moved) - before);
    return moved;
}
void free(void* block) {
    noteAllocated(-usable(block));
    __libc_free(block);
}
}

namespace {

constexpr size_t kTextBytes = 4 << 20;
constexpr size_t kImageBytes = 16 << 20;
constexpr size_t kFileCount = 100;
constexpr size_t kFileListBytes = 24 << 20;

const std::string& mixedText() {
    static const std::string text = [] {
        // Latin, Cyrillic, Greek, CJK, an emoji (a surrogate pair in UTF-16), line ends.
        const std::string pieces[] = {"Hello, world. ", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                                      "\xCE\xB3\xCE\xB5\xCE\xB9\xCE\xAC ", "\xE4\xBD\xA0\xE5\xA5\xBD ",
                                      "\xF0\x9F\x98\x80", "\r\n"};
        std::string out;
        for (size_t i = 0; out.size() < kTextBytes; ++i)
            out += pieces[i % 6];
        return out;
    }();
    return text;
}

// Minor page faults so far: both sides report them per iteration beside their CPU time, the CPU
// being what load elsewhere on the machine disturbs least, the faults what the allocator costs.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct LoopCost {
    explicit LoopCost(benchmark::State& state) : m_state(state) {}
    ~LoopCost() {
        m_state.counters["cpu_ms"] =
            benchmark::Counter((yBenchSelfCPUSeconds() - m_cpu) * 1e3, benchmark::Counter::kAvgIterations);
        m_state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - m_faults),
                                                        benchmark::Counter::kAvgIterations);
    }
    LoopCost(const LoopCost&) = delete;
    LoopCost& operator=(const LoopCost&) = delete;

private:
    benchmark::State& m_state;
    double m_cpu = yBenchSelfCPUSeconds();
    long m_faults = minorFaults();
};

// The text a clipboard leaves behind: the bytes of its three text types and the UTF-8 bytes of
// the string read back. Both sides answer it once, outside the timed loops, and must agree.
struct TextOutputs {
    std::string utf8;
    std::string utf16BE;
    std::string utf16LE;
    std::string back;
};

std::string bytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// Ours: the string made from the bytes, setString (three encodings) and string back, then its
// UTF-8 bytes.
void oursRoundTrip(const std::string& text, TextOutputs* outputs) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setString(YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8));
    YSmartPtr<YString> back = clipboard->string();
    YSmartPtr<YData> utf8 = back->dataUsingEncoding(YStringEncodingUTF8);
    benchmark::DoNotOptimize(utf8->bytes());
    if (outputs) {
        outputs->utf8 =
            bytesOf(clipboard->dataForType(YString::stringWithUTF8String("public.utf8-plain-text")));
        outputs->utf16BE = bytesOf(
            clipboard->dataForType(YString::stringWithUTF8String("public.utf16-external-plain-text")));
        outputs->utf16LE =
            bytesOf(clipboard->dataForType(YString::stringWithUTF8String("public.utf16-plain-text")));
        outputs->back = bytesOf(utf8);
    }
}

// A buffer a caller of ICU allocates for one output (not zeroed, as ICU writes it whole).
template <class T>
struct Buffer {
    explicit Buffer(size_t count) : data(static_cast<T*>(std::malloc(count * sizeof(T)))) {}
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data;
    int32_t length = 0;
};

// The peer's outputs are sized as ICU's preflight answers, then converted into: the caller's
// other choices (room for the most the conversion can take, with or without giving the rest back
// or copying the result into an exact buffer) all measured slower here, since the larger blocks
// make glibc hand memory back to the kernel and fault it in again on every iteration.

// One ICU conversion (u_strFromUTF8 or u_strToUTF8): preflight, then into a buffer of that size.
template <class Out, class In, auto convert>
std::unique_ptr<Buffer<Out>> icuConvert(const In* source, int32_t count) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t need = 0;
    convert(nullptr, 0, &need, source, count, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error))
        return nullptr;
    error = U_ZERO_ERROR;
    auto out = std::make_unique<Buffer<Out>>(static_cast<size_t>(need) + 1);
    convert(out->data, need + 1, &out->length, source, count, &error);
    return U_SUCCESS(error) ? std::move(out) : nullptr;
}

std::unique_ptr<Buffer<UChar>> icuFromUTF8(const char* bytes, int32_t count) {
    return icuConvert<UChar, char, u_strFromUTF8>(bytes, count);
}

std::unique_ptr<Buffer<char>> icuToUTF8(const UChar* units, int32_t count) {
    return icuConvert<char, UChar, u_strToUTF8>(units, count);
}

// The peer: the same conversions, the same number of times, with the same lifetimes: the text to
// UTF-16; that to UTF-8, to big-endian and to little-endian UTF-16 (kept, like the clipboard's
// items, to the end); the UTF-16 text dropped; the UTF-8 back to UTF-16 and that to UTF-8.
void icuRoundTrip(const std::string& text, TextOutputs* outputs) {
    std::unique_ptr<Buffer<UChar>> units = icuFromUTF8(text.data(), static_cast<int32_t>(text.size()));
    const auto count = static_cast<size_t>(units->length);
    std::unique_ptr<Buffer<char>> utf8 = icuToUTF8(units->data, units->length);
    Buffer<uint16_t> big(count);
    for (size_t i = 0; i < count; ++i)
        big.data[i] = __builtin_bswap16(units->data[i]);
    Buffer<uint16_t> little(count);
    std::memcpy(little.data, units->data, count * 2);
    units.reset();
    std::unique_ptr<Buffer<UChar>> again = icuFromUTF8(utf8->data, utf8->length);
    std::unique_ptr<Buffer<char>> back = icuToUTF8(again->data, again->length);
    benchmark::DoNotOptimize(back->data);
    benchmark::DoNotOptimize(big.data);
    benchmark::DoNotOptimize(little.data);
    if (outputs) {
        outputs->utf8.assign(utf8->data, static_cast<size_t>(utf8->length));
        outputs->utf16BE.assign(reinterpret_cast<const char*>(big.data), count * 2);
        outputs->utf16LE.assign(reinterpret_cast<const char*>(little.data), count * 2);
        outputs->back.assign(back->data, static_cast<size_t>(back->length));
    }
}

// Both sides' outputs, once: equal to each other, and the text back as it went in.
bool textSidesAgree() {
    const std::string& text = mixedText();
    TextOutputs ours, theirs;
    oursRoundTrip(text, &ours);
    icuRoundTrip(text, &theirs);
    return ours.utf8 == text && ours.back == text && ours.utf8 == theirs.utf8 &&
           ours.utf16BE == theirs.utf16BE && ours.utf16LE == theirs.utf16LE && ours.back == theirs.back;
}

void BM_TextRoundTrip(benchmark::State& state) {
    const std::string& text = mixedText();
    if (!textSidesAgree()) {
        state.SkipWithError("the two sides' text differs");
        return;
    }
    LoopCost cost(state);
    for (auto _ : state)
        oursRoundTrip(text, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TextRoundTripICU(benchmark::State& state) {
    const std::string& text = mixedText();
    if (!textSidesAgree()) {
        state.SkipWithError("the two sides' text differs");
        return;
    }
    LoopCost cost(state);
    for (auto _ : state)
        icuRoundTrip(text, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

YSmartPtr<YData> imageBytes() {
    static YSmartPtr<YData> image = [] {
        YSmartPtr<YMutableData> data = YMutableData::dataWithLength(kImageBytes);
        for (size_t i = 0; i < kImageBytes; ++i)
            data->mutableBytes()[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
        return YSmartPtr<YData>(data);
    }();
    return image;
}

// One Data message answering a request for the PNG, as the module writes it, and decoded.
YSmartPtr<YData> dataRoundTrip() {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setPNG(imageBytes());
    YSmartPtr<VKPClipboardMessageData> answer(new VKPClipboardMessageData());
    answer->transaction = 7;
    answer->clipboard = clipboard;
    YSmartPtr<YMutableData> encoded;
    if (vkpEncodeChannelMessage(answer, &encoded) != 0)
        return nullptr;
    YSmartPtr<MDataCoding> decoded;
    if (vkpDecodeChannelMessage(kVKPChannelClipboard, encoded->bytes(), encoded->length(), &decoded) != 0)
        return nullptr;
    auto* data = yQuery<VKPClipboardMessageData>(decoded->object());
    return data && data->clipboard ? data->clipboard->png() : nullptr;
}

void BM_ImageDataMessage(benchmark::State& state) {
    YSmartPtr<YData> check = dataRoundTrip();
    if (!check || check->length() != kImageBytes || memcmp(check->bytes(), imageBytes()->bytes(), kImageBytes) != 0) {
        state.SkipWithError("the image did not come back");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(dataRoundTrip().get());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

// The most bytes live at once during one round trip, beyond those live before it.
int64_t dataRoundTripPeak() {
    (void)imageBytes();
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    YSmartPtr<YData> back = dataRoundTrip();
    back = nullptr;
    g_counting = false;
    return g_peak.load();
}

void BM_ImageMemcpy(benchmark::State& state) {
    YSmartPtr<YData> image = imageBytes();
    for (auto _ : state) {
        YSmartPtr<YMutableData> copy = YMutableData::dataWithLength(kImageBytes);
        memcpy(copy->mutableBytes(), image->bytes(), kImageBytes);
        benchmark::DoNotOptimize(copy->mutableBytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

// Every file's bytes differ from the others' (its number leads them), so that the list holds 24 MiB:
// equal contents would be written once and referenced by every element.
struct Files {
    Files() {
        for (size_t i = 0; i < kFileCount; ++i) {
            std::string chunk = "file " + std::to_string(i) + "\n";
            for (size_t j = chunk.size(); j < kFileListBytes / kFileCount; ++j)
                chunk.push_back(static_cast<char>('a' + (i + j) % 26));
            paths.push_back(directory.write("file" + std::to_string(i) + ".bin", chunk));
            contents.push_back(std::move(chunk));
        }
    }
    YSmartPtr<YMutableArray> array() const {
        YSmartPtr<YMutableArray> list = YMutableArray::array();
        for (const std::string& path : paths)
            list->addObject(YString::stringWithUTF8String(path.c_str()));
        return list;
    }
    ytest::TemporaryDirectory directory{"c34-bench"};
    std::vector<std::string> paths;
    std::vector<std::string> contents;
};

const Files& files() {
    static const Files instance;
    return instance;
}

// Ours: the list built from the paths, then parsed back.
YSmartPtr<YArray> fileListRoundTrip(YArray* paths) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    return clipboard->setFileListWithPaths(paths) == 0 ? clipboard->fileList() : nullptr;
}

// The peer: every file read into one buffer, one after the other.
YSmartPtr<YMutableData> readFiles(const Files& all) {
    YSmartPtr<YMutableData> buffer = YMutableData::dataWithCapacity(kFileListBytes);
    buffer->setLength(kFileListBytes);
    uint64_t at = 0;
    for (const std::string& path : all.paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = 0;
        while (fd >= 0 && at < kFileListBytes &&
               (n = ::read(fd, buffer->mutableBytes() + at, kFileListBytes - at)) > 0)
            at += static_cast<uint64_t>(n);
        if (fd >= 0)
            ::close(fd);
    }
    buffer->setLength(at);
    return buffer;
}

// Both sides' results, once: every file's name and bytes in our list, every file's bytes in order
// in the peer's buffer.
bool fileSidesAgree(YArray* paths) {
    const Files& all = files();
    YSmartPtr<YArray> list = fileListRoundTrip(paths);
    if (!list || list->count() != kFileCount)
        return false;
    std::string joined;
    for (size_t i = 0; i < kFileCount; ++i) {
        auto* element = yQuery<YDictionary>(list->objectAtIndexNoRetain(i));
        if (!element)
            return false;
        auto* name = yQuery<YString>(element->objectForKey(YString::stringWithUTF8String("name")).get());
        auto* contents =
            yQuery<YData>(element->objectForKey(YString::stringWithUTF8String("contents")).get());
        if (!name || !contents || std::string(name->UTF8String()) != "file" + std::to_string(i) + ".bin" ||
            bytesOf(contents) != all.contents[i])
            return false;
        joined += all.contents[i];
    }
    return bytesOf(readFiles(all)) == joined;
}

// The most bytes live at once while the list is built and parsed back, the parsed list held.
int64_t fileListRoundTripPeak() {
    YSmartPtr<YMutableArray> paths = files().array();
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    YSmartPtr<YArray> list = fileListRoundTrip(paths);
    list = nullptr;
    g_counting = false;
    return g_peak.load();
}

void BM_FileList(benchmark::State& state) {
    YSmartPtr<YMutableArray> paths = files().array();
    if (!fileSidesAgree(paths)) {
        state.SkipWithError("the two sides' files differ");
        return;
    }
    LoopCost cost(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(fileListRoundTrip(paths).get());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileListBytes));
}

void BM_FileListRead(benchmark::State& state) {
    const Files& all = files();
    if (!fileSidesAgree(all.array())) {
        state.SkipWithError("the two sides' files differ");
        return;
    }
    LoopCost cost(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(readFiles(all)->mutableBytes());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileListBytes));
}

BENCHMARK(BM_TextRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRoundTripICU)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDataMessage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
// A warm-up first: the first touches of fresh memory cost this machine a hundred times more than
// later ones, and the iteration count is chosen from the first repetition.
BENCHMARK(BM_FileList)->UseRealTime()->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListRead)->UseRealTime()->MinWarmUpTime(0.2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("ours / peer");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printRatio("text round trip vs ICU (target 1.5)", "BM_TextRoundTrip/real_time",
                        "BM_TextRoundTripICU/real_time");
    reporter.printCounterRatio("text round trip vs ICU, CPU ms an iteration", "cpu_ms",
                               "BM_TextRoundTrip/real_time", "BM_TextRoundTripICU/real_time", "1.5");
    reporter.printCounterRatio("text round trip vs ICU, page faults an iteration", "faults",
                               "BM_TextRoundTrip/real_time", "BM_TextRoundTripICU/real_time", "none");
    reporter.printRatio("16 MiB PNG Data message vs memcpy (target 3)", "BM_ImageDataMessage/real_time",
                        "BM_ImageMemcpy/real_time");
    const char* fileList = "BM_FileList/min_warmup_time:0.200/real_time";
    const char* fileListRead = "BM_FileListRead/min_warmup_time:0.200/real_time";
    reporter.printRatio("24 MiB file list vs reading the files (target 2)", fileList, fileListRead);
    reporter.printCounterRatio("24 MiB file list vs reading the files, CPU ms an iteration", "cpu_ms",
                               fileList, fileListRead, "2");
    reporter.printCounterRatio("24 MiB file list vs reading the files, page faults an iteration", "faults",
                               fileList, fileListRead, "none");
    const int64_t peak = dataRoundTripPeak();
    std::printf("16 MiB PNG Data message peak allocation (target 3): %.2f MiB = %.2f x the payload\n",
                static_cast<double>(peak) / (1 << 20), static_cast<double>(peak) / kImageBytes);
    const int64_t listPeak = fileListRoundTripPeak();
    std::printf("24 MiB file list built and parsed back, peak allocation: %.2f MiB = %.2f x the files\n",
                static_cast<double>(listPeak) / (1 << 20), static_cast<double>(listPeak) / kFileListBytes);
    benchmark::Shutdown();
    return 0;
}
