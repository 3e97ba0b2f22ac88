#pragma once

#include "Engine/VKP/FT/YFileIconExtractor.h"

// The desktop's icons through Qt: the MIME type of the path (by name and, for regular files,
// contents), its theme icon, the generic one, else the style's file icon; rendered at the icon
// size and saved as PNG.
//
// Qt's icon theme and style belong to the Qt main thread: a call from any other thread posts the
// rendering there and waits for it, giving up when the cancellator reports cancelled (a stop that
// runs on the Qt thread itself cancels first, so it never waits for the thread it blocks). Without
// a QApplication there is no image.
Y_STATICS(YFileIconExtractorLinux);

class YFileIconExtractorLinux final : public YInherits<YFileIconExtractor, YFileIconExtractorLinux_statics::typeNameVal> {
public:
    bool createIconDataForPath(const std::string& path, Image* image, MVKPFileCancellator* cancellator) override;
};
