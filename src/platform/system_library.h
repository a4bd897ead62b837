// A system library opened by its soname when a feature first needs it,
// instead of being linked: the monitor does not map PAM, libcrypt or
// unixODBC while no logon, password check or database uses them (about
// 370 kB of an idle monitor's resident memory). The library is the one the
// dynamic linker would have bound at start (its soname, resolved the same
// way); its symbols are the ones direct linking would have bound, so an
// interposer preloaded for tests (pam_wrapper) still takes the calls.
#pragma once

#include <optional>
#include <string>

namespace twrv::platform {

class SystemLibrary {
public:
    explicit SystemLibrary(const char* soname) : soname_(soname) {}
    // The handle is kept: a library once opened stays for the process.
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    // Opens the library; false with the loader's reason in *why.
    bool Open(std::string* why);
    // Sets fn to the function name; false with the reason in *why.
    template <typename F>
    bool Bind(const char* name, F& fn, std::string* why) {
        fn = reinterpret_cast<F>(Symbol(name, why));
        return fn != nullptr;
    }
    const char* Soname() const { return soname_; }

private:
    void* Symbol(const char* name, std::string* why);
    const char* soname_;
    void* handle_ = nullptr;
};

// The table Calls of one library, bound once for the process by
// bind(library, calls, why); null after fail(why) was called (once) when the
// library or one of its symbols is missing. Each call site is its own table.
template <typename Calls, typename Bind, typename Fail>
const Calls* BindOnce(const char* soname, Bind bind, Fail fail) {
    static const std::optional<Calls> calls = [&]() -> std::optional<Calls> {
        static SystemLibrary library(soname);
        Calls c;
        std::string why;
        if (bind(library, c, why)) return c;
        fail(why);
        return std::nullopt;
    }();
    return calls ? &*calls : nullptr;
}

}  // namespace twrv::platform
