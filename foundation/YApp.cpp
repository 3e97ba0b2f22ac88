/*
 * Resolves the shared application object by its registered name and holds a terminating flag that
 * terminate sets, nothing here clears, and isTerminating copies out under the lock.
 */
#include "foundation/YApp.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"

YApp::YApp() {}

YApp::~YApp() {}

YSmartPtr<YApp> YApp::sharedApp() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YApp>(YApp_statics::typeNameVal);
}

void YApp::terminate() {
    m_lock.lock();
    m_terminating = true;
    m_lock.unlock();
}

bool YApp::isTerminating() {
    m_lock.lock();
    const bool terminating = m_terminating;
    m_lock.unlock();
    return terminating;
}
