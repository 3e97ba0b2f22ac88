#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "Engine/VKP/Protocol/VKPMessageClass.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YMediaSample;
class YMutableMediaSample;

// Messages of the sound channel ("SOUND"): key 0 the type as u8, fields by key and occurrence,
// repeated keys as lists, optional keys read only when present. No channel base class.
//
// | type | class                          | keys                                                   |
// |------|--------------------------------|--------------------------------------------------------|
// | 0    | VKPSoundMessageClientHello     | 1 viewer's sound version i64                           |
// | 1    | VKPSoundMessageServerFormats   | 1 agent's version i64, 2* media types, 3* types i64    |
// | 2    | VKPSoundMessageClientFormats   | 1 u32 (unused), 2* media types                         |
// | 3    | VKPSoundMessageSample          | 1 format index i64, 2 sample, 3 encode time i64 (opt), |
// |      |                                | 4 codec name (opt)                                     |
// | 4    | VKPSoundMessageSampleAck       | 1 sample time f64, 2 viewer's buffer i64 microseconds  |
// | 5    | VKPSoundMessageTraining        | 1 i64, 2 bytes (opt)                                   |
// | 6    | VKPSoundMessageTrainingAck     | 1 i64, 2 i64                                           |
// | 7    | VKPSoundMessageError           | 1 code i64 (held as int32), 2 text                     |
// | 8    | VKPSoundMessageReinit          | key 0 only                                             |
//
// Format lists (types 1 and 2) read their media-type records one by one and leave out a record
// that does not decode; only a failing last record fails the message. Without key 1 such a
// message fails when it holds no format either, else key 1 reads as 0. Messages are plain values
// used by one thread.

VKP_MESSAGE_CLASS(VKPSoundMessageClientHello, VKP_MESSAGE_PLAIN(VKPSoundMessageClientHello), 0)
    int64_t version = 0;
};

VKP_MESSAGE_CLASS(VKPSoundMessageServerFormats, VKP_MESSAGE_PLAIN(VKPSoundMessageServerFormats), 1)
    int64_t version = 0;
    // YMediaType elements (others are not written); never null.
    YSmartPtr<YMutableArray> formats;
    std::vector<int64_t> acceptedTypes;
};

VKP_MESSAGE_CLASS(VKPSoundMessageClientFormats, VKP_MESSAGE_PLAIN(VKPSoundMessageClientFormats), 2)
    uint32_t value1 = 0;
    YSmartPtr<YMutableArray> formats;
};

VKP_MESSAGE_CLASS(VKPSoundMessageSample, VKP_MESSAGE_PLAIN(VKPSoundMessageSample), 3)
    int64_t formatIndex = 0;
    // Written from any sample; read into a YMutableMediaSample without a type.
    YSmartPtr<YMediaSample> sample;
    int64_t encodingTime = 0;  // microseconds
    YSmartPtr<YString> codec;
};

VKP_MESSAGE_CLASS(VKPSoundMessageSampleAck, VKP_MESSAGE_PLAIN(VKPSoundMessageSampleAck), 4)
    double time = 0;         // seconds, the acknowledged sample's time
    int64_t buffered = 0;    // microseconds
};

VKP_MESSAGE_CLASS(VKPSoundMessageTraining, VKP_MESSAGE_PLAIN(VKPSoundMessageTraining), 5)
    int64_t value = 0;
    YSmartPtr<YData> payload;
};

VKP_MESSAGE_CLASS(VKPSoundMessageTrainingAck, VKP_MESSAGE_PLAIN(VKPSoundMessageTrainingAck), 6)
    int64_t value1 = 0;
    int64_t value2 = 0;
};

VKP_MESSAGE_CLASS(VKPSoundMessageError, VKP_MESSAGE_PLAIN(VKPSoundMessageError), 7)
    int32_t code = 0;
    YSmartPtr<YString> text;
};

VKP_MESSAGE_CLASS(VKPSoundMessageReinit, VKP_MESSAGE_PLAIN(VKPSoundMessageReinit), 8)
};
