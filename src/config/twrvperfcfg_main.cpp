// twRVPerfCfg: the configuration utility of the monitor.
#include "config/app.h"

wxIMPLEMENT_APP(twrv::config::CConfigUtilityApp);
