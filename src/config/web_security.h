// The Web Security and address dialogs without their widgets.
//
// The supervisor password is never kept or stored as typed: the dialog
// checks the current password against the stored salted hash, and a new
// password leaves the dialog only as a new hash.
#pragma once

#include <string>
#include <vector>

#include "config/cfg_prompt.h"

namespace twrv::config {

inline constexpr long kLogonAlways = 1;
inline constexpr long kLogonNonReadOnly = 2;
inline constexpr long kLogonNever = 3;

// CWebSecurityDlg's members.
struct WebSecurityDlgModel {
    // Given by the page.
    std::string storedHash;
    long logonMode = kLogonAlways;    // stored mode; the radio buttons below
    long sessionTimeout = 5;
    std::vector<std::string> addresses;  // the dialog's sorted list

    // The controls.
    std::string currentPassword, newPassword, confirmPassword;
    long selectedMode = kLogonAlways;    // 1, 2 or 3 (radio buttons)
    std::string timeoutText;
    int selectedAddress = -1;
    bool changed = false;

    // Result of OK: the new hash ("" with no new password).
    std::string newHash;

    // Initialisation from the page's members.
    void Init(const std::string& hash, long mode, long timeout,
              const std::vector<std::string>& pageList);
    // OK: true when the dialog may close; the typed passwords are wiped
    // either way once they are no longer needed.
    bool OnOK(Prompter& prompter);

    // The address list buttons. Add and Edit take the address the address
    // dialog returned; Remove asks first.
    void AddAddress(const std::string& address);
    void ReplaceSelected(const std::string& address);
    void RemoveSelected(Prompter& prompter);
    bool EditEnabled() const { return !addresses.empty() && selectedAddress >= 0; }
};

// CAddAddressDlg's OK: the address as typed, its value when the dialog
// opened and the caller's list; true when it may close.
bool AddAddressOK(const std::string& address, const std::string& original,
                  const std::vector<std::string>& callerList, Prompter& prompter);

// The character check of an address entry, a whole or partial dotted
// address ("192.168.1.20", "192.168.1"): one to four dot-separated groups
// of decimal digits, each 0 to 255. The web server admits a client whose
// address begins with an entry, so nothing but digits and dots means
// anything there.
bool ValidAddressEntry(const std::string& address);

// twRVUTL_ValidateEntry: at least one character other than a blank; else
// reports "You must enter a valid " and the field name.
int twRVUTL_ValidateEntry(const std::string& text, Field field, const std::string& fieldName,
                          Prompter& prompter);

// What the page takes from the dialog on OK.
struct SettingsValues;
void TakeWebSecurityResult(const WebSecurityDlgModel& dlg, SettingsValues& page,
                           bool& pageModified);

}  // namespace twrv::config
