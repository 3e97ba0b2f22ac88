// The encoder's device path on a real OpenCL device (pocl's CPU device here): the loader, the
// context, the tile records against the processor's path, fault injection through an entry-point
// table that forwards to the real one, and the streams decoded by the viewer's decoder. Without a
// device the tests fail: they are the device path's only check.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSOpenCL.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "tests/Engine/VKP/Codecs/YVSEncoder/YVSTestImage.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"

// The OpenCL runtime and its compiler keep allocations for the life of the process; leaks of ours
// still count (no frame of this tree is listed).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpocl.so\nleak:libLLVM\nleak:libOpenCL.so\nleak:libclang-cpp.so\n";
}

// The OpenCL runtime's compiler loads and unloads modules with thread-local storage, and the
// sanitizer's own record of those dynamic blocks can go stale: its leak check at exit then reads a
// range that is not there and crashes after every test has passed. Dynamic thread-local blocks are
// left out of its bookkeeping; the heap, the stacks and static thread-local storage are still
// scanned.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace {

// pocl keeps its compiled kernels in the build tree (a cold build of the program takes seconds).
const bool kCacheDirectorySet = [] {
    setenv("POCL_CACHE_DIR", YVS_POCL_CACHE_DIR, 0);
    return true;
}();

using Bytes = std::vector<uint8_t>;

using Image = YVSTestImage;

YSmartPtr<YMediaSample> frameSample(const Image& image, const std::vector<YIntRect>& rects, double time) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
    type->setIntAttribute(kYMediaTypeWidth, image.width);
    type->setIntAttribute(kYMediaTypeHeight, image.height);
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    YSmartPtr<YSampleInfoRects> info = YSampleInfoRects::rects();
    for (const YIntRect& r : rects)
        info->dirtyRects()->append(r);
    attachments->setObjectForKey(info, YString::stringWithUTF8String("rects"));
    return YMediaSample::sampleWithBytes(type, image.bgra.data(), image.bgra.size(), 0, attachments, time);
}

YSmartPtr<VKPYVSEncoder> makeEncoder(bool device) {
    YSmartPtr<VKPYVSEncoder> e(new VKPYVSEncoder());
    e->setShouldUseOpenCL(device);
    e->setQualityLevel(9);
    return e;
}

// Runs one frame; the output's bytes (empty when none).
Bytes encode(VKPYVSEncoder* e, YMediaSample* sample, YResult* result) {
    *result = e->processSample(sample, 0);
    YSmartPtr<YMediaSample> out = e->takeSample();
    if (!out)
        return {};
    return Bytes(out->buffer()->bytes(), out->buffer()->bytes() + out->buffer()->length());
}

// The visible bits of a mask row of tile (tx, ty).
uint8_t visibleBits(const Image& image, int32_t tx) {
    const int32_t columns = std::min(8, image.width - 8 * tx);
    return static_cast<uint8_t>((1u << columns) - 1);
}

// Compares the two encoders' records of every tile. Apart from the device's hash, the one stated
// difference: black, white and one-colour tiles that did not change are classified again on the
// device (their frame number moves on).
void expectSameRecords(const VKPYVSEncoder& cpu, const VKPYVSEncoder& device, const Image& image) {
    const int32_t across = (image.width + 7) / 8, down = (image.height + 7) / 8;
    int32_t differing = 0;
    for (int32_t ty = 0; ty < down && differing < 5; ++ty) {
        const int32_t rows = std::min(8, image.height - 8 * ty);
        for (int32_t tx = 0; tx < across && differing < 5; ++tx) {
            const YVSTileState& a = cpu.tileState(tx, ty);
            const YVSTileState& b = device.tileState(tx, ty);
            bool same = a.type == b.type && a.dirty == b.dirty;
            const uint8_t bits = visibleBits(image, tx);
            if (same && a.type == 2)
                same = std::memcmp(a.payload.bytes, b.payload.bytes, 3) == 0;
            if (same && a.type == 3)
                for (int32_t r = 0; r < rows; ++r)
                    same = same && (a.payload.bytes[r] & bits) == (b.payload.bytes[r] & bits);
            if (same && a.type == 4) {
                same = std::memcmp(a.payload.bytes, b.payload.bytes, 6) == 0;
                for (int32_t r = 0; r < rows; ++r)
                    same = same && (a.payload.bytes[6 + r] & bits) == (b.payload.bytes[6 + r] & bits);
            }
            if (same && (a.type == 7 || a.type == 8))
                same = std::memcmp(a.payload.blocks, b.payload.blocks, sizeof a.payload.blocks) == 0 && a.sent == b.sent;
            if (same && a.type > 2)
                same = a.frameNumber == b.frameNumber && a.done == b.done;
            if (!same) {
                ++differing;
                ADD_FAILURE() << "tile " << tx << "," << ty << ": types " << int(a.type) << " / " << int(b.type);
            }
        }
    }
}

// One scene: a first frame and a changed one with the rectangle that changed.
struct Scene {
    const char* name;
    int32_t width, height;
    std::function<void(Image*)> first;
    YIntRect changed;
    std::function<void(Image*)> change;
};

std::vector<Scene> scenes() {
    return {
        {"1366x768 noise, then a 10x10-tile patch (100 tiles)", 1366, 768, [](Image* i) { i->noise(0, 0, i->width, i->height, 1); },
         {80, 40, 80, 80}, [](Image* i) { i->noise(80, 40, 80, 80, 2); }},
        {"1366x768 text, then 16x12 tiles (192)", 1366, 768, [](Image* i) { i->text(0x202060, 0xF0F0E0, 3); },
         {8, 8, 128, 96}, [](Image* i) { i->text(0, 0xFFFFFF, 4); }},
        {"1366x768 black, then a strip of 193 tiles", 1366, 768, [](Image*) {}, {0, 760, 1366, 8},
         [](Image* i) { i->noise(0, 760, 1366, 8, 5); }},
        {"1366x768 white, then a solid block over the frame's edge", 1366, 768,
         [](Image* i) { i->fill(0, 0, i->width, i->height, 0xFFFFFF); }, {1300, 700, 66, 68},
         [](Image* i) { i->fill(1300, 700, 66, 68, 0x336699); }},
        {"100x60 noise, cut tiles at both edges", 100, 60, [](Image* i) { i->noise(0, 0, 100, 60, 6); }, {90, 50, 10, 10},
         [](Image* i) { i->text(0xFFFFFF, 0, 7); }},
        {"100x60 solid, then text over it", 100, 60, [](Image* i) { i->fill(0, 0, 100, 60, 0x808080); }, {0, 0, 100, 60},
         [](Image* i) { i->text(0xFF0000, 0x808080, 8); }},
        {"1920x1080 noise (32,400 tiles), then black", 1920, 1080, [](Image* i) { i->noise(0, 0, 1920, 1080, 9); },
         {0, 0, 1920, 1080}, [](Image* i) { i->fill(0, 0, 1920, 1080, 0); }},
    };
}

TEST(VKPYVSEncoderOpenCL, EntryPointsResolveAndTheLoaderReportsAMissingLibrary) {
    const YVSOpenCLEntryPoints* cl = yvsOpenCLEntryPoints();
    ASSERT_NE(cl, nullptr) << "no OpenCL library (install-deps.sh installs pocl)";
    int32_t resolved = 0;
#define YVS_COUNT(name) resolved += cl->name != nullptr;
    YVS_OPENCL_ENTRY_POINTS(YVS_COUNT)
#undef YVS_COUNT
    EXPECT_EQ(resolved, kYVSOpenCLEntryPointCount);
    EXPECT_EQ(yvsOpenCLEntryPoints(), cl) << "resolved once";

    ytest::LogCapture log;
    YVSOpenCLEntryPoints table;
    EXPECT_EQ(yvsLoadOpenCLLibrary({"libYVSNoSuchOpenCL.so.1"}, &table), -1);
    EXPECT_EQ(log.count("No OpenCL library found. Not using OpenCL."), 1);
    EXPECT_EQ(table.clGetPlatformIDs, nullptr);
    EXPECT_EQ(log.count("load error"), 1);

    cl_context context = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(yvsCreateOpenCLContext(*cl, &context, &device), 0);
    EXPECT_FALSE(yvsOpenCLDeviceName(*cl, device).empty());
    EXPECT_EQ(cl->clReleaseContext(context), CL_SUCCESS);
    EXPECT_FALSE(yvsOpenCLProgramText().empty()) << "the stored program inflates";
}

TEST(VKPYVSEncoderOpenCL, ErrorNamesAreTheHeadersConstants) {
    struct Row {
        int32_t code;
        const char* name;
    };
#define YVS_ROW(name) Row{name, #name}
    const std::vector<Row> rows = {
        YVS_ROW(CL_SUCCESS), YVS_ROW(CL_DEVICE_NOT_FOUND), YVS_ROW(CL_OUT_OF_HOST_MEMORY),
        YVS_ROW(CL_BUILD_PROGRAM_FAILURE), YVS_ROW(CL_KERNEL_ARG_INFO_NOT_AVAILABLE), YVS_ROW(CL_INVALID_VALUE),
        YVS_ROW(CL_INVALID_KERNEL_ARGS), YVS_ROW(CL_INVALID_GLOBAL_WORK_SIZE), YVS_ROW(CL_INVALID_PROPERTY),
        YVS_ROW(CL_INVALID_IMAGE_DESCRIPTOR), YVS_ROW(CL_INVALID_DEVICE_PARTITION_COUNT),
        {-20, ""}, {-29, ""}, {-69, "CL_UNKNOWN_ERROR_CODE"}, {-1001, "CL_UNKNOWN_ERROR_CODE"},
        {-1006, "CL_INVALID_D3D11_DEVICE"}, {-1009, "CL_INVALID_D3D11_RESOURCE_NOT_ACQUIRED"}, {1, "CL_UNKNOWN_ERROR_CODE"},
    };
#undef YVS_ROW
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(yvsOpenCLErrorName(row.code), row.name);
    }
}

// Run by the next test in a child whose loader sees no vendors (disabled in the test's own run).
TEST(VKPYVSEncoderOpenCL, DISABLED_ChildWithoutPlatforms) {
    ytest::LogCapture log;
    const YVSOpenCLEntryPoints* cl = yvsOpenCLEntryPoints();
    ASSERT_NE(cl, nullptr);
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    EXPECT_EQ(yvsCreateOpenCLContext(*cl, &context, &device), -1001);
    EXPECT_EQ(log.count("OpenCL context creation failed: no platforms available"), 1);
    // The encoder's set-up fails the same way: the first frame answers -10115, the next runs.
    Image image(16, 16, 0x123456);
    YSmartPtr<VKPYVSEncoder> e = makeEncoder(true);
    YResult r = 0;
    EXPECT_TRUE(encode(e, frameSample(image, {{0, 0, 16, 16}}, 0), &r).empty());
    EXPECT_EQ(r, YVSResultOpenCLFailed);
    EXPECT_FALSE(encode(e, frameSample(image, {}, 0.1), &r).empty());
    EXPECT_EQ(r, 0);
}

TEST(VKPYVSEncoderOpenCL, NoPlatformsAvailable) {
    char vendors[] = "/tmp/wt-yvs-vendors-XXXXXX";
    ASSERT_NE(mkdtemp(vendors), nullptr);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const ytest::ProcessResult child = ytest::runProcess(
        {"/usr/bin/env", std::string("OCL_ICD_VENDORS=") + vendors, self, "--gtest_also_run_disabled_tests",
         "--gtest_filter=VKPYVSEncoderOpenCL.DISABLED_ChildWithoutPlatforms"},
        {}, 60);
    rmdir(vendors);
    ASSERT_TRUE(child.ran);
    EXPECT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// One test per scene: the large frames take long under the sanitizers.
class VKPYVSEncoderOpenCLScene : public testing::TestWithParam<int> {};

std::string sceneName(const testing::TestParamInfo<int>& info) {
    return "Scene" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Scenes, VKPYVSEncoderOpenCLScene, testing::Range(0, static_cast<int>(scenes().size())), sceneName);

TEST_P(VKPYVSEncoderOpenCLScene, RecordsEqualTheProcessorsPath) {
    const Scene scene = scenes()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(scene.name);
    Image image(scene.width, scene.height);
    scene.first(&image);
    YSmartPtr<VKPYVSEncoder> cpu = makeEncoder(false);
    YSmartPtr<VKPYVSEncoder> device = makeEncoder(true);
    YResult r = 0;
    EXPECT_FALSE(encode(cpu, frameSample(image, {{0, 0, image.width, image.height}}, 0), &r).empty());
    ASSERT_EQ(r, 0);
    EXPECT_FALSE(encode(device, frameSample(image, {{0, 0, image.width, image.height}}, 0), &r).empty());
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(device->isOpenCLActive());
    expectSameRecords(*cpu, *device, image);
    scene.change(&image);
    EXPECT_FALSE(encode(cpu, frameSample(image, {scene.changed}, 0.1), &r).empty());
    ASSERT_EQ(r, 0);
    EXPECT_FALSE(encode(device, frameSample(image, {scene.changed}, 0.1), &r).empty());
    ASSERT_EQ(r, 0);
    expectSameRecords(*cpu, *device, image);
}

// --- fault injection ----------------------------------------------------------------------------

// The table that forwards every call to the real one, counts the calls, and fails every call of
// one chosen entry point once armed.
struct Injection {
    const YVSOpenCLEntryPoints* real = nullptr;
    const char* failing = nullptr;
    int64_t calls = 0;
};
Injection g_injection;

template <class F, F YVSOpenCLEntryPoints::*Member>
struct Forward;

template <class R, class... A, R (*YVSOpenCLEntryPoints::*Member)(A...)>
struct Forward<R (*)(A...), Member> {
    static inline const char* name = nullptr;
    static R call(A... arguments) {
        ++g_injection.calls;
        if (g_injection.failing && std::strcmp(g_injection.failing, name) == 0) {
            if constexpr (std::is_same_v<R, cl_int>) {
                return CL_OUT_OF_RESOURCES;
            } else {
                // Object-making calls report through their last argument.
                auto& last = std::get<sizeof...(A) - 1>(std::tie(arguments...));
                if constexpr (std::is_same_v<std::decay_t<decltype(last)>, cl_int*>)
                    if (last)
                        *last = CL_OUT_OF_RESOURCES;
                return R{};
            }
        }
        return (g_injection.real->*Member)(arguments...);
    }
};

YVSOpenCLEntryPoints forwardingTable() {
    g_injection.real = yvsOpenCLEntryPoints();
    YVSOpenCLEntryPoints table;
#define YVS_FORWARD(entry)                                                                          \
    Forward<decltype(table.entry), &YVSOpenCLEntryPoints::entry>::name = #entry;                     \
    table.entry = &Forward<decltype(table.entry), &YVSOpenCLEntryPoints::entry>::call;
    YVS_OPENCL_ENTRY_POINTS(YVS_FORWARD)
#undef YVS_FORWARD
    return table;
}

// A kernel with the real one's arguments that writes a type no tile has.
constexpr const char* kTypeNineKernel = R"(
__kernel void EncodeVectorized(int tilesPerWorkgroup, int bytesPerTile, __global uchar* data,
                               read_only image2d_t image, read_only image2d_t previous, int checkPrevious,
                               int x0, int y0, int width, int height, __global const uint* quant) {
    const int count = ((width + 7) / 8) * ((height + 7) / 8);
    if (get_local_id(1) != 0)
        return;
    for (int i = get_group_id(0) * tilesPerWorkgroup; i < min(count, (int)(get_group_id(0) + 1) * tilesPerWorkgroup); ++i)
        data[(size_t)i * bytesPerTile] = 9;
}
)";

// Samples as the viewer's decoder reads them: a 4-byte big-endian length before each.
void appendSample(Bytes* stream, const Bytes& sample) {
    for (int shift = 24; shift >= 0; shift -= 8)
        stream->push_back(static_cast<uint8_t>(sample.size() >> shift));
    stream->insert(stream->end(), sample.begin(), sample.end());
}

// Encodes idle frames until nothing is left to refine.
void refine(VKPYVSEncoder* e, const Image& image, Bytes* stream) {
    for (int i = 0; i < 200 && e->frameChanged(); ++i) {
        YResult r = 0;
        const Bytes out = encode(e, frameSample(image, {}, 1.0 + i), &r);
        ASSERT_EQ(r, 0);
        if (!out.empty())
            appendSample(stream, out);
    }
    EXPECT_FALSE(e->frameChanged());
}

// The viewer's decoder on a stream: the PNG of the last picture (empty when it does not decode).
Bytes decodeWithViewer(const Bytes& stream, int32_t width, int32_t height) {
    char directory[] = "/tmp/wt-yvs-decode-XXXXXX";
    if (!mkdtemp(directory))
        return {};
    const std::string in = std::string(directory) + "/stream", png = std::string(directory) + "/frame.png";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const ytest::ProcessResult run = ytest::runProcess(
        {"/usr/bin/env", std::string("PYTHONPATH=") + YVS_VIEWER_ROOT, "/usr/bin/python3", "-m", "viewer", "yvs",
         "decode", in, "--png", png, "--size", std::to_string(width) + "x" + std::to_string(height)},
        {}, 120);
    EXPECT_TRUE(run.ran && run.status == 0) << run.out << run.err;
    std::ifstream file(png, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(in.c_str());
    unlink(png.c_str());
    rmdir(directory);
    return bytes;
}

// The first bits of a frame: tables, factor and cache-reset flags.
bool resetFlag(const Bytes& frame) {
    return !frame.empty() && (frame[0] >> 5 & 1);
}

// Every scene but the full-frame noise ones, the first (1366 x 768) and the last (1080p): the decoder
// in Python takes minutes on them under the sanitizers, and the records test covers them. Noise
// still comes through the strip of scene 2 and the small frame of scene 4.
class VKPYVSEncoderOpenCLDecode : public testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Scenes, VKPYVSEncoderOpenCLDecode, testing::Range(1, static_cast<int>(scenes().size()) - 1),
                         sceneName);

TEST_P(VKPYVSEncoderOpenCLDecode, DeviceStreamsDecodeToTheProcessorsPicture) {
    const Scene scene = scenes()[static_cast<size_t>(GetParam())];
    ASSERT_NE(scene.width, 1920);
    SCOPED_TRACE(scene.name);
    Image image(scene.width, scene.height);
    scene.first(&image);
    Bytes streams[2];
    for (int device = 0; device < 2; ++device) {
        Image frame = image;
        YSmartPtr<VKPYVSEncoder> e = makeEncoder(device == 1);
        YResult r = 0;
        appendSample(&streams[device], encode(e, frameSample(frame, {{0, 0, frame.width, frame.height}}, 0), &r));
        ASSERT_EQ(r, 0);
        scene.change(&frame);
        appendSample(&streams[device], encode(e, frameSample(frame, {scene.changed}, 0.5), &r));
        ASSERT_EQ(r, 0);
        refine(e, frame, &streams[device]);
        EXPECT_EQ(e->isOpenCLActive(), device == 1);
    }
    const Bytes cpuPicture = decodeWithViewer(streams[0], image.width, image.height);
    const Bytes devicePicture = decodeWithViewer(streams[1], image.width, image.height);
    ASSERT_FALSE(cpuPicture.empty());
    EXPECT_EQ(devicePicture, cpuPicture);
}

struct FailureRow {
    const char* name;
    const char* failing;  // entry point that fails; null: the type-9 kernel
    bool atSetUp;
};

const FailureRow kFailureRows[] = {
    {"kernel launch", "clEnqueueNDRangeKernel", false},
    {"map of the records", "clEnqueueMapBuffer", false},
    {"image of the frame", "clCreateImage", false},
    {"kernel arguments of the pass", "clSetKernelArg", false},
    {"a record of type 9", nullptr, false},
    {"program build", "clBuildProgram", true},
    {"command queue", "clCreateCommandQueue", true},
    {"quant table upload", "clEnqueueWriteBuffer", true},
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class VKPYVSEncoderOpenCLFailure : public testing::TestWithParam<FailureRow> {};

std::string failureName(const testing::TestParamInfo<FailureRow>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, VKPYVSEncoderOpenCLFailure, testing::ValuesIn(kFailureRows), failureName);

TEST_P(VKPYVSEncoderOpenCLFailure, DropsTheDeviceAndTheNextFrameResendsEverything) {
    const FailureRow& row = GetParam();
    const YVSOpenCLEntryPoints table = forwardingTable();
    g_injection.failing = nullptr;
    Image image(100, 60);
    image.noise(0, 0, 100, 60, 11);
    image.text(0xFFFFFF, 0, 12);
    image.noise(40, 16, 30, 30, 13);
    YSmartPtr<VKPYVSEncoder> e = makeEncoder(true);
    e->setOpenCLEntryPoints(&table);
    if (!row.failing)
        e->setOpenCLProgramText(kTypeNineKernel);
    Bytes stream;
    YResult r = 0;
    if (row.atSetUp) {
        g_injection.failing = row.failing;
    } else if (row.failing) {
        // A good first frame on the device, then the failing one.
        appendSample(&stream, encode(e, frameSample(image, {{0, 0, 100, 60}}, 0), &r));
        ASSERT_EQ(r, 0);
        ASSERT_TRUE(e->isOpenCLActive());
        g_injection.failing = row.failing;
    }
    image.noise(0, 0, 50, 30, 14);
    EXPECT_TRUE(encode(e, frameSample(image, {{0, 0, 50, 30}}, 0.5), &r).empty());
    EXPECT_EQ(r, YVSResultOpenCLFailed);
    EXPECT_FALSE(e->isOpenCLActive());
    g_injection.failing = nullptr;

    // The next frame: no device call, a cache reset, every tile again, on the processor.
    const int64_t calls = g_injection.calls;
    const Bytes next = encode(e, frameSample(image, {{60, 40, 8, 8}}, 1.0), &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(g_injection.calls, calls);
    EXPECT_TRUE(resetFlag(next));
    appendSample(&stream, next);
    refine(e, image, &stream);
    EXPECT_EQ(g_injection.calls, calls);

    // The picture is the processor's for the same source.
    YSmartPtr<VKPYVSEncoder> cpu = makeEncoder(false);
    Bytes reference;
    appendSample(&reference, encode(cpu, frameSample(image, {{0, 0, 100, 60}}, 0), &r));
    refine(cpu, image, &reference);
    EXPECT_EQ(decodeWithViewer(stream, 100, 60), decodeWithViewer(reference, 100, 60));
}

}  // namespace
