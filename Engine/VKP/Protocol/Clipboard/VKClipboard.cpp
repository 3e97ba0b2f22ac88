#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/YHandle.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YRandom.h"
#include "foundation/YURL.h"
#include "media/YBitmap.h"
#include "media/YImageDecoder.h"

namespace {

constexpr const char* kVKClipboardTag = "VKClipboard";

std::atomic<uint64_t> gMaxContentsLength{VKClipboard::kDefaultMaxContentsLength};

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

YString* dataKey() {
    static YSmartPtr<YString> key = YString::constantString("data");
    return key.get();
}

YString* tagsKey() {
    static YSmartPtr<YString> key = YString::constantString("tags");
    return key.get();
}

bool typeIs(YString* type, const char* name) {
    return type && type->compareCString(name, YStringEncodingUTF8) == 0;
}

// Decodes UTF-16 bytes and drops a leading byte-order mark.
YSmartPtr<YString> decodeUTF16(YData* data, YStringEncoding encoding) {
    YSmartPtr<YString> text = YString::stringWithData(data, encoding);
    if (text && text->length() > 0 && text->characterAtIndex(0) == 0xFEFF)
        return text->substringFromIndex(1);
    return text;
}

// Reads the decimal value of an HTML-format header line: optional white space, an optional sign,
// digits, optional white space. Any other text reads as 0. False for a value that does not fit.
bool readHeaderValue(const uint8_t* bytes, uint64_t length, int64_t* value) {
    auto isSpace = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    uint64_t i = 0;
    while (i < length && isSpace(bytes[i]))
        ++i;
    bool negative = false;
    if (i < length && (bytes[i] == '+' || bytes[i] == '-'))
        negative = bytes[i++] == '-';
    const uint64_t digitsStart = i;
    uint64_t magnitude = 0;
    while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
        const uint64_t digit = bytes[i] - '0';
        if (magnitude > (uint64_t{INT64_MAX} - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
        ++i;
    }
    const bool hasDigits = i > digitsStart;
    while (i < length && isSpace(bytes[i]))
        ++i;
    if (!hasDigits || i != length) {
        *value = 0;
        return true;
    }
    *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Offset of the first occurrence of needle at or after `from`, or -1.
int64_t findBytes(const uint8_t* bytes, uint64_t length, const char* needle, uint64_t from) {
    const uint64_t n = strlen(needle);
    if (length < n)
        return -1;
    for (uint64_t i = from; i + n <= length; ++i) {
        if (memcmp(bytes + i, needle, n) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

void putLE32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putLE16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Reads a regular file into room for `size` bytes (null for 0) without blocking on anything else: a
// FIFO or a device is refused before it is read. *got is what came, fewer bytes when the file shrank
// since its size was taken; one that grew is cut to the size. -1 when the file cannot be opened or
// read, or changed its type.
YResult readRegularFileInto(const char* path, uint8_t* room, uint64_t size, uint64_t* got) {
    *got = 0;
    YFileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    while (*got < size) {
        const ssize_t n = ::read(fd.get(), room + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        *got += static_cast<uint64_t>(n);
    }
    return kYResultOK;
}

// The bytes of a regular file in storage of the size that was checked against the cap, not zeroed:
// the reads fill it, and a short file is cut to what came. Null when it cannot be read.
YSmartPtr<YData> readRegularFile(const char* path, uint64_t expectedSize) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithCapacity(expectedSize);
    data->setLength(expectedSize);
    uint64_t got = 0;
    if (readRegularFileInto(path, data->mutableBytes(), expectedSize, &got) < 0)
        return nullptr;
    data->setLength(got);
    return data;
}

// A file of a list: its path, its name in the list and its size when the list was begun.
struct FileListEntry {
    YSmartPtr<YString> path;
    YSmartPtr<YString> name;
    uint64_t size;
};

// The list of the files into out (which has room for all of it), each element's "contents" what
// contentsOf answers for its index (none for null), as immutable data that keeps out's storage; null
// when the write fails.
YSmartPtr<YData> writeFileList(const std::vector<FileListEntry>& files,
                               YMutableData* out,
                               const std::function<YSmartPtr<YObject>(size_t)>& contentsOf) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    for (size_t i = 0; i < files.size(); ++i) {
        YSmartPtr<YMutableDictionary> element = YMutableDictionary::dictionary();
        element->setObjectForKey(files[i].name, str("name"));
        if (YSmartPtr<YObject> contents = contentsOf(i))
            element->setObjectForKey(contents, str("contents"));
        list->addObject(element);
    }
    if (YPropertyListWriter::appendPropertyListToData(list, out) < 0)
        return nullptr;
    return out->takeImmutableData();
}

// Whether two files' bytes, where they lie in the list, are equal. Only files of one size can be;
// of those, the ones whose first and last bytes hash alike are compared whole.
bool haveEqualContents(YData* list,
                       const std::vector<FileListEntry>& files,
                       const std::vector<uint64_t>& offsets) {
    constexpr uint64_t kEnds = 512;
    const auto* base = static_cast<const uint8_t*>(list->bytes());
    auto view = [&](size_t i, uint64_t from, uint64_t length) {
        return std::string_view(reinterpret_cast<const char*>(base) + offsets[i] + from, length);
    };
    struct Key {
        uint64_t size;
        size_t hash;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const uint64_t size = files[i].size;
        const uint64_t end = size < kEnds ? size : kEnds;
        const size_t hash = std::hash<std::string_view>()(view(i, 0, end)) * 31 +
                            std::hash<std::string_view>()(view(i, size - end, end));
        keys.push_back({size, hash, i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.size != b.size ? a.size < b.size : a.hash < b.hash;
    });
    for (size_t first = 0; first < keys.size();) {
        size_t last = first + 1;
        while (last < keys.size() && keys[last].size == keys[first].size &&
               keys[last].hash == keys[first].hash)
            ++last;
        for (size_t a = first; a < last; ++a) {
            for (size_t b = a + 1; b < last; ++b) {
                if (view(keys[a].index, 0, keys[a].size) == view(keys[b].index, 0, keys[b].size))
                    return true;
            }
        }
        first = last;
    }
    return false;
}

}  // namespace

uint64_t VKClipboard::maxContentsLength() {
    return gMaxContentsLength.load(std::memory_order_relaxed);
}

void VKClipboard::setMaxContentsLength(uint64_t length) {
    gMaxContentsLength.store(length, std::memory_order_relaxed);
}

VKClipboard::VKClipboard()
    : m_types(YMutableArray::array()), m_items(YMutableArray::array()), m_filePaths(YMutableArray::array()) {}

VKClipboard::~VKClipboard() = default;

YSmartPtr<VKClipboard> VKClipboard::clipboard() {
    return YSmartPtr<VKClipboard>(new VKClipboard());
}

YSmartPtr<YString> VKClipboard::description() {
    std::string line = "VKClipboard\ntypes: (";
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        line += i ? ", " : "";
        const char* name = YString::UTF8String(yQuery<YString>(m_types->objectAtIndexNoRetain(i)));
        line += name ? name : "?";
    }
    line += ")";
    if (hasNoData())
        return YString::stringWithUTF8String(line.c_str());
    // Lengths and tags only: the bytes are the user's.
    std::string contents = "\ncontents: (";
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        auto* type = yQuery<YString>(m_types->objectAtIndexNoRetain(i));
        contents += i ? ", " : "";
        contents += YString::UTF8String(type) ? YString::UTF8String(type) : "?";
        YSmartPtr<YData> data = dataForType(type);
        contents += data ? " [" + std::to_string(data->length()) + " bytes]" : " [no data]";
        if (YSmartPtr<YArray> tags = tagsForType(type)) {
            contents += " tags:";
            for (uint64_t t = 0; t < tags->count(); ++t) {
                auto* tag = yQuery<YDictionary>(tags->objectAtIndexNoRetain(t));
                if (!tag)
                    continue;
                YSmartPtr<YObject> tagClass = tag->objectForKey(str("tagClass"));
                YSmartPtr<YObject> value = tag->objectForKey(str("tag"));
                const char* a = YString::UTF8String(yQuery<YString>(tagClass.get()));
                const char* b = YString::UTF8String(yQuery<YString>(value.get()));
                contents += std::string(" ") + (a ? a : "?") + "::" + (b ? b : "?");
            }
        }
    }
    contents += ")";
    return YString::stringWithUTF8String((line + contents).c_str());
}

void VKClipboard::forgetStoredText(YString* type) {
    if (!m_storedUTF8)
        return;
    if (!type || typeIs(type, kUTF8TextType) || typeIs(type, kUTF16TextType)) {
        m_storedUTF8 = nullptr;
        m_storedUTF16 = nullptr;
    }
}

void VKClipboard::clear() {
    forgetStoredText(nullptr);
    m_types = YMutableArray::array();
    m_items = YMutableArray::array();
    m_filePaths = YMutableArray::array();
    m_dragImage = nullptr;
    m_dragImageData = nullptr;
}

void VKClipboard::setTypes(YArray* types) {
    clear();
    if (!types)
        return;
    for (uint64_t i = 0; i < types->count(); ++i) {
        YString* type = yQuery<YString>(types->objectAtIndexNoRetain(i));
        if (!type)
            continue;
        m_types->addObject(type);
        m_items->addObject(YMutableDictionary::dictionary());
    }
}

YSmartPtr<YMutableDictionary> VKClipboard::setDataForType(YString* type, YData* data) {
    forgetStoredText(type);
    YSmartPtr<YMutableDictionary> item = YMutableDictionary::dictionary();
    if (data)
        item->setObjectForKey(data, dataKey());
    if (!type)
        return item;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (YObject::isEqualObjects(m_types->objectAtIndexNoRetain(i), type)) {
            m_items->replaceObjectAtIndex(i, item);
            return item;
        }
    }
    m_types->addObject(type);
    m_items->addObject(item);
    return item;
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
    YSmartPtr<YObject> value = item->objectForKey(dataKey());
    return YSmartPtr<YData>(yQuery<YData>(value.get()));
}

YSmartPtr<YArray> VKClipboard::tagsForType(YString* type) {
    YMutableDictionary* item = itemForType(type);
    if (!item)
        return nullptr;
    YSmartPtr<YObject> value = item->objectForKey(tagsKey());
    return YSmartPtr<YArray>(yQuery<YArray>(value.get()));
}

void VKClipboard::removeType(YString* type) {
    if (!type)
        return;
    forgetStoredText(type);
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (YObject::isEqualObjects(m_types->objectAtIndexNoRetain(i), type)) {
            m_types->removeObjectAtIndex(i);
            m_items->removeObjectAtIndex(i);
            return;
        }
    }
}

void VKClipboard::clearDataForType(YString* type) {
    if (type)
        forgetStoredText(type);
    if (YMutableDictionary* item = itemForType(type))
        item->setObjectForKey(YData::dataWithBytes(nullptr, 0), dataKey());
}

uint64_t VKClipboard::totalDataLength() {
    uint64_t total = 0;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (YSmartPtr<YData> data = dataForType(yQuery<YString>(m_types->objectAtIndexNoRetain(i))))
            total += data->length();
    }
    return total;
}

YSmartPtr<YString> VKClipboard::largestType() {
    YString* best = nullptr;
    uint64_t bestLength = 0;
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        YString* type = yQuery<YString>(m_types->objectAtIndexNoRetain(i));
        YSmartPtr<YData> data = dataForType(type);
        if (data && data->length() > bestLength) {
            best = type;
            bestLength = data->length();
        }
    }
    return YSmartPtr<YString>(best);
}

bool VKClipboard::hasNoData() {
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        if (dataForType(yQuery<YString>(m_types->objectAtIndexNoRetain(i))))
            return false;
    }
    return true;
}

YSmartPtr<YString> VKClipboard::uniqueDynamicType() {
    for (;;) {
        const int32_t a = YRandom::random();
        const int32_t b = YRandom::random();
        const int32_t c = YRandom::random();
        YSmartPtr<YString> type = YString::stringWithUTF8Format("dyn.vk-%4.4x%4.4x%4.4x", a, b, c);
        if (!itemForType(type))
            return type;
    }
}

void VKClipboard::setItemsFromDictionary(YDictionary* dictionary, bool resolveFiles) {
    clear();
    if (!dictionary)
        return;
    YSmartPtr<YObject> fileValue;
    YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* type = yQuery<YString>(key.get());
        if (!type)
            continue;
        if (resolveFiles && (isFileListType(type) || isFileURLType(type))) {
            fileValue = value;
            continue;
        }
        YDictionary* item = yQuery<YDictionary>(value.get());
        if (!item)
            continue;
        YSmartPtr<YMutableDictionary> copy = YMutableDictionary::dictionary();
        copy->addEntriesFromDictionary(item);
        // A dictionary's keys are distinct and every file key is set aside, so each type is new:
        // no lookups, which keeps a peer's clipboard of many types linear.
        m_types->addObject(type);
        m_items->addObject(copy);
    }
    if (fileValue)
        resolveFileItems(fileValue.get());
}

void VKClipboard::resolveFileItems(YObject* value) {
    YSmartPtr<YMutableArray> paths = YMutableArray::array();
    if (YArray* entries = yQuery<YArray>(value)) {
        for (uint64_t i = 0; i < entries->count(); ++i) {
            YDictionary* entry = yQuery<YDictionary>(entries->objectAtIndexNoRetain(i));
            if (!entry)
                continue;
            YSmartPtr<YObject> bytes = entry->objectForKey(dataKey());
            YSmartPtr<YString> text = YString::stringWithData(yQuery<YData>(bytes.get()), YStringEncodingUTF8);
            if (!text)
                continue;
            YSmartPtr<YURL> url = YURL::URLWithString(text);
            YSmartPtr<YString> path = url && url->path() ? url->path() : text;
            paths->addObject(path);
        }
    }
    (void)setFileListWithPaths(paths->count() ? paths.get() : nullptr);
}

// Typed setters and getters.

void VKClipboard::setDataForTypeName(const char* type, YData* data) {
    (void)setDataForType(str(type), data);
}

YSmartPtr<YData> VKClipboard::dataForTypeName(const char* type) {
    return dataForType(str(type));
}

bool VKClipboard::hasType(const char* type) {
    return itemForType(str(type)) != nullptr;
}

void VKClipboard::setPNG(YData* data) { setDataForTypeName(kPNGType, data); }
void VKClipboard::setJPEG(YData* data) { setDataForTypeName(kJPEGType, data); }
void VKClipboard::setGIF(YData* data) { setDataForTypeName(kGIFType, data); }
void VKClipboard::setTIFF(YData* data) { setDataForTypeName(kTIFFType, data); }
void VKClipboard::setRTF(YData* data) { setDataForTypeName(kRTFType, data); }
void VKClipboard::setBMP(YData* data) { setDataForTypeName(kBMPType, data); }
void VKClipboard::setHTML(YData* data) { setDataForTypeName(kHTMLType, data); }
void VKClipboard::setDIB(YData* data) { setDataForTypeName(kDIBType, data); }
void VKClipboard::setDIBV5(YData* data) { setDataForTypeName(kDIBV5Type, data); }

YSmartPtr<YData> VKClipboard::png() { return dataForTypeName(kPNGType); }
YSmartPtr<YData> VKClipboard::jpeg() { return dataForTypeName(kJPEGType); }
YSmartPtr<YData> VKClipboard::gif() { return dataForTypeName(kGIFType); }
YSmartPtr<YData> VKClipboard::tiff() { return dataForTypeName(kTIFFType); }
YSmartPtr<YData> VKClipboard::html() { return dataForTypeName(kHTMLType); }
YSmartPtr<YData> VKClipboard::bmp() { return dataForTypeName(kBMPType); }

void VKClipboard::setString(YString* text) {
    if (!text) {
        setDataForTypeName(kUTF8TextType, nullptr);
        setDataForTypeName(kUTF16ExternalTextType, nullptr);
        setDataForTypeName(kUTF16TextType, nullptr);
        return;
    }
    YSmartPtr<YData> utf8 = text->dataUsingEncoding(YStringEncodingUTF8);
    YSmartPtr<YData> utf16 = text->dataUsingEncoding(YStringEncodingUTF16LE);
    setDataForTypeName(kUTF8TextType, utf8);
    setDataForTypeName(kUTF16ExternalTextType, text->dataUsingEncoding(YStringEncodingUTF16BE));
    setDataForTypeName(kUTF16TextType, utf16);
    // Without UTF-8 (an unpaired surrogate) string() reads the big-endian item and decodes it.
    if (utf8 && utf16) {
        m_storedUTF8 = utf8;
        m_storedUTF16 = utf16;
    }
}

YSmartPtr<YString> VKClipboard::string() {
    if (YSmartPtr<YData> data = dataForTypeName(kUTF8TextType)) {
        // Still the text setString stored: the UTF-16 item holds the very units the UTF-8 decodes
        // to (the UTF-8 was made from them), so they are copied, not decoded.
        if (m_storedUTF8 && data.get() == m_storedUTF8.get() &&
            dataForTypeName(kUTF16TextType).get() == m_storedUTF16.get())
            return YString::stringWithData(m_storedUTF16, YStringEncodingUTF16LE);
        return YString::stringWithData(data, YStringEncodingUTF8);
    }
    if (YSmartPtr<YData> data = dataForTypeName(kUTF16ExternalTextType)) {
        const auto* bytes = static_cast<const uint8_t*>(data->bytes());
        const bool little = data->length() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
        return decodeUTF16(data, little ? YStringEncodingUTF16LE : YStringEncodingUTF16BE);
    }
    if (YSmartPtr<YData> data = dataForTypeName(kUTF16TextType))
        return decodeUTF16(data, YStringEncodingUTF16LE);
    return nullptr;
}

YResult VKClipboard::setRTFString(YString* text) {
    if (!text) {
        setRTF(nullptr);
        return kYResultOK;
    }
    if (YSmartPtr<YData> data = text->dataUsingEncoding(YStringEncodingUTF8))
        setRTF(data);
    return kYResultOK;
}

YSmartPtr<YString> VKClipboard::rtfString() {
    return YString::stringWithData(dataForTypeName(kRTFType), YStringEncodingUTF8);
}

YSmartPtr<YString> VKClipboard::urlString() {
    return YString::stringWithData(dataForTypeName(kURLType), YStringEncodingUTF8);
}

YResult VKClipboard::setWindowsHTMLFormat(YData* data) {
    if (!data)
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    const uint64_t length = data->length();
    const int64_t start = findBytes(bytes, length, "StartHTML:", 0);
    if (start < 0)
        return -1;
    const int64_t end = findBytes(bytes, length, "EndHTML:", static_cast<uint64_t>(start) + 1);
    if (end < 0)
        return -1;
    const int64_t fragment = findBytes(bytes, length, "StartFragment:", static_cast<uint64_t>(end) + 1);
    if (fragment < 0)
        return -1;
    const uint64_t startValueAt = static_cast<uint64_t>(start) + strlen("StartHTML:");
    const uint64_t endValueAt = static_cast<uint64_t>(end) + strlen("EndHTML:");
    // "EndHTML:" may begin inside the "StartHTML:" label's text only if the labels overlap, which
    // they cannot; still, a value range must not run backwards.
    if (startValueAt > static_cast<uint64_t>(end) || endValueAt > static_cast<uint64_t>(fragment))
        return -1;
    // The values must be text (UTF-8) before they are read as numbers.
    if (!YString::stringWithBytes(bytes + startValueAt, end - startValueAt, YStringEncodingUTF8) ||
        !YString::stringWithBytes(bytes + endValueAt, fragment - endValueAt, YStringEncodingUTF8))
        return -1;
    int64_t startHTML = 0;
    int64_t endHTML = 0;
    if (!readHeaderValue(bytes + startValueAt, end - startValueAt, &startHTML) ||
        !readHeaderValue(bytes + endValueAt, fragment - endValueAt, &endHTML))
        return -1;
    if (startHTML < 0 || endHTML < startHTML || static_cast<uint64_t>(endHTML) > length)
        return -1;
    YSmartPtr<YString> text =
        YString::stringWithBytes(bytes + startHTML, static_cast<uint64_t>(endHTML - startHTML), YStringEncodingUTF8);
    if (!text)
        return -1;
    YSmartPtr<YMutableString> unix = text->stringByReplacingOccurrencesOfString(str("\r\n"), str("\n"));
    YSmartPtr<YData> utf8 = unix ? unix->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
    if (!utf8)
        return -1;
    YSmartPtr<YMutableData> result = YMutableData::dataWithCapacity(utf8->length() + 3);
    result->appendBytes("\xEF\xBB\xBF", 3);
    result->appendBytes(utf8->bytes(), utf8->length());
    setHTML(result);
    return kYResultOK;
}

YSmartPtr<YData> VKClipboard::dib() {
    if (YSmartPtr<YData> existing = dataForTypeName(kDIBType))
        return existing;
    YSmartPtr<YData> image = png();
    if (!image)
        image = tiff();
    if (!image)
        image = jpeg();
    if (!image)
        return nullptr;
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
    if (YImageDecoder::decodeImage(image, bitmap) != 0 || !bitmap->bytes())
        return nullptr;
    const int64_t width = bitmap->size().width;
    const int64_t height = bitmap->size().height;
    if (width <= 0 || height <= 0 || width > INT32_MAX / 4 || height > INT32_MAX)
        return nullptr;
    const uint64_t rowLength = static_cast<uint64_t>(width) * 4;
    YSmartPtr<YMutableData> out = YMutableData::dataWithLength(40 + rowLength * static_cast<uint64_t>(height));
    uint8_t* header = out->mutableBytes();
    putLE32(header, 40);
    putLE32(header + 4, static_cast<uint32_t>(width));
    putLE32(header + 8, static_cast<uint32_t>(height));
    putLE16(header + 12, 1);
    putLE16(header + 14, 32);
    // Compression, image size, resolutions and colour counts stay 0.
    uint8_t* rows = header + 40;
    for (int64_t y = 0; y < height; ++y)
        memcpy(rows + static_cast<uint64_t>(height - 1 - y) * rowLength, bitmap->rowPointer(y), rowLength);
    setDIB(out);
    return out;
}

// File references.

void VKClipboard::setFilePaths(YArray* paths) {
    m_filePaths = YMutableArray::array();
    if (!paths)
        return;
    m_filePaths->addObjectsFromArray(paths);
    for (uint64_t i = 0; i < paths->count(); ++i) {
        YString* path = yQuery<YString>(paths->objectAtIndexNoRetain(i));
        if (path)
            setDataForTypeName(kFileURLType, path->dataUsingEncoding(YStringEncodingUTF8));
    }
}

YResult VKClipboard::setFileListWithPaths(YArray* paths) {
    if (!paths) {
        setDataForTypeName(kFileListType, nullptr);
        return kYResultOK;
    }
    YSmartPtr<YData> data = fileListDataWithPaths(paths);
    if (!data)
        return -1;
    setDataForTypeName(kFileListType, data);
    return kYResultOK;
}

YSmartPtr<YArray> VKClipboard::fileList() {
    YSmartPtr<YObject> root = YPropertyList::propertyListWithData(dataForTypeName(kFileListType));
    return YSmartPtr<YArray>(yQuery<YArray>(root.get()));
}

YSmartPtr<YData> VKClipboard::fileListDataWithPaths(YArray* paths) {
    if (!paths)
        return nullptr;
    std::vector<FileListEntry> files;
    uint64_t total = 0;
    const uint64_t cap = maxContentsLength();
    // Room for the whole list at once, so that the output never grows (each regrowth copies what
    // was written and touches fresh pages): the contents, and per element its markers, lengths,
    // references and offsets (each at most 8 bytes wide) and its name in UTF-16 at most.
    uint64_t bound = 256;
    for (uint64_t i = 0; i < paths->count(); ++i) {
        YString* path = yQuery<YString>(paths->objectAtIndexNoRetain(i));
        if (!path)
            continue;
        logMessage(kVKClipboardTag, nullptr, kYLogLevelDebug, "processing path [%N].", path);
        const char* native = path->UTF8String();
        struct stat info {};
        // Regular files only: a FIFO or a device would block or never end.
        if (!native || ::stat(native, &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto size = static_cast<uint64_t>(info.st_size);
        if (size > cap || total > cap - size)
            return nullptr;
        total += size;
        YSmartPtr<YString> name = path->lastPathComponent();
        bound += size + 2 * name->length() + 128;
        files.push_back({YSmartPtr<YString>(path), name, size});
    }
    if (files.empty())
        return nullptr;

    // Every file read straight into its room in the list, where it stays. That is the list only
    // when each file reads whole and no two are equal, since the writer writes equal contents once
    // and this way every file gets room of its own.
    std::vector<uint64_t> offsets(files.size());
    YSmartPtr<YMutableData> out = YMutableData::dataWithCapacity(bound);
    out->setKeepCapacity();
    YSmartPtr<YData> list = writeFileList(files, out, [&](size_t i) -> YSmartPtr<YObject> {
        return YPropertyListDeferredData::dataWithLength(
            files[i].size, [&, i](uint8_t* room, uint64_t length) {
                uint64_t got = 0;
                if (readRegularFileInto(files[i].path->UTF8String(), room, length, &got) < 0 || got != length)
                    return kYResultFail;
                offsets[i] = length ? static_cast<uint64_t>(room - out->mutableBytes()) : 0;
                return kYResultOK;
            });
    });
    if (list && !haveEqualContents(list, files, offsets))
        return list;

    // Else the list of the contents themselves: where some are equal, the bytes just read, shared
    // by reading that list back; where a file did not read whole, every file read again into storage
    // of its own (an unreadable one keeps its name without contents). Either list is immutable, so
    // that reading it back shares its bytes instead of copying each file's out, and the room it
    // left unused (equal contents are written once) goes back without a copy.
    YSmartPtr<YArray> read;
    if (list) {
        YSmartPtr<YObject> root = YPropertyList::propertyListWithData(list);
        read = yQuery<YArray>(root.get());
        if (!read || read->count() != files.size())
            return nullptr;
    }
    YSmartPtr<YMutableData> merged = YMutableData::dataWithCapacity(bound);
    merged->setKeepCapacity();
    return writeFileList(files, merged, [&](size_t i) -> YSmartPtr<YObject> {
        if (read) {
            auto* element = yQuery<YDictionary>(read->objectAtIndexNoRetain(i));
            return element ? element->objectForKey(str("contents")) : nullptr;
        }
        return readRegularFile(files[i].path->UTF8String(), files[i].size);
    });
}

void VKClipboard::addTag(YString* tagClass, YString* tag, YMutableArray* tags) {
    if (!tags)
        return;
    YSmartPtr<YMutableDictionary> entry = YMutableDictionary::dictionary();
    entry->setObjectForKey(tagClass, str("tagClass"));
    entry->setObjectForKey(tag, str("tag"));
    tags->addObject(entry);
}

// Tests.

bool VKClipboard::hasString() {
    return hasType(kUTF8TextType) || hasType(kUTF16ExternalTextType) || hasType(kUTF16TextType);
}
bool VKClipboard::hasRTF() { return hasType(kRTFType); }
bool VKClipboard::hasTIFF() { return hasType(kTIFFType); }
bool VKClipboard::hasHTML() { return hasType(kHTMLType); }
bool VKClipboard::hasDIB() { return hasType(kDIBType); }
bool VKClipboard::hasDIBV5() { return hasType(kDIBV5Type); }
bool VKClipboard::hasPNG() { return hasType(kPNGType); }
bool VKClipboard::hasJPEG() { return hasType(kJPEGType); }
bool VKClipboard::hasGIF() { return hasType(kGIFType); }
bool VKClipboard::hasURL() { return hasType(kURLType); }
bool VKClipboard::hasFileList() { return hasType(kFileListType); }
bool VKClipboard::hasFileURL() { return hasType(kFileURLType); }

bool VKClipboard::isRTFType(YString* type) { return typeIs(type, kRTFType); }
bool VKClipboard::isHTMLType(YString* type) { return typeIs(type, kHTMLType); }
bool VKClipboard::isPNGType(YString* type) { return typeIs(type, kPNGType); }
bool VKClipboard::isJPEGType(YString* type) { return typeIs(type, kJPEGType); }
bool VKClipboard::isBMPType(YString* type) { return typeIs(type, kBMPType); }
bool VKClipboard::isDIBType(YString* type) { return typeIs(type, kDIBType); }
bool VKClipboard::isDIBV5Type(YString* type) { return typeIs(type, kDIBV5Type); }
bool VKClipboard::isFileListType(YString* type) { return typeIs(type, kFileListType); }
bool VKClipboard::isFileURLType(YString* type) { return typeIs(type, kFileURLType); }

bool VKClipboard::typesContainString(YArray* types) {
    if (!types)
        return false;
    for (uint64_t i = 0; i < types->count(); ++i) {
        YString* type = yQuery<YString>(types->objectAtIndexNoRetain(i));
        if (typeIs(type, kUTF8TextType) || typeIs(type, kUTF16ExternalTextType) || typeIs(type, kUTF16TextType))
            return true;
    }
    return false;
}
