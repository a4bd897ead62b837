// Reading whole lines back from a log file a test pointed the log service at.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace twrv::testing {

// The messages of the lines of text written at this level by this module and
// function, in order; each message whole, from after "function: " to the end
// of its line. A line that does not have the log's layout is not counted.
inline std::vector<std::string> LogMessages(const std::string& text, int level,
                                            const std::string& module,
                                            const std::string& function) {
    static const std::regex kLine(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] (\d+) (\S+) (\S+): (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, kLine) && m[1] == std::to_string(level) &&
            m[2] == module && m[3] == function)
            out.push_back(m[4]);
    return out;
}

}  // namespace twrv::testing
