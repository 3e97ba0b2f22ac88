#include "foundation/YMutex.h"

#include "foundation/YLocker.h"

YMutex::YMutex() {
    yInitRecursiveMutex(&m_mutex);
}

YMutex::~YMutex() {
    pthread_mutex_destroy(&m_mutex);
}
