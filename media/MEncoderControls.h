#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"

// Optional capabilities of video encoders, found with a type query. Unsupported operations answer
// -7, which callers take as "keep the default".

class MEncoderQualityControl : public MObject {
public:
    Y_INTERFACE(MEncoderQualityControl, MObject);
    // 0 to 1.
    virtual double quality() = 0;
    virtual void setQuality(double quality) = 0;

protected:
    MEncoderQualityControl() = default;
    ~MEncoderQualityControl() override = default;
};

// Rates in bytes per second; implementations multiply by 8 for bits.
class MEncoderRateControl : public MObject {
public:
    Y_INTERFACE(MEncoderRateControl, MObject);
    virtual int64_t bitrate() = 0;
    [[nodiscard]] virtual YResult setBitrate(int64_t bytesPerSecond) = 0;

protected:
    MEncoderRateControl() = default;
    ~MEncoderRateControl() override = default;
};

// Profile codes: 1 constrained baseline, 2 and 3 main, 4 high; levels are the level times ten.
// Slots 5, 6, 7, 10, 12 and 13 have no caller in the system; they keep their default answers.
class MH264EncoderParams : public MObject {
public:
    Y_INTERFACE(MH264EncoderParams, MObject);
    virtual YIntSize maxSize() = 0;
    // 0 when the encoder limits by maxSize instead.
    virtual int64_t maxMacroblocks() = 0;
    [[nodiscard]] virtual YResult profile(int32_t* outProfile, int32_t* outLevel) = 0;
    // -7 when the encoder cannot choose.
    [[nodiscard]] virtual YResult setProfile(int32_t profile, int32_t level) = 0;
    virtual YResult reserved5() { return kYResultNotImplemented; }
    virtual YResult reserved6() { return kYResultOK; }
    virtual YResult reserved7() { return kYResultNotImplemented; }
    // 0 for the encoder's default.
    [[nodiscard]] virtual YResult setKeyframeInterval(int32_t frames) = 0;
    [[nodiscard]] virtual YResult keyframeInterval(int32_t* outFrames) = 0;
    virtual YResult reserved10() { return kYResultNotImplemented; }
    [[nodiscard]] virtual YResult keyframeDuration(double* outSeconds) = 0;
    virtual YResult reserved12() { return kYResultNotImplemented; }
    virtual YResult reserved13() { return kYResultNotImplemented; }

protected:
    MH264EncoderParams() = default;
    ~MH264EncoderParams() override = default;
};

// One leading operation, then the thirteen of MH264EncoderParams with the same meaning. No class of
// the system implements it; the video module falls back to H.264 when no encoder answers it.
class MHEVCEncoderParams : public MObject {
public:
    Y_INTERFACE(MHEVCEncoderParams, MObject);
    virtual YResult reserved0() { return kYResultNotImplemented; }
    virtual YIntSize maxSize() = 0;
    virtual int64_t maxMacroblocks() = 0;
    [[nodiscard]] virtual YResult profile(int32_t* outProfile, int32_t* outLevel) = 0;
    [[nodiscard]] virtual YResult setProfile(int32_t profile, int32_t level) = 0;
    virtual YResult reserved5() { return kYResultNotImplemented; }
    virtual YResult reserved6() { return kYResultOK; }
    virtual YResult reserved7() { return kYResultNotImplemented; }
    [[nodiscard]] virtual YResult setKeyframeInterval(int32_t frames) = 0;
    [[nodiscard]] virtual YResult keyframeInterval(int32_t* outFrames) = 0;
    virtual YResult reserved10() { return kYResultNotImplemented; }
    [[nodiscard]] virtual YResult keyframeDuration(double* outSeconds) = 0;
    virtual YResult reserved12() { return kYResultNotImplemented; }
    virtual YResult reserved13() { return kYResultNotImplemented; }

protected:
    MHEVCEncoderParams() = default;
    ~MHEVCEncoderParams() override = default;
};

class MHardwareCodecParams : public MObject {
public:
    Y_INTERFACE(MHardwareCodecParams, MObject);
    virtual bool isHardware() = 0;
    // 0 in a hardware encoder, -7 in a software one.
    virtual YResult hardwareOperation2() { return isHardware() ? kYResultOK : kYResultNotImplemented; }
    // 0 when the encoder can run as asked, -7 when it cannot.
    [[nodiscard]] virtual YResult setHardwareAcceleration(bool enabled) = 0;
    // The same answer as isHardware.
    virtual bool hardwareOperation4() { return isHardware(); }

protected:
    MHardwareCodecParams() = default;
    ~MHardwareCodecParams() override = default;
};
