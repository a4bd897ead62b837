// Test scaffolding for the database library: a temporary instance root, an
// ODBC configuration of its own (ODBCSYSINI/ODBCINI inside the root), and a
// throw-away PostgreSQL server on a free loopback port. The shell helpers in
// scripts/db do the work, so tests, benchmarks and manual runs share them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace twrv::dbtest {

// Runs a program with arguments (no shell); returns its exit code, or -1.
int Run(const std::vector<std::string>& argv);

// Path of a helper script in scripts/db of the source tree.
std::string Script(const std::string& name);

// A fresh mkdtemp folder set as TWRV_ROOT, removed with everything in it.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An ODBC configuration folder under a root: odbcinst.ini with the installed
// drivers, an empty odbc.ini, and ODBCSYSINI/ODBCINI pointing at them. Set it
// up before the first ODBC call of the process.
class OdbcConfig {
public:
    explicit OdbcConfig(const std::string& root);
    bool Ok() const { return ok_; }
    const std::string& Dir() const { return dir_; }
    std::string SystemIni() const { return dir_ + "/odbc.ini"; }
    std::string UserIni() const { return dir_ + "/user-odbc.ini"; }
    bool AddDsn(const std::string& name, const std::string& driver,
                const std::vector<std::string>& keyValues);

private:
    std::string dir_;
    bool ok_ = false;
};

// A loopback TCP port that nothing listens on at the moment of the call.
int FreeLoopbackPort();

// A PostgreSQL server under dir, on 127.0.0.1:port, logon "twrv" with a
// random password, database "alerts". Stopped by Stop() or the destructor;
// a guardian stops it when the test process dies first.
class PgServer {
public:
    static bool Available();  // initdb and pg_ctl are installed
    PgServer() = default;
    ~PgServer() { Stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool Start(const std::string& dir);
    void Stop();
    int Port() const { return port_; }
    const std::string& Password() const { return password_; }

private:
    std::string dir_;
    int port_ = 0;
    std::string password_;
    bool running_ = false;
};

std::string ReadFile(const std::string& path);

}  // namespace twrv::dbtest
