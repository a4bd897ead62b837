// Reading a file, or what is left of an open descriptor, to its end: the
// settings store, the unsent-alert list, the service manager's unit and
// status files, the performance log and the performance data library's
// /proc files all read this way.
//
// The text is read into the string's own memory (no bounce buffer), so a
// caller that keeps its string between reads allocates nothing once the
// string has grown to the file's size. A read interrupted by a signal is
// retried. Allocation failures are the caller's to catch (std::bad_alloc).
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace twrv::platform {

// No bound on the size read.
inline constexpr size_t kNoReadLimit = std::numeric_limits<size_t>::max();

enum class ReadFrom {
    kCurrentOffset,  // read(2) on from the descriptor's offset
    kStart,          // pread(2) from offset 0; the offset is not moved
};

// Replaces text with what fd holds up to its end. False, with errno set and
// text empty, on a failed read or (EFBIG) when there are more than limit
// bytes.
bool ReadWholeFd(int fd, std::string& text, size_t limit = kNoReadLimit,
                 ReadFrom from = ReadFrom::kCurrentOffset);

// The same for the file at path, opened for the read alone. False (errno
// set, text empty) when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text, size_t limit = kNoReadLimit);

}  // namespace twrv::platform
