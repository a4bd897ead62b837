// The page builders the request routing calls, as a table of functions.
//
// The routing (web_request.cpp) only knows this table. Each builder writes a
// complete answer page into the request's stream (the worker's page in
// memory, sent from there: no file is made for it) and returns 1, or 0 when
// the page could not be written (the caller then answers 404). The
// defaults write a plain placeholder page, so the server works end to end
// before the report pages exist; the report pages install their builders
// here with InstallPageBuilders.
//
// The table is read by every worker without a lock: install it before the
// web server thread starts.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace twrv::web {

// What a builder gets from the request. Texts are empty when absent.
struct PageRequest {
    std::ostream* out = nullptr;  // where the page is written (always set by the routing)
    std::string pageFile;       // the page's file name, the page's name in log lines
    std::string clientAddress;  // dotted address of the browser
    std::string setCookie;      // the request's Set-Cookie text ("" when none)
    std::string parameters;     // the parameter text (query, plus the POST body)
    // The remote command page only: the parameter text before the URL
    // decoding ("" when not kept), so that its form fields can hold "&".
    std::string rawParameters;
    bool hasParameters = false;
    bool posted = false;        // the request was a POST (a form's submission)
    int autoRefresh = 0;        // status page: 1 when asked for
    long records = 0;           // performance log: number of records (0 = default)
};

using PageBuilder = std::function<int(const PageRequest&)>;

// The generic header of the home and logon pages.
struct GenericHeader {
    std::string headerName;  // replaceable header name, e.g. "RVLOGON"
    std::string title;       // title for the fallback header
    std::string descTitle;   // DESC_TITLE
    std::string descText;    // DESC-TEXT
};

struct PageBuilders {
    PageBuilder home;                // BuildHome
    PageBuilder status;              // BuildHTMLStatusFile
    PageBuilder performanceLog;      // BuildHTMLPerformanceLoggingFile
    PageBuilder recentErrors;        // BuildCompleteHTMLErrorFile (recent-alerts page lock held)
    PageBuilder remoteExec;          // BuildHTMLRemoteExecFile
    PageBuilder remoteExecDisabled;  // BuildHTMLRExecDisabledFile
    PageBuilder configCheck;         // BuildHTMLConfigCheck
    // BuildHTMLErrorFile: rebuilds the recent-errors data file (the caller
    // holds the recent-alerts page lock); 1/0.
    std::function<int()> recentErrorsData;
    // The page frame pieces the logon page writes: the generic header at
    // GENERIC-HEADER and the footer of a page at HTML-FOOTER; true when written.
    std::function<bool(std::ostream& out, const GenericHeader& header)> genericHeader;
    std::function<bool(std::ostream& out, std::string_view footerName)> footer;
};

// Writes a page built in memory to a page file in one go (the builders'
// file forms); false when it cannot be created or written whole.
bool WritePageFile(const std::string& path, std::string_view page);

// The table in force.
const PageBuilders& Builders();
// Replaces the table; empty entries get the defaults.
void InstallPageBuilders(PageBuilders builders);
// The defaults alone.
PageBuilders DefaultPageBuilders();

}  // namespace twrv::web
