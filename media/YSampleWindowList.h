#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YArray;
class YMutableArray;
class YString;

// One window of a "windowList" attachment. The system only carries these members; the names say
// how they travel.
//
// Coded record:
//   key 0  u32  windowId          key 3-6  f32  x, y, width, height
//   key 1  u8   kind              key 7    u32  value7
//   key 2  u32  value2            key 8    string title, only when present
// flagA, flagB and localValue do not travel (decoded windows have them 0).
Y_STATICS(YSampleWindowInfo);
Y_STATICS(YSampleWindowList);

class YSampleWindowInfo final
    : public YInheritsImplements1<YObject, MDataCoding, YSampleWindowInfo_statics::typeNameVal> {
public:
    YSampleWindowInfo() = default;
    YSampleWindowInfo(uint32_t windowId,
                      uint8_t kind,
                      uint32_t value2,
                      uint8_t flagA,
                      uint8_t flagB,
                      double x,
                      double y,
                      double width,
                      double height,
                      uint32_t value7,
                      int32_t localValue,
                      YString* title);
    ~YSampleWindowInfo() override;

    YSampleWindowInfo(const YSampleWindowInfo&) = delete;
    YSampleWindowInfo& operator=(const YSampleWindowInfo&) = delete;

    uint32_t windowId() const { return m_windowId; }
    uint8_t kind() const { return m_kind; }
    double x() const { return m_x; }
    double y() const { return m_y; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    uint32_t value2() const { return m_value2; }
    uint8_t flagA() const { return m_flagA; }
    uint8_t flagB() const { return m_flagB; }
    uint32_t value7() const { return m_value7; }
    int32_t localValue() const { return m_localValue; }
    YString* title() const { return m_title.get(); }

    [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;
    // Keys 0 to 7 are mandatory, 8 is read when present; a failing key 0, 1 or 2 zeroes the
    // rectangle.
    [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

private:
    uint32_t m_windowId = 0;
    uint8_t m_kind = 0;
    double m_x = 0;
    double m_y = 0;
    double m_width = 0;
    double m_height = 0;
    uint32_t m_value2 = 0;
    uint8_t m_flagA = 0;
    uint8_t m_flagB = 0;
    uint32_t m_value7 = 0;
    int32_t m_localValue = 0;
    YSmartPtr<YString> m_title;
};

// The "windowList" attachment: windows in list order, each one nested record under key 0.
class YSampleWindowList final
    : public YInheritsImplements1<YObject, MDataCoding, YSampleWindowList_statics::typeNameVal> {
public:
    YSampleWindowList();
    // Keeps a mutable copy of the array (empty when null).
    explicit YSampleWindowList(YArray* windows);
    ~YSampleWindowList() override;

    YSampleWindowList(const YSampleWindowList&) = delete;
    YSampleWindowList& operator=(const YSampleWindowList&) = delete;

    YMutableArray* windows() const { return m_windows.get(); }

    // -1 when no element is a YSampleWindowInfo.
    [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;
    // -1 without any key 0; the first failing window ends decoding with its code. The list is
    // replaced only on success.
    [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

private:
    YSmartPtr<YMutableArray> m_windows;
};
