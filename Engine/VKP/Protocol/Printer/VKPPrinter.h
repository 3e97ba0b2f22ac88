#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YWritePiece.h"

class YReadByteBuffer;
class YWriteByteBuffer;

// Messages of the printer channel. Each is one channel message, flat bytes (no tagged coding):
//
//   [u8 type][i32 LE message number][body]
//
// Bodies: i32 is four bytes little-endian; varint the zigzag varint of YWriteByteBuffer; a string
// a varint byte count and that many UTF-8 bytes (null written as 0; read back as null for a count
// of 0 or less, or for bytes that are not UTF-8); bytes a varint count and the raw bytes (null for
// a count below 1).
//
// | type | message                   | direction      | body                                        |
// |------|---------------------------|----------------|---------------------------------------------|
// | 0    | client caps               | viewer -> us   | ignored                                     |
// | 1    | VKPPrinterMessageServerCaps | us -> viewer | varint count, varint request types          |
// | 2    | VKPPrinterMessagePrinters | viewer -> us   | i32 count, per printer: i32 id, name, bytes |
// | 3    | driver status request     | viewer -> us   | none                                        |
// | 4    | VKPPrinterMessageDriverStatus | us -> viewer | varint status                            |
// | 5    | install driver            | viewer -> us   | none                                        |
// | 6    | VKPPrinterMessageInstallResult | us -> viewer | varint result                           |
// | 10   | VKPPrinterMessageCreateJob | us -> viewer  | varint flags (1 format, 2 title), strings   |
// | 11   | create job reply          | viewer -> us   | i32 result (0 accepted), i32 job id         |
// | 20   | VKPPrinterMessageWriteJob | us -> viewer   | i32 job id, varint offset, varint n, n bytes|
// | 21   | write job reply           | viewer -> us   | i32 result (not evaluated)                  |
// | 30   | VKPPrinterMessageCloseJob | us -> viewer   | i32 job id                                  |
// | 31   | close job reply           | viewer -> us   | ignored                                     |
// | 100  | VKPPrinterMessageError    | us -> viewer   | i32 code, string text                       |
//
// The replies 11 and 21 carry the message number of the request they answer. The viewer's messages
// without a body worth a class (0, 3, 5, 11, 21, 31) are read directly by the printer module.
//
// Trust boundary: the viewer's bytes. Readers never read past the message and never allocate by a
// count the viewer chose before the bytes that count describes are there: -10 when the message
// ends early, the varint reader's code for a malformed varint. Plain values, one thread at a time.

enum VKPPrinterMessageType : uint8_t {
    kVKPPrinterClientCaps = 0,
    kVKPPrinterServerCaps = 1,
    kVKPPrinterPrinters = 2,
    kVKPPrinterDriverStatusRequest = 3,
    kVKPPrinterDriverStatus = 4,
    kVKPPrinterInstallDriver = 5,
    kVKPPrinterInstallResult = 6,
    kVKPPrinterCreateJob = 10,
    kVKPPrinterCreateJobReply = 11,
    kVKPPrinterWriteJob = 20,
    kVKPPrinterWriteJobReply = 21,
    kVKPPrinterCloseJob = 30,
    kVKPPrinterCloseJobReply = 31,
    kVKPPrinterError = 100,
};

// Bytes of the header: type and message number.
constexpr uint64_t kVKPPrinterHeaderLength = 5;

// The primitive codings, shared by the messages and the module.
namespace vkpPrinter {
[[nodiscard]] YResult readInt32(YReadByteBuffer& reader, int32_t* value);
[[nodiscard]] YResult writeInt32(YWriteByteBuffer* writer, int32_t value);
[[nodiscard]] YResult readString(YReadByteBuffer& reader, YSmartPtr<YString>* value);
[[nodiscard]] YResult writeString(YWriteByteBuffer* writer, YString* value);
[[nodiscard]] YResult readBytes(YReadByteBuffer& reader, YSmartPtr<YData>* value);
}  // namespace vkpPrinter

class VKPPrinterMessage {
public:
    virtual ~VKPPrinterMessage() = default;
    // The body, from a reader placed after the header.
    [[nodiscard]] virtual YResult readFrom(YReadByteBuffer& reader) = 0;
    [[nodiscard]] virtual YResult writeTo(YWriteByteBuffer* writer) const = 0;
    virtual uint8_t messageType() const = 0;

    // Header and body into one buffer: 0 or the first writer failure.
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) const;
    // The same without tail(), which a sender writes after these bytes straight from where it lies.
    [[nodiscard]] YResult encodeHead(YWriteByteBuffer* writer) const;
    // The bytes the body ends with that encodeHead leaves out (the caller's memory); none for most
    // messages.
    virtual YWritePiece tail() const { return {nullptr, 0}; }

    int32_t messageNumber = 0;

protected:
    // The body without tail().
    [[nodiscard]] virtual YResult writeHeadTo(YWriteByteBuffer* writer) const { return writeTo(writer); }
};

class VKPPrinterMessageServerCaps final : public VKPPrinterMessage {
public:
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterServerCaps; }

    std::vector<int64_t> requestTypes;
};

// One of the viewer's printers.
Y_STATICS(VKPPrinterDeviceInfo);

class VKPPrinterDeviceInfo final : public YInherits<YObject, VKPPrinterDeviceInfo_statics::typeNameVal> {
public:
    int32_t printerID = 0;
    YSmartPtr<YString> name;
    YSmartPtr<YData> data;
};

class VKPPrinterMessagePrinters final : public VKPPrinterMessage {
public:
    VKPPrinterMessagePrinters();
    // A body shorter than 4 bytes or a count of 0 or less is an empty list; an entry cut short fails.
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterPrinters; }

    // VKPPrinterDeviceInfo elements.
    YSmartPtr<YMutableArray> printers;
};

// One varint: the driver status (type 4) or the install result (type 6).
class VKPPrinterMessageCode : public VKPPrinterMessage {
public:
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;

    int64_t code = 0;
};

class VKPPrinterMessageDriverStatus final : public VKPPrinterMessageCode {
public:
    uint8_t messageType() const override { return kVKPPrinterDriverStatus; }
};

class VKPPrinterMessageInstallResult final : public VKPPrinterMessageCode {
public:
    uint8_t messageType() const override { return kVKPPrinterInstallResult; }
};

class VKPPrinterMessageCreateJob final : public VKPPrinterMessage {
public:
    YResult readFrom(YReadByteBuffer& reader) override;
    // Flags from which strings are present.
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterCreateJob; }

    YSmartPtr<YString> format;
    YSmartPtr<YString> title;
};

class VKPPrinterMessageWriteJob final : public VKPPrinterMessage {
public:
    // The chunk is copied out of the message.
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterWriteJob; }
    // The chunk.
    YWritePiece tail() const override { return {chunk, chunkLength}; }

    int32_t jobID = 0;
    int64_t offset = 0;
    // Written from here; the bytes belong to the caller and outlive the write.
    const uint8_t* chunk = nullptr;
    uint64_t chunkLength = 0;
    // Filled by readFrom.
    YSmartPtr<YData> chunkData;

protected:
    // Job id, offset and the chunk's length.
    YResult writeHeadTo(YWriteByteBuffer* writer) const override;
};

class VKPPrinterMessageCloseJob final : public VKPPrinterMessage {
public:
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterCloseJob; }

    int32_t jobID = 0;
};

class VKPPrinterMessageError final : public VKPPrinterMessage {
public:
    YResult readFrom(YReadByteBuffer& reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPPrinterError; }

    int32_t code = 0;
    YSmartPtr<YString> text;
};
