/*
 * Declares the binary layouts shared with the VA driver. The structures are filled in or read in
 * memory by both sides, so member order, widths and the padding between them are part of the
 * interface. The size assertions at the end catch a change that alters a total, but not a swap of
 * two members of equal size.
 */
#pragma once

#include <cstdint>

// The parameter structures of the first VA-API generation (VA-API 0.x, libva 1.x), which no header
// on this system declares: the layouts of the second generation without their reserved padding
// words and without the four rate-control fields that follow rc_flags. Field names are those of the
// second generation so that the header writers and the parameter code serve both.
namespace yva1 {

using VABufferID = uint32_t;
using VASurfaceID = uint32_t;
using VAConfigID = uint32_t;
using VAContextID = uint32_t;
using VAImageID = uint32_t;
using VAStatus = int;
using VADisplay = void*;
using VAProfile = int;
using VAEntrypoint = int;
using VABufferType = int;

// A type and value pair, used both to ask for an attribute and to receive its value.
struct VAConfigAttrib {
    int type;
    uint32_t value;
};

struct VARectangle {
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
};

struct VAImageFormat {
    uint32_t fourcc;
    uint32_t byte_order;
    uint32_t bits_per_pixel;
    uint32_t depth;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t alpha_mask;
};

// Describes pixels that live in the buffer named by buf, not in this structure. Row r of plane p
// starts at offsets[p] + r x pitches[p] in the mapped buffer; the pitch may exceed the width, so
// rows can't be assumed to be adjacent.
struct VAImage {
    VAImageID image_id;
    VAImageFormat format;
    VABufferID buf;
    uint16_t width;
    uint16_t height;
    uint32_t data_size;
    uint32_t num_planes;
    uint32_t pitches[3];
    uint32_t offsets[3];
    int32_t num_palette_entries;
    int32_t entry_bytes;
    char component_order[4];
};

// One segment of a mapped coded buffer; segments chain through next.
struct VACodedBufferSegment {
    // Bytes in this segment alone. The whole output is the sum over the chain, followed until next
    // is null.
    uint32_t size;
    uint32_t bit_offset;
    uint32_t status;
    uint32_t reserved;
    void* buf;
    void* next;
};

// Surface attributes are never passed (a null list).
struct VASurfaceAttrib;

// Names a surface together with its place in decoding order (frame_idx) and in display order (the
// two counts).
struct VAPictureH264 {
    VASurfaceID picture_id;
    uint32_t frame_idx;
    uint32_t flags;
    int32_t TopFieldOrderCnt;
    int32_t BottomFieldOrderCnt;
};

// Stream-wide settings. The two leading bytes are followed by two bytes of padding, so
// intra_period starts at offset 4.
struct VAEncSequenceParameterBufferH264 {
    uint8_t seq_parameter_set_id;
    uint8_t level_idc;
    uint32_t intra_period;
    uint32_t intra_idr_period;
    uint32_t ip_period;
    uint32_t bits_per_second;
    uint32_t max_num_ref_frames;
    // Counted in 16-pixel macroblocks, rounded up: 1920 x 1080 gives 120 x 68, which is 1088
    // lines, and the cropping fields remove the extra 8.
    uint16_t picture_width_in_mbs;
    uint16_t picture_height_in_mbs;
    // The bits and the value share one word, so clearing value first also clears the bits that
    // have no name.
    union {
        struct {
            uint32_t chroma_format_idc : 2;
            uint32_t frame_mbs_only_flag : 1;
            uint32_t mb_adaptive_frame_field_flag : 1;
            uint32_t seq_scaling_matrix_present_flag : 1;
            uint32_t direct_8x8_inference_flag : 1;
            // Stored minus 4: a value of 4 means 8 bits, so frame_num wraps at 256.
            uint32_t log2_max_frame_num_minus4 : 4;
            uint32_t pic_order_cnt_type : 2;
            uint32_t log2_max_pic_order_cnt_lsb_minus4 : 4;
            uint32_t delta_pic_order_always_zero_flag : 1;
        } bits;
        uint32_t value;
    } seq_fields;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[256];
    uint8_t frame_cropping_flag;
    // Counted in chroma units, not pixels. For progressive 4:2:0 one unit is two lines, so
    // cropping 1088 lines to 1080 takes a bottom offset of 4.
    uint32_t frame_crop_left_offset;
    uint32_t frame_crop_right_offset;
    uint32_t frame_crop_top_offset;
    uint32_t frame_crop_bottom_offset;
    uint8_t vui_parameters_present_flag;
    union {
        struct {
            uint32_t aspect_ratio_info_present_flag : 1;
            uint32_t timing_info_present_flag : 1;
            uint32_t bitstream_restriction_flag : 1;
            uint32_t log2_max_mv_length_horizontal : 5;
            uint32_t log2_max_mv_length_vertical : 5;
        } bits;
        uint32_t value;
    } vui_fields;
    uint8_t aspect_ratio_idc;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t num_units_in_tick;
    // H.264 counts two ticks per frame: a time scale of 60 with 1 unit per tick means 30 frames
    // per second.
    uint32_t time_scale;
};

// Settings for one picture, with the surface for its reconstruction in CurrPic and the buffer for
// the coded bytes in coded_buf.
struct VAEncPictureParameterBufferH264 {
    VAPictureH264 CurrPic;
    VAPictureH264 ReferenceFrames[16];
    VABufferID coded_buf;
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t last_picture;
    uint16_t frame_num;
    // The full value, not an offset from 26. A slice's quantiser is this plus slice_qp_delta: 26
    // with a delta of -3 gives 23.
    uint8_t pic_init_qp;
    // Stored minus 1, so 0 means one active reference.
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    int8_t chroma_qp_index_offset;
    int8_t second_chroma_qp_index_offset;
    // On little-endian ABIs the fields fill the word from the lowest bit. With idr_pic_flag,
    // reference_pic_flag and entropy_coding_mode_flag all 1, value is 1 + 2 + 8 = 11.
    union {
        struct {
            uint32_t idr_pic_flag : 1;
            uint32_t reference_pic_flag : 2;
            uint32_t entropy_coding_mode_flag : 1;
            uint32_t weighted_pred_flag : 1;
            uint32_t weighted_bipred_idc : 2;
            uint32_t constrained_intra_pred_flag : 1;
            uint32_t transform_8x8_mode_flag : 1;
            uint32_t deblocking_filter_control_present_flag : 1;
            uint32_t redundant_pic_cnt_present_flag : 1;
            uint32_t pic_order_present_flag : 1;
            uint32_t pic_scaling_matrix_present_flag : 1;
        } bits;
        uint32_t value;
    } pic_fields;
};

// Covers a run of macroblocks: a single slice for a 120 x 68 picture starts at address 0 and has
// 8,160 macroblocks.
struct VAEncSliceParameterBufferH264 {
    uint32_t macroblock_address;
    uint32_t num_macroblocks;
    VABufferID macroblock_info;
    uint8_t slice_type;
    uint8_t pic_parameter_set_id;
    uint16_t idr_pic_id;
    uint16_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint8_t direct_spatial_mv_pred_flag;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    // Each list takes 32 x 20 = 640 bytes whether or not its entries are used, so the two make up
    // 1,280 of the structure's 2,100 bytes.
    VAPictureH264 RefPicList0[32];
    VAPictureH264 RefPicList1[32];
    uint8_t luma_log2_weight_denom;
    uint8_t chroma_log2_weight_denom;
    uint8_t luma_weight_l0_flag;
    int16_t luma_weight_l0[32];
    int16_t luma_offset_l0[32];
    uint8_t chroma_weight_l0_flag;
    // The second index picks the chroma plane, Cb or Cr.
    int16_t chroma_weight_l0[32][2];
    int16_t chroma_offset_l0[32][2];
    uint8_t luma_weight_l1_flag;
    int16_t luma_weight_l1[32];
    int16_t luma_offset_l1[32];
    uint8_t chroma_weight_l1_flag;
    int16_t chroma_weight_l1[32][2];
    int16_t chroma_offset_l1[32][2];
    uint8_t cabac_init_idc;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t slice_alpha_c0_offset_div2;
    int8_t slice_beta_offset_div2;
};

// The header of a misc parameter buffer; the parameter structure follows it.
struct VAEncMiscParameterBuffer {
    uint32_t type;
};

// Follows the 4-byte type word directly, so a buffer for both is 32 bytes long.
struct VAEncMiscParameterRateControl {
    uint32_t bits_per_second;
    // A share of bits_per_second: 4,000,000 with 50 percent aims at 2,000,000.
    uint32_t target_percentage;
    uint32_t window_size;
    uint32_t initial_qp;
    uint32_t min_qp;
    uint32_t basic_unit_size;
    union {
        uint32_t value;
    } rc_flags;
};

struct VAEncPackedHeaderParameterBuffer {
    uint32_t type;
    // Counts bits, not bytes: a header of five full bytes and three more bits has length 43.
    uint32_t bit_length;
    // Non-zero when the header bytes already contain the emulation prevention bytes, so that they
    // are not inserted twice.
    uint8_t has_emulation_bytes;
};

// The totals include padding: the packed header has 9 bytes of members and 3 of tail padding,
// which makes 12.
static_assert(sizeof(VAConfigAttrib) == 8);
static_assert(sizeof(VAImage) == 88);
static_assert(sizeof(VAPictureH264) == 20);
static_assert(sizeof(VAEncSequenceParameterBufferH264) == 1116);
// 21 pictures' worth is not the sum here: CurrPic and 16 references take 340 bytes, and the
// remaining members with their padding take 20.
static_assert(sizeof(VAEncPictureParameterBufferH264) == 360);
static_assert(sizeof(VAEncSliceParameterBufferH264) == 2100);
static_assert(sizeof(VAEncMiscParameterBuffer) + sizeof(VAEncMiscParameterRateControl) == 32);
static_assert(sizeof(VAEncPackedHeaderParameterBuffer) == 12);

}  // namespace yva1
