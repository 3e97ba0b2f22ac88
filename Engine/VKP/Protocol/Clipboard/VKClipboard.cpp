#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"

#include "media/YBitmap.h"

namespace {

YSmartPtr<YString> dataKey() {
    return YString::stringWithUTF8String("data");
}

}  // namespace

VKClipboard::VKClipboard()
    : m_types(YMutableArray::array()), m_items(YMutableArray::array()), m_filePaths(YMutableArray::array()) {}

VKClipboard::~VKClipboard() = default;

YSmartPtr<VKClipboard> VKClipboard::clipboard() {
    return YSmartPtr<VKClipboard>(new VKClipboard());
}

void VKClipboard::clear() {
    m_types = YMutableArray::array();
    m_items = YMutableArray::array();
    m_filePaths = YMutableArray::array();
    m_dragImage = nullptr;
    m_dragImageData = nullptr;
}

YMutableDictionary* VKClipboard::itemForType(YString* type) {
    if (!type)
        return nullptr;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (YObject::isEqualObjects(m_types->objectAtIndexNoRetain(i), type))
            return yQuery<YMutableDictionary>(m_items->objectAtIndexNoRetain(i));
    }
    return nullptr;
}

YSmartPtr<YData> VKClipboard::dataForType(YString* type) {
    YMutableDictionary* item = itemForType(type);
    if (!item)
        return nullptr;
    YSmartPtr<YString> key = dataKey();
    YSmartPtr<YObject> value = item->objectForKey(key);
    return YSmartPtr<YData>(yQuery<YData>(value.get()));
}

void VKClipboard::setItemsFromDictionary(YDictionary* dictionary) {
    clear();
    if (!dictionary)
        return;
    // A dictionary's keys are distinct, so after clear() every type is new: no lookups, which keeps
    // a peer's clipboard of many types linear.
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* type = yQuery<YString>(key.get());
        YDictionary* item = yQuery<YDictionary>(value.get());
        if (!type || !item)
            continue;
        YSmartPtr<YMutableDictionary> copy = YMutableDictionary::dictionary();
        copy->addEntriesFromDictionary(item);
        m_types->addObject(type);
        m_items->addObject(copy);
    }
}
