// Counter name translation: the built-in checks hold English object and
// counter names and the name-table indexes of both, which are the same in
// every language. Before any counter is added, TranslateCounterNames replaces
// the names of the enabled built-in checks by those of the system's default
// language, read from the name table in the settings store.
//
// The name table of a language is the multi-string value "Counter" of the key
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib\<lang>" (the primary
// language as three lower-case hexadecimal digits, "009" for English): pairs
// of texts, an index in decimal and then the name for it. The set-up writes
// the English table (scripts/perflib-names.sh). Custom counters are not
// translated: they carry the names the configuration utility read.
#pragma once

#include <string>

#include "performance/check_config.h"

namespace twrv::performance {

inline constexpr const char* kPerflibKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr const char* kCounterTableValue = "Counter";
inline constexpr int kLangEnglish = 0x09;

// The system's default primary language: the language of the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty, as the platform's
// primary language number; English for "C", "POSIX", none or one not known.
int DefaultPrimaryLanguage();
// The key of a language's name table ("...\\Perflib\\009").
std::string CounterNameTableKey(int primaryLanguage);

// 1 when every enabled built-in check found both names, 0 otherwise (the
// names not found keep their English form). Logs at level 1 when the table
// cannot be read.
int TranslateCounterNames(CheckTable& table);

}  // namespace twrv::performance
