// The ScrapData block of a clipboard: a serialised pasteboard whose flavours carry their type
// identifier, type tags and bytes. Every integer is an unsigned 32-bit big-endian number; a string
// is such a length and that many UTF-8 bytes (length 0: no string).
//
// | field          | size  | meaning                                           |
// |----------------|-------|---------------------------------------------------|
// | flavour count N| 4     |                                                   |
// | N flavours:    |       |                                                   |
// |   type         | 4 + n | identifier; empty for "dyn." identifiers          |
// |   reserved     | 4     | 0 written, ignored when read                      |
// |   tag count T  | 4     |                                                   |
// |   T tag pairs  | 2 str | tag class, then tag                               |
// |   data length L| 4     | 0 without data                                    |
// |   data         | L     |                                                   |
//
// Blocks may follow each other; the reader goes on while bytes remain. Counts and lengths come
// from outside: each is checked against the bytes left, nothing is reserved from a count, and a
// flavour cut by the end of the block is dropped while the flavours before it are kept.

#include <cstring>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YURL.h"
#include "media/YBitmap.h"
#include "media/YImageDecoder.h"

namespace {

constexpr const char* kVKClipboardScrapDataTag = "VKClipboard";

YSmartPtr<YString> vkClipboardScrapDataStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// A forward cursor over bytes it does not own. It relies on m_offset never passing m_length: the
// remainder m_length - m_offset is unsigned and would wrap to a huge number otherwise, letting
// every check succeed. The constructor does not test this, so callers must pass an offset within
// the block. Each read moves the cursor only after its own check.
class ScrapReader {
public:
    ScrapReader(const uint8_t* bytes, uint64_t length, uint64_t offset)
        : m_bytes(bytes), m_length(length), m_offset(offset) {}

    bool readU32(uint32_t* value) {
        // Compares what is left instead of testing m_offset + 4 against the length, so no addition
        // can overflow. The bytes are combined one by one, which works at any alignment and host
        // byte order: 00 00 01 02 gives 258.
        if (m_length - m_offset < 4)
            return false;
        const uint8_t* p = m_bytes + m_offset;
        *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        m_offset += 4;
        return true;
    }
    // The bytes of a length-prefixed run, valid while the block is.
    bool readRun(const uint8_t** run, uint32_t* length) {
        // A run that is too long fails after its prefix was consumed: with 10 bytes left and a
        // prefix of 8, only 6 remain, so the answer is false and the cursor stays behind the
        // prefix. After a failure the reader's position is therefore no longer the start of a
        // field.
        if (!readU32(length) || m_length - m_offset < *length)
            return false;
        *run = m_bytes + m_offset;
        m_offset += *length;
        return true;
    }
    // A string: null for an empty or undecodable one (*ok tells a cut block apart).
    YSmartPtr<YString> readString(bool* ok) {
        const uint8_t* run = nullptr;
        uint32_t length = 0;
        *ok = readRun(&run, &length);
        if (!*ok || length == 0)
            return nullptr;
        // The run is already consumed here, so text that does not decode leaves the cursor at the
        // next field and the rest of the flavour can still be read.
        return YString::stringWithBytes(run, length, YStringEncodingUTF8);
    }
    uint64_t offset() const { return m_offset; }

private:
    const uint8_t* m_bytes;
    uint64_t m_length;
    uint64_t m_offset;
};

void appendU32(YMutableData* out, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out->appendBytes(bytes, 4);
}

// Writes a length prefix in every case. Null text, text that cannot be encoded and text longer
// than 32 bits can express become length 0, so the fields after it stay where a reader expects
// them. "png" becomes 00 00 00 03 70 6E 67.
void appendString(YMutableData* out, YString* text) {
    YSmartPtr<YData> bytes = text ? text->dataUsingEncoding(YStringEncodingUTF8) : nullptr;
    if (!bytes || bytes->length() > UINT32_MAX) {
        appendU32(out, 0);
        return;
    }
    appendU32(out, static_cast<uint32_t>(bytes->length()));
    out->appendBytes(bytes->bytes(), bytes->length());
}

// The tags written for a type without tags of its own: pairs of (class, tag), null-terminated.
const char* const* defaultTags(YString* type) {
    static const char* const kUTF8[] = {"com.apple.ostype", "utf8", "com.apple.nspboard-type", "NSStringPboardType",
                                        nullptr};
    static const char* const kUTF16[] = {"com.apple.ostype", "utxt", nullptr};
    static const char* const kJPEG[] = {"com.apple.ostype", "JPEG", "public.filename-extension", "jpeg",
                                        "public.mime-type", "image/jpeg", nullptr};
    static const char* const kPNG[] = {"com.apple.ostype", "PNGf", "com.apple.nspboard-type",
                                       "Apple PNG pasteboard type", "public.filename-extension", "png",
                                       "public.mime-type", "image/png", nullptr};
    static const char* const kGIF[] = {"com.apple.ostype", "GIFf", "public.filename-extension", "gif",
                                       "public.mime-type", "image/gif", nullptr};
    static const char* const kTIFF[] = {"com.apple.ostype", "TIFF", "com.apple.nspboard-type",
                                        "NeXT TIFF v4.0 pasteboard type", "public.filename-extension", "tif",
                                        "public.mime-type", "image/tiff", nullptr};
    static const char* const kBMP[] = {"com.apple.ostype", "BMP ", "public.filename-extension", "bmp",
                                       "public.mime-type", "image/bmp", nullptr};
    static const char* const kRTF[] = {"com.apple.ostype", "RTF ", "com.apple.nspboard-type",
                                       "NeXT Rich Text Format v1.0 pasteboard type", "public.filename-extension",
                                       "rtf", "public.mime-type", "text/rtf", nullptr};
    static const char* const kFileURL[] = {"com.apple.ostype", "furl", nullptr};
    // The table and its tag lists are static because the caller receives a pointer into them and
    // uses it after this function has returned.
    static const struct {
        const char* type;
        const char* const* tags;
    } kTable[] = {{VKClipboard::kUTF8TextType, kUTF8}, {VKClipboard::kUTF16TextType, kUTF16},
                  {VKClipboard::kJPEGType, kJPEG},     {VKClipboard::kPNGType, kPNG},
                  {VKClipboard::kGIFType, kGIF},       {VKClipboard::kTIFFType, kTIFF},
                  {VKClipboard::kBMPType, kBMP},       {VKClipboard::kRTFType, kRTF},
                  {VKClipboard::kFileURLType, kFileURL}};
    // Matches the whole identifier. A type without a row, such as "public.html", answers null, and
    // scrapData then writes a tag count of 0.
    for (const auto& row : kTable) {
        if (type && type->compareCString(row.type, YStringEncodingUTF8) == 0)
            return row.tags;
    }
    return nullptr;
}

}  // namespace

// Clears before looking at the data, so null or empty data leaves an empty clipboard rather than
// the previous contents.
void VKClipboard::setScrapData(YData* data) {
    clear();
    if (!data || data->length() == 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    const uint64_t length = data->length();
    uint64_t offset = 0;
    // Each round reads one block's flavour count and then its flavours. The count alone takes 4
    // bytes, so even a block with no flavours moves the offset on and the loop ends.
    while (offset < length) {
        ScrapReader reader(bytes, length, offset);
        uint32_t count = 0;
        if (!reader.readU32(&count))
            return;
        offset = reader.offset();
        logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug,
                   "filling with Apple ScrapData, flavorCount %d.", count);
        // Each flavour takes at least 16 bytes, so a count beyond the block ends at its end.
        for (uint32_t i = 0; i < count; ++i) {
            // Has to leave both loops: a failed flavour does not move offset, so another outer
            // round would read the start of that flavour as a flavour count.
            if (!readScrapFlavour(bytes, length, &offset, i))
                return;
        }
    }
}

// Works on a reader of its own and moves *offset only once the data run has been read in full.
// Nothing is stored in the clipboard before that point, which is how a cut flavour leaves no
// trace. From there on it answers true even when the contents turn out unusable, since the next
// flavour's position is known.
bool VKClipboard::readScrapFlavour(const uint8_t* bytes, uint64_t length, uint64_t* offset, uint32_t index) {
    ScrapReader reader(bytes, length, *offset);
    bool ok = false;
    YSmartPtr<YString> type = reader.readString(&ok);
    if (!ok)
        return false;
    uint32_t reserved = 0;
    uint32_t tagCount = 0;
    if (!reader.readU32(&reserved) || !reader.readU32(&tagCount))
        return false;
    YSmartPtr<YMutableArray> tags;
    // Each pair consumes at least 8 bytes for its two length prefixes, so an inflated tag count
    // runs into the end of the block. The array is made with the first pair; a flavour without
    // pairs therefore gets no "tags" entry at all.
    for (uint32_t t = 0; t < tagCount; ++t) {
        YSmartPtr<YString> tagClass = reader.readString(&ok);
        if (!ok)
            return false;
        YSmartPtr<YString> tag = reader.readString(&ok);
        if (!ok)
            return false;
        if (!tags)
            tags = YMutableArray::array();
        if (!tagClass)
            tagClass = YString::string();
        if (!tag)
            tag = YString::string();
        logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "flavor[%d] tag: %N :: %N.", index,
                   tagClass.get(), tag.get());
        addTag(tagClass, tag, tags);
    }
    const uint8_t* run = nullptr;
    uint32_t dataLength = 0;
    if (!reader.readRun(&run, &dataLength))
        return false;
    *offset = reader.offset();

    // An identifier that was not valid UTF-8 also arrives here as null. The fresh name is not
    // listed yet, so several nameless flavours each keep an item of their own instead of replacing
    // one another. From here on type is used without a null check.
    if (!type || type->length() == 0) {
        type = uniqueDynamicType();
        logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "flavor[%d] dynamic UTI: %N.", index,
                   type.get());
    } else {
        logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "flavor[%d] UTI: %N.", index, type.get());
    }
    // Length 0 becomes null rather than empty data, so setDataForType below declares the type as a
    // promise.
    YSmartPtr<YData> data = dataLength ? YData::dataWithBytes(run, dataLength) : nullptr;
    // File URLs are collected as paths and not listed as a type. A type can be listed only once,
    // whereas a block may carry one such flavour per file; each adds its path in block order.
    // Their tags are not kept.
    if (isFileURLType(type)) {
        if (!data)
            return true;
        YSmartPtr<YString> text = YString::stringWithData(data, YStringEncodingUTF8);
        YSmartPtr<YURL> url = YURL::URLWithString(text);
        if (url && url->path()) {
            logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "flavor[%d] adding file path: %N",
                       index, url->path().get());
            m_filePaths->addObject(url->path());
        }
        return true;
    }
    // The drag image is likewise kept apart from the listed types.
    if (type->compareCString(kDragImageType, YStringEncodingUTF8) == 0) {
        if (!data)
            return true;
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
        // Bitmap and encoded data are set together and dropped together, so the two always
        // describe the same image. A later drag image that does not decode also removes an earlier
        // one, while one without data returned above and leaves it in place.
        if (YImageDecoder::decodeImage(data, bitmap) == 0 && bitmap->bytes()) {
            m_dragImage = bitmap;
            m_dragImageData = data;
            logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "found dragImage %dx%d.",
                       static_cast<int32_t>(bitmap->size().width),
                       static_cast<int32_t>(bitmap->size().height));
        } else {
            logMessage(kVKClipboardScrapDataTag, this, kYLogLevelDebug, "dragImage decoding failed.");
            m_dragImage = nullptr;
            m_dragImageData = nullptr;
        }
        return true;
    }
    // The tags must be added after this call and to the item it returns, because storing data puts
    // a new item in place of the old one. If a type occurs twice in the block, the later flavour's
    // data and tags therefore win.
    YSmartPtr<YMutableDictionary> item = setDataForType(type, data);
    if (tags)
        item->setObjectForKey(tags, vkClipboardScrapDataStr("tags"));
    return true;
}

// Writes a single block from the listed types only; file paths and the drag image, which
// setScrapData stores apart, are not included. A lone "public.html" without tags and with 5 bytes
// of data takes 4 + (4 + 11) + 4 + 4 + (4 + 5) = 36 bytes.
YSmartPtr<YMutableData> VKClipboard::scrapData() {
    YSmartPtr<YMutableData> out = YMutableData::data();
    // The count is written ahead of the flavours, so each turn of the loop must write exactly one,
    // without skipping. An element that is not a string is still written, with an empty
    // identifier.
    appendU32(out, static_cast<uint32_t>(m_types->count()));
    YSmartPtr<YString> dynamicPrefix = vkClipboardScrapDataStr("dyn.");
    YSmartPtr<YString> tagClassKey = vkClipboardScrapDataStr("tagClass");
    YSmartPtr<YString> tagKey = vkClipboardScrapDataStr("tag");
    for (uint64_t i = 0; i < m_types->count(); ++i) {
        YString* type = yQuery<YString>(m_types->objectAtIndexNoRetain(i));
        logMessage(kVKClipboardScrapDataTag, this, kYLogLevelInfo, "[%d] type %N.", static_cast<int32_t>(i),
                   type);
        // Dynamic identifiers are not sent; setScrapData gives such a flavour a new name, so the
        // name does not survive a round trip but the tags and data do.
        appendString(out, type && !type->hasPrefix(dynamicPrefix) ? type : nullptr);
        appendU32(out, 0);
        // Any array found here takes precedence over the defaults, even one without elements,
        // which writes a tag count of 0.
        if (YSmartPtr<YArray> tags = tagsForType(type)) {
            appendU32(out, static_cast<uint32_t>(tags->count()));
            for (uint64_t t = 0; t < tags->count(); ++t) {
                // A malformed tag keeps its place with empty strings, so the count stays true.
                YDictionary* tag = yQuery<YDictionary>(tags->objectAtIndexNoRetain(t));
                YSmartPtr<YObject> tagClass = tag ? tag->objectForKey(tagClassKey) : nullptr;
                YSmartPtr<YObject> value = tag ? tag->objectForKey(tagKey) : nullptr;
                appendString(out, yQuery<YString>(tagClass.get()));
                appendString(out, yQuery<YString>(value.get()));
            }
        } else if (const char* const* defaults = defaultTags(type)) {
            uint32_t pairs = 0;
            // Tests only the even positions, so each list must hold complete pairs before its
            // terminator; an odd number of strings would make this step over the null. The four
            // strings of kUTF8 stop it at defaults[4], giving 2 pairs.
            while (defaults[2 * pairs])
                ++pairs;
            appendU32(out, pairs);
            for (uint32_t t = 0; t < 2 * pairs; ++t)
                appendString(out, vkClipboardScrapDataStr(defaults[t]));
        } else {
            appendU32(out, 0);
        }
        YSmartPtr<YData> data = dataForType(type);
        // Data too long for the 32-bit length is written as length 0, the same as a type without
        // data, and reads back as a promise.
        if (data && data->length() > 0 && data->length() <= UINT32_MAX) {
            appendU32(out, static_cast<uint32_t>(data->length()));
            out->appendBytes(data->bytes(), data->length());
        } else {
            appendU32(out, 0);
        }
    }
    return out;
}
