/*
 * Checks the H.264 header writers of YLibVAH264Enc and its conversion of start codes to lengths,
 * with the libva structures used as plain data. A table of frames is turned into picture and slice
 * parameters, and writeStream passes these through the writers to collect a byte stream, the
 * single headers and the configuration record. The tests then hold that result against independent
 * readers, ffmpeg's header trace and a Python parser, and against bytes worked out by hand. Tests
 * that need an outside program return early when it is not there. The refusal tests instead break
 * one input at a time and look at the return value and the log.
 */
#include "media/YLibVAH264Enc.h"

#include <gtest/gtest.h>

#include <va/va.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "media/YLibVA1Types.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestLogging.h"

namespace {

using Header = YLibVAH264Enc::Header;

// What the driver does with a packed header: emulation-prevention bytes into the NAL unit (the
// start code and the NAL header byte stay as they are).
std::string escaped(const std::vector<uint8_t>& bytes) {
    // The input must hold at least five bytes: four of start code and one of NAL header.
    std::string out(bytes.begin(), bytes.begin() + 5);
    int zeros = 0;
    for (size_t i = 5; i < bytes.size(); ++i) {
        // After two zeros a byte of 0 to 3 could be read as a start code or an escape, so a 3 goes
        // in between: 00 00 00 01 becomes 00 00 03 00 01.
        if (zeros >= 2 && bytes[i] <= 3) {
            out += '\x03';
            // The inserted 3 ends the run, so the count starts again with the byte appended below.
            zeros = 0;
        }
        out += char(bytes[i]);
        zeros = bytes[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// One header section of ffmpeg's trace: its title and its fields in order.
struct Section {
    std::string title;
    std::vector<std::pair<std::string, int64_t>> fields;
};

std::vector<Section> traceHeaders(const std::string& stream) {
    // The stream goes in on stdin and is copied rather than re-encoded; the trace_headers filter
    // logs each parsed field to stderr, which is the only output used.
    ytest::ProcessResult trace = ytest::runProcess({"ffmpeg", "-loglevel", "trace", "-f", "h264", "-i", "pipe:", "-c",
                                                    "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
                                                   stream, 60);
    EXPECT_TRUE(trace.ran);
    const size_t failed = trace.err.find("Failed to read unit");
    // On failure, shows up to 3000 characters of trace before the error and a little after it, as
    // the fields read last tell which header went wrong.
    EXPECT_EQ(failed, std::string::npos) << trace.err.substr(failed == std::string::npos ? 0 : failed - std::min<size_t>(failed, 3000), 3200);
    std::vector<Section> sections;
    // Matches a bit position, a name, the raw bits and the decimal value; only the name and the
    // value are captured.
    static const std::regex field(R"(\[trace_headers @ [^\]]+\] \d+\s+(\S+)\s+[01]+ = (-?\d+))");
    // A title is a capital followed by letters and spaces. Anything from a colon on is dropped, so
    // that a line with details behind the title still gives the bare name.
    static const std::regex title(R"(\[trace_headers @ [^\]]+\] ([A-Z][A-Za-z ]+?)(:.*)?)");
    bool inExtradata = false;
    for (const std::string& line : ytest::outputLines(trace.err)) {
        std::smatch m;
        // Both patterns must match the whole line, so other log output falls through and is
        // ignored.
        if (std::regex_match(line, m, field)) {
            // Fields seen before the first section have nowhere to go, and those of the extra data
            // would count twice.
            if (!inExtradata && !sections.empty())
                sections.back().fields.emplace_back(m[1], std::stoll(m[2]));
        } else if (std::regex_match(line, m, title)) {
            // The demuxer hands the first parameter sets over once more as extra data: skipped up
            // to the first packet.
            if (m[1] == "Extradata" || m[1] == "Packet")
                inExtradata = m[1] == "Extradata";
            else if (!inExtradata)
                sections.push_back({m[1], {}});
        }
    }
    return sections;
}

// Checks that each traced field has its expected value, that a field not expected is 0, and that
// each expected field was traced unless it is optional.
void expectFields(const Section& section, const std::map<std::string, int64_t>& expected,
                  const std::set<std::string>& optional = {}) {
    SCOPED_TRACE(section.title);
    std::map<std::string, int64_t> seen;
    for (const auto& [name, value] : section.fields) {
        const auto it = expected.find(name);
        // The default of 0 keeps the tables short: a caller lists the fields that are not 0, and
        // those whose mere presence matters.
        EXPECT_EQ(value, it == expected.end() ? 0 : it->second) << name;
        // A name traced several times in a section is compared each time; this map only records
        // that it occurred.
        seen[name] = value;
    }
    for (const auto& [name, value] : expected)
        EXPECT_TRUE(seen.count(name) || optional.count(name)) << "not traced: " << name;
}

// The values the encoder sets in its picture and slice parameters for one frame of the GOP.
struct Frame {
    // The values are H.264 syntax values. Two IDR frames in a row must differ in idrPicId, or a
    // reader could take them for one picture.
    uint32_t sliceType;
    bool idr;
    uint16_t frameNum;
    int32_t poc;
    uint16_t idrPicId;
};

// A template, so that the same code fills libva 2's structure and the first generation's in yva1.
// What is not set here stays 0 from the memset, and the expected values rely on that.
template <class Pic>
void fillPicture(Pic& pic, const Frame& frame, bool cabac) {
    std::memset(&pic, 0, sizeof(pic));
    pic.CurrPic.frame_idx = frame.frameNum;
    pic.CurrPic.TopFieldOrderCnt = pic.CurrPic.BottomFieldOrderCnt = frame.poc;
    pic.pic_fields.bits.idr_pic_flag = frame.idr;
    pic.pic_fields.bits.reference_pic_flag = 1;
    pic.pic_fields.bits.entropy_coding_mode_flag = cabac;
    pic.pic_fields.bits.deblocking_filter_control_present_flag = 1;
    // The PPS stores this value minus 26, so it is traced as 0 and needs no entry in the expected
    // fields.
    pic.pic_init_qp = 26;
    pic.frame_num = frame.frameNum;
}

template <class Slice>
void fillSlice(Slice& slice, const Frame& frame, uint32_t macroblocks) {
    std::memset(&slice, 0, sizeof(slice));
    slice.num_macroblocks = macroblocks;
    slice.slice_type = uint8_t(frame.sliceType);
    slice.idr_pic_id = frame.idrPicId;
    slice.pic_order_cnt_lsb = uint16_t(frame.poc);
    slice.direct_spatial_mv_pred_flag = 1;
}

// bytes is the escaped stream as ffmpeg gets it, while sps, pps and slices hold the headers just
// as the writers returned them, start code included.
struct Stream {
    std::string bytes;
    Header sps, pps;
    std::vector<Header> slices;
    YSmartPtr<YMutableData> record;
};

// Samples from a longer sequence, one for each kind of header. The order matters: the PPS is built
// from the first entry, and other tests pick entries by index, with 1 being the P frame.
constexpr Frame kLibVAH264EncFrames[] = {
    {YLibVAH264Enc::kSliceI, true, 0, 0, 0},                                              // encoding order 0
    {YLibVAH264Enc::kSliceP, false, 1, 1, 0},                                             // 1
    {YLibVAH264Enc::kSliceI, false, 30, 30, 0},                                           // 30: I, not IDR
    {YLibVAH264Enc::kSliceP, false, 31, 31, 0}, {YLibVAH264Enc::kSliceI, true, 0, 0, 1},  // 60: the next IDR
};

// The SPS and PPS of an IDR frame, then a slice header per frame, each slice followed by a data
// bytes (ffmpeg reads no header without data behind it).
template <class Seq, class Pic, class Slice>
Stream writeStream(int32_t vaProfile, uint32_t constraintBits, int width, int height, int32_t level, Seq& seq) {
    // Rounds up to whole macroblocks: 1080 gives 1095 / 16 = 68 rows, so 1088 lines. The caller
    // owns seq and reads the chosen values back from it afterwards.
    const int codedWidth = (width + 15) / 16 * 16, codedHeight = (height + 15) / 16 * 16;
    // The Baseline profiles have no CABAC, so this row is the one that exercises CAVLC headers.
    const bool cabac = vaProfile != YLibVAH264Enc::kVAProfileConstrainedBaseline;
    std::memset(&seq, 0, sizeof(seq));
    YLibVAH264Enc::fillSequence(seq, level, 8000000, codedWidth, codedHeight, width, height);
    Stream stream;
    stream.record = YMutableData::data();
    Pic pic;
    fillPicture(pic, kLibVAH264EncFrames[0], cabac);
    // The SPS must be written before the PPS, as both add to the same record and the record holds
    // them in that order.
    EXPECT_EQ(YLibVAH264Enc::buildSequenceHeader(seq, vaProfile, constraintBits, stream.record.get(), &stream.sps), 0);
    EXPECT_EQ(YLibVAH264Enc::buildPictureHeader(pic, stream.record.get(), &stream.pps), 0);
    stream.bytes = escaped(stream.sps.bytes) + escaped(stream.pps.bytes);
    for (const Frame& frame : kLibVAH264EncFrames) {
        Slice slice;
        fillPicture(pic, frame, cabac);
        // A macroblock covers 16 x 16 = 256 pixels: 1920 x 1088 / 256 = 8160, which is 120 x 68.
        fillSlice(slice, frame, uint32_t(codedWidth * codedHeight / 256));
        Header header;
        EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), 0);
        // The last byte may be partly used: 41 bits take (41 + 7) / 8 = 6 bytes.
        EXPECT_EQ(header.bytes.size(), (header.bitLength + 7) / 8);
        // Neither data byte is 0, so they cannot form a start code with the end of this header or
        // the start of the next.
        stream.bytes += escaped(header.bytes) + "\xFF\x80";
        stream.slices.push_back(std::move(header));
    }
    return stream;
}

// Bit n of constraintBits is constraint_set<n>_flag, so 0x3 sets flags 0 and 1, and 0x8 sets flag
// 3. A level of 0 leaves the choice to fillSequence.
struct ProfileRow {
    const char* name;
    int32_t vaProfile;
    uint32_t constraintBits;
    int profileIdc;
    int width, height;
    int32_t level;
};

// The sizes cover cropping in height only, none at all, the smallest frame, and both directions:
// 50 x 34 is coded as 64 x 48, which leaves 14 pixels to crop each way.
const ProfileRow kProfileRows[] = {
    {"constrained baseline, 1080p cropped, level 0 gives 41", YLibVAH264Enc::kVAProfileConstrainedBaseline, 0x3, 66,
     1920, 1080, 0},
    {"main, 720p uncropped, level 42", YLibVAH264Enc::kVAProfileMain, 0x2, 77, 1280, 720, 42},
    {"high, one macroblock", YLibVAH264Enc::kVAProfileHigh, 0x8, 100, 16, 16, 0},
    {"main, odd size cropped on both sides", YLibVAH264Enc::kVAProfileMain, 0x2, 77, 50, 34, 0},
};

// Each profile row gives one stream, whose trace must hold the SPS, the PPS and then one slice
// header per frame.
TEST(YLibVAH264EncTest, FFmpegReadsEveryHeaderFieldAsWritten) {
    if (!ytest::requirePeer(ytest::haveProgram("ffmpeg"), "ffmpeg"))
        return;
    for (const ProfileRow& row : kProfileRows) {
        SCOPED_TRACE(row.name);
        VAEncSequenceParameterBufferH264 seq;
        // Pic and Slice occur in no parameter of writeStream and cannot be deduced, so all three
        // types are named.
        const Stream stream = writeStream<VAEncSequenceParameterBufferH264, VAEncPictureParameterBufferH264,
                                          VAEncSliceParameterBufferH264>(row.vaProfile, row.constraintBits, row.width,
                                                                         row.height, row.level, seq);
        const std::vector<Section> sections = traceHeaders(stream.bytes);
        // Must stop the test on a mismatch, because the sections are indexed without a check
        // below.
        ASSERT_EQ(sections.size(), 2 + std::size(kLibVAH264EncFrames));
        EXPECT_EQ(sections[0].title, "Sequence Parameter Set");
        EXPECT_EQ(sections[1].title, "Picture Parameter Set");
        // Values taken from seq show that the writer passes on what it was given; those computed
        // from the row also check what fillSequence chose.
        std::map<std::string, int64_t> sps = {
            {"nal_ref_idc", 3},
            {"nal_unit_type", 7},
            {"profile_idc", row.profileIdc},
            {"constraint_set0_flag", row.constraintBits & 1},
            {"constraint_set1_flag", (row.constraintBits >> 1) & 1},
            {"constraint_set2_flag", (row.constraintBits >> 2) & 1},
            {"constraint_set3_flag", (row.constraintBits >> 3) & 1},
            {"level_idc", row.level ? row.level : 41},
            {"seq_parameter_set_id", int64_t(seq.seq_parameter_set_id)},
            {"log2_max_frame_num_minus4", int64_t(seq.seq_fields.bits.log2_max_frame_num_minus4)},
            {"pic_order_cnt_type", int64_t(seq.seq_fields.bits.pic_order_cnt_type)},
            {"log2_max_pic_order_cnt_lsb_minus4", int64_t(seq.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4)},
            {"max_num_ref_frames", int64_t(seq.max_num_ref_frames)},
            {"gaps_in_frame_num_allowed_flag", 0},
            {"pic_width_in_mbs_minus1", (row.width + 15) / 16 - 1},
            {"pic_height_in_map_units_minus1", (row.height + 15) / 16 - 1},
            {"frame_mbs_only_flag", int64_t(seq.seq_fields.bits.frame_mbs_only_flag)},
            {"direct_8x8_inference_flag", int64_t(seq.seq_fields.bits.direct_8x8_inference_flag)},
            {"frame_cropping_flag", int64_t(seq.frame_cropping_flag)},
            {"vui_parameters_present_flag", 0},
            {"rbsp_stop_one_bit", 1},
        };
        // The syntax has this field only for High and its relatives. Listing it for the other
        // profiles would fail as not traced.
        if (row.profileIdc == 100)
            sps["chroma_format_idc"] = 1;
        // The four offsets are in the stream only when the flag is 1.
        if (seq.frame_cropping_flag) {
            sps["frame_crop_left_offset"] = seq.frame_crop_left_offset;
            sps["frame_crop_right_offset"] = seq.frame_crop_right_offset;
            sps["frame_crop_top_offset"] = seq.frame_crop_top_offset;
            sps["frame_crop_bottom_offset"] = seq.frame_crop_bottom_offset;
            // With 4:2:0 frames an offset counts two pixels: 1088 - 1080 = 8 gives 4, and 64 - 50
            // = 14 gives 7.
            EXPECT_EQ(seq.frame_crop_right_offset, uint32_t(((row.width + 15) / 16 * 16 - row.width) / 2));
            EXPECT_EQ(seq.frame_crop_bottom_offset, uint32_t(((row.height + 15) / 16 * 16 - row.height) / 2));
        }
        expectFields(sections[0], sps);

        const bool cabac = row.vaProfile != YLibVAH264Enc::kVAProfileConstrainedBaseline;
        // Every other PPS field that ffmpeg traces must be 0.
        expectFields(sections[1], {{"nal_ref_idc", 3},
                                   {"nal_unit_type", 8},
                                   {"entropy_coding_mode_flag", int64_t(cabac)},
                                   {"deblocking_filter_control_present_flag", 1},
                                   {"rbsp_stop_one_bit", 1}});

        for (size_t i = 0; i < std::size(kLibVAH264EncFrames); ++i) {
            const Frame& frame = kLibVAH264EncFrames[i];
            SCOPED_TRACE("frame " + std::to_string(i));
            const Section& slice = sections[2 + i];
            EXPECT_EQ(slice.title, "Slice Header");
            const bool isP = frame.sliceType == YLibVAH264Enc::kSliceP;
            std::map<std::string, int64_t> expected = {
                {"nal_ref_idc", isP ? 2 : 3},
                {"nal_unit_type", frame.idr ? 5 : 1},
                {"slice_type", frame.sliceType},
                {"frame_num", frame.frameNum},
                {"pic_order_cnt_lsb", frame.poc},
            };
            // The reference marking syntax differs between IDR and other slices. The zeros are
            // listed so that a field left out is noticed, which the default of 0 would not show.
            if (frame.idr) {
                expected["idr_pic_id"] = frame.idrPicId;
                expected["no_output_of_prior_pics_flag"] = 0;
                expected["long_term_reference_flag"] = 0;
            } else {
                expected["adaptive_ref_pic_marking_mode_flag"] = 0;
            }
            if (isP) {
                expected["num_ref_idx_active_override_flag"] = 0;
                expected["ref_pic_list_modification_flag_l0"] = 0;
            }
            if (cabac && isP)
                expected["cabac_init_idc"] = 0;
            // The deblocking fields are present because the PPS sets
            // deblocking_filter_control_present_flag, and the two offsets because the filter is
            // not disabled.
            expected["slice_qp_delta"] = 0;
            expected["disable_deblocking_filter_idc"] = 0;
            expected["slice_alpha_c0_offset_div2"] = 0;
            expected["slice_beta_offset_div2"] = 0;
            // CABAC headers end on a byte boundary, filled with ones when the fields did not.
            if (cabac)
                expected["cabac_alignment_one_bit"] = 1;
            // A header whose fields already end on a byte boundary has no alignment bits, so their
            // absence is accepted; where they are traced, each must be 1.
            expectFields(slice, expected, {"cabac_alignment_one_bit"});
            if (cabac) {
                // CABAC slice data has to begin on a whole byte.
                EXPECT_EQ(stream.slices[i].bitLength % 8, 0u);
            }
        }
    }
}

// Pins exact bytes for Main at 1080p, where ffmpeg's reading would accept other valid encodings.
TEST(YLibVAH264EncTest, HeaderBytesAndConfigurationRecord) {
    VAEncSequenceParameterBufferH264 seq;
    const Stream stream =
        writeStream<VAEncSequenceParameterBufferH264, VAEncPictureParameterBufferH264, VAEncSliceParameterBufferH264>(
            YLibVAH264Enc::kVAProfileMain, 0x2, 1920, 1080, 0, seq);
    EXPECT_EQ(seq.picture_width_in_mbs, 120);
    EXPECT_EQ(seq.picture_height_in_mbs, 68);
    EXPECT_EQ(seq.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(seq.frame_crop_right_offset, 0u);
    const std::vector<uint8_t> spsStart(stream.sps.bytes.begin(), stream.sps.bytes.begin() + 8);
    // 0x67 is nal_ref_idc 3 in bits 5 and 6 with type 7. Then come profile 77 as 0x4D, constraint
    // flag 1 as 0x40 (flag 0 is the top bit) and level 41 as 0x29.
    EXPECT_EQ(spsStart, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0x40, 0x29}));
    EXPECT_EQ(stream.sps.bitLength % 8, 0u);
    EXPECT_EQ(stream.pps.bytes[4], 0x68);
    // The same sum gives the slice bytes: 3 << 5 | 5 = 0x65, 2 << 5 | 1 = 0x41 and 3 << 5 | 1 =
    // 0x61.
    EXPECT_EQ(stream.slices[0].bytes[4], 0x65);  // IDR
    EXPECT_EQ(stream.slices[1].bytes[4], 0x41);  // P
    EXPECT_EQ(stream.slices[2].bytes[4], 0x61);  // I

    // The record: the header part, then each parameter set behind its 16-bit length.
    std::vector<uint8_t> expected = {1, 0x4D, 0x40, 0x29, 0xFF, 0xE1, 0, uint8_t(stream.sps.bytes.size() - 4)};
    // Parameter sets go in without their four-byte start code, hence the size - 4. The high length
    // byte is written as 0, so this comparison holds for sets below 256 bytes.
    expected.insert(expected.end(), stream.sps.bytes.begin() + 4, stream.sps.bytes.end());
    // The count of picture parameter sets, 1, precedes the 16-bit length.
    expected.insert(expected.end(), {1, 0, uint8_t(stream.pps.bytes.size() - 4)});
    expected.insert(expected.end(), stream.pps.bytes.begin() + 4, stream.pps.bytes.end());
    const auto* record = static_cast<const uint8_t*>(stream.record->bytes());
    EXPECT_EQ(std::vector<uint8_t>(record, record + stream.record->length()), expected);

    // The first generation's own structures give the same bytes.
    yva1::VAEncSequenceParameterBufferH264 seq1;
    // The writers are templates over the structure types, so a field that differs between the
    // generations would show up as different bytes.
    const Stream first = writeStream<yva1::VAEncSequenceParameterBufferH264, yva1::VAEncPictureParameterBufferH264,
                                     yva1::VAEncSliceParameterBufferH264>(YLibVAH264Enc::kVAProfileMain, 0x2, 1920,
                                                                          1080, 0, seq1);
    EXPECT_EQ(first.bytes, stream.bytes);
    EXPECT_EQ(first.record->length(), stream.record->length());
}

TEST(YLibVAH264EncTest, ViewerReadsTheRecordBackAsOurParameterSets) {
    if (!ytest::requirePeer(ytest::haveProgram("/usr/bin/python3"), "python3"))
        return;
    VAEncSequenceParameterBufferH264 seq;
    const Stream stream =
        writeStream<VAEncSequenceParameterBufferH264, VAEncPictureParameterBufferH264, VAEncSliceParameterBufferH264>(
            YLibVAH264Enc::kVAProfileHigh, 0x8, 1280, 720, 42, seq);
    // Prints the size of the length field, the number of SPS and PPS, and the first of each in
    // hex, all on one line.
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from viewer.h264 import parse_avcc\n"
        "size, sps, pps = parse_avcc(sys.stdin.buffer.read())\n"
        "print(size, len(sps), len(pps), sps[0].hex(), pps[0].hex())\n";
    // Built with an explicit length, since the record contains zero bytes.
    const std::string record(static_cast<const char*>(stream.record->bytes()), stream.record->length());
    ytest::ProcessResult result =
        ytest::runProcess({"/usr/bin/python3", "-c", script, std::string(YK_TEST_PEERS_DIR) + "/.."}, record);
    ASSERT_TRUE(result.ran);
    ASSERT_EQ(result.status, 0) << result.err;
    // Starts at byte 4, because the record holds no start codes. The buffer has room for two
    // digits and the terminating null.
    auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        char two[3];
        for (size_t i = 4; i < bytes.size(); ++i) {
            std::snprintf(two, sizeof(two), "%02x", bytes[i]);
            out += two;
        }
        return out;
    };
    // Lengths of 4 bytes, one SPS and one PPS; the newline is from Python's print.
    EXPECT_EQ(result.out, "4 1 1 " + hex(stream.sps.bytes) + " " + hex(stream.pps.bytes) + "\n");
}

// Each step spoils one field, checks the refusal and its message, and puts the field back so that
// the next refusal has a single cause. The log is never cleared, so the counts cover the whole
// test so far.
TEST(YLibVAH264EncTest, HeadersTheWritersRefuse) {
    ytest::LogCapture log;
    VAEncSequenceParameterBufferH264 seq;
    std::memset(&seq, 0, sizeof(seq));
    YLibVAH264Enc::fillSequence(seq, 0, 8000000, 64, 64, 64, 64);
    VAEncPictureParameterBufferH264 pic;
    fillPicture(pic, kLibVAH264EncFrames[1], false);
    VAEncSliceParameterBufferH264 slice;
    // 64 x 64 pixels are 16 macroblocks.
    fillSlice(slice, kLibVAH264EncFrames[1], 16);
    Header header;

    seq.seq_fields.bits.pic_order_cnt_type = 1;
    EXPECT_EQ(YLibVAH264Enc::buildSequenceHeader(seq, 6, 2, nullptr, &header), -1);
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), -1);
    // Two, because the sequence and the slice writer log the same text.
    EXPECT_EQ(log.count("Epic fail: seqParam.seq_fields.bits.pic_order_cnt_type != 0"), 2);
    seq.seq_fields.bits.pic_order_cnt_type = 0;

    seq.seq_fields.bits.frame_mbs_only_flag = 0;
    YSmartPtr<YMutableData> record = YMutableData::data();
    EXPECT_EQ(YLibVAH264Enc::buildSequenceHeader(seq, 6, 2, record.get(), &header), -1);
    EXPECT_EQ(record->length(), 0u);  // nothing of a refused SPS reaches the record
    EXPECT_EQ(log.count("Epic fail: seqParam.seq_fields.bits.frame_mbs_only_flag is not set"), 1);
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), -1);
    // This text lacks the "is" of the sequence writer's message, so each of the two is counted
    // once.
    EXPECT_EQ(log.count("Epic fail: seqParam.seq_fields.bits.frame_mbs_only_flag not set"), 1);
    seq.seq_fields.bits.frame_mbs_only_flag = 1;

    // H.264 also allows 5 to 9 as the types 0 to 4 for pictures whose slices are all alike, but
    // the slice writer does not take 5 as a P slice.
    slice.slice_type = 5;
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), -1);
    EXPECT_EQ(log.count("Epic fail: B slice type expected, but in fact the type is not B"), 1);
    slice.slice_type = YLibVAH264Enc::kSliceP;

    // The slice is a P slice here, the type this flag applies to; weighted_bipred_idc below is its
    // counterpart for B slices.
    pic.pic_fields.bits.weighted_pred_flag = 1;
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), -1);
    slice.slice_type = YLibVAH264Enc::kSliceB;
    pic.pic_fields.bits.weighted_pred_flag = 0;
    pic.pic_fields.bits.weighted_bipred_idc = 1;
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), -1);
    EXPECT_EQ(log.count("Epic fail: requires table of weight and offset"), 2);
    // weighted_bipred_idc 1 is no matter for a P slice.
    slice.slice_type = YLibVAH264Enc::kSliceP;
    // Success here also shows that the refusals above came from the spoiled fields and not from
    // the rest of the setup.
    EXPECT_EQ(YLibVAH264Enc::buildSliceHeader(seq, pic, slice, &header), 0);
}

// Big-endian 32-bit values at the given offsets.
std::vector<uint32_t> lengthsAt(const std::vector<uint8_t>& bytes, const std::vector<size_t>& offsets) {
    // Each offset needs four bytes behind it. The casts come before the shifts because a byte
    // would otherwise be promoted to int, where a shift by 24 can reach the sign bit.
    std::vector<uint32_t> lengths;
    for (size_t at : offsets)
        lengths.push_back(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
                          bytes[at + 3]);
    return lengths;
}

// The conversion works in place: a four-byte start code and a length take the same room, so no
// unit moves.
TEST(YLibVAH264EncTest, StartCodesBecomeLengths) {
    // unitOffsets says where each start code stood. In the first row they are at 0, 7 and 13, and
    // the units between have 7 - 4 = 3, 13 - 11 = 2 and 21 - 17 = 4 bytes.
    struct Row {
        const char* name;
        std::vector<uint8_t> frame;
        std::vector<size_t> unitOffsets;
        std::vector<uint32_t> lengths;
    } rows[] = {
        {"SPS, PPS and a slice", {0, 0, 0, 1, 0x67, 0x4D, 0x40, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21},
         {0, 7, 13}, {3, 2, 4}},
        {"a three-byte start code is data", {0, 0, 0, 1, 0xAA, 0, 0, 1, 0xBB}, {0}, {5}},
        {"a zero before a start code stays with the unit before", {0, 0, 0, 1, 0xAA, 0, 0, 0, 0, 1, 0xBB}, {0, 6}, {2, 1}},
        {"back-to-back start codes give an empty unit", {0, 0, 0, 1, 0, 0, 0, 1, 0xAA}, {0, 4}, {0, 1}},
        {"a start code at the very end", {0, 0, 0, 1, 0xAA, 0, 0, 0, 1}, {0, 5}, {1, 0}},
        {"five bytes: one unit of one byte", {0, 0, 0, 1, 0x09}, {0}, {1}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy is converted, so that row.frame remains for the comparison below.
        std::vector<uint8_t> bytes = row.frame;
        ASSERT_EQ(YLibVAH264Enc::annexBToLengthPrefixed(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(lengthsAt(bytes, row.unitOffsets), row.lengths);
        // Lengths and their prefixes must fill the buffer exactly, or a reader stepping from unit
        // to unit would miss the end: 7 + 6 + 8 = 21 in the first row.
        uint64_t total = 0;
        for (uint32_t length : row.lengths)
            total += length + 4;
        EXPECT_EQ(total, bytes.size());
        // Only the start codes changed.
        for (size_t i = 0; i < bytes.size(); ++i) {
            bool inLength = false;
            for (size_t at : row.unitOffsets)
                inLength = inLength || (i >= at && i < at + 4);
            if (!inLength) {
                EXPECT_EQ(bytes[i], row.frame[i]) << i;
            }
        }
    }
}

TEST(YLibVAH264EncTest, StartCodeConversionRefusals) {
    ytest::LogCapture log;
    // A start code with nothing behind it is one byte short of the smallest frame accepted, the
    // five bytes in the test above.
    std::vector<uint8_t> four = {0, 0, 0, 1};
    EXPECT_EQ(YLibVAH264Enc::annexBToLengthPrefixed(four.data(), four.size()), -1);
    EXPECT_EQ(YLibVAH264Enc::annexBToLengthPrefixed(nullptr, 100), -1);
    EXPECT_EQ(log.count("Too small content buffer"), 2);
    EXPECT_EQ(four, (std::vector<uint8_t>{0, 0, 0, 1}));
    // Bytes before the first start code would belong to no unit.
    for (std::vector<uint8_t> frame : {std::vector<uint8_t>{0, 0, 1, 0x65, 0x88}, {0xAA, 0, 0, 0, 1, 0x65}}) {
        // The first frame opens with a three-byte start code, the second with a stray byte. Both
        // are long enough, so it is the missing four-byte start code at offset 0 that refuses
        // them, and the buffer must come back unchanged.
        const std::vector<uint8_t> before = frame;
        EXPECT_EQ(YLibVAH264Enc::annexBToLengthPrefixed(frame.data(), frame.size()), -1);
        EXPECT_EQ(frame, before);
    }
}

}  // namespace
