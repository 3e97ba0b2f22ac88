#pragma once

#include <cstdint>

// Multichannel packets, the stream of a connection once multichannel is on:
//
// | field     | width  | meaning                                                              |
// |-----------|--------|----------------------------------------------------------------------|
// | type      | u8     | VKPPacketType                                                        |
// | channel   | varint | channel number; 0 for channel zero and every control packet          |
// | timestamp | varint | only for types 128 and above: microseconds of the recording clock    |
// | length    | varint | N, the payload length                                                |
// | payload   | N      | as the type says                                                     |
//
// Control payloads (varints zigzag, fixed fields little-endian):
//   1 ack request     varint interval in microseconds, -1 switches acknowledgements off
//   2 ack             u32 bytes received, u32 time of the last receive, u32 time of sending
//   3 net info req.   varint interval in microseconds
//   4 rate info       varint round trip (us), varint rate (bytes/s), varint buffered bytes
//   5 ask auth req.   varint method, varint n, n bytes of a binary property list (dictionary)
//   6 auth result     varint result
//   7 priority        varint channel, u8 priority
//   8 local SAS       none
//   9 lock request    u8 flag [varint n, n bytes UTF-8]
//   10 lock answer    u8 flag, u8 flag [varint value]
//   11 curtain query  none
//   12 peer info      the payload is a binary property list (dictionary)
//   128 recorded data as 0; 129 channel open: varint channel, varint n, n bytes parameters;
//   130 channel close: varint channel; 131 marker and 132 end: none
enum VKPPacketType : uint8_t {
    VKPC_Data = 0,
    VKPC_AckRequest = 1,
    VKPC_Ack = 2,
    VKPC_NetInfoRequest = 3,
    VKPC_RateInfo = 4,
    VKPC_AskAuthRequest = 5,
    VKPC_AuthResult = 6,
    VKPC_ChannelPriority = 7,
    VKPC_LocalSAS = 8,
    VKPC_LockScreenRequest = 9,
    VKPC_LockScreenAnswer = 10,
    VKPC_CurtainModeQuery = 11,
    VKPC_PeerInfo = 12,
    VKPC_RecordedData = 128,
    VKPC_RecordedChannelOpen = 129,
    VKPC_RecordedChannelClose = 130,
    VKPC_RecordedMarker = 131,
    VKPC_RecordedEnd = 132,
};

// Length of an acknowledgement's payload.
inline constexpr uint64_t kVKPAckLength = 12;
