/*
 * Asks the shared class factory for the registered random stream, giving null without a factory.
 */
#include "net/YRandomStream.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YRandomStream> YRandomStream::randomStream() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return nullptr;
    return factory->createInstanceAs<YRandomStream>(YRandomStream_statics::typeNameVal, 0);
}
