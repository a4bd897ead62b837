// Placemarker substitution: the vocabulary of "<$$NAME>" markers that
// administrators write into their own texts (custom e-mail and network
// message texts, the alert data file line, the database statement,
// automatic-response commands, alert-engine script files), and the two
// routines that replace them with the values of the alert being delivered.
//
// Beside the vocabulary of the alert texts, "<$$TIMELOGGED-RFC3339>" gives
// the time logged as RFC 3339 with the local offset ("2026-03-05T09:07:03+01:00"),
// for web services that want a machine-readable time.
//
// Values are inserted verbatim unless a script copy's caller asks for an
// escaping (SubstituteParams). A caller that places the result into a
// shell command or an SQL statement is responsible for making the values
// safe in that context (the database channel, for one, blanks quotes);
// commands also get the values as environment variables (below), which a
// shell never parses.
//
// Both routines are re-entrant; the only shared state is the "DateFormat"
// setting, read once per process on first use, and the first-failure flag of
// SubstituteParams.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_records.h"

namespace twrv::alerts {

// Longest texts of a parameter record field; longer texts are cut when the
// record is substituted (the message is always used whole).
inline constexpr size_t kParamTextMax = 255;  // title, infos, source, OS name, service pack
inline constexpr size_t kParamTimeMax = 29;   // time logged, time now

// The values of one alert, filled by the caller from the alert record just
// before substitution. Missing record keys are given as "N/A" by the caller.
struct ParamRecord {
    std::string message;      // "Message", whole
    std::string title;        // "ErrorTitle"
    std::string timeLogged;   // "Time"
    std::string timeNow;      // alert time text of the moment the record is built
    std::string info1;        // "AdditionalInfo1"
    std::string info2;        // "AdditionalInfo2"
    std::string info3;        // "AdditionalInfo3"
    std::string source;       // "AppName"
    std::string osName;       // OsNameText()
    std::string servicePack;  // ServicePackText()
    int alertLevel = 0;       // AlertLevelNumber("AlertLevel")
    // What "<$$SERVER>" becomes; empty: this machine's name. The
    // configuration utility's test runs show "[Server Name]" there.
    std::string server;
};

// Fills a parameter record from an alert record file (section "Default"):
// the message (cut to "MessageSize" + 4 characters when that key is given,
// whole otherwise), title, time logged, the three infos and the source, each
// "N/A" when missing and cut to its size, the level number of "AlertLevel",
// the OS name and service pack of this machine, and the caller's time now.
// False when the record cannot be read (the record is then left with
// "N/A" texts, as a missing file reads).
bool LoadParamRecord(const std::string& recordPath, std::string_view timeNow,
                     ParamRecord& params);

// Error types that carry placemarkers of their own (the numbers are those
// of alert_records.h).
inline constexpr int kErrorTypeDisk = 1;
inline constexpr int kErrorTypeService = 2;

// The alert level number of a level mask: the position (from 1) of its only
// bit when exactly one of bits 0 to 19 is set; 0 for any other mask.
int AlertLevelNumber(uint32_t mask);

// Number of characters from "<$$" (any case) at the start of text up to and
// including the next ">", or 0 when text does not begin with "<$$" or no
// ">" follows.
size_t PlacemarkerLength(std::string_view text);

// The text with its first two "/"-separated fields exchanged
// ("17/12/2026 10:00:00" gives "12/17/2026 10:00:00"); unchanged when it
// has no "/". Only the first 49 characters of the text take part.
std::string SwapDateFields(std::string_view text);

// Substitutes every placemarker of the template. Returns 1 with the new text
// in out, or 0 (out empty) when memory ran out, which is logged at level 1.
int SubstituteParamsForString_Dynamic(int errorType, std::string_view templateText,
                                      std::string& out, const ParamRecord& params);

// Writes a copy of the script file with every placemarker substituted, chunk
// by chunk (a line, or 258-character parts of a longer one). One leading and
// one trailing double quote are removed from the script path. The copy is
// always created afresh, with the given mode (0600 unless the caller
// asks otherwise): a file or link already at the output
// path is unlinked first, never written through. Returns 1 when the
// whole copy was written, 0 when the script cannot be opened or the copy
// cannot be created or written (each logged).
//
// escaping (when given) is asked once per line of the script, with the
// line's first chunk before substitution, how the values placed in that
// line are written; without it every value is written as it is.
enum class ValueEscaping {
    Verbatim,
    // As the contents of a JSON string (platform/json_text.h).
    JsonString,
    // A line feed in a value is written as a carriage return: the line stays
    // one line, and its reader sees (and refuses) the break.
    OneLine,
};
using LineEscaping = std::function<ValueEscaping(std::string_view lineStart)>;
int SubstituteParams(int errorType, const std::string& scriptPath,
                     const std::string& outputPath, const ParamRecord& params,
                     mode_t mode = 0600, const LineEscaping& escaping = {});

// Size of one script chunk, as the substitution of script files reads them.
inline constexpr size_t kScriptChunkMax = 258;

// ---- Values as environment variables ---------------------------------------
// Commands and scripts that a placemarker text starts (alert-engine command
// and script entries, automatic-response commands) also get each value in
// the child's environment, where a shell reads it as "$TWRV_ERROR" without
// ever parsing it. The name is the placemarker's own, upper case, "-" as
// "_", prefixed "TWRV_": "<$$TIMELOGGED-MDY>" is TWRV_TIMELOGGED_MDY. Every
// general placemarker has one; the placemarkers of an error type only for
// records of that type, as in substitution. "<$$ERROR,n>" has none (the
// shell cuts "$TWRV_ERROR" itself).

inline constexpr const char* kEnvironmentPrefix = "TWRV_";
// A longer value is cut to this many bytes (at a character boundary): the
// kernel refuses to start a program with a single environment string of
// 128 KiB or more. The substituted copy keeps the whole value.
inline constexpr size_t kEnvironmentValueMax = 120 * 1024;

// "NAME=value" for every placemarker of the record's type, with the value
// substitution gives it: script-file rules ("<$$TIMELOGGED>" swapped when
// "DateFormat" is 2) when scriptRules is true, the text rules otherwise.
std::vector<std::string> PlacemarkerEnvironment(int errorType, const ParamRecord& params,
                                                bool scriptRules);
// The variable names of every placemarker of every error type: a child's
// inherited environment loses them, so that no value from elsewhere is
// taken for the alert's own.
std::vector<std::string> PlacemarkerVariableNames();

// ---- For tests and benchmarks ---------------------------------------------
// Forgets the cached "DateFormat" and the first-failure flag of
// SubstituteParams, so that the next call reads the setting again.
void ResetPlacemarkerState();
// Makes the text routine behave as if memory ran out once its output would
// exceed the given number of characters (0: no limit).
void SetSubstitutionMemoryLimit(size_t characters);

}  // namespace twrv::alerts
