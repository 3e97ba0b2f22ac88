#pragma once

#include "foundation/YLocker.h"

// Helpers shared by the stream sources of this folder.

// The stream lock held for a scope.
using YStreamLockHolder = YLocker;
