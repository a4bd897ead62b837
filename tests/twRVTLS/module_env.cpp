// For the TLS tests built over the loader (tls_loader.h) instead of the
// layer linked with OpenSSL: the module of this build tree is loaded, and
// neither it nor OpenSSL is in the process before the first TLS call.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "twRVTLS/tls_loader.h"

namespace {

std::string Maps() {
    std::ifstream in("/proc/self/maps");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string maps = Maps();
        EXPECT_EQ(maps.find("libssl"), std::string::npos) << "OpenSSL is loaded at start";
        EXPECT_EQ(maps.find("libcrypto"), std::string::npos) << "OpenSSL is loaded at start";
        EXPECT_FALSE(twrv::tls::ModuleLoaded());
        twrv::tls::SetModulePathForTests(TWRV_TLS_MODULE);
    }
    void TearDown() override {
        // Every binary built this way runs TLS calls: the module did load.
        EXPECT_TRUE(twrv::tls::ModuleLoaded());
        EXPECT_NE(Maps().find("libssl"), std::string::npos);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

}  // namespace
