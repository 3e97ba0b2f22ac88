// Channel messages beside libprotobuf coding the same fields, in one binary: encode and decode of
// FrameData with a 256 KiB sample (memcpy of the sample is the bound), Mouse and ClientInfo;
// reassembly of 64 MiB of 100-byte messages arriving in 1400-byte packets beside memcpy of the
// same packets; and decode of records of repeated keys at 8 and 32 MiB (linear when the time per
// byte stays the same).
//
// The small messages are also coded side by side with protobuf, in batches (pairedEncode,
// pairedDecode), and the two repeated-key records decoded side by side; those rows carry the
// targets, the rows of separate benchmarks ("apart") are printed beside them.
//
// The two pairs against memcpy run side by side in every iteration of one benchmark (pairedLoop),
// the order of the sides alternating: both copy far more than the caches hold, and that time moves
// by a tenth and more between repetitions as the rest of the machine uses memory, which sides
// interleaved only by repetition took apart. memcpy's destination is made and touched once, before
// any benchmark runs, as the source is; ours makes a new data per encode and a new module per
// pass, as before, and the page faults of both sides are counted.
//
// Both sides code the same fields: every field is given a value that is not 0, as libprotobuf leaves
// zero fields out and our records write them; the protobuf messages carry a type field standing for
// key 0, and code lists unpacked and signed integers zigzagged, as our records do. Both sides make
// a new buffer per encode (ours a data, a spare block of the thread once it has some; protobuf's a
// std::string too long for its inline bytes, from the heap) and a new message object per decode,
// owned by the caller (ours from the thread's spare blocks too). Results are checked once, outside
// the timed loops.

#include <benchmark/benchmark.h>


#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPServerModule.h"
#include "VKPChannelMessagesBench.pb.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "media/YMediaSample.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

namespace {

constexpr size_t kSampleBytes = 256 * 1024;
// With a time, which both sides then write.
constexpr uint64_t kSampleFlags = kYMediaSampleHasTime | 1;

const std::vector<uint8_t>& samplePayload() {
    static const std::vector<uint8_t> payload = [] {
        std::vector<uint8_t> p(kSampleBytes);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i * 131 + 7);
        return p;
    }();
    return payload;
}

YSmartPtr<VKPVideoMessageFrameData> frameData() {
    YSmartPtr<VKPVideoMessageFrameData> m(new VKPVideoMessageFrameData());
    m->subtype = 414;
    m->value2 = 2;
    m->ackRequested = true;
    m->encoderParameter = 9;
    m->sample = YMediaSample::sampleWithBytes(nullptr, samplePayload().data(), kSampleBytes, kSampleFlags,
                                           nullptr, 1.5);
    m->hasStatistics = true;
    m->latency = 1500;
    m->encodingTime = 4000;
    m->hasQuality = true;
    m->quality = 0.75;
    m->encoderName = YString::stringWithUTF8String("YVS");
    m->sourceName = YString::stringWithUTF8String("X11");
    m->totalLatency = 5500;
    return m;
}

vkpbench::FrameData protoFrameData() {
    vkpbench::FrameData m;
    m.set_type(VKPVideoMessageFrameData::kType);
    m.set_subtype(414);
    m.set_value2(2);
    m.set_ack_requested(true);
    m.set_encoder_parameter(9);
    m.mutable_sample()->set_flags(kSampleFlags);
    m.mutable_sample()->set_time(1.5);
    m.mutable_sample()->set_data(samplePayload().data(), kSampleBytes);
    m.set_latency(1500);
    m.set_encoding_time(4000);
    m.set_quality(0.75);
    m.set_encoder_name("YVS");
    m.set_source_name("X11");
    m.set_total_latency(5500);
    return m;
}

YSmartPtr<VKPInputMessageMouse> mouse() {
    YSmartPtr<VKPInputMessageMouse> m(new VKPInputMessageMouse());
    m->time = 1234.5;
    m->x = 640.5;
    m->y = 360.25;
    m->buttons = 1;
    m->flag = 1;
    m->value6 = 0.5f;
    m->value7 = 0.25f;
    return m;
}

vkpbench::Mouse protoMouse() {
    vkpbench::Mouse m;
    m.set_time(1234.5);
    m.set_x(640.5f);
    m.set_y(360.25f);
    m.set_buttons(1);
    m.set_flag(true);
    m.set_value6(0.5f);
    m.set_value7(0.25f);
    m.set_type(VKPInputMessageMouse::kType);
    return m;
}

YSmartPtr<VKPVideoMessageClientInfo> clientInfo() {
    YSmartPtr<VKPVideoMessageClientInfo> m(new VKPVideoMessageClientInfo());
    m->formats = {1, 2, 5};
    m->value2 = 2;
    m->value3 = 3;
    m->maxH264Width = 3840;
    m->maxH264Height = 2160;
    m->features = {4};
    m->cursorCacheSize = 16;
    m->value8 = 8;
    m->value9 = 9;
    m->maxHEVCWidth = 3840;
    m->maxHEVCHeight = 2160;
    m->value12 = 12;
    m->value13 = 13;
    return m;
}

vkpbench::ClientInfo protoClientInfo() {
    vkpbench::ClientInfo m;
    m.set_type(VKPVideoMessageClientInfo::kType);
    for (int64_t f : {1, 2, 5})
        m.add_formats(f);
    m.set_value2(2);
    m.set_value3(3);
    m.set_max_h264_width(3840);
    m.set_max_h264_height(2160);
    m.add_features(4);
    m.set_cursor_cache_size(16);
    m.set_value8(8);
    m.set_value9(9);
    m.set_max_hevc_width(3840);
    m.set_max_hevc_height(2160);
    m.set_value12(12);
    m.set_value13(13);
    return m;
}

std::vector<uint8_t> bytesOf(YData* data) {
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

std::vector<uint8_t> encodeOnce(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    if (vkpEncodeChannelMessage(message, &data) < 0)
        abort();
    return bytesOf(data);
}

// The decoded message written again gives the same bytes.
bool sameMessage(MDataCoding* decoded, const std::vector<uint8_t>& bytes) {
    return decoded && encodeOnce(decoded) == bytes;
}

void encodeOurs(benchmark::State& state, VKPChannelKind channel, YSmartPtr<MDataCoding> message) {
    YSmartPtr<YMutableData> data;
    for (auto _ : state) {
        data = nullptr;
        (void)vkpEncodeChannelMessage(message, &data);
        benchmark::DoNotOptimize(data.get());
    }
    YSmartPtr<MDataCoding> decoded;
    if (!data || vkpDecodeChannelMessage(channel, data->bytes(), data->length(), &decoded) < 0 ||
        !sameMessage(decoded, bytesOf(data)))
        state.SkipWithError("encode failed");
}

void decodeOurs(benchmark::State& state, VKPChannelKind channel, YSmartPtr<MDataCoding> message) {
    const std::vector<uint8_t> bytes = encodeOnce(message);
    YSmartPtr<MDataCoding> decoded;
    for (auto _ : state) {
        decoded = nullptr;
        (void)vkpDecodeChannelMessage(channel, bytes.data(), bytes.size(), &decoded);
        benchmark::DoNotOptimize(decoded.get());
    }
    if (!sameMessage(decoded, bytes))
        state.SkipWithError("decode failed");
}

template <class P>
void encodeProto(benchmark::State& state, const P& message) {
    // A new string each time, as our encoder makes a new data for each message.
    for (auto _ : state) {
        std::string out;
        (void)message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    const std::string out = message.SerializeAsString();
    P decoded;
    if (!decoded.ParseFromString(out) || decoded.SerializeAsString() != out)
        state.SkipWithError("serialize failed");
}

template <class P>
void decodeProto(benchmark::State& state, const P& message) {
    const std::string bytes = message.SerializeAsString();
    // A new message each time, as our decoder hands out a new message object.
    std::unique_ptr<P> decoded;
    for (auto _ : state) {
        decoded = std::make_unique<P>();
        (void)decoded->ParseFromString(bytes);
        benchmark::DoNotOptimize(decoded.get());
    }
    if (!decoded || decoded->SerializeAsString() != bytes)
        state.SkipWithError("parse failed");
}

void BM_FrameDataEncode(benchmark::State& s) { encodeOurs(s, kVKPChannelVideo, frameData()); }
void BM_FrameDataDecode(benchmark::State& s) { decodeOurs(s, kVKPChannelVideo, frameData()); }
void BM_FrameDataEncodeProtobuf(benchmark::State& s) { encodeProto(s, protoFrameData()); }
void BM_FrameDataDecodeProtobuf(benchmark::State& s) { decodeProto(s, protoFrameData()); }
void BM_FrameDataMemcpy(benchmark::State& state) {
    std::vector<uint8_t> out(kSampleBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), samplePayload().data(), kSampleBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
// Runs `ours` and `theirs` in every iteration, ours first in even iterations and theirs first in
// odd ones, and times each on its own by the wall clock into the counters ours_ms and theirs_ms
// (per iteration), with each side's page faults per iteration as ours_faults and theirs_faults.
// The clock is read right around each side and the fault counts outside those readings, so that a
// side's interval holds its own work and one pair of clock reads. Unlike yBenchPairedLoop it reads
// no CPU clock: a side here takes microseconds, and a thread CPU clock read (a system call) in each
// interval would weigh in both sides' times.
template <class Ours, class Theirs>
void pairedLoop(benchmark::State& state, Ours ours, Theirs theirs) {
    using Clock = std::chrono::steady_clock;
    double seconds[2] = {};
    int64_t faults[2] = {};
    auto timed = [&](int side, auto& work) {
        const int64_t faultsBefore = yBenchThreadMinorFaults();
        const Clock::time_point start = Clock::now();
        work();
        seconds[side] += std::chrono::duration<double>(Clock::now() - start).count();
        faults[side] += yBenchThreadMinorFaults() - faultsBefore;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            timed(0, ours);
            timed(1, theirs);
        } else {
            timed(1, theirs);
            timed(0, ours);
        }
        oursFirst = !oursFirst;
    }
    const double n = double(state.iterations());
    if (n <= 0)
        return;
    state.counters["ours_ms"] = seconds[0] * 1e3 / n;
    state.counters["theirs_ms"] = seconds[1] * 1e3 / n;
    state.counters["ours_faults"] = double(faults[0]) / n;
    state.counters["theirs_faults"] = double(faults[1]) / n;
}

// memcpy's destination for the sample, made and touched before any benchmark runs (main).
std::vector<uint8_t>& sampleCopy() {
    static std::vector<uint8_t> copy(kSampleBytes);
    return copy;
}

// Our encode of FrameData (the previous data released first, as in BM_FrameDataEncode) beside
// memcpy of its sample.
void BM_FrameDataEncodeVsMemcpy(benchmark::State& state) {
    const YSmartPtr<MDataCoding> message = frameData();
    std::vector<uint8_t>& out = sampleCopy();
    YSmartPtr<YMutableData> data;
    pairedLoop(
        state,
        [&] {
            data = nullptr;
            (void)vkpEncodeChannelMessage(message, &data);
            benchmark::DoNotOptimize(data.get());
        },
        [&] {
            std::memcpy(out.data(), samplePayload().data(), kSampleBytes);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
    YSmartPtr<MDataCoding> decoded;
    if (!data || vkpDecodeChannelMessage(kVKPChannelVideo, data->bytes(), data->length(), &decoded) < 0 ||
        !sameMessage(decoded, bytesOf(data)) ||
        std::memcmp(out.data(), samplePayload().data(), kSampleBytes) != 0)
        state.SkipWithError("encode failed");
}

void BM_MouseEncode(benchmark::State& s) { encodeOurs(s, kVKPChannelInput, mouse()); }
void BM_MouseDecode(benchmark::State& s) { decodeOurs(s, kVKPChannelInput, mouse()); }
void BM_MouseEncodeProtobuf(benchmark::State& s) { encodeProto(s, protoMouse()); }
void BM_MouseDecodeProtobuf(benchmark::State& s) { decodeProto(s, protoMouse()); }
void BM_ClientInfoEncode(benchmark::State& s) { encodeOurs(s, kVKPChannelVideo, clientInfo()); }
void BM_ClientInfoDecode(benchmark::State& s) { decodeOurs(s, kVKPChannelVideo, clientInfo()); }
void BM_ClientInfoEncodeProtobuf(benchmark::State& s) { encodeProto(s, protoClientInfo()); }
void BM_ClientInfoDecodeProtobuf(benchmark::State& s) { decodeProto(s, protoClientInfo()); }

Y_STATICS(VKPCountingModule);

// Counts the messages it is handed.
class VKPCountingModule final : public YInherits<VKPServerModule, VKPCountingModule_statics::typeNameVal> {
public:
    bool acceptChannel(int64_t, YData*) override { return true; }
    bool needsRCPermission() override { return false; }
    YResult handleMessage(const uint8_t*, uint64_t length) override {
        ++messages;
        bytes += length;
        return kYResultOK;
    }
    YResult start(VKPChannelParams*) override { return kYResultOK; }
    void stop() override {}
    uint64_t messages = 0;
    uint64_t bytes = 0;
};

constexpr size_t kStreamBytes = 64u << 20;
constexpr size_t kPacketBytes = 1400;

const std::vector<uint8_t>& messageStream() {
    static const std::vector<uint8_t> stream = [] {
        std::vector<uint8_t> s;
        s.reserve(kStreamBytes + 128);
        while (s.size() < kStreamBytes) {
            s.push_back(0xC8);  // zigzag varint of 100
            s.push_back(0x01);
            for (int i = 0; i < 100; ++i)
                s.push_back(static_cast<uint8_t>(i));
        }
        return s;
    }();
    return stream;
}

// memcpy's destination for the stream, made and touched before any benchmark runs (main).
std::vector<uint8_t>& streamCopy() {
    static std::vector<uint8_t> copy(kStreamBytes + 128);
    return copy;
}

// The stream handed to a new module packet by packet beside memcpy of the same packets.
void BM_ReassemblyVsMemcpy(benchmark::State& state) {
    const std::vector<uint8_t>& stream = messageStream();
    std::vector<uint8_t>& out = streamCopy();
    YSmartPtr<VKPCountingModule> module;
    pairedLoop(
        state,
        [&] {
            module = new VKPCountingModule();
            for (size_t at = 0; at < stream.size(); at += kPacketBytes)
                module->dataReceived(1, stream.data() + at, std::min(kPacketBytes, stream.size() - at));
        },
        [&] {
            for (size_t at = 0; at < stream.size(); at += kPacketBytes)
                std::memcpy(out.data() + at, stream.data() + at, std::min(kPacketBytes, stream.size() - at));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
    if (!module || module->messages != stream.size() / 102 || module->bytes != module->messages * 100 ||
        std::memcmp(out.data(), stream.data(), stream.size()) != 0)
        state.SkipWithError("messages lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// A ServerInfo whose format list fills `bytes`: two bytes an element.
std::vector<uint8_t> repeatedKeys(size_t bytes) {
    std::vector<uint8_t> r = {0x00, 0x02, 0x10, 0x06};
    while (r.size() + 2 <= bytes) {
        r.push_back(0x20);  // key 2, kind 0
        r.push_back(0x04);  // 2
    }
    return r;
}

void BM_RepeatedKeyDecode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = repeatedKeys(static_cast<size_t>(state.range(0)) << 20);
    YSmartPtr<MDataCoding> decoded;
    for (auto _ : state) {
        decoded = nullptr;
        (void)vkpDecodeChannelMessage(kVKPChannelVideo, bytes.data(), bytes.size(), &decoded);
        benchmark::DoNotOptimize(decoded.get());
    }
    auto* info = yQuery<VKPVideoMessageServerInfo>(decoded.get());
    if (!info || info->formats.size() != (bytes.size() - 4) / 2)
        state.SkipWithError("decode failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Small messages side by side with libprotobuf: each side codes kSmallBatch messages in a row per
// turn (a turn takes microseconds, so the clock reads weigh nothing), the turns alternating. On
// this machine a run of a few million codings goes at one of two speeds about twice apart, from
// one repetition to the next and for either side; turns a few microseconds apart meet the same
// speed.
constexpr int kSmallBatch = 256;

void pairedEncode(benchmark::State& state, VKPChannelKind channel, const YSmartPtr<MDataCoding>& message,
                  const auto& proto) {
    YSmartPtr<YMutableData> data;
    pairedLoop(
        state,
        [&] {
            for (int i = 0; i < kSmallBatch; ++i) {
                data = nullptr;
                (void)vkpEncodeChannelMessage(message, &data);
                benchmark::DoNotOptimize(data.get());
            }
        },
        [&] {
            for (int i = 0; i < kSmallBatch; ++i) {
                std::string out;
                (void)proto.SerializeToString(&out);
                benchmark::DoNotOptimize(out.data());
            }
        });
    YSmartPtr<MDataCoding> decoded;
    if (!data || vkpDecodeChannelMessage(channel, data->bytes(), data->length(), &decoded) < 0 ||
        !sameMessage(decoded, bytesOf(data)))
        state.SkipWithError("encode failed");
}

template <class P>
void pairedDecode(benchmark::State& state, VKPChannelKind channel, const YSmartPtr<MDataCoding>& message,
                  const P& proto) {
    const std::vector<uint8_t> bytes = encodeOnce(message);
    const std::string protoBytes = proto.SerializeAsString();
    YSmartPtr<MDataCoding> decoded;
    std::unique_ptr<P> protoDecoded;
    pairedLoop(
        state,
        [&] {
            for (int i = 0; i < kSmallBatch; ++i) {
                decoded = nullptr;
                (void)vkpDecodeChannelMessage(channel, bytes.data(), bytes.size(), &decoded);
                benchmark::DoNotOptimize(decoded.get());
            }
        },
        [&] {
            for (int i = 0; i < kSmallBatch; ++i) {
                protoDecoded = std::make_unique<P>();
                (void)protoDecoded->ParseFromString(protoBytes);
                benchmark::DoNotOptimize(protoDecoded.get());
            }
        });
    if (!sameMessage(decoded, bytes) || !protoDecoded || protoDecoded->SerializeAsString() != protoBytes)
        state.SkipWithError("decode failed");
}

void BM_MouseEncodePaired(benchmark::State& s) { pairedEncode(s, kVKPChannelInput, mouse(), protoMouse()); }
void BM_MouseDecodePaired(benchmark::State& s) { pairedDecode(s, kVKPChannelInput, mouse(), protoMouse()); }
void BM_ClientInfoEncodePaired(benchmark::State& s) {
    pairedEncode(s, kVKPChannelVideo, clientInfo(), protoClientInfo());
}
void BM_ClientInfoDecodePaired(benchmark::State& s) {
    pairedDecode(s, kVKPChannelVideo, clientInfo(), protoClientInfo());
}

// The 32 MiB record and the 8 MiB one decoded side by side in every iteration (ours_ms the 32 MiB
// one, theirs_ms the 8 MiB one), for the same reason.
void BM_RepeatedKeyDecodePaired(benchmark::State& state) {
    const std::vector<uint8_t> large = repeatedKeys(size_t{32} << 20);
    const std::vector<uint8_t> small = repeatedKeys(size_t{8} << 20);
    YSmartPtr<MDataCoding> decodedLarge, decodedSmall;
    const auto decode = [](const std::vector<uint8_t>& bytes, YSmartPtr<MDataCoding>& decoded) {
        decoded = nullptr;
        (void)vkpDecodeChannelMessage(kVKPChannelVideo, bytes.data(), bytes.size(), &decoded);
        benchmark::DoNotOptimize(decoded.get());
    };
    pairedLoop(
        state, [&] { decode(large, decodedLarge); }, [&] { decode(small, decodedSmall); });
    auto* infoLarge = yQuery<VKPVideoMessageServerInfo>(decodedLarge.get());
    auto* infoSmall = yQuery<VKPVideoMessageServerInfo>(decodedSmall.get());
    if (!infoLarge || !infoSmall || infoLarge->formats.size() != (large.size() - 4) / 2 ||
        infoSmall->formats.size() != (small.size() - 4) / 2)
        state.SkipWithError("decode failed");
}

#define YK_BENCH(name) BENCHMARK(name)->Repetitions(3)->UseRealTime()

YK_BENCH(BM_FrameDataEncode);
YK_BENCH(BM_FrameDataEncodeProtobuf);
YK_BENCH(BM_FrameDataDecode);
YK_BENCH(BM_FrameDataDecodeProtobuf);
YK_BENCH(BM_FrameDataMemcpy);
YK_BENCH(BM_FrameDataEncodeVsMemcpy);
YK_BENCH(BM_MouseEncode);
YK_BENCH(BM_MouseEncodeProtobuf);
YK_BENCH(BM_MouseDecode);
YK_BENCH(BM_MouseDecodeProtobuf);
YK_BENCH(BM_ClientInfoEncode);
YK_BENCH(BM_ClientInfoEncodeProtobuf);
YK_BENCH(BM_ClientInfoDecode);
YK_BENCH(BM_ClientInfoDecodeProtobuf);
YK_BENCH(BM_ReassemblyVsMemcpy)->Unit(benchmark::kMillisecond);
YK_BENCH(BM_RepeatedKeyDecode)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
YK_BENCH(BM_MouseEncodePaired);
YK_BENCH(BM_MouseDecodePaired);
YK_BENCH(BM_ClientInfoEncodePaired);
YK_BENCH(BM_ClientInfoDecodePaired);
YK_BENCH(BM_RepeatedKeyDecodePaired)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of ours and of the peer run interleaved in a random order, so that a change
    // of the machine's load during the run falls on both; a flag given on the command line wins.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The stream, the sample and memcpy's destinations, touched here, outside every timed loop.
    (void)messageStream();
    (void)samplePayload();
    (void)streamCopy();
    (void)sampleCopy();
    YBenchRatioReporter reporter("ours / peer");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* label;
        const char* ours;
        const char* peer;
    } ratios[] = {
        {"FrameData encode vs protobuf", "BM_FrameDataEncode", "BM_FrameDataEncodeProtobuf"},
        {"FrameData decode vs protobuf", "BM_FrameDataDecode", "BM_FrameDataDecodeProtobuf"},
        {"FrameData decode vs memcpy", "BM_FrameDataDecode", "BM_FrameDataMemcpy"},
        {"Mouse encode vs protobuf, apart", "BM_MouseEncode", "BM_MouseEncodeProtobuf"},
        {"Mouse decode vs protobuf, apart", "BM_MouseDecode", "BM_MouseDecodeProtobuf"},
        {"ClientInfo encode vs protobuf, apart", "BM_ClientInfoEncode", "BM_ClientInfoEncodeProtobuf"},
        {"ClientInfo decode vs protobuf, apart", "BM_ClientInfoDecode", "BM_ClientInfoDecodeProtobuf"},
        {"repeated keys 32 MiB vs 8 MiB, apart", "BM_RepeatedKeyDecode/32", "BM_RepeatedKeyDecode/8"},
    };
    for (const auto& r : ratios)
        reporter.printRatio(r.label, std::string(r.ours) + "/repeats:3/real_time",
                            std::string(r.peer) + "/repeats:3/real_time");
    // Both sides in every iteration of one benchmark: the medians of their own times.
    const struct {
        const char* label;
        const char* benchmark;
        const char* target;
    } paired[] = {
        {"FrameData encode vs memcpy, side by side", "BM_FrameDataEncodeVsMemcpy", "1.5"},
        {"reassembly vs memcpy, side by side", "BM_ReassemblyVsMemcpy", "2"},
        {"Mouse encode vs protobuf, side by side", "BM_MouseEncodePaired", "1"},
        {"Mouse decode vs protobuf, side by side", "BM_MouseDecodePaired", "1"},
        {"ClientInfo encode vs protobuf, side by side", "BM_ClientInfoEncodePaired", "1"},
        {"ClientInfo decode vs protobuf, side by side", "BM_ClientInfoDecodePaired", "1"},
        {"repeated keys 32 MiB vs 8 MiB, side by side", "BM_RepeatedKeyDecodePaired", "4 (linear)"},
    };
    for (const auto& r : paired)
        reporter.printPairedRatio(r.label, std::string(r.benchmark) + "/repeats:3/real_time", "ours_ms",
                                  "theirs_ms", r.target);
    benchmark::Shutdown();
    return 0;
}

#undef YK_BENCH
