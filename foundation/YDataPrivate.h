#pragma once

#include <cstdint>

#include "foundation/YSmartPtr.h"

class YData;

// A read-only run of `length` bytes of data from `location` (the range clipped to the data) that
// shares data's storage instead of copying it, and keeps that storage alive as long as it lives.
// Only storage that can neither change nor go before its data does is shared: that of a YConstData
// owning its bytes, and of such views (a view of a view holds the first owner, never a chain).
// Mutable data, immutable data over a buffer that belongs to somebody else and empty ranges give a
// new YConstData holding a copy, as subdataWithRange does. A view answers type queries for YData
// only; it is as immutable as the bytes it shares, and may be shared between threads.
YSmartPtr<YData> yDataSharedSubdata(YData* data, uint64_t location, uint64_t length);
