#pragma once

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

class YBitmap;

// One snapshot of clipboard contents: an ordered list of type identifiers and, at the same index,
// an item dictionary per type whose "data" entry (a YData) holds that representation's bytes. A
// type without "data" is a promise: the contents are fetched from the side that announced them.
//
// Invariant: types and items have the same count, and a type is listed once.
//
// No lock: a clipboard belongs to one thread at a time.
Y_STATICS(VKClipboard);

class VKClipboard final : public YInherits<YObject, VKClipboard_statics::typeNameVal> {
public:
    // Empty: no types, no file paths, no drag image.
    VKClipboard();
    ~VKClipboard() override;
    VKClipboard(const VKClipboard&) = delete;
    VKClipboard& operator=(const VKClipboard&) = delete;

    static YSmartPtr<VKClipboard> clipboard();

    // Empties types, items and file paths and drops the drag image.
    void clear();
    // The type list itself (YString elements), not a copy.
    YMutableArray* types() const { return m_types.get(); }
    // The item of a listed type, or null.
    YMutableDictionary* itemForType(YString* type);
    // The item's "data" when it is a YData, else null.
    YSmartPtr<YData> dataForType(YString* type);
    // Replaces the contents with a dictionary of type identifier -> item dictionary, in the
    // dictionary's enumeration order. Keys that are not strings and values that are not
    // dictionaries are skipped; each item is kept as a mutable copy.
    void setItemsFromDictionary(YDictionary* dictionary);

    YMutableArray* filePaths() const { return m_filePaths.get(); }
    YBitmap* dragImage() const { return m_dragImage.get(); }
    YData* dragImageData() const { return m_dragImageData.get(); }

private:
    YSmartPtr<YMutableArray> m_types;
    YSmartPtr<YMutableArray> m_items;  // YMutableDictionary, same index as m_types
    YSmartPtr<YMutableArray> m_filePaths;
    YSmartPtr<YBitmap> m_dragImage;
    YSmartPtr<YData> m_dragImageData;
};
