// The Alerting page, its dialogs, the alert-engine file list and the file
// editor against a real store in a temporary instance root.
#include "config/alerting_page.h"

#include <sys/stat.h>

#include <fstream>

#include "config_test_env.h"
#include "engine/alert_engine.h"
#include "engine/script_format.h"

namespace twrv::config {
namespace {

using testing::ConfigFixture;
using testing::ScriptPrompter;

// Exercises the rules behind the Alerting page through its model classes, without opening a
// window. A typical test fills in a dialog model, lets OnOK judge it, hands it to the page and
// applies the page; it then reads the raw values back by name or loads a second page from the same
// store. Refusals reach the test in two ways, as boxes recorded by a prompter or as texts in
// displayed_, and many checks search both. The small readers return a marker for a value that
// cannot be read, so that a missing value is not mistaken for an empty one.
std::string Text(const char* key, const std::string& name) {
    std::string v;
    if (twRVREG_ReadText(key, name.c_str(), v, 1024, nullptr) != kRegOk) return "<missing>";
    return v;
}
// The status is ignored and the result starts at -1, which no test here expects, so an unreadable
// value fails its comparison instead of passing for a stored 0. This holds as long as a failed
// read leaves v alone.
long Number(const char* key, const std::string& name) {
    long v = -1;
    twRVREG_ReadNumber(key, name.c_str(), &v, nullptr);
    return v;
}

// Builds a contact that passes OnOK as it stands, provided the address is filled in and the mask
// is not 0: no schedule and no server of its own. Tests then change the one thing they are about.
// Nothing is validated here.
AddContactDlgModel Email(const std::string& address, uint32_t levels) {
    AddContactDlgModel d;
    d.address = address;
    d.levels = SelectionFromMask(levels);
    return d;
}

class AlertingPageTest : public ConfigFixture {
protected:
    // Names the Alerting page as the only one created and replaces the restart with a callback
    // that just reports success.
    ApplySheet Sheet() {
        ApplySheet s;
        s.createdPages = {AlertingPage::kIndex};
        s.applyEnabled = true;
        s.restart = [] { return true; };
        return s;
    }
    void Apply(AlertingPage& page) {
        ApplySheet s = Sheet();
        // A failed ASSERT ends this helper and not the test, so the store checks that follow a
        // refused apply still run and report what they find.
        ASSERT_TRUE(page.OnApply(prompter_, s));
    }
    ScriptPrompter prompter_;
};

// Level n is bit n-1 of the mask: 0b101 has bits 0 and 2 and reads "1,3", and 0x200 is bit 9, so
// level 10. 0x3ff sets all ten bits, which must survive the way to a list selection and back. The
// entry text counts from 0, so index 9 is level 10.
TEST(AlertLevels, TriggerOnTextAndMasks) {
    EXPECT_EQ(TriggerOnText(0), "");
    EXPECT_EQ(TriggerOnText(0b101), "1,3");
    EXPECT_EQ(TriggerOnText(0x200 | 0x2), "2,10");
    EXPECT_EQ(MaskFromSelection(SelectionFromMask(0x3ff)), 0x3ffu);
    EXPECT_EQ(AlertLevelEntry(9), "Alert Level 10");
}

// The schedule's HH:mm box: typing overwrites digit by digit over the
// colon, never makes an impossible time, and the arrow keys wrap.
TEST(ScheduleTimeField, TypingAndSteppingKeepAValidHHmm) {
    // The caret runs from 0 to 5, where 2 is the colon and 5 is behind the last digit. The first
    // five rows follow one another as if 1, 7, 4, 5 and 1 were typed into the box. Backspace and
    // Delete move the caret and keep the digits: from 3 Backspace goes to 1, across the colon. In
    // the last row "7:5" is first read as 07:05, and Up then makes it 08:05.
    const struct {
        const char* text;
        long caret;
        TimeKey key;
        char digit;
        bool taken;
        const char* after;
        long caretAfter;
    } cases[] = {
        {"00:00", 0, TimeKey::Digit, '1', true, "10:00", 1},
        {"10:00", 1, TimeKey::Digit, '7', true, "17:00", 3},  // over the colon
        {"17:00", 3, TimeKey::Digit, '4', true, "17:40", 4},
        {"17:40", 4, TimeKey::Digit, '5', true, "17:45", 5},
        {"17:45", 5, TimeKey::Digit, '1', false, "17:45", 5},  // full
        {"00:00", 0, TimeKey::Digit, '7', true, "07:00", 3},   // "7" is 07
        {"09:00", 0, TimeKey::Digit, '2', true, "20:00", 1},   // never 29
        {"20:00", 1, TimeKey::Digit, '4', false, "20:00", 1},  // 24 refused
        {"12:00", 3, TimeKey::Digit, '7', true, "12:07", 5},
        {"12:00", 0, TimeKey::Digit, 'x', false, "12:00", 0},
        {"23:59", 0, TimeKey::Up, 0, true, "00:59", 0},
        {"00:00", 4, TimeKey::Down, 0, true, "00:59", 4},
        {"00:59", 3, TimeKey::Up, 0, true, "00:00", 3},  // minutes wrap alone
        {"12:34", 3, TimeKey::Backspace, 0, true, "12:34", 1},
        {"12:34", 2, TimeKey::Delete, 0, true, "12:34", 4},
        {"7:5", 0, TimeKey::Up, 0, true, "08:05", 0},  // normalised first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " caret " + std::to_string(c.caret));
        // Each row gets a state of its own, so a failing row does not spoil the next one.
        TimeFieldState state{c.text, c.caret};
        EXPECT_EQ(EditTimeField(state, c.key, c.digit), c.taken);
        if (c.taken) {
            EXPECT_EQ(state.text, c.after);
            EXPECT_EQ(state.caret, c.caretAfter);
        } else {
            // A key that is not taken must not move the caret.
            EXPECT_EQ(state.caret, c.caret);
        }
    }
}

// Each case starts from a contact that would be accepted and spoils one thing, so the refusal can
// only come from that field. Where a server is set, the port and sender are set along with it
// unless one of them is the subject, because a contact with its own server needs both.
TEST_F(AlertingPageTest, ContactDialogRefusesUntilEveryFieldIsValid) {
    const struct {
        const char* name;
        std::function<void(AddContactDlgModel&)> change;
        // Replies for the questions a case is expected to raise; empty where the dialog should
        // refuse without asking.
        std::deque<Answer> answers;
        const char* shown;  // last message box, or the reported text
    } cases[] = {
        {"empty address",
         [](auto& d) { d.address = "  "; },
         {},
         "You must enter a valid New Contact"},
        {"port zero",
         [](auto& d) {
             d.server = "mail";
             d.port = "0";
             d.sender = "a@b";
         },
         {},
         "Please enter a valid Port no "},
        {"port too large",
         [](auto& d) {
             // 40000 would fit in a TCP port number, but the dialog's own upper limit is lower.
             d.server = "mail";
             d.port = "40000";
             d.sender = "a@b";
         },
         {},
         "Please enter a valid Port no "},
        {"port not a number",
         [](auto& d) {
             // The whole text has to be a number; reading the leading 2 and ignoring the rest
             // would let this through.
             d.server = "mail";
             d.port = "2x";
             d.sender = "a@b";
         },
         {},
         "Please enter a valid Port no "},
        {"no sender",
         [](auto& d) {
             d.server = "mail";
             d.port = "25";
         },
         {},
         "You must enter a valid Sender's Address"},
        {"sender without @, No",
         [](auto& d) {
             // A sender without "@" raises a question instead of an outright refusal. No stops the
             // dialog here, and Yes is tried after the loop.
             d.server = "mail";
             d.port = "25";
             d.sender = "x";
         },
         {Answer::No},
         "does not appear to be in the correct format"},
        {"no level",
         [](auto& d) { d.levels = {}; },
         {},
         "Please select at least one Alert Level... "},
        {"same times",
         [](auto& d) {
             // Start and end keep their equal defaults. A day is ticked so that the missing day
             // cannot be the cause of the refusal.
             d.schedule.on = true;
             d.schedule.days[1] = true;
         },
         {},
         "The Start and End Times cannot be the same... "},
        {"no day",
         [](auto& d) {
             // The reverse of the case before: the times differ and no day is ticked.
             d.schedule.on = true;
             d.schedule.end = "10:00";
         },
         {},
         "Please select a day... "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPrompter p;
        p.answers = c.answers;
        // This list belongs to the fixture and would otherwise carry the message of one case into
        // the next.
        displayed_.clear();
        AddContactDlgModel d = Email("ops@example.com", 1);
        c.change(d);
        EXPECT_FALSE(d.OnOK(p));
        // Some refusals are shown through the prompter and others land in displayed_, so both are
        // searched.
        const std::string all = p.Texts() + (displayed_.empty() ? "" : displayed_.back());
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
    }
    // A sender without "@" is accepted on Yes; a server of blanks is none.
    ScriptPrompter yes;
    yes.answers = {Answer::Yes};
    AddContactDlgModel d = Email("ops@example.com", 2);
    d.server = "mail";
    d.port = "587";
    d.sender = "monitor";
    EXPECT_TRUE(d.OnOK(yes));
    AddContactDlgModel blanks = Email("ops@example.com", 2);
    // Blanks are trimmed to nothing, which makes this a contact without its own server. The port
    // typed beside it is then dropped as well, and no sender is asked for.
    blanks.server = "   ";
    blanks.port = "99";
    EXPECT_TRUE(blanks.OnOK(yes));
    EXPECT_EQ(blanks.ToRow().server, "");
    EXPECT_EQ(blanks.ToRow().port, "");
}

TEST_F(AlertingPageTest, ContactsAreStoredInListOrderAndTheMonitorReadsThem) {
    AlertingPage page;
    page.Load();
    // Nothing is stored yet, so this is the default port.
    EXPECT_EQ(page.emailPort, "25");
    page.emailServer = "smtp.example.com";
    page.sender = "monitor@example.com";

    AddContactDlgModel mail = Email("ops@example.com", 0b11);
    mail.dailyReport = true;
    // The surrounding blanks must be gone in the store, where the value is compared as
    // "own.example.com".
    mail.server = "  own.example.com ";
    mail.port = "2525";
    mail.sender = "me@example.com";
    mail.schedule.on = true;
    mail.schedule.start = "08:00";
    mail.schedule.end = "17:30";
    // Index 0 is Sunday, so days 1 and 5 become "0100010" in the stored mask.
    mail.schedule.days[1] = mail.schedule.days[5] = true;  // Mon, Fri
    ASSERT_TRUE(mail.OnOK(prompter_));
    page.AddAdministrator(mail);
    AddContactDlgModel net = Email("operator", 0b100);
    net.email = false;
    net.dailyReport = true;  // dropped by the network rule
    ASSERT_TRUE(net.OnOK(prompter_));
    page.AddAdministrator(net);
    AddContactDlgModel blanks = Email("second@example.com", 1);
    blanks.server = "   ";
    ASSERT_TRUE(blanks.OnOK(prompter_));
    page.AddAdministrator(blanks);
    EXPECT_TRUE(page.modified);
    // With e-mail contacts in the list, leaving the page needs valid default settings, which were
    // filled in at the top of the test.
    ASSERT_TRUE(page.OnKillActive(prompter_));
    Apply(page);

    const char* k = kContactsKey;
    // Numbers run separately for each type, in list order. The list is ops, operator, second, so
    // the third row becomes EMAIL2 while the network contact between them is NETSEND1.
    EXPECT_EQ(Text(k, "EMAIL1"), "ops@example.com");
    EXPECT_EQ(Number(k, "EMAILLEVEL1"), 3);
    EXPECT_EQ(Text(k, "EMAILMASK1"), "0100010");
    EXPECT_EQ(Text(k, "EMAILSTARTTIME1"), "08:00");
    EXPECT_EQ(Text(k, "EMAILENDTIME1"), "17:30");
    EXPECT_EQ(Text(k, "EMAILSERVER1"), "own.example.com");
    EXPECT_EQ(Number(k, "EMAILPORTNO1"), 2525);
    EXPECT_EQ(Text(k, "EMAIL2"), "second@example.com");
    // A contact without its own server still gets these values, as an empty text and a port of 0.
    // Text would return its marker if the value were absent.
    EXPECT_EQ(Text(k, "EMAILSERVER2"), "");
    EXPECT_EQ(Number(k, "EMAILPORTNO2"), 0);
    EXPECT_EQ(Text(k, "NETSEND1"), "operator");
    EXPECT_EQ(Number(k, "NETSENDLEVEL1"), 4);
    // Without a schedule the mask is stored empty, not as seven zeros.
    EXPECT_EQ(Text(k, "NETSENDMASK1"), "");
    EXPECT_EQ(Text(k, "E-Mail Server"), "smtp.example.com");
    EXPECT_EQ(Number(k, "E-Mail Server Port"), 25);
    // The monitor's spellings name the same values.
    EXPECT_EQ(Text(k, "EMail1"), "ops@example.com");
    EXPECT_EQ(Text(k, "EmailMask1"), "0100010");
    EXPECT_EQ(Number(k, "NetSendLevel1"), 4);
    int daily = -1;
    EXPECT_EQ(twRVREG_ReadFlag(k, "DailyReport1", &daily, nullptr), kRegOk);
    EXPECT_EQ(daily, 1);

    // Reloaded: e-mail contacts above network ones, each in reverse order.
    AlertingPage again;
    again.Load();
    // Stored were EMAIL1 ops, EMAIL2 second and NETSEND1 operator; loading puts the highest e-mail
    // number at the top and the network contact below.
    ASSERT_EQ(again.admins.size(), 3u);
    EXPECT_EQ(again.admins[0].address, "second@example.com");
    EXPECT_EQ(again.admins[1].address, "ops@example.com");
    EXPECT_EQ(again.admins[2].address, "operator");
    // The summary column is blank for a network contact, even though the daily report was ticked
    // for it in the dialog; an e-mail contact shows Y or N.
    EXPECT_EQ(again.admins[2].SummaryText(), "");
    EXPECT_EQ(again.admins[1].SummaryText(), "Y");
    EXPECT_EQ(TriggerOnText(again.admins[1].levelMask), "1,2");
    const AddContactDlgModel edit = AddContactDlgModel::FromRow(again.admins[1]);
    EXPECT_TRUE(edit.schedule.on);
    EXPECT_EQ(edit.schedule.days,
              (std::array<bool, 7>{false, true, false, false, false, true, false}));
    EXPECT_EQ(edit.schedule.start, "08:00");
    EXPECT_EQ(edit.port, "2525");
    // Loading a page and opening a row for editing do not count as changes.
    EXPECT_FALSE(again.modified);
}

TEST_F(AlertingPageTest, StoredContactsAreRenumberedAndStaleNumbersRemoved) {
    const char* k = kContactsKey;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(twRVREG_WriteText(k, ("NETSEND" + std::to_string(n)).c_str(),
                                    ("user" + std::to_string(n)).c_str()),
                  kRegOk);
        // The level equals the number in the name, so it shows later whether a level moved
        // together with its user.
        ASSERT_EQ(twRVREG_WriteNumber(k, ("NETSENDLEVEL" + std::to_string(n)).c_str(), n), kRegOk);
    }
    ASSERT_EQ(twRVREG_WriteText(k, "EMAIL1", "only@example.com"), kRegOk);
    // A value that goes with EMAIL1, stored to see that removing a contact takes its secondary
    // values along and not just the address.
    ASSERT_EQ(twRVREG_WriteText(k, "EMAILSENDER1", "x@example.com"), kRegOk);
    // No level value: the row keeps its group and no level.
    AlertingPage page;
    page.Load();
    ASSERT_EQ(page.admins.size(), 4u);
    EXPECT_EQ(page.admins[0].type, "EMAIL");
    EXPECT_EQ(page.admins[0].levelMask, 0u);
    // With no daily report value stored, the summary reads N.
    EXPECT_EQ(page.admins[0].SummaryText(), "N");
    page.selectedAdmin = 0;
    page.RemoveAdministrator();
    // The selection keeps its index and now stands on the row that moved up.
    EXPECT_EQ(page.selectedAdmin, 0);
    Apply(page);
    EXPECT_EQ(Text(k, "EMAIL1"), "<missing>");
    EXPECT_EQ(Text(k, "EMAILSENDER1"), "<missing>");
    // Loading reversed the network contacts to user3, user2, user1, and the apply numbers them
    // from the top. The former number 3 therefore becomes NETSEND1 and brings its level 3 with it.
    EXPECT_EQ(Text(k, "NETSEND1"), "user3");
    EXPECT_EQ(Number(k, "NETSENDLEVEL1"), 3);
    EXPECT_EQ(Text(k, "NETSEND3"), "user1");
    // With no e-mail contact the default boxes may stay empty.
    EXPECT_TRUE(page.OnKillActive(prompter_));

    // Remove keeps the selection in range and reports without one.
    page.selectedAdmin = 2;
    page.RemoveAdministrator();
    // Three rows were left, with indexes 0 to 2. Removing the last one pulls the selection back
    // from 2 to 1, which is again the last row.
    EXPECT_EQ(page.selectedAdmin, 1);
    // With -1 nothing is selected, and the page reports that instead of removing a row.
    page.selectedAdmin = -1;
    page.RemoveAdministrator();
    ASSERT_FALSE(displayed_.empty());
    EXPECT_EQ(displayed_.back(), "No Item is selected for deletion.");
}

TEST_F(AlertingPageTest, LeavingThePageWithAnEmailContactNeedsTheDefaults) {
    AlertingPage page;
    page.Load();
    // The contact has no server of its own, so it depends on the page's default server, port and
    // sender.
    page.AddAdministrator(Email("ops@example.com", 1));
    const struct {
        const char* server;
        const char* port;
        const char* sender;
        const char* shown;
        Field focus;
    } cases[] = {
        {"", "25", "a@b", "You must enter a valid Default E-Mail Server",
         ToField(AlertingField::DefaultServer)},
        {"mail", "", "a@b", "Please enter the default port for your SMTP server.",
         ToField(AlertingField::DefaultPort)},
        {"mail", "0", "a@b", "cannot be zero", ToField(AlertingField::DefaultPort)},
        {"mail", "25", "", "You must enter a valid Sender's Address",
         ToField(AlertingField::DefaultSender)},
        {"mail", "25", "nobody", "does not appear to be in the correct format",
         ToField(AlertingField::DefaultSender)},
    };
    // The same page serves every case, so all three boxes are set each time and nothing is left
    // over from the case before. The last case scripts no answer to the question about the
    // sender's format, and the page still refuses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ScriptPrompter p;
        displayed_.clear();
        page.emailServer = c.server;
        page.emailPort = c.port;
        page.sender = c.sender;
        EXPECT_FALSE(page.OnKillActive(p));
        const std::string all = p.Texts() + (displayed_.empty() ? "" : displayed_.back());
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
        ASSERT_FALSE(p.focus.empty());
        // After a refusal the cursor must go to the box at fault; the last focus request counts.
        EXPECT_EQ(p.focus.back(), c.focus);
    }
    // A test of that contact asks for the port in its own words.
    page.emailServer = "mail";
    page.emailPort = "";
    page.sender = "a@b";
    ScriptPrompter p;
    NotificationTestArgs args;
    // The same empty port is refused here with a different text from the one given on leaving the
    // page, so the two messages must not be merged.
    EXPECT_FALSE(page.PrepareNotificationTest(p, args));
    EXPECT_NE(p.Texts().find("Please enter the port for your SMTP server."), std::string::npos);
    page.emailPort = "2525";
    ASSERT_TRUE(page.PrepareNotificationTest(p, args));
    EXPECT_EQ(args.kind, 1);
    EXPECT_EQ(args.server, "mail");
    // The arguments carry the port as a number, converted from the text in the box.
    EXPECT_EQ(args.port, 2525);
}

TEST_F(AlertingPageTest, MessageSettingsNeedBothTextsOrNeither) {
    AlertingPage page;
    page.Load();
    // The dialog works on a copy. Its edits reach the page only when TakeMessageSettings is called
    // after a successful OnOK.
    MessageSettingsDlgModel d = page.MessageSettings();
    d.titleText = "Alert on <$$SERVER>";
    d.changed = true;
    // A title without a message text is refused. The same dialog passes once both are filled in.
    EXPECT_FALSE(d.OnOK(prompter_));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].caption, "Ravelin Monitor Configuration Utility");
    d.messageText = "<$$ERROR>";
    d.netSendServer = "relay";
    ASSERT_TRUE(d.OnOK(prompter_));
    page.TakeMessageSettings(d);
    EXPECT_TRUE(page.modified);
    Apply(page);
    EXPECT_EQ(Text(kContactsKey, "TitleText"), "Alert on <$$SERVER>");
    EXPECT_EQ(Text(kContactsKey, "MessageText"), "<$$ERROR>");
    EXPECT_EQ(Text(kContactsKey, "NetSend Server"), "relay");
}

// ---- The alert-engine file list ------------------------------------------------

AddScriptDlgModel Script(const std::string& command, int type, uint32_t levels) {
    AddScriptDlgModel d;
    d.command = command;
    // The index selects the group of names the entry is stored under: in these tests 0 goes to
    // SCRIPTCMD, 1 to SCRIPTVB and 3 to SCRIPTSMTP.
    d.typeIndex = type;
    d.levels = SelectionFromMask(levels);
    return d;
}

TEST_F(AlertingPageTest, FileEntriesAreStoredPerKindAndReadBackWithTheirSchedules) {
    AlertingPage page;
    page.Load();
    // The list is still empty, so there is no entry for the buttons to act on.
    EXPECT_FALSE(page.ScriptButtonsEnabled());
    AddScriptDlgModel smtp = Script("/etc/twrv/mail.txt", 3, 2);
    smtp.schedule.on = true;
    smtp.schedule.start = "09:00";
    smtp.schedule.end = "18:00";
    smtp.schedule.days[1] = true;
    ASSERT_TRUE(smtp.OnOK(prompter_));
    // Arguments and quotes are part of the command and must come back from the store unchanged.
    // Two entries share type 0 to show that counting goes on within a kind and starts at 1 for the
    // next.
    for (const auto& [cmd, type] : {std::pair<const char*, int>{"/opt/a.sh first", 0},
                                    {"/opt/b.sh", 0},
                                    {"\"/opt/my scripts/c.py\" -v", 1}}) {
        AddScriptDlgModel d = Script(cmd, type, 1);
        ASSERT_TRUE(d.OnOK(prompter_));
        page.AddScript(d);
    }
    page.AddScript(smtp);
    EXPECT_TRUE(page.ScriptTestEnabled());
    Apply(page);

    const std::string key = engine::AlertEngineKeyPath();
    // Points into key, which therefore has to stay alive and unchanged for as long as k is used.
    const char* k = key.c_str();
    EXPECT_EQ(Text(k, "SCRIPTCMD1"), "/opt/a.sh first");
    EXPECT_EQ(Text(k, "SCRIPTCMD2"), "/opt/b.sh");
    EXPECT_EQ(Text(k, "SCRIPTVB1"), "\"/opt/my scripts/c.py\" -v");
    EXPECT_EQ(Text(k, "SCRIPTSMTP1"), "/etc/twrv/mail.txt");
    EXPECT_EQ(Number(k, "SCRIPTSMTPLEVEL1"), 2);
    EXPECT_EQ(Text(k, "SCRIPTSMTPMASK1"), "0100000");
    // The engine's own spellings.
    EXPECT_EQ(Number(k, "ScriptSMTPLevel1"), 2);
    EXPECT_EQ(Text(k, "ScriptSMTPStartTime1"), "09:00");

    AlertingPage again;
    again.Load();
    ASSERT_EQ(again.scripts.size(), 4u);
    // The list comes back in reverse: SMTP, the quoted script, b.sh, a.sh. The entry added last is
    // at the top and the first one is at index 3.
    EXPECT_EQ(again.scripts[0].type, "SMTP");
    EXPECT_EQ(again.scripts[3].command, "/opt/a.sh first");
    const AddScriptDlgModel edit = AddScriptDlgModel::FromRow(again.scripts[0]);
    EXPECT_TRUE(edit.schedule.on);
    EXPECT_TRUE(edit.schedule.days[1]);
    EXPECT_EQ(edit.typeIndex, 3);

    // Removing every entry of a kind leaves none of its values.
    again.selectedScript = 0;
    again.RemoveScript();
    Apply(again);
    EXPECT_EQ(Text(k, "SCRIPTSMTP1"), "<missing>");
    EXPECT_EQ(Text(k, "SCRIPTSMTPMASK1"), "<missing>");
    // b.sh now stands above a.sh because of the reversed load, so the new apply gives it number 1.
    EXPECT_EQ(Text(k, "SCRIPTCMD1"), "/opt/b.sh");
}

TEST_F(AlertingPageTest, ScriptDialogNeedsAFullPathAndEditsTheQuotedFileAlone) {
    // The third path is quoted and has an argument: the rule looks at the file inside the quotes,
    // not at the first character of the command.
    for (const char* relative : {"mail.txt", "scripts/run.sh", "\"my file.sh\" x"}) {
        SCOPED_TRACE(relative);
        ScriptPrompter p;
        AddScriptDlgModel d = Script(relative, 2, 1);
        EXPECT_FALSE(d.OnOK(p));
        // An empty result means there is no file to edit. The Edit button obeys the same rule as
        // OK, so a relative path never reaches the editor.
        EXPECT_EQ(d.FileToEdit(p), "");
        EXPECT_NE(p.Texts().find("Please enter a full path ... "), std::string::npos);
    }
    AddScriptDlgModel d = Script("\"/opt/my scripts/log.txt\" --now", 2, 1);
    EXPECT_TRUE(d.EditEnabled());
    // The quotes and the argument behind them are cut off, while the blank inside the path stays.
    EXPECT_EQ(d.FileToEdit(prompter_), "/opt/my scripts/log.txt");
    AddScriptDlgModel empty = Script("", 0, 1);
    EXPECT_FALSE(empty.EditEnabled());
    EXPECT_FALSE(empty.OnOK(prompter_));

    // A remote server: no editing and no test of files.
    AlertingPage page;
    page.AddScript(d);
    SetSelectedServer("faraway");
    // The same object answered true before the server changed, so the answer is worked out at each
    // call and not fixed when the dialog is filled.
    EXPECT_FALSE(d.EditEnabled());
    EXPECT_FALSE(page.ScriptTestEnabled());
    // These buttons depend on the list having entries, not on which server is selected.
    EXPECT_TRUE(page.ScriptButtonsEnabled());
}

// ---- The editor and its templates ----------------------------------------------

TEST_F(AlertingPageTest, EditorShowsATemplateForAMissingScriptFileAndSavesItWithCrLf) {
    // The file does not exist, and that is what makes Load offer the template.
    const std::string path = root_ + "/log.txt";
    EditScriptDlgModel ed;
    ed.fileName = path;
    ed.typeIndex = engine::kKindSysLog;
    ed.Load(prompter_);
    EXPECT_TRUE(ed.templateShown);
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].caption, "Tarnwell Ravelin Monitor Alert Engine Template");
    EXPECT_EQ(ed.GroupTitle(), "Edit the file " + path);
    // The box shows lines; saving ends each one in CR LF.
    std::string box = ed.text;
    // Imitates a text control that hands back bare line feeds. Each replacement shortens the text
    // and removes one CR LF, so searching again from the start comes to an end.
    for (size_t at; (at = box.find("\r\n")) != std::string::npos;) box.replace(at, 2, "\n");
    ed.text = box;
    ASSERT_TRUE(ed.Save());
    const std::string saved = testing::ReadText(path);
    EXPECT_EQ(saved, ScriptTemplate(engine::kKindSysLog));
    // The first 25 characters are two whole lines: 4 for "# " with its line end and 21 for the
    // title with its own.
    EXPECT_EQ(saved.substr(0, 25), "# \r\n# SysLog Alert File\r\n");

    // Opening the saved file shows it as it is and saving keeps it.
    EditScriptDlgModel again;
    again.fileName = path;
    again.typeIndex = engine::kKindSysLog;
    // A second prompter, so that the box shown for the template is not counted against opening an
    // existing file.
    ScriptPrompter quiet;
    again.Load(quiet);
    EXPECT_FALSE(again.templateShown);
    EXPECT_TRUE(quiet.shown.empty());
    ASSERT_TRUE(again.Save());
    // Loading and saving without an edit must give the same bytes; a line end must not gain a
    // second CR.
    EXPECT_EQ(testing::ReadText(path), saved);

    // A batch file that does not exist opens empty.
    EditScriptDlgModel batch;
    batch.fileName = root_ + "/new.sh";
    // The type is left at its default here, so the missing file gives an empty box and no
    // template.
    batch.Load(quiet);
    EXPECT_EQ(batch.text, "");
    EXPECT_FALSE(batch.templateShown);
}

TEST_F(AlertingPageTest, EditorThatCannotSaveStaysAndLeavesTheFileAlone) {
    const std::string dir = root_ + "/locked";
    ASSERT_TRUE(platform::MakeDirs(dir));
    const std::string path = dir + "/mail.txt";
    testing::WriteText(path, "RV-SERVER: old\r\n");
    // Takes away write permission on the directory, not on the file. Save is still expected to
    // fail, so it needs to write in the directory and does not just overwrite the file in place.
    chmod(dir.c_str(), 0555);
    EditScriptDlgModel ed;
    ed.fileName = path;
    ed.text = "RV-SERVER: new";
    const bool saved = ed.Save();
    // The permissions are restored before anything is checked, so a failed assertion cannot leave
    // behind a directory that an ordinary user is unable to empty.
    chmod(dir.c_str(), 0755);
    // Root is not held back by the permission bits, so these checks only make sense for other
    // users.
    if (geteuid() != 0) {
        EXPECT_FALSE(saved);
        ASSERT_FALSE(displayed_.empty());
        EXPECT_NE(displayed_.back().find("Unable to save the file."), std::string::npos);
        EXPECT_EQ(testing::ReadText(path), "RV-SERVER: old\r\n");
    }
    // A directory that does not exist.
    displayed_.clear();
    ed.fileName = root_ + "/no/such/dir/file.txt";
    EXPECT_FALSE(ed.Save());
    ASSERT_FALSE(displayed_.empty());
    EXPECT_NE(displayed_.back().find("Unable to save the file."), std::string::npos);
}

TEST(ScriptTemplates, EveryKeywordLineIsOneTheEngineReadsAndTheFilesAreAccepted) {
    const struct {
        int type;
        const std::vector<std::string_view>& keywords;
    } kinds[] = {{engine::kKindSysLog, engine::SysLogKeywords()},
                 {engine::kKindSMTP, engine::SmtpKeywords()},
                 {engine::kKindHTTP, engine::HttpKeywords()}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        const std::string t = ScriptTemplate(k.type);
        size_t lines = 0;
        for (size_t pos = 0; pos < t.size();) {
            const size_t end = t.find("\r\n", pos);
            // This also protects the loop: with no line end found, end + 2 would wrap round to 1
            // and the scan would start over for ever.
            ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
            const std::string line = t.substr(pos, end - pos);
            pos = end + 2;
            ++lines;
            EXPECT_EQ(line.find('\n'), std::string::npos);
            // Only lines that begin with RV- are keywords; comment lines are counted but not
            // looked up.
            if (line.rfind("RV-", 0) != 0) continue;
            bool known = false;
            // Compares just the length of the keyword and ignores case, so the value after it does
            // not matter. The length limit is needed as well because a string_view need not end in
            // a null character.
            for (std::string_view kw : k.keywords)
                known = known || strncasecmp(line.c_str(), kw.data(), kw.size()) == 0;
            EXPECT_TRUE(known) << line;
        }
        // Keeps an empty or nearly empty template from passing merely because it has no wrong
        // line.
        EXPECT_GT(lines, 20u);
    }
    engine::SysLogFile syslog;
    EXPECT_TRUE(engine::ReadSysLogFile(ScriptTemplate(engine::kKindSysLog), syslog))
        << syslog.error;
    EXPECT_EQ(syslog.port, 514);
    EXPECT_EQ(syslog.message,
              "The error <$$ERROR> occurred on server <$$SERVER> at <$$TIMELOGGED>");
    engine::SmtpFile smtp;
    EXPECT_TRUE(engine::ReadSmtpFile(ScriptTemplate(engine::kKindSMTP), smtp)) << smtp.error;
    EXPECT_EQ(smtp.recipients, "Providers-E-mail-Address");
    // The HTTP template is read up to its generic block (whose result line
    // is a placeholder the administrator replaces).
    const std::string http = ScriptTemplate(engine::kKindHTTP);
    engine::HttpFile f;
    // If the heading were not found, find would return npos and substr would pass the whole
    // template to the reader.
    EXPECT_TRUE(engine::ReadHttpFile(http.substr(0, http.find("# Generic")), f)) << f.error;
    EXPECT_EQ(f.successText, "OK");
    EXPECT_EQ(f.method, 2);
    // Command files have no template, which is why the editor opens a new one empty.
    EXPECT_EQ(ScriptTemplate(engine::kKindCommand), "");
}

// The HTTP template offers the shipped Alertmanager and JSON webhook files
// (share/engine/): each one's keyword lines, in order, as one block.
TEST(ScriptTemplates, HttpTemplateOffersTheShippedJsonFiles) {
    const std::string source = __FILE__;
    // Finds the source tree from the path the compiler recorded: /src/tests/config/x.cpp leads to
    // /src/share/engine/. This works only if that path contains /tests/config/ and the tree is
    // still there when the test runs.
    const std::string share = source.substr(0, source.rfind("/tests/config/")) + "/share/engine/";
    std::string http = ScriptTemplate(engine::kKindHTTP);
    // The block below is joined with bare line feeds, so the CRs have to go before the two can be
    // compared.
    for (std::size_t at; (at = http.find('\r')) != std::string::npos;) http.erase(at, 1);
    for (const char* name : {"alertmanager.txt", "webhook-json.txt"}) {
        std::ifstream in(share + name);
        ASSERT_TRUE(in) << name;
        std::string block;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("RV-", 0) == 0) block += line + "\n";
        // An empty block would be found in any text, and the search below would then prove
        // nothing.
        ASSERT_FALSE(block.empty());
        // The block is searched for as one piece, so the template must hold the same lines in the
        // same order with nothing in between, not even a comment.
        EXPECT_NE(http.find(block), std::string::npos) << name << "\n" << block;
        engine::HttpFile f;
        EXPECT_TRUE(engine::ReadHttpFile(block, f)) << f.error;
        EXPECT_TRUE(f.hasBody && engine::IsJsonContentType(f.contentType)) << name;
    }
}

}  // namespace
}  // namespace twrv::config
