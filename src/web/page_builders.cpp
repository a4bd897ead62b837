// Default page builders: a plain page naming the report, until the report
// pages fill the table.
#include "web/page_builders.h"

#include <fstream>

#include "platform/html_escape.h"
#include "web/web_resources.h"

namespace twrv::web {
namespace {

using platform::HtmlEscape;

PageBuilders& Table() {
    static PageBuilders table = DefaultPageBuilders();
    return table;
}

PageBuilder Placeholder(std::string title) {
    return [title](const PageRequest& req) -> int {
        if (!req.out) return 0;
        std::ostream& out = *req.out;
        out << "<html>\n<head>\n<title>Tarnwell Ravelin Monitor - " << title
            << "</title>\n</head>\n<body>\n<p align=\"center\"><font face=\"Arial\" size=\"4\">"
            << title << "</font></p>\n</body>\n</html>\n";
        return out ? 1 : 0;
    };
}

}  // namespace

PageBuilders DefaultPageBuilders() {
    PageBuilders b;
    b.home = Placeholder("Home Page");
    b.status = Placeholder("Current Status Report");
    b.performanceLog = Placeholder("Performance History Report");
    b.recentErrors = Placeholder("Recent Errors Report");
    b.remoteExec = Placeholder("Virtual Command Session");
    b.remoteExecDisabled = Placeholder("Virtual Command Session Not Available");
    b.configCheck = Placeholder("Verify Configuration Options");
    b.recentErrorsData = [] { return 1; };
    b.genericHeader = [](std::ostream& out, const GenericHeader& h) {
        out << "<p align=\"center\"><font face=\"Arial\" size=\"4\">" << HtmlEscape(h.title)
            << "</font></p>\n<p align=\"center\"><font face=\"Arial\" size=\"3\"><b>"
            << HtmlEscape(h.descTitle) << "</b><br>" << HtmlEscape(h.descText)
            << " ...</font></p>\n";
        return static_cast<bool>(out);
    };
    b.footer = [](std::ostream& out, std::string_view) {
        out << "<p align=\"center\"><img border=\"0\" src=\"images/Line2.jpg\" width=\"775\" "
               "height=\"3\"></p>\n";
        return static_cast<bool>(out);
    };
    return b;
}

bool WritePageFile(const std::string& path, std::string_view page) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    out.close();
    return static_cast<bool>(out);
}

const PageBuilders& Builders() { return Table(); }

void InstallPageBuilders(PageBuilders b) {
    const PageBuilders d = DefaultPageBuilders();
    if (!b.home) b.home = d.home;
    if (!b.status) b.status = d.status;
    if (!b.performanceLog) b.performanceLog = d.performanceLog;
    if (!b.recentErrors) b.recentErrors = d.recentErrors;
    if (!b.remoteExec) b.remoteExec = d.remoteExec;
    if (!b.remoteExecDisabled) b.remoteExecDisabled = d.remoteExecDisabled;
    if (!b.configCheck) b.configCheck = d.configCheck;
    if (!b.recentErrorsData) b.recentErrorsData = d.recentErrorsData;
    if (!b.genericHeader) b.genericHeader = d.genericHeader;
    if (!b.footer) b.footer = d.footer;
    Table() = std::move(b);
}

}  // namespace twrv::web
