// The supervisor password command: the hash it stores is what a logon
// checks, and an empty password is refused without touching the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "web_test_env.h"

namespace twrv::web {
namespace {

using testing::WebFixture;
using reg::ReadSupervisorPasswordHash;
using reg::VerifySupervisorPassword;

class PasswdToolTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        // An installed instance: its store exists.
        const std::string store = platform::RegistryFilePath();
        if (!std::ifstream(store).good()) testing::WriteText(store, "REGEDIT4\n\n");
    }
    // Runs the tool with text on its standard input; its exit status.
    int RunTool(const std::string& input) {
        const std::string in = root_ + "/stdin.txt";
        testing::WriteText(in, input);
        const std::string cmd = std::string("TWRV_ROOT='") + root_ + "' '" + TWRV_PASSWD_TOOL +
                                "' < '" + in + "' 2> '" + root_ + "/stderr.txt'";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(PasswdToolTest, StoresAHashThatTheLogonAccepts) {
    ASSERT_EQ(RunTool("Tarn well!\n"), 0);
    std::string hash;
    ASSERT_EQ(ReadSupervisorPasswordHash(hash), 1);
    EXPECT_EQ(hash.rfind("$", 0), 0u);
    EXPECT_EQ(hash.find("Tarn well!"), std::string::npos);
    EXPECT_TRUE(VerifySupervisorPassword("Tarn well!", hash));
    EXPECT_EQ(testing::ReadText(platform::RegistryFilePath()).find("Tarn well!"), std::string::npos);

    std::string cookie;
    const testing::ServedForm form = testing::ServeLogonForm("127.0.0.1");
    EXPECT_EQ(WebLogon("hPassword=Tarn well!&btnLogon=x" + form.token, form.cookie, "127.0.0.1",
                       cookie, 1),
              1);
}

TEST_F(PasswdToolTest, EmptyPasswordIsRefused) {
    EXPECT_EQ(RunTool("\n"), 1);
    EXPECT_NE(testing::ReadText(root_ + "/stderr.txt").find("WebSessionLogon"), std::string::npos);
    EXPECT_EQ(RunTool(""), 1);
    std::string hash;
    ReadSupervisorPasswordHash(hash);
    EXPECT_EQ(hash, "");
}

// Pointed at no instance, or at one without its key, the tool names what is
// missing before it asks for a password, and creates nothing.
TEST_F(PasswdToolTest, MissingInstanceIsNamed) {
    const std::string store = platform::RegistryFilePath();
    const std::string key = platform::ScrambleKeyPath();
    ASSERT_EQ(std::rename(key.c_str(), (key + ".away").c_str()), 0);
    EXPECT_EQ(RunTool("Tarn well!\n"), 1);
    EXPECT_NE(testing::ReadText(root_ + "/stderr.txt")
                  .find("twrvpasswd: the scramble key " + key +
                        " does not exist (twrvreg keygen writes one)"),
              std::string::npos)
        << testing::ReadText(root_ + "/stderr.txt");
    ASSERT_EQ(std::rename((key + ".away").c_str(), key.c_str()), 0);
    ASSERT_EQ(std::rename(store.c_str(), (store + ".away").c_str()), 0);
    EXPECT_EQ(RunTool("Tarn well!\n"), 1);
    EXPECT_NE(testing::ReadText(root_ + "/stderr.txt")
                  .find("twrvpasswd: the settings store " + store + " does not exist (TWRV_ROOT is " +
                        root_),
              std::string::npos)
        << testing::ReadText(root_ + "/stderr.txt");
    EXPECT_FALSE(std::ifstream(store).good());
}

}  // namespace
}  // namespace twrv::web
