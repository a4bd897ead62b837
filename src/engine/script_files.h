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

#include "net/progress_sink.h"

namespace twrv::engine {

// progress (the configuration utility's test run) receives each step and,
// for a file that cannot be sent, a plain-language error and a hint; the
// SysLog sender and the SMTP client add their own lines to it.
int AlertEngine_SysLog(const std::string& copyPath, const net::ProgressSink& progress = {});
int AlertEngine_SMTP(const std::string& copyPath, const net::ProgressSink& progress = {});
int AlertEngine_HTTP(const std::string& copyPath, const net::ProgressSink& progress = {});

}  // namespace twrv::engine
