/*
 * Fills a table of processor feature flags from the text of /proc/cpuinfo, once, during
 * construction. The parser finds the features line, splits it into words and sets the flag of each
 * word it knows; the getters then just read the table. Flags start false and are only ever set to
 * true, so missing text or a missing line leaves every feature reported as absent.
 */
#include "foundation/YCPUInfoLinux.h"

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YFilesLogPrivate.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

constexpr char kLogTag[] = "CPUInfoLinux";

}  // namespace

YCPUInfoLinux::YCPUInfoLinux() {
    readProcCPUInfo();
}

YSmartPtr<YCPUInfoLinux> YCPUInfoLinux::createWithCPUInfoText(YString* text) {
    // The NoParse constructor leaves the flags clear, so the result depends on the given text
    // alone and not on the machine.
    YSmartPtr<YCPUInfoLinux> info(new YCPUInfoLinux(NoParse{}));
    info->parseCPUInfoText(text);
    return info;
}

void YCPUInfoLinux::readProcCPUInfo() {
    // /proc files report no size: read them in steps until the end.
    parseCPUInfoText(YString::stringWithContentsOfFile(YSTR("/proc/cpuinfo"), YStringEncodingUTF8));
}

void YCPUInfoLinux::parseCPUInfoText(YString* text) {
    if (!text) {
        yFilesLog(kLogTag, kYFilesLogWarn, "no cpuinfo string.");
        return;
    }
    YSmartPtr<YMutableArray> lines = text->componentsSeparatedByString(YSTR("\n"));
    YSmartPtr<YString> featuresLine;
    YArrayIterator lineIterator(lines);
    while (YSmartPtr<YObject> object = lineIterator.nextObject()) {
        YString* line = yQuery<YString>(object.get());
        if (line && (line->hasPrefix(YSTR("Features")) || line->hasPrefix(YSTR("flags")))) {
            featuresLine = line;
            // Stopping at the first match ignores the lines that later processors repeat.
            break;
        }
    }
    if (!featuresLine) {
        yFilesLog(kLogTag, kYFilesLogWarn, "no cpuinfo features line.");
        return;
    }
    struct Word {
        const char* text;
        Flag flag;
    };
    static constexpr Word kWords[] = {
        {"mmx", kMMX}, {"sse", kSSE}, {"sse2", kSSE2}, {"vfp", kVFP}, {"neon", kNEON},
    };
    // The line's label is split off as words too, but it matches no known feature and does no
    // harm.
    YSmartPtr<YMutableArray> words = featuresLine->componentsSeparatedByString(YSTR(" "));
    YArrayIterator wordIterator(words);
    while (YSmartPtr<YObject> object = wordIterator.nextObject()) {
        YString* word = yQuery<YString>(object.get());
        for (const Word& known : kWords) {
            // The whole word must match: "sse2" sets kSSE2 without setting kSSE, and "sse4_1" sets
            // neither. A repeated word sets the same flag again.
            if (word && word->compareCString(known.text, YStringEncodingUTF8) == 0)
                m_flags[known.flag] = true;
        }
    }
}

int32_t YCPUInfoLinux::architecture() {
    return kYCPUArchitectureX86;
}

bool YCPUInfoLinux::hasMMX() {
    return m_flags[kMMX];
}

bool YCPUInfoLinux::hasSSE() {
    return m_flags[kSSE];
}

bool YCPUInfoLinux::hasSSE2() {
    return m_flags[kSSE2];
}

bool YCPUInfoLinux::unnamedSlot16() {
    // No entry of kWords names this flag, nor those of slots 17, 18 and 20, so these getters
    // answer false.
    return m_flags[kSlot16];
}

bool YCPUInfoLinux::unnamedSlot17() {
    return m_flags[kSlot17];
}

bool YCPUInfoLinux::unnamedSlot18() {
    return m_flags[kSlot18];
}

bool YCPUInfoLinux::hasVFP() {
    return m_flags[kVFP];
}

bool YCPUInfoLinux::unnamedSlot20() {
    return m_flags[kSlot20];
}

bool YCPUInfoLinux::hasNEON() {
    return m_flags[kNEON];
}

int32_t YCPUInfoLinux::unnamedSlot22() {
    return 0;
}
