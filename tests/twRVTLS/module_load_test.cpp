// The TLS module loaded on first use: a missing, broken or unsafe module is
// one log line and a clear failure of every TLS call, never a crash; a good
// one in a directory only its owner may write loads. One process per case
// (the module is loaded, or given up, once per process).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "twRVLog/twRVLog.h"
#include "twRVTLS/tls_loader.h"
#include "twRVTLS/twRVTLS.h"

namespace {

namespace fs = std::filesystem;
using twrv::tls::Context;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

class ModuleLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/twrv_tlsmod_XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        log_ = dir_ + "/twRVPerf.log";
        twRVLog_SetLevel(5);
        ASSERT_NE(twRVLog_SetFile(log_.c_str()), 0);
        fs::create_directories(dir_ + "/lib/twrv");
        module_ = dir_ + "/lib/twrv/twrv-tls.so";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_ + "/lib/twrv", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    // A client and a server context are refused with the reason; one log line.
    void ExpectUnavailable(const std::string& reasonPart) {
        twrv::tls::SetModulePathForTests(module_);
        for (int round = 0; round < 2; ++round) {
            std::shared_ptr<Context> ctx;
            std::string detail;
            EXPECT_EQ(Context::Client({}, &ctx, &detail), twrv::tls::kSetupFailed);
            EXPECT_EQ(ctx, nullptr);
            EXPECT_NE(detail.find("TLS is not available: the TLS module " + module_ +
                                  " could not be loaded ("),
                      std::string::npos)
                << detail;
            EXPECT_NE(detail.find(reasonPart), std::string::npos) << detail;
            detail.clear();
            EXPECT_EQ(Context::Server({"cert.pem", "key.pem"}, &ctx, &detail),
                      twrv::tls::kSetupFailed);
            EXPECT_NE(detail.find(reasonPart), std::string::npos) << detail;
        }
        EXPECT_FALSE(twrv::tls::ModuleLoaded());
        const std::string log = ReadFile(log_);
        EXPECT_EQ(Count(log, "TLS is not available: the TLS module"), 1u) << log;
        EXPECT_NE(log.find("fail until the module is installed and the monitor restarted"),
                  std::string::npos)
            << log;
    }

    std::string dir_, log_, module_;
};

TEST_F(ModuleLoadTest, MissingModule) { ExpectUnavailable("No such file or directory"); }

TEST_F(ModuleLoadTest, ModuleThatIsNoLibrary) {
    std::ofstream(module_) << "not a shared object\n";
    ::chmod(module_.c_str(), 0755);
    ExpectUnavailable("twrv-tls.so");  // dlerror names the file it could not map
}

TEST_F(ModuleLoadTest, ModuleOthersMayWriteIsNotLoaded) {
    fs::copy_file(TWRV_TLS_MODULE, module_);
    ::chmod(module_.c_str(), 0757);
    ExpectUnavailable("the file may be written by other users");
}

TEST_F(ModuleLoadTest, ModuleInADirectoryOthersMayWriteIsNotLoaded) {
    fs::copy_file(TWRV_TLS_MODULE, module_);
    ::chmod((dir_ + "/lib/twrv").c_str(), 0777);
    ExpectUnavailable("the directory " + dir_ + "/lib/twrv may be written by other users");
}

TEST_F(ModuleLoadTest, GoodModuleLoadsOnFirstUse) {
    fs::copy_file(TWRV_TLS_MODULE, module_);
    twrv::tls::SetModulePathForTests(module_);
    EXPECT_FALSE(twrv::tls::ModuleLoaded());
    std::shared_ptr<Context> ctx;
    std::string detail;
    ASSERT_EQ(Context::Client({}, &ctx, &detail), 0) << detail;
    EXPECT_TRUE(ctx->VerifiesPeer());
    EXPECT_TRUE(twrv::tls::ModuleLoaded());
    // The module's own checks still answer: a CA file that is not there.
    EXPECT_EQ(Context::Client({true, dir_ + "/none.pem"}, &ctx, &detail), twrv::tls::kSetupFailed);
    EXPECT_NE(detail.find("none.pem"), std::string::npos) << detail;
    EXPECT_EQ(ReadFile(log_).find("TLS is not available"), std::string::npos);
}

TEST(ModulePath, BesideTheProgramsDirectory) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(twrv::tls::ModulePath(),
              (self.parent_path().parent_path() / "lib/twrv/twrv-tls.so").string());
}

}  // namespace
