// The web server's port and session time-out as they are read: values out
// of range are clamped or replaced, each with a line naming the value.
#include <gtest/gtest.h>

#include "web/web_settings.h"
#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::WebFixture;
using testing::WriteText;

class WebSettingsTest : public WebFixture {
protected:
    // The log written since the last call.
    std::string NewLog() {
        const std::string all = LogText();
        const std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    size_t seen_ = 0;
};

TEST_F(WebSettingsTest, PortFromTheIniFile) {
    const std::string ini = root_ + "/home/twRVWebServer.ini";
    struct Case {
        const char* content;  // nullptr: no file
        long port;
        const char* logged;   // "" nothing
    } cases[] = {
        {"[RavelinPerformance]\nPort=8080\n", 8080, ""},
        {"[RavelinPerformance]\nPort= 81 \n", 81, ""},
        {"", 80, ""},
        {"[RavelinPerformance]\nPort=0\n", 80, ""},
        {"[RavelinPerformance]\nPort=abc\n", 80, "The Port value \"abc\" in "},
        {"[RavelinPerformance]\nPort=70000\n", 80, "The Port value \"70000\" in "},
        {"[RavelinPerformance]\nPort=-5\n", 80, "The Port value \"-5\" in "},
        {"[RavelinPerformance]\nPort=80x\n", 80, "The Port value \"80x\" in "},
        {nullptr, 80, "The web server settings file "},
    };
    for (const Case& c : cases) {
        ::unlink(ini.c_str());
        if (c.content) WriteText(ini, c.content);
        NewLog();
        EXPECT_EQ(ReadWebServerPort(root_ + "/home"), c.port) << (c.content ? c.content : "none");
        const std::string log = NewLog();
        if (*c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_NE(log.find("The web server listens on port 80"), std::string::npos) << log;
            EXPECT_NE(log.find(" 2 twRVWebSvr EmbeddedWebServer: "), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "") << (c.content ? c.content : "none");
        }
    }
    EXPECT_EQ(ReadWebServerPort(""), 80);
    EXPECT_NE(NewLog().find("The Home directory is not set"), std::string::npos);
}

TEST_F(WebSettingsTest, SessionTimeoutIsClampedToADay) {
    struct Case {
        long stored;  // -1: missing
        long minutes;
        const char* logged;
    } cases[] = {
        {-1, 5, ""},
        {30, 30, ""},
        {1440, 1440, ""},
        {0, 1, "The setting WebSessionTimeout 0 is outside 1 to 1440 minutes"},
        {1441, 1440, "The setting WebSessionTimeout 1441 is outside 1 to 1440 minutes"},
        {4294967295L, 1440, "The setting WebSessionTimeout 4294967295 is outside 1 to 1440"},
    };
    for (const Case& c : cases) {
        testing::DeleteSetting(kProductKey, "WebSessionTimeout");
        if (c.stored >= 0) SetNumber("WebSessionTimeout", c.stored);
        NewLog();
        EXPECT_EQ(ReadWebSessionTimeout(), c.minutes) << c.stored;
        const std::string log = NewLog();
        if (*c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else EXPECT_EQ(log, "") << c.stored;
    }
}

// The web server thread uses what was read.
TEST_F(WebSettingsTest, TheServerKeepsItsSessionsForTheClampedTime) {
    SetNumber("WebSessionLogon", 3);
    SetNumber("WebSessionTimeout", 4294967295L);
    StartServer();
    ASSERT_TRUE(WebServerListening());
    EXPECT_EQ(WebSessionTimeoutMinutes(), kMaxWebSessionTimeout);
}

}  // namespace
}  // namespace twrv::web
