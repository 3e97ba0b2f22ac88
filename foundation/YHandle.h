#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

// Owners of the C library handles the framework holds: one template for a pointer freed by a C
// function, one class for a file descriptor. Each wrapper of a C library declares its typed aliases
// beside itself (for example `using YSSLPtr = YHandle<SSL, SSL_free>;`).

// Calls FreeFunction on a non-null object; a function that answers a code has it ignored, since a
// destructor cannot report it (a caller that must know frees by hand through release()).
template <auto FreeFunction>
struct YHandleDeleter {
    template <class T>
    void operator()(T* object) const {
        FreeFunction(object);
    }
};

// Sole owner of a C object freed with FreeFunction. get() lends it, release() hands it to a call
// that takes it over, reset() frees it early.
template <class T, auto FreeFunction>
using YHandle = std::unique_ptr<T, YHandleDeleter<FreeFunction>>;

// Sole owner of a file descriptor: closes it when it goes. -1 is "none". Not copyable; moving hands
// the descriptor over and leaves -1 behind.
class YFileDescriptor {
public:
    YFileDescriptor() = default;
    explicit YFileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~YFileDescriptor() { reset(); }
    YFileDescriptor(const YFileDescriptor&) = delete;
    YFileDescriptor& operator=(const YFileDescriptor&) = delete;
    YFileDescriptor(YFileDescriptor&& other) noexcept : m_fd(other.release()) {}
    YFileDescriptor& operator=(YFileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the held descriptor (its result ignored) and holds `fd` instead.
    void reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }
    // Closes the held descriptor and answers close()'s result, for a caller that reports a delayed
    // write error; the descriptor is given up either way (retrying close() is unsafe on Linux).
    // 0 when nothing is held.
    int close() {
        const int old = release();
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int m_fd = -1;
};
