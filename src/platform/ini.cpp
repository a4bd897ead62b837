// Initialisation-file reader and writer; see ini.h.
//
// A file is small, so every operation reads and parses all of it and every
// write replaces all of it. That keeps the code simple and the files always
// whole; the cost is O(file size) per call, which is nothing for a record of
// twenty keys and only starts to matter for files of many thousand lines.
#include "platform/ini.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace twrv::platform::ini {
namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into the argument, so it lives only as long as that text; a text of nothing
// but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Changes A to Z only, whatever the locale, so other bytes, such as those of UTF-8 letters, must
// match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

std::string_view Unquote(std::string_view v) {
    // The length test keeps a lone quote from being taken as both ends of a pair. Just the outer
    // pair goes, so blanks inside the quotes survive.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

bool HasLineBreak(std::string_view s) {
    // The length 3 is given because a view built from the literal alone would stop at the NUL and
    // not search for it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A key name that reads back as itself: not empty, no "=", no line break, and
// not mistaken for a section header or a comment.
bool ValidKey(std::string_view key) {
    // Expects a trimmed key: with a blank in front, the tests of the first character would miss a
    // "[" or ";" that Parse sees after trimming.
    return !key.empty() && key.find('=') == std::string_view::npos && !HasLineBreak(key) &&
           key.front() != '[' && key.front() != ';';
}

bool ValidSection(std::string_view section) {
    // An empty name passes, since "[]" reads back as a section with an empty name.
    return section.find(']') == std::string_view::npos && !HasLineBreak(section);
}

std::string CleanValue(std::string_view value) {
    std::string v(value);
    for (char& c : v) {
        // One character replaces one character, so the length stays what KeyLine reserved.
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return v;
}

std::string KeyLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(CleanValue(value));
    return line;
}

// Writers of one file are serialised by one of these, chosen by the path.
std::mutex& WriterLock(const std::string& path) {
    // Different paths can share a lock, which merely makes their writers wait for each other. The
    // mutexes are not recursive: code running under one, an onStep hook included, must not start
    // another locked write.
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>{}(path) % locks.size()];
}

using Fd = UniqueFd;

bool Step(const WriteOptions& options, std::string_view step) {
    if (options.onStep && !options.onStep(step)) {
        // Callers learn the reason of a failure from errno, so a step failed by the hook has to
        // set one too.
        errno = EIO;
        return false;
    }
    return true;
}

// Reads, edits and writes back a file under the writer lock. A file that
// does not exist starts empty; one that cannot be read is left alone.
template <typename Edit>
bool Modify(const std::string& path, const WriteOptions& options, Edit edit) {
    // Held from the read to the rename; otherwise two threads could edit the same old text and the
    // later rename would drop the first one's change.
    std::lock_guard<std::mutex> lock(WriterLock(path));
    Document doc;
    if (!Load(path, doc)) {
        // Any other error, such as a refused open or a file over the limit, ends here, because
        // going on would replace the existing file by one holding just this edit.
        if (errno != ENOENT) return false;
        doc = Document();
    }
    // An edit that finds nothing to do clears this, and then no file is written: deleting a key
    // from a missing file succeeds without creating the file.
    bool changed = true;
    if (!edit(doc, changed)) return false;
    if (!changed) return true;
    return WriteFileAtomically(path, doc.Serialize(), options);
}

}  // namespace

// ---- Document -------------------------------------------------------------

Document Document::Parse(std::string_view text) {
    Document doc;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line end still counts. For "a\nb" the passes take 0 to 1 and 2 to
        // 3; a final "\n" adds no empty line, because pos then equals the size and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // CR LF, or a run of CRs before LF, ends the line; a CR kept in the
        // text would read differently after a rewrite.
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        Line line;
        // The untrimmed text is kept beside the parsed name and value, so Serialize gives
        // untouched lines back with their own spacing and quotes.
        line.text = std::string(raw);
        const std::string_view t = Trim(raw);
        if (!t.empty() && t.front() == '[') {
            // "[ Web ] x" gives the name "Web": what follows the bracket is ignored, and without a
            // closing bracket the rest of the line is the name.
            std::string_view name = t.substr(1);
            const auto close = name.find(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            line.kind = Line::kSection;
            line.name = std::string(Trim(name));
        } else if (!t.empty() && t.front() != ';') {
            // Only the first "=" splits, so "a=b=c" is key "a" with value "b=c". A line without
            // "=" is a key with an empty value, and one with nothing before "=" stays kOther.
            const auto eq = t.find('=');
            const std::string_view key = Trim(t.substr(0, eq));
            if (!key.empty()) {
                line.kind = Line::kKey;
                line.name = std::string(key);
                if (eq != std::string_view::npos) {
                    // Trimming comes first so that the quotes stand at the ends; blanks within
                    // them are then part of the value.
                    line.value = std::string(Unquote(Trim(t.substr(eq + 1))));
                }
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string Document::Serialize() const {
    size_t size = 0;
    for (const Line& l : lines_) size += l.text.size() + 1;
    std::string out;
    out.reserve(size);
    for (const Line& l : lines_) out.append(l.text).push_back('\n');
    return out;
}

size_t Document::FindSection(std::string_view name, size_t from) const {
    name = Trim(name);
    // The search includes from itself: readers pass the index after the last match, while loops
    // that erase a section pass the same index again.
    for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::kSection && SameName(lines_[i].name, name)) return i;
    }
    return std::string::npos;
}

size_t Document::SectionEnd(size_t i) const {
    for (size_t j = i + 1; j < lines_.size(); ++j) {
        if (lines_[j].kind == Line::kSection) return j;
    }
    return lines_.size();
}

size_t Document::InsertPoint(size_t i) const {
    // Without keys the new one goes right below the header. With a header at 0, keys at 1 and 3, a
    // comment at 2 and a blank line at 4, the result is 4, so the key lands before the blank line.
    size_t at = i + 1;
    const size_t end = SectionEnd(i);
    for (size_t j = i + 1; j < end; ++j) {
        if (lines_[j].kind == Line::kKey) at = j + 1;
    }
    return at;
}

const std::string* Document::Find(std::string_view section, std::string_view key) const {
    key = Trim(key);
    // Goes on to later sections of the same name when the first lacks the key. The pointer
    // returned leads into lines_, so an edit of the document can invalidate it.
    for (size_t s = FindSection(section, 0); s != std::string::npos;
         s = FindSection(section, s + 1)) {
        const size_t end = SectionEnd(s);
        for (size_t j = s + 1; j < end; ++j) {
            if (lines_[j].kind == Line::kKey && SameName(lines_[j].name, key)) {
                return &lines_[j].value;
            }
        }
    }
    return nullptr;
}

bool Document::HasSection(std::string_view section) const {
    return FindSection(section, 0) != std::string::npos;
}

std::vector<std::string> Document::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& l : lines_) {
        if (l.kind != Line::kSection) continue;
        bool known = false;
        // Names differing only in case are one section, listed in the spelling that comes first.
        for (const std::string& n : names) known = known || SameName(n, l.name);
        if (!known) names.push_back(l.name);
    }
    return names;
}

std::vector<Entry> Document::SectionEntries(std::string_view section) const {
    std::vector<Entry> entries;
    // Joins all sections of this name and keeps repeated keys, of which Find would return just the
    // first.
    for (size_t s = FindSection(section, 0); s != std::string::npos;
         s = FindSection(section, s + 1)) {
        const size_t end = SectionEnd(s);
        for (size_t j = s + 1; j < end; ++j) {
            if (lines_[j].kind == Line::kKey) entries.push_back({lines_[j].name, lines_[j].value});
        }
    }
    return entries;
}

bool Document::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Checked before the first change, so a refused name leaves the document as it was.
    if (!ValidSection(section) || !ValidKey(key)) return false;
    for (size_t s = FindSection(section, 0); s != std::string::npos;
         s = FindSection(section, s + 1)) {
        const size_t end = SectionEnd(s);
        for (size_t j = s + 1; j < end; ++j) {
            Line& l = lines_[j];
            if (l.kind == Line::kKey && SameName(l.name, key)) {
                // The line is rebuilt around the spelling in the file: setting "port" to 81 turns
                // "Port = 80" into "Port=81".
                l.text = KeyLine(l.name, value);
                // Stored as Parse would read the new text, so Find gives the same answer before
                // and after a save: blanks or a quote pair around the value are gone here too.
                l.value = std::string(Unquote(Trim(CleanValue(value))));
                return true;
            }
        }
    }
    Line line;
    line.kind = Line::kKey;
    line.name = std::string(key);
    line.text = KeyLine(key, value);
    line.value = std::string(Unquote(Trim(CleanValue(value))));
    // The key was in none of the sections of this name, so it joins the first, where Find looks
    // first.
    const size_t s = FindSection(section, 0);
    if (s != std::string::npos) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(InsertPoint(s)),
                      std::move(line));
        return true;
    }
    // Puts a blank line before the new section unless the document is empty or already ends in
    // one.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
    Line header;
    header.kind = Line::kSection;
    header.name = std::string(section);
    header.text = "[" + std::string(section) + "]";
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
    return true;
}

bool Document::Remove(std::string_view section, std::string_view key) {
    key = Trim(key);
    bool found = false;
    for (size_t s = FindSection(section, 0); s != std::string::npos;
         s = FindSection(section, s + 1)) {
        size_t end = SectionEnd(s);
        for (size_t j = s + 1; j < end;) {
            // Removes every match, also in later sections of the name; leaving one would let Find
            // bring an older value back.
            if (lines_[j].kind == Line::kKey && SameName(lines_[j].name, key)) {
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(j));
                // The following line has moved to j, so the end shrinks and j stays; stepping on
                // would skip that line.
                --end;
                found = true;
            } else {
                ++j;
            }
        }
    }
    return found;
}

bool Document::RemoveSection(std::string_view section) {
    bool found = false;
    // After the erase the next section starts at s, so the search resumes there and not at s + 1,
    // which would miss an adjacent section of the same name.
    for (size_t s = FindSection(section, 0); s != std::string::npos;
         s = FindSection(section, s)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s),
                     lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(s)));
        found = true;
    }
    return found;
}

bool Document::ReplaceSection(std::string_view section, const std::vector<Entry>& entries) {
    section = Trim(section);
    if (!ValidSection(section)) return false;
    // All keys are checked before anything is erased, so one bad entry cannot leave the section
    // half replaced.
    for (const Entry& e : entries) {
        if (!ValidKey(Trim(e.key))) return false;
    }
    size_t s = FindSection(section, 0);
    if (s == std::string::npos) {
        if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
        Line header;
        header.kind = Line::kSection;
        header.name = std::string(section);
        header.text = "[" + std::string(section) + "]";
        lines_.push_back(std::move(header));
        s = lines_.size() - 1;
    } else {
        // Later sections of the same name go, so the section holds exactly
        // the entries afterwards.
        for (size_t d = FindSection(section, s + 1); d != std::string::npos;
             d = FindSection(section, d)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(d),
                         lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(d)));
        }
        // Keep the blank lines that separate this section from the next.
        size_t end = SectionEnd(s);
        size_t keepFrom = end;
        while (keepFrom > s + 1 && Trim(lines_[keepFrom - 1].text).empty()) --keepFrom;
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s + 1),
                     lines_.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    }
    std::vector<Line> keys;
    keys.reserve(entries.size());
    for (const Entry& e : entries) {
        Line line;
        line.kind = Line::kKey;
        line.name = std::string(Trim(e.key));
        line.text = KeyLine(line.name, e.value);
        line.value = std::string(Unquote(Trim(CleanValue(e.value))));
        keys.push_back(std::move(line));
    }
    // In both cases s is the header, so the entries follow it directly, in one insertion that
    // keeps their order.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(s + 1),
                  std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    return true;
}

// ---- Files ----------------------------------------------------------------

bool Load(const std::string& path, Document& doc) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return false;
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        errno = EFBIG;
        return false;
    }
    std::string text;
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // The size may change under us; read until end of file, within the limit.
    while (true) {
        // Room is needed even when the whole file has been read, because a read of zero bytes
        // would look like the end of the file. For 100 bytes the buffer grows to 4196, the next
        // read returns 0, and the text is cut back to 100.
        if (got == text.size()) {
            if (text.size() >= kMaxFileSize) {
                errno = EFBIG;
                return false;
            }
            text.resize(text.size() + 4096);
        }
        const ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
        if (n < 0) {
            // A signal interrupted the read before it got data; trying again loses nothing.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    // Assigned only after a complete read, so a failed Load leaves the caller's document
    // untouched.
    doc = Document::Parse(text);
    return true;
}

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view def, size_t bufferSize) {
    Document doc;
    std::string value;
    const std::string* found = Load(path, doc) ? doc.Find(section, key) : nullptr;
    // The default is trimmed like a value from the file, but quotes around it stay.
    value = found ? *found : std::string(Trim(def));
    // A bufferSize of 5 cuts "monitor" to "moni"; 1 always gives an empty string, and 0 means no
    // limit.
    if (bufferSize > 0 && value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return value;
}

long ParseInt(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix: "0x" alone is read as decimal and gives 0,
    // stopping at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Accumulate in unsigned 64 bits and wrap to long, as a 32-bit reader
    // would wrap; an endless digit string cannot overflow into undefined
    // behaviour this way.
    unsigned long long v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
            d = Lower(c) - 'a' + 10;
        } else {
            break;
        }
        // "0x1F" gives 1, then 1 * 16 + 15 = 31. The first character that is no digit of the base
        // ends the number, so "12ab" gives 12.
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    // Unsigned subtraction wraps, so negating is defined for every v, and the cast below turns it
    // into the negative number.
    if (negative) v = 0ULL - v;
    return static_cast<long>(v);
}

long GetInt(const std::string& path, std::string_view section, std::string_view key, long def) {
    Document doc;
    if (!Load(path, doc)) return def;
    const std::string* found = doc.Find(section, key);
    // A key that is present but holds no number gives 0, not def.
    return found ? ParseInt(*found) : def;
}

bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value, const WriteOptions& options) {
    return Modify(path, options, [&](Document& doc, bool&) {
        // Set fails only for a refused name. Modify then stops before writing, so the file is
        // neither changed nor created.
        if (!doc.Set(section, key, value)) {
            errno = EINVAL;
            return false;
        }
        return true;
    });
}

bool DeleteKey(const std::string& path, std::string_view section, std::string_view key,
               const WriteOptions& options) {
    return Modify(path, options, [&](Document& doc, bool& changed) {
        // Remove's result only decides whether to write; a key that was not there still counts as
        // success.
        changed = doc.Remove(section, key);
        return true;
    });
}

bool DeleteSection(const std::string& path, std::string_view section,
                   const WriteOptions& options) {
    return Modify(path, options, [&](Document& doc, bool& changed) {
        changed = doc.RemoveSection(section);
        return true;
    });
}

bool WriteSection(const std::string& path, std::string_view section,
                  const std::vector<Entry>& entries, const WriteOptions& options) {
    return Modify(path, options, [&](Document& doc, bool&) {
        if (!doc.ReplaceSection(section, entries)) {
            errno = EINVAL;
            return false;
        }
        return true;
    });
}

bool FormatRecord(std::string_view section, const std::vector<Entry>& entries, std::string& out) {
    section = Trim(section);
    if (!ValidSection(section)) return false;
    // The 3 covers the brackets and line end of the header, the 2 below the "=" and line end of
    // each entry.
    size_t size = section.size() + 3;
    for (const Entry& e : entries) size += e.key.size() + e.value.size() + 2;
    out.clear();
    out.reserve(size);
    out.append("[").append(section).append("]\n");
    for (const Entry& e : entries) {
        const std::string_view key = Trim(e.key);
        // By now out holds the header and earlier entries, so callers must not use it after false.
        if (!ValidKey(key)) return false;
        out.append(KeyLine(key, e.value)).push_back('\n');
    }
    return true;
}

bool WriteRecordFile(const std::string& path, std::string_view section,
                     const std::vector<Entry>& entries, const WriteOptions& options) {
    std::string text;
    if (!FormatRecord(section, entries, text)) {
        errno = EINVAL;
        return false;
    }
    // Needed although nothing is read: without it, a Modify on this path that had read the old
    // file could rename its result over this record.
    std::lock_guard<std::mutex> lock(WriterLock(path));
    return WriteFileAtomically(path, text, options);
}

namespace {
// One per thread, so a failure message names the file of its own thread and not one another thread
// is writing.
thread_local std::string t_lastTemporary;
}  // namespace

const std::string& LastTemporaryFile() { return t_lastTemporary; }

bool WriteFileAtomically(const std::string& path, std::string_view content,
                         const WriteOptions& options) {
    // This function takes no writer lock; Modify and WriteRecordFile hold it around the call.
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty path or one ending in "/" names no file to replace.
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // The temporary file shares the target's directory because rename works only within one file
    // system. "conf/a.ini" gives "conf/a.ini.XXXXXX.tmp", and the 4 passed below is the length of
    // ".tmp" after the Xs.
    std::string temp = (slash == std::string::npos ? std::string() : dir) + base + ".XXXXXX.tmp";
    Fd fd(::mkostemps(temp.data(), 4, O_CLOEXEC));
    // mkostemps leaves the name it tried last in the template, also when
    // it fails.
    t_lastTemporary = temp;
    if (fd.Get() < 0) return false;

    bool ok = Step(options, "created");
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0640;
    // mkostemps creates the file for its owner only, so the mode is set before the rename;
    // otherwise other readers of the target would lose access.
    ok = ok && ::fchmod(fd.Get(), mode) == 0;
    ok = ok && WriteAll(fd.Get(), content) && Step(options, "written");
    // Must come before the rename, or the name could point at content that is not yet on disk.
    if (ok && options.sync) ok = ::fdatasync(fd.Get()) == 0 && Step(options, "synced");
    // Close stands on the left so that it runs even after a failed step, and its own failure also
    // prevents the rename.
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // Removing the temporary file may change errno, and the caller needs the reason the write
        // failed.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The replacement is done; the seam only observes this step.
    (void)Step(options, "renamed");
    return true;
}

}  // namespace twrv::platform::ini
