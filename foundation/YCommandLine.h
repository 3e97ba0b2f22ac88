#pragma once

#include <cstdint>

#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableArray;
class YString;

// The process's program path and arguments as strings, for main, the crash reporter and the
// logging options. One instance per process, the shared instance of the registry module
// "YCommandLine".
//
// No lock: main fills it on the first thread before any other thread exists, and everyone only
// reads it afterwards.
Y_STATICS(YCommandLine);

class YCommandLine final : public YInherits<YObject, YCommandLine_statics::typeNameVal> {
public:
    // The registry's shared instance; null once the registry has shut down.
    static YSmartPtr<YCommandLine> sharedCommandLine();

    ~YCommandLine() override;

    // Empties the arguments; with a count of at least 1 the program path becomes the first text and
    // every further text is appended in order. A text that is null or not UTF-8 is skipped (a
    // program path that does not convert leaves the path null). A null vector counts as empty.
    // With a count below 1 the program path is left as it was. Answers 0.
    [[nodiscard]] YResult setArguments(int32_t count, const char* const* vector);
    // The same for zero-terminated UTF-16 texts.
    [[nodiscard]] YResult setArguments(int32_t count, const char16_t* const* vector);

    // The program path, null until arguments are set.
    YSmartPtr<YString> programPath();
    // The argument array itself (not a copy): the arguments after the program path, in order.
    YSmartPtr<YMutableArray> arguments();

private:
    // Made only by the registry, through the module's creator, and by tests through it.
    friend YObject* yClassCreator<YCommandLine>();
    YCommandLine();

    YSmartPtr<YString> m_programPath;
    YSmartPtr<YMutableArray> m_arguments;
};
