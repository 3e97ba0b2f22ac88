#include "foundation/YXMLParser.h"

#include <expat.h>

#include <climits>
#include <cstdarg>
#include <memory>

#include "foundation/MXMLParserDelegate.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YHandle.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "foundation/YXMLNode.h"

namespace {

constexpr int32_t kXMLParserLogDebug = kYLogLevelDebug;

// Log lines of the parser, through the shared logger under the tag "YXMLParser".
void logXMLParser(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YXMLParser", nullptr, level, format, args);
    va_end(args);
}

// The message of a parse stopped for nesting deeper than kYXMLMaxDepth.
constexpr char kTooDeepMessage[] = "element nesting too deep";

// expat's longest single call; larger documents go in pieces of this size.
constexpr uint64_t kMaxChunk = 1u << 30;

using YExpatParserPtr = YHandle<XML_ParserStruct, XML_ParserFree>;

YSmartPtr<YString> utf8String(const char* bytes, uint64_t length) {
    return YString::stringWithBytes(bytes, length, YStringEncodingUTF8);
}

}  // namespace

// The expat callbacks, each handing over to the parser passed as user data.
struct YXMLParser::Callbacks {
    static void XMLCALL start(void* user, const XML_Char* name, const XML_Char** attributes) {
        static_cast<YXMLParser*>(user)->handleStart(name, attributes);
    }
    static void XMLCALL end(void* user, const XML_Char* name) {
        static_cast<YXMLParser*>(user)->handleEnd(name);
    }
    static void XMLCALL characters(void* user, const XML_Char* bytes, int length) {
        static_cast<YXMLParser*>(user)->handleCharacters(bytes, length);
    }
};

YXMLParser::YXMLParser(YData* data) : m_data(data) {}

YXMLParser::YXMLParser(YString* path) : YXMLParser(YData::dataWithContentsOfFile(path).get()) {}

YXMLParser::~YXMLParser() {}

YSmartPtr<YXMLParser> YXMLParser::parserWithData(YData* data) {
    return YSmartPtr<YXMLParser>(new YXMLParser(data));
}

YSmartPtr<YXMLParser> YXMLParser::parserWithContentsOfFile(YString* path) {
    return YSmartPtr<YXMLParser>(new YXMLParser(path));
}

YResult YXMLParser::parse() {
    YLocker lock(&m_lock);
    m_delegateMode = false;
    m_delegate = nullptr;
    return runParse();
}

YResult YXMLParser::parseWithDelegate(MXMLParserDelegate* delegate) {
    YLocker lock(&m_lock);
    m_delegateMode = true;
    m_delegate = delegate;
    YResult result = runParse();
    m_delegate = nullptr;
    return result;
}

// Lock held on entry and on return; released only around the expat calls.
YResult YXMLParser::runParse() {
    m_root = nullptr;
    m_current = nullptr;
    m_stack = YMutableArray::array();
    m_stopped = false;
    m_tooDeep = false;
    m_result = kYResultOK;

    if (!m_data || m_data->length() == 0) {
        m_result = kYResultFail;
        return m_result;
    }

    YExpatParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) {
        m_result = kYResultFail;
        return m_result;
    }
    if (m_forcesUTF8)
        XML_SetEncoding(parser.get(), "utf-8");
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), Callbacks::start, Callbacks::end);
    XML_SetCharacterDataHandler(parser.get(), Callbacks::characters);
    m_expat = parser.get();

    // The data is retained by this parser and not changed by it; the lock is free meanwhile.
    YSmartPtr<YData> data = m_data;
    const char* bytes = static_cast<const char*>(data->bytes());
    uint64_t remaining = data->length();
    XML_Status status = XML_STATUS_OK;
    m_lock.unlock();
    while (status == XML_STATUS_OK) {
        const uint64_t chunk = remaining < kMaxChunk ? remaining : kMaxChunk;
        remaining -= chunk;
        status = XML_Parse(parser.get(), bytes, static_cast<int>(chunk), remaining == 0);
        bytes += chunk;
        if (remaining == 0)
            break;
    }
    m_lock.lock();

    if (m_cancelled) {
        m_result = kYResultCancelled;
    } else if (status != XML_STATUS_OK) {
        const char* message = m_tooDeep ? kTooDeepMessage : XML_ErrorString(XML_GetErrorCode(parser.get()));
        if (!message)
            message = "unknown error";
        if (m_delegateMode) {
            if (m_delegate)
                m_delegate->parserErrorOccurred(YString::stringWithUTF8String(message));
        } else {
            logXMLParser(kXMLParserLogDebug, "Parse error %s at %lld", message,
                         static_cast<long long>(XML_GetCurrentByteIndex(parser.get())));
        }
        m_result = kYResultFail;
    }
    m_expat = nullptr;
    return m_result;
}

void YXMLParser::abortParsing() {
    YLocker lock(&m_lock);
    m_cancelled = true;
}

YSmartPtr<YXMLDocument> YXMLParser::rootElement() {
    YLocker lock(&m_lock);
    return m_root;
}

YResult YXMLParser::lastResult() {
    YLocker lock(&m_lock);
    return m_result;
}

void YXMLParser::setForcesUTF8(bool forces) {
    YLocker lock(&m_lock);
    m_forcesUTF8 = forces;
}

void YXMLParser::stopParser() {
    if (m_stopped || !m_expat)
        return;
    m_stopped = true;
    XML_StopParser(static_cast<XML_Parser>(m_expat), XML_FALSE);
}

bool YXMLParser::checkCancelled() {
    if (m_cancelled)
        stopParser();
    // expat may still deliver what it had in hand after a stop; it is dropped.
    return m_stopped;
}

void YXMLParser::handleStart(const char* name, const char** attributes) {
    YLocker lock(&m_lock);
    if (checkCancelled())
        return;
    if (!m_delegateMode && static_cast<int32_t>(m_stack->count()) >= kYXMLMaxDepth) {
        m_tooDeep = true;
        stopParser();
        return;
    }

    YSmartPtr<YXMLElement> element = YXMLElement::elementWithName(YString::stringWithUTF8String(name));
    YSmartPtr<YMutableDictionary> dictionary = element->attributes();
    for (const char** pair = attributes; pair && pair[0] && pair[1]; pair += 2) {
        YSmartPtr<YString> key = YString::stringWithUTF8String(pair[0]);
        YSmartPtr<YString> value = YString::stringWithUTF8String(pair[1]);
        if (key && value)
            dictionary->setObjectForKey(value, key);
    }
    m_current = element;

    if (m_delegateMode) {
        if (m_delegate)
            m_delegate->parserDidStartElement(element->name(), dictionary);
        return;
    }

    if (m_stack->count() > 0) {
        YXMLNode* parent = yQuery<YXMLNode>(m_stack->objectAtIndexNoRetain(m_stack->count() - 1));
        parent->children()->addObject(element);
        m_stack->addObject(element);
        return;
    }
    // The root: the document shares its name, attributes and children, and stands in its place on
    // the stack so that the root's own character data becomes the document's text.
    m_root = YXMLDocument::documentWithRootElement(element);
    m_current = m_root;
    m_stack->addObject(m_root);
}

void YXMLParser::handleEnd(const char* name) {
    YLocker lock(&m_lock);
    if (checkCancelled())
        return;
    if (m_delegateMode) {
        if (m_delegate)
            m_delegate->parserDidEndElement(YString::stringWithUTF8String(name));
        return;
    }
    if (m_stack->count() == 0)
        return;
    m_stack->removeLastObject();
    if (m_stack->count() > 0)
        m_current = yQueryPtr<YXMLElement>(m_stack->objectAtIndexNoRetain(m_stack->count() - 1));
}

void YXMLParser::handleCharacters(const char* bytes, int length) {
    YLocker lock(&m_lock);
    if (checkCancelled())
        return;
    if (length <= 0)
        return;
    YSmartPtr<YString> run = utf8String(bytes, static_cast<uint64_t>(length));
    if (!run)
        return;
    if (m_delegateMode) {
        if (m_delegate)
            m_delegate->parserFoundCharacters(run);
        return;
    }
    if (!m_current)
        return;
    // The text of an element being parsed is always a mutable string this parser made, so runs are
    // appended in place (expat cuts text at every line end and reference).
    YSmartPtr<YString> old = m_current->text();
    if (YMutableString* text = yQuery<YMutableString>(old.get()))
        text->appendString(run);
    else
        m_current->setText(YMutableString::stringWithString(run));
}
