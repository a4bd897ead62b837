// The handlers of the SysLog, SMTP and HTTP script files (the format is
// script_format.h). Each reads the substituted script copy (the engine has
// already replaced the placemarkers) and sends what it says.
//
// Results: 1 sent (and, for HTTP, every check of the answer passed), 0
// otherwise after a level-1 log line (module "twRVAlertEngine"). Log lines
// that show an HTTP request hide its parameter values ("name=*****"):
// gateways take their account's password as a parameter. No exception
// leaves here.
#pragma once

#include <string>

namespace twrv::engine {

int AlertEngine_SysLog(const std::string& copyPath);
int AlertEngine_SMTP(const std::string& copyPath);
int AlertEngine_HTTP(const std::string& copyPath);

}  // namespace twrv::engine
