#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/File/VKPFileProto.h"

// The messages of the file-transfer channel (codings in VKPFileProto.h). Bodies, fields in wire
// order:
//
//   1  ClientCaps       i32 value
//   2  ServerCaps       i32 version; varint count; count x varint type; varint separator (optional)
//   3  Status           varint code; varint flags; string text (0x1); string path (0x2)
//   10 Open             u8 creation mode; u8 access; string path
//   11 OpenReply        i32 code; i32 handle; varint size (>= 0)
//   12 Read             i32 handle; varint offset (>= 0); varint length (>= 0)
//   13 ReadReply        i32 code; varint length (>= 0); bytes
//   14 Write            i32 handle; varint offset (>= 0); varint length (>= 0); bytes
//   15 WriteReply       i32 code; varint written (>= 0)
//   18 Close            i32 handle
//   19 GetIcon          string path
//   20 IconReply        varint flags; varint id; (0x2) varint length, PNG bytes   [written by hand]
//   30 OpenDir          string path
//   31 OpenDirReply     i32 code; i32 handle                                      [written by hand]
//   32 ReadDir          i32 handle; varint wanted count (uint32)
//   33 ReadDirReply     i32 code; i32 count; count x (varint length, entry)       [written by hand]
//   34 CloseDir         i32 handle
//   36 CreateDir        string path; u8 with intermediates
//   40 Delete           string path
//   42 Move             string source; string destination
//   43 PathStats        string path
//   44 Stats            varint bytes, files, forks, folders, links (>= 0); varint final
//   50 GetShares        empty
//   51 Shares           varint count (uint32); count x (varint length (uint32), share record)
//   60 StartReceive     string target directory
//   61 StartSend        varint count; count x string
//   62 SessionFinished  empty
//   64 CancelSession    empty
//   65 SessionStats     varint bytes, files, forks, folders, links (>= 0)
//   66 CreateItem       u8 kind; string name; kind 1: string target, kind 0: varint size;
//                       varint block length (>= 0); attribute block
//   67 FileData         varint length (>= 0); bytes
//   68 LevelUp          empty
//
// Byte fields of types 13, 14 and 67 point into the decoded message and are valid while it is.
enum VKPFileMessageType : uint8_t {
    kVKPFileClientCaps = 1,
    kVKPFileServerCaps = 2,
    kVKPFileStatus = 3,
    kVKPFileOpen = 10,
    kVKPFileOpenReply = 11,
    kVKPFileRead = 12,
    kVKPFileReadReply = 13,
    kVKPFileWrite = 14,
    kVKPFileWriteReply = 15,
    kVKPFileClose = 18,
    kVKPFileGetIcon = 19,
    kVKPFileIconReply = 20,
    kVKPFileOpenDir = 30,
    kVKPFileOpenDirReply = 31,
    kVKPFileReadDir = 32,
    kVKPFileReadDirReply = 33,
    kVKPFileCloseDir = 34,
    kVKPFileCreateDir = 36,
    kVKPFileDelete = 40,
    kVKPFileMove = 42,
    kVKPFilePathStats = 43,
    kVKPFileStats = 44,
    kVKPFileGetShares = 50,
    kVKPFileShares = 51,
    kVKPFileStartReceive = 60,
    kVKPFileStartSend = 61,
    kVKPFileSessionFinished = 62,
    kVKPFileCancelSession = 64,
    kVKPFileSessionStats = 65,
    kVKPFileCreateItem = 66,
    kVKPFileFileData = 67,
    kVKPFileLevelUp = 68,
};

// Result codes of the code fields (types 3, 11, 13, 15, 31, 33).
enum VKPFileCode : int32_t {
    kVKPFileCodeOK = 0,
    kVKPFileCodeFailure = -1,
    kVKPFileCodeEnd = -2,
    kVKPFileCodeBadHandle = -3,
    kVKPFileCodeAccessDenied = -4,
    kVKPFileCodeInvalidArguments = -5,
    kVKPFileCodeUnknownMessage = -6,
    kVKPFileCodeNotImplemented = -7,
    kVKPFileCodeExists = -8,
    kVKPFileCodeNoSuchFile = -9,
    kVKPFileCodeQuota = -10,
    kVKPFileCodeNoSpace = -11,
    kVKPFileCodeNotFound = -12,
    kVKPFileCodeInternal15 = -13,
    kVKPFileCodeCancelled = -14,
};

// File type codes of directory entries.
enum VKPFileEntryType : uint8_t {
    kVKPFileEntryOther = 0,
    kVKPFileEntryDirectory = 1,
    kVKPFileEntryRegular = 2,
    kVKPFileEntrySymbolicLink = 3,
    kVKPFileEntrySocket = 4,
    kVKPFileEntryCharacterSpecial = 5,
    kVKPFileEntryBlockSpecial = 6,
    kVKPFileEntryFIFO = 7,
};

// A message with a body (or an empty one of types 62 and 68). Not an object-model class: a plain
// value that one thread builds, sends or handles.
class VKPFileMessage {
public:
    virtual ~VKPFileMessage() = default;
    // Decodes the body from a reader placed after the request id; the first failing field's code.
    [[nodiscard]] virtual YResult readFrom(YReadByteBuffer* reader) = 0;
    // Appends the body; the writer's first negative result, else 0.
    [[nodiscard]] virtual YResult writeTo(YWriteByteBuffer* writer) const = 0;
    virtual uint8_t messageType() const = 0;

    int64_t requestId = 0;
};

// Type byte, request id and body.
[[nodiscard]] YResult vkpFileEncodeMessage(const VKPFileMessage& message, YWriteByteBuffer* writer);
// A new, empty message object for a type that has a message class; null for others (0, 20, 31,
// 33 and unknown types).
std::unique_ptr<VKPFileMessage> vkpFileMessageForType(uint8_t type);
// Reads the type byte and the request id (a message too short for the id gets id 0; an empty one
// is type 0).
void vkpFileReadHeader(const uint8_t* bytes, uint64_t length, uint8_t* type, int64_t* requestId,
                       YReadByteBuffer* body);

struct VKPFileMessageClientCaps final : VKPFileMessage {
    int32_t value = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileClientCaps; }
};

struct VKPFileMessageServerCaps final : VKPFileMessage {
    int32_t version = 1;
    std::vector<uint8_t> types;
    uint16_t separator = '/';
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileServerCaps; }
};

struct VKPFileMessageStatus final : VKPFileMessage {
    int32_t code = 0;
    VKPFileString text;
    VKPFileString path;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileStatus; }
};

struct VKPFileMessageOpen final : VKPFileMessage {
    uint8_t creationMode = 0;
    uint8_t access = 0;
    VKPFileString path;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileOpen; }
};

struct VKPFileMessageOpenReply final : VKPFileMessage {
    int32_t code = 0;
    int32_t handle = 0;
    int64_t size = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileOpenReply; }
};

struct VKPFileMessageRead final : VKPFileMessage {
    int32_t handle = 0;
    int64_t offset = 0;
    int64_t length = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileRead; }
};

struct VKPFileMessageReadReply final : VKPFileMessage {
    int32_t code = 0;
    const uint8_t* bytes = nullptr;
    int64_t length = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileReadReply; }
};

struct VKPFileMessageWrite final : VKPFileMessage {
    int32_t handle = 0;
    int64_t offset = 0;
    const uint8_t* bytes = nullptr;
    int64_t length = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileWrite; }
};

struct VKPFileMessageWriteReply final : VKPFileMessage {
    int32_t code = 0;
    int64_t written = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileWriteReply; }
};

// One i32 handle: types 18 and 34.
struct VKPFileMessageHandle : VKPFileMessage {
    int32_t handle = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
};
struct VKPFileMessageClose final : VKPFileMessageHandle {
    uint8_t messageType() const override { return kVKPFileClose; }
};
struct VKPFileMessageCloseDir final : VKPFileMessageHandle {
    uint8_t messageType() const override { return kVKPFileCloseDir; }
};

// One string path: types 19, 30, 40, 43 and 60.
struct VKPFileMessagePath : VKPFileMessage {
    VKPFileString path;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
};
struct VKPFileMessageGetIcon final : VKPFileMessagePath {
    uint8_t messageType() const override { return kVKPFileGetIcon; }
};
struct VKPFileMessageOpenDir final : VKPFileMessagePath {
    uint8_t messageType() const override { return kVKPFileOpenDir; }
};
struct VKPFileMessageDelete final : VKPFileMessagePath {
    uint8_t messageType() const override { return kVKPFileDelete; }
};
struct VKPFileMessagePathStats final : VKPFileMessagePath {
    uint8_t messageType() const override { return kVKPFilePathStats; }
};
struct VKPFileMessageStartReceive final : VKPFileMessagePath {
    uint8_t messageType() const override { return kVKPFileStartReceive; }
};

struct VKPFileMessageReadDir final : VKPFileMessage {
    int32_t handle = 0;
    uint32_t count = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileReadDir; }
};

struct VKPFileMessageCreateDir final : VKPFileMessage {
    VKPFileString path;
    bool intermediates = false;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileCreateDir; }
};

struct VKPFileMessageMove final : VKPFileMessage {
    VKPFileString source;
    VKPFileString destination;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileMove; }
};

// The counters of types 44 and 65, in wire order.
struct VKPFileMessageCounts {
    int64_t bytes = 0;
    int64_t files = 0;
    int64_t forks = 0;
    int64_t folders = 0;
    int64_t links = 0;
    bool operator==(const VKPFileMessageCounts&) const = default;
};

struct VKPFileMessageStats final : VKPFileMessage {
    VKPFileMessageCounts counts;
    uint8_t final = 0;  // low byte of the varint; non-zero in the last message
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileStats; }
};

struct VKPFileMessageSessionStats final : VKPFileMessage {
    VKPFileMessageCounts counts;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileSessionStats; }
};

struct VKPFileShareRecord {
    VKPFileString name;
    VKPFileString matchPath;
    uint32_t flags = 0;
    VKPFileString path;
    bool operator==(const VKPFileShareRecord&) const = default;
};

struct VKPFileMessageShares final : VKPFileMessage {
    std::vector<VKPFileShareRecord> shares;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileShares; }
};

struct VKPFileMessageStartSend final : VKPFileMessage {
    // Elements that read as no string (count 0, or not UTF-8) are kept as empty strings, which no
    // share admits.
    std::vector<std::string> paths;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileStartSend; }
};

// No body: types 50, 62, 64 and 68.
struct VKPFileMessageEmpty : VKPFileMessage {
    YResult readFrom(YReadByteBuffer*) override { return kYResultOK; }
    YResult writeTo(YWriteByteBuffer*) const override { return kYResultOK; }
};
struct VKPFileMessageSessionFinished final : VKPFileMessageEmpty {
    uint8_t messageType() const override { return kVKPFileSessionFinished; }
};
struct VKPFileMessageLevelUp final : VKPFileMessageEmpty {
    uint8_t messageType() const override { return kVKPFileLevelUp; }
};
struct VKPFileMessageGetShares final : VKPFileMessageEmpty {
    uint8_t messageType() const override { return kVKPFileGetShares; }
};
struct VKPFileMessageCancelSession final : VKPFileMessageEmpty {
    uint8_t messageType() const override { return kVKPFileCancelSession; }
};

enum VKPFileItemKind : uint8_t {
    kVKPFileItemFile = 0,
    kVKPFileItemLink = 1,
    kVKPFileItemFolder = 2,
};

struct VKPFileMessageCreateItem final : VKPFileMessage {
    uint8_t kind = kVKPFileItemFile;
    VKPFileString name;
    VKPFileString linkTarget;  // kind 1
    int64_t size = 0;          // kind 0
    VKPFileAttributes attributes;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileCreateItem; }
};

struct VKPFileMessageFileData final : VKPFileMessage {
    const uint8_t* bytes = nullptr;
    int64_t length = 0;
    YResult readFrom(YReadByteBuffer* reader) override;
    YResult writeTo(YWriteByteBuffer* writer) const override;
    uint8_t messageType() const override { return kVKPFileFileData; }
};
