// Counter name translation (TranslateCounterNames).
#include "performance/counter_names.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace twrv::performance {
namespace {

// Replaces the object and counter names of enabled checks with those of the system language. The
// locale variables give a language number, the number gives a key, and the key's multi-string
// value gives a flat list of index and name pairs that is searched for each check. Failures before
// the search leave the table unchanged.
constexpr const char* kFnTranslate = "TranslateCounterNames";
constexpr const char* kNoKey = "Cannot list counter key names for the given language";
constexpr const char* kNoValues = "No values returned for counter translation names";
constexpr const char* kNoMemory = "Insufficient memory available to read counter translation names";
constexpr const char* kNoRead = "Unable to retrieve counter translation names";

// Locale language codes and the platform's primary language numbers.
struct Language {
    const char* code;
    int primary;
};
// Codes are lower case because the lookup compares them with a lower-cased locale prefix. Several
// codes may share a number, as "nb", "nn" and "no" do.
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
    {"he", 0x0d}, {"hu", 0x0e}, {"is", 0x0f}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1a}, {"sk", 0x1b}, {"sq", 0x1c}, {"sv", 0x1d},
    {"th", 0x1e}, {"tr", 0x1f}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26},
    {"lt", 0x27},
};

void Log(const char* text) {
    twRVLog_Write(1, 0, nullptr, kPerfModule, kFnTranslate, "s", text);
}

// Closes the key on every path out.
class OpenKey {
public:
    explicit OpenKey(const std::string& path)
        : ok_(twRVREG_OpenKey(path.c_str(), kRegRead, &handle_) == kRegOk) {}
    ~OpenKey() {
        if (ok_) twRVREG_CloseKey(handle_);
    }
    // A copy would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    bool ok() const { return ok_; }

private:
    // Must stay declared before ok_: members are initialised in this order, and the open call in
    // ok_'s initialiser fills handle_. The other way round, the 0 would overwrite the opened
    // handle.
    RegKeyHandle handle_ = 0;
    bool ok_;
};

std::string Cut(const std::string& name) {
    return name.size() < kNameSize ? name : name.substr(0, kNameSize - 1);
}

}  // namespace

int DefaultPrimaryLanguage() {
    std::string_view locale;
    // The first non-empty variable wins, so an empty LC_ALL falls through to LC_MESSAGES and then
    // LANG.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // "de_DE.UTF-8", "pt_BR", "sr@latin": the language is the leading letters.
    std::string code;
    // "pt_BR" stops at the underscore and gives "pt", hence 0x16; "C" gives "c", which matches no
    // entry and ends as English.
    for (char c : locale) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const Language& l : kLanguages) {
        if (code == l.code) return l.primary;
    }
    return kLangEnglish;
}

std::string CounterNameTableKey(int primaryLanguage) {
    char lang[8];
    // The mask leaves ten bits, so at most three digits are printed and the buffer suffices; 0x16
    // becomes "016".
    std::snprintf(lang, sizeof lang, "%03x", static_cast<unsigned>(primaryLanguage) & 0x3ffu);
    return std::string(kPerflibKey) + "\\" + lang;
}

int TranslateCounterNames(CheckTable& table) {
    const std::string key = CounterNameTableKey(DefaultPrimaryLanguage() & 0x3ff);
    std::vector<std::string> texts;
    {
        // Opening the key separately lets a missing key be logged differently from a missing
        // value; the read itself goes by path.
        OpenKey open(key);
        if (!open.ok()) {
            Log(kNoKey);
            return 0;
        }
        int rc = kRegOk;
        try {
            rc = twRVREG_ReadMultiString(key.c_str(), kCounterTableValue, texts);
        } catch (const std::bad_alloc&) {
            Log(kNoMemory);
            return 0;
        }
        // Tested before the general error below, which would otherwise report a missing value as a
        // failed read.
        if (rc == kRegNotFound || (rc == kRegOk && (texts.empty() || texts.front().empty()))) {
            Log(kNoValues);
            return 0;
        }
        if (rc != kRegOk) {
            Log(kNoRead);
            return 0;
        }
    }
    // An empty text ends the list.
    size_t end = 0;
    while (end < texts.size() && !texts[end].empty()) ++end;

    int result = 1;
    for (CheckRecord& r : table) {
        // Disabled checks keep their names and cannot turn the result to 0.
        if (!r.enabled) continue;
        const std::string objectIndex = std::to_string(r.objectNameIndex);
        const std::string counterIndex = std::to_string(r.counterNameIndex);
        bool objectFound = false;
        bool counterFound = false;
        // The list is pairs: an index, then its name. Only index texts are
        // compared, so a name that happens to be a number is never taken for one.
        for (size_t i = 0; i + 1 < end && !(objectFound && counterFound); i += 2) {
            // The first matching pair wins. Both tests run on each pair, so one entry can serve
            // both names when the indexes are equal.
            if (!objectFound && texts[i] == objectIndex) {
                r.objectName = Cut(texts[i + 1]);
                objectFound = true;
            }
            if (!counterFound && texts[i] == counterIndex) {
                r.counterName = Cut(texts[i + 1]);
                counterFound = true;
            }
        }
        // One missing name makes the whole result 0, but a name already replaced stays and the
        // remaining checks are still translated.
        if (!objectFound || !counterFound) result = 0;
    }
    return result;
}

}  // namespace twrv::performance
