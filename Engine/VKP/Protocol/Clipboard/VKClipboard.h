#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YBitmap;

// One snapshot of clipboard contents: an ordered list of type identifiers and, at the same index,
// an item dictionary per type whose "data" entry (a YData) holds that representation's bytes. A
// type without "data" is a promise: the contents are fetched from the side that announced them.
// An item may also carry "tags" (a YArray of {"tagClass", "tag"} dictionaries from ScrapData).
//
// Invariant: types and items have the same count, and a type is listed once (setTypes excepted).
// Every setter that stores data replaces the whole item of its type (old tags are lost).
//
// Trust boundary: ScrapData blocks, HTML-format blocks and file lists come from the viewer or the
// desktop; their readers check every offset and count against the bytes at hand.
//
// The description lists the types, their data lengths and tags, never the bytes: clipboards hold
// passwords and other secrets and their descriptions end up in logs.
//
// No lock: a clipboard belongs to one thread at a time.
Y_STATICS(VKClipboard);

class VKClipboard final : public YInherits<YObject, VKClipboard_statics::typeNameVal> {
public:
    // The one cap on clipboard contents (bytes): file lists made from local files, data from the
    // viewer. As large as a channel message unless set (tests lower it). Any thread.
    static constexpr uint64_t kDefaultMaxContentsLength = uint64_t{32} << 20;
    static uint64_t maxContentsLength();
    static void setMaxContentsLength(uint64_t length);

    // Empty: no types, no file paths, no drag image.
    VKClipboard();
    ~VKClipboard() override;
    VKClipboard(const VKClipboard&) = delete;
    VKClipboard& operator=(const VKClipboard&) = delete;

    static YSmartPtr<VKClipboard> clipboard();

    YSmartPtr<YString> description() override;

    // Core.
    // Empties types, items and file paths and drops the drag image.
    void clear();
    // The type list itself (YString elements), not a copy.
    YMutableArray* types() const { return m_types.get(); }
    // Clears, then lists every YString element with an empty item, unchanged and in order.
    void setTypes(YArray* types);
    // Stores data (null: declares the type) under type in a new item; answers the item.
    YSmartPtr<YMutableDictionary> setDataForType(YString* type, YData* data);
    // The item of a listed type, or null.
    YMutableDictionary* itemForType(YString* type);
    // The item's "data" when it is a YData, else null.
    YSmartPtr<YData> dataForType(YString* type);
    YSmartPtr<YArray> tagsForType(YString* type);
    void removeType(YString* type);
    // A listed type's "data" becomes empty data; the type stays.
    void clearDataForType(YString* type);
    uint64_t totalDataLength();
    // The type with the longest data (the first on ties); null when no data is longer than 0.
    YSmartPtr<YString> largestType();
    bool isEmpty() const { return m_types->count() == 0; }
    bool hasNoData();
    // "dyn.vk-" and three random hexadecimal numbers, not yet listed.
    YSmartPtr<YString> uniqueDynamicType();

    // Replaces the contents with a dictionary of type identifier -> item dictionary, in the
    // dictionary's enumeration order. Keys that are not strings and values that are not
    // dictionaries are skipped; each item is kept as a mutable copy. With resolveFiles, the value
    // of "com.tessmar.files" or "public.file-url" (the last such key wins) is an array of
    // {"data": UTF-8 file URL or path}, turned into a file list of those files.
    void setItemsFromDictionary(YDictionary* dictionary, bool resolveFiles = false);

    // Typed setters: null declares the type without data.
    void setPNG(YData* data);
    void setJPEG(YData* data);
    void setGIF(YData* data);
    void setTIFF(YData* data);
    void setRTF(YData* data);
    void setBMP(YData* data);
    void setHTML(YData* data);
    void setDIB(YData* data);
    void setDIBV5(YData* data);
    // The text as UTF-8, UTF-16 big-endian and UTF-16 little-endian (no byte-order mark), in that
    // order; null declares the three types.
    void setString(YString* text);
    YResult setRTFString(YString* text);
    // The Windows HTML clipboard format's document, as UTF-8 with a byte-order mark and LF line
    // ends, under "public.html"; -1 (nothing changed) for a block that does not hold one.
    [[nodiscard]] YResult setWindowsHTMLFormat(YData* data);
    // Replaces filePaths; the last path's UTF-8 bytes go under "public.file-url".
    void setFilePaths(YArray* paths);
    // null declares "com.tessmar.files" (0); otherwise -1 when no file list could be made.
    [[nodiscard]] YResult setFileListWithPaths(YArray* paths);
    // Replaces the contents with the flavours of a ScrapData block; a cut block keeps the
    // flavours read before the cut.
    void setScrapData(YData* data);

    // Typed getters.
    YSmartPtr<YData> png();
    YSmartPtr<YData> jpeg();
    YSmartPtr<YData> gif();
    YSmartPtr<YData> tiff();
    YSmartPtr<YData> html();
    YSmartPtr<YData> bmp();
    YSmartPtr<YString> rtfString();
    YSmartPtr<YString> urlString();
    // The first of UTF-8, external UTF-16 (big-endian unless it starts with FF FE), UTF-16
    // little-endian that has data; a leading byte-order mark is dropped. Null when none decodes.
    YSmartPtr<YString> string();
    // "com.microsoft.dib", or one made (and stored) from the PNG, TIFF or JPEG: a 40-byte header
    // and bottom-up BGRA rows.
    YSmartPtr<YData> dib();
    // The property-list array of "com.tessmar.files", else null. Read from immutable data (as
    // fileListDataWithPaths makes), every "contents" shares the list's bytes and keeps them alive.
    YSmartPtr<YArray> fileList();

    bool hasString();
    bool hasRTF();
    bool hasTIFF();
    bool hasHTML();
    bool hasDIB();
    bool hasDIBV5();
    bool hasPNG();
    bool hasJPEG();
    bool hasGIF();
    bool hasURL();
    bool hasFileList();
    bool hasFileURL();
    static bool isRTFType(YString* type);
    static bool isHTMLType(YString* type);
    static bool isPNGType(YString* type);
    static bool isJPEGType(YString* type);
    static bool isBMPType(YString* type);
    static bool isDIBType(YString* type);
    static bool isDIBV5Type(YString* type);
    static bool isFileListType(YString* type);
    static bool isFileURLType(YString* type);
    static bool typesContainString(YArray* types);

    // A binary property list of {"name", "contents"} for every regular file of the paths, or null
    // when there is none or their sizes (as stat gives them, before reading) pass the cap. A file
    // that cannot be read keeps its name without contents. The list is immutable data.
    static YSmartPtr<YData> fileListDataWithPaths(YArray* paths);
    static void addTag(YString* tagClass, YString* tag, YMutableArray* tags);

    // The ScrapData block of the contents.
    YSmartPtr<YMutableData> scrapData();

    YMutableArray* filePaths() const { return m_filePaths.get(); }
    YBitmap* dragImage() const { return m_dragImage.get(); }
    YData* dragImageData() const { return m_dragImageData.get(); }

    // Type identifiers.
    static constexpr const char* kUTF8TextType = "public.utf8-plain-text";
    static constexpr const char* kUTF16ExternalTextType = "public.utf16-external-plain-text";
    static constexpr const char* kUTF16TextType = "public.utf16-plain-text";
    static constexpr const char* kRTFType = "public.rtf";
    static constexpr const char* kHTMLType = "public.html";
    static constexpr const char* kPNGType = "public.png";
    static constexpr const char* kJPEGType = "public.jpeg";
    static constexpr const char* kGIFType = "com.compuserve.gif";
    static constexpr const char* kTIFFType = "public.tiff";
    static constexpr const char* kBMPType = "com.microsoft.bmp";
    static constexpr const char* kDIBType = "com.microsoft.dib";
    static constexpr const char* kDIBV5Type = "com.microsoft.dibv5";
    static constexpr const char* kURLType = "public.url";
    static constexpr const char* kFileURLType = "public.file-url";
    static constexpr const char* kFileListType = "com.tessmar.files";
    static constexpr const char* kDragImageType = "com.apple.remotedesktop.dragimage-png";

private:
    void setDataForTypeName(const char* type, YData* data);
    YSmartPtr<YData> dataForTypeName(const char* type);
    bool hasType(const char* type);
    void resolveFileItems(YObject* value);
    // Drops what setString remembered, when `type` is one of the three text types (any type for
    // null).
    void forgetStoredText(YString* type);
    // ScrapData: one flavour at *offset; false when the block ends inside it.
    bool readScrapFlavour(const uint8_t* bytes, uint64_t length, uint64_t* offset, uint32_t index);

    YSmartPtr<YMutableArray> m_types;
    YSmartPtr<YMutableArray> m_items;  // YMutableDictionary, same index as m_types
    YSmartPtr<YMutableArray> m_filePaths;
    YSmartPtr<YBitmap> m_dragImage;
    YSmartPtr<YData> m_dragImageData;
    // The UTF-8 and UTF-16 little-endian data the last setString stored, while those items may
    // still hold them: string() then copies the UTF-16 units, which are what the UTF-8 decodes to,
    // instead of decoding. Both data objects are immutable; string() compares them by identity.
    YSmartPtr<YData> m_storedUTF8;
    YSmartPtr<YData> m_storedUTF16;
};
