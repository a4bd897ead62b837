// Cumulative error counts taken from the system's logs, for the Server object.
//
// Each source is followed like `tail -F`: the file stays open between
// collects and only what was appended since is read, so a collect costs the
// new lines, not the whole log. When the log is rotated (the path names a
// new file) the rest of the old file is read through the open descriptor
// before the new file is taken from its start; a file truncated in place is
// read again from its start. The count only grows, which is what the
// monitor's delta checks expect of these counters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace twrv::gen {

class LogCounter {
public:
    enum class Kind {
        kFailedLogons,   // utmp records: each complete record is one failed logon
        kAuthFailures,   // text lines naming an authentication/authorisation failure
        kKernelErrors,   // kernel records of priority err (3) or worse
    };

    LogCounter(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    ~LogCounter();
    LogCounter(const LogCounter&) = delete;
    LogCounter& operator=(const LogCounter&) = delete;

    // Whether the source exists now (adds fail when it does not).
    bool SourcePresent() const;
    // Reads what is new; false when there is no source to read at all.
    bool Update();
    uint64_t Count() const { return count_; }

    // The classification of one text line (exposed for tests).
    static bool IsAuthFailureLine(std::string_view line);
    static bool IsKernelErrorLine(std::string_view line);

private:
    void CloseFd();
    bool OpenPath();
    void Drain();
    void ConsumeText(std::string_view data, bool wholeRecords);

    Kind kind_;
    std::string path_;
    int fd_ = -1;
    bool charDevice_ = false;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    off_t offset_ = 0;
    std::string partial_;    // an unfinished last line or record
    uint64_t count_ = 0;
};

}  // namespace twrv::gen
