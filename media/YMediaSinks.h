#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "media/MMediaTransformFaces.h"

class YArray;
class YMutableArray;
class YString;

// Abstract audio and video sinks and the audio device list. The system registers no
// implementation under "YAudioOut" or "YAudioDevices", so the creators answer null; the defaults
// below are what an implementation inherits.
Y_STATICS(YAudioOut);
Y_STATICS(YVideoOut);
Y_STATICS(YAudioDevice);
Y_STATICS(YAudioDevices);

class YAudioOut : public YInheritsImplements1<YObject, MMediaDest, YAudioOut_statics::typeNameVal> {
public:
    // The first implementation registered under "YAudioOut", or null.
    static YSmartPtr<YAudioOut> create();

    virtual YResult outOperation0() { return kYResultNotImplemented; }
    virtual YSmartPtr<YObject> outOperation1() { return nullptr; }
    // pcm, 2 channels, 44100 Hz, 16 bits.
    virtual YSmartPtr<YMediaType> preferredInputType();
    virtual YResult outOperation3() { return kYResultNotImplemented; }
    virtual float outOperation7() { return -1.0f; }
    virtual YResult outOperation8() { return kYResultFail; }

    [[nodiscard]] YResult setInputType(YMediaType*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult processSample(YMediaSample*, uint32_t) override { return kYResultNotImplemented; }

protected:
    YSmartPtr<YObject> m_object;
    int64_t m_count = 0;
};

// Video sink base: a recursive mutex for its implementations.
class YVideoOut : public YInheritsImplements1<YObject, MMediaDest, YVideoOut_statics::typeNameVal> {
public:
    YVideoOut();
    ~YVideoOut() override;

    [[nodiscard]] YResult setInputType(YMediaType*) override { return kYResultNotImplemented; }
    [[nodiscard]] YResult processSample(YMediaSample*, uint32_t) override { return kYResultNotImplemented; }

protected:
    pthread_mutex_t m_mutex;
};

class YAudioDevice : public YInherits<YObject, YAudioDevice_statics::typeNameVal> {
public:
    // "YAudioDevice" by default.
    virtual YSmartPtr<YString> name();
    virtual bool isInput() = 0;
    virtual bool isOutput() = 0;
    // "YAudioDevice: name: " and the name.
    YSmartPtr<YString> description() override;
};

class YAudioDevices : public YInherits<YObject, YAudioDevices_statics::typeNameVal> {
public:
    // The first implementation registered under "YAudioDevices", or null.
    static YSmartPtr<YAudioDevices> create();

    // All devices; null by default.
    virtual YSmartPtr<YArray> devices() { return nullptr; }
    // New arrays of the devices that are inputs / outputs; empty, never null.
    virtual YSmartPtr<YMutableArray> inputDevices();
    virtual YSmartPtr<YMutableArray> outputDevices();
    virtual YSmartPtr<YAudioDevice> defaultInputDevice() { return nullptr; }
    virtual YSmartPtr<YAudioDevice> defaultOutputDevice() { return nullptr; }

private:
    YSmartPtr<YMutableArray> filteredDevices(bool inputs);
};
