/*
 * Drives the libva H.264 encoders against a scripted driver and checks what they hand it and what
 * they give back. makeEncoder wraps the table built by fakeFunctions in a library object and gives
 * it to an encoder, whose VA calls then land in the FakeDriver behind gDriver. A test pushes
 * planar frames through setInputType, processSample and takeSample, then reads the recorded
 * buffers and calls or the captured log. SetUp has to point gDriver at the fixture's driver before
 * an encoder calls in, and encoders have to be gone before TearDown clears it. Tests that loop
 * over rows put a fresh FakeDriver in place for each row. The registry test works without the
 * fixture and without the fake.
 */
#include "media/YLibVAH264EncImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestXServer.h"

namespace {

// Four-character codes stored low byte first: 0x3231564E is the bytes 4E 56 31 32, which spell
// NV12.
constexpr uint32_t kNV12 = 0x3231564E, kYV12 = 0x32315659;

// A stand-in VA driver behind a fake entry-point table: it records every call and every buffer,
// fails a named call once on demand, derives images of a chosen format, and answers each coded
// buffer with the packed headers rendered for the picture and a slice of its own, in two chained
// segments.
struct FakeDriver {
    // Reported by vaInitialize. The default of 1.17 lies above 1.8, so by default the encoder
    // destroys its own parameter buffers after a frame.
    int major = 1, minor = 17;
    // 6 is VAEntrypointEncSlice; a list without it makes set-up fail.
    std::vector<int> entrypoints = {1, 6};
    // Keyed by attribute type. 0 holds the render target formats, where bit 0x1 is 4:2:0; 5 holds
    // the rate control modes, where 0x4 is VBR and 0x10 is CQP; 10 holds the packed headers the
    // driver accepts. A missing key is reported as unsupported, so erasing an entry takes that
    // feature away.
    std::map<int, uint32_t> attributes = {
        {0, 0x1 | 0x4}, {5, 0x2 | 0x4 | 0x10}, {10, 0x1 | 0x2 | 0x4}, {13, 0x00010001}, {14, 1}};
    uint32_t imageFourcc = kNV12;
    std::string failCall;  // fails a call of that name once, after letting failAfter of them through
    int failAfter = 0;
    // Has to be nonzero to count as a failure; the messages the tests expect print it, as in
    // "failed (1)".
    int failStatus = 1;

    // Destroyed buffers are marked and stay in the map, so a test can still read what the encoder
    // put in them after the frame is over.
    struct Buffer {
        int type = 0;
        std::vector<uint8_t> data;
        bool destroyed = false;
    };
    // Ids grow with each creation and the map is ordered by id, so walking it backwards meets the
    // newest buffer first and begin() is the first one made.
    std::map<uint32_t, Buffer> buffers;
    uint32_t nextId = 100;
    // vaMaxNumEntrypoints, vaQueryConfigEntrypoints and vaGetDisplay leave no entry here, so an
    // empty list says nothing about those three.
    std::vector<std::string> calls;
    std::vector<std::vector<uint32_t>> renders;  // the ids of each vaRenderPicture
    int profile = -1;                            // of vaCreateConfig
    std::vector<std::pair<int, uint32_t>> configAttributes;
    uint32_t width = 0, height = 0;
    // Grows with each vaCreateSurfaces, so a second set-up appends its surfaces behind those of
    // the first.
    std::vector<uint32_t> surfaces;
    // Raised by vaDeriveImage and lowered by vaDestroyImage; zero after a frame means the encoder
    // gave its image back, also on a failure path.
    int imagesAlive = 0;
    // The coded data of the picture in progress and what vaMapBuffer hands out for it.
    std::vector<uint8_t> picture;
    // Members rather than locals of vaMapBuffer, because the encoder reads through these pointers
    // after that call has returned.
    std::vector<uint8_t> segmentBytes[2];
    VACodedBufferSegment segments[2] = {};
    // The newest derived image's storage. vaDestroyImage leaves that buffer alone, so the uploaded
    // pixels can be compared after the frame.
    uint32_t imageBuffer = 0;

    // Logs the call whether or not it fails. The countdown moves only on calls with the chosen
    // name, since the comparison comes first: with failAfter at 1 the first such call passes and
    // leaves 0, and the second fails and leaves -1. A later failure therefore needs failAfter set
    // again together with failCall.
    int fail(const char* call) {
        calls.push_back(call);
        if (failCall == call && failAfter-- == 0) {
            // With the name cleared the failure happens once, which lets the tests check that the
            // following frame recovers.
            failCall.clear();
            return failStatus;
        }
        return 0;
    }
    uint32_t newBuffer(int type, std::vector<uint8_t> data) {
        buffers[nextId] = {type, std::move(data), false};
        return nextId++;
    }
    int countCalls(const std::string& name) const { return int(std::count(calls.begin(), calls.end(), name)); }
};
// The table holds plain function pointers, so its lambdas can't capture anything and reach the
// current driver through this global.
FakeDriver* gDriver = nullptr;
// Just its address is used, as a display handle that isn't null.
int gDisplayToken;

// The table's entry points, for either generation: generic lambdas take the argument types of the
// pointer they are assigned to.
template <class Library>
typename Library::Functions fakeFunctions() {
    typename Library::Functions f{};
    auto& c = f.core;
    // The version is written even when the call is told to fail.
    c.vaInitialize = [](auto, int* major, int* minor) -> int {
        *major = gDriver->major;
        *minor = gDriver->minor;
        return gDriver->fail("vaInitialize");
    };
    // The upper bound for the list that vaQueryConfigEntrypoints fills; the driver's entrypoints
    // must not outgrow it.
    c.vaMaxNumEntrypoints = [](auto) -> int { return 8; };
    c.vaQueryConfigEntrypoints = [](auto, auto, auto* list, int* count) -> int {
        *count = int(gDriver->entrypoints.size());
        // The element type is taken from the pointer, so the same cast serves the entry point type
        // of either generation.
        for (size_t i = 0; i < gDriver->entrypoints.size(); ++i)
            list[i] = static_cast<std::remove_pointer_t<decltype(list)>>(gDriver->entrypoints[i]);
        return 0;
    };
    c.vaGetConfigAttributes = [](auto, auto, auto, auto* list, int count) -> int {
        for (int i = 0; i < count; ++i) {
            auto it = gDriver->attributes.find(int(list[i].type));
            // 0x80000000 is libva's mark for an attribute the driver doesn't support.
            list[i].value = it == gDriver->attributes.end() ? 0x80000000 : it->second;
        }
        return gDriver->fail("vaGetConfigAttributes");
    };
    c.vaCreateConfig = [](auto, auto profile, auto, auto* list, int count, uint32_t* config) -> int {
        gDriver->profile = int(profile);
        // Each set-up replaces the previous record, so after a profile change the tests see just
        // the latest configuration.
        gDriver->configAttributes.clear();
        for (int i = 0; i < count; ++i)
            gDriver->configAttributes.push_back({int(list[i].type), list[i].value});
        *config = 7;
        return gDriver->fail("vaCreateConfig");
    };
    c.vaCreateSurfaces = [](auto, unsigned, unsigned width, unsigned height, uint32_t* surfaces, unsigned count, auto*,
                            unsigned) -> int {
        // Kept for vaDeriveImage, which lays out its image from the surface size, not from the
        // size of the source frame.
        gDriver->width = width;
        gDriver->height = height;
        for (unsigned i = 0; i < count; ++i) {
            // Surfaces count from 20 and buffers from 100, with 7, 9 and 55 for the config, the
            // context and the image, so a handle passed in the wrong place doesn't pass for a
            // valid one here.
            surfaces[i] = 20 + i;
            gDriver->surfaces.push_back(surfaces[i]);
        }
        return gDriver->fail("vaCreateSurfaces");
    };
    c.vaCreateContext = [](auto, uint32_t, int, int, int, uint32_t*, int, uint32_t* context) -> int {
        *context = 9;
        return gDriver->fail("vaCreateContext");
    };
    c.vaCreateBuffer = [](auto, uint32_t, auto type, unsigned size, unsigned elements, void* data,
                          uint32_t* id) -> int {
        // Checked before anything is stored, so a failed creation leaves no buffer behind and no
        // id used up.
        if (const int status = gDriver->fail("vaCreateBuffer"))
            return status;
        std::vector<uint8_t> bytes(size_t(size) * elements);
        // Without initial data the bytes stay zero.
        if (data)
            std::memcpy(bytes.data(), data, bytes.size());
        *id = gDriver->newBuffer(int(type), std::move(bytes));
        return 0;
    };
    // The comma expression logs the call and then returns 0 whatever fail says, so tear-down calls
    // written this way can't be made to fail.
    c.vaDestroySurfaces = [](auto, uint32_t*, int) -> int { return gDriver->fail("vaDestroySurfaces"), 0; };
    // Logs directly instead of through fail, so naming this call in failCall has no effect.
    c.vaDestroyBuffer = [](auto, uint32_t id) -> int {
        gDriver->calls.push_back("vaDestroyBuffer");
        gDriver->buffers[id].destroyed = true;
        return 0;
    };
    c.vaDestroyContext = [](auto, uint32_t) -> int { return gDriver->fail("vaDestroyContext"), 0; };
    c.vaDestroyConfig = [](auto, uint32_t) -> int { return gDriver->fail("vaDestroyConfig"), 0; };
    c.vaTerminate = [](auto) -> int { return gDriver->fail("vaTerminate"), 0; };
    // Builds an NV12 image over fresh storage. For 64x48 surfaces the pitch is 128, the chroma
    // plane starts at 128 * 48 = 6144 and the whole takes 9216 bytes. It is filled with 0xEE so
    // that a write into the row padding shows up.
    c.vaDeriveImage = [](auto, uint32_t, auto* image) -> int {
        if (const int status = gDriver->fail("vaDeriveImage"))
            return status;
        std::memset(image, 0, sizeof(*image));
        image->image_id = 55;
        image->format.fourcc = gDriver->imageFourcc;
        image->width = uint16_t(gDriver->width);
        image->height = uint16_t(gDriver->height);
        image->num_planes = 2;
        // Pitches wider than the frame, as drivers align them.
        image->pitches[0] = image->pitches[1] = gDriver->width + 64;
        image->offsets[0] = 0;
        image->offsets[1] = (gDriver->width + 64) * gDriver->height;
        // Type -1 matches none of the VA buffer types the tests look up, so image storage doesn't
        // disturb lastBuffer or buffersOfType.
        image->buf = gDriver->imageBuffer =
            gDriver->newBuffer(-1, std::vector<uint8_t>(size_t(gDriver->width + 64) * gDriver->height * 3 / 2, 0xEE));
        gDriver->imagesAlive++;
        return 0;
    };
    // Coded buffers, type 21, get a segment list; other buffers get their raw bytes. Those
    // pointers hold while more buffers are added, because std::map doesn't move its elements.
    c.vaMapBuffer = [](auto, uint32_t id, void** data) -> int {
        if (const int status = gDriver->fail("vaMapBuffer"))
            return status;
        FakeDriver::Buffer& buffer = gDriver->buffers[id];
        if (buffer.type != 21) {
            *data = buffer.data.data();
            return 0;
        }
        // The coded frame: what the packed headers held, then a slice NAL, split in two segments.
        std::vector<uint8_t> coded = gDriver->picture;
        // A start code and then 0x25, whose low five bits are 5, the type of an IDR slice. The
        // same slice is added for P frames too, so tests take the frame type from the parameter
        // buffers and not from the coded bytes.
        coded.insert(coded.end(), {0, 0, 0, 1, 0x25, 0xB8, 0x00, 0x04});
        // The cut ignores unit borders, so the encoder has to join the segments before it looks
        // for units. For a P frame the 8 bytes split into the bare start code and the slice behind
        // it.
        const size_t half = coded.size() / 2;
        gDriver->segmentBytes[0].assign(coded.begin(), coded.begin() + ptrdiff_t(half));
        gDriver->segmentBytes[1].assign(coded.begin() + ptrdiff_t(half), coded.end());
        for (int i = 0; i < 2; ++i) {
            gDriver->segments[i] = {};
            gDriver->segments[i].size = uint32_t(gDriver->segmentBytes[i].size());
            gDriver->segments[i].buf = gDriver->segmentBytes[i].data();
        }
        // The second segment keeps the null next from its reset, and that ends the chain.
        gDriver->segments[0].next = &gDriver->segments[1];
        *data = &gDriver->segments[0];
        return 0;
    };
    c.vaUnmapBuffer = [](auto, uint32_t) -> int { return gDriver->fail("vaUnmapBuffer"), 0; };
    c.vaDestroyImage = [](auto, uint32_t) -> int {
        // Counted before the call is logged, so the balance doesn't depend on fail.
        gDriver->imagesAlive--;
        return gDriver->fail("vaDestroyImage"), 0;
    };
    c.vaRenderPicture = [](auto, uint32_t, uint32_t* ids, int count) -> int {
        // A failed render leaves no entry in renders and adds nothing to the picture.
        if (const int status = gDriver->fail("vaRenderPicture"))
            return status;
        gDriver->renders.emplace_back(ids, ids + count);
        // A packed header's data goes into the coded frame as the driver would write it (the
        // writer's headers hold no bytes that need escaping at these sizes).
        for (int i = 0; i < count; ++i) {
            const FakeDriver::Buffer& buffer = gDriver->buffers[ids[i]];
            // Byte 4 follows the four-byte start code and its low five bits are the unit type.
            // Type 7 (SPS) and 8 (PPS) pass, while slice headers, 1 or 5, are left out because
            // vaMapBuffer supplies the slice. The size test keeps the read of byte 4 in bounds.
            if (buffer.type == 26 && buffer.data.size() > 4 && (buffer.data[4] & 0x1F) >= 7)
                gDriver->picture.insert(gDriver->picture.end(), buffer.data.begin(), buffer.data.end());
        }
        return 0;
    };
    c.vaBeginPicture = [](auto, uint32_t, uint32_t) -> int {
        // Drops the headers of the previous picture, which would otherwise turn up again in this
        // one's coded data.
        gDriver->picture.clear();
        return gDriver->fail("vaBeginPicture");
    };
    c.vaEndPicture = [](auto, uint32_t) -> int { return gDriver->fail("vaEndPicture"); };
    c.vaSyncSurface = [](auto, uint32_t) -> int { return gDriver->fail("vaSyncSurface"); };
    f.x11.vaGetDisplay = [](auto*) -> void* { return &gDisplayToken; };
    return f;
}

// The encoders meet the fake driver through an X11 display on Xvfb.
class YLibVAH264EncImplTest : public ::testing::Test {
protected:
    // One X server serves the whole suite; starting one for each test would cost far more time.
    static void SetUpTestSuite() {
        s_server = new ytest::XServer();
        ASSERT_TRUE(s_server->startXvfb({"-screen", "0", "640x480x24"}));
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        s_server->exportDisplay();
        // Has to happen before a test makes its encoder, since the table's functions go straight
        // through this pointer.
        gDriver = &m_driver;
    }
    // Runs after the test body's locals are destroyed, so an encoder held there still reaches the
    // driver for its tear-down calls. One kept in a longer-lived place would call through null.
    void TearDown() override { gDriver = nullptr; }

    template <class Encoder, class Library>
    YSmartPtr<Encoder> makeEncoder() {
        // Encoder and Library have to be of the same generation, and the library goes in before
        // the first setInputType, which already calls the driver.
        YSmartPtr<Encoder> encoder(new Encoder());
        encoder->setLibrary(YSmartPtr<Library>(new Library(fakeFunctions<Library>())));
        return encoder;
    }
    YSmartPtr<YLibVA2H264EncImpl> encoder() { return makeEncoder<YLibVA2H264EncImpl, YLibVA2>(); }

    // The structure of the last created buffer of a type.
    template <class T>
    T lastBuffer(int type) {
        // Starts zeroed, so a type that was never created reports a failure and yields zeros, and
        // the test carries on with those.
        T value{};
        for (auto it = m_driver.buffers.rbegin(); it != m_driver.buffers.rend(); ++it)
            if (it->second.type == type) {
                // Copies the smaller of the two sizes, which keeps both the read and the write in
                // bounds; fields beyond a short buffer stay zero.
                std::memcpy(&value, it->second.data.data(), std::min(sizeof(T), it->second.data.size()));
                return value;
            }
        ADD_FAILURE() << "no buffer of type " << type;
        return value;
    }
    // Counts buffers already destroyed as well, so the result is the number created on this driver
    // so far.
    int buffersOfType(int type) const {
        int n = 0;
        for (const auto& [id, buffer] : m_driver.buffers)
            n += buffer.type == type;
        return n;
    }

    // Must not be replaced while an encoder is alive, since that encoder would then release
    // handles the new driver never gave out.
    FakeDriver m_driver;
    static ytest::XServer* s_server;
};
ytest::XServer* YLibVAH264EncImplTest::s_server = nullptr;

// A frame whose every byte says where it is.
YSmartPtr<YMediaSample> planarSample(YMediaType* type, int width, int height, double time) {
    // One luma byte for each pixel and two quarter-size chroma planes: 64x48 gives 3072 + 768 +
    // 768 = 4608 bytes.
    std::vector<uint8_t> bytes(size_t(width) * height * 3 / 2);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 modulo 256. Without it, rows four apart in a 64-wide frame would
    // look the same and a mixed-up row could go unnoticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    return YMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 8, nullptr, time);
}

// Both sides are multiples of 16, so this size needs no cropping and has 4 * 3 = 12 macroblocks.
constexpr int kW = 64, kH = 48;

// Runs 121 frames to cover two whole groups of 60 and the start of a third: IDR frames at 0, 60
// and 120, plain intra frames at 30 and 90, and P frames in between.
TEST_F(YLibVAH264EncImplTest, GOPFrameNumbersPictureOrderAndReferences) {
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    ASSERT_EQ(enc->setInputType(type.get()), 0);
    uint32_t previousSurface = 0, previousFrameNum = 0;
    uint16_t idrPicId = 0;
    for (int n = 0; n <= 120; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n / 30.0).get(), 0), 0);
        const auto pic = lastBuffer<VAEncPictureParameterBufferH264>(23);
        const auto slice = lastBuffer<VAEncSliceParameterBufferH264>(24);
        const bool idr = n % 60 == 0, intra = n % 60 == 30;
        // Every frame is a reference and is shown in coding order, so frame number and picture
        // order count rise together by one and both restart at an IDR frame: frame 75 has 15 for
        // both.
        const uint32_t frameNum = uint32_t(n % 60);
        // Successive IDR frames need different ids, so the id rises at 60 and at 120.
        if (idr && n > 0)
            ++idrPicId;
        EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, idr);
        EXPECT_EQ(pic.pic_fields.bits.reference_pic_flag, 1u);
        EXPECT_EQ(slice.slice_type, idr || intra ? 2 : 0);
        EXPECT_EQ(pic.frame_num, frameNum);
        EXPECT_EQ(pic.CurrPic.frame_idx, frameNum);
        EXPECT_EQ(pic.CurrPic.TopFieldOrderCnt, int32_t(frameNum));
        EXPECT_EQ(slice.pic_order_cnt_lsb, frameNum);
        // Four surfaces are used in turn, so the surface of frame 5 is the second one. The
        // previous frame's surface is thus still intact when a P frame refers to it.
        EXPECT_EQ(pic.CurrPic.picture_id, m_driver.surfaces[size_t(n % 4)]);
        EXPECT_EQ(slice.num_macroblocks, uint32_t(kW * kH / 256));
        if (idr) {
            EXPECT_EQ(slice.idr_pic_id, idrPicId);
        }
        if (!idr && !intra) {
            EXPECT_EQ(slice.RefPicList0[0].picture_id, previousSurface);
            EXPECT_EQ(slice.RefPicList0[0].frame_idx, previousFrameNum);
            // 8 marks a short-term reference. A P frame has one reference, the frame just before
            // it, and the remaining list entries hold the invalid surface id.
            EXPECT_EQ(slice.RefPicList0[0].flags, 8u);
            for (int i = 1; i < 8; ++i)
                EXPECT_EQ(slice.RefPicList0[i].picture_id, 0xFFFFFFFFu) << i;
            EXPECT_EQ(pic.ReferenceFrames[0].picture_id, previousSurface);
        }
        // Flag 1 marks an unused entry. An IDR frame must have none in use; for the other frames
        // entry 0 is passed over here, and for a plain intra frame it goes unchecked.
        for (int i = idr ? 0 : 1; i < 4; ++i)
            EXPECT_EQ(pic.ReferenceFrames[i].flags, 1u) << i;
        previousSurface = pic.CurrPic.picture_id;
        previousFrameNum = frameNum;
        // Sequence and rate control only with IDR frames.
        EXPECT_EQ(buffersOfType(22), n / 60 + 1);

        YSmartPtr<YMediaSample> out = enc->takeSample();
        ASSERT_TRUE(out);
        // One frame yields one sample, and taking it empties the encoder.
        EXPECT_EQ(enc->takeSample().get(), nullptr);
        EXPECT_DOUBLE_EQ(out->time(), n / 30.0);
        EXPECT_EQ(out->mediaType()->subtype(), kYMediaTypeAVCC);
    }
}

// Stays at 45 frames before the first change, well inside the first group, so an IDR frame at 45
// can come from the control alone. The outputs aren't taken, which also shows that an untaken
// sample doesn't block the next frame.
TEST_F(YLibVAH264EncImplTest, ControlsForceAnIDRFrameWithTheirNewValues) {
    ytest::LogCapture log;
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    ASSERT_EQ(enc->setInputType(type.get()), 0);
    for (int n = 0; n < 45; ++n)
        ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n).get(), 0), 0);
    auto rateControl = [&] {
        for (auto it = m_driver.buffers.rbegin(); it != m_driver.buffers.rend(); ++it)
            if (it->second.type == 27) {
                VAEncMiscParameterRateControl rc;
                // The structure sits behind a four-byte type field, and the buffer is expected to
                // be 64 bytes in all.
                std::memcpy(&rc, it->second.data.data() + 4, sizeof(rc));
                EXPECT_EQ(it->second.data.size(), 64u);
                return rc;
            }
        return VAEncMiscParameterRateControl{};
    };
    // The values before any control is touched: full quality and the 8,000,000 bit cap.
    EXPECT_EQ(rateControl().target_percentage, 100u);
    EXPECT_EQ(rateControl().bits_per_second, 8000000u);
    EXPECT_EQ(rateControl().window_size, 1000u);
    EXPECT_EQ(rateControl().initial_qp, 26u);

    enc->setQuality(0.5);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 45).get(), 0), 0);  // 45: IDR
    auto pic = lastBuffer<VAEncPictureParameterBufferH264>(23);
    EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, 1u);
    EXPECT_EQ(pic.CurrPic.TopFieldOrderCnt, 0);
    EXPECT_EQ(rateControl().target_percentage, 50u);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 46).get(), 0), 0);  // 46: P
    pic = lastBuffer<VAEncPictureParameterBufferH264>(23);
    EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, 0u);
    // Numbering restarts from the forced IDR frame, so frame 46 has 1 and not 46.
    EXPECT_EQ(pic.frame_num, 1u);
    EXPECT_EQ(pic.CurrPic.TopFieldOrderCnt, 1);
    for (int n = 47; n <= 60; ++n)
        ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n).get(), 0), 0);
    pic = lastBuffer<VAEncPictureParameterBufferH264>(23);
    EXPECT_EQ(pic.pic_fields.bits.idr_pic_flag, 1u);  // the regular IDR still falls on 60
    // Ids 0, 1 and 2 went to frames 0, 45 and 60, so a forced IDR frame uses up an id like a
    // regular one.
    EXPECT_EQ(lastBuffer<VAEncSliceParameterBufferH264>(24).idr_pic_id, 2);

    // Rates: bytes per second in, bits stored, capped at 8,000,000; the same rate again forces
    // nothing.
    ASSERT_EQ(enc->setBitrate(2000000), 0);
    // 2,000,000 bytes are 16,000,000 bits, cut to 8,000,000, which reads back as 1,000,000 bytes.
    EXPECT_EQ(enc->bitrate(), 1000000);
    const int sequences = buffersOfType(22);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 61).get(), 0), 0);
    EXPECT_EQ(buffersOfType(22), sequences);  // 8,000,000 already
    ASSERT_EQ(enc->setBitrate(500000), 0);
    ASSERT_EQ(enc->setBitrate(500000), 0);
    EXPECT_EQ(enc->bitrate(), 500000);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 62).get(), 0), 0);
    // 500,000 bytes are 4,000,000 bits, which differs from the rate in use and forces one IDR
    // frame; the repeated call adds no second one.
    EXPECT_EQ(buffersOfType(22), sequences + 1);
    EXPECT_EQ(lastBuffer<VAEncSequenceParameterBufferH264>(22).bits_per_second, 4000000u);
    EXPECT_EQ(rateControl().bits_per_second, 4000000u);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 63).get(), 0), 0);
    EXPECT_EQ(buffersOfType(22), sequences + 1);

    // Quality as a target percentage: rounded and kept within 0 to 100, NaN as 100.
    struct Row {
        double quality;
        uint32_t percentage;
    } rows[] = {{0.0, 0}, {0.504, 50}, {0.505, 51}, {1.7, 100}, {-0.2, 0}, {NAN, 100}};
    for (const Row& row : rows) {
        // Scaled by 100 and rounded to nearest: 0.504 gives 50.4 and so 50, while 0.505 gives 50.5
        // and so 51.
        SCOPED_TRACE(row.quality);
        EXPECT_EQ(YLibVA2H264EncImpl::targetPercentage(row.quality), row.percentage);
    }
    enc->setQuality(NAN);
    enc->setQuality(NAN);  // NaN always differs
    // The value is stored as given; it is brought into range when the percentage is worked out.
    EXPECT_TRUE(std::isnan(enc->quality()));
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 64).get(), 0), 0);
    EXPECT_EQ(rateControl().target_percentage, 100u);
}

TEST_F(YLibVAH264EncImplTest, SetUpAttributesProfileAndPackedHeaders) {
    ytest::LogCapture log;
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    // 40 isn't a multiple of 16, so the coded height is rounded up to 48 and the stream has to
    // carry cropping.
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH - 8);  // 40 lines: cropped from 48
    ASSERT_EQ(enc->setInputType(type.get()), 0);
    EXPECT_EQ(log.count("Source frame is 64x40 and will be cropped to 64x48 by encoder"), 1);
    EXPECT_EQ(log.count("Rate control mode VBR"), 1);
    EXPECT_EQ(m_driver.profile, 6);
    // The encoder asks for what it uses out of what is offered: 4:2:0 alone, VBR from the three
    // modes, and all three kinds of packed header.
    EXPECT_EQ(m_driver.configAttributes,
              (std::vector<std::pair<int, uint32_t>>{{0, 1}, {5, 0x4}, {10, 0x7}}));
    EXPECT_EQ(m_driver.width, 64u);
    EXPECT_EQ(m_driver.height, 48u);
    EXPECT_EQ(buffersOfType(21), 4);
    // Set-up makes the coded buffers first, so begin() is one of them: 400 bytes for each of the
    // 12 macroblocks, 4800 in all.
    EXPECT_EQ(m_driver.buffers.begin()->second.data.size(), size_t(64 * 48 * 400 / 256));
    // The output type appears with the first encoded frame, not with set-up.
    EXPECT_EQ(enc->outputType().get(), nullptr);
    EXPECT_EQ(enc->takeSample().get(), nullptr);

    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH - 8, 0).get(), 0), 0);
    const auto seq = lastBuffer<VAEncSequenceParameterBufferH264>(22);
    EXPECT_EQ(seq.frame_cropping_flag, 1);
    // Cropping counts in units of two lines for 4:2:0 frames: (48 - 40) / 2 = 4.
    EXPECT_EQ(seq.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(seq.level_idc, 41);
    // The AVCC record holds our SPS and PPS, the sample the units of the coded frame.
    YSmartPtr<YMediaType> output = enc->outputType();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->intAttribute(kYMediaTypeHeight), 40);
    YData* record = yQuery<YData>(output->attribute(kYMediaTypeExtraDataAVCC).get());
    ASSERT_TRUE(record);
    const auto* r = static_cast<const uint8_t*>(record->bytes());
    ASSERT_GT(record->length(), 8u);
    // Version 1, profile 77 (Main), the constraint flags, level 41, then 0xFF for four-byte unit
    // lengths and 0xE1 for one SPS.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 6), (std::vector<uint8_t>{1, 77, 0x40, 41, 0xFF, 0xE1}));
    YSmartPtr<YMediaSample> out = enc->takeSample();
    ASSERT_TRUE(out);
    const uint8_t* bytes = out->buffer()->bytes();
    const uint64_t length = out->buffer()->length();
    std::vector<int> types;
    // Walks the sample as units that each follow a four-byte big-endian length. A wrong length
    // would miss the end, so the closing -1 would be absent from the list.
    for (uint64_t at = 0; at + 4 <= length;) {
        const uint32_t unit = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        types.push_back(bytes[at + 4] & 0x1F);
        at += 4 + unit;
        if (at == length)
            types.push_back(-1);  // walked exactly to the end
    }
    // SPS, PPS and slice, each behind a length where the driver wrote a start code.
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5, -1}));

    // High profile from the next frame on: the whole set-up again.
    ASSERT_EQ(enc->setProfile(4, 0), 0);
    int32_t profile = 0, level = 0;
    ASSERT_EQ(enc->profile(&profile, &level), 0);
    EXPECT_EQ(profile, 2);  // still main until the next frame
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH - 8, 1).get(), 0), 0);
    EXPECT_EQ(m_driver.profile, 7);
    EXPECT_EQ(log.count("Use profile VAProfileH264High"), 1);
    ASSERT_EQ(enc->profile(&profile, &level), 0);
    EXPECT_EQ(profile, 4);
    EXPECT_EQ(level, 0);
    record = yQuery<YData>(enc->outputType()->attribute(kYMediaTypeExtraDataAVCC).get());
    r = static_cast<const uint8_t*>(record->bytes());
    // 100 is High profile; the level stays at 41.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 4), (std::vector<uint8_t>{1, 100, 0x10, 41}));
    EXPECT_EQ(lastBuffer<VAEncPictureParameterBufferH264>(23).pic_fields.bits.idr_pic_flag, 1u);

    // Without packed headers the record is empty and the driver writes its own parameter sets.
    m_driver.attributes.erase(10);
    // Leaves CQP as the one mode on offer. The changed attributes are noticed because the profile
    // change below makes the encoder query the driver again.
    m_driver.attributes[5] = 0x10;
    ASSERT_EQ(enc->setProfile(1, 0), 0);
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH - 8, 2).get(), 0), 0);
    EXPECT_EQ(m_driver.profile, 13);
    EXPECT_EQ(log.count("Rate control mode CQP"), 1);
    EXPECT_EQ(yQuery<YData>(enc->outputType()->attribute(kYMediaTypeExtraDataAVCC).get())->length(), 0u);
    // Baseline has no CABAC, so the entropy coding flag has to be off.
    EXPECT_EQ(lastBuffer<VAEncPictureParameterBufferH264>(23).pic_fields.bits.entropy_coding_mode_flag, 0u);
}

TEST_F(YLibVAH264EncImplTest, SetUpRefusals) {
    struct Row {
        const char* name;
        // Captureless lambdas convert to this pointer; each one changes a fresh default driver in
        // a single respect.
        void (*arrange)(FakeDriver&);
        const char* message;
    } rows[] = {
        {"no EncSlice entry point", [](FakeDriver& d) { d.entrypoints = {1}; },
         "Current hardware does not support H264 encoding: can't find VAEntrypointEncSlice for H264 profiles"},
        {"no 4:2:0 format", [](FakeDriver& d) { d.attributes[0] = 0x4; }, "Desired YUV420 RT format not found"},
        {"no usable rate control mode", [](FakeDriver& d) { d.attributes[5] = 0x40; }, "Rate control mode not found"},
        {"a driver of the other generation", [](FakeDriver& d) { d.major = 0; },
         "Version mismatch, if possible, going to try another version"},
        {"vaInitialize fails", [](FakeDriver& d) { d.failCall = "vaInitialize"; }, "vaInitialize failed (1)"},
        {"vaGetConfigAttributes fails", [](FakeDriver& d) { d.failCall = "vaGetConfigAttributes"; },
         "vaGetConfigAttributes failed (1)"},
        {"vaCreateConfig fails", [](FakeDriver& d) { d.failCall = "vaCreateConfig"; }, "vaCreateConfig failed (1)"},
        {"vaCreateSurfaces fails", [](FakeDriver& d) { d.failCall = "vaCreateSurfaces"; },
         "vaCreateSurfaces failed (1)"},
        {"vaCreateContext fails", [](FakeDriver& d) { d.failCall = "vaCreateContext"; }, "vaCreateContext failed (1)"},
        {"a coded buffer fails", [](FakeDriver& d) { d.failCall = "vaCreateBuffer"; }, "vaCreateBuffer failed (1)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row's encoder is already gone here, so nothing still holds handles of the
        // old driver.
        m_driver = FakeDriver();
        row.arrange(m_driver);
        ytest::LogCapture log;
        YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
        YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
        EXPECT_EQ(enc->setInputType(type.get()), -1);
        EXPECT_EQ(log.count(row.message), 1);
        // A failure named in failCall has been used up by now, so a second set-up attempt would
        // get through; the -1 shows that a refused type stays refused.
        EXPECT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 0).get(), 0), -1);
        enc = nullptr;
        // Whatever was made is torn down with the encoder.
        EXPECT_EQ(m_driver.countCalls("vaTerminate"), 1);
    }

    // Types refused before any VA call.
    m_driver = FakeDriver();
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    YSmartPtr<YMutableMediaType> nv12 = YMutableMediaType::videoType(kYMediaTypeNV12);
    nv12->setIntAttribute(kYMediaTypeWidth, 64);
    nv12->setIntAttribute(kYMediaTypeHeight, 48);
    // NV12 is refused as input although the surfaces are filled as NV12; the encoder takes planar
    // frames and interleaves the chroma itself.
    EXPECT_EQ(enc->setInputType(nv12.get()), -1);
    YSmartPtr<YMutableMediaType> noHeight = YMutableMediaType::videoType(kYMediaTypeYV12);
    noHeight->setIntAttribute(kYMediaTypeWidth, 64);
    // Width alone isn't enough.
    EXPECT_EQ(enc->setInputType(noHeight.get()), -1);
    EXPECT_TRUE(m_driver.calls.empty());
    EXPECT_EQ(enc->setOutputType(YMediaType::videoType(kYMediaTypeAVCC)), -1);
    // kYMediaTypeH264 is the type to ask for, even though the samples come out with the AVCC
    // subtype.
    EXPECT_EQ(enc->setOutputType(YMediaType::videoType(kYMediaTypeH264)), 0);
    EXPECT_EQ(enc->name()->UTF8String(), std::string("YLibVA hw"));
    EXPECT_TRUE(enc->isHardware());
    EXPECT_EQ(enc->transformOperation(), 0);
    // Enough for 1920x1088, which has 120 * 68 = 8160 macroblocks.
    EXPECT_EQ(enc->maxMacroblocks(), 8192);
}

TEST_F(YLibVAH264EncImplTest, EachFailingCallFailsTheFrameAndTheNextIsIDR) {
    struct Row {
        const char* call;
        int skip;  // calls of that name in the frame to let through first
        const char* message;
    } rows[] = {
        {"vaDeriveImage", 0, "vaDeriveImage failed (1)"},
        {"vaMapBuffer", 0, "vaMapBuffer failed (1)"},  // the image
        {"vaBeginPicture", 0, "vaBeginPicture failed (1)"},
        {"vaCreateBuffer", 0, "vaCreateBuffer failed (1)"},  // the picture parameters
        {"vaRenderPicture", 0, "vaRenderPicture failed (1)"},
        {"vaEndPicture", 0, "vaEndPicture failed (1)"},
        {"vaSyncSurface", 0, "vaSyncSurface failed (1)"},
        {"vaMapBuffer", 1, "vaMapBuffer failed (1)"},  // the coded buffer
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " after " + std::to_string(row.skip));
        m_driver = FakeDriver();
        YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
        YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
        ASSERT_EQ(enc->setInputType(type.get()), 0);
        // Two good frames come first, so the failing one would be a P frame and the IDR frame
        // after it can be put down to the failure.
        for (int n = 0; n < 2; ++n) {
            ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n).get(), 0), 0);
            ASSERT_TRUE(enc->takeSample());
        }
        ytest::LogCapture log;
        // The good frames ended and synced pictures too, so the counts below start from here.
        const size_t callsBefore = m_driver.calls.size();
        // Set after set-up, which makes coded buffers of its own and would otherwise use up a
        // vaCreateBuffer failure.
        m_driver.failCall = row.call;
        m_driver.failAfter = row.skip;
        EXPECT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 2).get(), 0), -1);
        EXPECT_EQ(log.count(row.message), 1);
        EXPECT_EQ(enc->takeSample().get(), nullptr);
        EXPECT_EQ(m_driver.imagesAlive, 0);
        // A picture once begun is still ended and waited for.
        if (std::string(row.call) != "vaDeriveImage" && std::string(row.call) != "vaMapBuffer" &&
            std::string(row.call) != "vaBeginPicture") {
            // Holds also when vaEndPicture is the call that fails: the surface is still waited
            // for.
            EXPECT_EQ(std::count(m_driver.calls.begin() + ptrdiff_t(callsBefore), m_driver.calls.end(), "vaEndPicture"), 1);
            EXPECT_EQ(std::count(m_driver.calls.begin() + ptrdiff_t(callsBefore), m_driver.calls.end(), "vaSyncSurface"),
                      1);
        }
        ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 3).get(), 0), 0);
        // A P frame would refer to a picture that may not have been completed, so the encoder
        // starts afresh.
        EXPECT_EQ(lastBuffer<VAEncPictureParameterBufferH264>(23).pic_fields.bits.idr_pic_flag, 1u);
        EXPECT_TRUE(enc->takeSample());
    }
}

TEST_F(YLibVAH264EncImplTest, VersionsDecideWhoDestroysTheParameterBuffers) {
    struct Row {
        const char* name;
        bool firstGeneration;
        int major, minor;
        bool destroys;
    } rows[] = {
        {"0.39, first generation: left to the driver", true, 0, 39, false},
        {"1.7: left to the driver", false, 1, 7, false},
        {"1.8: destroyed after each frame", false, 1, 8, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_driver = FakeDriver();
        m_driver.major = row.major;
        m_driver.minor = row.minor;
        // Held by the common base, since the two generations are different encoder types.
        YSmartPtr<YMediaTransform> enc;
        if (row.firstGeneration)
            enc = makeEncoder<YLibVA1H264EncImpl, YLibVA1>();
        else
            enc = makeEncoder<YLibVA2H264EncImpl, YLibVA2>();
        YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
        ASSERT_EQ(enc->setInputType(type.get()), 0);
        // One IDR frame and two P frames, enough to see both sets of buffers.
        for (int n = 0; n < 3; ++n) {
            ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n).get(), 0), 0);
            ASSERT_TRUE(enc->takeSample());
        }
        std::set<uint32_t> rendered, destroyed;
        for (const auto& ids : m_driver.renders)
            rendered.insert(ids.begin(), ids.end());
        for (const auto& [id, buffer] : m_driver.buffers)
            if (buffer.destroyed)
                destroyed.insert(id);
        // IDR: sequence and rate control, picture, SPS and PPS (parameter and data each), slice
        // header (the same), slice; P: picture, slice header, slice.
        EXPECT_EQ(rendered.size(), 10u + 2 * 4);
        if (row.destroys) {
            // Exact equality also shows that no coded buffer is destroyed between frames; they are
            // reused until tear-down.
            EXPECT_EQ(destroyed, rendered);
        } else {
            EXPECT_TRUE(destroyed.empty());
        }
        enc = nullptr;
        // The coded buffers go at tear-down, parameter buffers only under the rule.
        for (const auto& [id, buffer] : m_driver.buffers) {
            if (buffer.type == 21) {
                EXPECT_TRUE(buffer.destroyed) << id;
            }
        }
        EXPECT_EQ(m_driver.countCalls("vaTerminate"), 1);
    }
    // The first generation refuses a libva 2.
    m_driver = FakeDriver();
    ytest::LogCapture log;
    YSmartPtr<YLibVA1H264EncImpl> first = makeEncoder<YLibVA1H264EncImpl, YLibVA1>();
    EXPECT_EQ(first->setInputType(packedPlanarType(kW, kH).get()), -1);
    EXPECT_EQ(log.count("LibVA version is 1, requested version is 0"), 1);
}

TEST_F(YLibVAH264EncImplTest, UploadIntoTheDerivedImageAndSampleChecks) {
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    ASSERT_EQ(enc->setInputType(type.get()), 0);
    YSmartPtr<YMediaSample> sample = planarSample(type.get(), kW, kH, 0);
    ASSERT_EQ(enc->processSample(sample.get(), 0), 0);
    // The NV12 image: the Y rows, then U and V interleaved, at the image's own pitch.
    const std::vector<uint8_t>& image = m_driver.buffers[m_driver.imageBuffer].data;
    const uint8_t* source = sample->buffer()->bytes();
    const int pitch = kW + 64;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(image[size_t(y * pitch + x)], source[y * kW + x]) << x << "," << y;
    // The source holds Y, then U, then V, each without padding.
    const uint8_t* u = source + kW * kH;
    const uint8_t* v = u + kW * kH / 4;
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            // Chroma rows use the full pitch too: the first U byte of the second chroma row,
            // u[32], lands at 6144 + 128 = 6272 and its V byte right behind it.
            ASSERT_EQ(image[size_t(pitch * kH + y * pitch + 2 * x)], u[y * kW / 2 + x]);
            ASSERT_EQ(image[size_t(pitch * kH + y * pitch + 2 * x + 1)], v[y * kW / 2 + x]);
        }
    EXPECT_EQ(image[size_t(kW)], 0xEE);  // the pitch's padding is left alone
    EXPECT_EQ(m_driver.imagesAlive, 0);

    // Another size, or a buffer shorter than its planes: refused before any VA call.
    const size_t calls = m_driver.calls.size();
    YSmartPtr<YMutableMediaType> other = packedPlanarType(kW, kH + 16);
    EXPECT_EQ(enc->processSample(planarSample(other.get(), kW, kH + 16, 1).get(), 0), -1);
    // 4607 bytes, one short of what a 64x48 frame needs.
    std::vector<uint8_t> shortBytes(size_t(kW * kH * 3 / 2 - 1));
    EXPECT_EQ(enc->processSample(YMediaSample::sampleWithBytes(type.get(), shortBytes.data(), shortBytes.size(), 8,
                                                               nullptr, 1)
                                     .get(),
                                 0),
              -1);
    EXPECT_EQ(m_driver.calls.size(), calls);

    // A derived image in another format fails the frame without a message, and is destroyed.
    ytest::LogCapture log;
    m_driver.imageFourcc = kYV12;
    EXPECT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 1).get(), 0), -1);
    EXPECT_EQ(log.count("failed"), 0);
    EXPECT_EQ(m_driver.imagesAlive, 0);
    m_driver.imageFourcc = kNV12;
    // After the refused image the same encoder goes on without a new setInputType.
    ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, 2).get(), 0), 0);
}

// The registry holds both encoders under "YVideoEncoder" and the display choice; in a headless
// process their set-up stops at the display choice with -1.
TEST(YLibVAH264EncImplRegistryTest, RegisteredEncodersFailCleanlyWithoutADriver) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    ASSERT_TRUE(registry->sharedInstanceAs<YLibVADisplayFactory>(YLibVADisplayFactory_statics::typeNameVal));
    std::set<std::string> names;
    // The index runs over the registered implementations of this type; others may be registered as
    // well, so the test asks for membership and not for an exact set.
    for (int64_t i = 0; i < registry->countImplementations(true, YVideoEncoder_statics::typeNameVal); ++i) {
        YSmartPtr<YObject> object = registry->createInstance(true, YVideoEncoder_statics::typeNameVal, i);
        ASSERT_TRUE(object);
        names.insert(object->className());
    }
    EXPECT_TRUE(names.count("YLibVA1H264EncImpl"));
    EXPECT_TRUE(names.count("YLibVA2H264EncImpl"));

    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    for (const char* name : {"YLibVA1H264EncImpl", "YLibVA2H264EncImpl"}) {
        SCOPED_TRACE(name);
        ytest::LogCapture log;
        const char* saved = std::getenv("DISPLAY");
        // Copied before unsetenv, because the pointer from getenv may no longer be valid
        // afterwards. Later, saved is just compared with null.
        const std::string display = saved ? saved : "";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Index 6 is the generation digit in both names. Each branch is wrapped in the base
        // pointer type because the two sides of the conditional need a common type.
        YSmartPtr<YMediaTransform> encoder = name[6] == '1' ? YSmartPtr<YMediaTransform>(new YLibVA1H264EncImpl())
                                                            : YSmartPtr<YMediaTransform>(new YLibVA2H264EncImpl());
        // EXPECT doesn't leave the test, so DISPLAY is put back even when this fails.
        EXPECT_EQ(encoder->setInputType(type.get()), -1);
        EXPECT_EQ(log.count("Headless session detected, cannot initialize display"), 1);
        if (saved)
            setenv("DISPLAY", display.c_str(), 1);
    }
}

// The controls come from another thread while the video thread encodes.
TEST_F(YLibVAH264EncImplTest, ControlsFromAnotherThreadWhileEncoding) {
    YSmartPtr<YLibVA2H264EncImpl> enc = encoder();
    YSmartPtr<YMutableMediaType> type = packedPlanarType(kW, kH);
    ASSERT_EQ(enc->setInputType(type.get()), 0);
    // Atomic because one thread writes it while the other polls it.
    std::atomic<bool> done{false};
    std::thread controls([&] {
        // Consecutive rounds differ in both rate and quality, so changes keep arriving while
        // frames are being encoded. FakeDriver has no lock, so the test relies on the controls
        // leaving the driver calls to the encoding thread.
        for (int i = 0; !done; ++i) {
            (void)enc->setBitrate(100000 + (i % 7) * 1000);
            enc->setQuality(0.25 + (i % 3) * 0.25);
            int32_t profile = 0, level = 0;
            (void)enc->profile(&profile, &level);
            (void)enc->bitrate();
            std::this_thread::yield();
        }
    });
    // Which frames pick up which values depends on timing, so the test asks just that each frame
    // succeeds and yields a sample.
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(enc->processSample(planarSample(type.get(), kW, kH, n).get(), 0), 0);
        ASSERT_TRUE(enc->takeSample());
    }
    done = true;
    // Joined before the encoder goes out of scope, as the thread uses it through a reference.
    controls.join();
}

}  // namespace
