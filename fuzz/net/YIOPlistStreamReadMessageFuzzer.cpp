// Feeds the input as the byte stream of a message-stream connection and reads messages until the
// stream fails or ends: length prefixes (with the cap lowered to 1 MiB so that large announced
// lengths are refused rather than awaited), bodies, and their sequence. The last decoded message is
// written again as a frame, whose prefix must announce its body and whose body must decode.
//
// One run loop serves every input. Its clock moves a whole second each time it is read, so that
// every runWithTimeout call is one turn that never waits: the streams are in memory and always
// ready, and a turn that found nothing would otherwise sleep until its time-out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YPropertyList.h"
#include "foundation/YRunLoop.h"
#include "fuzz/YFuzzCheck.h"
#include "net/YIOPlistStream.h"

namespace {

Y_STATICS(YIOPlistStreamFuzzReader);

class YIOPlistStreamFuzzReader : public YInherits<YObject, YIOPlistStreamFuzzReader_statics::typeNameVal> {
public:
    void onMessage(YSmartPtr<YIOPlistStream> stream, YSmartPtr<YObject> object, YResult result) {
        if (result != kYResultOK || !object) {
            done = true;
            return;
        }
        ++messages;
        last = object;
        stream->readMessage(ySelector(this, &YIOPlistStreamFuzzReader::onMessage));
    }
    void onWritten(YSmartPtr<YIOPlistStream>, YResult result) { writeResult = result; }

    bool done = false;
    int messages = 0;
    YResult writeResult = 1;
    YSmartPtr<YObject> last;
};

double steppingClock(void* context) {
    double* now = static_cast<double*>(context);
    *now += 1.0;
    return *now;
}

// The loop of every input, made on first use and kept for the process.
YRunLoop* sharedLoop() {
    static double now = 0.0;
    static YRunLoop* loop = [] {
        YSmartPtr<YRunLoop> made = YRunLoop::newRunLoop();
        yFuzzCheck(made.get() != nullptr);
        made->setClock(&steppingClock, &now);
        return made.detach();
    }();
    return loop;
}

// One turn of the loop: ready sources, then queued selectors.
void turn(YRunLoop* loop) {
    (void)loop->runWithTimeout(0.5);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YRunLoop* loop = sharedLoop();
    YSmartPtr<YDataInputStream> input = YDataInputStream::inputStreamWithBytes(data, size);
    YSmartPtr<YMutableData> written = YMutableData::data();
    YSmartPtr<YDataOutputStream> output = YDataOutputStream::outputStreamToData(written);
    YSmartPtr<YIOPlistStream> stream = YIOPlistStream::streamWithStreams(loop, input, output, "fuzz");
    yFuzzCheck(stream);
    stream->setMaxMessageLength(1024 * 1024);
    YSmartPtr<YIOPlistStreamFuzzReader> reader(new YIOPlistStreamFuzzReader());
    stream->readMessage(ySelector(reader.get(), &YIOPlistStreamFuzzReader::onMessage));
    // Every turn consumes input or ends the read; the input is finite, so this ends.
    for (int turns = 0; turns < 100000 && !reader->done; ++turns)
        turn(loop);
    yFuzzCheck(reader->done);

    if (reader->last) {
        // The last message, written as a frame and read back.
        yFuzzCheck(stream->writeMessage(reader->last,
                                        ySelector(reader.get(), &YIOPlistStreamFuzzReader::onWritten)) ==
                   kYResultOK);
        for (int turns = 0; turns < 1000 && reader->writeResult > 0; ++turns)
            turn(loop);
        yFuzzCheck(reader->writeResult == kYResultOK);
        const uint8_t* frame = static_cast<const uint8_t*>(written->bytes());
        yFuzzCheck(written->length() >= 4);
        const uint64_t announced =
            frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint64_t>(frame[3]) << 24;
        yFuzzCheck(announced == written->length() - 4);
        yFuzzCheck(YPropertyList::propertyListWithBytes(frame + 4, written->length() - 4) != nullptr);
    }
    stream->close();
    // What the closed stream left queued runs now, and it must have left no registration behind:
    // the next input starts on an idle loop.
    turn(loop);
    yFuzzCheck(loop->sourceCount() == 0 && loop->timerCount() == 0);
    return 0;
}
