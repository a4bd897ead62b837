/*
 * Creates a unique directory under /tmp, has a shell script fill it with certificate files, and
 * deletes the tree with the object. SharedTestPki keeps one instance for the process.
 */
#include "test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace twrv::testing {

TestPki::~TestPki() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool TestPki::Make(std::string* why) {
    std::vector<char> tmpl = {'/', 't', 'm', 'p', '/', 't', 'w', 'r', 'v', '-', 'p',
                              'k', 'i', '-', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    if (!mkdtemp(tmpl.data())) {
        *why = "mkdtemp failed";
        return false;
    }
    dir_ = tmpl.data();
    const std::string cmd = std::string("/bin/sh '") + TWRV_PKI_SCRIPT + "' '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        *why = "make_test_pki.sh failed (is openssl installed?)";
        return false;
    }
    return true;
}

const TestPki& SharedTestPki(std::string* error) {
    static TestPki pki;
    static std::string why;
    // Make runs once, on the first call; later calls repeat its outcome, so a failure is not
    // retried.
    static const bool made = pki.Make(&why);
    *error = made ? std::string() : why;
    return pki;
}

}  // namespace twrv::testing
