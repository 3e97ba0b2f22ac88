/*
 * Fills in the parts of the server configuration that need more than a plain assignment: the
 * default authentication offer, the copying of spare data, the locked access to the display
 * manager, and an event injection object created through the class factory when first asked for.
 */
#include "Engine/VKP/Server/VKPServerParams.h"

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

VKPServerParams::VKPServerParams() : authMethods(YArray::arrayWithObject(YNumber::numberWithInt(0).get())) {}

VKPServerParams::~VKPServerParams() {}

void VKPServerParams::setSpareData(YData* data) {
    // The stored copy does not follow later changes to the caller's buffer; null clears it.
    m_spareData = data ? YData::dataWithBytes(data->bytes(), data->length()) : nullptr;
}

void VKPServerParams::setServerInfo(YString* platform, YString* version) {
    m_serverInfoPlatform = platform;
    m_serverInfoVersion = version;
}

YSmartPtr<YObject> VKPServerParams::displayManager() {
    YLocker hold(&m_lock);
    return m_displayManager;
}

void VKPServerParams::setDisplayManager(YObject* manager) {
    YLocker hold(&m_lock);
    m_displayManager = manager;
}

YSmartPtr<YObject> VKPServerParams::systemEvent() {
    if (eventInjection)
        return eventInjection;
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    if (!registry)
        return nullptr;
    eventInjection = registry->createInstance(false, "YSystemEventInjection", 0);
    return eventInjection;
}
