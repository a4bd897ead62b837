// The system libraries opened on first use (unixODBC, PAM, libcrypt), run
// with a library path whose copies of them are broken files: each use that
// needs one fails with its clear reason and one log line, nothing crashes,
// and nothing was mapped before the first use. ctest sets LD_LIBRARY_PATH
// to the broken copies (CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "twRVDB/twRVDB.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/supervisor_password.h"
#include "web/permissions.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The order of the steps matters: the memory map is read before any library is used, and the log
// is counted only after all the uses.
TEST(LibrariesMissing, EachUseFailsWithItsReasonAndOneLogLine) {
    char name[] = "/tmp/twrv_libs_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    setenv("TWRV_ROOT", dir.c_str(), 1);
    const std::string log = dir + "/test.log";
    twRVLog_SetLevel(5);
    // The counts at the end read this file, so the test stops here if the log cannot be sent to
    // it.
    ASSERT_NE(twRVLog_SetFile(log.c_str()), 0);

    // A snapshot from before the first use. The libcrypt check further down reads this same text,
    // so it still speaks of the time before any call.
    const std::string maps = ReadFile("/proc/self/maps");
    for (const char* lib : {TWRV_ODBC_SONAME, TWRV_PAM_SONAME})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped before its first use";

    // The text stops at the open parenthesis, so the checks do not depend on the detail that
    // follows it.
    const std::string odbc = std::string("unixODBC is not available: the system library ") +
                             TWRV_ODBC_SONAME + " could not be loaded (";
    // Two rounds of two calls make four failed uses of unixODBC. Each must return the full reason,
    // also when the library is already known to be missing, yet the log may hold it only once.
    for (int round = 0; round < 2; ++round) {
        twRVDB_Connection conn;
        twRVDB_Info info;
        std::string error;
        EXPECT_EQ(twRVDB_Connect(&conn, "AlertDB", "", "", 1, &info, &error),
                  TWRVDB_CONNECT_FAILED);
        EXPECT_NE(error.find("Data source \"AlertDB\": " + odbc), std::string::npos) << error;
        std::vector<twRVDB_DataSource> sources;
        // Cleared so that the text from the failed connection cannot satisfy the check on the list
        // call.
        error.clear();
        EXPECT_EQ(twRVDB_ListDataSources(TWRVDB_SYSTEM, &sources, &error),
                  TWRVDB_INSTALLER_FAILED);
        EXPECT_NE(error.find(odbc), std::string::npos) << error;
    }

    twrv::web::AccountToken token;
    EXPECT_EQ(twrv::web::LogonToUserAndLoadProfile(1, 0, ".", "twrv-no-such-account", "secret",
                                                   nullptr, token, 0),
              0);
    EXPECT_FALSE(token.valid);

#ifndef TWRV_CRYPT_LINKED  // the sanitized build links libcrypt
    EXPECT_EQ(maps.find(TWRV_CRYPT_SONAME), std::string::npos);
    // Without the library no password matches, and hashing gives an empty string instead of a
    // hash.
    EXPECT_FALSE(twrv::reg::VerifySupervisorPassword("secret", "$6$salt$hash"));
    EXPECT_TRUE(twrv::reg::HashSupervisorPassword("secret").empty());
#endif

    const std::string text = ReadFile(log);
    // One line for the four failed uses above; the error text went back to the caller each time.
    EXPECT_EQ(Count(text, odbc), 1u) << text;
    EXPECT_EQ(Count(text, std::string("PAM is not available: the system library ") +
                              TWRV_PAM_SONAME + " could not be loaded ("),
              1u)
        << text;
#ifndef TWRV_CRYPT_LINKED
    // Checking and hashing both needed libcrypt, and the two failures together leave one line.
    EXPECT_EQ(Count(text, std::string("Passwords cannot be checked: the system library ") +
                              TWRV_CRYPT_SONAME + " could not be loaded ("),
              1u)
        << text;
#endif
    // The logon and the password calls were all given this word, so its absence shows that none of
    // them logged the password.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
