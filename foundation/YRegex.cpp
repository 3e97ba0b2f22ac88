/*
 * Compiles patterns with PCRE2's 16-bit library, turns one match into an array of strings, and
 * keeps compiled patterns in a dictionary by their text. Options are first translated to engine
 * bits plus newline and \R settings, which go in through a compile context. A successful compile
 * stores the engine's code in m_pattern, and matching reads it from there, so a compile has to
 * succeed before any match can. The cache looks a pattern up, compiles it on a miss and then
 * stores it. Failures all reach the caller as one error code; details go only to the debug log.
 */
#include "foundation/YRegex.h"

// Must stand before the include: it makes the unsuffixed pcre2 names stand for their 16-bit forms,
// which fit the strings' UTF-16 units.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdarg>
#include <memory>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YDictionary.h"
#include "foundation/YError.h"
#include "foundation/YHandle.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kLogDebug = kYLogLevelDebug;

// Debug lines of the regex classes; printed when the console level reaches debug.
void logRegex(int32_t level, const char* format, ...) {
    // Checked before the arguments are touched, so a suppressed line costs no formatting.
    if (level > consoleLogLevel)
        return;
    va_list args;
    va_start(args, format);
    debugPrintWithArguments(format, args);
    va_end(args);
}

// Room for the whole match and 29 groups; a match in which more groups take part reports none.
constexpr uint32_t kOffsetPairs = 30;

using YPCREMatchDataPtr = YHandle<pcre2_match_data, pcre2_match_data_free>;
using YPCRECompileContextPtr = YHandle<pcre2_compile_context, pcre2_compile_context_free>;

// The newline choice is a three-bit number, not a set of flags: CRLF (0x00300000) has the bits of
// CR and LF together. It therefore has to be compared as a whole under this mask.
constexpr uint32_t kNewlineMask = 0x00700000;
// Here the two bits are alternatives, and setting both is rejected by translateOptions.
constexpr uint32_t kBSRMask = kYRegexBSRAnyCRLF | kYRegexBSRUnicode;

// The options with a direct counterpart, and what they become.
struct OptionMapping {
    uint32_t option;
    uint32_t engineOptions;
};

// A row does two jobs: it makes its option bit acceptable and names the engine bits to add. An
// option without a row is refused, which is why kYRegexExtra is listed although it adds nothing.
constexpr OptionMapping kOptionMappings[] = {
    {kYRegexCaseless, PCRE2_CASELESS},
    {kYRegexMultiline, PCRE2_MULTILINE},
    {kYRegexDotAll, PCRE2_DOTALL},
    {kYRegexExtended, PCRE2_EXTENDED},
    {kYRegexAnchored, PCRE2_ANCHORED},
    {kYRegexDollarEndOnly, PCRE2_DOLLAR_ENDONLY},
    {kYRegexExtra, 0},
    {kYRegexUngreedy, PCRE2_UNGREEDY},
    {kYRegexUTF16, PCRE2_UTF},
    {kYRegexNoAutoCapture, PCRE2_NO_AUTO_CAPTURE},
    {kYRegexNoUTF16Check, PCRE2_NO_UTF_CHECK},
    {kYRegexAutoCallout, PCRE2_AUTO_CALLOUT},
    {kYRegexNeverUTF, PCRE2_NEVER_UTF},
    {kYRegexNoAutoPossess, PCRE2_NO_AUTO_POSSESS},
    {kYRegexFirstLine, PCRE2_FIRSTLINE},
    {kYRegexDupNames, PCRE2_DUPNAMES},
    {kYRegexJavaScriptCompat, PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF},
    {kYRegexNoStartOptimize, PCRE2_NO_START_OPTIMIZE},
    {kYRegexUCP, PCRE2_UCP},
};

// The engine's form of the options: its option bits, and the newline and \R conventions (0 for
// the default). False for bits that are no compile options and for inconsistent choices.
bool translateOptions(uint32_t options, uint32_t* engineOptions, uint32_t* newline, uint32_t* bsr) {
    uint32_t known = kNewlineMask | kBSRMask;
    // UTF matching is on from the start, so the kYRegexUTF16 row changes nothing. For example,
    // 0x00300001 becomes PCRE2_UTF with PCRE2_CASELESS, the CRLF newline and the default \R.
    uint32_t translated = PCRE2_UTF;
    for (const OptionMapping& row : kOptionMappings) {
        known |= row.option;
        if (options & row.option)
            translated |= row.engineOptions;
    }
    // Tested after the loop, once known holds the bit of each row. An option of 0x00000080 is in
    // no row and neither mask, so it fails here.
    if (options & ~known)
        return false;

    switch (options & kNewlineMask) {
        case 0:
            *newline = 0;
            break;
        case kYRegexNewlineCR:
            *newline = PCRE2_NEWLINE_CR;
            break;
        case kYRegexNewlineLF:
            *newline = PCRE2_NEWLINE_LF;
            break;
        case kYRegexNewlineCRLF:
            *newline = PCRE2_NEWLINE_CRLF;
            break;
        case kYRegexNewlineAny:
            *newline = PCRE2_NEWLINE_ANY;
            break;
        case kYRegexNewlineAnyCRLF:
            *newline = PCRE2_NEWLINE_ANYCRLF;
            break;
        // The field values 0x00600000 and 0x00700000 name no convention and end here.
        default:
            return false;
    }

    switch (options & kBSRMask) {
        case 0:
            *bsr = 0;
            break;
        case kYRegexBSRAnyCRLF:
            *bsr = PCRE2_BSR_ANYCRLF;
            break;
        case kYRegexBSRUnicode:
            *bsr = PCRE2_BSR_UNICODE;
            break;
        default:
            return false;
    }
    *engineOptions = translated;
    return true;
}

// A null error means the caller wants no error object, so callers here pass theirs on unchecked.
void storeError(YSmartPtr<YError>* error) {
    if (error)
        *error = YError::errorWithCode(kYResultFail, nullptr);
}

}  // namespace

// ---- YRegex ----

YSmartPtr<YRegex> YRegex::regexWithPattern(YString* pattern, uint32_t options) {
    YSmartPtr<YRegex> regex(new YRegex());
    if (regex->compilePattern(pattern, nullptr, options) < 0)
        return nullptr;
    return regex;
}

YRegex::~YRegex() {
    freePattern();
}

void YRegex::freePattern() {
    // pcre2_code_free does nothing for null, so this also serves an object that never compiled.
    // Clearing the pointer afterwards prevents a second free from the destructor or the next
    // compile.
    pcre2_code_free(static_cast<pcre2_code*>(m_pattern));
    m_pattern = nullptr;
}

YResult YRegex::compilePattern(YString* pattern, YSmartPtr<YError>* error, uint32_t options) {
    // The old pattern goes before the new one is checked, so a failed compile leaves the regex
    // with none and later matches fail. No lock is taken: a compile must not run while another
    // thread matches with this object, as that match would be using freed code.
    freePattern();
    if (!pattern) {
        storeError(error);
        return kYResultFail;
    }

    uint32_t engineOptions = 0;
    uint32_t newline = 0;
    uint32_t bsr = 0;
    if (!translateOptions(options, &engineOptions, &newline, &bsr)) {
        storeError(error);
        logRegex(kLogDebug, "regex compile error at %d: %s", 0, "unknown option bit(s) set");
        return kYResultFail;
    }
    // Stays null when both conventions are the default, and pcre2_compile takes a null context as
    // its built-in defaults. A context is needed only during the compile, so it may go at the end
    // of the scope.
    YPCRECompileContextPtr context;
    if (newline || bsr) {
        context.reset(pcre2_compile_context_create(nullptr));
        if (!context) {
            storeError(error);
            return kYResultFail;
        }
        if (newline)
            pcre2_set_newline(context.get(), newline);
        if (bsr)
            pcre2_set_bsr(context.get(), bsr);
    }

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Up to the first zero unit, like every C-string pattern.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->characters()), PCRE2_ZERO_TERMINATED,
                      engineOptions, &errorCode, &errorOffset, context.get());
    if (!code) {
        storeError(error);
        // The level is tested here as well as in logRegex, so the message is fetched and narrowed
        // only when it will be printed.
        if (consoleLogLevel >= kLogDebug) {
            PCRE2_UCHAR units[256];
            char message[256];
            // A negative n means the engine gave no complete message; the loop below then does not
            // run and the text is empty.
            int n = pcre2_get_error_message(errorCode, units, sizeof(units) / sizeof(units[0]));
            int i = 0;
            // The engine's messages are ASCII.
            for (; n > 0 && i < n && i < static_cast<int>(sizeof(message)) - 1; ++i)
                message[i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
            message[i] = '\0';
            logRegex(kLogDebug, "regex compile error at %d: %s", static_cast<int32_t>(errorOffset), message);
        }
        return kYResultFail;
    }
    // From here the object owns the code, and freePattern releases it.
    m_pattern = code;
    return kYResultOK;
}

YSmartPtr<YMutableArray> YRegex::matchesInString(YString* string) {
    if (!string)
        return nullptr;
    return matchesInRange(string, 0, string->length(), nullptr);
}

YSmartPtr<YMutableArray> YRegex::matchesInRange(YString* string,
                                                uint64_t location,
                                                uint64_t length,
                                                YSmartPtr<YError>* error) {
    const pcre2_code* code = static_cast<const pcre2_code*>(m_pattern);
    if (!code || !string) {
        storeError(error);
        return nullptr;
    }
    const uint64_t stringLength = string->length();
    // Subtracting avoids the overflow that location + length could have; the first test keeps the
    // difference from going below zero. In a string of 10 units, location 4 allows a length up to
    // 6, and location 10 with length 0 is a valid empty range.
    if (location > stringLength || length > stringLength - location) {
        storeError(error);
        return nullptr;
    }

    YPCREMatchDataPtr matchData(pcre2_match_data_create(kOffsetPairs, nullptr));
    if (!matchData) {
        storeError(error);
        return nullptr;
    }
    // The range's units in place, as a subject of their own.
    PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(string->characters() + location);
    const int result =
        pcre2_match(code, subject, static_cast<PCRE2_SIZE>(length), 0, 0, matchData.get(), nullptr);
    // PCRE2_ERROR_NOMATCH is -1 and the real errors lie below it, so a plain miss goes on and ends
    // in an empty array.
    if (result < PCRE2_ERROR_NOMATCH) {
        storeError(error);
        logRegex(kLogDebug, "Rematch fail with code %d", result);
        return nullptr;
    }

    uint32_t groups = 0;
    // Read before the result is looked at, so captureCount() is also updated by a search that
    // finds nothing.
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    m_captureCount.store(static_cast<int32_t>(groups), std::memory_order_relaxed);

    YSmartPtr<YMutableArray> matches = YMutableArray::array();
    // A result of 0 means a match with more groups than the offset pairs hold; it is answered like
    // no match.
    if (result <= 0)
        return matches;

    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData.get());
    // A positive result is the highest group that took part, plus 1. For (a)|(b) on "b" it is 3:
    // the whole match is 0 to 1, group 1 is unset and group 2 is 0 to 1, which gives "b", "", "b".
    for (int i = 0; i < result; ++i) {
        const PCRE2_SIZE start = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        // A group that did not take part is unset; \K can leave the start after the end.
        if (start == PCRE2_UNSET || end == PCRE2_UNSET || start >= end || end > length)
            matches->addObject(YString::string());
        else
            matches->addObject(string->substringWithRange(location + start, end - start));
    }
    // Groups after the last one that took part are not covered by the result. For (a)|(b) on "a"
    // it is 2 while groups is 2, so one empty string is added and callers can index by any group
    // number.
    while (matches->count() <= static_cast<uint64_t>(groups))
        matches->addObject(YString::string());
    return matches;
}

// ---- YRegexCache ----

YRegexCache::YRegexCache() : m_regexes(YMutableDictionary::dictionary()) {}

YRegexCache::~YRegexCache() {}

YSmartPtr<YRegexCache> YRegexCache::regexCache() {
    return YSmartPtr<YRegexCache>(new YRegexCache());
}

YSmartPtr<YRegex> YRegexCache::regexForPattern(YString* pattern, YSmartPtr<YError>* error) {
    if (!pattern) {
        storeError(error);
        return nullptr;
    }
    m_lock.lock();
    YSmartPtr<YRegex> cached = yQueryPtr<YRegex>(m_regexes->objectForKey(pattern).get());
    m_lock.unlock();
    if (cached)
        return cached;

    // Compiling outside the lock lets other threads look up patterns meanwhile. A pattern that
    // fails to compile is not remembered, so each request for it compiles again.
    YSmartPtr<YRegex> regex(new YRegex());
    if (regex->compilePattern(pattern, error, 0) < 0)
        return nullptr;
    // Keyed by an immutable copy: a caller may change its own string afterwards.
    YSmartPtr<YObject> key = pattern->copy();
    m_lock.lock();
    // Replaces an entry that another thread stored since the lookup. If the copy came back null,
    // the caller's own string serves as the key.
    m_regexes->setObjectForKey(regex, key ? key.get() : pattern);
    m_lock.unlock();
    return regex;
}

YSmartPtr<YRegex> YRegexCache::sharedRegexForPattern(YString* pattern, YSmartPtr<YError>* error) {
    // The cache comes from the class registry by its type name, so callers of this method share
    // the regexes compiled through that instance.
    YSmartPtr<YRegexCache> cache =
        YClassFactory::shared()->sharedInstanceAs<YRegexCache>(YRegexCache_statics::typeNameVal);
    if (!cache) {
        storeError(error);
        return nullptr;
    }
    return cache->regexForPattern(pattern, error);
}
