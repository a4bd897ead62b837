// The Settings page and the Web Security logic against a real store in a
// temporary instance root.
#include "config/settings_page.h"

#include "config/web_security.h"
#include "config_test_env.h"
#include "platform/ini.h"
#include "twRVREG/supervisor_password.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

// Tests how SettingsPage loads, checks and writes its values, and how the Web Security dialog and
// the address helpers check what was typed before the page takes it over. Load fills p.values from
// the store, OnKillActive checks the boxes and OnApply writes them, asking the ApplySheet whether
// Apply is enabled and how to restart the monitor. Messages arrive in two places, ui.shown for the
// scripted prompter and the fixture's displayed_, so each test looks where its message goes.
// restarts_ counts the restarts the page asked for.
class SettingsPageTest : public ConfigFixture {
protected:
    SettingsPage Loaded() {
        SettingsPage p;
        p.Load();
        return p;
    }
    // The restart callback only counts and reports success. It captures the test object, so a
    // sheet must not outlive the test.
    ApplySheet Sheet(bool applyEnabled = true) {
        ApplySheet s;
        s.createdPages = {SettingsPage::kIndex};
        s.applyEnabled = applyEnabled;
        s.restart = [this] { ++restarts_; return true; };
        return s;
    }
    // Replaces the file in the home directory that lists the installed monitors and their ports.
    // Leaving the page reads it to find port conflicts, and UpdatePortNo writes the new port into
    // it.
    void MonitorList(const std::string& text) { testing::WriteText(home_ + "/twRVWebServer.ini", text); }
    int restarts_ = 0;
};

TEST_F(SettingsPageTest, LoadShowsDefaultsForMissingAndWronglyTypedValues) {
    // Text where a number belongs is treated like a missing value, so the box shows the default of
    // 50.
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "MaxStoredMsgs", "lots"), kRegOk);
    // The stored format is one higher than the list index: 2 loads as index 1, and the apply test
    // writes index 1 back as 2.
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "DateFormat", 2), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "HTTPListenPortNo", 8123), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address1", "10.1"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address2", "192.168.0.7"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, "Address4", "not read: 3 is missing"), kRegOk);
    SettingsPage p = Loaded();
    EXPECT_EQ(p.values.maxStoredMsgs, "50");
    EXPECT_EQ(p.values.startupDelay, "0");
    EXPECT_EQ(p.values.dateFormatIndex, 1);
    EXPECT_EQ(p.values.listenPort, "8123");
    // storedPort remembers the port as loaded, so that leaving the page can notice a changed port
    // and put the old one back.
    EXPECT_EQ(p.storedPort, 8123);
    EXPECT_TRUE(p.values.consoleSupport);
    EXPECT_FALSE(p.values.webReports);
    EXPECT_EQ(p.values.logonMode, 1);
    EXPECT_EQ(p.values.sessionTimeout, 5);
    EXPECT_EQ(p.values.addresses, (std::vector<std::string>{"10.1", "192.168.0.7"}));
    EXPECT_FALSE(p.modified);
}

TEST_F(SettingsPageTest, LeavingThePageChecksEachBox) {
    // Two monitors are installed, one on 8080 and this one on 9090. Port 8080 is therefore a
    // conflict, while 9090 is this monitor's own and may stay.
    MonitorList("[Installed]\nOther=1\nRavelinPerformance=1\n[Other]\nPort=8080\n"
                "[RavelinPerformance]\nPort=9090\n");
    // Each refused row has one bad box, so focus and text show which check fired. 49 is just below
    // the lowest cache size and 50 just reaches it; 0 and 70000 lie outside the port range, which
    // ends at 65535; "1x" and the empty box are not integers.
    const struct {
        const char* delay;
        const char* cache;
        const char* port;
        bool ok;
        Field focus;
        const char* text;
    } cases[] = {
        {"0", "49", "9090", false, Field::MaxStoredMsgs, "The number of cached alerts must be 50 or more ..."},
        {"0", "50", "9090", true, Field::None, ""},
        {"0", "50", "0", false, Field::ListenPort, "Please enter a valid listen port number for the monitor to use ..."},
        {"0", "50", "70000", false, Field::ListenPort, "Please enter a valid listen port number for the monitor to use ..."},
        {"0", "50", "8080", false, Field::ListenPort, "The listen port entered is already being used by another Tarnwell Ravelin Monitor. Please select a different port for this monitor to use ..."},
        {"1x", "50", "9090", false, Field::StartupDelay, "Please enter an integer."},
        {"0", "", "9090", false, Field::MaxStoredMsgs, "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.delay) + " " + c.cache + " " + c.port);
        SettingsPage p;
        // Set by hand because Load is not called. With 9090 as the known port, the rows that keep
        // it raise no question about a new port, and a refused row gives exactly one message.
        p.storedPort = 9090;
        p.values.startupDelay = c.delay;
        p.values.maxStoredMsgs = c.cache;
        p.values.listenPort = c.port;
        ScriptPrompter ui;
        EXPECT_EQ(p.OnKillActive(ui), c.ok);
        if (c.ok) {
            EXPECT_TRUE(ui.shown.empty()) << ui.Texts();
        } else {
            ASSERT_EQ(ui.shown.size(), 1u);
            EXPECT_EQ(ui.shown[0].text, c.text);
            EXPECT_EQ(ui.shown[0].icon, Icon::Warning);
            EXPECT_EQ(ui.focus, std::vector<Field>{c.focus});
        }
    }
}

TEST_F(SettingsPageTest, ANewPortIsConfirmedOrPutBack) {
    SettingsPage p;
    p.storedPort = 9090;
    p.values.maxStoredMsgs = "50";
    p.values.listenPort = "9191";
    ScriptPrompter no;
    // Answering No keeps the user on the page, puts 9090 back into the box and moves the focus
    // there.
    no.answers = {Answer::No};
    EXPECT_FALSE(p.OnKillActive(no));
    ASSERT_EQ(no.shown.size(), 1u);
    EXPECT_EQ(no.shown[0].caption, "Update Monitor Listen Port");
    EXPECT_EQ(no.shown[0].icon, Icon::Question);
    EXPECT_EQ(p.values.listenPort, "9090");
    EXPECT_EQ(no.focus, std::vector<Field>{Field::ListenPort});

    // The refusal has put the old port back, so the new one is typed again. Yes lets the page be
    // left and moves storedPort on to 9191.
    p.values.listenPort = "9191";
    ScriptPrompter yes;
    yes.answers = {Answer::Yes};
    EXPECT_TRUE(p.OnKillActive(yes));
    EXPECT_EQ(p.storedPort, 9191);
}

TEST_F(SettingsPageTest, WithoutAHomeDirectoryThePortIsRefused) {
    // An empty Home counts as no home directory. Without it the list of monitors cannot be found,
    // so even a port that nobody uses is refused with 0.
    ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", ""), kRegOk);
    EXPECT_EQ(SettingsPage::CheckRVPorts(8080), 0);
    ASSERT_EQ(displayed_.size(), 1u);
    EXPECT_EQ(displayed_[0], "Warning: Unable to update Port Number. No Home Directory found.");
}

TEST_F(SettingsPageTest, HomeWithOrWithoutTrailingSeparatorUpdatesTheSameFile) {
    for (const std::string& home : {home_, home_ + "/"}) {
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", home.c_str()), kRegOk);
        // The list is written afresh with Port=1 in each round, so the second spelling of Home
        // cannot pass on what the first round wrote.
        MonitorList("[Installed]\nRavelinPerformance=1\n[RavelinPerformance]\nPort=1\n");
        SettingsPage p;
        p.values.listenPort = "8765";
        // The port is kept in two places, the monitor list and HTTPListenPortNo in the store. Both
        // are read back here because they have to agree.
        p.UpdatePortNo();
        EXPECT_EQ(platform::ini::GetInt(home_ + "/twRVWebServer.ini", "RavelinPerformance",
                                        "Port", 0),
                  8765);
        long port = 0;
        ASSERT_EQ(twRVREG_ReadNumber(kProductKey, "HTTPListenPortNo", &port, nullptr), kRegOk);
        EXPECT_EQ(port, 8765);
    }
}

TEST_F(SettingsPageTest, ApplyWritesTheValuesInOrderAndStampsOnce) {
    // A fixed clock and time zone make the stamp predictable: 1700000000 seconds after the start
    // of 1970 is November 14, 2023 22:13:20 in UTC. tzset makes the C library take up the changed
    // TZ.
    SetStampClock([] { return std::time_t{1700000000}; });
    setenv("TZ", "UTC", 1);
    tzset();
    SettingsPage p = Loaded();
    p.values.webReports = true;
    p.values.startupDelay = "30";
    p.values.maxStoredMsgs = "200";
    p.values.listenPort = "8181";
    p.values.notifyIndex = 2;
    p.values.dateFormatIndex = 1;
    p.values.addresses = {"10.0.0", "127.0.0.1"};
    p.values.passwordHash = reg::HashSupervisorPassword("pa55");
    p.values.logonMode = 2;
    p.values.sessionTimeout = 15;
    p.modified = true;
    ScriptPrompter ui;
    ui.answers = {Answer::Yes};
    ApplySheet sheet = Sheet();
    ASSERT_TRUE(p.OnApply(ui, sheet));
    EXPECT_FALSE(p.modified);
    std::vector<std::string> names;
    // Home comes first because it was there before the apply; the other values follow in the order
    // they were written. The stamp is last and appears once, so when it changes the values before
    // it are already in the store. The addresses have a key of their own and do not show up here.
    ASSERT_EQ(twRVREG_EnumValues(kProductKey, names), kRegOk);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Home", "EnableWebReports", "EnableConsoleSupport",
                         "AutoAdjustPrivileges", "StartAutomatically", "InitialStartupDelay",
                         "MaxStoredMsgs", "NotifyRunningActions", "DateFormat",
                         "HTTPListenPortNo", "Data2", "WebSessionLogOn", "WebSessionTimeOut",
                         "LastConfigUpdateTime"}));
    long n = 0;
    int f = 0;
    twRVREG_ReadFlag(kProductKey, "EnableWebReports", &f, nullptr);
    EXPECT_EQ(f, 1);
    twRVREG_ReadNumber(kProductKey, "MaxStoredMsgs", &n, nullptr);
    EXPECT_EQ(n, 200);
    twRVREG_ReadNumber(kProductKey, "DateFormat", &n, nullptr);
    EXPECT_EQ(n, 2);
    // The monitor reads these under other letter case.
    twRVREG_ReadNumber(kProductKey, "WebSessionLogon", &n, nullptr);
    EXPECT_EQ(n, 2);
    twRVREG_ReadNumber(kProductKey, "WebSessionTimeout", &n, nullptr);
    EXPECT_EQ(n, 15);
    std::string stamp;
    twRVREG_ReadText(kProductKey, "LastConfigUpdateTime", stamp, 100, nullptr);
    EXPECT_EQ(stamp, "November 14, 2023 22:13:20");
    std::string hash;
    // The password can only be checked against its hash; the plain text must not turn up anywhere
    // in the store, which is searched for it below.
    ASSERT_TRUE(reg::ReadSupervisorPasswordHash(hash));
    EXPECT_TRUE(reg::VerifySupervisorPassword("pa55", hash));
    EXPECT_EQ(SettingsPage::GetWordListFromREG(), p.values.addresses);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].caption, "Apply Changes Now");
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(Store().find("pa55"), std::string::npos);
    // The clock and TZ hold for the whole process, so they are put back for the tests that follow.
    SetStampClock(nullptr);
    unsetenv("TZ");
}

TEST_F(SettingsPageTest, TheRestartBoxRestartsWithoutAsking) {
    SettingsPage p = Loaded();
    // With this box set, OnApply restarts the monitor directly. The prompter has no answers
    // scripted and must not be asked.
    p.values.startAutomatically = true;
    p.modified = true;
    ScriptPrompter ui;
    ApplySheet sheet = Sheet();
    ASSERT_TRUE(p.OnApply(ui, sheet));
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(restarts_, 1);
}

TEST_F(SettingsPageTest, AddressListIsRewrittenAndAnEmptyListDeletesEveryEntry) {
    // Three old entries against two new ones: Address3 has to be deleted, or reading the list back
    // would give a third address.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(twRVREG_WriteText(kWebAccessKey, ("Address" + std::to_string(i)).c_str(), "1.1"),
                  kRegOk);
    SettingsPage p;
    p.values.addresses = {"10.2", "10.3"};
    p.SetWordListInREG();
    std::vector<std::string> names;
    twRVREG_EnumValues(kWebAccessKey, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Address1", "Address2"}));
    EXPECT_EQ(SettingsPage::GetWordListFromREG(), p.values.addresses);
    // With nothing to write, the old entries must still go, so an empty list clears the key.
    p.values.addresses.clear();
    p.SetWordListInREG();
    names.clear();
    twRVREG_EnumValues(kWebAccessKey, names);
    EXPECT_TRUE(names.empty());
}

TEST_F(SettingsPageTest, NeverClearsThePasswordAndWritesLogonMode3) {
    ASSERT_TRUE(reg::StoreSupervisorPasswordHash(reg::HashSupervisorPassword("old")));
    SettingsPage p = Loaded();
    WebSecurityDlgModel dlg;
    dlg.Init(p.values.passwordHash, p.values.logonMode, p.values.sessionTimeout,
             p.values.addresses);
    // A stored password can only be changed or cleared by someone who enters it, so the dialog
    // needs it even for the mode that uses none.
    dlg.currentPassword = "old";
    dlg.selectedMode = kLogonNever;
    dlg.changed = true;
    ScriptPrompter ui;
    // The Yes is for the question that selecting kLogonNever brings up before the password is
    // dropped.
    ui.answers = {Answer::Yes};
    ASSERT_TRUE(dlg.OnOK(ui));
    EXPECT_EQ(ui.shown.at(0).caption, "Confirm No Password");
    // Hands the dialog's result to the page's values and marks the page modified. The store still
    // holds the old hash until OnApply writes the empty one.
    TakeWebSecurityResult(dlg, p.values, p.modified);
    EXPECT_TRUE(p.modified);
    p.values.listenPort = "0";  // the port box is only written when Apply is enabled
    ApplySheet sheet = Sheet(false);
    ASSERT_TRUE(p.OnApply(ui, sheet));
    // Starts as "x", so the empty string below must come from the store and is not just the
    // variable's initial value.
    std::string hash = "x";
    ASSERT_TRUE(reg::ReadSupervisorPasswordHash(hash));
    EXPECT_EQ(hash, "");
    long mode = 0;
    twRVREG_ReadNumber(kProductKey, "WebSessionLogOn", &mode, nullptr);
    EXPECT_EQ(mode, 3);
}

TEST_F(SettingsPageTest, AnApplyWithNothingChangedWritesNothing) {
    SettingsPage p = Loaded();
    // The whole store is compared, so not even LastConfigUpdateTime may be written when nothing
    // has changed.
    const std::string before = Store();
    ScriptPrompter ui;
    ApplySheet sheet = Sheet(false);
    ASSERT_TRUE(p.OnApply(ui, sheet));
    EXPECT_EQ(Store(), before);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(restarts_, 0);
}

// A store file made invalid just after this process read a good one: the
// apply's first write reads the file itself and refuses it.
TEST_F(SettingsPageTest, AStoreThatIsNotValidStopsTheApplyBeforeAnyWrite) {
    SettingsPage p;
    p.Load();
    EXPECT_EQ(p.values.maxStoredMsgs, "50");
    // Then replaced the way editors save (a new file renamed over the old one).
    const std::string bad = platform::RegistryFilePath() + ".new";
    // "zz" is not a hexadecimal number, so the dword cannot be read and the store refuses the
    // file.
    testing::WriteText(bad, std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + kProductKey +
                                "]\n\"MaxStoredMsgs\"=dword:zz\n");
    // rename swaps the file in one step, so the path never holds a half-written store. The new
    // file lies beside the old one because rename works only within one file system.
    ASSERT_EQ(std::rename(bad.c_str(), platform::RegistryFilePath().c_str()), 0);
    // Taken after the swap, so the comparison below shows that the invalid file itself is left as
    // it is and not overwritten with a new store.
    const std::string before = Store();
    p.modified = true;
    p.values.maxStoredMsgs = "60";
    ScriptPrompter ui;
    ApplySheet sheet = Sheet();
    EXPECT_FALSE(p.OnApply(ui, sheet));
    // The page stays modified after a failed apply, so the user's change is not lost and can be
    // applied again.
    EXPECT_TRUE(p.modified);
    EXPECT_EQ(Store(), before);
    EXPECT_EQ(restarts_, 0);
    EXPECT_TRUE(ui.shown.empty());
    ASSERT_FALSE(displayed_.empty());
    // Refused at the opening of the key, or (when the key was opened from the
    // copy read a moment before) at the first write: nothing is written.
    const std::string openFailed = std::string("Warning: Unable to open the registry key") + kProductKey;
    EXPECT_TRUE(displayed_[0] == openFailed ||
                displayed_[0] == "Warning: Unable to Set the registry value - EnableWebReports")
        << displayed_[0];
}

// ---- Web Security dialog ---------------------------------------------------

TEST_F(SettingsPageTest, TheCurrentPasswordIsCheckedAgainstTheStoredHash) {
    const std::string hash = reg::HashSupervisorPassword("s3cret");
    // With a stored hash the current password must match exactly, including case, and it is needed
    // before a new one is accepted. If none is stored, typing a current password is an error, and
    // so is leaving the new one empty. In mode 3 even the matching password is refused, as if none
    // were stored. "new" against "neW" fails at the confirmation.
    const struct {
        const char* stored;  // "" none, "h" the hash
        long mode;
        const char* current;
        const char* fresh;
        const char* confirm;
        bool ok;
        Field focus;
    } cases[] = {
        {"h", 1, "s3cret", "", "", true, Field::None},
        {"h", 1, "S3cret", "", "", false, Field::CurrentPassword},
        {"h", 1, "", "new", "new", false, Field::CurrentPassword},
        {"", 1, "", "new", "new", true, Field::None},
        {"", 1, "x", "", "", false, Field::CurrentPassword},
        {"h", 3, "s3cret", "", "", false, Field::CurrentPassword},
        {"h", 2, "s3cret", "new", "neW", false, Field::ConfirmPassword},
        {"", 1, "", "", "", false, Field::NewPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + "/" + c.fresh);
        WebSecurityDlgModel dlg;
        dlg.Init(*c.stored ? hash : "", c.mode, 5, {});
        // A row that starts in mode 3 selects mode 1, so that OnOK goes through the password
        // checks and not through the confirmation for having no password.
        dlg.selectedMode = c.mode == 3 ? 1 : c.mode;
        dlg.currentPassword = c.current;
        dlg.newPassword = c.fresh;
        dlg.confirmPassword = c.confirm;
        ScriptPrompter ui;
        EXPECT_EQ(dlg.OnOK(ui), c.ok);
        if (!c.ok) {
            EXPECT_EQ(ui.focus, std::vector<Field>{c.focus}) << ui.Texts();
        }
    }
    // Several rows typed the real password, accepted or refused, and none of those attempts may
    // leave it in the log.
    EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

TEST_F(SettingsPageTest, ANewPasswordLeavesTheDialogOnlyAsAHash) {
    WebSecurityDlgModel dlg;
    dlg.Init("", 1, 5, {});
    // Nothing is stored yet, so no current password is given.
    dlg.newPassword = dlg.confirmPassword = "n3w-Password";
    ScriptPrompter ui;
    ASSERT_TRUE(dlg.OnOK(ui));
    // OnOK empties both boxes after hashing, which leaves newHash as the only trace of the
    // password in the dialog.
    EXPECT_TRUE(dlg.newPassword.empty());
    EXPECT_TRUE(dlg.confirmPassword.empty());
    EXPECT_TRUE(reg::VerifySupervisorPassword("n3w-Password", dlg.newHash));
    EXPECT_EQ(dlg.logonMode, 1);
}

TEST_F(SettingsPageTest, AddressEntriesAreCheckedForCharactersAndDuplicates) {
    // An entry may be a whole address or just its leading parts, so one to four numbers are
    // accepted. Five parts, a number of 256, a letter, an empty part, a dot at the end or a
    // leading blank are refused.
    const struct {
        const char* address;
        bool ok;
    } cases[] = {{"192.168.1.20", true}, {"192.168.1", true}, {"10", true},
                 {"10.", false},         {"1a.2", false},     {"256.1", false},
                 {"1.2.3.4.5", false},   {"1..2", false},     {" 1.2", false}};
    for (const auto& c : cases) EXPECT_EQ(ValidAddressEntry(c.address), c.ok) << c.address;

    ScriptPrompter ui;
    // The second argument is the entry being edited, empty for a new one, and the third is the
    // present list. A blank entry is reported through displayed_, an invalid one through the
    // prompter.
    EXPECT_FALSE(AddAddressOK("  ", "", {}, ui));
    ASSERT_FALSE(displayed_.empty());
    EXPECT_EQ(displayed_.back(), "You must enter a valid IP-Address");
    EXPECT_FALSE(AddAddressOK("10.x", "", {}, ui));
    EXPECT_EQ(ui.shown.back().text, "The IP Address contains an invalid character/digit ...");
    EXPECT_FALSE(AddAddressOK("10.1", "", {"10.1"}, ui));
    EXPECT_EQ(displayed_.back(), "The value entered already exists in the list ...");
    // An edited entry is not a duplicate of its own old value; without that exception, closing the
    // edit unchanged would be refused. This call is accepted and moves no focus, so three entries
    // remain below.
    EXPECT_TRUE(AddAddressOK("10.1", "10.1", {"10.1"}, ui));  // edited, unchanged
    EXPECT_EQ(ui.focus, (std::vector<Field>{Field::Address, Field::Address, Field::Address}));
}

TEST_F(SettingsPageTest, TheAddressListStaysSortedAndRemovingTheLastDisablesEdit) {
    WebSecurityDlgModel dlg;
    dlg.Init("", 1, 5, {"10.9", "10.1"});
    // Init sorts the list it is given, and AddAddress keeps that order: 10.5 goes between the two
    // at index 1 and becomes the selected entry.
    EXPECT_EQ(dlg.addresses, (std::vector<std::string>{"10.1", "10.9"}));
    dlg.AddAddress("10.5");
    EXPECT_EQ(dlg.addresses[1], "10.5");
    EXPECT_EQ(dlg.selectedAddress, 1);
    ScriptPrompter ui;
    // The No leaves all three entries in place, and each Yes removes one. After a removal another
    // entry has to be selected, or the next RemoveSelected would have nothing to remove and the
    // list would not become empty.
    ui.answers = {Answer::No, Answer::Yes, Answer::Yes, Answer::Yes};
    dlg.RemoveSelected(ui);
    EXPECT_EQ(dlg.addresses.size(), 3u);
    for (int i = 0; i < 3; ++i) dlg.RemoveSelected(ui);
    EXPECT_TRUE(dlg.addresses.empty());
    // With no entry left there is nothing to edit, so the button goes off together with the last
    // address.
    EXPECT_FALSE(dlg.EditEnabled());
    EXPECT_EQ(ui.shown[0].text, "Are you sure you want to delete this entry ...?");
}

}  // namespace
}  // namespace twrv::config
