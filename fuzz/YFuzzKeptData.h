#pragma once

// A data buffer that a fuzz target keeps for the whole process and empties (setLength(0)) for
// every input: its room stays, so that no input pays for making and growing it again. Kept, not
// torn down at exit, like the other objects a target makes once.

#include "foundation/YData.h"

inline YMutableData* yFuzzKeptData() {
    YMutableData* made = YMutableData::data().detach();
    made->setKeepCapacity();
    return made;
}
