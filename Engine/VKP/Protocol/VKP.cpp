/*
 * Codes the bodies of the numbered commands: each class writes its fields as a flat byte run in
 * encode and reads them back in the same order in decode. Fields carry no tags, so a change to the
 * order, width or presence of a field on one side has to be made on the other too. The helpers at
 * the top handle fixed-width little-endian values, and the shared functions after them handle
 * counted strings, bytes and lists. Lengths are compared with what is left in the buffer before
 * bytes are copied. The first failure ends a call, and a decode may by then have filled some
 * fields.
 */
#include "Engine/VKP/Protocol/VKP.h"

#include <cstdio>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "foundation/YStringEncoding.h"

namespace {

// --- fixed-width fields -------------------------------------------------------------------------

YResult readFixed(YReadByteBuffer* reader, void* out, uint64_t length) {
    // The check comes before the copy and the move, so a short message leaves both the output and
    // the position as they were.
    if (reader->remaining() < length)
        return Y_FAIL(kYResultInsufficientData);
    // memcpy requires valid pointers even for zero bytes, so an empty read skips it.
    if (length > 0)
        std::memcpy(out, reader->currentBytes(), length);
    return reader->setPosition(reader->position() + length);
}

YResult vkpReadU8(YReadByteBuffer* reader, uint8_t* value) {
    return readFixed(reader, value, 1);
}

// Low byte first: the bytes 34 12 read as 0x1234.
YResult readU16(YReadByteBuffer* reader, uint16_t* value) {
    uint8_t bytes[2];
    Y_RETURN_IF_FAILED(readFixed(reader, bytes, 2));
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return kYResultOK;
}

// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 would run into the sign bit of an int. The bytes FE FF FF FF give 0xFFFFFFFE, which becomes
// -2.
YResult vkpReadI32(YReadByteBuffer* reader, int32_t* value) {
    uint8_t bytes[4];
    Y_RETURN_IF_FAILED(readFixed(reader, bytes, 4));
    *value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                  (static_cast<uint32_t>(bytes[2]) << 16) |
                                  (static_cast<uint32_t>(bytes[3]) << 24));
    return kYResultOK;
}

// Any byte other than 0 counts as true, so 1 and 255 read alike; the encoders here write 1.
YResult readBool(YReadByteBuffer* reader, bool* value) {
    uint8_t byte = 0;
    Y_RETURN_IF_FAILED(vkpReadU8(reader, &byte));
    *value = byte != 0;
    return kYResultOK;
}

// Folds every non-failing result of the reader into kYResultOK, so callers see a single success
// value.
YResult readVarint(YReadByteBuffer* reader, int64_t* value) {
    Y_RETURN_IF_FAILED(reader->readVarint(value));
    return kYResultOK;
}

YResult vkpWriteU8(YWriteByteBuffer* writer, uint8_t value) {
    return writer->writeBytes(&value, 1);
}

YResult writeU16(YWriteByteBuffer* writer, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return writer->writeBytes(bytes, 2);
}

// Converted to unsigned first so that the shifts move plain bits: -2 goes out as FE FF FF FF,
// which vkpReadI32 turns back into -2.
YResult vkpWriteI32(YWriteByteBuffer* writer, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    return writer->writeBytes(bytes, 4);
}

// A varint count of a counted field: -4 when negative, -10 when more than `remaining` bytes
// (each element takes at least one byte) would follow.
YResult readCount(YReadByteBuffer* reader, int64_t* count) {
    Y_RETURN_IF_FAILED(reader->readVarint(count));
    // The sign is tested first because the cast below would turn -1 into a huge unsigned number
    // and report the wrong failure. A count equal to what is left passes.
    if (*count < 0)
        return Y_FAIL(kYResultOverflow);
    if (static_cast<uint64_t>(*count) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    return kYResultOK;
}

// Lets the writers treat a null object as zero bytes, so a null counted field goes out as a count
// of 0.
uint64_t dataLength(YData* data) {
    return data ? data->length() : 0;
}

const void* dataBytes(YData* data) {
    return data ? data->bytes() : nullptr;
}

// Parses a decimal number of one to nine digits at `text` (so it cannot overflow), advancing it.
bool parseNumber(const char** text, const char* end, int32_t* value) {
    const char* p = *text;
    int64_t number = 0;
    int digits = 0;
    // Nine digits reach at most 999999999, which fits an int32_t. A tenth digit is not consumed;
    // the caller then finds it where it expects a dot or a zero byte and refuses the text.
    while (p < end && *p >= '0' && *p <= '9' && digits < 9) {
        number = number * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    // Without a digit neither the text pointer nor the value changes.
    if (digits == 0)
        return false;
    *text = p;
    *value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

// --- shared field coding ------------------------------------------------------------------------

YResult vkpReadString(YReadByteBuffer* reader, YSmartPtr<YString>* outString) {
    // Does not use readCount, since a negative count is accepted here and reads as null just like
    // 0.
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readVarint(&count));
    if (count <= 0) {
        *outString = nullptr;
        return kYResultOK;
    }
    if (static_cast<uint64_t>(count) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    *outString = YString::stringWithBytes(reader->currentBytes(), static_cast<uint64_t>(count), YStringEncodingUTF8);
    // Moves past the counted bytes whatever the conversion made of them, so the next field starts
    // in the right place.
    return reader->setPosition(reader->position() + static_cast<uint64_t>(count));
}

// Null and empty strings both go out as a count of 0, so the reader cannot tell them apart and
// gives null for either.
YResult vkpWriteString(YWriteByteBuffer* writer, YString* string) {
    YSmartPtr<YData> utf8 = string ? string->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
    return vkpWriteBytes(writer, utf8);
}

// Differs from vkpReadString at the edges: a negative count fails, and a count of 0 still goes
// through dataWithBytes instead of giving null.
YResult vkpReadBytes(YReadByteBuffer* reader, YSmartPtr<YData>* outData) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(readCount(reader, &count));
    *outData = YData::dataWithBytes(reader->currentBytes(), static_cast<uint64_t>(count));
    return reader->setPosition(reader->position() + static_cast<uint64_t>(count));
}

YResult vkpWriteBytes(YWriteByteBuffer* writer, YData* data) {
    const uint64_t length = dataLength(data);
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(length)));
    // data may be null when the length is 0, so this test also guards the dereference.
    if (length > 0)
        Y_RETURN_IF_FAILED(writer->writeBytes(data->bytes(), length));
    return kYResultOK;
}

YResult vkpReadVarintList(YReadByteBuffer* reader, std::vector<int64_t>* outList) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(readCount(reader, &count));
    // The count is checked against the bytes, not trusted for the allocation: the list grows as
    // its elements actually arrive.
    outList->clear();
    // A count of 3 with two bytes left was refused above. Three bytes made of a two-byte varint
    // and a one-byte varint pass that test and fail here at the third element, with the first two
    // already in the list.
    for (int64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        Y_RETURN_IF_FAILED(reader->readVarint(&value));
        outList->push_back(value);
    }
    return kYResultOK;
}

YResult vkpWriteVarintList(YWriteByteBuffer* writer, const std::vector<int64_t>& list) {
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(list.size())));
    for (int64_t value : list)
        Y_RETURN_IF_FAILED(writer->writeVarint(value));
    return kYResultOK;
}

// --- base ---------------------------------------------------------------------------------------

YResult VKPCmd::encode(YWriteByteBuffer*) {
    // A command class that does not override a direction reports so when it is used, rather than
    // passing for an empty body.
    return Y_FAIL(kYResultNotImplemented);
}

YResult VKPCmd::decode(YReadByteBuffer*) {
    return Y_FAIL(kYResultNotImplemented);
}

// --- 0, 1 ---------------------------------------------------------------------------------------

YResult VKPCmdHello::encode(YWriteByteBuffer* writer) {
    // The format below relies on this range: a fourth digit would push the text past its fixed
    // length, and decode does not accept a minus sign.
    for (int32_t number : {major, minor, patch}) {
        if (number < 0 || number > 999)
            return Y_FAIL(kYResultInvalidArguments);
    }
    char text[kLength + 1];
    // Version 3, 8, 1 becomes VKP003.008.001.
    std::snprintf(text, sizeof text, "VKP%03d.%03d.%03d", major, minor, patch);
    // The 14 characters and their zero byte.
    return writer->writeBytes(text, kLength);
}

YResult VKPCmdHello::decode(YReadByteBuffer* reader) {
    // The body must be this text and nothing else, so extra bytes fail just as missing ones do.
    // The test also keeps the prefix compare below inside the buffer.
    if (reader->remaining() != kLength)
        return Y_FAIL(kYResultFail);
    const char* text = reinterpret_cast<const char*>(reader->currentBytes());
    const char* end = text + kLength;
    if (std::memcmp(text, "VKP", 3) != 0)
        return Y_FAIL(kYResultFail);
    const char* p = text + 3;
    int32_t numbers[3] = {};
    // Leading zeros are optional when reading: VKP1.2.3 filled up with zero bytes decodes to 1, 2
    // and 3, the same as VKP001.002.003.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p >= end || *p != '.')
                return Y_FAIL(kYResultFail);
            ++p;
        }
        if (!parseNumber(&p, end, &numbers[i]))
            return Y_FAIL(kYResultFail);
    }
    // The text ends in zero bytes up to the 15th.
    for (; p < end; ++p) {
        if (*p != 0)
            return Y_FAIL(kYResultFail);
    }
    // Stored only after the whole text has passed, so a refused greeting leaves the previous
    // numbers in place.
    major = numbers[0];
    minor = numbers[1];
    patch = numbers[2];
    return reader->setPosition(reader->position() + kLength);
}

// --- 2, 3, 6/18, 7/19, 9 ------------------------------------------------------------------------

YResult VKPCmdStartRelay::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(vkpWriteU8(writer, encryptionType));
    Y_RETURN_IF_FAILED(vkpWriteU8(writer, inPlace ? 1 : 0));
    // Completes a body of four bytes; port 443 goes out low byte first as BB 01.
    return writeU16(writer, port);
}

YResult VKPCmdStartRelay::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(vkpReadU8(reader, &encryptionType));
    Y_RETURN_IF_FAILED(readBool(reader, &inPlace));
    return readU16(reader, &port);
}

YResult VKPCmdRelayAnswer::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(vkpWriteI32(writer, result));
    return vkpWriteU8(writer, encrypted ? 1 : 0);
}

YResult VKPCmdRelayAnswer::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(vkpReadI32(reader, &result));
    return readBool(reader, &encrypted);
}

YResult VKPCmdStartEncryption::encode(YWriteByteBuffer* writer) {
    return vkpWriteU8(writer, encryptionType);
}

YResult VKPCmdStartEncryption::decode(YReadByteBuffer* reader) {
    return vkpReadU8(reader, &encryptionType);
}

YResult VKPCmdEncryptionAnswer::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(vkpWriteI32(writer, result));
    return vkpWriteU8(writer, reserved);
}

YResult VKPCmdEncryptionAnswer::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(vkpReadI32(reader, &result));
    // The byte is handed through without a check on its value, but it has to be there: a body of
    // only the four result bytes fails here, with result already set.
    return vkpReadU8(reader, &reserved);
}

YResult VKPCmdDispatcherAnswer::encode(YWriteByteBuffer* writer) {
    return vkpWriteI32(writer, result);
}

YResult VKPCmdDispatcherAnswer::decode(YReadByteBuffer* reader) {
    return vkpReadI32(reader, &result);
}

// --- 11, 12, 13 ---------------------------------------------------------------------------------

YResult VKPCmdIntent::encode(YWriteByteBuffer* writer) {
    return vkpWriteBytes(writer, intent);
}

YResult VKPCmdIntent::decode(YReadByteBuffer* reader) {
    return vkpReadBytes(reader, &intent);
}

YResult VKPCmdAuthMethods::encode(YWriteByteBuffer* writer) {
    return vkpWriteBytes(writer, methods);
}

YResult VKPCmdAuthMethods::decode(YReadByteBuffer* reader) {
    return vkpReadBytes(reader, &methods);
}

YResult VKPCmdAuthChoice::encode(YWriteByteBuffer* writer) {
    return vkpWriteU8(writer, method);
}

YResult VKPCmdAuthChoice::decode(YReadByteBuffer* reader) {
    return vkpReadU8(reader, &method);
}

// --- 14, 15, 16, 17 -----------------------------------------------------------------------------

YResult VKPCmdDHChallenge::encode(YWriteByteBuffer* writer) {
    // The length of the prime sets the width of both numbers, since only one length is sent for
    // the two.
    const uint64_t keyLength = dataLength(prime);
    uint64_t publicLength = dataLength(publicValue);
    const uint8_t* publicBytes = static_cast<const uint8_t*>(dataBytes(publicValue));
    // Leading zero bytes beyond the key length carry nothing.
    while (publicLength > keyLength && *publicBytes == 0) {
        ++publicBytes;
        --publicLength;
    }
    // Runs before the first write, so a refusal leaves the writer untouched. With a 128-byte
    // prime, a 129-byte public value that starts with a zero byte has been cut to 128 and passes;
    // with any other first byte it is refused. The key length also has to fit its 16-bit field.
    if (keyLength > 0xFFFF || publicLength > keyLength)
        return Y_FAIL(kYResultInvalidArguments);
    Y_RETURN_IF_FAILED(writeU16(writer, generator));
    Y_RETURN_IF_FAILED(writeU16(writer, static_cast<uint16_t>(keyLength)));
    if (keyLength > 0)
        Y_RETURN_IF_FAILED(writer->writeBytes(prime->bytes(), keyLength));
    // The public value sits at the end of its field: 126 bytes under a 128-byte prime need two
    // filler bytes in front, because decode takes two halves of equal length.
    Y_RETURN_IF_FAILED(writer->writeBytes(nullptr, keyLength - publicLength));
    if (publicLength > 0)
        Y_RETURN_IF_FAILED(writer->writeBytes(publicBytes, publicLength));
    return kYResultOK;
}

YResult VKPCmdDHChallenge::decode(YReadByteBuffer* reader) {
    uint16_t keyLength = 0;
    Y_RETURN_IF_FAILED(readU16(reader, &generator));
    Y_RETURN_IF_FAILED(readU16(reader, &keyLength));
    // Covers both numbers at once, so a key length of 128 needs 256 bytes before either half is
    // copied. The public value comes back at full width, with its leading filler.
    if (reader->remaining() < uint64_t{keyLength} * 2)
        return Y_FAIL(kYResultInsufficientData);
    prime = YData::dataWithBytes(reader->currentBytes(), keyLength);
    publicValue = YData::dataWithBytes(reader->currentBytes() + keyLength, keyLength);
    return reader->setPosition(reader->position() + uint64_t{keyLength} * 2);
}

YResult VKPCmdDHResponse::encode(YWriteByteBuffer* writer) {
    // The size is fixed on both sides, so no count goes ahead of the bytes.
    return writer->writeBytes(bytes, kLength);
}

YResult VKPCmdDHResponse::decode(YReadByteBuffer* reader) {
    return readFixed(reader, bytes, kLength);
}

YResult VKPCmdAuthResult::encode(YWriteByteBuffer* writer) {
    // Refused before the first write, because the token travels without a length and the reader
    // takes exactly kTokenLength bytes.
    if (token && token->length() != kTokenLength)
        return Y_FAIL(kYResultInvalidArguments);
    Y_RETURN_IF_FAILED(vkpWriteI32(writer, result));
    Y_RETURN_IF_FAILED(vkpWriteU8(writer, token ? 1 : 0));
    if (token)
        Y_RETURN_IF_FAILED(writer->writeBytes(token->bytes(), kTokenLength));
    Y_RETURN_IF_FAILED(vkpWriteU8(writer, text ? 1 : 0));
    // An empty text is sent as flag 1 and a count of 0, which comes back as null.
    if (text)
        Y_RETURN_IF_FAILED(vkpWriteString(writer, text));
    return kYResultOK;
}

YResult VKPCmdAuthResult::decode(YReadByteBuffer* reader) {
    bool hasToken = false;
    Y_RETURN_IF_FAILED(vkpReadI32(reader, &result));
    Y_RETURN_IF_FAILED(readBool(reader, &hasToken));
    // Cleared before the optional parts, so that neither an early return nor a failure below
    // leaves the token or text of an earlier message.
    token = nullptr;
    text = nullptr;
    if (hasToken) {
        if (reader->remaining() < kTokenLength)
            return Y_FAIL(kYResultInsufficientData);
        token = YData::dataWithBytes(reader->currentBytes(), kTokenLength);
        Y_RETURN_IF_FAILED(reader->setPosition(reader->position() + kTokenLength));
    }
    // A body may end before the text flag. The shortest one accepted is thus five bytes: the
    // result and a zero token flag.
    if (reader->remaining() == 0)
        return kYResultOK;
    bool hasText = false;
    Y_RETURN_IF_FAILED(readBool(reader, &hasText));
    if (hasText)
        Y_RETURN_IF_FAILED(vkpReadString(reader, &text));
    return kYResultOK;
}

YResult VKPCmdDHResponse2::encode(YWriteByteBuffer* writer) {
    // Keeps encode from producing a body that decode would refuse. A null body counts as length 0
    // and passes.
    if (dataLength(body) > kMaxLength)
        return Y_FAIL(kYResultOverflow);
    return vkpWriteBytes(writer, body);
}

YResult VKPCmdDHResponse2::decode(YReadByteBuffer* reader) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readVarint(&count));
    // The cap comes first: a body announced over it is refused as such, whatever arrived of it.
    if (count < 0 || static_cast<uint64_t>(count) > kMaxLength)
        return Y_FAIL(kYResultOverflow);
    // Within the cap, a count that runs past the end means a short message, hence a different
    // result from the one above.
    if (static_cast<uint64_t>(count) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    body = YData::dataWithBytes(reader->currentBytes(), static_cast<uint64_t>(count));
    return reader->setPosition(reader->position() + static_cast<uint64_t>(count));
}

// --- 40, 41 -------------------------------------------------------------------------------------

YResult VKPCmdClientInfo::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(vkpWriteString(writer, platform));
    Y_RETURN_IF_FAILED(vkpWriteString(writer, version));
    Y_RETURN_IF_FAILED(vkpWriteVarintList(writer, options));
    Y_RETURN_IF_FAILED(vkpWriteString(writer, detail));
    return vkpWriteVarintList(writer, commands);
}

YResult VKPCmdClientInfo::decode(YReadByteBuffer* reader) {
    // A body may stop after version, options or detail. The optional fields are emptied first, so
    // whatever was not sent reads as absent instead of keeping an earlier value.
    options.clear();
    detail = nullptr;
    commands.clear();
    Y_RETURN_IF_FAILED(vkpReadString(reader, &platform));
    Y_RETURN_IF_FAILED(vkpReadString(reader, &version));
    if (reader->remaining() == 0)
        return kYResultOK;
    Y_RETURN_IF_FAILED(vkpReadVarintList(reader, &options));
    if (reader->remaining() == 0)
        return kYResultOK;
    // The order is fixed, so commands can only follow a detail; a sender without one writes a
    // count of 0 to hold its place.
    Y_RETURN_IF_FAILED(vkpReadString(reader, &detail));
    if (reader->remaining() == 0)
        return kYResultOK;
    return vkpReadVarintList(reader, &commands);
}

YResult VKPCmdServerInfo::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(vkpWriteString(writer, platform));
    Y_RETURN_IF_FAILED(vkpWriteString(writer, version));
    Y_RETURN_IF_FAILED(vkpWriteVarintList(writer, options));
    return vkpWriteVarintList(writer, commands);
}

YResult VKPCmdServerInfo::decode(YReadByteBuffer* reader) {
    // The same scheme as in the client's message but without detail: the body may end after
    // version or after options, and the lists not sent stay empty.
    options.clear();
    commands.clear();
    Y_RETURN_IF_FAILED(vkpReadString(reader, &platform));
    Y_RETURN_IF_FAILED(vkpReadString(reader, &version));
    if (reader->remaining() == 0)
        return kYResultOK;
    Y_RETURN_IF_FAILED(vkpReadVarintList(reader, &options));
    if (reader->remaining() == 0)
        return kYResultOK;
    return vkpReadVarintList(reader, &commands);
}

// --- 43, 44, 45 ---------------------------------------------------------------------------------

YResult VKPCmdSessionList::encode(YWriteByteBuffer* writer) {
    // Null sessions are sent as an empty array, so the dictionary has its sessions key either way.
    YSmartPtr<YArray> list = sessions ? sessions : YSmartPtr<YArray>(YMutableArray::array());
    YSmartPtr<YDictionary> root =
        YDictionary::dictionaryWithObjectForKey(list, YString::constantString("sessions"));
    YSmartPtr<YMutableData> plist = YPropertyListWriter::dataWithPropertyList(root);
    if (!plist)
        return Y_FAIL(kYResultFail);
    return vkpWriteBytes(writer, plist);
}

YResult VKPCmdSessionList::decode(YReadByteBuffer* reader) {
    YSmartPtr<YData> bytes;
    Y_RETURN_IF_FAILED(vkpReadBytes(reader, &bytes));
    sessions = nullptr;
    YSmartPtr<YObject> root = YPropertyList::propertyListWithBytes(bytes->bytes(), bytes->length());
    // Bytes that yield no dictionary, or one whose sessions value is not an array, leave sessions
    // null and still succeed, so users of the command have to test for null. The elements are not
    // checked here.
    YDictionary* dictionary = yQuery<YDictionary>(root.get());
    if (dictionary) {
        YSmartPtr<YObject> value = dictionary->objectForKey(YString::constantString("sessions"));
        sessions = yQuery<YArray>(value.get());
    }
    return kYResultOK;
}

YResult VKPCmdSelectSession::encode(YWriteByteBuffer* writer) {
    return vkpWriteString(writer, sessionID);
}

YResult VKPCmdSelectSession::decode(YReadByteBuffer* reader) {
    // An empty ID arrives as null, because the shared string reader gives null for a count of 0.
    return vkpReadString(reader, &sessionID);
}

YResult VKPCmdSelectAnswer::encode(YWriteByteBuffer* writer) {
    return writer->writeVarint(result);
}

YResult VKPCmdSelectAnswer::decode(YReadByteBuffer* reader) {
    return readVarint(reader, &result);
}

// --- 50, 51, 52, 53 -----------------------------------------------------------------------------

YResult VKPCmdOpenChannel::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(writer->writeVarint(channel));
    return vkpWriteBytes(writer, parameters);
}

YResult VKPCmdOpenChannel::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readVarint(reader, &channel));
    // The count has to be present even when there are no parameters; encode writes 0 for a null
    // member.
    return vkpReadBytes(reader, &parameters);
}

YResult VKPCmdOpenAnswer::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(writer->writeVarint(channel));
    return writer->writeVarint(result);
}

YResult VKPCmdOpenAnswer::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(readVarint(reader, &channel));
    return readVarint(reader, &result);
}

YResult VKPCmdCloseChannel::encode(YWriteByteBuffer* writer) {
    return writer->writeVarint(channel);
}

YResult VKPCmdCloseChannel::decode(YReadByteBuffer* reader) {
    return readVarint(reader, &channel);
}

YResult VKPCmdDisconnect::encode(YWriteByteBuffer* writer) {
    return writer->writeVarint(reason);
}

YResult VKPCmdDisconnect::decode(YReadByteBuffer* reader) {
    return readVarint(reader, &reason);
}

// --- 60, 101 ------------------------------------------------------------------------------------

YResult VKPCmdNetworkInfo::encode(YWriteByteBuffer* writer) {
    // This field takes four fixed bytes while the round trip time is a varint, so the two cannot
    // trade places on one side alone.
    Y_RETURN_IF_FAILED(vkpWriteI32(writer, available));
    return writer->writeVarint(roundTripTime);
}

YResult VKPCmdNetworkInfo::decode(YReadByteBuffer* reader) {
    Y_RETURN_IF_FAILED(vkpReadI32(reader, &available));
    return readVarint(reader, &roundTripTime);
}

YResult VKPCmdError::encode(YWriteByteBuffer* writer) {
    Y_RETURN_IF_FAILED(writer->writeVarint(code));
    return vkpWriteString(writer, text);
}

YResult VKPCmdError::decode(YReadByteBuffer* reader) {
    // The code is a varint here, unlike the four fixed bytes that carry result in the relay,
    // encryption and authentication answers.
    Y_RETURN_IF_FAILED(readVarint(reader, &code));
    return vkpReadString(reader, &text);
}
