/*
 * Draws a file's themed icon on the Qt thread and returns it as PNG bytes. A caller already on
 * that thread draws directly; others queue a call there and wait on a shared request for its
 * result. The request's lock covers its flags and image but is not held while drawing, so the
 * waiter can still give up.
 */
#include "Engine/VKP/FT/YFileIconExtractorLinux.h"

#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStyle>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Engine/VKP/FT/VKPFTUtils.h"
#include "foundation/YString.h"
#include "media/Qt/YQtString.h"

namespace {

// One rendering handed to the Qt thread. Shared by the waiter and the posted call, so that a
// waiter that gives up leaves nothing dangling.
struct IconRequest {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    // Set by the waiter when it gives up; a call that has not started drawing then skips it.
    bool abandoned = false;
    bool ok = false;
    YFileIconExtractor::Image image;
};

// Qt thread only.
bool render(const std::string& path, int width, int height, YFileIconExtractor::Image* image) {
    QMimeDatabase database;
    // Special files are judged by name alone: reading a FIFO's contents would block.
    struct stat info {};
    const bool special = lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    const QMimeType type = database.mimeTypeForFile(toQString(YString::stringWithUTF8String(path.c_str()).get()),
                                                    special ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    // Tries the exact type's icon, then its generic one, and last the style's plain file icon,
    // which needs a QApplication and not just a core application.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) {
        auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (application && QApplication::style())
            icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    }
    const QImage rendered = icon.pixmap(QSize(width, height), QIcon::Normal, QIcon::Off).toImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding leaves the data empty.
    (void)rendered.save(&buffer, "PNG", -1);
    image->assign(reinterpret_cast<const uint8_t*>(bytes.constData()),
                  reinterpret_cast<const uint8_t*>(bytes.constData()) + bytes.size());
    return true;
}

}  // namespace

bool YFileIconExtractorLinux::createIconDataForPath(const std::string& path, Image* image,
                                                    MVKPFileCancellator* cancellator) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    // Fractions are cut off: 31.9 becomes 31.
    const int width = static_cast<int>(iconWidth());
    const int height = static_cast<int>(iconHeight());
    // Queueing and waiting on this thread would never end, as the queued call could only run after
    // the wait.
    if (QThread::currentThread() == application->thread())
        return render(path, width, height, image);

    auto request = std::make_shared<IconRequest>();
    // The lambda owns copies of the path and the size and shares the request, so it can run after
    // this function has returned.
    QMetaObject::invokeMethod(
        application,
        [request, path, width, height] {
            {
                std::lock_guard<std::mutex> hold(request->lock);
                if (request->abandoned)
                    return;
            }
            Image rendered;
            const bool ok = render(path, width, height, &rendered);
            // Image, result and flag are set under one hold, so a waiter that sees finished also
            // sees the image.
            std::lock_guard<std::mutex> hold(request->lock);
            request->image = std::move(rendered);
            request->ok = ok;
            request->finished = true;
            request->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(request->lock);
    // Checked every 10 ms: the cancellator has no way to wake this wait.
    while (!request->finished) {
        // Only reached while unfinished: an image that is ready is returned even if a cancel came
        // in. On giving up, the caller's image stays untouched.
        if (cancellator && cancellator->isCancelled()) {
            request->abandoned = true;
            return false;
        }
        request->done.wait_for(hold, std::chrono::milliseconds(10));
    }
    *image = std::move(request->image);
    return request->ok;
}
