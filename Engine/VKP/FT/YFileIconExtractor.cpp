/*
 * Numbers icon images by content, so files that share an icon share an id. The subclass's
 * createIconDataForPath draws the image first; its bytes are then the key into the cache. Size and
 * cache share one mutex, which is not held while drawing.
 */
#include "Engine/VKP/FT/YFileIconExtractor.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"

void YFileIconExtractor::setIconSize(double width, double height) {
    YLocker hold(m_mutex);
    m_width = width;
    m_height = height;
}

double YFileIconExtractor::iconWidth() {
    YLocker hold(m_mutex);
    return m_width;
}

double YFileIconExtractor::iconHeight() {
    YLocker hold(m_mutex);
    return m_height;
}

bool YFileIconExtractor::iconDataForPath(const std::string& path, Image* image, MVKPFileCancellator* cancellator) {
    return createIconDataForPath(path, image, cancellator);
}

bool YFileIconExtractor::iconDataForPathWithId(const std::string& path, Image* image, bool* known, uint32_t* id,
                                               MVKPFileCancellator* cancellator) {
    if (!createIconDataForPath(path, image, cancellator))
        return false;
    const std::string key(image->begin(), image->end());
    // Lookup and insertion happen under one hold, so two threads with equal images cannot give
    // them different ids. The first image gets 0, the next different one 1.
    YLocker hold(m_mutex);
    auto cached = m_cache.find(key);
    if (cached != m_cache.end()) {
        *known = true;
        *id = cached->second;
        return true;
    }
    *known = false;
    *id = m_nextId;
    m_cache.emplace(key, m_nextId);
    ++m_nextId;
    return true;
}

YSmartPtr<YFileIconExtractor> YFileIconExtractor::createExtractor() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YFileIconExtractor>(YFileIconExtractor_statics::typeNameVal, 0);
}
