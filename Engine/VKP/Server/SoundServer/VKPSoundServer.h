#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Engine/VKP/Server/VKPServerModule.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class MDataCoding;
class VKPAudioInProxy;
class VKPServerParams;
class YArray;
class YAudioEncoder;
class YAudioIn;
class YCondition;
class YLocker;
class YMediaSample;
class YMediaType;
class YMutableArray;
class YPCMConverter;
class YString;
class YThread;

// The sound channel ("SOUND"). The viewer says hello, the module offers every format it can
// deliver (Opus made from the capture formats first, then the raw PCM candidates), the viewer picks
// formats in its order of preference and the module builds the first pipeline that works:
// capture, optional PCM conversion, optional encoding. A thread of its own then feeds the
// captured samples through the pipeline and sends them; long silences and samples the viewer
// cannot play in time are dropped, and acknowledgements are matched against a history of what
// was sent. A Reinit tears the pipeline down and offers the formats again.
//
// Threads: messages on the connection's reader thread; the capture source's samples arrive on its
// thread and touch only the proxy; the sound thread "VKPSoundServer" processes and sends each
// sample holding the module mutex, which it gives up only while it waits for the next one. A stop
// cancels the thread and waits for it with the mutex released. Lock order: the base's mutex,
// the module mutex, the proxy's mutex.
//
// Bounds against a viewer that never acknowledges or reports absurd figures: the acknowledgement
// history keeps the newest kDefaultHistoryLimit entries, the proxy the newest 100 blocks, and the
// viewer's buffer times are combined with saturating arithmetic.
Y_STATICS(VKPSoundServer);

class VKPSoundServer final : public YInherits<VKPServerModule, VKPSoundServer_statics::typeNameVal> {
public:
    static constexpr uint64_t kDefaultHistoryLimit = 1024;
    static constexpr int64_t kSilenceSkipAfter = 5000000;  // microseconds
    static constexpr int64_t kMaxViewerBacklog = 2000000;  // microseconds
    static constexpr int64_t kServerVersion = 2;

    // A clock in microseconds (the raw monotonic clock unless a test sets another).
    using Clock = std::function<int64_t()>;

    VKPSoundServer();
    ~VKPSoundServer() override;

    VKPSoundServer(const VKPSoundServer&) = delete;
    VKPSoundServer& operator=(const VKPSoundServer&) = delete;

    // Parameters longer than four bytes that start with "SOUND".
    bool acceptChannel(int64_t channel, YData* parameters) override;
    bool needsRCPermission() override { return true; }
    [[nodiscard]] YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    [[nodiscard]] YResult start(VKPChannelParams* channelParams) override;
    void stop() override;

    // For tests: the parameters without a channel of a real server, the clock and the bounds.
    void setServerParams(VKPServerParams* params);
    void setClock(Clock clock);
    void setHistoryLimit(uint64_t limit) { m_historyLimit = limit > 0 ? limit : 1; }
    void setProxyLimit(uint64_t limit) { m_proxyLimit = limit > 0 ? limit : 1; }
    bool running();
    uint64_t historyCount();
    // Samples the sound thread has taken from the proxy and handled (sent or dropped).
    uint64_t samplesHandled();
    YSmartPtr<YArray> serverFormats();

private:
    struct HistoryEntry {
        double time;       // seconds
        int64_t sendTime;  // microseconds
    };

    YResult dispatch(YLocker& lock, const uint8_t* bytes, uint64_t length);
    [[nodiscard]] YResult chooseAudioSource();
    void sendServerFormats();
    bool encoderProduces(int32_t subtype);
    YResult startAudio(YArray* clientFormats);
    YResult initAudio();
    YResult initPipe(YMediaType* clientFormat, class VKPSoundPipeInfo* pipe);
    void stopAudio(YLocker& lock, bool cancelStream);
    void soundThreadMain();
    // With the module mutex held once; gives it up only while it waits.
    YResult feedLoop();
    YResult processSample(YMediaSample* sample);
    YResult sendSample(YMediaSample* sample, int64_t encodingTime);
    void matchAck(double time, int64_t buffered);
    void restart();
    void sendError(YResult code, const char* text);
    YResult sendMessage(MDataCoding* message);
    bool isSilent(YMediaSample* sample);
    int64_t now();

    YRecursiveMutex m_mutex;
    YSmartPtr<YCondition> m_wakeUp;
    YSmartPtr<VKPServerParams> m_params;
    int32_t m_running = 0;
    YSmartPtr<YAudioIn> m_audioIn;
    YSmartPtr<YAudioEncoder> m_encoder;
    YSmartPtr<YString> m_codecName;
    YSmartPtr<YMutableArray> m_serverFormats;
    YSmartPtr<YMutableArray> m_pipes;
    int64_t m_clientVersion = 0;
    YSmartPtr<YArray> m_clientFormats;
    int64_t m_formatIndex = -1;
    YSmartPtr<YThread> m_thread;
    YSmartPtr<VKPAudioInProxy> m_proxy;
    YSmartPtr<YPCMConverter> m_converter;
    std::vector<HistoryEntry> m_history;  // oldest first
    uint64_t m_historyLimit = kDefaultHistoryLimit;
    uint64_t m_proxyLimit;
    uint64_t m_samplesHandled = 0;
    int64_t m_lastClientBuffer = 0;  // microseconds
    int64_t m_lastAckTime = 0;       // microseconds
    int64_t m_silenceStart = -1000000;
    bool m_skippingSilence = false;
    Clock m_clock;
    std::vector<uint8_t> m_sendBuffer;  // reused for every outgoing frame
};
