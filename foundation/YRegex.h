#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YError;
class YMutableArray;
class YMutableDictionary;
class YString;

// Compile options of YRegex, in their established numbering (the same bits callers have always
// passed); YRegex translates them for the engine. UTF-16 matching is always on. Any other bit makes
// the compilation fail.
enum : uint32_t {
    kYRegexCaseless = 0x00000001,
    kYRegexMultiline = 0x00000002,
    kYRegexDotAll = 0x00000004,
    kYRegexExtended = 0x00000008,
    kYRegexAnchored = 0x00000010,
    kYRegexDollarEndOnly = 0x00000020,
    kYRegexExtra = 0x00000040,  // unknown escapes are errors (always so with this engine)
    kYRegexUngreedy = 0x00000200,
    kYRegexUTF16 = 0x00000800,  // implied
    kYRegexNoAutoCapture = 0x00001000,
    kYRegexNoUTF16Check = 0x00002000,
    kYRegexAutoCallout = 0x00004000,
    kYRegexNeverUTF = 0x00010000,
    kYRegexNoAutoPossess = 0x00020000,
    kYRegexFirstLine = 0x00040000,
    kYRegexDupNames = 0x00080000,
    kYRegexNewlineCR = 0x00100000,
    kYRegexNewlineLF = 0x00200000,
    kYRegexNewlineCRLF = 0x00300000,
    kYRegexNewlineAny = 0x00400000,
    kYRegexNewlineAnyCRLF = 0x00500000,
    kYRegexBSRAnyCRLF = 0x00800000,
    kYRegexBSRUnicode = 0x01000000,
    kYRegexJavaScriptCompat = 0x02000000,
    kYRegexNoStartOptimize = 0x04000000,
    kYRegexUCP = 0x20000000,
};

Y_STATICS(YRegex);
Y_STATICS(YRegexCache);

// A compiled regular expression matched against the UTF-16 units of strings (PCRE2's 16-bit
// library). Compiled once; a compiled regex may be matched from several threads at once (each match
// has its own match data; only the capture count is written, atomically).
class YRegex final : public YInherits<YObject, YRegex_statics::typeNameVal> {
public:
    // A regex compiled from the pattern with the options; null when the compilation fails.
    static YSmartPtr<YRegex> regexWithPattern(YString* pattern, uint32_t options);

    ~YRegex() override;

    // Replaces any compiled pattern with one of the pattern's units up to its first zero unit. 0, or
    // -1 with *error (when error is not null) replaced by a YError of code -1, and at debug console
    // level "regex compile error at %d: %s" with the offset in units and the engine's message.
    [[nodiscard]] YResult compilePattern(YString* pattern, YSmartPtr<YError>* error, uint32_t options);

    // matchesInRange over the whole string, no error out-parameter.
    YSmartPtr<YMutableArray> matchesInString(YString* string);
    // Matches the units of the range as a subject of their own (anchors and offsets refer to the
    // range's start). Answers the whole match at index 0 and the text of group i at index i, with
    // the empty string for a group that did not take part, capture count + 1 entries in all; an
    // empty array when nothing matches; null on a matching error (also for a null string, a range
    // outside the string and a regex that has no compiled pattern), with *error replaced by a
    // YError of code -1.
    YSmartPtr<YMutableArray> matchesInRange(YString* string,
                                            uint64_t location,
                                            uint64_t length,
                                            YSmartPtr<YError>* error);

    // The pattern's number of capture groups, as read by the last match.
    int32_t captureCount() const { return m_captureCount.load(std::memory_order_relaxed); }

private:
    friend class YRegexCache;
    YRegex() = default;
    void freePattern();

    void* m_pattern = nullptr;  // pcre2_code_16, owned; null until a compilation succeeds
    std::atomic<int32_t> m_captureCount{0};
};

// Compiled regexes by pattern text. Any thread: a mutex guards each lookup and each store, but not
// the compilation between them, so two threads may both compile a pattern and the later store wins.
class YRegexCache final : public YInherits<YObject, YRegexCache_statics::typeNameVal> {
public:
    YRegexCache();
    ~YRegexCache() override;

    static YSmartPtr<YRegexCache> regexCache();

    // The cached regex of an equal pattern, else a new one compiled with options 0 and stored under
    // a copy of the pattern; null when the compilation fails (nothing stored).
    YSmartPtr<YRegex> regexForPattern(YString* pattern, YSmartPtr<YError>* error);
    // regexForPattern on the registry's shared "YRegexCache"; null when there is none.
    static YSmartPtr<YRegex> sharedRegexForPattern(YString* pattern, YSmartPtr<YError>* error);

private:
    YRecursiveMutex m_lock;
    YSmartPtr<YMutableDictionary> m_regexes;  // pattern copy -> YRegex
};
