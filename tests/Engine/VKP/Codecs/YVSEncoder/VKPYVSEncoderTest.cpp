/*
 * Encodes small pictures, mostly on the processor's path, and checks the stream bit by bit along
 * with the rules for budget, cache, refinement and refused frames. frameSample() turns a picture
 * and its changed rectangles into an input sample, encode() passes it through the encoder and
 * returns the bytes, and BitReader with parseHeader() takes them apart. StreamModel goes further:
 * it decodes frame after frame as the receiving side would and compares its tiles with the source
 * picture. Encoder and model both carry state between frames, so the model must get each output in
 * order. After a first frame, one without rectangles lets the encoder go on refining tiles sent in
 * part.
 */
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "tests/Engine/VKP/Codecs/YVSEncoder/YVSTestHuffmanTables.h"
#include "tests/Engine/VKP/Codecs/YVSEncoder/YVSTestImage.h"
#include "tests/media/MediaTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hex text to bytes. The rows of TileClassification without a payload pass an empty text and so
// compare nothing.
constexpr auto hex = &mediaHex;

using Image = YVSTestImage;

// A frame sample; rects null: no "rects" attachment; pitch 0: 4 * width.
YSmartPtr<YMediaSample> frameSample(const Image& image,
                                    const std::vector<YIntRect>* rects,
                                    double time,
                                    int64_t pitch = 0,
                                    int64_t length = -1) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaTypeRGBA);
    type->setIntAttribute(kYMediaTypeWidth, image.width);
    type->setIntAttribute(kYMediaTypeHeight, image.height);
    // A copy, because the pitch and the length below reshape the buffer while the picture must
    // stay as it is for later frames.
    std::vector<uint8_t> bytes = image.bgra;
    // With a pitch, row y starts at y * pitch. For width 8 and pitch 64 each row is 32 bytes of
    // pixels followed by 32 zero bytes.
    if (pitch) {
        type->setInt64Attribute(kYMediaTypePitch, pitch);
        bytes.assign(static_cast<size_t>(pitch) * image.height, 0);
        for (int32_t y = 0; y < image.height; ++y)
            std::memcpy(&bytes[static_cast<size_t>(y * pitch)], &image.bgra[static_cast<size_t>(y) * image.width * 4],
                        static_cast<size_t>(image.width) * 4);
    }
    // Applied after the pitch, so a test can cut the padded buffer at an exact byte: 8 rows at
    // pitch 64 make 512 bytes, and a length of 479 ends one byte before the last pixel does.
    if (length >= 0)
        bytes.resize(static_cast<size_t>(length));
    YSmartPtr<YMutableDictionary> attachments = YMutableDictionary::dictionary();
    // A null pointer and an empty list differ: null leaves the attachment out, an empty list
    // attaches one that holds no rectangles.
    if (rects) {
        YSmartPtr<YSampleInfoRects> info = YSampleInfoRects::rects();
        for (const YIntRect& r : *rects)
            info->dirtyRects()->append(r);
        attachments->setObjectForKey(info, YString::stringWithUTF8String("rects"));
    }
    return YMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 0, attachments, time);
}

std::vector<YIntRect> whole(const Image& image) {
    return {{0, 0, image.width, image.height}};
}

// An encoder with OpenCL turned off, so the expected bytes do not depend on a device being
// installed. A test of the OpenCL wish has to construct its encoder itself.
YSmartPtr<VKPYVSEncoder> encoder(int32_t level, int32_t mode = 0) {
    YSmartPtr<VKPYVSEncoder> e(new VKPYVSEncoder());
    e->setShouldUseOpenCL(false);
    // Mode first, then level. ModeSwitch shows that a change to mode 1 made at level 9 leaves the
    // factor at 8, so swapping these two calls could change what a test measures.
    e->setQualityMode(mode);
    e->setQualityLevel(level);
    return e;
}

// Encodes one frame; the stream bytes, or empty with *result set when nothing came out.
Bytes encode(VKPYVSEncoder* e, YMediaSample* sample, YResult* result = nullptr) {
    const YResult r = e->processSample(sample, 0);
    // A caller that passes result takes over the check of the return value; without it, anything
    // but 0 fails here. An empty return with result 0 is a valid outcome, as for a first frame
    // without rectangles.
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, 0);
    YSmartPtr<YMediaSample> out = e->takeSample();
    if (!out)
        return {};
    EXPECT_FALSE(e->takeSample()) << "an output sample is handed out once";
    return Bytes(out->buffer()->bytes(), out->buffer()->bytes() + out->buffer()->length());
}

// Reads fields most significant bit first.
struct BitReader {
    // A reference, so the bytes must outlive the reader. That is why the tests put encode()'s
    // return value in a named variable before they build a reader on it.
    const Bytes& bytes;
    size_t bit = 0;
    uint32_t read(int n) {
        uint32_t v = 0;
        // The position carries over between calls and across bytes. From 44 00, three reads of one
        // bit give 0, 1, 0, and a read of 6 then joins 00100 with the next byte's first 0 to
        // 001000, which is 8. Reading past the end throws through at().
        for (int i = 0; i < n; ++i, ++bit)
            v = v << 1 | ((bytes.at(bit / 8) >> (7 - bit % 8)) & 1);
        return v;
    }
};

// factor means something only when factorFlag is set, and width, height and budget only when
// region is true. Width and height are in pixels.
struct Header {
    uint32_t tables, factorFlag, reset, factor = 0;
    bool region = false;
    uint32_t width = 0, height = 0, budget = 0;
};

// The header and, when present, the region record; the reader stops at the first tile code.
Header parseHeader(BitReader& r) {
    Header h;
    h.tables = r.read(1);
    h.factorFlag = r.read(1);
    h.reset = r.read(1);
    EXPECT_EQ(h.tables, 0u);
    if (h.factorFlag)
        h.factor = r.read(6);
    // Two bits choose what follows: 0 is a region record, 2 ends the frame. A frame with nothing
    // to send has the end code right after its flags, so region stays false and no tile code may
    // be read.
    const uint32_t record = r.read(2);
    if (record == 2)
        return h;
    EXPECT_EQ(record, 0u);
    h.region = true;
    // The two 13-bit fields are the region's first tile column and row. These tests expect one
    // region that starts at the frame's corner, whatever rectangle was marked as changed.
    EXPECT_EQ(r.read(13), 0u);
    EXPECT_EQ(r.read(13), 0u);
    h.width = r.read(16);
    h.height = r.read(16);
    // Stored less one, so that 6 bits cover 1 to 64: the stored value 9 is a budget of 10, and 63
    // is 64.
    h.budget = r.read(6) + 1;
    return h;
}


// The viewer's side of the stream, as far as the encoder must keep it in step: it decodes every
// code with the default tables, enters every first pass into its own 50,000-entry cache, and holds
// each tile's colours or coefficients. Inconsistencies fail the test where they are read.
struct StreamModel {
    // What the viewer holds of one tile. sent counts the zigzag positions received, the same
    // number for all three components. linked is the cache position the tile was copied from, or
    // -1. A tile whose own first pass made an entry stays unlinked, so its later passes do not
    // update that entry.
    struct Tile {
        int32_t type = -1;  // -1 never sent, 0..4 simple, 7 DCT
        uint8_t payload[14] = {};
        int16_t coefficients[3][64] = {};
        int32_t sent = 0;
        int32_t linked = -1;
    };
    // An entry holds the first sent positions of a tile and may be short of 64: it keeps what its
    // first pass brought until an update pass extends it.
    struct Entry {
        int16_t coefficients[3][64];
        int32_t sent = 0;
        bool valid = false;
    };

    // Width and height are in pixels; across and down are in tiles and round up, so 124 x 94
    // pixels make 16 x 12 tiles.
    int32_t width, height, across, down;
    // Kept from frame to frame, since a header carries the factor only when its flag is set.
    int32_t factor = 0;
    std::vector<Tile> tiles;
    std::vector<Entry> entries = std::vector<Entry>(VKPYVSEncoder::kCacheEntries);
    // The position the next first pass is stored at. It has to move exactly as the encoder's own
    // count does, because type 8 codes name entries by position alone.
    int32_t next = 0;
    YVSTestDefaultTables tables;

    StreamModel(int32_t w, int32_t h) : width(w), height(h), across((w + 7) / 8), down((h + 7) / 8) {
        tiles.resize(static_cast<size_t>(across) * down);
    }
    // Feeds the table one bit at a time until a code matches. A negative result means no code
    // fits; the 0 returned then lets the caller carry on, with the failure already recorded.
    static int32_t symbol(BitReader& r, const YVSTestHuffmanTable& t) {
        const int32_t s = t.symbol([&r] { return r.read(1); });
        if (s >= 0)
            return s;
        ADD_FAILURE() << "no code at bit " << r.bit;
        return 0;
    }
    // Turns size bits into a signed value. A leading 1 means the value as read, a leading 0 a
    // negative one: with size 3, 101 is 5 and 010 is 2 - 8 + 1 = -5. Size 0 has no bits and has to
    // return early, as the shift by size - 1 would be negative.
    static int16_t extra(BitReader& r, int32_t size) {
        if (size == 0)
            return 0;
        const int32_t v = static_cast<int32_t>(r.read(size));
        return static_cast<int16_t>(v >> (size - 1) ? v : v - (1 << size) + 1);
    }
    // Reads one pass of a DCT tile: a first pass starts the tile afresh, a continuation adds the
    // next budget positions to what is there. The update bit says that the linked cache entry
    // grows with the tile. A continuation needs a DCT tile that is begun but not complete.
    void readPass(BitReader& r, Tile& t, int32_t budget) {
        const bool first = r.read(1), update = r.read(1);
        if (first) {
            std::memset(t.coefficients, 0, sizeof t.coefficients);
            t.sent = 0;
            t.linked = -1;
            t.type = 7;
        } else {
            ASSERT_EQ(t.type, 7) << "continuation of a tile that is not a DCT tile";
            ASSERT_TRUE(t.sent > 0 && t.sent < 64) << "continuation at " << t.sent;
        }
        // The pass covers positions from up to but not including end. With budget 10 a tile at 60
        // ends at 64, so the last pass may be shorter than the budget.
        const int32_t from = t.sent, end = std::min(from + budget, 64);
        // The components follow one another, each with its whole share of the pass. The first uses
        // table 0, the other two share table 1.
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t table = c == 0 ? 0 : 1;
            // Position 0 comes in the first pass only and is the value itself, not a difference
            // from a neighbouring tile; this is what lets a cached block be copied to a different
            // place.
            if (first)
                t.coefficients[c][0] = extra(r, symbol(r, tables.dc[table]));
            for (int32_t k = first ? 1 : from; k < end;) {
                const int32_t s = symbol(r, tables.ac[table]);
                // Symbol 0 ends this component's part: its remaining positions in the pass stay
                // zero. When the last position of the pass is coded, the loop ends by itself and
                // no such symbol is read.
                if (s == 0)
                    break;
                // The high four bits count the zeros to skip, the low four give the size of the
                // value. At k = 5, symbol 0x23 skips to position 7 and reads 3 bits, and the next
                // symbol applies from 8. 0xF0 skips 16 positions and has no value of its own.
                k += s == 0xF0 ? 16 : (s >> 4);
                if (s == 0xF0)
                    continue;
                ASSERT_LT(k, end) << "coefficient beyond the pass";
                // k runs in zigzag order while the block is stored in natural order, the order
                // expectExact() compares in.
                t.coefficients[c][YVSHuff::kZigZagToNatural[k]] = extra(r, s & 15);
                ++k;
            }
        }
        // Set once after all three components, because they share one count.
        t.sent = end;
        if (update) {
            ASSERT_FALSE(first) << "an update on a first pass";
            ASSERT_GE(t.linked, 0) << "an update of a tile without a link";
            Entry& e = entries[t.linked];
            // The pass brings only the positions from the tile's old count on. An entry at 2
            // cannot take a pass that starts at 4: positions 2 and 3 would be absent from it.
            ASSERT_GE(e.sent, from) << "the entry would get a gap";
            std::memcpy(e.coefficients, t.coefficients, sizeof e.coefficients);
            e.sent = end;
        } else if (first) {
            // A first pass is entered whether or not the encoder has its cache switched on, and
            // the oldest place is overwritten once the positions wrap round. Skipping one would
            // shift each later position against the encoder's.
            Entry& e = entries[next];
            std::memcpy(e.coefficients, t.coefficients, sizeof e.coefficients);
            e.sent = end;
            e.valid = true;
            next = (next + 1) % VKPYVSEncoder::kCacheEntries;
        }
    }
    // Applies one frame to the model. It handles any number of regions, up to the end code. A
    // failed ASSERT leaves this function in the middle of a frame, so the state is of no use
    // afterwards and the calling loop has to stop.
    void decode(const Bytes& bytes) {
        BitReader r{bytes};
        ASSERT_EQ(r.read(1), 0u);
        const bool factorFlag = r.read(1), reset = r.read(1);
        if (factorFlag)
            factor = static_cast<int32_t>(r.read(6));
        // A reset empties the cache and starts the positions at 0 again. The tiles keep what they
        // hold, since the picture on the screen does not change.
        if (reset) {
            for (Entry& e : entries)
                e.valid = false;
            next = 0;
        }
        // The loop ends on the code 2; the bytes that follow it are not read.
        for (uint32_t record; (record = r.read(2)) != 2;) {
            ASSERT_EQ(record, 0u);
            const int32_t tx0 = static_cast<int32_t>(r.read(13)), ty0 = static_cast<int32_t>(r.read(13));
            const int32_t w = static_cast<int32_t>(r.read(16)), h = static_cast<int32_t>(r.read(16));
            const int32_t budget = static_cast<int32_t>(r.read(6)) + 1;
            int64_t skip = 0;
            // The region's start is given in tiles but its size in pixels, so the size is rounded
            // up to cover tiles cut by the frame's edge.
            for (int32_t ty = ty0; ty < ty0 + (h + 7) / 8; ++ty) {
                for (int32_t tx = tx0; tx < tx0 + (w + 7) / 8; ++tx) {
                    // Skipped tiles keep their content. The count is declared outside both loops,
                    // so a run of skipped tiles carries on from the end of one row into the next.
                    if (skip > 0) {
                        --skip;
                        continue;
                    }
                    Tile& t = tiles[static_cast<size_t>(ty) * across + tx];
                    const uint32_t type = r.read(4);
                    // Payload bytes by type: none for black and white, 3 for one colour, 8 mask
                    // rows for black and white mixed, and two colours plus 8 mask rows (6 + 8 =
                    // 14) for type 4.
                    const int32_t sizes[5] = {0, 0, 3, 8, 14};
                    switch (type) {
                    case 0: case 1: case 2: case 3: case 4:
                        t.type = static_cast<int32_t>(type);
                        // A simple tile gives up its link, so that a later update or type 9 code
                        // cannot refer to an entry the tile no longer shows.
                        t.linked = -1;
                        for (int32_t i = 0; i < sizes[type]; ++i)
                            t.payload[i] = static_cast<uint8_t>(r.read(8));
                        break;
                    case 7:
                        readPass(r, t, budget);
                        // An ASSERT inside readPass() returns from that function only. Without
                        // this test the loop would go on reading at a bit position that no longer
                        // means anything.
                        if (testing::Test::HasFatalFailure())
                            return;
                        break;
                    case 8: {
                        const int32_t p = static_cast<int32_t>(r.read(16));
                        ASSERT_LT(p, VKPYVSEncoder::kCacheEntries);
                        ASSERT_TRUE(entries[p].valid) << "type 8 names an entry not entered since the reset";
                        // A hit copies the entry as it stands, including its count. The tile
                        // becomes an ordinary DCT tile of type 7, so an entry with 2 positions can
                        // be continued from position 2, and the link lets that pass update the
                        // entry.
                        std::memcpy(t.coefficients, entries[p].coefficients, sizeof t.coefficients);
                        t.sent = entries[p].sent;
                        t.linked = p;
                        t.type = 7;
                        break;
                    }
                    case 9:
                        ASSERT_GE(t.linked, 0) << "type 9 on a tile without a link";
                        // Type 9 brings a tile up to its linked entry after another tile's update
                        // has extended that entry. It carries no position, and it is only of use
                        // when the entry is ahead of the tile.
                        ASSERT_GT(entries[t.linked].sent, t.sent);
                        std::memcpy(t.coefficients, entries[t.linked].coefficients, sizeof t.coefficients);
                        t.sent = entries[t.linked].sent;
                        break;
                    case 10:
                        skip = r.read(16);
                        ASSERT_GT(skip, 0);
                        // The count includes the tile the code stands at: 1 skips just this one, 5
                        // leaves four more for the loop to pass over.
                        --skip;
                        break;
                    default:
                        FAIL() << "tile type " << type;
                    }
                }
            }
        }
    }
    // Every tile wholly inside the frame equals the image: simple tiles to the pixel, DCT tiles to
    // the coefficient of the transform at the current factor.
    void expectExact(const Image& image) {
        // Coefficients are compared after quantisation, so the tables must be built with the
        // factor the stream last carried.
        YVSQuantTables quant;
        quant.setQuantFactor(factor);
        int32_t wrong = 0;
        // Division without rounding up leaves out cut tiles: of the 16 x 12 tiles of a 124 x 94
        // frame, 15 x 11 are compared.
        for (int32_t ty = 0; ty < height / 8; ++ty) {
            for (int32_t tx = 0; tx < width / 8; ++tx) {
                const Tile& t = tiles[static_cast<size_t>(ty) * across + tx];
                const uint8_t* rows[8];
                for (int32_t y = 0; y < 8; ++y)
                    rows[y] = &image.bgra[(static_cast<size_t>(8 * ty + y) * width + 8 * tx) * 4];
                bool same = true;
                if (t.type == 7) {
                    int16_t blocks[3][64];
                    yvsTransformTile(YVSBlockKernels::select(), rows, 8, 8, quant, blocks);
                    // All 64 positions must have arrived. A tile still being refined counts as
                    // wrong even if what it holds is right, so this may be called only when the
                    // encoder has nothing pending.
                    same = t.sent == 64 && std::memcmp(blocks, t.coefficients, sizeof blocks) == 0;
                } else if (t.type >= 0) {
                    for (int32_t y = 0; y < 8; ++y)
                        for (int32_t x = 0; x < 8; ++x) {
                            const uint8_t* px = rows[y] + 4 * x;
                            // The picture is stored blue first; the colours in the stream come red
                            // first.
                            const uint32_t rgb = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
                            // The lowest bit of a mask byte is the leftmost pixel. The mask starts
                            // at byte 0 for type 3 and after the two colours, at byte 6, for type
                            // 4. For the other types the bit is computed but not used.
                            const bool bit = (t.payload[t.type == 3 ? y : 6 + y] >> x) & 1;
                            // In type 4 a mask bit of 0 picks the first colour and 1 the second.
                            // The pointer is null for types 0, 1 and 3, which take a branch below
                            // that does not read it.
                            const uint8_t* c = t.type == 2 ? t.payload : t.type == 4 ? t.payload + (bit ? 3 : 0) : nullptr;
                            const uint32_t want = t.type == 0 ? 0 : t.type == 1 ? 0xFFFFFF
                                                : t.type == 3 ? (bit ? 0xFFFFFF : 0)
                                                              : uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
                            same = same && rgb == want;
                        }
                } else {
                    same = false;
                }
                wrong += !same;
            }
        }
        EXPECT_EQ(wrong, 0) << "tiles that differ from the image";
    }
};

// Pins whole frames, so any change to the bit layout shows here. In the red frame 44 00 holds the
// flags 0, 1, 0 and factor 8, then come the region with 8 x 8 pixels and budget 10, tile code 2,
// FF 00 00 and the end code. After the byte with the last bits, three zero bytes close the frame.
TEST(VKPYVSEncoderTest, ExampleFramesByteForByte) {
    Image red(8, 8, 0xFF0000);
    YSmartPtr<VKPYVSEncoder> e = encoder(5);
    std::vector<YIntRect> all = whole(red);
    EXPECT_EQ(encode(e, frameSample(red, &all, 0)), hex("44 00 00 00 00 00 40 00 41 25 FE 00 01 00 00 00 00"));

    Image gradient(8, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            gradient.set(x, y, static_cast<uint32_t>(32 * x) << 16 | static_cast<uint32_t>(32 * y) << 8 | 128);
    e = encoder(9);
    EXPECT_EQ(encode(e, frameSample(gradient, &all, 0)),
              hex("44 00 00 00 00 00 40 00 47 EF 51 D0 BE 1D FD CF DD FE 95 D1 8B CD 7C C5 C3 F9 DE DA 90 00 00 00"));
    // Level 9 gives a budget of 64, so a single pass sends the whole tile and nothing is left to
    // refine.
    EXPECT_FALSE(e->frameChanged());
}

// Creates the encoder by its type name, as a program would that knows only the class factory, and
// asks the object for each interface it must offer. The last query returns a plain pointer into
// that object, which therefore has to stay in scope.
TEST(VKPYVSEncoderTest, RegisteredAsVideoEncoder) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    EXPECT_GE(factory->countImplementations(true, YVideoEncoder_statics::typeNameVal), 1);
    YSmartPtr<YObject> object = factory->createInstance(true, VKPYVSEncoder_statics::typeNameVal, 0);
    ASSERT_TRUE(object);
    EXPECT_TRUE(yQuery<YVideoEncoder>(object.get()));
    EXPECT_TRUE(yQuery<MEncoderQualityControl>(object.get()));
    EXPECT_TRUE(yQuery<MVKPEncoderFrameInfo>(object.get()));
    EXPECT_TRUE(yQuery<MVKPEncoderQualityMode>(object.get()));
    auto* openCL = yQuery<MVKPEncoderOpenCL>(object.get());
    ASSERT_TRUE(openCL);
    EXPECT_EQ(openCL->preferredInputSubtype(), kYMediaTypeRGBA);
}

// In mode 0 the rows fit (quality - 0.5) * 20 held within 0 and 9: 0.7 gives 4, and 1.0 would give
// 10 but stops at 9. In mode 1 both rows give level 9 and factor 1.
TEST(VKPYVSEncoderTest, QualityToLevel) {
    struct Row {
        double quality;
        int32_t mode;
        int32_t level;
        int32_t factor;
    };
    const Row rows[] = {
        {0.0, 0, 0, 8}, {0.5, 0, 0, 8}, {0.55, 0, 1, 8}, {0.7, 0, 4, 8},
        {0.95, 0, 9, 8}, {1.0, 0, 9, 8}, {0.0, 1, 9, 1}, {0.6, 1, 9, 1},
    };
    Image image(8, 8, 0x102030);
    std::vector<YIntRect> all = whole(image);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "quality " << row.quality << " mode " << row.mode);
        YSmartPtr<VKPYVSEncoder> e = encoder(5, row.mode);
        // Before the first frame quality() reports 0 although level 5 is already set, so the other
        // values are read after a frame. It does not return what was set either: 0.7 becomes level
        // 4 and reads back as 0.4.
        EXPECT_EQ(e->quality(), 0.0);
        e->setQuality(row.quality);
        encode(e, frameSample(image, &all, 0));
        EXPECT_EQ(e->qualityLevel(), row.level);
        EXPECT_DOUBLE_EQ(e->quality(), row.level / 10.0);
        EXPECT_EQ(e->quantFactor(), row.factor);
    }
}

// Frames the encoder refuses without reading their pixels; none gives output, and the encoder
// takes a good frame afterwards.
TEST(VKPYVSEncoderTest, RefusedFrames) {
    struct Row {
        const char* name;
        int32_t width, height;
        int64_t pitch, length;  // length -1: whole buffer
    };
    const Row rows[] = {
        {"width 0", 0, 8, 0, -1},
        {"height 0", 8, 0, 0, -1},
        {"width above 16 bits", 65536, 1, 0, -1},
        {"height above 16 bits", 1, 65536, 0, -1},
        {"size other than the first frame's", 16, 8, 0, -1},
        {"buffer one byte short", 8, 8, 64, 64 * 7 + 32 - 1},
        {"pitch below a row", 8, 8, 16, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPYVSEncoder> e = encoder(9);
        Image first(8, 8, 0xFFFFFF);
        std::vector<YIntRect> all = whole(first);
        // The row's name decides whether a good frame goes in first, so rewording that row would
        // change what it tests. The other rows start with a fresh encoder, whose frame size is not
        // yet fixed.
        if (std::string(row.name).find("first frame") != std::string::npos)
            encode(e, frameSample(first, &all, 0));
        Image image(row.width, row.height, 0);
        std::vector<YIntRect> rects = whole(image);
        YResult r = 0;
        EXPECT_TRUE(encode(e, frameSample(image, &rects, 1, row.pitch, row.length), &r).empty());
        EXPECT_EQ(r, -1);
        // An 8 x 8 frame must still be accepted, so a refused frame may not fix its own size as
        // the stream's.
        EXPECT_FALSE(encode(e, frameSample(first, &all, 2)).empty());
    }
    // The shortest buffer a pitch allows: the last row needs only its pixels.
    YSmartPtr<VKPYVSEncoder> e = encoder(9);
    // Seven full rows of 64 bytes and 32 bytes of pixels make 480; the row above with 479 is
    // refused.
    Image image(8, 8, 0x00FF00);
    std::vector<YIntRect> all = whole(image);
    EXPECT_FALSE(encode(e, frameSample(image, &all, 0, 64, 64 * 7 + 32)).empty());
}

TEST(VKPYVSEncoderTest, OpenCLWishFailsFirstFrameThenRunsOnTheProcessor) {
    // No OpenCL platform: an empty vendor directory hides the installed ones from the loader
    // (nothing in this binary has asked it for platforms before).
    static char emptyVendors[] = "/tmp/wt-yvs-no-vendors-XXXXXX";
    ASSERT_NE(mkdtemp(emptyVendors), nullptr);
    setenv("OCL_ICD_VENDORS", emptyVendors, 1);
    // Built directly, since encoder() would turn the OpenCL wish off before the first frame.
    YSmartPtr<VKPYVSEncoder> e(new VKPYVSEncoder());
    Image image(16, 16, 0xFF0000);
    std::vector<YIntRect> all = whole(image);
    YResult r = 0;
    EXPECT_TRUE(encode(e, frameSample(image, &all, 0), &r).empty());
    EXPECT_EQ(r, YVSResultOpenCLFailed);

    YSmartPtr<YMediaSample> sample = frameSample(image, &all, 0.1);
    // Not through encode(), which returns only the bytes: the attachment and the time of the
    // output sample are needed further down.
    ASSERT_EQ(e->processSample(sample, 0), 0);
    YSmartPtr<YMediaSample> out = e->takeSample();
    ASSERT_TRUE(out);
    Bytes bytes(out->buffer()->bytes(), out->buffer()->bytes() + out->buffer()->length());
    BitReader reader{bytes};
    const Header h = parseHeader(reader);
    EXPECT_EQ(h.factor, 8u) << "the first frame output still carries the factor";
    EXPECT_TRUE(h.region);
    YSmartPtr<YString> info = yQuery<YString>(out->attachment(YString::stringWithUTF8String("debugInfo")).get());
    ASSERT_TRUE(info);
    // The text still lists +OPENCL although setting up the device failed one frame earlier. The
    // SSE2 line ties this expectation to a build and machine that use those kernels.
    EXPECT_STREQ(info->UTF8String(),
                 "QMode: 0\nQLevel: 5\nQFactor: 8\n[Cache]\nOptimizations: SSE2\n+CACHE\n+CACHE_DISABLING\n+OPENCL\n"
                 "+CHECK_DIRTY");
    EXPECT_DOUBLE_EQ(out->time(), 0.1);
    rmdir(emptyVendors);
}

TEST(VKPYVSEncoderTest, FirstFrames) {
    YSmartPtr<VKPYVSEncoder> e = encoder(9);
    Image image(16, 8, 0xFF0000);
    // A first frame without the attachment gives neither output nor an error, and it leaves the
    // encoder as if no frame had come.
    EXPECT_TRUE(encode(e, frameSample(image, nullptr, 0)).empty());
    EXPECT_FALSE(e->frameChanged());
    EXPECT_EQ(e->quality(), 0.0) << "still uninitialised";

    // Only the tile under the rectangle is coded; the other one is skipped.
    std::vector<YIntRect> left = {{0, 0, 8, 8}};
    Bytes bytes = encode(e, frameSample(image, &left, 0));
    BitReader r{bytes};
    const Header h = parseHeader(r);
    // The region spans the frame, not the rectangle. Tile 0 is a solid colour, and tile 1 is
    // passed over with code 10 and a count of 1.
    EXPECT_EQ(h.width, 16u);
    EXPECT_EQ(h.height, 8u);
    EXPECT_EQ(r.read(4), 2u);
    EXPECT_EQ(r.read(24), 0xFF0000u);
    EXPECT_EQ(r.read(4), 10u);
    EXPECT_EQ(r.read(16), 1u);
    EXPECT_EQ(r.read(2), 2u);
}

// The expected budgets fit base * all tiles / pending tiles, held within 1 and 64, with base 2 at
// level 0 and 10 at level 5. The frame has 240 x 135 = 32,400 tiles; the quarter marks 8,100 of
// them, which gives 10 * 4 = 40. The fewer tiles wait, the more of each is sent at once.
TEST(VKPYVSEncoderTest, BudgetFollowsThePendingArea) {
    struct Row {
        const char* name;
        int32_t level;
        YIntRect rect;
        uint32_t budget;
    };
    // The last row shows the clipping: inside the frame the rectangle touches 3 x 2 tiles, which
    // gives the cap of 64. Counted as far as it reaches, it would be 63 x 64 tiles and a budget of
    // only 16.
    const Row rows[] = {
        {"one tile at level 0", 0, {8, 8, 8, 8}, 64},
        {"every tile at level 0", 0, {0, 0, 1920, 1080}, 2},
        {"a quarter at level 5", 5, {0, 0, 480, 1080}, 40},
        {"rectangle reaching past the frame is clipped", 0, {1900, 1070, 500, 500}, 64},
    };
    Image image(1920, 1080, 0x336699);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPYVSEncoder> e = encoder(row.level);
        std::vector<YIntRect> rects = {row.rect};
        Bytes bytes = encode(e, frameSample(image, &rects, 0));
        BitReader r{bytes};
        EXPECT_EQ(parseHeader(r).budget, row.budget);
    }
    EXPECT_EQ(VKPYVSEncoder::frameBudget(32400, 1, 2), 64);
    EXPECT_EQ(VKPYVSEncoder::frameBudget(32400, 32400, 2), 2);
    // The quotient rounds down to 0 here and is raised to 1, as a pass without positions would
    // never finish a tile.
    EXPECT_EQ(VKPYVSEncoder::frameBudget(100, 1000000, 2), 1);
}

TEST(VKPYVSEncoderTest, TileClassification) {
    struct Row {
        const char* name;
        int32_t width, height;
        std::vector<std::pair<uint32_t, uint32_t>> pixels;  // (index, rgb) over a background
        uint32_t background;
        uint32_t type;
        std::string payload;  // hex of the following fields
    };
    // A pixel index counts along the rows. In an 8-wide tile, 9 is x 1, y 1, so mask row 1 is 02,
    // or FD when that pixel is the black one on white. Index 63 is x 7, y 7 and sets 80 in the
    // last row.
    const Row rows[] = {
        {"black", 8, 8, {}, 0x000000, 0, ""},
        {"white, partial", 5, 3, {}, 0xFFFFFF, 1, ""},
        {"solid colour", 8, 8, {}, 0x102030, 2, "10 20 30"},
        {"black and white, black first", 8, 8, {{9, 0xFFFFFF}}, 0x000000, 3, "00 02 00 00 00 00 00 00"},
        {"black and white, white first: 1 is white", 8, 8, {{9, 0x000000}}, 0xFFFFFF, 3, "FF FD FF FF FF FF FF FF"},
        {"black and white, partial: outside bits inverted too", 3, 2, {{1, 0x000000}}, 0xFFFFFF, 3,
         "FD FF FF FF FF FF FF FF"},
        {"black and dark grey", 8, 8, {{63, 0x404040}}, 0x000000, 4, "00 00 00 40 40 40 00 00 00 00 00 00 00 80"},
        {"three colours", 8, 8, {{1, 0xFF0000}, {2, 0x00FF00}}, 0x0000FF, 7, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Image image(row.width, row.height, row.background);
        for (auto [index, rgb] : row.pixels)
            image.set(static_cast<int32_t>(index % row.width), static_cast<int32_t>(index / row.width), rgb);
        YSmartPtr<VKPYVSEncoder> e = encoder(9);
        std::vector<YIntRect> all = whole(image);
        Bytes bytes = encode(e, frameSample(image, &all, 0));
        BitReader r{bytes};
        parseHeader(r);
        EXPECT_EQ(r.read(4), row.type);
        for (uint8_t expected : hex(row.payload))
            EXPECT_EQ(r.read(8), expected);
        // One tile fills the frame, so the end code must follow a simple tile's payload at once.
        // For type 7 the coefficients come first, and they are not read here.
        if (row.type != 7) {
            EXPECT_EQ(r.read(2), 2u);
        }
    }
}

// The screens A, B, A through one 8x8 tile: the return to A names the cache entry of the first.
TEST(VKPYVSEncoderTest, CacheHits) {
    Image a(8, 8), b(8, 8);
    a.noise(1);
    b.noise(2);
    std::vector<YIntRect> all = whole(a);
    struct Row {
        const char* name;
        int32_t level;
        bool doneAfterHit;
    };
    const Row rows[] = {
        {"entry with all 64 positions: done at once", 9, true},
        {"entry with 2 positions at budget 2: an update pass follows", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPYVSEncoder> e = encoder(row.level);
        // Screen A enters position 0 and B position 1. How full the entries are follows from the
        // budget: 64 positions at level 9, 2 at level 0.
        encode(e, frameSample(a, &all, 0));
        encode(e, frameSample(b, &all, 0.1));
        Bytes bytes = encode(e, frameSample(a, &all, 0.2));
        BitReader r{bytes};
        parseHeader(r);
        EXPECT_EQ(r.read(4), 8u);
        EXPECT_EQ(r.read(16), 0u) << "the position of the first screen's entry";
        EXPECT_EQ(r.read(2), 2u);
        EXPECT_EQ(e->frameChanged(), !row.doneAfterHit);
        if (row.doneAfterHit)
            continue;
        // No rectangles, so the only thing to send is the rest of the tile. It is linked to entry
        // 0, hence the update bit; a tile refined from its own first pass would have 0 there.
        bytes = encode(e, frameSample(a, nullptr, 0.3));
        BitReader next{bytes};
        EXPECT_EQ(parseHeader(next).budget, 2u);
        EXPECT_EQ(next.read(4), 7u);
        EXPECT_EQ(next.read(1), 0u) << "continuation";
        EXPECT_EQ(next.read(1), 1u) << "update of the entry";
    }
}

// Equal coefficients in different buckets are different entries: a lookup finds only the entries
// of its tile's bucket. Tiles 0 and 1 differ in one red byte, not in their coefficients;
// tile 2 repeats tile 1 and tile 3 repeats tile 0. At level 9 (classified while written) and 0.
TEST(VKPYVSEncoderTest, CacheHitsStayWithinTheBucket) {
    Image image(32, 8);
    for (int32_t t = 0; t < 4; ++t)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                image.set(8 * t + x, y,
                          static_cast<uint32_t>(32 * x) << 16 | static_cast<uint32_t>(32 * y) << 8 | 128);
    // Red 1 instead of 0 in the first pixel: a of the Adler-32 sums one up, b 64 up.
    image.set(8, 0, 1u << 16 | 128);
    // Tile 2 gets the same changed byte as tile 1, while tile 3 is left equal to tile 0. Hits are
    // thus expected at position 1 for tile 2 and position 0 for tile 3.
    image.set(16, 0, 1u << 16 | 128);
    std::vector<YIntRect> all = whole(image);
    for (int32_t level : {9, 0}) {
        SCOPED_TRACE(level);
        YSmartPtr<VKPYVSEncoder> e = encoder(level);
        encode(e, frameSample(image, &all, 0));
        const YVSTileState& first = e->tileState(0, 0);
        ASSERT_EQ(
            std::memcmp(first.payload.blocks, e->tileState(1, 0).payload.blocks, sizeof first.payload.blocks),
            0)
            << "the tiles' coefficients are equal";
        // The two halves of the hash combined by exclusive or: 0x00410002 falls into bucket 0x43.
        // The test rests on the two buckets being different, so this is asserted and not assumed,
        // and the fold must stay the same as the one the encoder uses.
        auto bucketOf = [](uint32_t hash) { return (hash ^ (hash >> 16)) & 0xFFFF; };
        ASSERT_NE(bucketOf(first.hash), bucketOf(e->tileState(1, 0).hash));
        EXPECT_EQ(e->tileState(0, 0).type, 7);
        EXPECT_EQ(e->tileState(1, 0).type, 7) << "entered, not found in the other bucket";
        EXPECT_EQ(e->tileState(2, 0).type, 8);
        EXPECT_EQ(e->tileState(2, 0).cachePosition, 1);
        EXPECT_EQ(e->tileState(3, 0).type, 8);
        EXPECT_EQ(e->tileState(3, 0).cachePosition, 0);
    }
}

TEST(VKPYVSEncoderTest, ReturnToAScreenCostsAtMostThreeBytesATile) {
    Image a(256, 128), b(256, 128);
    a.noise(3);
    b.noise(4);
    std::vector<YIntRect> all = whole(a);
    YSmartPtr<VKPYVSEncoder> e = encoder(9);
    encode(e, frameSample(a, &all, 0));
    encode(e, frameSample(b, &all, 0.1));
    const Bytes back = encode(e, frameSample(a, &all, 0.2));
    // The frame has 32 x 16 = 512 tiles. A hit takes 4 bits of type and 16 of position, 1,280
    // bytes for them all, so the limit of 1,536 leaves room for the header and the end but not for
    // tiles sent again.
    EXPECT_LE(back.size(), 3u * 32 * 16);
    EXPECT_FALSE(e->frameChanged());
    EXPECT_TRUE(e->isCacheOn());
}

// A frame is bad when it has hits and its misses are above half of them: 10 and 6 is bad, 10 and 5
// is good. The time counts from the first bad frame, and both limits are strict: exactly one
// second keeps the cache on, exactly five keep it off.
TEST(VKPYVSEncoderTest, CachePolicyFollowsSampleTimes) {
    struct Step {
        uint32_t hits, misses;
        double time;
        bool on, reset;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"off at the first bad frame later than a second",
         {{10, 6, 10.0, true, false}, {10, 6, 10.5, true, false}, {10, 6, 11.0, true, false},
          {10, 6, 11.01, false, false}}},
        {"a good frame in between restarts the count",
         {{10, 6, 10.0, true, false}, {10, 5, 10.6, true, false}, {10, 6, 10.8, true, false},
          {10, 6, 11.5, true, false}, {10, 6, 11.9, false, false}}},
        {"frames without hits or without misses change nothing",
         {{10, 6, 10.0, true, false}, {0, 100, 10.5, true, false}, {50, 0, 10.7, true, false},
          {10, 6, 11.2, false, false}}},
        {"back on with a reset five seconds after switching off",
         {{10, 6, 10.0, true, false}, {10, 6, 11.5, false, false}, {10, 6, 16.5, false, false},
          {0, 0, 16.51, true, true}, {10, 6, 16.6, true, false}}},
        {"misses alone never switch the cache off", {{0, 100, 10.0, true, false}, {0, 100, 20.0, true, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One policy for the whole row, as each step depends on the times the earlier ones left
        // behind.
        YVSCachePolicy policy;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.time);
            EXPECT_EQ(policy.afterFrame(step.hits, step.misses, step.time), step.reset);
            EXPECT_EQ(policy.on, step.on);
        }
    }
}

// Three tiles A B A, then B C D a second and a half later: misses above half the hits twice, so the
// cache goes off with tile 0 linked to B's entry. While off, that tile refines as an ordinary DCT
// tile; five seconds later the cache comes back and the next header carries the reset.
TEST(VKPYVSEncoderTest, CacheSwitchedOffWhileLinkedTilesRefine) {
    Image tiles[4] = {Image(8, 8), Image(8, 8), Image(8, 8), Image(8, 8)};
    for (uint32_t i = 0; i < 4; ++i)
        tiles[i].noise(20 + i);
    auto screen = [&](int a, int b, int c) {
        Image image(24, 8);
        const int which[3] = {a, b, c};
        for (int t = 0; t < 3; ++t)
            for (int y = 0; y < 8; ++y)
                std::memcpy(&image.bgra[static_cast<size_t>(y * 24 + 8 * t) * 4], &tiles[which[t]].bgra[static_cast<size_t>(y * 8) * 4], 32);
        return image;
    };
    // Level 0 with all three tiles pending sends two positions a frame, so the tiles are still
    // being refined throughout the frames of this test.
    YSmartPtr<VKPYVSEncoder> e = encoder(0);
    Image first = screen(0, 1, 0), second = screen(1, 2, 3);
    std::vector<YIntRect> all = whole(first);
    encode(e, frameSample(first, &all, 10.0));
    EXPECT_TRUE(e->isCacheOn());
    // The policy acts after a frame is written: this one still codes tile 0 as a cache hit, and
    // the cache is off when the call returns. Both frames have one hit and two misses, 1.5 seconds
    // apart.
    Bytes bytes = encode(e, frameSample(second, &all, 11.5));
    EXPECT_FALSE(e->isCacheOn());
    BitReader linked{bytes};
    parseHeader(linked);
    EXPECT_EQ(linked.read(4), 8u);
    EXPECT_EQ(linked.read(16), 1u) << "B's entry";

    bytes = encode(e, frameSample(second, nullptr, 11.6));
    BitReader off{bytes};
    parseHeader(off);
    EXPECT_EQ(off.read(4), 7u);
    EXPECT_EQ(off.read(1), 0u);
    EXPECT_EQ(off.read(1), 0u) << "no update of an entry while the cache is off";
    EXPECT_TRUE(e->frameChanged());

    // This frame is 5.1 seconds after the switch-off. It brings the cache back only once it is
    // written, so the reset flag can go out no earlier than in the next header.
    encode(e, frameSample(second, nullptr, 16.6));
    EXPECT_TRUE(e->isCacheOn());
    bytes = encode(e, frameSample(second, nullptr, 16.7));
    BitReader on{bytes};
    EXPECT_EQ(parseHeader(on).reset, 1u);
    bytes = encode(e, frameSample(second, nullptr, 16.8));
    BitReader later{bytes};
    EXPECT_EQ(parseHeader(later).reset, 0u);
}

TEST(VKPYVSEncoderTest, ModeSwitch) {
    Image image(64, 32);
    image.noise(5);
    std::vector<YIntRect> all = whole(image);

    // Below level 9 the factor drops to 1: the next frame carries the factor and a cache reset and
    // sends every tile again.
    YSmartPtr<VKPYVSEncoder> e = encoder(9);
    e->setQualityLevel(3);
    encode(e, frameSample(image, &all, 0));
    e->setQualityMode(1);
    EXPECT_EQ(e->quantFactor(), 1);
    // No rectangle is marked, so it is the new factor alone that makes the tiles go out again:
    // coefficients made with factor 8 do not fit tables for factor 1.
    Bytes bytes = encode(e, frameSample(image, nullptr, 0.1));
    BitReader r{bytes};
    Header h = parseHeader(r);
    EXPECT_EQ(h.factorFlag, 1u);
    EXPECT_EQ(h.factor, 1u);
    EXPECT_EQ(h.reset, 1u);
    EXPECT_EQ(r.read(4), 7u);
    EXPECT_EQ(r.read(1), 1u) << "a first pass again";
    // The flags go out once.
    bytes = encode(e, frameSample(image, nullptr, 0.2));
    BitReader again{bytes};
    h = parseHeader(again);
    EXPECT_EQ(h.factorFlag, 0u);
    EXPECT_EQ(h.reset, 0u);

    // At level 9 the switch changes nothing.
    e = encoder(9);
    encode(e, frameSample(image, &all, 0));
    e->setQualityMode(1);
    EXPECT_EQ(e->quantFactor(), 8);
    // A frame with nothing to send: 10 is three flags of 0 and the end code 2, padded to a byte
    // and followed by three zero bytes.
    EXPECT_EQ(encode(e, frameSample(image, nullptr, 0.1)), hex("10 00 00 00"));
}

TEST(VKPYVSEncoderTest, RectanglesOverUnchangedPixelsWriteOnlyRefinements) {
    Image image(64, 64);
    image.noise(6);
    std::vector<YIntRect> all = whole(image);
    YSmartPtr<VKPYVSEncoder> e = encoder(9);
    encode(e, frameSample(image, &all, 0));
    // The whole frame is marked as changed, but its pixels are the same and all tiles were
    // complete, so the encoder must see that there is nothing to send.
    EXPECT_EQ(encode(e, frameSample(image, &all, 0.1)), hex("10 00 00 00"));

    // At level 0 the same frame continues the passes only: no first pass, no cache position.
    e = encoder(0);
    encode(e, frameSample(image, &all, 0));
    Bytes bytes = encode(e, frameSample(image, &all, 0.1));
    BitReader r{bytes};
    parseHeader(r);
    EXPECT_EQ(r.read(4), 7u);
    // Neither bit is set: the marked but unchanged tile goes on from its old position, and as it
    // made its own entry it has no link to update.
    EXPECT_EQ(r.read(1), 0u);
    EXPECT_EQ(r.read(1), 0u);
}

TEST(VKPYVSEncoderTest, RefinementEndsWithFrameChangedFalse) {
    Image image(64, 64);
    image.noise(7);
    std::vector<YIntRect> all = whole(image);
    YSmartPtr<VKPYVSEncoder> e = encoder(0);
    encode(e, frameSample(image, &all, 0));
    int32_t frames = 0;
    // The bound of 100 stops the loop if the encoder keeps reporting a change. A frame without
    // tiles is 4 bytes long, so a longer one must have carried a pass.
    while (e->frameChanged() && frames < 100) {
        Bytes bytes = encode(e, frameSample(image, nullptr, 0.1 * ++frames));
        EXPECT_GT(bytes.size(), 4u);
    }
    // Every tile pends until the last pass, so the budget stays 2: 32 passes in all.
    EXPECT_EQ(frames, 31);
    EXPECT_EQ(encode(e, frameSample(image, nullptr, 10)), hex("10 00 00 00"));
}

// Random content, rectangles, levels and times over many frames: every frame encodes, the cache
// fills and switches off and on, the mode changes mid-refinement; under AddressSanitizer nothing leaks.
TEST(VKPYVSEncoderTest, ThousandFrames) {
    // The fixed seed makes each run draw the same session, so a failing frame number can be
    // reached again. Adding or moving a draw changes all that follow.
    std::mt19937 rng(8);
    Image image(128, 96);
    image.noise(9);
    YSmartPtr<VKPYVSEncoder> e = encoder(4);
    std::vector<YIntRect> all = whole(image);
    encode(e, frameSample(image, &all, 0));
    for (int32_t frame = 1; frame <= 1000; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<YIntRect> rects;
        const int32_t count = static_cast<int32_t>(rng() % 4);
        for (int32_t i = 0; i < count; ++i) {
            // x runs from -6 to 133 and y from -4 to 95, and a width or height may be 0. The
            // encoder thus gets rectangles that hang over an edge, lie outside the frame or are
            // empty; only the drawing is clipped.
            const int32_t x = static_cast<int32_t>(rng() % 140) - 6, y = static_cast<int32_t>(rng() % 100) - 4;
            const int32_t w = static_cast<int32_t>(rng() % 64), h = static_cast<int32_t>(rng() % 64);
            rects.push_back({x, y, w, h});
            switch (rng() % 3) {
            case 0: {
                Image patch(128, 96);
                patch.noise(rng());
                for (int32_t j = std::max(y, 0); j < std::min(y + h, 96); ++j)
                    std::memcpy(&image.bgra[(j * 128 + std::max(x, 0)) * 4], &patch.bgra[(j * 128 + std::max(x, 0)) * 4],
                                static_cast<size_t>(std::max(0, std::min(x + w, 128) - std::max(x, 0))) * 4);
                break;
            }
            case 1:
                image.fill(std::max(x, 0), std::max(y, 0), std::max(0, std::min(x + w, 128) - std::max(x, 0)),
                           std::max(0, std::min(y + h, 96) - std::max(y, 0)), rng() & 0xFFFFFF);
                break;
            // The rectangle stays in the list though nothing was drawn, which tests a false report
            // of change.
            default:
                break;  // unchanged pixels
            }
        }
        if (frame % 97 == 0)
            e->setQualityLevel(static_cast<int32_t>(rng() % 10));
        if (frame == 500)
            e->setQualityMode(1);
        // Even a frame without rectangles or pending tiles must give output here, namely the 4
        // bytes of an empty frame.
        EXPECT_FALSE(encode(e, frameSample(image, count ? &rects : nullptr, 0.05 * frame)).empty());
    }
}

}  // namespace

namespace {

// A scripted session through the viewer's model: patches drawn from a small pool (so frames mix
// cache hits and misses, and the cache goes off and on by the sample times), solid fills, returns
// to earlier screens, level and mode changes. Whenever the encoder has nothing left to send, the
// model must hold exactly the current image.
TEST(VKPYVSEncoderTest, StreamKeepsTheViewerExact) {
    // Neither side is a multiple of 8, so the right column and the bottom row are cut tiles. The
    // model decodes them, though expectExact() does not compare them.
    const int32_t w = 124, h = 94;
    std::mt19937 rng(11);
    std::vector<Image> pool;
    for (uint32_t i = 0; i < 3; ++i) {
        pool.emplace_back(w, h);
        pool.back().noise(30 + i);
    }
    Image image = pool[0];
    YSmartPtr<VKPYVSEncoder> e = encoder(2);
    // The model sees this stream from its first frame on. A fresh model could not join later, as
    // it would lack the factor, the cache entries and the tiles already begun.
    StreamModel model(w, h);
    std::vector<YIntRect> all = whole(image);
    model.decode(encode(e, frameSample(image, &all, 0.05)));
    int32_t exactChecks = 0;
    bool sawCacheOff = false;
    // Stops at the first fatal failure: once the model is out of step, all later messages would
    // only repeat it.
    for (int32_t frame = 1; frame <= 600 && !HasFatalFailure(); ++frame) {
        SCOPED_TRACE(frame);
        std::vector<YIntRect> rects;
        if (rng() % 3 != 0) {
            const int32_t x = 8 * static_cast<int32_t>(rng() % 14), y = 8 * static_cast<int32_t>(rng() % 10);
            const int32_t rw = 8 * static_cast<int32_t>(1 + rng() % 6), rh = 8 * static_cast<int32_t>(1 + rng() % 6);
            const Image& from = pool[rng() % pool.size()];
            const bool solid = rng() % 4 == 0;
            const uint32_t colour = rng() & 0xFFFFFF;
            for (int32_t j = y; j < std::min(y + rh, h); ++j)
                for (int32_t i = x; i < std::min(x + rw, w); ++i)
                    if (solid)
                        image.set(i, j, colour);
                    else
                        std::memcpy(&image.bgra[(static_cast<size_t>(j) * w + i) * 4], &from.bgra[(static_cast<size_t>(j) * w + i) * 4], 4);
            // The rectangle is passed on unclipped and may reach past the right or bottom edge,
            // while the drawing above stops there.
            rects.push_back({x, y, rw, rh});
        }
        // Forty frames 0.05 seconds apart last 2 seconds, longer than the one second of bad frames
        // that switches the cache off. Two hits and two misses count as bad, because 2 is above
        // half of 2.
        if (frame >= 200 && frame < 240) {
            // Two new tiles, each drawn twice: one miss and one hit apiece, above half the hits.
            for (int32_t k = 0; k < 2; ++k) {
                Image tile(8, 8);
                tile.noise(rng());
                for (int32_t copy = 0; copy < 2; ++copy) {
                    // At most 14 * 8 + 8 = 120 across and 88 down, so each copy covers a whole
                    // tile. A cut tile would have other coefficients and give no hit.
                    const int32_t x = 8 * static_cast<int32_t>(rng() % 15), y = 8 * static_cast<int32_t>(rng() % 11);
                    for (int32_t j = 0; j < 8; ++j)
                        std::memcpy(&image.bgra[(static_cast<size_t>(y + j) * w + x) * 4], &tile.bgra[static_cast<size_t>(j) * 32], 32);
                    rects.push_back({x, y, 8, 8});
                }
            }
        }
        if (frame % 150 == 0) {
            image = pool[rng() % pool.size()];
            rects = whole(image);
        }
        if (frame % 111 == 0)
            e->setQualityLevel(static_cast<int32_t>(rng() % 10));
        if (frame == 400)
            e->setQualityMode(1);
        // Times must go on rising, since the cache policy measures its seconds by them. The first
        // frame used 0.05, frame 1 has 0.10, and the closing frames start at 40, after the 30.05
        // of frame 600.
        model.decode(encode(e, frameSample(image, rects.empty() ? nullptr : &rects, 0.05 * (frame + 1))));
        sawCacheOff = sawCacheOff || !e->isCacheOn();
        // Only now can the picture be compared; while passes are pending, DCT tiles hold just part
        // of their coefficients.
        if (!e->frameChanged()) {
            model.expectExact(image);
            ++exactChecks;
        }
    }
    // Lets the refinement run out after the last change. Even at one position a frame a tile needs
    // 64 passes, so 70 frames are enough for it and still bound the loop.
    for (int32_t frame = 0; frame < 70 && e->frameChanged(); ++frame)
        model.decode(encode(e, frameSample(image, nullptr, 40 + 0.05 * frame)));
    EXPECT_FALSE(e->frameChanged());
    model.expectExact(image);
    // These two checks guard the script itself: without an exact comparison or a switch-off on the
    // way, the test could pass and prove little.
    EXPECT_GT(exactChecks, 0);
    EXPECT_TRUE(sawCacheOff) << "the script should switch the cache off at least once";
}

}  // namespace
