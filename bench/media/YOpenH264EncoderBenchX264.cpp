// libx264 beside the OpenH264 encoder: time and bytes per frame on the same scenes.
#include <cstdint>

#include <x264.h>

#include <cstring>

#include "bench/YBenchCPU.h"
#include "bench/media/YOpenH264EncoderBenchPrivate.h"

// Encodes the frames of one scene with libx264, one frame an iteration, and reports the thread's
// CPU time and the mean size of a frame. The frames are made before the loop, so that running
// ffmpeg is not timed. A single counter picks the input frame, gives the timestamp and divides the
// byte total at the end.
void BM_X264(benchmark::State& state) {
    const auto frames = h264BenchFrames(state.range(0));
    if (frames.empty()) {
        state.SkipWithError("no lavfi picture");
        return;
    }
    constexpr int kW = kH264BenchWidth, kH = kH264BenchHeight;
    x264_param_t params;
    if (x264_param_default_preset(&params, "ultrafast", "zerolatency") < 0) {
        state.SkipWithError("x264_param_default_preset");
        return;
    }
    params.i_threads = 1;
    params.i_width = kW;
    params.i_height = kH;
    params.i_csp = X264_CSP_I420;
    params.i_fps_num = 60;
    params.i_fps_den = 1;
    params.i_keyint_max = 120;
    params.rc.i_rc_method = X264_RC_CQP;
    params.rc.i_qp_constant = 26;
    // The parameter sets are written again before each keyframe, so their bytes are part of
    // bytes/frame.
    params.b_repeat_headers = 1;
    params.b_annexb = 1;
    x264_t* encoder = x264_encoder_open(&params);
    if (!encoder) {
        state.SkipWithError("x264_encoder_open");
        return;
    }
    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_I420;
    picture.img.i_plane = 3;
    picture.img.i_stride[0] = kW;
    picture.img.i_stride[1] = picture.img.i_stride[2] = kW / 2;
    uint64_t bytes = 0, count = 0;
    YBenchThreadCPU cpu;
    for (auto _ : state) {
        // The scene is played in a circle: iteration 8 takes frame 0 again, which in the scrolling
        // scene is a jump back of 28 rows.
        const std::vector<uint8_t>& f = frames[count % frames.size()];
        picture.img.plane[0] = const_cast<uint8_t*>(f.data());
        picture.img.plane[1] = const_cast<uint8_t*>(f.data() + kW * kH);
        picture.img.plane[2] = const_cast<uint8_t*>(f.data() + kW * kH * 5 / 4);
        // The timestamp comes from the running count, not from the index in the scene, since x264
        // needs it to keep rising when the frames repeat.
        picture.i_pts = int64_t(count);
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        x264_picture_t out;
        const int size = x264_encoder_encode(encoder, &nals, &nalCount, &picture, &out);
        if (size < 0) {
            // Leaves the loop and not the function, so that the encoder is still closed below; the
            // count may then be 0, which the last line guards against.
            state.SkipWithError("x264_encoder_encode");
            break;
        }
        bytes += uint64_t(size);
        ++count;
    }
    cpu.report(state);
    x264_encoder_close(encoder);
    state.counters["bytes/frame"] = count ? double(bytes) / double(count) : 0;
}
