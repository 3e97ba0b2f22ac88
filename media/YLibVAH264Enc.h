#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/H264BitWriter.h"

// The H.264 layer of the VA-API encoders that does not talk to the driver: the sequence parameters
// the encoder chooses, its own SPS, PPS and slice headers (handed to the driver as packed headers),
// the AVC configuration record built from the same SPS and PPS, and the conversion of a coded frame
// from start codes to 4-byte lengths.
//
// The writers are templates over the parameter structures of either VA-API generation (the same
// field names in both); they read only the fields the encoder sets. Headers carry no
// emulation-prevention bytes: the driver inserts them (has_emulation_bytes 0), and the record holds
// the same unescaped bytes.
class YLibVAH264Enc {
public:
    // VA profiles the encoder uses.
    static constexpr int32_t kVAProfileMain = 6;
    static constexpr int32_t kVAProfileHigh = 7;
    static constexpr int32_t kVAProfileConstrainedBaseline = 13;
    // Slice types of the slice parameters.
    static constexpr uint32_t kSliceP = 0;
    static constexpr uint32_t kSliceB = 1;
    static constexpr uint32_t kSliceI = 2;

    // One header: its bytes, start code 00 00 00 01 first, and its length in bits (start code
    // included); the last byte may be partly used.
    struct Header {
        std::vector<uint8_t> bytes;
        uint32_t bitLength = 0;
    };

    // The sequence parameters for a coded size (multiples of 16) and the frame's own size: level 0
    // means 41, 30 frames a second, one reference, no B frames, frame_num of 16 bits and POC lsb of
    // 8 bits; a frame smaller than the coded size is cropped on the right and at the bottom. Only
    // these fields are written; a fresh structure is zero.
    template <class Seq>
    static void fillSequence(Seq& seq, int32_t level, uint32_t bitsPerSecond, int64_t codedWidth,
                             int64_t codedHeight, int64_t width, int64_t height);

    // seq_parameter_set_rbsp: profile_idc 77 for the main profile, 100 for high, 66 otherwise.
    template <class Seq>
    [[nodiscard]] static YResult writeSPS(H264BitWriter& writer, const Seq& seq, int32_t vaProfile,
                                          uint32_t constraintBits);
    template <class Pic>
    static void writePPS(H264BitWriter& writer, const Pic& pic);
    template <class Seq, class Pic, class Slice>
    [[nodiscard]] static YResult writeSliceHeader(H264BitWriter& writer, const Seq& seq, const Pic& pic,
                                                  const Slice& slice);

    // Each builds one header after a 4-byte start code. The first two append their part of the AVC
    // configuration record to `record` (renewed by the caller at each IDR frame); null skips it.
    template <class Seq>
    [[nodiscard]] static YResult buildSequenceHeader(const Seq& seq, int32_t vaProfile, uint32_t constraintBits,
                                                     YMutableData* record, Header* out);
    template <class Pic>
    [[nodiscard]] static YResult buildPictureHeader(const Pic& pic, YMutableData* record, Header* out);
    template <class Seq, class Pic, class Slice>
    [[nodiscard]] static YResult buildSliceHeader(const Seq& seq, const Pic& pic, const Slice& slice, Header* out);

    // A new, unopened VA display of the library's generation suited to the desktop session (the
    // Wayland one when WAYLAND_DISPLAY is set, else the X11 one when DISPLAY is), set to call the
    // library's entry points; null for a headless session, or when the library or its window-system
    // library is not loaded.
    template <class Library>
    static YSmartPtr<typename Library::Display> createDisplay(YSmartPtr<Library> library);

    // Rewrites a coded frame in place: every 4-byte start code 00 00 00 01 becomes the 4-byte
    // big-endian length of the unit it starts; the size stays. The frame must begin with a start
    // code; three-byte codes are data. -1 for a null buffer, 4 bytes or less, or a frame that does
    // not begin with a start code.
    [[nodiscard]] static YResult annexBToLengthPrefixed(uint8_t* bytes, uint64_t length);

private:
    static void startHeader(H264BitWriter& writer);
    static Header finishHeader(H264BitWriter& writer);
    // Appends the header's NAL unit (without its start code) behind its 16-bit big-endian length.
    static void appendUnit(YMutableData* record, const Header& header);
    static void fail(const char* message);
};

template <class Seq>
void YLibVAH264Enc::fillSequence(Seq& seq, int32_t level, uint32_t bitsPerSecond, int64_t codedWidth,
                                 int64_t codedHeight, int64_t width, int64_t height) {
    seq.level_idc = uint8_t(level != 0 ? level : 41);
    seq.intra_period = 30;
    seq.intra_idr_period = 60;
    seq.ip_period = 1;
    seq.bits_per_second = bitsPerSecond;
    seq.max_num_ref_frames = 1;
    seq.picture_width_in_mbs = uint16_t(codedWidth / 16);
    seq.picture_height_in_mbs = uint16_t(codedHeight / 16);
    seq.seq_fields.bits.chroma_format_idc = 1;
    seq.seq_fields.bits.frame_mbs_only_flag = 1;
    seq.seq_fields.bits.mb_adaptive_frame_field_flag = 0;
    seq.seq_fields.bits.seq_scaling_matrix_present_flag = 0;
    seq.seq_fields.bits.direct_8x8_inference_flag = 1;
    seq.seq_fields.bits.log2_max_frame_num_minus4 = 12;
    seq.seq_fields.bits.pic_order_cnt_type = 0;
    seq.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4 = 4;
    seq.num_units_in_tick = 15;
    seq.time_scale = 900;
    if (codedWidth != width || codedHeight != height) {
        // In units of two pixels (4:2:0).
        seq.frame_cropping_flag = 1;
        seq.frame_crop_left_offset = 0;
        seq.frame_crop_top_offset = 0;
        seq.frame_crop_right_offset = uint32_t((codedWidth - width) / 2);
        seq.frame_crop_bottom_offset = uint32_t((codedHeight - height) / 2);
    }
}

template <class Seq>
YResult YLibVAH264Enc::writeSPS(H264BitWriter& w, const Seq& seq, int32_t vaProfile, uint32_t constraintBits) {
    const uint32_t profileIdc = vaProfile == kVAProfileMain ? 77 : vaProfile == kVAProfileHigh ? 100 : 66;
    w.putBits(profileIdc, 8);
    for (int bit = 0; bit < 4; ++bit)
        w.putBits((constraintBits >> bit) & 1, 1);
    w.putBits(0, 4);
    w.putBits(seq.level_idc, 8);
    w.putUE(seq.seq_parameter_set_id);
    if (profileIdc == 100) {
        w.putUE(1);  // chroma_format_idc
        w.putUE(0);  // bit_depth_luma_minus8
        w.putUE(0);  // bit_depth_chroma_minus8
        w.putBits(0, 1);  // qpprime_y_zero_transform_bypass_flag
        w.putBits(0, 1);  // seq_scaling_matrix_present_flag
    }
    w.putUE(seq.seq_fields.bits.log2_max_frame_num_minus4);
    if (seq.seq_fields.bits.pic_order_cnt_type != 0) {
        fail("Epic fail: seqParam.seq_fields.bits.pic_order_cnt_type != 0");
        return kYResultFail;
    }
    w.putUE(seq.seq_fields.bits.pic_order_cnt_type);
    w.putUE(seq.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4);
    w.putUE(seq.max_num_ref_frames);
    w.putBits(0, 1);  // gaps_in_frame_num_value_allowed_flag
    w.putUE(uint32_t(seq.picture_width_in_mbs) - 1);
    w.putUE(uint32_t(seq.picture_height_in_mbs) - 1);
    if (!seq.seq_fields.bits.frame_mbs_only_flag) {
        fail("Epic fail: seqParam.seq_fields.bits.frame_mbs_only_flag is not set");
        return kYResultFail;
    }
    w.putBits(1, 1);
    w.putBits(seq.seq_fields.bits.direct_8x8_inference_flag, 1);
    w.putBits(seq.frame_cropping_flag, 1);
    if (seq.frame_cropping_flag) {
        w.putUE(seq.frame_crop_left_offset);
        w.putUE(seq.frame_crop_right_offset);
        w.putUE(seq.frame_crop_top_offset);
        w.putUE(seq.frame_crop_bottom_offset);
    }
    w.putBits(0, 1);  // vui_parameters_present_flag
    w.rbspTrailingBits();
    return kYResultOK;
}

template <class Pic>
void YLibVAH264Enc::writePPS(H264BitWriter& w, const Pic& pic) {
    w.putUE(pic.pic_parameter_set_id);
    w.putUE(pic.seq_parameter_set_id);
    w.putBits(pic.pic_fields.bits.entropy_coding_mode_flag, 1);
    w.putBits(0, 1);  // bottom_field_pic_order_in_frame_present_flag
    w.putUE(0);       // num_slice_groups_minus1
    w.putUE(pic.num_ref_idx_l0_active_minus1);
    w.putUE(pic.num_ref_idx_l1_active_minus1);
    w.putBits(pic.pic_fields.bits.weighted_pred_flag, 1);
    w.putBits(pic.pic_fields.bits.weighted_bipred_idc, 2);
    w.putSE(int32_t(pic.pic_init_qp) - 26);
    w.putSE(0);  // pic_init_qs_minus26
    w.putSE(0);  // chroma_qp_index_offset
    w.putBits(pic.pic_fields.bits.deblocking_filter_control_present_flag, 1);
    w.putBits(0, 1);  // constrained_intra_pred_flag
    w.putBits(0, 1);  // redundant_pic_cnt_present_flag
    w.putBits(pic.pic_fields.bits.transform_8x8_mode_flag, 1);
    w.putBits(0, 1);  // pic_scaling_matrix_present_flag
    w.putSE(pic.second_chroma_qp_index_offset);
    w.rbspTrailingBits();
}

template <class Seq, class Pic, class Slice>
YResult YLibVAH264Enc::writeSliceHeader(H264BitWriter& w, const Seq& seq, const Pic& pic, const Slice& slice) {
    const uint32_t type = slice.slice_type;
    const bool idr = pic.pic_fields.bits.idr_pic_flag != 0;
    const bool reference = pic.pic_fields.bits.reference_pic_flag != 0;
    if (type == kSliceI)
        w.putNALHeader(3, idr ? 5 : 1);
    else if (type == kSliceB)
        w.putNALHeader(reference ? 1 : 0, 1);
    else if (type == kSliceP)
        w.putNALHeader(2, 1);
    else {
        fail("Epic fail: B slice type expected, but in fact the type is not B");
        return kYResultFail;
    }
    w.putUE(slice.macroblock_address);
    w.putUE(type);
    w.putUE(slice.pic_parameter_set_id);
    w.putBits(pic.frame_num, int(seq.seq_fields.bits.log2_max_frame_num_minus4) + 4);
    if (!seq.seq_fields.bits.frame_mbs_only_flag) {
        fail("Epic fail: seqParam.seq_fields.bits.frame_mbs_only_flag not set");
        return kYResultFail;
    }
    if (idr)
        w.putUE(slice.idr_pic_id);
    if (seq.seq_fields.bits.pic_order_cnt_type != 0) {
        fail("Epic fail: seqParam.seq_fields.bits.pic_order_cnt_type != 0");
        return kYResultFail;
    }
    w.putBits(uint32_t(pic.CurrPic.TopFieldOrderCnt), int(seq.seq_fields.bits.log2_max_pic_order_cnt_lsb_minus4) + 4);
    if (type == kSliceP) {
        w.putBits(slice.num_ref_idx_active_override_flag, 1);
        if (slice.num_ref_idx_active_override_flag)
            w.putUE(slice.num_ref_idx_l0_active_minus1);
        w.putBits(0, 1);  // ref_pic_list_reordering_flag_l0
    } else if (type == kSliceB) {
        w.putBits(slice.direct_spatial_mv_pred_flag, 1);
        w.putBits(slice.num_ref_idx_active_override_flag, 1);
        if (slice.num_ref_idx_active_override_flag) {
            w.putUE(slice.num_ref_idx_l0_active_minus1);
            w.putUE(slice.num_ref_idx_l1_active_minus1);
        }
        w.putBits(0, 1);  // ref_pic_list_reordering_flag_l0
        w.putBits(0, 1);  // ref_pic_list_reordering_flag_l1
    }
    if ((type == kSliceP && pic.pic_fields.bits.weighted_pred_flag) ||
        (type == kSliceB && pic.pic_fields.bits.weighted_bipred_idc == 1)) {
        fail("Epic fail: requires table of weight and offset");
        return kYResultFail;
    }
    if (reference) {
        if (idr) {
            w.putBits(0, 1);  // no_output_of_prior_pics_flag
            w.putBits(0, 1);  // long_term_reference_flag
        } else {
            w.putBits(0, 1);  // adaptive_ref_pic_marking_mode_flag
        }
    }
    const bool cabac = pic.pic_fields.bits.entropy_coding_mode_flag != 0;
    if (cabac && type != kSliceI)
        w.putUE(slice.cabac_init_idc);
    w.putSE(slice.slice_qp_delta);
    if (pic.pic_fields.bits.deblocking_filter_control_present_flag) {
        w.putUE(slice.disable_deblocking_filter_idc);
        if (slice.disable_deblocking_filter_idc != 1) {
            w.putSE(slice.slice_alpha_c0_offset_div2);
            w.putSE(slice.slice_beta_offset_div2);
        }
    }
    if (cabac)
        w.alignWithOnes();
    return kYResultOK;
}

template <class Seq>
YResult YLibVAH264Enc::buildSequenceHeader(const Seq& seq, int32_t vaProfile, uint32_t constraintBits,
                                           YMutableData* record, Header* out) {
    H264BitWriter w;
    startHeader(w);
    w.putNALHeader(3, 7);
    if (writeSPS(w, seq, vaProfile, constraintBits) != kYResultOK)
        return kYResultFail;
    Header header = finishHeader(w);
    if (record) {
        record->appendByte(1);  // configurationVersion
        record->appendBytes(header.bytes.data() + 5, 3);  // profile, constraint flags, level
        record->appendByte(0xFF);  // lengthSizeMinusOne 3
        record->appendByte(0xE1);  // one SPS
        appendUnit(record, header);
    }
    *out = std::move(header);
    return kYResultOK;
}

template <class Pic>
YResult YLibVAH264Enc::buildPictureHeader(const Pic& pic, YMutableData* record, Header* out) {
    H264BitWriter w;
    startHeader(w);
    w.putNALHeader(3, 8);
    writePPS(w, pic);
    Header header = finishHeader(w);
    if (record) {
        record->appendByte(1);  // one PPS
        appendUnit(record, header);
    }
    *out = std::move(header);
    return kYResultOK;
}

template <class Seq, class Pic, class Slice>
YResult YLibVAH264Enc::buildSliceHeader(const Seq& seq, const Pic& pic, const Slice& slice, Header* out) {
    H264BitWriter w;
    startHeader(w);
    if (writeSliceHeader(w, seq, pic, slice) != kYResultOK)
        return kYResultFail;
    *out = finishHeader(w);
    return kYResultOK;
}
