/*
 * Exercises the listener handling that an audio source inherits from its base class, with a stub
 * in place of a real device. Listeners are selectors bound to an object and a method, held in one
 * list for samples and another for errors. The first test works on the lists directly; the second
 * uses the source's own add, notify and remove methods and has a listener unregister itself in the
 * middle of a notification.
 */
#include "media/YAudioIn.h"

#include <gtest/gtest.h>

#include "media/YMediaSample.h"

namespace {

Y_STATICS(YAudioInStub);

// Supplies fixed answers for the device methods. The tests do not call these overrides directly,
// and setDevice stores nothing, so the device() result checked below comes from the base class.
class YAudioInStub final : public YInherits<YAudioIn, YAudioInStub_statics::typeNameVal> {
public:
    YResult setDevice(YString*) override { return kYResultOK; }
    YSmartPtr<YArray> supportedOutputTypes() override { return YMutableArray::array(); }
    YResult setOutputType(YMediaType*) override { return kYResultFail; }
    YResult setState(int32_t) override { return kYResultOK; }
};

Y_STATICS(YAudioInListener);

class YAudioInListener final : public YInherits<YObject, YAudioInListener_statics::typeNameVal> {
public:
    // Counts non-null arguments rather than calls, so a notification that lost its source or
    // sample on the way would leave a counter behind.
    void onSample(YSmartPtr<YAudioIn> source, YSmartPtr<YMediaSample> sample) {
        sources += source ? 1 : 0;
        samples += sample ? 1 : 0;
    }
    void onError(YSmartPtr<YAudioIn>, YResultValue code) { lastError = code; }
    int sources = 0;
    int samples = 0;
    YResult lastError = 0;
};

}  // namespace

TEST(YAudioInTest, ListenersAndBaseDevice) {
    YSmartPtr<YAudioInStub> source(new YAudioInStub());
    EXPECT_EQ(source->device().get(), nullptr);
    YSmartPtr<YAudioInListener> listener(new YAudioInListener());
    source->sampleListeners().add(ySelector(listener.get(), &YAudioInListener::onSample).get());
    source->errorListeners().add(ySelector(listener.get(), &YAudioInListener::onError).get());
    // The stub is wrapped as a YAudioIn pointer to match the parameter type of onSample.
    source->sampleListeners().performAll(YSmartPtr<YAudioIn>(source.get()),
                                         YMediaSample::sampleWithBytes(nullptr, "x", 1, 0, nullptr, -1));
    source->errorListeners().performAll(YSmartPtr<YAudioIn>(source.get()), YResultValue(-4100));
    EXPECT_EQ(listener->sources, 1);
    EXPECT_EQ(listener->samples, 1);
    EXPECT_EQ(listener->lastError, -4100);
    source->sampleListeners().removeByTarget(listener.get());
    source->errorListeners().removeByTarget(listener.get());
    EXPECT_TRUE(source->sampleListeners().isEmpty());
}

namespace {

Y_STATICS(YAudioInRemovingListener);

// Removes its own listeners from the source while it is being notified.
class YAudioInRemovingListener final : public YInherits<YObject, YAudioInRemovingListener_statics::typeNameVal> {
public:
    void onSample(YSmartPtr<YAudioIn> source, YSmartPtr<YMediaSample>) {
        ++samples;
        // Drops this object from the error list too, although the call comes from a sample
        // notification.
        source->removeListeners(this);
    }
    void onError(YSmartPtr<YAudioIn>, YResultValue code) { lastError = code; }
    int samples = 0;
    YResult lastError = 0;
};

}  // namespace

TEST(YAudioInTest, NotifyPerformsASnapshotOfTheLists) {
    YSmartPtr<YAudioInStub> source(new YAudioInStub());
    YSmartPtr<YAudioInRemovingListener> remover(new YAudioInRemovingListener());
    YSmartPtr<YAudioInListener> listener(new YAudioInListener());
    // The remover is registered first so that it leaves before the other listener's turn. A walk
    // over the live list could then skip that listener.
    source->addSampleListener(ySelector(remover.get(), &YAudioInRemovingListener::onSample).get());
    source->addErrorListener(ySelector(remover.get(), &YAudioInRemovingListener::onError).get());
    source->addSampleListener(ySelector(listener.get(), &YAudioInListener::onSample).get());
    YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBytes(nullptr, "x", 1, 0, nullptr, -1);
    source->notifySample(sample);
    // The remover left during the walk; the listener after it still heard the sample.
    EXPECT_EQ(remover->samples, 1);
    EXPECT_EQ(listener->samples, 1);
    source->notifySample(sample);
    // The remover's error selector went together with its sample selector, so its lastError stays
    // 0.
    source->notifyError(-4100);
    EXPECT_EQ(remover->samples, 1);
    EXPECT_EQ(remover->lastError, 0);
    // One sample from each of the two notifications.
    EXPECT_EQ(listener->samples, 2);
    // This listener was registered for samples alone; the error list was already emptied when the
    // remover left.
    source->removeListeners(listener.get());
    EXPECT_TRUE(source->sampleListeners().isEmpty());
    EXPECT_TRUE(source->errorListeners().isEmpty());
}
