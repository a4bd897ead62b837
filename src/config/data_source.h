// The data-source dialog without its widgets: a system data source of this
// machine written through the ODBC installer API (the database library's
// writer), and a connection test through the database library.
#pragma once

#include <string>
#include <vector>

#include "config/cfg_prompt.h"

namespace twrv::config {

struct DataSourceForm {
    std::string driver;     // an installed driver ("SQLite3", "PostgreSQL Unicode", ...)
    std::string name;       // the data-source name
    std::string database;   // a file for SQLite, the database name for a server
    std::string server;     // server drivers only
    std::string port;       // server drivers only, "" for the driver's default
    std::string userId, password;  // for the connection test only, never stored here
};

// The drivers of the driver manager's configuration.
std::vector<std::string> InstalledDrivers();
// True for the SQLite drivers, whose data source is a file.
bool IsFileDriver(const std::string& driver);

// Checks the form (required name, driver and database; a port of digits);
// false with the message shown and the focus on the field.
bool ValidateDataSource(const DataSourceForm& form, Prompter& prompter);
// Writes the system data source; "" on success, else the installer's text.
std::string CreateDataSource(const DataSourceForm& form);
// How long "Test connection" waits for the database to take the logon.
inline constexpr int kTestConnectionSeconds = 5;

// Connects with the form's values and logon (nothing is written), within
// kTestConnectionSeconds: "" when it connected, else the driver's message.
std::string TestDataSource(const DataSourceForm& form);

}  // namespace twrv::config
