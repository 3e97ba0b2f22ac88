// The printer module's reader of viewer messages: each input is one message handed to
// handleMessage, with no virtual printer manager, agent or job server behind it. Whatever the
// bytes, the module answers a code, sends only whole messages, and keeps its message numbers in
// order.

#include <cstdint>
#include <cstring>

#include "Engine/VKP/Server/PrinterServer/VKPPrinterServer.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "fuzz/YFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<VKPPrinterServer> module(new VKPPrinterServer());
    yFuzzCheck(module->acceptChannel(3, YData::dataWithBytes("PRINTER", 7).get()));
    YSmartPtr<YMutableData> sent = YMutableData::data();
    module->setChannelStream(YDataOutputStream::outputStreamToData(sent).get());
    const YResult result = module->handleMessage(data, size);
    yFuzzCheck(result == kYResultOK || result < 0);
    // What was sent parses as framed messages numbered 0, 1, 2 ...
    YReadByteBuffer reader(sent->bytes(), sent->length());
    int32_t expected = 0;
    while (reader.remaining() > 0) {
        int64_t length = 0;
        yFuzzCheck(reader.readVarint(&length) == kYResultOK);
        yFuzzCheck(length >= 5 && static_cast<uint64_t>(length) <= reader.remaining());
        int32_t number = 0;
        std::memcpy(&number, reader.currentBytes() + 1, 4);
        yFuzzCheck(number == expected++);
        yFuzzCheck(reader.skip(static_cast<uint64_t>(length)) == kYResultOK);
    }
    module->stop();
    return 0;
}
