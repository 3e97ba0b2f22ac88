/*
 * Checks the conversion of H.264 parameter sets between Annex B, where start codes separate the
 * units, and the avcC record, where lengths do, and the reading of wave format headers into media
 * types. Small hand-made inputs pin the layout and the refusals. A final test then compares both
 * directions with what ffmpeg writes for the same stream. That test runs the ffmpeg command with
 * libx264 and works in a temporary directory that the fixture creates and removes.
 */
#include "media/YMediaTypeConverter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/YData.h"
#include "media/YMediaType.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A null result becomes an empty vector, so a refused conversion shows up as a failed comparison
// and not as a crash.
Bytes toBytes(YData* data) {
    if (!data)
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kStart = {0, 0, 0, 1};
// The low five bits of the first byte give the unit type: 0x67 is 7, an SPS, and 0x68 is 8, a PPS.
// The three bytes after 0x67 reappear near the start of the avcC record.
const Bytes kSps = {0x67, 0x4D, 0x40, 0x1E, 0xAB, 0xCD};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

TEST(YMediaTypeConverterTest, FindStartCode) {
    EXPECT_EQ(YMediaTypeConverter::findStartCode(Bytes{0, 0, 0, 1, 9}.data(), 5), 0);
    // The search covers offsets below length - 4. Here that means 0 and 1, and the code at 1 is
    // just inside.
    EXPECT_EQ(YMediaTypeConverter::findStartCode(Bytes{7, 0, 0, 0, 1, 9}.data(), 6), 1);
    // At length - 4: not looked at.
    EXPECT_EQ(YMediaTypeConverter::findStartCode(Bytes{7, 7, 0, 0, 0, 1}.data(), 6), YMediaTypeConverter::kNotFound);
    EXPECT_EQ(YMediaTypeConverter::findStartCode(Bytes{0, 0, 0, 1}.data(), 4), YMediaTypeConverter::kNotFound);
    // The three-byte form 00 00 01 does not count; three zeros are needed before the 1.
    EXPECT_EQ(YMediaTypeConverter::findStartCode(Bytes{0, 0, 1, 1, 1}.data(), 5), YMediaTypeConverter::kNotFound);
}

TEST(YMediaTypeConverterTest, AvccRecordLayout) {
    Bytes annexB = concat({kStart, kSps, kStart, kPps, kStart, kPps});
    Bytes record = toBytes(YMediaTypeConverter::avccFromAnnexB(annexB.data(), annexB.size(), 4));
    // After version 1 come three bytes copied from the SPS. 0xFF is 0xFC plus the length size
    // minus one (4 - 1), and 0xE1 is 0xE0 plus one SPS. Lengths take two bytes, high byte first,
    // and the PPS count of 2 stands before the first PPS.
    Bytes expected = concat({{1, 0x4D, 0x40, 0x1E, 0xFF, 0xE1, 0, 6}, kSps, {2, 0, 4}, kPps, {0, 4}, kPps});
    EXPECT_EQ(record, expected);

    int32_t nalLengthSize = 0;
    Bytes back = toBytes(YMediaTypeConverter::annexBFromAVCC(record.data(), record.size(), &nalLengthSize));
    EXPECT_EQ(back, annexB);
    EXPECT_EQ(nalLengthSize, 4);

    // Only an SPS: a PPS count of 0.
    Bytes spsOnly = concat({kStart, kSps});
    Bytes spsRecord = toBytes(YMediaTypeConverter::avccFromAnnexB(spsOnly.data(), spsOnly.size(), 2));
    // A length size of 2 turns the fifth byte into 0xFC + 1 = 0xFD. The count byte is written even
    // when there is no PPS.
    EXPECT_EQ(spsRecord, concat({{1, 0x4D, 0x40, 0x1E, 0xFD, 0xE1, 0, 6}, kSps, {0}}));
}

TEST(YMediaTypeConverterTest, RefusedInputs) {
    struct Row {
        const char* name;
        Bytes input;
        bool toAvcc;  // else to Annex B
    };
    // The filler holds no zero, so no start code can turn up inside and split the unit.
    Bytes big(70000, 0x55);
    big[0] = 0x67;
    // The header fills offsets 0 to 7, the SPS 8 to 13, the PPS count is at 14, its length at 15
    // and 16, and the PPS runs from 17 to 20. The cuts below follow from this: 12 bytes end inside
    // the SPS, 14 before the count, 15 after it, and 16 halfway through the PPS length.
    Bytes record = concat({{1, 0x4D, 0x40, 0x1E, 0xFF, 0xE1, 0, 6}, kSps, {1, 0, 4}, kPps});
    const Row rows[] = {
        {"annex B of 8 bytes", concat({kStart, {0x67, 1, 2, 3}}), true},
        {"annex B without a leading start code", concat({{9}, kStart, kSps}), true},
        // A 16-bit length cannot say 70,000.
        {"annex B with an SPS above 65,535 bytes", concat({kStart, big}), true},
        {"annex B with a PPS above 65,535 bytes", concat({kStart, kSps, kStart, big}), true},
        {"record of another version", concat({{2}, Bytes(record.begin() + 1, record.end())}), false},
        {"record shorter than its header", Bytes{1, 0x4D, 0x40, 0x1E, 0xFF, 0xE1, 0}, false},
        {"SPS length past the end", Bytes(record.begin(), record.begin() + 12), false},
        {"no PPS count", Bytes(record.begin(), record.begin() + 14), false},
        {"PPS count past the end", Bytes(record.begin(), record.begin() + 15), false},
        {"PPS length cut", Bytes(record.begin(), record.begin() + 16), false},
        {"PPS bytes cut", Bytes(record.begin(), record.end() - 1), false},
        {"one PPS more than present", concat({Bytes(record.begin(), record.begin() + 14), {2},
                                              Bytes(record.begin() + 15, record.end())}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YData> out = row.toAvcc
                                   ? YMediaTypeConverter::avccFromAnnexB(row.input.data(), row.input.size(), 4)
                                   : YMediaTypeConverter::annexBFromAVCC(row.input.data(), row.input.size(), nullptr);
        EXPECT_FALSE(out);
    }
    // The unchanged record is accepted, also without a place for the length size, so the refusals
    // above come from the changes made to it.
    EXPECT_TRUE(YMediaTypeConverter::annexBFromAVCC(record.data(), record.size(), nullptr));
}

TEST(YMediaTypeConverterTest, WaveFormats) {
    auto wave = [](uint16_t tag) {
        // Fields are little-endian: 2 channels, rate 0xBB80 = 48000, 0x02EE00 = 192000 bytes per
        // second, block align 4 and 16 bits. The first two bytes are filled in with the tag below.
        Bytes b = {0, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0};
        b[0] = static_cast<uint8_t>(tag);
        b[1] = static_cast<uint8_t>(tag >> 8);
        return b;
    };
    Bytes pcm = wave(1);
    YSmartPtr<YMutableMediaType> type = YMediaTypeConverter::mediaTypeFromWaveFormat(pcm.data(), pcm.size());
    ASSERT_TRUE(type);
    EXPECT_EQ(type->majorType(), kYMediaMajorTypeAudio);
    EXPECT_EQ(type->subtype(), kYMediaTypePCM);
    EXPECT_EQ(type->intAttribute(kYMediaTypeSampleRate), 48000);
    EXPECT_EQ(type->intAttribute(kYMediaTypeChannels), 2);
    EXPECT_EQ(type->intAttribute(kYMediaTypeDepthBits), 16);
    EXPECT_EQ(type->intAttribute(kYMediaTypeAvgBytesPerSec), 192000);
    EXPECT_EQ(type->intAttribute(kYMediaTypeBlockAlign), 4);
    Bytes aac = wave(0xA106);
    EXPECT_EQ(YMediaTypeConverter::mediaTypeFromWaveFormat(aac.data(), aac.size())->subtype(), kYMediaTypeMP4A);
    for (uint16_t tag : {0x55, 0xFFFE, 0x1234}) {
        Bytes other = wave(tag);
        EXPECT_FALSE(YMediaTypeConverter::mediaTypeFromWaveFormat(other.data(), other.size())) << tag;
    }
    // The fields take 16 bytes, so 15 is one short and gives null.
    EXPECT_FALSE(YMediaTypeConverter::mediaTypeFromWaveFormat(pcm.data(), 15));
}

// ffmpeg encodes one main-profile stream into an .mp4 and copies it into an Annex B .h264.
class YMediaTypeConverterFFmpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable, and m_dir is set
        // after the call. If it fails, m_dir stays empty and TearDown has nothing to delete.
        char pattern[] = "/tmp/wt-24-avcc-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty())
            (void)std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    // A file that cannot be opened gives an empty vector; the assertions in the test then catch
    // it.
    static Bytes readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string m_dir;
};

TEST_F(YMediaTypeConverterFFmpegTest, ParameterSetsMatchFFmpegBothWays) {
    const std::string mp4 = m_dir + "/out.mp4";
    const std::string h264 = m_dir + "/out.h264";
    const std::string encode = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=320x240:rate=10 "
                               "-frames:v 5 -c:v libx264 -profile:v main -pix_fmt yuv420p '" + mp4 + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0);
    // The stream is copied, not encoded again, so both files carry the same parameter sets.
    const std::string copy = "ffmpeg -nostdin -loglevel error -i '" + mp4 +
                             "' -c:v copy -bsf:v h264_mp4toannexb -f h264 '" + h264 + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);

    Bytes file = readFile(mp4);
    const char tag[] = "avcC";
    // The array also holds a terminating zero, so the search is limited to its four letters.
    auto at = std::search(file.begin(), file.end(), tag, tag + 4);
    ASSERT_NE(at, file.end());
    // An mp4 box starts with its size in four bytes, before the name, so a match any earlier in
    // the file could not be a box.
    ASSERT_GE(at - file.begin(), 4);
    const size_t boxStart = static_cast<size_t>(at - file.begin()) - 4;
    // The size is stored high byte first. Each byte is widened to unsigned before the shift, as a
    // byte of 0x80 or more shifted by 24 would not fit a signed int.
    const uint32_t boxSize = (uint32_t{file[boxStart]} << 24) | (uint32_t{file[boxStart + 1]} << 16) |
                             (uint32_t{file[boxStart + 2]} << 8) | file[boxStart + 3];
    ASSERT_LE(boxStart + boxSize, file.size());
    // The size includes the 8 bytes of size and name, so the payload starts 8 bytes in and ends at
    // boxStart + boxSize.
    Bytes avcc(file.begin() + static_cast<long>(boxStart) + 8, file.begin() + static_cast<long>(boxStart + boxSize));

    // The filter puts the SPS and the PPS, each behind 00 00 00 01, in front of the first IDR slice
    // (x264's SEI comes before them). The block runs to the start code of the slice.
    Bytes stream = readFile(h264);
    size_t begin = 0, end = 0;
    bool inBlock = false;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1)
            continue;
        const int type = stream[i + 3] & 0x1F;
        // A zero directly before 00 00 01 belongs to the four-byte start code, so the unit is
        // taken to begin one byte earlier.
        const size_t start = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
        if (!inBlock && type == 7) {
            inBlock = true;
            begin = start;
        } else if (inBlock && type != 8) {
            end = start;
            break;
        }
        // Together with the loop's own increment this moves three bytes on, past the start code.
        i += 2;
    }
    ASSERT_TRUE(inBlock);
    // end stays 0 if no unit follows the parameter sets, so this also catches a block that was
    // never closed.
    ASSERT_GT(end, begin);
    Bytes parameterSets(stream.begin() + static_cast<long>(begin), stream.begin() + static_cast<long>(end));

    Bytes ours = toBytes(YMediaTypeConverter::avccFromAnnexB(parameterSets.data(), parameterSets.size(), 4));
    EXPECT_EQ(ours, avcc);
    int32_t nalLengthSize = 0;
    // The input is ffmpeg's record and not ours, so each direction is checked on its own and two
    // matching mistakes cannot cancel out.
    Bytes annexB = toBytes(YMediaTypeConverter::annexBFromAVCC(avcc.data(), avcc.size(), &nalLengthSize));
    EXPECT_EQ(annexB, parameterSets);
    EXPECT_EQ(nalLengthSize, 4);
}

}  // namespace
