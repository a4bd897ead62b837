// Calls of the log service that must not compile, one per LOG_PROBE value,
// and one (LOG_PROBE 0) that must: the build checks each against the
// compiler's verdict (see CMakeLists.txt).
#include <string>

#include "twRVLog/twRVLog.h"

void Probe(int error, const std::string& host, const char* runtimeTypes) {
    (void)runtimeTypes;
#if LOG_PROBE == 0
    twRVLog_Write(1, 0, nullptr, "m", "f", "ssi", "Unable to reach ", host, error);
    twRVLog_Event(1, "m", "f", "sl", "Error ", 5L);
#elif LOG_PROBE == 1
    // A value more than the letters name: the last value would be lost.
    twRVLog_Write(1, 0, nullptr, "m", "f", "ss", "Unable to reach ", host, error);
#elif LOG_PROBE == 2
    // A letter more than the values.
    twRVLog_Event(1, "m", "f", "sss", "Unable to reach ", host);
#elif LOG_PROBE == 3
    // A number where the letter says text.
    twRVLog_Write(1, 0, nullptr, "m", "f", "ss", "Error ", error);
#elif LOG_PROBE == 4
    // A type string known only when the program runs.
    twRVLog_Write(1, 0, nullptr, "m", "f", runtimeTypes, "Error ", error);
#endif
}
