// The alert data file: one line per delivered alert, in a layout the
// administrator writes with placemarkers ("AlertString"), appended to a file
// of the administrator's choice ("AlertDataFile") for import into other
// tools. Switched on by "EnableAlertLogging". The settings, in the
// "AlertLogging" sub-key of the product key, are read on every alert, so a
// change takes effect with the next one.
//
// Each line is appended with a single write(2) to a file opened with
// O_APPEND (created mode 0640 when missing; its directory is not created),
// so lines of other writers never interleave with ours. See
// docs/alert-log.md.
#pragma once

#include <cstddef>
#include <string>

namespace twrv::alerts {

// The sub-key of the product key that holds the data file and database
// settings.
std::string AlertLoggingKeyPath();

// Reads the text setting name of that sub-key into text (empty when it is
// missing). A value longer than max characters is not read: it is logged
// under function as "The setting <name> of the AlertLogging key is longer
// than <max>" followed by tooLongTail (what the caller then does), and the
// result is false.
bool ReadAlertLoggingText(const char* name, size_t max, const char* function,
                          const char* tooLongTail, std::string& text);

inline constexpr const char* kDefaultAlertString =
    "<$$TIMELOGGED>,<$$ALERTLEVEL>,<$$SERVER>,<$$TEST>,<$$SOURCE>,<$$ERROR>";
// Longest "AlertDataFile" and "AlertString" (characters).
inline constexpr size_t kAlertDataFileMax = 259;
inline constexpr size_t kAlertStringMax = 519;

// Writes the data file line of one alert record. 1 when written or when the
// data file is switched off (no flag, no path); 0 (logged) when the file
// cannot be opened or written, a setting is too long, or the substitution
// ran out of memory.
int WriteAlertFileFromFile(const std::string& recordPath);

}  // namespace twrv::alerts
