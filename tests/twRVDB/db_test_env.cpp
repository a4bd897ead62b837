/*
 * Builds the surroundings the database tests run in: a temporary root, an ODBC configuration and a
 * PostgreSQL server. OdbcConfig and PgServer leave the work to shell scripts, which Script locates
 * and Run executes, and take exit code 0 as success. TempRoot and OdbcConfig publish their folders
 * through environment variables, which the whole process shares, so a later object redirects
 * everything that reads them afterwards. The root must exist before the configuration that is
 * placed inside it.
 */
#include "db_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace twrv::dbtest {

// Waits for the program to end. argv[0] must be a path, because posix_spawn does not search PATH.
// The result -1 covers both a program that could not be started and one ended by a signal.
int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the child from being left unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Script(const std::string& name) {
    // TWRV_SOURCE_DIR when the runner sets it, else the tree this was built from.
    const char* src = std::getenv("TWRV_SOURCE_DIR");
    return std::string(src && *src ? src : TWRV_DB_SOURCE_DIR) + "/scripts/db/" + name;
}

// A file that is missing or cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempRoot::TempRoot() {
    std::string tmpl = "/tmp/twrv-db-XXXXXX";
    // mkdtemp replaces the X characters in place. If it fails, path_ stays empty and the
    // destructor removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
    setenv("TWRV_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

OdbcConfig::OdbcConfig(const std::string& root) : dir_(root + "/odbc") {
    ok_ = Run({"/bin/bash", Script("write_odbc_config.sh"), "drivers", dir_}) == 0;
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", UserIni().c_str(), 1);
}

bool OdbcConfig::AddDsn(const std::string& name, const std::string& driver,
                        const std::vector<std::string>& keyValues) {
    std::vector<std::string> argv = {"/bin/bash", Script("write_odbc_config.sh"), "dsn", dir_,
                                     name, driver};
    argv.insert(argv.end(), keyValues.begin(), keyValues.end());
    return Run(argv) == 0;
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool PgServer::Available() {
    // When PG_BIN is set it alone decides, and the installed versions are not searched.
    if (const char* bin = std::getenv("PG_BIN")) return access((std::string(bin) + "/initdb").c_str(), X_OK) == 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (access((e.path() / "bin/initdb").c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool PgServer::Start(const std::string& dir) {
    dir_ = dir;
    // A port can be taken between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
        port_ = FreeLoopbackPort();
        std::error_code ec;
        // Every attempt begins without the files of a failed one. Whatever the caller had in dir
        // is deleted.
        std::filesystem::remove_all(dir_, ec);
        running_ = Run({"/bin/bash", Script("pg_test_server.sh"), "start", dir_,
                        std::to_string(port_), std::to_string(getpid())}) == 0;
    }
    if (running_) {
        password_ = ReadFile(dir_ + "/password");
        // The line ending in the password file is not part of the password.
        while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r'))
            password_.pop_back();
    }
    return running_;
}

void PgServer::Stop() {
    // Tests dir_ and not running_, so the stop script also runs after a failed Start. Clearing
    // dir_ makes a second call, such as the destructor's, do nothing.
    if (dir_.empty()) return;
    Run({"/bin/bash", Script("pg_test_server.sh"), "stop", dir_});
    running_ = false;
    dir_.clear();
}

}  // namespace twrv::dbtest
