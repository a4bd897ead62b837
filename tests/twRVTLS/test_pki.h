// A throw-away CA and server certificates for the TLS tests (made by
// make_test_pki.sh with openssl in a temporary directory, removed again).
#pragma once

#include <string>

namespace twrv::testing {

class TestPki {
public:
    TestPki() = default;
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // Makes the files; false (with a reason) on failure.
    bool Make(std::string* why);
    // A file of the set: "ca.pem", "good.pem", "good.key" (EC), "rsa.pem",
    // "rsa.key" (the same names, RSA), "other.pem", "other.key", "self.pem",
    // "self.key", "expired.pem", "expired.key".
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The PKI of the whole test binary, made on first use and removed when the
// binary ends; *error (empty when it was made) says why it could not be.
const TestPki& SharedTestPki(std::string* error);

}  // namespace twrv::testing
