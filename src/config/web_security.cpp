// The Web Security dialog's checks and its address list, and the address
// dialog's checks.
#include "config/web_security.h"

#include <algorithm>

#include "config/settings_page.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/supervisor_password.h"

namespace twrv::config {

namespace {

constexpr const char* kWrongPassword = "The password entered is incorrect ...";
constexpr const char* kMismatch =
    "The new password and it's confirmation do not match. Please re-enter these passwords ...";
constexpr const char* kNoPasswordQuestion =
    "Selecting no password means that no authentication will be performed before a Ravelin "
    "Monitor web report is displayed ...\n\nAre you sure you want to continue with no password "
    "verification ...?";
constexpr const char* kNoPasswordCaption = "Confirm No Password";
constexpr const char* kEnterNew = "Please enter and confirm your new password ...";
constexpr const char* kRemoveQuestion = "Are you sure you want to delete this entry ...?";
constexpr const char* kBadAddress = "The IP Address contains an invalid character/digit ...";
constexpr const char* kDuplicate = "The value entered already exists in the list ...";
constexpr const char* kMustEnter = "You must enter a valid ";

// Overwrites a typed secret before its memory is given back.
void Wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

}  // namespace

void WebSecurityDlgModel::Init(const std::string& hash, long mode, long timeout,
                               const std::vector<std::string>& pageList) {
    storedHash = hash;
    logonMode = mode;
    selectedMode = (mode == kLogonAlways || mode == kLogonNonReadOnly) ? mode : kLogonNever;
    sessionTimeout = timeout;
    timeoutText = std::to_string(timeout);
    Wipe(currentPassword);
    addresses = pageList;
    std::sort(addresses.begin(), addresses.end());
    selectedAddress = addresses.empty() ? -1 : 0;
    changed = false;
}

bool WebSecurityDlgModel::OnOK(Prompter& prompter) {
    long timeout = 0;
    if (!ParseNumberBox(timeoutText, timeout)) {
        prompter.Message("Please enter an integer.", "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::SessionTimeout);
        return false;
    }
    // The current password must match the stored hash; with none stored
    // (or logon mode "Never") nothing may be typed there.
    const bool currentTyped = !currentPassword.empty();
    bool currentOk;
    if (logonMode == kLogonNever && currentTyped)
        currentOk = false;
    else if (storedHash.empty())
        currentOk = !currentTyped;
    else
        currentOk = reg::VerifySupervisorPassword(currentPassword, storedHash);
    if (!currentOk) {
        prompter.Message(kWrongPassword, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::CurrentPassword);
        return false;
    }
    if (!newPassword.empty() && newPassword != confirmPassword) {
        prompter.Message(kMismatch, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::ConfirmPassword);
        return false;
    }
    if (selectedMode == kLogonNever) {
        if (prompter.Message(kNoPasswordQuestion, kNoPasswordCaption, Icon::Question,
                             Buttons::YesNo) != Answer::Yes)
            return false;
        logonMode = kLogonNever;
    } else if (currentTyped || !newPassword.empty()) {
        logonMode = selectedMode;
    } else {
        prompter.Message(kEnterNew, "", Icon::None, Buttons::Ok);
        prompter.FocusAndSelect(Field::NewPassword);
        return false;
    }
    sessionTimeout = timeout;
    newHash.clear();
    if (!newPassword.empty()) {
        newHash = reg::HashSupervisorPassword(newPassword);
        if (newHash.empty()) {
            prompter.Message("The new password could not be stored ...", "", Icon::Error,
                             Buttons::Ok);
            prompter.FocusAndSelect(Field::NewPassword);
            return false;
        }
    }
    Wipe(currentPassword);
    Wipe(newPassword);
    Wipe(confirmPassword);
    return true;
}

void WebSecurityDlgModel::AddAddress(const std::string& address) {
    const auto at = std::upper_bound(addresses.begin(), addresses.end(), address);
    const auto inserted = addresses.insert(at, address);
    selectedAddress = static_cast<int>(inserted - addresses.begin());
    changed = true;
}

void WebSecurityDlgModel::ReplaceSelected(const std::string& address) {
    if (selectedAddress < 0 || selectedAddress >= static_cast<int>(addresses.size())) return;
    addresses[static_cast<size_t>(selectedAddress)] = address;
    changed = true;
}

void WebSecurityDlgModel::RemoveSelected(Prompter& prompter) {
    if (selectedAddress < 0 || selectedAddress >= static_cast<int>(addresses.size())) return;
    if (prompter.Message(kRemoveQuestion, "", Icon::Question, Buttons::YesNo) != Answer::Yes)
        return;
    addresses.erase(addresses.begin() + selectedAddress);
    if (selectedAddress >= static_cast<int>(addresses.size()))
        selectedAddress = static_cast<int>(addresses.size()) - 1;
    changed = true;
}

bool ValidAddressEntry(const std::string& address) {
    if (address.empty() || address.back() == '.' || address.front() == '.') return false;
    int groups = 0;
    size_t pos = 0;
    while (pos <= address.size()) {
        size_t end = address.find('.', pos);
        if (end == std::string::npos) end = address.size();
        const std::string g = address.substr(pos, end - pos);
        if (g.empty() || g.size() > 3 || g.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(g) > 255 || ++groups > 4)
            return false;
        pos = end + 1;
    }
    return true;
}

int twRVUTL_ValidateEntry(const std::string& text, Field field, const std::string& fieldName,
                          Prompter& prompter) {
    if (text.find_first_not_of(' ') != std::string::npos) return 1;
    prompter.FocusAndSelect(field);
    twRVLog_Write(2, 1, nullptr, kUtlModule, "twRVUTL_ValidateEntry", "ss", kMustEnter,
                  fieldName);
    return 0;
}

bool AddAddressOK(const std::string& address, const std::string& original,
                  const std::vector<std::string>& callerList, Prompter& prompter) {
    if (!twRVUTL_ValidateEntry(address, Field::Address, "IP-Address", prompter)) return false;
    if (!ValidAddressEntry(address)) {
        prompter.Message(kBadAddress, "", Icon::Warning, Buttons::Ok);
        prompter.FocusAndSelect(Field::Address);
        return false;
    }
    if (address != original &&
        std::find(callerList.begin(), callerList.end(), address) != callerList.end()) {
        prompter.FocusAndSelect(Field::Address);
        twRVLog_Write(2, 1, nullptr, kAppTitle, "ConfigKeyword", "s", kDuplicate);
        return false;
    }
    return true;
}

void TakeWebSecurityResult(const WebSecurityDlgModel& dlg, SettingsValues& page,
                           bool& pageModified) {
    page.sessionTimeout = dlg.sessionTimeout;
    page.logonMode = dlg.logonMode;
    if (!dlg.newHash.empty()) page.passwordHash = dlg.newHash;
    if (dlg.logonMode == kLogonNever) page.passwordHash.clear();
    page.addresses = dlg.addresses;
    if (dlg.changed) pageModified = true;
}

}  // namespace twrv::config
