/*
 * Maps the first character of a text to its keysym by binary search in a constant table, which
 * must stay in ascending code-point order.
 */
#include "platform/linux/winsrv/YKeysymTable.h"

#include <algorithm>

#include "platform/linux/winsrv/YWinSrvUTF8.h"

namespace {

constexpr YKeysymTableRow kRows[] = {
#include "platform/linux/winsrv/YKeysymTableData.inc"
};

}  // namespace

std::span<const YKeysymTableRow> yKeysymTable() {
    return kRows;
}

uint32_t keysymForCharacter(const char* text, size_t length, bool shift) {
    uint32_t codePoint = 0;
    if (!YWinSrvUTF8::firstCharacter(text, length, shift, &codePoint))
        return kYNoKeysym;
    if (codePoint == 0x20)
        return 0x20;
    const auto* row = std::lower_bound(
        std::begin(kRows), std::end(kRows), codePoint,
        [](const YKeysymTableRow& entry, uint32_t wanted) { return entry.codePoint < wanted; });
    // lower_bound may stop at the next higher code point or at the end, so only an exact match
    // counts.
    return row != std::end(kRows) && row->codePoint == codePoint ? row->keysym : kYNoKeysym;
}
