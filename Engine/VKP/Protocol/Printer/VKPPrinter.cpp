/*
 * Writes and reads printer-channel messages as flat bytes: a type byte, a four-byte message
 * number, then a body laid out by each class. Fields carry no keys, so readFrom must consume them
 * in exactly the order writeTo produced them. Encoding runs through encodeHead, which calls the
 * class's writeHeadTo, and then appends the tail bytes. The bodies are built from shared helpers
 * for fixed integers, counted strings and counted data, which check the remaining size before
 * touching the message.
 */
#include "Engine/VKP/Protocol/Printer/VKPPrinter.h"

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YStringEncoding.h"

namespace vkpPrinter {

// Fails before moving the reader or touching *value when fewer than four bytes are left. The bytes
// FE FF FF FF combine to 0xFFFFFFFE, which is -2.
YResult readInt32(YReadByteBuffer& reader, int32_t* value) {
    if (reader.remaining() < 4)
        return kYResultInsufficientData;
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    const uint8_t* p = reader.currentBytes();
    *value = static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                  uint32_t{p[3]} << 24);
    return reader.skip(4);
}

// Low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
YResult writeInt32(YWriteByteBuffer* writer, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    return writer->writeBytes(bytes, sizeof bytes);
}

namespace {

// A varint count and that many bytes: *bytes points into the reader's range (null for a count below
// 1); -10 when fewer bytes remain.
YResult readCounted(YReadByteBuffer& reader, const uint8_t** bytes, uint64_t* length) {
    int64_t count = 0;
    if (YResult result = reader.readVarint(&count); result != kYResultOK)
        return result;
    *bytes = nullptr;
    *length = 0;
    // A zero or negative count is a valid absence that consumes only the varint. It also has to be
    // ruled out before the unsigned comparison below, where -1 would turn into a huge length.
    if (count < 1)
        return kYResultOK;
    if (static_cast<uint64_t>(count) > reader.remaining())
        return kYResultInsufficientData;
    *bytes = reader.currentBytes();
    *length = static_cast<uint64_t>(count);
    // The pointer was taken before this skip, so it marks the start of the field while the reader
    // already stands behind it. It is good only as long as the reader's bytes are.
    return reader.skip(*length);
}

}  // namespace

// A count of 0 yields null, so an empty string that was sent comes back as null.
YResult readString(YReadByteBuffer& reader, YSmartPtr<YString>* value) {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (YResult result = readCounted(reader, &bytes, &length); result != kYResultOK)
        return result;
    *value = bytes ? YString::stringWithBytes(bytes, length, YStringEncodingUTF8) : nullptr;
    return kYResultOK;
}

// The count is of UTF-8 bytes, not characters. Being zigzag coded, "hi" is written as 04 68 69.
// Null writes a count of 0, which keeps the field in place for the reader.
YResult writeString(YWriteByteBuffer* writer, YString* value) {
    YSmartPtr<YData> bytes = value ? value->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
    const uint64_t length = bytes ? bytes->length() : 0;
    if (YResult result = writer->writeVarint(static_cast<int64_t>(length)); result != kYResultOK)
        return result;
    return length ? writer->writeBytes(bytes->bytes(), length) : kYResultOK;
}

// Shares the string's layout but applies no text decoding; a count below 1 gives null, not an
// empty object.
YResult readBytes(YReadByteBuffer& reader, YSmartPtr<YData>* value) {
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (YResult result = readCounted(reader, &bytes, &length); result != kYResultOK)
        return result;
    *value = bytes ? YData::dataWithBytes(bytes, length) : nullptr;
    return kYResultOK;
}

}  // namespace vkpPrinter

using namespace vkpPrinter;

// The result is contiguous: whatever writeHeadTo left for the tail must follow the head directly,
// with nothing written in between.
YResult VKPPrinterMessage::encode(YWriteByteBuffer* writer) const {
    if (YResult result = encodeHead(writer); result != kYResultOK)
        return result;
    const YWritePiece rest = tail();
    return rest.length ? writer->writeBytes(rest.bytes, rest.length) : kYResultOK;
}

// Always five bytes before the body; message number 1 gives the type byte and then 01 00 00 00.
YResult VKPPrinterMessage::encodeHead(YWriteByteBuffer* writer) const {
    const uint8_t type = messageType();
    if (YResult result = writer->writeBytes(&type, 1); result != kYResultOK)
        return result;
    if (YResult result = writeInt32(writer, messageNumber); result != kYResultOK)
        return result;
    return writeHeadTo(writer);
}

YResult VKPPrinterMessageServerCaps::readFrom(YReadByteBuffer& reader) {
    int64_t count = 0;
    if (YResult result = reader.readVarint(&count); result != kYResultOK)
        return result;
    // Cleared only once the count was read. No space is reserved from the count, as it is merely
    // the sender's claim. A negative count gives an empty list, and a failure inside the loop
    // leaves the entries read so far.
    requestTypes.clear();
    // Each entry takes at least a byte, so the loop ends with the message whatever the count says.
    for (int64_t i = 0; i < count; ++i) {
        int64_t type = 0;
        if (YResult result = reader.readVarint(&type); result != kYResultOK)
            return result;
        requestTypes.push_back(type);
    }
    return kYResultOK;
}

YResult VKPPrinterMessageServerCaps::writeTo(YWriteByteBuffer* writer) const {
    if (YResult result = writer->writeVarint(static_cast<int64_t>(requestTypes.size())); result != kYResultOK)
        return result;
    for (int64_t type : requestTypes) {
        if (YResult result = writer->writeVarint(type); result != kYResultOK)
            return result;
    }
    return kYResultOK;
}

VKPPrinterMessagePrinters::VKPPrinterMessagePrinters() : printers(YMutableArray::array()) {}

YResult VKPPrinterMessagePrinters::readFrom(YReadByteBuffer& reader) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    int32_t count = 0;
    // A body shorter than four bytes counts as an empty list, not as an error. The size test also
    // makes the ignored result harmless. Once a count is present, every announced entry must be
    // complete.
    if (reader.remaining() >= 4)
        (void)readInt32(reader, &count);
    // An entry takes at least six bytes, four for the ID and one for each count, so an exaggerated
    // count ends in an error when the message runs out.
    for (int32_t i = 0; i < count; ++i) {
        YSmartPtr<VKPPrinterDeviceInfo> printer(new VKPPrinterDeviceInfo());
        if (YResult result = readInt32(reader, &printer->printerID); result != kYResultOK)
            return result;
        if (YResult result = readString(reader, &printer->name); result != kYResultOK)
            return result;
        if (YResult result = readBytes(reader, &printer->data); result != kYResultOK)
            return result;
        list->addObject(printer.get());
    }
    // Reached only when every entry was read, so a truncated message leaves the previous list in
    // place.
    printers = list;
    return kYResultOK;
}

YResult VKPPrinterMessagePrinters::writeTo(YWriteByteBuffer* writer) const {
    const uint64_t count = printers ? printers->count() : 0;
    if (YResult result = writeInt32(writer, static_cast<int32_t>(count)); result != kYResultOK)
        return result;
    for (uint64_t i = 0; i < count; ++i) {
        auto* printer = yQuery<VKPPrinterDeviceInfo>(printers->objectAtIndexNoRetain(i));
        // The count is already written, so a foreign object can't simply be skipped: the reader
        // would expect one more entry. The call fails instead, with the earlier entries left in
        // the writer.
        if (!printer)
            return kYResultInvalidArguments;
        YResult result = writeInt32(writer, printer->printerID);
        if (result == kYResultOK)
            result = writeString(writer, printer->name.get());
        // The layout readBytes expects: a count, then the bytes, with null data written as count
        // 0.
        const uint64_t length = printer->data ? printer->data->length() : 0;
        if (result == kYResultOK)
            result = writer->writeVarint(static_cast<int64_t>(length));
        if (result == kYResultOK && length)
            result = writer->writeBytes(printer->data->bytes(), length);
        if (result != kYResultOK)
            return result;
    }
    return kYResultOK;
}

YResult VKPPrinterMessageCode::readFrom(YReadByteBuffer& reader) {
    return reader.readVarint(&code);
}

YResult VKPPrinterMessageCode::writeTo(YWriteByteBuffer* writer) const {
    return writer->writeVarint(code);
}

YResult VKPPrinterMessageCreateJob::readFrom(YReadByteBuffer& reader) {
    int64_t flags = 0;
    if (YResult result = reader.readVarint(&flags); result != kYResultOK)
        return result;
    // Both are reset so that a string left from an earlier read can't pass for one this message
    // carried.
    format = nullptr;
    title = nullptr;
    if (flags & 1) {
        if (YResult result = readString(reader, &format); result != kYResultOK)
            return result;
    }
    // The title follows the format with no marker between them, so bit 1 has to be handled first.
    // Flags of 2 mean the title starts right after the flags; bits other than these two are
    // ignored.
    if (flags & 2)
        return readString(reader, &title);
    return kYResultOK;
}

YResult VKPPrinterMessageCreateJob::writeTo(YWriteByteBuffer* writer) const {
    // Presence means non-null. An empty title still sets its bit and writes a count of 0, which
    // readFrom turns into null.
    const int64_t flags = (format ? 1 : 0) | (title ? 2 : 0);
    if (YResult result = writer->writeVarint(flags); result != kYResultOK)
        return result;
    if (format) {
        if (YResult result = writeString(writer, format.get()); result != kYResultOK)
            return result;
    }
    return title ? writeString(writer, title.get()) : kYResultOK;
}

YResult VKPPrinterMessageWriteJob::readFrom(YReadByteBuffer& reader) {
    if (YResult result = readInt32(reader, &jobID); result != kYResultOK)
        return result;
    if (YResult result = reader.readVarint(&offset); result != kYResultOK)
        return result;
    int64_t length = 0;
    if (YResult result = reader.readVarint(&length); result != kYResultOK)
        return result;
    // Unlike readCounted, a negative length is an error here, while 0 is accepted as an empty
    // chunk.
    if (length < 0 || static_cast<uint64_t>(length) > reader.remaining())
        return kYResultInsufficientData;
    chunkData = YData::dataWithBytes(reader.currentBytes(), static_cast<uint64_t>(length));
    // chunk points into chunkData, not into the reader, so it lasts only while chunkData holds
    // this object.
    chunk = static_cast<const uint8_t*>(chunkData->bytes());
    chunkLength = static_cast<uint64_t>(length);
    return reader.skip(chunkLength);
}

YResult VKPPrinterMessageWriteJob::writeTo(YWriteByteBuffer* writer) const {
    if (YResult result = writeHeadTo(writer); result != kYResultOK)
        return result;
    return chunkLength ? writer->writeBytes(chunk, chunkLength) : kYResultOK;
}

// Stops after announcing the chunk length; exactly chunkLength bytes must follow. Job 7 at offset
// 0 with a three-byte chunk gives 07 00 00 00, 00, 06.
YResult VKPPrinterMessageWriteJob::writeHeadTo(YWriteByteBuffer* writer) const {
    if (YResult result = writeInt32(writer, jobID); result != kYResultOK)
        return result;
    if (YResult result = writer->writeVarint(offset); result != kYResultOK)
        return result;
    return writer->writeVarint(static_cast<int64_t>(chunkLength));
}

YResult VKPPrinterMessageCloseJob::readFrom(YReadByteBuffer& reader) {
    return readInt32(reader, &jobID);
}

YResult VKPPrinterMessageCloseJob::writeTo(YWriteByteBuffer* writer) const {
    return writeInt32(writer, jobID);
}

YResult VKPPrinterMessageError::readFrom(YReadByteBuffer& reader) {
    if (YResult result = readInt32(reader, &code); result != kYResultOK)
        return result;
    return readString(reader, &text);
}

// The code is a fixed four-byte integer, not a varint, so -10 is F6 FF FF FF. The text's count is
// written even for null, because readFrom expects it unconditionally.
YResult VKPPrinterMessageError::writeTo(YWriteByteBuffer* writer) const {
    if (YResult result = writeInt32(writer, code); result != kYResultOK)
        return result;
    return writeString(writer, text.get());
}
