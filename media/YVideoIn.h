#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YDelegateList.h"
#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YMediaSample;
class YMediaType;

// The abstract video source. It holds three listener lists; the first, the change listeners, is
// performed with the source as its argument when the content changed, on whatever thread reported
// the change and without the source's lock. Owners add and remove listeners under the
// implementation's lock (implementations say which).
//
// Slots after YObject's: supportedOutputTypes, setOutputType, outputType, setState, name, readSample.
Y_STATICS(YVideoIn);

class YVideoIn : public YInherits<YObject, YVideoIn_statics::typeNameVal> {
public:
    enum State : int32_t { kStateStop = 0, kStateRun = 1, kStatePause = 2 };

    using ChangeListeners = YDelegateList<YSmartPtr<YVideoIn>>;
    using StateListeners = YDelegateList<>;
    using FailureListeners = YDelegateList<YSmartPtr<YVideoIn>, YResultValue, YSmartPtr<YObject>>;

    YVideoIn() = default;
    ~YVideoIn() override = default;
    YVideoIn(const YVideoIn&) = delete;
    YVideoIn& operator=(const YVideoIn&) = delete;

    // YMediaType elements.
    virtual YSmartPtr<YArray> supportedOutputTypes() = 0;
    // 0 accepted, negative refused.
    [[nodiscard]] virtual YResult setOutputType(YMediaType* type) = 0;
    virtual YSmartPtr<YMediaType> outputType() = 0;
    [[nodiscard]] virtual YResult setState(int32_t state) = 0;
    // The base has no name.
    virtual YSmartPtr<YString> name() { return nullptr; }
    // Hands out the next frame in *sample with *gotFrame true; 0 with both untouched when nothing
    // changed; 0 with a null sample and *gotFrame false when no frame is ready.
    [[nodiscard]] virtual YResult readSample(YSmartPtr<YMediaSample>* sample, bool* gotFrame) = 0;

    ChangeListeners& changeListeners() { return m_changeListeners; }
    StateListeners& stateListeners() { return m_stateListeners; }
    FailureListeners& failureListeners() { return m_failureListeners; }

private:
    ChangeListeners m_changeListeners;
    StateListeners m_stateListeners;
    FailureListeners m_failureListeners;
};

// The face of screen-capture sources through which the video module picks a display and a size.
class MVideoInScreenCapture : public MObject {
public:
    Y_INTERFACE(MVideoInScreenCapture, MObject);
    // Slot 6: display is the connection's monitor index; options is the caller's (4, 5 or 13);
    // captureRect is the display area as the connection delivers it, outputRect the wanted size.
    virtual YResult setCaptureDisplay(int32_t display, int32_t options, YIntRect captureRect,
                                      YIntRect outputRect) = 0;
    virtual int32_t captureOptions() = 0;  // slot 7; nothing calls it
    virtual bool hasResize() { return false; }
    virtual void setSize(YIntSize) {}
};
