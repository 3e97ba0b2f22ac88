#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// Channel-zero commands: the command numbers of the control stream and one value record per
// payload. Every record encodes and decodes, so the same types serve the agent and a viewer.
//
// Field kinds of the payloads (fixed-width integers little-endian):
//
// | kind        | wire form                                                                   |
// |-------------|-----------------------------------------------------------------------------|
// | u8/u16/i32  | 1, 2 or 4 bytes                                                             |
// | varint      | zigzag base-128 varint of a signed 64-bit value (YWriteByteBuffer)          |
// | string      | varint byte count, UTF-8 bytes; count 0 = absent; a count <= 0 reads absent |
// | bytes       | varint byte count (negative: -4), then the bytes                            |
// | varint list | varint element count (negative: -4), then that many varints                 |
// | fixed array | a fixed number of raw bytes                                                 |
//
// Trust boundary: decode reads payloads from the peer. Every field is checked against what
// remains (-10 when it runs past the end); list counts never size an allocation, so a payload can
// make a record no larger than itself. Failures are reported once, where they happen, and their
// codes are returned unchanged.
//
// Records are plain values: no lock, one thread at a time.

// Command numbers.
enum VKPCommand : int32_t {
    kVKPCommandHello = 0,
    kVKPCommandHelloAnswer = 1,
    kVKPCommandStartRelay = 2,
    kVKPCommandRelayAnswer = 3,
    kVKPCommandStartEncryption = 6,
    kVKPCommandEncryptionAnswer = 7,
    kVKPCommandStartDispatcher = 8,
    kVKPCommandDispatcherAnswer = 9,
    kVKPCommandStartMultichannel = 10,
    kVKPCommandIntent = 11,
    kVKPCommandAuthMethods = 12,
    kVKPCommandAuthChoice = 13,
    kVKPCommandDHChallenge = 14,
    kVKPCommandDHResponse = 15,
    kVKPCommandAuthResult = 16,
    kVKPCommandDHResponse2 = 17,
    kVKPCommandStartEncryption2 = 18,
    kVKPCommandEncryptionAnswer2 = 19,
    kVKPCommandClientInfo = 40,
    kVKPCommandServerInfo = 41,
    kVKPCommandSessionListRequest = 42,
    kVKPCommandSessionList = 43,
    kVKPCommandSelectSession = 44,
    kVKPCommandSelectAnswer = 45,
    kVKPCommandOpenChannel = 50,
    kVKPCommandOpenAnswer = 51,
    kVKPCommandCloseChannel = 52,
    kVKPCommandDisconnect = 53,
    kVKPCommandNetworkInfo = 60,
    kVKPCommandPong = 61,
    kVKPCommandPing = 62,
    kVKPCommandError = 101,
};

// Shared string coding of the records. Read: a count of 0 or less gives an absent string (null)
// and consumes nothing more; bytes that are not UTF-8 also give an absent string (they are
// consumed). Write: an absent string is count 0.
[[nodiscard]] YResult vkpReadString(YReadByteBuffer* reader, YSmartPtr<YString>* outString);
[[nodiscard]] YResult vkpWriteString(YWriteByteBuffer* writer, YString* string);
// Bytes fields: a null data writes count 0; reading count 0 gives empty data.
[[nodiscard]] YResult vkpReadBytes(YReadByteBuffer* reader, YSmartPtr<YData>* outData);
[[nodiscard]] YResult vkpWriteBytes(YWriteByteBuffer* writer, YData* data);
// Varint lists.
[[nodiscard]] YResult vkpReadVarintList(YReadByteBuffer* reader, std::vector<int64_t>* outList);
[[nodiscard]] YResult vkpWriteVarintList(YWriteByteBuffer* writer, const std::vector<int64_t>& list);

// The common base: both operations answer -7 until a record overrides them.
Y_STATICS(VKPCmd);

class VKPCmd : public YInherits<YObject, VKPCmd_statics::typeNameVal> {
public:
    // Appends the record; 0 or a negative result.
    [[nodiscard]] virtual YResult encode(YWriteByteBuffer* writer);
    // Reads the record from the reader's position and advances it; 0 or a negative result.
    [[nodiscard]] virtual YResult decode(YReadByteBuffer* reader);
};

// Commands 0 and 1: "VKP%03d.%03d.%03d" and a zero byte, 15 bytes. Encoding refuses numbers
// outside 0..999 with -5 (their text would not be 15 bytes, and no decoder would take it).
Y_STATICS(VKPCmdHello);
class VKPCmdHello final : public YInherits<VKPCmd, VKPCmdHello_statics::typeNameVal> {
public:
    static constexpr uint64_t kLength = 15;
    VKPCmdHello() = default;
    VKPCmdHello(int32_t major, int32_t minor, int32_t patch) : major(major), minor(minor), patch(patch) {}
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

// Command 2: u8 encryption type; u8 in place; u16 target port.
Y_STATICS(VKPCmdStartRelay);
class VKPCmdStartRelay final : public YInherits<VKPCmd, VKPCmdStartRelay_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    uint8_t encryptionType = 0;
    bool inPlace = false;
    uint16_t port = 0;
};

// Command 3: i32 result; u8 encrypted.
Y_STATICS(VKPCmdRelayAnswer);
class VKPCmdRelayAnswer final : public YInherits<VKPCmd, VKPCmdRelayAnswer_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t result = 0;
    bool encrypted = false;
};

// Commands 6 and 18: u8 encryption type.
Y_STATICS(VKPCmdStartEncryption);
class VKPCmdStartEncryption final : public YInherits<VKPCmd, VKPCmdStartEncryption_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    uint8_t encryptionType = 0;
};

// Commands 7 and 19: i32 result; u8 reserved (written 0).
Y_STATICS(VKPCmdEncryptionAnswer);
class VKPCmdEncryptionAnswer final : public YInherits<VKPCmd, VKPCmdEncryptionAnswer_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t result = 0;
    uint8_t reserved = 0;
};

// Command 9: i32 result.
Y_STATICS(VKPCmdDispatcherAnswer);
class VKPCmdDispatcherAnswer final : public YInherits<VKPCmd, VKPCmdDispatcherAnswer_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t result = 0;
};

// Command 11: bytes; the first byte is the intent (101 remote control, 102 file transfer).
Y_STATICS(VKPCmdIntent);
class VKPCmdIntent final : public YInherits<VKPCmd, VKPCmdIntent_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YData> intent;
};

// Command 12: bytes, one method number per byte in the order of the offer.
Y_STATICS(VKPCmdAuthMethods);
class VKPCmdAuthMethods final : public YInherits<VKPCmd, VKPCmdAuthMethods_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YData> methods;
};

// Command 13: u8 method.
Y_STATICS(VKPCmdAuthChoice);
class VKPCmdAuthChoice final : public YInherits<VKPCmd, VKPCmdAuthChoice_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    uint8_t method = 0;
};

// Command 14: u16 generator; u16 L; L bytes prime; L bytes public value (big-endian). The key
// length is the prime's; encoding pads the public value with leading zero bytes to it and refuses
// (-5) a public value longer than the prime or a prime of more than 65,535 bytes.
Y_STATICS(VKPCmdDHChallenge);
class VKPCmdDHChallenge final : public YInherits<VKPCmd, VKPCmdDHChallenge_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    uint16_t generator = 0;
    YSmartPtr<YData> prime;
    YSmartPtr<YData> publicValue;
};

// Command 15: 256 bytes (128 bytes of ciphertext, then the viewer's 128-byte public value).
Y_STATICS(VKPCmdDHResponse);
class VKPCmdDHResponse final : public YInherits<VKPCmd, VKPCmdDHResponse_statics::typeNameVal> {
public:
    static constexpr uint64_t kLength = 256;
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    uint8_t bytes[kLength] = {};
};

// Command 16: i32 result; u8 token flag [64-byte token]; u8 text flag [string], the text flag
// only when bytes remain. Encoding writes the flags from the presence of token and text; a token
// must be exactly 64 bytes (-5 otherwise).
Y_STATICS(VKPCmdAuthResult);
class VKPCmdAuthResult final : public YInherits<VKPCmd, VKPCmdAuthResult_statics::typeNameVal> {
public:
    static constexpr uint64_t kTokenLength = 64;
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t result = 0;
    YSmartPtr<YData> token;
    YSmartPtr<YString> text;
};

// Command 17: bytes of at most 65,535 (-4 beyond, both ways).
Y_STATICS(VKPCmdDHResponse2);
class VKPCmdDHResponse2 final : public YInherits<VKPCmd, VKPCmdDHResponse2_statics::typeNameVal> {
public:
    static constexpr uint64_t kMaxLength = 65535;
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YData> body;
};

// Command 40: string platform; string version; then, each only while bytes remain: varint list
// options; string detail (not interpreted); varint list supported commands. Encoding writes every
// field.
Y_STATICS(VKPCmdClientInfo);
class VKPCmdClientInfo final : public YInherits<VKPCmd, VKPCmdClientInfo_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YString> platform;
    YSmartPtr<YString> version;
    std::vector<int64_t> options;
    YSmartPtr<YString> detail;
    std::vector<int64_t> commands;
};

// Command 41: string platform; string version; varint list options; varint list supported
// commands; decoding stops without error after the strings or any later field.
Y_STATICS(VKPCmdServerInfo);
class VKPCmdServerInfo final : public YInherits<VKPCmd, VKPCmdServerInfo_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YString> platform;
    YSmartPtr<YString> version;
    std::vector<int64_t> options;
    std::vector<int64_t> commands;
};

// Command 43: bytes holding a binary property list {"sessions": array}. Encoding writes an empty
// array when there are no sessions; decoding keeps "sessions" when it is an array, and succeeds
// with no array when the list does not parse or is no dictionary.
Y_STATICS(VKPCmdSessionList);
class VKPCmdSessionList final : public YInherits<VKPCmd, VKPCmdSessionList_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YArray> sessions;
};

// Command 44: string session identifier.
Y_STATICS(VKPCmdSelectSession);
class VKPCmdSelectSession final : public YInherits<VKPCmd, VKPCmdSelectSession_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    YSmartPtr<YString> sessionID;
};

// Command 45: varint result.
Y_STATICS(VKPCmdSelectAnswer);
class VKPCmdSelectAnswer final : public YInherits<VKPCmd, VKPCmdSelectAnswer_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t result = 0;
};

// Command 52: varint channel.
Y_STATICS(VKPCmdCloseChannel);
class VKPCmdCloseChannel final : public YInherits<VKPCmd, VKPCmdCloseChannel_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t channel = 0;
};

// Command 53: varint reason.
Y_STATICS(VKPCmdDisconnect);
class VKPCmdDisconnect final : public YInherits<VKPCmd, VKPCmdDisconnect_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t reason = 0;
};

// Command 50: varint channel; bytes channel parameters (they begin with the module's type tag).
Y_STATICS(VKPCmdOpenChannel);
class VKPCmdOpenChannel final : public YInherits<VKPCmd, VKPCmdOpenChannel_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t channel = 0;
    YSmartPtr<YData> parameters;
};

// Command 51: varint channel; varint result.
Y_STATICS(VKPCmdOpenAnswer);
class VKPCmdOpenAnswer final : public YInherits<VKPCmd, VKPCmdOpenAnswer_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t channel = 0;
    int64_t result = 0;
};

// Command 60: i32 available (1 with network-rate information, else 0); varint round trip in
// microseconds (0 when unavailable).
Y_STATICS(VKPCmdNetworkInfo);
class VKPCmdNetworkInfo final : public YInherits<VKPCmd, VKPCmdNetworkInfo_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int32_t available = 0;
    int64_t roundTripTime = 0;
};

// Command 101: varint error code; string text.
Y_STATICS(VKPCmdError);
class VKPCmdError final : public YInherits<VKPCmd, VKPCmdError_statics::typeNameVal> {
public:
    [[nodiscard]] YResult encode(YWriteByteBuffer* writer) override;
    [[nodiscard]] YResult decode(YReadByteBuffer* reader) override;
    int64_t code = 0;
    YSmartPtr<YString> text;
};
