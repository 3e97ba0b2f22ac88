#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// Controls the video channel module finds on the screen-codec encoders by a type query.

// Whether the encoder still has something to send for an unchanged screen.
class MVKPEncoderFrameInfo : public MObject {
public:
    Y_INTERFACE(MVKPEncoderFrameInfo, MObject);
    virtual bool frameChanged() = 0;

protected:
    MVKPEncoderFrameInfo() = default;
    ~MVKPEncoderFrameInfo() override = default;
};

// Quality mode 0 trades detail for speed; mode 1 asks for the finest quantisation.
class MVKPEncoderQualityMode : public MObject {
public:
    Y_INTERFACE(MVKPEncoderQualityMode, MObject);
    virtual void setQualityMode(int32_t mode) = 0;

protected:
    MVKPEncoderQualityMode() = default;
    ~MVKPEncoderQualityMode() override = default;
};

// Device acceleration of an encoder. The wish and the context are given before the first frame.
class MVKPEncoderOpenCL : public MObject {
public:
    Y_INTERFACE(MVKPEncoderOpenCL, MObject);
    // The capture format the encoder works best on (a video subtype).
    virtual int32_t preferredInputSubtype() = 0;
    virtual bool isOpenCLAvailable() = 0;
    virtual bool needsDisableStaging() = 0;
    virtual void setShouldUseOpenCL(bool use) = 0;
    // The capture source's adapter-information object; kept, not consulted.
    virtual void setOpenCLContext(YObject* context) = 0;

protected:
    MVKPEncoderOpenCL() = default;
    ~MVKPEncoderOpenCL() override = default;
};
