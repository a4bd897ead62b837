// Whole-file reads; see whole_file.h.
#include "platform/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace twrv::platform {

bool ReadWholeFd(int fd, std::string& text, size_t limit, ReadFrom from) {
    constexpr size_t kFirstCapacity = 4096;
    if (text.capacity() < kFirstCapacity) text.reserve(kFirstCapacity);
    size_t used = 0;
    for (;;) {
        // A full buffer must grow before the next read: asking for zero bytes would return 0 and
        // pass for the end of the file.
        if (used == text.capacity()) text.reserve(text.capacity() * 2);
        text.resize(text.capacity());
        const ssize_t n = from == ReadFrom::kStart
                              ? ::pread(fd, text.data() + used, text.size() - used,
                                        static_cast<off_t>(used))
                              : ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            text.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // Checked after each read, so exactly limit bytes still pass and one more fails; text can
        // briefly hold more than limit.
        if (used > limit) {
            text.clear();
            errno = EFBIG;
            return false;
        }
    }
    // Cuts off the unread tail but keeps the capacity, which spares the next call the doubling.
    text.resize(used);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& text, size_t limit) {
    // Cleared here because a failed open returns before ReadWholeFd could empty it.
    text.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    const bool ok = ReadWholeFd(fd.Get(), text, limit);
    // The read's errno is the caller's, not the close's.
    const int err = errno;
    fd.Reset();
    errno = err;
    return ok;
}

}  // namespace twrv::platform
