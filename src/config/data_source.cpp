// Writing and testing a data source.
#include "config/data_source.h"

#include <strings.h>

#include "config/web_security.h"
#include "twRVDB/twRVDB.h"

namespace twrv::config {

namespace {
constexpr const char* kBadCharacter =
    "The entry contains a character a data source cannot hold ...";
constexpr const char* kBadPort = "Please enter a valid port number for the database server ...";
}

std::vector<std::string> InstalledDrivers() {
    std::vector<std::string> drivers;
    std::string error;
    twRVDB_ListDrivers(&drivers, &error);
    return drivers;
}

bool IsFileDriver(const std::string& driver) { return strncasecmp(driver.c_str(), "SQLite", 6) == 0; }

bool ValidateDataSource(const DataSourceForm& form, Prompter& prompter) {
    if (!twRVUTL_ValidateEntry(form.name, Field::DsnName, "Data Source Name", prompter) ||
        !twRVUTL_ValidateEntry(form.driver, Field::DsnDriver, "Driver", prompter) ||
        !twRVUTL_ValidateEntry(form.database, Field::DsnDatabase, "Database", prompter))
        return false;
    for (const auto& [text, field] : {std::pair{&form.driver, Field::DsnDriver},
                                      {&form.database, Field::DsnDatabase},
                                      {&form.server, Field::DsnServer}})
        if (text->find_first_of(";{}\r\n") != std::string::npos) {
            prompter.Message(kBadCharacter, "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(field);
            return false;
        }
    if (!IsFileDriver(form.driver)) {
        if (!twRVUTL_ValidateEntry(form.server, Field::DsnServer, "Server", prompter))
            return false;
        const bool digits = form.port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || form.port.size() > 5 || (!form.port.empty() && std::stol(form.port) > 65535)) {
            prompter.Message(kBadPort, "", Icon::Warning, Buttons::Ok);
            prompter.FocusAndSelect(Field::DsnPort);
            return false;
        }
    }
    return true;
}

std::string CreateDataSource(const DataSourceForm& form) {
    twRVDB_DataSourceSpec spec;
    spec.name = form.name;
    spec.driver = form.driver;
    if (IsFileDriver(form.driver)) {
        spec.attributes = {{"Database", form.database}};
    } else {
        spec.attributes = {{"Servername", form.server}, {"Database", form.database}};
        if (!form.port.empty()) spec.attributes.push_back({"Port", form.port});
    }
    std::string error;
    if (twRVDB_WriteDataSource(spec, TWRVDB_SYSTEM, &error) != 0)
        return error.empty() ? "The data source could not be written." : error;
    return "";
}

std::string TestDataSource(const DataSourceForm& form) {
    // A connection string of the form's values, so that nothing is written
    // before OK; the check keeps ";", "{" and "}" out of them.
    std::string cs = "DRIVER={" + form.driver + "};Database=" + form.database;
    if (!IsFileDriver(form.driver)) {
        cs += ";Servername=" + form.server;
        if (!form.port.empty()) cs += ";Port=" + form.port;
    }
    // The logon goes into the string plain: psqlODBC reads a braced UID or
    // PWD with its braces. A value holding ";" is the one that needs them.
    auto value = [](const std::string& v) { return v.find(';') == std::string::npos ? v : "{" + v + "}"; };
    if (!form.userId.empty()) cs += ";UID=" + value(form.userId);
    if (!form.password.empty()) cs += ";PWD=" + value(form.password);
    twRVDB_Connection conn;
    twRVDB_Info info;
    std::string error;
    if (twRVDB_ConnectWithin(&conn, cs, "", "", 1, &info, &error, kTestConnectionSeconds) != 0) {
        if (error.empty()) return "The connection failed.";
        // A driver that echoes the connection string must not show the password.
        for (size_t at; !form.password.empty() && (at = error.find(form.password)) != std::string::npos;)
            error.replace(at, form.password.size(), "********");
        return error;
    }
    twRVDB_Disconnect(&conn, 0, 0, 0);
    return "";
}

}  // namespace twrv::config
