#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"

class MVKPFileCancellator;

// Turns a path into a PNG image of the desktop's icon for that kind of file, and numbers the
// distinct images so that each travels once per channel: one extractor per file-transfer channel,
// ids from 0.
//
// Threads: any. The cache and the id counter are guarded by the extractor's mutex; the rendering
// runs outside it (an implementation may hand it to another thread and wait).
Y_STATICS(YFileIconExtractor);

class YFileIconExtractor : public YInherits<YObject, YFileIconExtractor_statics::typeNameVal> {
public:
    using Image = std::vector<uint8_t>;

    // Pixels; 0 until set.
    virtual void setIconSize(double width, double height);
    // createIconDataForPath.
    virtual bool iconDataForPath(const std::string& path, Image* image, MVKPFileCancellator* cancellator);
    // The PNG bytes for the path (which need not exist: the name decides then); false when there
    // is no image (or the wait for it was cancelled).
    virtual bool createIconDataForPath(const std::string& path, Image* image, MVKPFileCancellator* cancellator) = 0;
    // The image and its id: known is true when an equal image was numbered before. Without an
    // image, known and id stay as the caller set them.
    virtual bool iconDataForPathWithId(const std::string& path, Image* image, bool* known, uint32_t* id,
                                       MVKPFileCancellator* cancellator);

    // The registry's first implementation of "YFileIconExtractor"; null when none is linked.
    static YSmartPtr<YFileIconExtractor> createExtractor();

protected:
    YFileIconExtractor() = default;
    double iconWidth();
    double iconHeight();

private:
    YRecursiveMutex m_mutex;
    double m_width = 0;
    double m_height = 0;
    uint32_t m_nextId = 0;
    std::unordered_map<std::string, uint32_t> m_cache;  // image bytes to id; one entry per distinct image
};
