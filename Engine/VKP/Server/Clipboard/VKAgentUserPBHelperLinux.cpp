/*
 * Carries clipboard data between the viewer and a Linux desktop over a window server connection
 * that names types by small integers. setClipboard and setPromises store what is given and offer
 * its type indexes; a later paste arrives in clipboardDataRequested and is answered from stored
 * contents, or by asking the promise source and waiting for keepPromise. The other way,
 * clipboardChanged stores the desktop's indexes, from which clipboard and promises build
 * snapshots. Pasted file lists are first written to a private directory, and their URIs are sent.
 * Where both locks are needed, the connection's is taken before the bridge's.
 */
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YArray.h"
#include "foundation/YFileManager.h"
#include "foundation/YHandle.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YSystemDirectories.h"
#include "platform/linux/YLinuxDistro.h"

namespace {

constexpr const char* kVKAgentUserPBHelperLinuxTag = "PBHelper";

YSmartPtr<YString> vkAgentUserPBHelperLinuxStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// The file list and the text names offered in its place, in offer order.
constexpr int32_t kFileListOffer[] = {9, 0, 10, 11, 12, 13, 14, 15, 16};

// A linear search; entries that are not numbers are skipped. offerTypes relies on it to offer an
// index once when several types share it.
bool listHolds(YArray* list, int32_t index) {
    for (uint64_t i = 0; i < list->count(); ++i) {
        YNumber* number = yQuery<YNumber>(list->objectAtIndexNoRetain(i));
        if (number && number->intValue() == index)
            return true;
    }
    return false;
}

// Walks the string by its length, because a NUL in the middle would end it early for C calls such
// as open.
bool holdsNul(YString* text) {
    for (uint64_t i = 0; i < text->length(); ++i) {
        if (text->characterAtIndex(i) == 0)
            return true;
    }
    return false;
}

// A viewer's entry name is used as one path component of the private directory.
bool isSafeEntryName(YString* name) {
    if (!name || name->length() == 0 || holdsNul(name))
        return false;
    // These two names hold no slash but mean the directory itself and its parent. The whole name
    // is compared, so "..a" passes.
    if (name->compareCString(".", YStringEncodingUTF8) == 0 || name->compareCString("..", YStringEncodingUTF8) == 0)
        return false;
    for (uint64_t i = 0; i < name->length(); ++i) {
        if (name->characterAtIndex(i) == '/')
            return false;
    }
    return true;
}

// A write may take fewer bytes than asked, so the loop moves on by the count returned: if 4 of 10
// bytes go out, the next call starts at byte 4 with 6 left. An interrupted call is repeated. A
// result of zero counts as failure, which keeps the loop from spinning, and a length of zero
// succeeds without a call.
bool writeAll(int fd, const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

VKAgentUserPBHelperLinux::VKAgentUserPBHelperLinux()
    : VKAgentUserPBHelperLinux(YWinSrvConnection::sharedConnection().get()) {}

VKAgentUserPBHelperLinux::VKAgentUserPBHelperLinux(YWinSrvConnection* connection) : m_connection(connection) {
    m_autoSyncCapable = true;
    m_getSetCapable = true;
    if (m_connection)
        m_connection->addMonitor(this);
}

VKAgentUserPBHelperLinux::~VKAgentUserPBHelperLinux() {
    if (m_connection)
        m_connection->removeMonitor(this);
    // The directory gets its name in copyFilesToTemporaryDirectory, so nothing is deleted if no
    // file list was ever pasted.
    if (m_temporaryDirectory && m_fileManager && m_fileManager->fileExistsAtPath(m_temporaryDirectory, nullptr))
        (void)m_fileManager->removeItemAtPath(m_temporaryDirectory);
}

// Type table.

int32_t VKAgentUserPBHelperLinux::typeIndexForType(YString* type) {
    // Several types share an index, so the mapping does not round-trip: UTF-16 text gives 0, and
    // typeForTypeIndex turns 0 back into UTF-8 text, or into the file list type while a file list
    // is offered.
    static const struct {
        const char* type;
        int32_t index;
    } kTable[] = {
        {VKClipboard::kUTF8TextType, 0}, {VKClipboard::kUTF16TextType, 0}, {VKClipboard::kUTF16ExternalTextType, 0},
        {VKClipboard::kHTMLType, 1},     {VKClipboard::kPNGType, 2},       {VKClipboard::kJPEGType, 3},
        {VKClipboard::kBMPType, 4},      {VKClipboard::kTIFFType, 5},      {VKClipboard::kGIFType, 6},
        {VKClipboard::kDIBType, 7},      {VKClipboard::kRTFType, 8},       {VKClipboard::kFileListType, 9},
    };
    if (!type)
        return kNoType;
    for (const auto& row : kTable) {
        if (type->compareCString(row.type, YStringEncodingUTF8) == 0)
            return row.index;
    }
    return kNoType;
}

YSmartPtr<YString> VKAgentUserPBHelperLinux::typeForTypeIndex(int32_t index) {
    static const char* const kTypes[] = {nullptr,
                                         VKClipboard::kHTMLType,
                                         VKClipboard::kPNGType,
                                         VKClipboard::kJPEGType,
                                         VKClipboard::kBMPType,
                                         VKClipboard::kTIFFType,
                                         VKClipboard::kGIFType,
                                         VKClipboard::kDIBType,
                                         VKClipboard::kRTFType};
    if (index >= 1 && index <= 8)
        return vkAgentUserPBHelperLinuxStr(kTypes[index]);
    if (index >= 9 && index <= 11)
        return vkAgentUserPBHelperLinuxStr(VKClipboard::kFileListType);
    // These indexes mean text or files depending on the current offer. After a file list was
    // offered, a paste of index 0 or 12 must ask the viewer for the file list; otherwise both
    // stand for plain text. The lock is needed because offerTypes changes the flag.
    if (index == 0 || (index >= 12 && index <= 16)) {
        YLocker locker(m_lock);
        return vkAgentUserPBHelperLinuxStr(m_fileListOffered ? VKClipboard::kFileListType
                                                             : VKClipboard::kUTF8TextType);
    }
    return nullptr;
}

// Shared by the reading methods. clipboard passes the bytes it read, while promises passes null
// for the data because it reports types alone. Empty text is stored as a null string. Indexes
// above 9, such as the alternative names of a file list, store nothing, so the list is taken once,
// through index 9.
void VKAgentUserPBHelperLinux::storeTypeIndexData(VKClipboard* contents, int32_t index, YData* data) {
    switch (index) {
        case 0:
            contents->setString(data && data->length() ? YString::stringWithData(data, YStringEncodingUTF8).get()
                                                       : nullptr);
            break;
        case 1: contents->setHTML(data); break;
        case 2: contents->setPNG(data); break;
        case 3: contents->setJPEG(data); break;
        case 4: contents->setBMP(data); break;
        case 5: contents->setTIFF(data); break;
        case 6: contents->setGIF(data); break;
        case 7: contents->setDIB(data); break;
        case 8: contents->setRTF(data); break;
        case 9:
            // A list without regular files, or over the cap, gives no file type.
            (void)contents->setFileListWithPaths(data ? pathsFromURIList(data).get() : nullptr);
            break;
        default: break;
    }
}

// Offering.

YResult VKAgentUserPBHelperLinux::offerTypes(YArray* types) {
    // File copies and the file flag belong to the previous offer. They are reset before any
    // return, or a later paste would be answered with the old files.
    m_filePaths = nullptr;
    m_fileListOffered = false;
    if (!types)
        return kYResultOK;
    if (!m_connection)
        return -1;
    YSmartPtr<YMutableArray> indexes = YMutableArray::array();
    for (uint64_t i = 0; i < types->count(); ++i) {
        YString* type = yQuery<YString>(types->objectAtIndexNoRetain(i));
        if (!type)
            continue;
        const int32_t index = typeIndexForType(type);
        if (index == kFileListIndex) {
            // A file list replaces whatever was collected so far and ends the loop: for UTF-8
            // text, file list and PNG the offer is the nine indexes of kFileListOffer, and the PNG
            // is left out.
            indexes = YMutableArray::array();
            for (int32_t offered : kFileListOffer)
                indexes->addObject(YNumber::numberWithInt(offered).get());
            m_fileListOffered = true;
            break;
        }
        // Unknown types are passed over and shared indexes are offered once: UTF-8 text, UTF-16
        // text and HTML give 0 and 1.
        if (index != kNoType && !listHolds(indexes, index))
            indexes->addObject(YNumber::numberWithInt(index).get());
    }
    return m_connection->setClipboardOwner(indexes);
}

// Common frame of the operations that give something to the desktop. It returns -1 before body
// runs when there is no connection or the switch is off, so the stored state stays as it was. The
// connection's lock comes first because desktop events arrive with it held and then take the
// bridge's; the opposite order here could deadlock.
template <class Body>
YResult VKAgentUserPBHelperLinux::givingToDesktop(Body&& body) {
    if (!m_connection)
        return -1;
    YLocker connectionLocker(m_connection->lock());
    YLocker locker(m_lock);
    if (!m_enabled)
        return -1;
    return body();
}

YResult VKAgentUserPBHelperLinux::setClipboard(VKClipboard* contents) {
    return givingToDesktop([&] {
        m_contents = contents;
        m_promiseSource = nullptr;
        // Complete contents answer every offered index; a pending index left from earlier
        // promises would refuse the first paste of another one.
        m_pendingTypeIndex = kNoType;
        return offerTypes(contents ? contents->types() : nullptr);
    });
}

YResult VKAgentUserPBHelperLinux::setPromises(MVKClipboardPromiseKeeperDataSource* source, YArray* types) {
    return givingToDesktop([&] {
        m_promiseSource = source;
        // Old contents must go, since answerPaste prefers stored contents and would give the
        // desktop the previous clipboard without asking the source.
        m_contents = nullptr;
        return offerTypes(types);
    });
}

YResult VKAgentUserPBHelperLinux::keepPromise(MVKClipboardPromiseKeeperDataSource*, VKClipboard* data) {
    return givingToDesktop([&] {
        // No paste has asked for a promised type, so the data is dropped and not kept for later.
        if (m_pendingTypeIndex == kNoType)
            return kYResultOK;
        // Stored first because answerPaste reads the contents from the member. The pending index
        // stays set afterwards, which limits these contents to the one type they were fetched for.
        m_contents = data;
        answerPaste(m_pendingTypeIndex);
        return kYResultOK;
    });
}

YResult VKAgentUserPBHelperLinux::stopKeepingPromises(MVKClipboardPromiseKeeperDataSource* source) {
    if (!m_connection) {
        dropPromiseDataSource(source);
        return kYResultOK;
    }
    // Same lock order as givingToDesktop. The switch is not tested here, so promises can be
    // stopped while it is off.
    YLocker connectionLocker(m_connection->lock());
    YLocker locker(m_lock);
    dropPromiseDataSource(source);
    // A paste still waiting for the viewer's data would wait for ever: it is refused.
    if (m_awaitingData) {
        m_awaitingData = false;
        (void)m_connection->sendClipboardData(nullptr, m_pendingTypeIndex);
        m_pendingTypeIndex = kNoType;
    }
    return kYResultOK;
}

// The argument is not compared: the current source is dropped whatever is passed, and
// handleClipboardModified passes null. Contents already received stay.
void VKAgentUserPBHelperLinux::dropPromiseDataSource(MVKClipboardPromiseKeeperDataSource*) {
    YLocker locker(m_lock);
    m_promiseSource = nullptr;
}

// The desktop's events (event thread, connection lock held).

void VKAgentUserPBHelperLinux::clipboardChanged(YArray* typeIndexes) {
    YLocker locker(m_lock);
    // Stored before the listeners are told, so a read they start finds the new indexes. It is
    // stored even while the switch is off, so the list is up to date when the switch goes on
    // again.
    m_changedTypeIndexes = typeIndexes;
    handleClipboardModified();
}

void VKAgentUserPBHelperLinux::clipboardDataRequested(int32_t typeIndex) {
    YLocker locker(m_lock);
    if (!m_connection)
        return;
    // The switch keeps the viewer's clipboard away from the desktop too.
    if (!m_enabled) {
        (void)m_connection->sendClipboardData(nullptr, typeIndex);
        return;
    }
    answerPaste(typeIndex);
}

// Answers a paste at once or starts a request for its data. With HTML (1) and text (0) promised, a
// paste of 1 finds no contents, sets the pending index to 1 and asks the source; keepPromise then
// calls this again with 1 and the contents are sent. A second paste of 1 reuses them, but a paste
// of 0 does not match the pending index and asks the source anew. Callers hold both locks and have
// checked the connection.
void VKAgentUserPBHelperLinux::answerPaste(int32_t index) {
    if (m_contents && (m_pendingTypeIndex == kNoType || m_pendingTypeIndex == index)) {
        answerFromContents(index);
        return;
    }
    // Nobody can deliver the data, so the paste is refused with null data at once and the waiting
    // state is cleared.
    if (!m_promiseSource) {
        m_pendingTypeIndex = kNoType;
        m_awaitingData = false;
        (void)m_connection->sendClipboardData(nullptr, index);
        return;
    }
    m_pendingTypeIndex = index;
    YSmartPtr<YString> type = typeForTypeIndex(index);
    if (!type) {
        (void)m_connection->sendClipboardData(nullptr, index);
        return;
    }
    // Answered later, by keepPromise.
    m_awaitingData = true;
    // The local pointer keeps the source alive during the call, even if the call leads to
    // m_promiseSource being cleared.
    YSmartPtr<MVKClipboardPromiseKeeperDataSource> source = m_promiseSource;
    (void)source->requestPromisedData(type, false, false);
}

void VKAgentUserPBHelperLinux::answerFromContents(int32_t index) {
    // Cleared before sending, so that a later stopKeepingPromises does not refuse a paste that has
    // already been answered. The caller has checked that m_contents is set.
    m_awaitingData = false;
    if (!m_fileListOffered) {
        YSmartPtr<YString> type = typeForTypeIndex(index);
        YSmartPtr<YData> data = type ? m_contents->dataForType(type) : nullptr;
        (void)m_connection->sendClipboardData(data, index);
        return;
    }
    // A failed copy is tried again at the next paste.
    if (!m_filePaths)
        m_filePaths = copyFilesToTemporaryDirectory();
    // Null paths give an empty list text, so after a failed copy the application receives the bare
    // prefix.
    YSmartPtr<YString> list = fileListText(m_filePaths);
    const char* prefix = nullptr;
    if (index == 9 || index == 11)
        prefix = "";
    else if (index == 10)
        prefix = "copy\n";
    else if (index == 0 || (index >= 12 && index <= 16))
        prefix = "x-special/nautilus-clipboard\ncopy\n";
    if (!prefix) {
        (void)m_connection->sendClipboardData(nullptr, index);
        return;
    }
    // The same list is sent in three forms. For one file, index 10 gets "copy", a line feed and
    // the file URI; index 9 gets the URI alone; index 0 gets two header lines before it.
    YSmartPtr<YMutableString> text = YMutableString::stringWithCString(prefix, YStringEncodingUTF8);
    text->appendString(list);
    (void)m_connection->sendClipboardData(text->dataUsingEncoding(YStringEncodingUTF8), index);
}

// Reading the desktop clipboard. The connection is called without the bridge lock (see the header).

YSmartPtr<VKClipboard> VKAgentUserPBHelperLinux::clipboard() {
    YSmartPtr<YArray> indexes;
    {
        YLocker locker(m_lock);
        if (!m_enabled)
            return nullptr;
        // The list is picked up under the lock and walked after its release. A change that arrives
        // during the reads replaces the member, not the list in use here.
        indexes = m_changedTypeIndexes;
    }
    YSmartPtr<VKClipboard> contents = VKClipboard::clipboard();
    // Null means the switch is off. Without a connection, or before the desktop has reported a
    // change, the answer is an empty clipboard.
    if (!m_connection || !indexes)
        return contents;
    for (uint64_t i = 0; i < indexes->count(); ++i) {
        YNumber* number = yQuery<YNumber>(indexes->objectAtIndexNoRetain(i));
        if (!number)
            continue;
        if (YSmartPtr<YData> data = m_connection->readClipboard(number->intValue()))
            storeTypeIndexData(contents, number->intValue(), data);
    }
    return contents;
}

YSmartPtr<VKClipboard> VKAgentUserPBHelperLinux::promises() {
    YLocker locker(m_lock);
    if (!m_enabled)
        return nullptr;
    YSmartPtr<VKClipboard> contents = VKClipboard::clipboard();
    if (!m_connection || !m_changedTypeIndexes)
        return contents;
    for (uint64_t i = 0; i < m_changedTypeIndexes->count(); ++i) {
        // No data is read from the desktop here: the indexes of the last reported change are
        // enough, so the bridge lock can stay held throughout.
        if (YNumber* number = yQuery<YNumber>(m_changedTypeIndexes->objectAtIndexNoRetain(i)))
            storeTypeIndexData(contents, number->intValue(), nullptr);
    }
    return contents;
}

YSmartPtr<VKClipboard> VKAgentUserPBHelperLinux::clipboardWithTypes(YArray* types) {
    if (!isEnabled())
        return nullptr;
    YSmartPtr<VKClipboard> contents = VKClipboard::clipboard();
    if (!m_connection)
        return contents;
    // Works from the caller's types and not from the last reported change. Unlike the base version
    // it does not merge dictionaries: bytes go through storeTypeIndexData, so a request for UTF-16
    // text is filled by reading index 0 as UTF-8.
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        const int32_t index = typeIndexForType(yQuery<YString>(types->objectAtIndexNoRetain(i)));
        if (index == kNoType)
            continue;
        if (YSmartPtr<YData> data = m_connection->readClipboard(index))
            storeTypeIndexData(contents, index, data);
    }
    return contents;
}

YSmartPtr<YDictionary> VKAgentUserPBHelperLinux::itemDictionaryForType(YString* type) {
    // A null type gives kNoType, so one test covers null and unknown types. The result is keyed by
    // the type asked for, not by the one its index maps back to.
    const int32_t index = typeIndexForType(type);
    if (!m_connection || index == kNoType)
        return nullptr;
    YSmartPtr<YData> data = m_connection->readClipboard(index);
    if (!data)
        return nullptr;
    YSmartPtr<YDictionary> item =
        YDictionary::dictionaryWithObjectForKey(data, vkAgentUserPBHelperLinuxStr("data"));
    return YDictionary::dictionaryWithObjectForKey(item, type);
}

// File lists.

YSmartPtr<YMutableArray> VKAgentUserPBHelperLinux::pathsFromURIList(YData* bytes) {
    YSmartPtr<YString> text = YString::stringWithData(bytes, YStringEncodingUTF8);
    if (!text)
        return nullptr;
    YSmartPtr<YMutableArray> paths = YMutableArray::array();
    YSmartPtr<YString> scheme = vkAgentUserPBHelperLinuxStr("file://");
    YSmartPtr<YMutableArray> lines = text->componentsSeparatedByString(vkAgentUserPBHelperLinuxStr("\n"));
    for (uint64_t i = 0; lines && i < lines->count(); ++i) {
        YString* line = yQuery<YString>(lines->objectAtIndexNoRetain(i));
        // Trimming comes before the escapes are decoded, so a space written as %20 at the end of a
        // file name survives. Blank lines are skipped.
        YSmartPtr<YString> trimmed = line ? YSmartPtr<YString>(line->stringByTrimmingWhitespace()) : nullptr;
        if (!trimmed || trimmed->length() == 0)
            continue;
        if (trimmed->hasPrefix(scheme))
            trimmed = trimmed->substringFromIndex(scheme->length());
        YSmartPtr<YString> path = trimmed->stringByRemovingPercentEscapes(YStringEncodingUTF8);
        // A NUL would cut the path short where the file system sees it.
        if (!path || holdsNul(path))
            continue;
        paths->addObject(path);
    }
    return paths;
}

// Encodes byte by byte over the UTF-8 form, so a non-ASCII character gives several escapes: a
// space (0x20) becomes %20, and an e with acute accent (0xC3 0xA9) becomes %C3%A9. A component
// that is just "/", the root of an absolute path, gives an empty string and is not escaped to %2F.
YSmartPtr<YString> VKAgentUserPBHelperLinux::percentEncodePathComponent(YString* component) {
    if (!component || component->compareCString("/", YStringEncodingUTF8) == 0)
        return YString::string();
    YSmartPtr<YData> utf8 = component->dataUsingEncoding(YStringEncodingUTF8);
    std::string out;
    const auto* bytes = utf8 ? static_cast<const uint8_t*>(utf8->bytes()) : nullptr;
    for (uint64_t i = 0; bytes && i < utf8->length(); ++i) {
        const uint8_t c = bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::string_view("!'()*,-._|~").find(static_cast<char>(c)) != std::string_view::npos);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return vkAgentUserPBHelperLinuxStr(out.c_str());
}

YSmartPtr<YString> VKAgentUserPBHelperLinux::fileListText(YArray* paths) {
    YSmartPtr<YMutableString> text = YMutableString::string();
    if (!paths || paths->count() == 0)
        return text;
    // A distribution set through setDistro wins over the detected one. If neither is there, the
    // list ends with a line feed.
    YSmartPtr<YLinuxDistro> distro;
    {
        YLocker locker(m_lock);
        distro = m_distro ? m_distro : YLinuxDistro::sharedDistro();
    }
    static const char* const kNoFinalLineFeed[][2] = {
        {"debian", "9"}, {"ubuntu", "18.04"}, {"ubuntu", "21.10"}, {"linuxmint", "20"}, {"centos", "7"}};
    bool finalLineFeed = true;
    for (const auto& row : kNoFinalLineFeed) {
        if (distro && distro->isDistro(row[0], row[1]))
            finalLineFeed = false;
    }
    for (uint64_t i = 0; i < paths->count(); ++i) {
        YString* path = yQuery<YString>(paths->objectAtIndexNoRetain(i));
        if (!path)
            continue;
        YSmartPtr<YMutableString> encoded = YMutableString::string();
        YSmartPtr<YArray> components = path->pathComponents();
        for (uint64_t c = 0; components && c < components->count(); ++c)
            encoded->appendPathComponent(
                percentEncodePathComponent(yQuery<YString>(components->objectAtIndexNoRetain(c))));
        text->appendUTF8("file://");
        text->appendString(encoded);
        // Entries are always separated, and the flag decides about the last one: two paths give
        // two line feeds normally, and one on the distributions in the table.
        if (i + 1 < paths->count() || finalLineFeed)
            text->appendUTF8("\n");
    }
    return text;
}

// Finds the folder that will hold the copies, or null when the application has no display name or
// the folder cannot be had. With a home directory set, it is .config plus the display name below
// that home, created on demand. That branch uses m_fileManager, so the caller must have set it
// first.
YSmartPtr<YString> VKAgentUserPBHelperLinux::applicationDirectory() {
    YSmartPtr<VKAgentAppInfo> info = VKAgentAppInfo::sharedInstance();
    YSmartPtr<YString> name = info ? info->displayName() : nullptr;
    if (!name)
        return nullptr;
    if (m_homeDirectory) {
        YSmartPtr<YString> path =
            m_homeDirectory->stringByAppendingPathComponent(vkAgentUserPBHelperLinuxStr(".config"))
                ->stringByAppendingPathComponent(name);
        if (m_fileManager->createDirectoryAtPath(path, true, nullptr) != 0)
            return nullptr;
        return path;
    }
    YSmartPtr<YSystemDirectories> directories = YSystemDirectories::systemDirectories();
    return directories ? directories->configurationDirectory(name, true) : nullptr;
}

// Writes the file entries of m_contents to disk and returns the paths that were written
// completely. Null means the directory could not be prepared, and answerFromContents then tries
// again at the next paste. An empty array means no entry could be written; it is kept as a result
// and not retried.
YSmartPtr<YMutableArray> VKAgentUserPBHelperLinux::copyFilesToTemporaryDirectory() {
    if (!m_fileManager)
        m_fileManager = YFileManager::defaultManager();
    if (!m_fileManager)
        return nullptr;
    // The path is worked out once and reused until setHomeDirectory clears it.
    if (!m_temporaryDirectory) {
        YSmartPtr<YString> directory = applicationDirectory();
        bool isDirectory = false;
        if (!directory || !m_fileManager->fileExistsAtPath(directory, &isDirectory) || !isDirectory) {
            logMessage(kVKAgentUserPBHelperLinuxTag, nullptr, kYLogLevelDebug,
                       "App directory not found or invalid");
            return nullptr;
        }
        m_temporaryDirectory =
            directory->stringByAppendingPathComponent(vkAgentUserPBHelperLinuxStr("clipboard"));
    }
    // Files of an earlier paste are removed with the directory. This also has to come before
    // mkdir, which fails on an existing path; if the removal fails, mkdir does too and the copy is
    // given up.
    if (m_fileManager->fileExistsAtPath(m_temporaryDirectory, nullptr))
        (void)m_fileManager->removeItemAtPath(m_temporaryDirectory);
    // The user's files, for the user alone.
    if (::mkdir(m_temporaryDirectory->UTF8String(), 0700) != 0) {
        logMessage(kVKAgentUserPBHelperLinuxTag, nullptr, kYLogLevelDebug,
                   "Creation of temporary directory to store copyed files failed");
        return nullptr;
    }
    YSmartPtr<YMutableArray> written = YMutableArray::array();
    YSmartPtr<YArray> entries = m_contents ? m_contents->fileList() : nullptr;
    YSmartPtr<YString> nameKey = vkAgentUserPBHelperLinuxStr("name");
    YSmartPtr<YString> contentsKey = vkAgentUserPBHelperLinuxStr("contents");
    for (uint64_t i = 0; entries && i < entries->count(); ++i) {
        YDictionary* entry = yQuery<YDictionary>(entries->objectAtIndexNoRetain(i));
        if (!entry)
            continue;
        YSmartPtr<YObject> nameValue = entry->objectForKey(nameKey);
        YSmartPtr<YObject> bytesValue = entry->objectForKey(contentsKey);
        YString* name = yQuery<YString>(nameValue.get());
        YData* bytes = yQuery<YData>(bytesValue.get());
        // An entry without bytes or with an unusable name is left out, and the remaining files are
        // still copied.
        if (!bytes || !isSafeEntryName(name))
            continue;
        YSmartPtr<YString> path = m_temporaryDirectory->stringByAppendingPathComponent(name);
        // O_NOFOLLOW makes open fail if the last path component is a symbolic link, and mode 0600
        // limits the file to its owner.
        YFileDescriptor fd(::open(path->UTF8String(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            continue;
        const bool ok = writeAll(fd.get(), static_cast<const uint8_t*>(bytes->bytes()), bytes->length());
        // close stands first in the test so that it runs after a failed write too. Its own result
        // counts because a write error may show up only there. A file that failed is not listed,
        // so a truncated copy is never offered.
        if (fd.close() != 0 || !ok)
            continue;
        written->addObject(path);
    }
    return written;
}

// Tests.

void VKAgentUserPBHelperLinux::setDistro(YLinuxDistro* distro) {
    YLocker locker(m_lock);
    // Null returns fileListText to the detected distribution.
    m_distro = distro;
}

void VKAgentUserPBHelperLinux::setHomeDirectory(YString* home) {
    YLocker locker(m_lock);
    m_homeDirectory = home;
    // Cleared so that the next file paste works out its directory from the new home.
    m_temporaryDirectory = nullptr;
}

int32_t VKAgentUserPBHelperLinux::pendingTypeIndex() {
    YLocker locker(m_lock);
    // The index stays set after its paste was answered, so a value other than kNoType does not
    // mean that an application is still waiting; m_awaitingData tells that.
    return m_pendingTypeIndex;
}

YString* VKAgentUserPBHelperLinux::temporaryDirectory() {
    YLocker locker(m_lock);
    // Null until a file paste has found the application folder, and again after setHomeDirectory.
    return m_temporaryDirectory.get();
}
