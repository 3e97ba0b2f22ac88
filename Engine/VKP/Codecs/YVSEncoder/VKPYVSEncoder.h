#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/MVKPEncoderControls.h"
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"
#include "foundation/YGeometry.h"
#include "media/MEncoderControls.h"
#include "media/YMediaTransform.h"

class YMediaSample;
class YMediaType;
class YVSFrameWriter;
struct YVSOpenCLEntryPoints;
struct YVSOpenCLDevice;

// The device set-up failed at initialisation, or a device pass failed.
constexpr YResult YVSResultOpenCLFailed = -10115;

// One 8x8 tile as the encoder last classified it. Every field is 0xFF at initialisation (the tile
// counts as done) except previousDirty. The small fields come first and share the record's first
// 32 bytes, so that the passes over every tile that read or set only them touch one cache line a
// tile.
struct YVSTileState {
    uint8_t dirty;
    uint8_t type;        // 0 black, 1 white, 2 colour, 3 black-and-white, 4 two colours, 7 DCT, 8 linked DCT
    uint8_t forcedType;  // 0xFE once classified
    uint8_t sent;        // zig-zag positions written (0 to 64)
    uint8_t done;
    uint8_t previousDirty;  // the top-left pixel lay in a rectangle of the previous frame
    uint16_t cachePosition;
    uint32_t hash;
    uint32_t cacheGeneration;
    uint64_t frameNumber;
    union alignas(32) {
        uint8_t bytes[384];   // type 2: R, G, B; type 3: mask; type 4: colour A, colour B, mask
        int16_t blocks[3][64];  // types 7 and 8: Y, Cb, Cr quantised, natural order
    } payload;
};

// One cache entry without its coefficients (YVSCacheCoefficients, in an array of their own), with
// its place in the encoder's index of entries (VKPYVSEncoder::m_digestHeads): 32 bytes.
struct YVSCacheEntry {
    uint64_t digest;  // of the coefficients (the index's key beside the bucket)
    int32_t next;     // index chain, -1 ends it
    int32_t previous;
    uint32_t hash;
    uint32_t generation;
    uint32_t slot;  // index chain the entry is listed in
    bool listed;
    uint8_t reserved;  // 0
    uint8_t sent;      // positions the viewer holds for this entry
};

// The coefficients of a cache entry, six whole cache lines: entering writes them past the caches,
// without reading the lines first (the 19 MB of them are far larger than the caches, and an entry
// is read again only when a later tile finds it).
struct alignas(64) YVSCacheCoefficients {
    int16_t blocks[3][64];
};

// Owner of one of the encoder's large arrays (tile records, cache entries and their coefficients),
// made by yvsLargeArray in VKPYVSEncoderTiles.cpp.
struct YVSLargeArrayDeleter {
    void operator()(void* array) const { std::free(array); }
};
template <typename T>
using YVSLargeArray = std::unique_ptr<T[], YVSLargeArrayDeleter>;

// When the tile cache runs. After each frame it is told the frame's hits and misses and the input
// sample's time (seconds): more than one miss for two hits over more than a second switches it off,
// five seconds off switch it back on (the caller then resets the cache). Frames with no hits or no
// misses change nothing; a time of 0 reads as "timer not running".
struct YVSCachePolicy {
    bool on = true;
    double timer = 0;

    // True when the cache has just come back on.
    bool afterFrame(uint32_t hits, uint32_t misses, double time);
};

// The screen-codec encoder: 32-bit frames with their changed rectangles in, one YVS bit stream per
// frame out. It keeps a record per 8x8 tile, codes simple tiles exactly in one step and DCT tiles
// progressively within a per-frame coefficient budget, and shares repeated DCT tiles with the
// viewer through a cache of kCacheEntries entries.
//
// With the OpenCL wish (the default) and a device, the dirty tiles are classified and transformed
// on the device (VKPYVSEncoderOpenCL.cpp): the same tile records, except that black, white and
// one-colour tiles inside the dirty bounds are sent again even when unchanged, and DCT tiles carry
// the device's hash. A failed set-up or device pass answers -10115 for that frame, drops the device
// for good and has the next frame resend every tile after a cache reset, on the processor.
//
// Created by class name, configured (quality mode, OpenCL wish) and fed on the video module's
// thread; no locks of its own. The frame size is fixed by the first frame with rectangles. A
// frame allocates only its bit writer, its output sample and its pending-rectangle list (and the copy
// of its rectangles, when it has more than any frame before).
Y_STATICS(VKPYVSEncoder);

class VKPYVSEncoder final : public YInherits<YVideoEncoder, VKPYVSEncoder_statics::typeNameVal>,
                            public MEncoderQualityControl,
                            public MVKPEncoderFrameInfo,
                            public MVKPEncoderQualityMode,
                            public MVKPEncoderOpenCL {
public:
    static constexpr int32_t kCacheEntries = 50000;
    static constexpr int32_t kCacheBuckets = 65536;
    // Chains of the cache index (m_digestHeads): over five slots an entry, so that most lookups that
    // miss find an empty chain and read no entry.
    static constexpr uint32_t kDigestSlots = 1u << 18;
    static constexpr int32_t kMaxDimension = 65535;

    VKPYVSEncoder();
    ~VKPYVSEncoder() override;
    VKPYVSEncoder(const VKPYVSEncoder&) = delete;
    VKPYVSEncoder& operator=(const VKPYVSEncoder&) = delete;

    using YVideoEncoder::copy;
    using YVideoEncoder::mutableCopy;
    using YVideoEncoder::release;
    using YVideoEncoder::retain;
    using YVideoEncoder::retainCount;
    const char* className() const override { return VKPYVSEncoder_statics::typeNameVal; }
    YObject* object() override { return YVideoEncoder::object(); }
    void* queryClass(const char* typeName) override;
    void deleteThis() override { YVideoEncoder::deleteThis(); }

    YSmartPtr<YString> name() override;
    [[nodiscard]] YResult setInputType(YMediaType* type) override;
    // Encodes one frame (subtype 201: byte 0 blue, 1 green, 2 red; rows Pitch bytes apart) with its
    // "rects" attachment. -1 for a size of 0 or above 65,535, a size other than the first frame's,
    // or a buffer too short for the size and pitch; nothing is read then.
    [[nodiscard]] YResult processSample(YMediaSample* sample, uint32_t flags) override;
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    YSmartPtr<YMediaType> outputType() override;
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;

    double quality() override;
    void setQuality(double quality) override;
    bool frameChanged() override;
    void setQualityMode(int32_t mode) override;
    int32_t preferredInputSubtype() override;
    bool isOpenCLAvailable() override { return true; }
    bool needsDisableStaging() override { return false; }
    void setShouldUseOpenCL(bool use) override;
    void setOpenCLContext(YObject* context) override;

    // Level 0 to 9; before initialisation it waits for the first frame.
    void setQualityLevel(int32_t level);
    int32_t qualityLevel() const { return m_level; }
    int32_t quantFactor() const { return m_quantFactor; }
    // Development switch of the encode tool: false keeps the tile cache off for good.
    void setCacheAllowed(bool allowed);
    bool isCacheOn() const { return m_cachePolicy.on; }

    // Budget of a frame: (tiles / pending tiles) * level budget in single precision, within 1..64.
    static int32_t frameBudget(int64_t tiles, int64_t pendingTiles, int32_t levelBudget);

    // Whether the device path is set up and in use.
    bool isOpenCLActive() const { return m_openCLActive; }
    // The device's name once set up, else empty.
    std::string openCLDeviceName() const;
    // The record of tile (tx, ty), after initialisation.
    const YVSTileState& tileState(int32_t tx, int32_t ty) const {
        return m_tiles[static_cast<size_t>(ty) * m_tilesAcross + tx];
    }
    // Test seams, before the first frame: the entry points the device path calls (the process's
    // table when null; the table must outlive the encoder) and the program text it builds (the
    // stored one when empty).
    void setOpenCLEntryPoints(const YVSOpenCLEntryPoints* table);
    void setOpenCLProgramText(std::string text);

private:
    struct Bounds {
        int32_t firstColumn = -1, firstRow = -1, endColumn = 0, endRow = 0;
    };

    [[nodiscard]] YResult initialize(int32_t width, int32_t height);
    // Device path (VKPYVSEncoderOpenCL.cpp).
    [[nodiscard]] YResult initOpenCL();
    void releaseOpenCL();
    [[nodiscard]] YResult uploadQuantTable();
    [[nodiscard]] YResult classifyOnDevice(YMediaSample* sample, int64_t pitch);
    [[nodiscard]] YResult classifyLockedOnDevice(YMediaSample* sample, int64_t pitch, int32_t x0, int32_t y0,
                                                 int32_t width, int32_t height);
    // After a failed pass: the device goes, the divisors are rebuilt and the next frame resends
    // every tile after a cache reset.
    void disableOpenCL();
    void setQuantFactor(int32_t factor, bool forced);
    [[nodiscard]] YResult checkFrame(YMediaSample* sample, int32_t* width, int32_t* height, int64_t* pitch);
    [[nodiscard]] YResult writeFrameHeader(YVSFrameWriter* frame);
    YSmartPtr<YString> debugInfo() const;

    // Tile state and cache (VKPYVSEncoderTiles.cpp).
    // False when the memory could not be had.
    [[nodiscard]] bool allocateGrid();
    // The dirty bounds of the frame, and with now the dirty marks (else markDirtyRow sets them row
    // by row later).
    void markAllTilesDirty(bool now);
    void markDirtyTiles(const YIntRect* rects, uint64_t count, bool now);
    // The tiles a rectangle touches, clipped to the frame; false when none.
    bool tilesUnder(const YIntRect& rect, Bounds* out) const;
    // The frame's pixels and the previous frame's (null when there is none) for classification,
    // and the frame's dirty rectangles (or all tiles dirty).
    struct FramePixels {
        const uint8_t* pixels;
        int64_t pitch;
        const uint8_t* previous;
        const YIntRect* rects;
        uint64_t rectCount;
        bool allDirty;
    };
    // The dirty marks of row ty.
    void markDirtyRow(int32_t ty, const FramePixels& frame);
    [[nodiscard]] YResult classifyDirtyTiles(YMediaSample* sample, const uint8_t* pixels, int64_t pitch);
    // The lock and unlock around a frame's classification, for buffers that offer them.
    void lockForClassification(YMediaSample* sample);
    void unlockAfterClassification();
    // The dirty tiles of row ty within the dirty bounds.
    void classifyDirtyRow(int32_t ty, const FramePixels& frame);
    // True when the tile is a whole DCT tile whose transform is left to the caller (only with the
    // 256-bit forms, which transform two tiles at once).
    [[nodiscard]] bool classifyTile(int32_t tx,
                                    int32_t ty,
                                    const uint8_t* pixels,
                                    int64_t pitch,
                                    const uint8_t* previous,
                                    int64_t previousPitch);
    // The rows of tile (tx, ty)'s pixels.
    void tileRows(int32_t tx, int32_t ty, const uint8_t* pixels, int64_t pitch, const uint8_t* rows[8]) const;
    void updateRowPending();
    // Whether some tile of row ty is not done.
    bool rowHasPending(int32_t ty) const;
    void markPreviousDirty(const YIntRect* rects, uint64_t count);
    std::vector<YIntRect> pendingRects() const;
    // classify: the frame whose dirty tiles are classified row by row as the rows are written, or
    // null when they are classified already. Only where the budget is 64 whatever is pending (the
    // level budget is 64), since the budget comes before the tiles: the region then opens at the
    // first tile code, and a frame where nothing is pending has none.
    [[nodiscard]] YResult writeFrameTiles(YVSFrameWriter* frame, const FramePixels* classify);
    // Keeps the row marks: each row written is marked by what remains pending in it.
    [[nodiscard]] YResult writeTiles(YVSFrameWriter* frame, int32_t budget, const FramePixels* classify);
    // The code of tile (tx, ty), which is not done.
    [[nodiscard]] YResult writeTile(YVSFrameWriter* frame, int32_t tx, int32_t ty, int32_t budget);
    [[nodiscard]] YResult flushSkipRun(YVSFrameWriter* frame);
    [[nodiscard]] YResult writeDctPass(YVSFrameWriter* frame, int32_t tx, int32_t ty, int32_t budget, bool update);
    // The failure of a pass for a tile that cannot take one: logged, -1.
    [[nodiscard]] YResult refuseDctPass(int32_t tx, int32_t ty);
    // digest: the tile's coefficient digest (digestOf in VKPYVSEncoderTiles.cpp), found once for
    // the lookup and the entering that may follow it.
    int32_t findCachedTile(int32_t tx, int32_t ty, uint64_t digest);
    void enterCachedTile(int32_t tx, int32_t ty, int32_t sent, uint64_t digest);
    // Before a row's tiles are written: the digests of its tiles that will be looked up, into
    // m_rowDigests, and the memory their lookups read asked for ahead.
    void prepareRowLookups(int32_t ty);
    // While tile tx is written, the next steps of the lookups of tiles further on and of the
    // entering that follows a miss.
    void prefetchLookup(int32_t tx, int32_t ty);
    void resetCache();
    void applyCachePolicy(double time);
    YVSTileState& tile(int32_t tx, int32_t ty) { return m_tiles[static_cast<size_t>(ty) * m_tilesAcross + tx]; }

    // Set up.
    bool m_initialized = false;
    int32_t m_pendingLevel = 5;
    int32_t m_qualityMode = 0;
    int32_t m_level = -1;
    int32_t m_levelBudget = 0;
    int32_t m_quantFactor = 0;
    // Header flags stay set until a frame carrying them is output.
    bool m_tablesFlag = false;
    bool m_factorFlag = false;
    bool m_cacheResetFlag = false;
    bool m_resetAfterHeader = false;  // the cache was reset after this frame's header
    bool m_invalidate = false;

    // Frames.
    YSmartPtr<YMediaSample> m_previousSample;
    int64_t m_previousPitch = 0;
    YSmartPtr<YMediaSample> m_output;
    YSmartPtr<YMediaType> m_outputType;
    uint64_t m_frameCounter = 0;
    uint64_t m_lastStreamBytes = 0;  // of the last frame output

    // Grid.
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_tilesAcross = 0;
    int32_t m_tilesDown = 0;
    YVSLargeArray<YVSTileState> m_tiles;
    std::unique_ptr<uint8_t[]> m_rowPending;
    Bounds m_bounds;
    Bounds m_markedBounds;  // the tiles whose previous-dirty marks may be set
    std::vector<YIntRect> m_markedRects;  // the rectangles that set them
    uint32_t m_skipCount = 0;

    // Cache.
    bool m_cacheAllowed = true;
    YVSCachePolicy m_cachePolicy;
    uint32_t m_hits = 0;
    uint32_t m_misses = 0;
    uint32_t m_generation = 0;
    int32_t m_nextPosition = 0;
    int32_t m_entryCount = 0;
    YVSLargeArray<YVSCacheEntry> m_entries;
    // The listed entries by bucket (of their tile hash) and a digest of their coefficients: chains
    // of positions from m_digestHeads through next / previous, the last entered first. A lookup
    // answers the first entered of the listed entries of the tile's bucket whose coefficients equal
    // the tile's, which is the entry a walk of the bucket's positions in insertion order finds: no
    // bucket is walked (a screen whose red bytes repeat puts thousands of tiles in one), and the
    // bucket lists need not be kept at all.
    YVSLargeArray<YVSCacheCoefficients> m_entryCoefficients;
    std::unique_ptr<uint64_t[]> m_rowDigests;  // per column of the row being written
    std::unique_ptr<int32_t[]> m_digestHeads;
    void unlinkDigest(int32_t position);

    // Coding.
    YVSQuantTables m_quant;
    YVSHuffTables m_huff;
    const YVSBlockKernels* m_kernels = nullptr;
    bool m_wholeTilesAVX2 = false;  // the SSE2 set on a processor with AVX2

    // Device acceleration.
    bool m_shouldUseOpenCL = true;
    bool m_openCLActive = false;
    bool m_openCLLoaded = false;
    YSmartPtr<YObject> m_openCLContext;
    const YVSOpenCLEntryPoints* m_cl = nullptr;
    std::string m_programText;
    std::unique_ptr<YVSOpenCLDevice> m_device;
};
