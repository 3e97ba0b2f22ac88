#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "Engine/VKP/Server/VKPServerModule.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPacing.h"
#include "foundation/YData.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class MEncoderQualityControl;
class MEncoderRateControl;
class MH264EncoderParams;
class MHEVCEncoderParams;
class MMouseEventsMonitor;
class MDataCoding;
class VKDisplayConfig;
class VKDisplayManager;
class VKPServerParams;
class VKPTransportDest;
class VKPVideoInProxy;
class VKPVideoMessageClientInfo;
class VKPVideoMessageStartVideo;
class VKPVideoServerCursorCache;
class YBitmap;
class YCondition;
class YMediaSample;
class YMediaType;
class YRunLoop;
class YThread;
class YVideoEncoder;
class YVideoIn;

// The video channel ("VIDEO..." parameters) of one connection: announces the codecs the agent can
// produce, describes the displays, and on the viewer's StartVideo picks a capture source and an
// encoder (H.264 or HEVC when smooth video is asked, hardware first; the screen codec YVS
// otherwise and as the fallback), then streams encoded frames paced by the viewer's
// acknowledgements, with the pointer's position, shape and visibility between frames.
//
// Messages of the viewer (type in key 0): 0 hello, 2 client info, 4 start video, 5 stop video,
// 8 frame acknowledgement, 12 lock screen, 21 screen size, 22 reconnect token, 30 display mode.
// Sent: 1 server info, 3 display info, 6 media type, 7 frame data between frame markers 14,
// 11 window list, 13 lock-screen status, 15 to 18 cursor, 20 state change, 23 logon error.
//
// Threads:
// - handleMessage runs on the connection's reader thread; it only queues a copy of the message,
//   wakes the video thread and, the first time, creates it.
// - The thread "video server" decodes and handles the messages in arrival order and does all
//   sending, holding the module mutex except while it waits, while the encoder runs, and during
//   the hardware and source retry waits.
// - Display-manager, pointer and source-state callbacks come on the server's callback run loop;
//   they only record pending state under the module mutex and wake the thread.
// - The capture source's own threads call the source proxy, never the module.
//
// Bounds on what the viewer asks: frame sizes from 1 to kMaxDimension, cursor-cache slots up to
// kMaxCursorSlots. A viewer limit of 0 or less means "no viewer limit": the encoder's applies.
Y_STATICS(VKPVideoServer);

class VKPVideoServer final : public YInherits<VKPServerModule, VKPVideoServer_statics::typeNameVal> {
public:
    static constexpr int64_t kMaxDimension = 20000;
    static constexpr int64_t kMaxCursorSlots = 256;
    // Encoder restarts in a row without a frame sent between them before the module gives up.
    static constexpr int32_t kMaxEncoderRestarts = 3;
    static constexpr int32_t kFormatYVS = 1;
    static constexpr int32_t kFormatH264 = 2;
    static constexpr int32_t kFormatHEVC = 5;

    VKPVideoServer();
    ~VKPVideoServer() override;
    VKPVideoServer(const VKPVideoServer&) = delete;
    VKPVideoServer& operator=(const VKPVideoServer&) = delete;

    bool acceptChannel(int64_t channel, YData* parameters) override;
    bool needsRCPermission() override { return true; }
    [[nodiscard]] YResult handleMessage(const uint8_t* bytes, uint64_t length) override;
    [[nodiscard]] YResult start(VKPChannelParams* channelParams) override;
    void stop() override;

    // Size fits, integer arithmetic. Limits of 0 or less do not limit. Results are even heights.
    static YIntSize fitSize(int64_t width, int64_t height, YIntSize viewerLimit, YIntSize encoderLimit);
    static YIntSize fitMacroblocks(int64_t width, int64_t height, int64_t viewerLimit, int64_t encoderLimit);
    // Whether a registered encoder of the kind says its hardware can run.
    static bool hardwareH264Available();
    static bool hardwareHEVCAvailable();

    // For tests: the running flag, the current encoder and the pacing state (read under the
    // module mutex).
    bool isVideoRunning();
    YSmartPtr<YVideoEncoder> currentEncoder();
    double currentQuality();

private:
    enum class Codec { kH264, kHEVC };

    // Video thread (VKPVideoServerEncoding.cpp).
    void runThread();
    void drainMessages();
    YResult encodeLoop(YSmartPtr<YObject>* sourceError);
    YResult encodeSample(YMediaSample* sample);
    YResult sendFrame(YMediaSample* output, int64_t latency, int64_t encodeTime, bool tracked);
    void sendFrameMarker(bool marker);
    void frameAcknowledged();
    void adaptRate();
    bool waitOnCondition(double seconds);

    // Messages and start (VKPVideoServer.cpp).
    void dispatchMessage(YData* message);
    void sendMessage(MDataCoding* message);
    void sendServerInfo();
    void processClientInfo();
    YResult startVideoWithRetries();
    YResult startVideo();
    void stopVideo();
    YResult chooseCodec(int32_t sourceSubtype);
    YResult setUpVideoEncoder(Codec codec, int64_t macroblockLimit, YIntSize sizeLimit, int32_t sourceSubtype);
    YSmartPtr<YVideoEncoder> findVideoEncoder(Codec codec, int32_t sourceSubtype, bool hardware,
                                              YIntSize sizeLimit, int64_t macroblockLimit, YIntSize* inputSize);
    YResult setUpYVS();
    YSmartPtr<YVideoIn> chooseVideoIn(int32_t subtype);
    bool nextVideoIn();
    void reportFailure(YResult code, const char* text);

    // Displays, cursor, lock screen (VKPVideoServerDisplays.cpp).
    void sendDisplayInfo();
    void displayConfigChanged(YSmartPtr<VKDisplayManager> manager);
    void applyPendingDisplayConfig();
    void setDisplayMode(uint32_t displayId, uint32_t modeId);
    void leaveDisplayManager();
    void setMouseMonitor();
    void cursorMoved(double x, double y);
    void cursorImageChanged(YSmartPtr<YBitmap> image, int64_t hotSpotX, int64_t hotSpotY, double scale);
    void cursorVisibilityChanged(int32_t visible);
    void videoInStateChanged();
    void flushCursorUpdates();
    void sendCursorImage(YBitmap* bitmap, int64_t hotSpotX, int64_t hotSpotY, double scale);
    void sendCursorAtStart();
    void sendStateChange();
    void setScreenSize(int64_t width, int64_t height);
    static YSmartPtr<YBitmap> defaultCursor();

    // Connection.
    YRecursiveMutex m_mutex;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<VKPServerParams> m_params;
    YSmartPtr<VKPTransportDest> m_writer;
    bool m_started = false;
    std::atomic<bool> m_stopping{false};
    bool m_failureReported = false;

    // Thread and incoming messages (the queue has its own lock).
    std::mutex m_threadMutex;  // guards m_thread; never held with the module mutex
    YSmartPtr<YThread> m_thread;
    std::atomic<bool> m_threadCreated{false};
    YSmartPtr<YCondition> m_condition;
    std::mutex m_queueMutex;
    std::deque<YSmartPtr<YData>> m_queue;

    // Viewer requests.
    YSmartPtr<VKPVideoMessageClientInfo> m_clientInfo;
    YSmartPtr<VKPVideoMessageStartVideo> m_startRequest;
    std::vector<int64_t> m_serverFormats;
    bool m_hevcEnabled = false;
    bool m_hardwareH264Allowed = true;
    bool m_hardwareHEVCAllowed = true;
    bool m_openCLAllowed = true;
    bool m_passive = false;

    // Video.
    int32_t m_running = 0;
    YSmartPtr<YVideoIn> m_source;
    int64_t m_sourceIndex = 0;
    int64_t m_sourceRetries = 0;
    YSmartPtr<VKPVideoInProxy> m_proxy;
    YSmartPtr<YVideoEncoder> m_encoder;
    MEncoderRateControl* m_rateControl = nullptr;        // of m_encoder
    MEncoderQualityControl* m_qualityControl = nullptr;  // of m_encoder
    MH264EncoderParams* m_h264Params = nullptr;          // of m_encoder
    MHEVCEncoderParams* m_hevcParams = nullptr;          // of m_encoder
    int32_t m_restartsWithoutFrame = 0;
    // The encoder gave up a feature (OpenCL, hardware): video restarts without it.
    bool m_switchOver = false;

    // Pacing.
    VKPVideoServerPacing m_pacing;
    int64_t m_repeatCount = 0;
    YSmartPtr<YMediaSample> m_lastSample;
    YSmartPtr<YMediaType> m_lastMediaType;

    // Displays.
    YSmartPtr<VKDisplayManager> m_displayManager;
    YSmartPtr<VKDisplayConfig> m_displayConfig;
    YSmartPtr<VKDisplayConfig> m_pendingConfig;

    // Cursor and source state.
    YSmartPtr<YObject> m_mouseMonitorObject;
    MMouseEventsMonitor* m_mouseMonitor = nullptr;  // of m_mouseMonitorObject
    YSmartPtr<VKPVideoServerCursorCache> m_cursorCache;
    bool m_positionPending = false;
    double m_pendingX = 0, m_pendingY = 0;
    double m_lastSentX = 0, m_lastSentY = 0;
    YSmartPtr<YBitmap> m_pendingImage;
    int64_t m_pendingHotSpotX = 0, m_pendingHotSpotY = 0;
    double m_pendingScale = 1.0;
    bool m_visibilityPending = false;
    bool m_pendingVisible = true;
    bool m_stateChangePending = false;
    bool m_lastResizeFlag = false;
    YSmartPtr<YData> m_reconnectToken;
};
