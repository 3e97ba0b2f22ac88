#include "foundation/YMutex.h"
