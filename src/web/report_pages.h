// The report pages of the embedded web server and the page frame every page
// is written through.
//
// A page is an embedded template (web_resources.h) copied to the page file;
// at each "##NAME##" the builder writes the value. The frame gives every
// page the same pieces: the replaceable header and footer (files in the HTML
// directory an administrator may drop in), the version line, the long date
// and, for the home and logon pages, the generic header with its banner.
//
// Builders return 1 when the page was written, 0 when it could not be (the
// routing answers 404); failures are logged here with module
// "twRVSharedHTML" and the builder's name. No exception leaves a builder.
// See docs/report-pages.md.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "web/page_builders.h"

namespace twrv::web {

inline constexpr const char* kPagesModule = "twRVSharedHTML";
inline constexpr const char* kVersionNumber = "4.3";
inline constexpr const char* kMonitorName = "Tarnwell Ravelin Performance Monitor";
// Recent-errors data file in the HTML directory.
inline constexpr const char* kRecentErrorsDataName = "PerfErrors.htm";
// The monitor list file in the home directory, and this monitor's section.
inline constexpr const char* kMonitorListName = "twRVWebServer.ini";
inline constexpr const char* kOwnMonitorSection = "RavelinPerformance";

// ---- Page frame ----------------------------------------------------------------

// "st", "nd", "rd" or "th" for a day of the month.
const char* DaySuffix(int day);
// "%d%s %s %04d at %02d:%02d:%02d": day, suffix, month name, year, time.
std::string LongDateText(const platform::LocalTime& t);
// "Version 4.3".
std::string VersionLine();

// The header rule at HTML-HEADER-START: copies "<name>-HEADER.htm" of the
// HTML directory, else "RV-HEADER.htm" followed by the page title line.
// True when a file was copied (the template's own header part is then
// skipped), false when the template's header is to be written.
bool WriteReplaceableHeader(std::ostream& out, std::string_view headerName,
                            std::string_view title);
// The footer rule at HTML-FOOTER: "<name>-FOOTER.htm", else "RV-FOOTER.htm",
// else the built-in footer. False when the stream failed.
bool WritePageFooter(std::ostream& out, std::string_view footerName);
// The generic header of the home and logon pages. False when the stream failed.
bool WriteGenericHeader(std::ostream& out, const GenericHeader& header);

// A numbered HTML fragment kept with the monitor ("" when there is none).
std::string_view PageFragment(int number);

// ---- Builders --------------------------------------------------------------------

// Each builder writes its page into out (pageName names the page in log
// lines). The forms with a page file build the page the same way and write
// the file in one go (a file that cannot be written fails the page).
int BuildHome(std::ostream& out, const std::string& pageName);
int BuildHome(const std::string& pageFile);
int BuildHTMLStatusFile(std::ostream& out, const std::string& pageName, int autoRefresh,
                        const std::string& clientAddress, const std::string& setCookie);
int BuildHTMLStatusFile(const std::string& pageFile, int autoRefresh,
                        const std::string& clientAddress, const std::string& setCookie);
int BuildHTMLPerformanceLoggingFile(std::ostream& out, const std::string& pageName,
                                    long records, const std::string& clientAddress,
                                    const std::string& setCookie);
int BuildHTMLPerformanceLoggingFile(const std::string& pageFile, long records,
                                    const std::string& clientAddress,
                                    const std::string& setCookie);
// Called with the recent-alerts page lock held.
int BuildCompleteHTMLErrorFile(std::ostream& out, const std::string& pageName,
                               const std::string& clientAddress, const std::string& setCookie);
int BuildCompleteHTMLErrorFile(const std::string& pageFile, const std::string& clientAddress,
                               const std::string& setCookie);
// Raises the test alert when the parameters ask for it and the request was
// a POST of the page's own form (its session's form token, see
// web_sessions.h); the page says whether it was triggered, could not be
// stored (its record not written, so nothing is delivered) or was refused
// as not sent by the form.
int BuildHTMLConfigCheck(std::ostream& out, const std::string& pageName,
                         const std::string& parameters, const std::string& clientAddress,
                         const std::string& setCookie, bool posted);
int BuildHTMLConfigCheck(const std::string& pageFile, const std::string& parameters,
                         const std::string& clientAddress, const std::string& setCookie,
                         bool posted);

// Rebuilds the recent-errors data file (HTML directory / "PerfErrors.htm");
// the caller holds the recent-alerts page lock. 1 when written.
int BuildHTMLErrorFile();
// The table row of one alert record; 1 when a row was written.
int WritePageDetail_Error(std::ostream& data, const std::string& recordPath);

// The alert level number of a level bit value (1 -> 1 ... 256 -> 9, any
// other value 10).
int AlertLevelNumber(uint32_t levelBits);

// The table of the routing with these builders (and the frame pieces the
// logon page uses).
PageBuilders ReportPageBuilders();
// Installs them; call before the web server thread starts.
void InstallReportPages();

}  // namespace twrv::web
