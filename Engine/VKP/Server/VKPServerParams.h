#pragma once

#include "foundation/YRecursiveMutex.h"

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// The configuration of one protocol server: which authentication it demands and offers, whether
// remote control and file transfer are allowed, which key encrypts the stream, and which platform
// objects the channel modules use instead of the defaults. Built by the owner before the server is
// created and shared, retained, with the server and its channel modules.
//
// Threads: the owner writes the public fields before it hands the object to a server; after that
// the server and its modules only read them, except the target machine identifier and observe mode,
// which a mode-0 server's peer information replaces on its callback run loop. The display manager
// alone is guarded by the object's recursive mutex.
//
// Objects whose classes belong to later layers (capture sources, event injection, clipboard and
// file-share providers, display manager) are held as plain objects and type-queried by their users.
Y_STATICS(VKPServerParams);

class VKPServerParams final : public YInherits<YObject, VKPServerParams_statics::typeNameVal> {
public:
    // Every field at its default; the method list holds the single method 0.
    VKPServerParams();
    ~VKPServerParams() override;
    VKPServerParams(const VKPServerParams&) = delete;
    VKPServerParams& operator=(const VKPServerParams&) = delete;

    // Retained results, no lock.
    YSmartPtr<YObject> fileShareProvider() const { return m_fileShareProvider; }
    void setFileShareProvider(YObject* provider) { m_fileShareProvider = provider; }
    YSmartPtr<YObject> spareObject() const { return m_spareObject; }
    void setSpareObject(YObject* object) { m_spareObject = object; }
    YSmartPtr<YData> spareData() const { return m_spareData; }
    // Stores a copy of the data.
    void setSpareData(YData* data);
    YSmartPtr<YObject> videoSource() const { return m_videoSource; }
    void setVideoSource(YObject* source) { m_videoSource = source; }
    YSmartPtr<YObject> audioSource() const { return m_audioSource; }
    void setAudioSource(YObject* source) { m_audioSource = source; }
    YSmartPtr<YObject> clipboardProvider() const { return m_clipboardProvider; }
    void setClipboardProvider(YObject* provider) { m_clipboardProvider = provider; }
    YSmartPtr<YObject> spareObject2() const { return m_spareObject2; }
    void setSpareObject2(YObject* object) { m_spareObject2 = object; }
    YSmartPtr<YString> serverInfoPlatform() const { return m_serverInfoPlatform; }
    YSmartPtr<YString> serverInfoVersion() const { return m_serverInfoVersion; }
    // Replaces both strings of command 41 (null: the device's own values).
    void setServerInfo(YString* platform, YString* version);

    bool immediateMultichannel() const { return m_immediateMultichannel; }
    void setImmediateMultichannel(bool value) { m_immediateMultichannel = value; }
    bool inSession() const { return m_inSession; }
    void setInSession(bool value) { m_inSession = value; }
    bool usesDisplayManager() const { return m_usesDisplayManager; }
    void setUsesDisplayManager(bool value) { m_usesDisplayManager = value; }

    // The session agent's agent object (its RPC client) on the connections of its own server; null
    // elsewhere. Set before the object is handed to a server.
    YSmartPtr<YObject> agent() const { return m_agent; }
    void setAgent(YObject* agent) { m_agent = agent; }

    // Under the mutex.
    YSmartPtr<YObject> displayManager();
    void setDisplayManager(YObject* manager);

    // The event injection: the one held, else the first implementation registered under
    // "YSystemEventInjection" (kept once found; looked up again on every call until then).
    YSmartPtr<YObject> systemEvent();

    // Fields the owner writes before handing the object to a server.
    YSmartPtr<YObject> ownerData1;
    // The viewer's machine; replaced by a mode-0 server's peer information.
    YSmartPtr<YString> targetMachineID;
    YSmartPtr<YObject> ownerData2;
    YSmartPtr<YObject> ownerData3;
    // 16-byte AES-128 key of stream encryption and relays, or null.
    YSmartPtr<YData> encryptionKey;
    bool authenticationRequired = false;
    bool remoteControlAuthenticationRequired = false;
    // YNumber method numbers in offer order.
    YSmartPtr<YArray> authMethods;
    bool askUserEnabled = false;
    YSmartPtr<YObject> accessCodeData;
    YSmartPtr<YObject> eventInjection;
    // Description of the requesting party shown to the local user (methods 2, 3 and 8).
    YSmartPtr<YObject> askAuthRequestData;
    bool observeMode = false;
    bool remoteControlAllowed = true;
    bool fileTransferAllowed = true;
    YSmartPtr<YObject> ownerData4;
    bool disableScreenDuplicationCapture = false;
    bool disableOpenCL = false;
    bool disableMirrorDriverCapture = false;
    bool fourthDisableSwitch = false;
    // The local TCP ports a viewer may relay to (command 2): the owner's own services. Empty: no
    // relay is started.
    std::vector<int32_t> relayPorts;

private:
    YRecursiveMutex m_lock;  // recursive; the display manager only
    YSmartPtr<YObject> m_fileShareProvider;
    YSmartPtr<YObject> m_spareObject;
    bool m_immediateMultichannel = false;
    YSmartPtr<YData> m_spareData;
    bool m_inSession = false;
    bool m_usesDisplayManager = true;
    YSmartPtr<YObject> m_videoSource;
    YSmartPtr<YObject> m_audioSource;
    YSmartPtr<YObject> m_clipboardProvider;
    YSmartPtr<YObject> m_spareObject2;
    YSmartPtr<YString> m_serverInfoPlatform;
    YSmartPtr<YString> m_serverInfoVersion;
    YSmartPtr<YObject> m_displayManager;
    YSmartPtr<YObject> m_agent;
};
