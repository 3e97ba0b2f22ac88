#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class MXMLParserDelegate;
class YData;
class YMutableArray;
class YString;
class YXMLDocument;
class YXMLElement;

// Parses a whole XML document held in memory with expat, into a tree of YXMLElement under a
// YXMLDocument or, in delegate mode, as calls to an MXMLParserDelegate.
//
// Trust boundary: the bytes come from outside (the update feed). Nothing outside the document is
// ever read: no external-entity handler is installed and expat's defaults (no external parameter
// entities, no external DTD subset) stay, so references to external entities are skipped
// unexpanded; expat's protection against entity amplification stays at its defaults too.
// Elements may nest at most kYXMLMaxDepth deep (the tree and its destruction are recursive).
//
// Threads: every operation and every expat callback takes the parser's recursive lock; the expat
// call itself runs with the lock released, so abortParsing from another thread reaches a running
// parse at its next callback.
constexpr int32_t kYXMLMaxDepth = 256;

Y_STATICS(YXMLParser);

class YXMLParser final : public YInherits<YObject, YXMLParser_statics::typeNameVal> {
public:
    // A parser over the bytes (retained; may be null, which parse answers with -1).
    explicit YXMLParser(YData* data);
    // A parser over the whole file, read now (null data when it cannot be read).
    explicit YXMLParser(YString* path);
    ~YXMLParser() override;

    static YSmartPtr<YXMLParser> parserWithData(YData* data);
    static YSmartPtr<YXMLParser> parserWithContentsOfFile(YString* path);

    // Builds the tree: 0, -1 for a failed parse (no data, empty data, malformed document) or -3
    // when abortParsing stopped it. A failure is logged at debug level with expat's message and byte
    // index; the tree built up to the failure stays reachable through rootElement.
    [[nodiscard]] YResult parse();
    // Reports the document to the delegate (not retained; it must outlive the call) instead of
    // building a tree; the same results as parse. On a failure the delegate gets expat's message.
    [[nodiscard]] YResult parseWithDelegate(MXMLParserDelegate* delegate);
    // Stops a running parse at its next callback, and any later one. Any thread.
    void abortParsing();

    // The document of the last tree parse, or null.
    YSmartPtr<YXMLDocument> rootElement();
    YResult lastResult();

    // Tells expat that the document is UTF-8 whatever it declares.
    void setForcesUTF8(bool forces);

private:
    struct Callbacks;
    friend struct Callbacks;

    // Lock held on entry and on return; released only around the expat calls.
    YResult runParse() Y_REQUIRES(m_lock);
    // Tells expat to stop (not resumable) unless it was told already. Lock held.
    void stopParser();
    // True when a callback must do nothing more (cancelled or stopped). Lock held.
    bool checkCancelled();

    void handleStart(const char* name, const char** attributes);
    void handleEnd(const char* name);
    void handleCharacters(const char* bytes, int length);

    YRecursiveMutex m_lock;
    bool m_cancelled = false;
    bool m_stopped = false;
    bool m_delegateMode = false;
    MXMLParserDelegate* m_delegate = nullptr;  // not retained
    YSmartPtr<YXMLDocument> m_root;
    YResult m_result = kYResultOK;
    YSmartPtr<YMutableArray> m_stack;  // open elements, innermost last
    YSmartPtr<YXMLElement> m_current;  // where character data goes
    YSmartPtr<YData> m_data;
    bool m_forcesUTF8 = false;
    bool m_tooDeep = false;
    void* m_expat = nullptr;  // the XML_Parser, present only during a parse
};
