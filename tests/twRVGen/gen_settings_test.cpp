// The sources are read from the store; missing values keep their defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "twRVGen/twRVGen.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"

namespace {

TEST(GenSettings, StoreValuesOverrideDefaults) {
    char tmpl[] = "/tmp/twrv-gen-set-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable array and
    // root is copied afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    setenv("TWRV_ROOT", root.c_str(), 1);
    twrv::log::SetSyslogEnabled(false);
    twRVGen_SetSources(GenSources{});
    const std::string key = std::string(kProductKey) + "\\" + kGenSettingsSubKey;
    ASSERT_EQ(twRVREG_WriteText(key.c_str(), kGenProcRootValue, "/srv/fakeproc"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(key.c_str(), kGenAuthLogValue, "/var/log/secure"), kRegOk);
    // Two values are stored and two are not, so one load shows both the override and the default.
    const GenSources s = twRVGen_LoadSettings();
    EXPECT_EQ(s.procRoot, "/srv/fakeproc");
    EXPECT_EQ(s.authLogFile, "/var/log/secure");
    EXPECT_EQ(s.failedLogonFile, "/var/log/btmp");
    EXPECT_EQ(s.kernelLogFile, "/dev/kmsg");
    // Loading also puts the sources in force, which is why the defaults are set again below.
    EXPECT_EQ(twRVGen_GetSources().procRoot, "/srv/fakeproc");
    twRVGen_SetSources(GenSources{});
    std::filesystem::remove_all(root);
}

}  // namespace
