// Initialisation files: the reader and writer behind alert records, the
// configuration status file and twRVWebServer.ini.
//
// The semantics are those of the profile functions administrators know:
// section and key names compare without regard to (ASCII) case; a key is
// found in the first section of its name that holds it; a missing file,
// section or key reads as the caller's default; a write creates the file and
// the section; keys keep their order, and lines a write does not touch
// (comments, blank lines, other sections) are kept as they were.
//
// Reading a value trims blanks around it and removes one pair of matching
// quotes around it. Values are single lines: a write turns any CR, LF or NUL
// of a value into a space, so a value can never add lines (keys) of its own.
// Names that could not be read back (empty keys, keys with "=", section names
// with "]", line breaks in names) are refused.
//
// Every write replaces the whole file: a new file beside the target (an
// mkstemp name ending in ".tmp", so the data-directory clean-up removes any
// left by a crash) is written and renamed over the target, so a reader never
// sees half a file and a crash never leaves one. Writers of the same file in
// this process are serialised; two processes writing the same file are not
// (each of our files has one writing program), the later rename wins.
//
// Failures return false (or the default) with errno set; this layer does not
// log, the caller does, naming its own operation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace twrv::platform::ini {

// One key and its value.
struct Entry {
    std::string key;
    std::string value;
};

// Files larger than this are not read (a read fails, so callers use their
// defaults): initialisation files are small, and a huge one is a fault.
inline constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// A parsed file. Keeps every line, so an edit rewrites only what it changes.
class Document {
public:
    static Document Parse(std::string_view text);
    // The file text; lines end with "\n".
    std::string Serialize() const;

    // The value of a key (trimmed, unquoted), or nullptr when missing.
    const std::string* Find(std::string_view section, std::string_view key) const;
    // Names of the sections, in file order (each name once).
    std::vector<std::string> SectionNames() const;
    // Keys and values of a section, in file order (empty when missing).
    std::vector<Entry> SectionEntries(std::string_view section) const;
    bool HasSection(std::string_view section) const;

    // Sets a key, creating the section at the end when missing. A known key
    // keeps its place and its spelling. False when a name is refused.
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes a key (every line of that name in the section); true when found.
    bool Remove(std::string_view section, std::string_view key);
    // Removes a section with its keys; true when found.
    bool RemoveSection(std::string_view section);
    // Replaces the keys of a section by the entries, in their order (comments
    // of the section go with the old keys). False when a name is refused.
    bool ReplaceSection(std::string_view section, const std::vector<Entry>& entries);

private:
    struct Line {
        enum Kind { kOther, kSection, kKey } kind = kOther;
        std::string text;   // the line as read or as written, without line end
        std::string name;   // section name or key name (trimmed)
        std::string value;  // key value (trimmed, unquoted)
    };
    // Index of the header of the n-th section called name, or npos.
    size_t FindSection(std::string_view name, size_t from) const;
    // One past the last line that belongs to the section whose header is at i.
    size_t SectionEnd(size_t i) const;
    // One past the last key line of the section at i (where new keys go).
    size_t InsertPoint(size_t i) const;

    std::vector<Line> lines_;
};

// Reads and parses a file. False (errno set) when it cannot be read or is
// larger than kMaxFileSize.
bool Load(const std::string& path, Document& doc);

// GetPrivateProfileString: the value, or the default when the file, section
// or key is missing. bufferSize counts a terminator, as the callers' buffers
// do: when it is not 0 the result is cut to bufferSize - 1 characters.
std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view def, size_t bufferSize = 0);

// GetPrivateProfileInt: the leading decimal number of the value (optional
// blanks and sign first; "0x" gives hexadecimal), 0 when the value does not
// start with one, the default when the key is missing.
long GetInt(const std::string& path, std::string_view section, std::string_view key, long def);
// The number the way GetInt reads it from a value text.
long ParseInt(std::string_view text);

// How a write reaches the disk.
struct WriteOptions {
    // fdatasync the new file before the rename: the new content is on disk
    // before the name points at it, also across a power loss.
    bool sync = false;
    // Test seam: called at each step of the replacement ("created", "written",
    // "synced", "renamed"); returning false makes that step fail (EIO). A
    // test may also end the process there to show what a crash leaves.
    std::function<bool(std::string_view step)> onStep;
};

// WritePrivateProfileString: sets a key, creating file and section.
bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, const WriteOptions& options = {});
// Removes a key (WritePrivateProfileString with no value). True when the key
// is gone afterwards (also when it was never there).
bool DeleteKey(const std::string& path, std::string_view section, std::string_view key,
               const WriteOptions& options = {});
// Removes a section (WritePrivateProfileString with no key).
bool DeleteSection(const std::string& path, std::string_view section,
                   const WriteOptions& options = {});
// WritePrivateProfileSection: the section's keys become the entries, in order,
// in one write; the other sections of the file stay.
bool WriteSection(const std::string& path, std::string_view section,
                  const std::vector<Entry>& entries, const WriteOptions& options = {});
// Replaces the whole file by one section with the entries, in one write and
// without reading the old file: a record written this way keeps no older key.
bool WriteRecordFile(const std::string& path, std::string_view section,
                     const std::vector<Entry>& entries, const WriteOptions& options = {});
// Text of a file holding one section with the entries (what WriteRecordFile
// writes). False when a name is refused.
bool FormatRecord(std::string_view section, const std::vector<Entry>& entries, std::string& out);

// Replaces a file by the content: a new file beside it, renamed over it.
// The new file gets mode 0640 (before the umask) unless the target exists,
// whose mode it then keeps.
bool WriteFileAtomically(const std::string& path, std::string_view content,
                         const WriteOptions& options = {});

// The temporary file the last WriteFileAtomically of this thread created,
// or tried to create when that failed: the name a failure line should give.
const std::string& LastTemporaryFile();

}  // namespace twrv::platform::ini
