/*
 * Looks up the one shared virtual printer manager in the class registry, answering null when there
 * is no factory.
 */
#include "Engine/VKP/Server/PrinterServer/VKVirtualPrinterManager.h"

#include "foundation/YClassFactory.h"

YSmartPtr<VKVirtualPrinterManager> VKVirtualPrinterManager::shared() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKVirtualPrinterManager>(VKVirtualPrinterManager_statics::typeNameVal)
                   : nullptr;
}
