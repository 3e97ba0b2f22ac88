#pragma once

#include <cstdint>

#include "foundation/YSmartPtr.h"

class YData;
class YObject;
class YString;

// Binary property lists ("bplist00") read into framework objects; YPropertyListWriter writes them.
//
// Layout, every multi-byte field big-endian:
//
//   offset       size              content
//   0            8                 "bplist00" (only "bplist0" is checked: any version digit reads)
//   8            ...               object table: each object starts with a marker byte
//   T            N x offset size   offset of each object from the start of the buffer
//   L - 32       32                trailer: 5 unused, sort version (1), offset size (1),
//                                  reference size (1), object count N (8), top object (8), T (8)
//
// A reference is an index into the offset table, reference-size bytes wide. Markers: high nibble
// the type, low nibble a size or a count; a count nibble of 15 means the count follows as an
// integer object (0x1n).
//
//   0x00        null             no object
//   0x08 0x09   false, true      the shared false and true YNumber
//   0x10-0x12   integer 1/2/4 B  unsigned 32-bit YNumber
//   0x13        integer 8 B      signed 64-bit YNumber
//   0x14        integer 16 B     the low 8 bytes as unsigned 64-bit YNumber
//   0x22 0x23   float, double    YNumber of that kind
//   0x33        date             8-byte double, seconds since 2001-01-01 00:00 UTC: YDate
//   0x4n        data, n bytes    YData: a copy, or a view (see below)
//   0x5n        string, n bytes  decoded as UTF-8
//   0x6n        string, n units  UTF-16 big-endian
//   0x8n        UID              no object
//   0xAn        array            n references: YArray
//   0xCn        set              n references: YSet
//   0xDn        dictionary       n key references, then n value references: YDictionary
//
// Any other marker fails the read. Bytes that do not decode as text give no object; a child that
// gives no object is left out of its container (a dictionary drops that key-value pair), and a root
// that gives none answers null.
//
// Every object of the table is made once, however often it is referenced: a container written once
// and referenced from several places (as writers of shared values do) is one shared object in the
// result, and so is a repeated string, number, date or data.
//
// The buffer is untrusted. Every offset, count and length is checked against the bytes before the
// trailer; a container reached again through its own children is a cycle. The bounds below hold for
// the graph as its walkers see it, with every shared object counted again at each place it appears:
// containers nest at most kMaxDepth deep, and the graph holds at most kMaxReferencesPerByte
// references per input byte, or kMinReferenceBudget when that is more, so a small buffer whose
// containers reference one another many times cannot stand for a huge tree that a writer or a
// comparison would then walk. Each of these answers null (with a line on the debug console), never
// an assert.
//
// Data objects read from immutable data that owns its bytes (a YConstData, or a view of one) are
// read-only views of those bytes, each keeping the whole input's storage alive as long as it lives;
// from mutable data, immutable data over a buffer it does not own, or raw bytes they are copies,
// since those bytes may change or go while the result lives.
//
// Results are immutable YArray, YSet and YDictionary objects. No state is kept between calls; any
// thread.
class YPropertyList final {
public:
    // Containers nested deeper than this fail the read (the root container is level 1). The reader
    // recurses once per level, a few hundred bytes of stack each.
    static constexpr int32_t kMaxDepth = 512;
    // References the graph may hold per byte of input. A list written without shared containers
    // holds fewer references than it has bytes.
    static constexpr uint64_t kMaxReferencesPerByte = 2;
    // References any list may hold, however short: room for lists whose shared containers stand
    // for many more references than the list has bytes.
    static constexpr uint64_t kMinReferenceBudget = uint64_t{1} << 20;

    YPropertyList() = delete;

    // The root object, or null.
    static YSmartPtr<YObject> propertyListWithBytes(const void* bytes, uint64_t length);
    // The same over the data's bytes, whose data objects may share them (above); null for null data.
    static YSmartPtr<YObject> propertyListWithData(YData* data);
    // The file's bytes through the shared file manager, then parsed; null when the file cannot be
    // read.
    static YSmartPtr<YObject> propertyListWithContentsOfFile(YString* path);
};
