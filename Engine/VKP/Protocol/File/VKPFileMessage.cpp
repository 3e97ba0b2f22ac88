/*
 * Turns file-transfer messages into bytes and back. A received message goes through
 * vkpFileReadHeader, which splits off the type and request id, then vkpFileMessageForType, which
 * makes an empty object, and then that object's readFrom, which fills it from the body. Sending
 * runs through vkpFileEncodeMessage, which writes type and id and calls writeTo. Nothing on the
 * wire names a field, so each readFrom and its writeTo must handle the same fields in the same
 * order. A read stops at the first failure and may leave earlier fields set, so an object whose
 * readFrom failed should be dropped.
 */
#include "Engine/VKP/Protocol/File/VKPFileMessage.h"

using namespace VKPFileProto;

namespace {

// Shared by Stats and SessionStats, so a change here alters both bodies. A failure part way leaves
// the counters before it already stored in the caller's struct.
YResult readCounts(YReadByteBuffer* reader, VKPFileMessageCounts* counts) {
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&counts->bytes));
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&counts->files));
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&counts->forks));
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&counts->folders));
    return reader->readNonNegativeInt64(&counts->links);
}

// The counters must be non-negative on entry: no sign check is made here, while readCounts reads
// each one as non-negative.
YResult writeCounts(YWriteByteBuffer* writer, const VKPFileMessageCounts& counts) {
    Y_RETURN_IF_FAILED(writer->writeVarint(counts.bytes));
    Y_RETURN_IF_FAILED(writer->writeVarint(counts.files));
    Y_RETURN_IF_FAILED(writer->writeVarint(counts.forks));
    Y_RETURN_IF_FAILED(writer->writeVarint(counts.folders));
    return writer->writeVarint(counts.links);
}

// Expects a reader limited to one record, as VKPFileMessageShares::readFrom builds it. Bytes after
// the last string are left unread.
YResult readShareRecord(YReadByteBuffer* reader, VKPFileShareRecord* share) {
    Y_RETURN_IF_FAILED(readString(reader, &share->name));
    Y_RETURN_IF_FAILED(readString(reader, &share->matchPath));
    int32_t flags = 0;
    Y_RETURN_IF_FAILED(readI32(reader, &flags));
    // The flags travel as a signed i32 and the cast keeps the bit pattern: -1 on the wire becomes
    // 0xFFFFFFFF. VKPFileMessageShares::writeTo casts the other way.
    share->flags = static_cast<uint32_t>(flags);
    return readString(reader, &share->path);
}

}  // namespace

// No total length is written, so the receiver has to learn it from elsewhere and pass it to
// vkpFileReadHeader. On failure the writer may already hold part of the message.
YResult vkpFileEncodeMessage(const VKPFileMessage& message, YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(writeU8(writer, message.messageType()));
    Y_RETURN_IF_FAILED(writer->writeVarint(message.requestId));
    return message.writeTo(writer);
}

// Has no result code; all three outputs are set on every path. The one-byte message 0x0C gives
// type 12, id 0 and an empty body.
void vkpFileReadHeader(const uint8_t* bytes, uint64_t length, uint8_t* type, int64_t* requestId,
                       YReadByteBuffer* body) {
    *type = 0;
    *requestId = 0;
    *body = YReadByteBuffer(bytes, length);
    // Must come before bytes[0] is read. The body set above is already the empty one.
    if (length == 0)
        return;
    *type = bytes[0];
    YReadByteBuffer reader(bytes + 1, length - 1);
    // Decoded into a local so that the caller's id stays 0 when the varint is cut short.
    int64_t id = 0;
    // The type is kept here, so the caller still knows which message was malformed, and the body
    // is made empty so that the broken id bytes are not read as fields.
    if (reader.readInt64(&id) < 0) {
        *body = YReadByteBuffer(bytes + length, 0);
        return;
    }
    *requestId = id;
    *body = YReadByteBuffer(reader.currentBytes(), reader.remaining());
}

// The caller owns the result and must test it for null. Its requestId is still 0: neither this
// function nor readFrom sets it, so the id from vkpFileReadHeader has to be copied in.
std::unique_ptr<VKPFileMessage> vkpFileMessageForType(uint8_t type) {
    // A new message class needs its case here, or its type comes back as null. The switch is on a
    // plain uint8_t, so compilers do not warn about an enumerator left out.
    switch (type) {
    case kVKPFileClientCaps: return std::make_unique<VKPFileMessageClientCaps>();
    case kVKPFileServerCaps: return std::make_unique<VKPFileMessageServerCaps>();
    case kVKPFileStatus: return std::make_unique<VKPFileMessageStatus>();
    case kVKPFileOpen: return std::make_unique<VKPFileMessageOpen>();
    case kVKPFileOpenReply: return std::make_unique<VKPFileMessageOpenReply>();
    case kVKPFileRead: return std::make_unique<VKPFileMessageRead>();
    case kVKPFileReadReply: return std::make_unique<VKPFileMessageReadReply>();
    case kVKPFileWrite: return std::make_unique<VKPFileMessageWrite>();
    case kVKPFileWriteReply: return std::make_unique<VKPFileMessageWriteReply>();
    case kVKPFileClose: return std::make_unique<VKPFileMessageClose>();
    case kVKPFileGetIcon: return std::make_unique<VKPFileMessageGetIcon>();
    case kVKPFileOpenDir: return std::make_unique<VKPFileMessageOpenDir>();
    case kVKPFileReadDir: return std::make_unique<VKPFileMessageReadDir>();
    case kVKPFileCloseDir: return std::make_unique<VKPFileMessageCloseDir>();
    case kVKPFileCreateDir: return std::make_unique<VKPFileMessageCreateDir>();
    case kVKPFileDelete: return std::make_unique<VKPFileMessageDelete>();
    case kVKPFileMove: return std::make_unique<VKPFileMessageMove>();
    case kVKPFilePathStats: return std::make_unique<VKPFileMessagePathStats>();
    case kVKPFileStats: return std::make_unique<VKPFileMessageStats>();
    case kVKPFileShares: return std::make_unique<VKPFileMessageShares>();
    case kVKPFileStartReceive: return std::make_unique<VKPFileMessageStartReceive>();
    case kVKPFileStartSend: return std::make_unique<VKPFileMessageStartSend>();
    case kVKPFileSessionFinished: return std::make_unique<VKPFileMessageSessionFinished>();
    case kVKPFileSessionStats: return std::make_unique<VKPFileMessageSessionStats>();
    case kVKPFileCreateItem: return std::make_unique<VKPFileMessageCreateItem>();
    case kVKPFileFileData: return std::make_unique<VKPFileMessageFileData>();
    case kVKPFileLevelUp: return std::make_unique<VKPFileMessageLevelUp>();
    case kVKPFileGetShares: return std::make_unique<VKPFileMessageGetShares>();
    case kVKPFileCancelSession: return std::make_unique<VKPFileMessageCancelSession>();
    default: return nullptr;
    }
}

YResult VKPFileMessageClientCaps::readFrom(YReadByteBuffer* reader) {
    return readI32(reader, &value);
}
YResult VKPFileMessageClientCaps::writeTo(YWriteByteBuffer* writer) const {
    return writeI32(writer, value);
}

YResult VKPFileMessageServerCaps::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &version));
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&count));
    // No reservation at the announced count: each entry takes at least one byte of the message.
    std::vector<uint8_t> list;
    // A count of zero or less skips the loop and gives an empty list.
    for (int64_t i = 0; i < count; ++i) {
        int64_t type = 0;
        Y_RETURN_IF_FAILED(reader->readInt64(&type));
        // Keeps the low byte: an announced type of 300 is stored as 44.
        list.push_back(static_cast<uint8_t>(type));
    }
    // Assigned after the whole list has been read, so a failure inside the loop leaves the former
    // types in place, though version has already changed.
    types = std::move(list);
    // When the body ends after the types, separator keeps its value, which is '/' in a new object.
    if (reader->remaining() > 0) {
        int64_t value = 0;
        Y_RETURN_IF_FAILED(reader->readInt64(&value));
        // Keeps the low 16 bits: 65583 becomes 47, which is '/'.
        separator = static_cast<uint16_t>(value);
    }
    return kYResultOK;
}
YResult VKPFileMessageServerCaps::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, version));
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(types.size())));
    for (uint8_t type : types)
        Y_RETURN_IF_FAILED(writer->writeVarint(type));
    return writer->writeVarint(separator);
}

// The code is a varint here, unlike the i32 code of the reply messages, so the two codings cannot
// be interchanged.
YResult VKPFileMessageStatus::readFrom(YReadByteBuffer* reader) {
    int64_t value = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&value));
    code = static_cast<int32_t>(value);
    int64_t flags = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&flags));
    // Text comes before path when both bits are set. A string whose bit is clear is not on the
    // wire and its field is left as it was; bits other than these two are ignored.
    if (flags & 0x1)
        Y_RETURN_IF_FAILED(readString(reader, &text));
    if (flags & 0x2)
        Y_RETURN_IF_FAILED(readString(reader, &path));
    return kYResultOK;
}
YResult VKPFileMessageStatus::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writer->writeVarint(code));
    // The bits must agree with the two conditional writes below. With a path and no text the flags
    // are 2 and the path follows directly. Presence counts, not length: a string that is set but
    // empty still gets its bit.
    Y_RETURN_IF_FAILED(writer->writeVarint((text ? 0x1 : 0) | (path ? 0x2 : 0)));
    if (text)
        Y_RETURN_IF_FAILED(writeString(writer, text));
    if (path)
        Y_RETURN_IF_FAILED(writeString(writer, path));
    return kYResultOK;
}

// Mode and access are stored as they arrive, without a range check, so the code that handles the
// message has to judge their values.
YResult VKPFileMessageOpen::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readU8(reader, &creationMode));
    Y_RETURN_IF_FAILED(readU8(reader, &access));
    return readString(reader, &path);
}
YResult VKPFileMessageOpen::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeU8(writer, creationMode));
    Y_RETURN_IF_FAILED(writeU8(writer, access));
    return writeString(writer, path);
}

// Handle and size are read whatever the code says, so a reply that reports a failure must carry
// them too.
YResult VKPFileMessageOpenReply::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &code));
    Y_RETURN_IF_FAILED(readI32(reader, &handle));
    return reader->readNonNegativeInt64(&size);
}
YResult VKPFileMessageOpenReply::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, code));
    Y_RETURN_IF_FAILED(writeI32(writer, handle));
    return writer->writeVarint(size);
}

// Offset and length are checked one at a time, not together. Their sum can exceed int64, so
// compare before adding them.
YResult VKPFileMessageRead::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &handle));
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&offset));
    return reader->readNonNegativeInt64(&length);
}
YResult VKPFileMessageRead::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, handle));
    Y_RETURN_IF_FAILED(writer->writeVarint(offset));
    return writer->writeVarint(length);
}

YResult VKPFileMessageReadReply::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &code));
    return readBytes(reader, &bytes, &length);
}
// The message does not own its bytes: whoever fills it must keep the memory alive until writeTo
// has returned.
YResult VKPFileMessageReadReply::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, code));
    return writeBytes(writer, bytes, length);
}

YResult VKPFileMessageWrite::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &handle));
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&offset));
    // Code that needs the data after the received message is gone must copy it first.
    return readBytes(reader, &bytes, &length);
}
YResult VKPFileMessageWrite::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, handle));
    Y_RETURN_IF_FAILED(writer->writeVarint(offset));
    return writeBytes(writer, bytes, length);
}

YResult VKPFileMessageWriteReply::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &code));
    return reader->readNonNegativeInt64(&written);
}
YResult VKPFileMessageWriteReply::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, code));
    return writer->writeVarint(written);
}

// Close and CloseDir share this body, so the type byte alone tells a file handle from a directory
// handle.
YResult VKPFileMessageHandle::readFrom(YReadByteBuffer* reader) {
    return readI32(reader, &handle);
}
YResult VKPFileMessageHandle::writeTo(YWriteByteBuffer* writer) const {
    return writeI32(writer, handle);
}

// Success does not mean there is a path: a string can read as no string, which leaves the field
// unset, so handlers must test it before use.
YResult VKPFileMessagePath::readFrom(YReadByteBuffer* reader) {
    return readString(reader, &path);
}
YResult VKPFileMessagePath::writeTo(YWriteByteBuffer* writer) const {
    return writeString(writer, path);
}

YResult VKPFileMessageReadDir::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readI32(reader, &handle));
    return reader->readUInt32(&count);
}
YResult VKPFileMessageReadDir::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeI32(writer, handle));
    return writer->writeVarint(count);
}

YResult VKPFileMessageCreateDir::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readString(reader, &path));
    uint8_t flag = 0;
    Y_RETURN_IF_FAILED(readU8(reader, &flag));
    // Any non-zero byte counts as true: a 2 reads as true and would be written again as 1.
    intermediates = flag != 0;
    return kYResultOK;
}
YResult VKPFileMessageCreateDir::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeString(writer, path));
    return writeU8(writer, intermediates ? 1 : 0);
}

// Both fields have the same coding, so swapping them on one side would still decode and would
// reverse the move.
YResult VKPFileMessageMove::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readString(reader, &source));
    return readString(reader, &destination);
}
YResult VKPFileMessageMove::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeString(writer, source));
    return writeString(writer, destination);
}

YResult VKPFileMessageStats::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readCounts(reader, &counts));
    int64_t value = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&value));
    // writeTo sends 0 to 255, which the cast keeps; a larger varint loses its upper bits, so 256
    // becomes 0. The name is legal because final is a keyword only in certain positions.
    final = static_cast<uint8_t>(value);
    return kYResultOK;
}
YResult VKPFileMessageStats::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeCounts(writer, counts));
    return writer->writeVarint(final);
}

YResult VKPFileMessageSessionStats::readFrom(YReadByteBuffer* reader) {
    return readCounts(reader, &counts);
}
YResult VKPFileMessageSessionStats::writeTo(YWriteByteBuffer* writer) const {
    return writeCounts(writer, counts);
}

YResult VKPFileMessageShares::readFrom(YReadByteBuffer* reader) {
    uint32_t count = 0;
    Y_RETURN_IF_FAILED(reader->readUInt32(&count));
    std::vector<VKPFileShareRecord> list;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        Y_RETURN_IF_FAILED(reader->readUInt32(&length));
        // Checked before the sub-reader is made, which would otherwise reach past the end of the
        // message.
        if (length > reader->remaining())
            return Y_FAIL(kYResultInsufficientData);
        YReadByteBuffer record(reader->currentBytes(), length);
        // Moves on by the announced length, not by what the fields use. If a record announces 20
        // bytes and its fields take 14, the other 6 are passed over and the next record still
        // starts in the right place.
        Y_RETURN_IF_FAILED(reader->skip(length));
        VKPFileShareRecord share;
        Y_RETURN_IF_FAILED(readShareRecord(&record, &share));
        list.push_back(std::move(share));
    }
    // Replaces the old shares once every record has decoded; a failure before this leaves them
    // unchanged.
    shares = std::move(list);
    return kYResultOK;
}
YResult VKPFileMessageShares::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(shares.size())));
    for (const VKPFileShareRecord& share : shares) {
        // Each record is built in its own buffer because its length goes out ahead of its bytes.
        // The field order must match readShareRecord.
        YWriteByteBuffer record;
        Y_RETURN_IF_FAILED(writeString(&record, share.name));
        Y_RETURN_IF_FAILED(writeString(&record, share.matchPath));
        Y_RETURN_IF_FAILED(writeI32(&record, static_cast<int32_t>(share.flags)));
        Y_RETURN_IF_FAILED(writeString(&record, share.path));
        Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(record.length())));
        Y_RETURN_IF_FAILED(writer->writeBytes(record.bytes(), record.length()));
    }
    return kYResultOK;
}

YResult VKPFileMessageStartSend::readFrom(YReadByteBuffer* reader) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&count));
    std::vector<std::string> list;
    // As in ServerCaps, a count of zero or less gives an empty list.
    for (int64_t i = 0; i < count; ++i) {
        VKPFileString path;
        Y_RETURN_IF_FAILED(readString(reader, &path));
        // A missing string still takes its place: three elements give three paths even if the
        // second reads as no string.
        list.push_back(path.value_or(std::string()));
    }
    paths = std::move(list);
    return kYResultOK;
}
YResult VKPFileMessageStartSend::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(paths.size())));
    for (const std::string& path : paths)
        Y_RETURN_IF_FAILED(writeString(writer, path));
    return kYResultOK;
}

YResult VKPFileMessageCreateItem::readFrom(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readU8(reader, &kind));
    Y_RETURN_IF_FAILED(readString(reader, &name));
    // The kind decides which field follows the name. Folders, and kinds with no enumerator, have
    // none and go straight to the attribute block. The size is read without a sign check, so it
    // can be negative after a successful read.
    if (kind == kVKPFileItemLink)
        Y_RETURN_IF_FAILED(readString(reader, &linkTarget));
    else if (kind == kVKPFileItemFile)
        Y_RETURN_IF_FAILED(reader->readInt64(&size));
    int64_t length = 0;
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&length));
    // The cast keeps the value because length was read as non-negative.
    if (static_cast<uint64_t>(length) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    YReadByteBuffer block(reader->currentBytes(), static_cast<uint64_t>(length));
    // The outer reader steps over the whole block first, so its position does not depend on how
    // much decodeAttributes consumes.
    Y_RETURN_IF_FAILED(reader->skip(static_cast<uint64_t>(length)));
    return decodeAttributes(&block, &attributes);
}
YResult VKPFileMessageCreateItem::writeTo(YWriteByteBuffer* writer) const {
    Y_RETURN_IF_FAILED(writeU8(writer, kind));
    Y_RETURN_IF_FAILED(writeString(writer, name));
    // These branches must mirror those in readFrom; a field written for another kind would be
    // taken for the block length.
    if (kind == kVKPFileItemLink)
        Y_RETURN_IF_FAILED(writeString(writer, linkTarget));
    else if (kind == kVKPFileItemFile)
        Y_RETURN_IF_FAILED(writer->writeVarint(size));
    // Encoded separately because its length precedes it. The length is written even if the block
    // is empty, since readFrom expects it for every kind.
    YWriteByteBuffer block;
    Y_RETURN_IF_FAILED(encodeAttributes(attributes, &block));
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(block.length())));
    return writer->writeBytes(block.bytes(), block.length());
}

// Unlike Write, the body has no handle or offset, so nothing in it says where the data belongs.
YResult VKPFileMessageFileData::readFrom(YReadByteBuffer* reader) {
    return readBytes(reader, &bytes, &length);
}
YResult VKPFileMessageFileData::writeTo(YWriteByteBuffer* writer) const {
    return writeBytes(writer, bytes, length);
}
