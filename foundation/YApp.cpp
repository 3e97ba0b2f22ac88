#include "foundation/YApp.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"

YApp::YApp() {
    yInitRecursiveMutex(&m_lock);
}

YApp::~YApp() {
    pthread_mutex_destroy(&m_lock);
}

YSmartPtr<YApp> YApp::sharedApp() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YApp>(YApp_statics::typeNameVal);
}

void YApp::terminate() {
    pthread_mutex_lock(&m_lock);
    m_terminating = true;
    pthread_mutex_unlock(&m_lock);
}

bool YApp::isTerminating() {
    pthread_mutex_lock(&m_lock);
    const bool terminating = m_terminating;
    pthread_mutex_unlock(&m_lock);
    return terminating;
}
