// The operating-system texts of this machine: the "OS name" and the
// "service pack" of a parameter record (placemarkers <$$OSNAME> and
// <$$SERVICEPACK>, the fixed e-mail layout, the alert data file) and the
// operating-system text of a console registration.
//
// On Linux the OS name is PRETTY_NAME of os-release(5) ("/etc/os-release",
// then "/usr/lib/os-release"), "N/A" when neither file names one; the
// service pack is the kernel release of uname(2), "[None]" when empty. Every
// channel (mail, network messages, data file, engine) uses the same texts.
//
// The files and uname are reached through SystemInfoSource so that tests can
// hand in their own texts; nothing is cached, so a source installed by a
// test takes effect at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace twrv::platform {

// Longest OS name or service pack text a parameter record holds.
inline constexpr size_t kSystemTextMax = 255;

// What the texts are built from.
class SystemInfoSource {
public:
    virtual ~SystemInfoSource() = default;
    // Content of the first os-release file that can be read, or nullopt.
    virtual std::optional<std::string> OsReleaseText() = 0;
    // The kernel release ("6.1.0-18-amd64"), "" when unknown.
    virtual std::string KernelRelease() = 0;
};

// Installs a source (nullptr restores the machine's own). Tests install
// before they start threads.
void SetSystemInfoSource(std::shared_ptr<SystemInfoSource> source);

// The PRETTY_NAME value of an os-release text, unquoted and unescaped as
// os-release(5) describes (shell-style double or single quotes); "" when the
// text has none.
std::string PrettyNameFromOsRelease(std::string_view text);

// OS name: PRETTY_NAME, or "N/A"; at most kSystemTextMax characters.
std::string OsNameText();
// Service pack: the kernel release, or "[None]"; at most kSystemTextMax
// characters.
std::string ServicePackText();

}  // namespace twrv::platform
