/*
 * Gives the audio and video sinks and the device list the parts that subclasses inherit. The two
 * creators look up an implementation by the class's own type name through the shared class
 * factory. The input and output lists both come from one filter over devices(), so a subclass that
 * overrides devices() gets both.
 */
#include "media/YMediaSinks.h"

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "media/YMediaType.h"

namespace {

// Index 0 asks the factory for the first class registered under the name.
template <class T>
YSmartPtr<T> createFirst(const char* abstractName) {
    return YClassFactory::shared()->createInstanceAs<T>(abstractName, 0);
}

}  // namespace

YSmartPtr<YAudioOut> YAudioOut::create() {
    return createFirst<YAudioOut>(YAudioOut_statics::typeNameVal);
}

YSmartPtr<YMediaType> YAudioOut::preferredInputType() {
    return YMediaType::pcmType(2, 44100, 16);
}

YVideoOut::YVideoOut() {}

YVideoOut::~YVideoOut() {}

YSmartPtr<YString> YAudioDevice::name() {
    return YString::constantString("YAudioDevice");
}

YSmartPtr<YString> YAudioDevice::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("YAudioDevice: name: ");
    text->appendString(name());
    return text;
}

YSmartPtr<YAudioDevices> YAudioDevices::create() {
    return createFirst<YAudioDevices>(YAudioDevices_statics::typeNameVal);
}

YSmartPtr<YMutableArray> YAudioDevices::inputDevices() {
    return filteredDevices(true);
}

YSmartPtr<YMutableArray> YAudioDevices::outputDevices() {
    return filteredDevices(false);
}

// A null devices() counts as zero entries, so the caller still gets an array. A device that is
// both input and output appears in both lists.
YSmartPtr<YMutableArray> YAudioDevices::filteredDevices(bool inputs) {
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    YSmartPtr<YArray> all = devices();
    const uint64_t count = all ? all->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        YAudioDevice* device = yQuery<YAudioDevice>(all->objectAtIndexNoRetain(i));
        if (device && (inputs ? device->isInput() : device->isOutput()))
            result->addObject(device);
    }
    return result;
}
