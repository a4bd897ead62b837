// The administrator's tool, run as a program: its commands, messages and
// exit codes; and the store pointed at another machine, with a stand-in for
// ssh that runs the tool on a second instance root.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "reg_test_support.h"
#include "twRVREG/reg_remote.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twHlpSvcs.h"
#include "twRVREG/twRVREG.h"

namespace {

using regtest::Count;
using regtest::ReadFile;
using regtest::WriteFile;

// The same key in two spellings: this one carries its root for the tool's command line, kKey
// leaves it out for the library calls. The tests write through one and read back through the
// other, so both must change together.
constexpr const char* kKeyArg =
    "HKLM\\Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";
constexpr const char* kKey = "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";

// Each command runs as a separate process on the instance under the test's root, while the library
// calls in the tests read the same files from the test process. A value must therefore pass
// through the file on disk to be seen by both.
class ToolTest : public regtest::TempRootTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because the store path written to next belongs to it.
        regtest::TempRootTest::SetUp();
        // An installed instance: the store exists (a new one needs --create).
        WriteFile(store_, "REGEDIT4\n\n");
    }
    // The arguments are taken by value, since the program path is put in front of them. The
    // caller's list stays as it was, so its args[0] is still the command.
    twrv::reg::CommandResult Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), TWRVREG_BIN);
        return twrv::reg::RunCommand(args, input, 20000);
    }
    // Runs the tool and expects success.
    std::string Ok(std::vector<std::string> args, const std::string& input = "") {
        const auto r = Tool(args, input);
        // Commands such as keygen have no second word, hence the size check before args[1].
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
        // A successful command must leave standard error empty. Notes such as "twrvreg: changed"
        // are therefore expected in the returned standard output.
        EXPECT_EQ(r.err, "");
        return r.out;
    }
};

// Stores a value of each type, reads them back through both the library and the tool, then runs a
// table of refused commands and finally deletes. The order matters: the refused commands rely on
// the keys made at the start.
TEST_F(ToolTest, SetQueryDeleteAndTheirErrors) {
    // SetUp leaves a store with only its header, so the first set needs --create to make the key.
    // The later sets on this key do without it.
    Ok({"--create", "set", kKeyArg, "Home", "sz", "/var/lib/twrv"});
    Ok({"set", kKey, "LogLevel", "dword", "5"});  // without the root is the same key
    // Type names are accepted in either case and numbers in hex. 0xffffffff is the largest dword
    // and must come back as 4294967295 below, not as -1.
    Ok({"set", kKeyArg, "Mask", "DWORD", "0xffffffff"});
    Ok({"set", kKeyArg, "Data2", "binary", "41,00,00,00"});
    // --create may also follow the command. Each further argument becomes one string of the list,
    // so "b c" stays a single entry and is printed on one line.
    Ok({"set", "--create", std::string(kKeyArg) + "\\Contacts", "List", "multi", "a", "b c"});
    // The long root name means the same as HKLM, and a multi value without data is a valid empty
    // list.
    Ok({"set", std::string("HKEY_LOCAL_MACHINE\\") + kKey, "Empty", "multi"});

    long n = 0;
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "LogLevel", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 5);
    // Names are matched without regard to case: the value was stored as Home.
    EXPECT_EQ(Ok({"query", kKeyArg, "home"}), "/var/lib/twrv\n");
    EXPECT_EQ(Ok({"query", kKeyArg, "Mask"}), "4294967295\n");
    EXPECT_EQ(Ok({"query", kKeyArg, "Data2"}), "41,00,00,00\n");
    EXPECT_EQ(Ok({"query", std::string(kKeyArg) + "\\contacts", "List"}), "a\nb c\n");
    // Without a value name, query prints the key in the notation of the store file, values in the
    // order they were set. 5 becomes dword:00000005 here, while a query for a single value prints
    // plain decimal.
    const std::string key = Ok({"query", kKeyArg});
    EXPECT_NE(key.find("[HKEY_LOCAL_MACHINE\\" + std::string(kKey) + "]\n\"Home\"=\"/var/lib/twrv\"\n"
                       "\"LogLevel\"=dword:00000005\n"),
              std::string::npos)
        << key;
    // The listing also takes in the keys below the one asked for.
    EXPECT_NE(key.find("[HKEY_LOCAL_MACHINE\\" + std::string(kKey) + "\\Contacts]\n"), std::string::npos);

    // The message is only a part of the expected error text, so a row can leave out what varies,
    // such as the path of the store.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The set rows for type and data use a key that already exists, so the refusal comes from the
    // bad argument and not from a missing key. 4294967296 is one more than a dword can hold. The
    // path HKLM\A\\B is refused for the empty name between its two backslashes.
    const std::vector<Case> failures = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command"},
        {{"--verbose", "query", kKeyArg}, "unknown option --verbose"},
        {{"--file"}, "--file needs a path"},
        {{"query", kKeyArg, "Nope"}, "the value \"Nope\" does not exist"},
        {{"query", "HKLM\\Software\\Nope"}, "the key HKEY_LOCAL_MACHINE\\Software\\Nope does not exist"},
        {{"query", "HKLM\\A\\\\B"}, "is not a valid key path"},
        {{"set", kKeyArg, "V", "qword", "1"}, "unknown type \"qword\""},
        {{"set", kKeyArg, "V", "dword", "abc"}, "is not a 32-bit number"},
        {{"set", kKeyArg, "V", "dword", "4294967296"}, "is not a 32-bit number"},
        {{"set", kKeyArg, "V", "dword", "-1"}, "is negative; a dword holds 0 to 4294967295"},
        {{"set", kKeyArg, "V", "dword", "-0x1"}, "is negative"},
        // A mistyped key is refused, not made: nothing would ever read it.
        {{"set", std::string(kKeyArg) + "\\Contcts", "EMail1", "sz", "a@b"},
         "the key HKEY_LOCAL_MACHINE\\Software\\Korvel\\Tarnwell Ravelin Performance "
         "Monitor\\CurrentVersion\\Contcts does not exist in"},
        {{"set", kKeyArg, "V", "binary", "4g"}, "is not a list of hex bytes"},
        {{"set", kKeyArg, "V", "sz"}, "exactly one DATA"},
        {{"set", "HKLM", "V", "sz", "x"}, "cannot be stored in the root"},
        {{"delete", kKeyArg, "Nope"}, "the value \"Nope\" does not exist"},
        {{"delete", "HKLM\\Software\\Nope"}, "does not exist"},
        {{"delete", "HKLM"}, "cannot be deleted"},
        {{"export", "HKLM\\Software\\Nope"}, "does not exist"},
        {{"import", "/nonexistent/file.reg"}, "cannot open /nonexistent/file.reg"},
    };
    // Taken once before the loop and compared once after it: if any refused command had written to
    // the store, the comparison would fail.
    const std::string before = ReadFile(store_);
    for (const auto& c : failures) {
        const auto r = Tool(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        // A search backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(r.err.rfind("twrvreg: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFile(store_), before);

    Ok({"delete", kKeyArg, "LogLevel"});
    // The library sees at once what another process deleted; it does not answer from an older
    // reading of the file.
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "LogLevel", &n, nullptr), kRegNotFound);
    Ok({"delete", std::string(kKeyArg) + "\\CONTACTS"});
    EXPECT_EQ(Tool({"query", std::string(kKeyArg) + "\\Contacts"}).exitCode, 1);
    EXPECT_NE(Ok({"--help"}).find("usage: twrvreg"), std::string::npos);
}

TEST_F(ToolTest, ExportImportAndAnotherStoreFile) {
    Ok({"--create", "set", kKeyArg, "Home", "sz", "/home"});
    Ok({"--create", "set", std::string(kKeyArg) + "\\Performance", "Interval", "dword", "30"});
    const std::string saved = root_ + "/saved.reg";
    // An empty key argument exports the whole store, which is why the result can be compared byte
    // for byte with the store file.
    Ok({"export", "", saved});
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // an export may hold scrambled secrets
    EXPECT_EQ(ReadFile(saved), ReadFile(store_));
    // Without a file name the export goes to standard output. A branch still gets the header and
    // its full key path, so it can be imported by itself; 30 is written as 0000001e.
    const std::string branch = Ok({"export", std::string(kKeyArg) + "\\Performance"});
    EXPECT_EQ(branch, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey) +
                          "\\Performance]\n\"Interval\"=dword:0000001e\n\n");

    // A merge with deletions, from standard input.
    Ok({"import", "-"}, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey) +
                            "]\n\"Home\"=-\n\"Port\"=dword:00000050\n[-HKEY_LOCAL_MACHINE\\" +
                            std::string(kKey) + "\\Performance]\n");
    long n = 0;
    std::string text;
    // The one import did three things: it added Port, removed Home through "Home"=-, and removed
    // the Performance key through a section name that starts with a minus.
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(twRVREG_ReadText(kKey, "Home", text, 260, nullptr), kRegNotFound);
    int h = 0;
    EXPECT_EQ(twRVREG_OpenKey((std::string(kKey) + "\\Performance").c_str(), kRegRead, &h),
              kRegNotFound);

    // A malformed import changes nothing and names its line.
    const std::string now = ReadFile(store_);
    const auto bad = Tool({"import", "-"}, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"x\"\n\"W\"=dword:zz\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("<stdin>:4: a dword value"), std::string::npos) << bad.err;
    EXPECT_EQ(ReadFile(store_), now);

    // --replace makes the saved file the whole store again.
    Ok({"import", "--replace", saved});
    // A merge would have kept Port, which is not in the saved file. Equality shows that the old
    // contents were dropped.
    EXPECT_EQ(ReadFile(store_), ReadFile(saved));
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegNotFound);

    // --file names another store and leaves the default one alone.
    const std::string other = root_ + "/other/store.reg";
    // The directory "other" does not exist yet either, so --create has to make it along with the
    // file.
    Ok({"--file", other, "--create", "set", kKeyArg, "X", "sz", "y"});
    EXPECT_EQ(Ok({"query", kKeyArg, "X", "--file", other}), "y\n");
    // X went only to the other store, so the default one must not know it.
    EXPECT_EQ(Tool({"query", kKeyArg, "X"}).exitCode, 1);
}

// A change names the store file it went to, and a store file that does not
// exist is never made without --create (a mistyped instance root would
// otherwise start an empty store and the monitor would never see the change).
TEST_F(ToolTest, ChangesNameTheirStoreAndANewStoreNeedsCreate) {
    EXPECT_EQ(Ok({"--create", "set", kKeyArg, "LogLevel", "dword", "5"}),
              "twrvreg: changed " + store_ + "\n");
    // Setting a value to what it already holds still succeeds, but is reported as unchanged.
    EXPECT_NE(Ok({"set", kKeyArg, "LogLevel", "dword", "5"}).find(store_ + " unchanged"),
              std::string::npos);
    EXPECT_EQ(Ok({"delete", kKeyArg, "LogLevel"}), "twrvreg: changed " + store_ + "\n");

    const std::string missing = root_ + "/typo/etc/twrv/registry.reg";
    // The first list spells out its type so that the element type of the loop can be deduced; the
    // bare lists after it are converted to that type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--file", missing, "set", kKeyArg, "V", "dword", "1"},
          {"--file", missing, "import", "-"},
          {"--file", missing, "import", "--replace", "-"}}) {
        // The input is a valid store without keys, so the imports can fail only because their
        // target is missing.
        const auto r = Tool(args, "REGEDIT4\n");
        EXPECT_EQ(r.exitCode, 1) << args[3];
        EXPECT_NE(r.err.find("the settings store " + missing + " does not exist"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--create"), std::string::npos);
        // Checked after each command, so that not even an empty file may be left behind by a
        // refusal.
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    // Reading a missing store is an error too, not an empty answer.
    const auto query = Tool({"--file", missing, "query", kKeyArg});
    EXPECT_EQ(query.exitCode, 1);
    EXPECT_NE(query.err.find("the settings store " + missing + " does not exist"), std::string::npos);
    EXPECT_EQ(Ok({"--file", missing, "--create", "set", kKeyArg, "V", "dword", "1"}),
              "twrvreg: changed " + missing + "\n");
    EXPECT_EQ(Ok({"--file", missing, "query", kKeyArg, "V"}), "1\n");

    // Only the store's own root key is accepted; another is never filed under it.
    const std::string before = ReadFile(store_);
    // HKEY_FOO is no known root, yet it must not be taken for an ordinary key name under
    // HKEY_LOCAL_MACHINE. The lower-case entry shows that root names are recognised in either
    // case.
    for (const char* key : {"HKCU\\Software\\X", "HKEY_CURRENT_USER\\Software",
                            "hkey_users\\S-1", "HKEY_FOO\\Bar"}) {
        const auto r = Tool({"set", key, "V", "dword", "1"});
        EXPECT_EQ(r.exitCode, 1) << key;
        EXPECT_NE(r.err.find("is not kept in the settings store"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(store_), before);
}

TEST_F(ToolTest, MalformedStoreIsNamedAndRepairedOnlyByReplace) {
    const std::string bad = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:1\n\"W\"=hex:zz\n";
    WriteFile(store_, bad);
    // Reading and writing commands alike must stop at the malformed line, even though V before it
    // can be read. A set that went on would write the store back without the part it could not
    // parse.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "HKLM\\A"}, {"set", "HKLM\\A", "V", "dword", "2"},
          {"export"}, {"delete", "HKLM\\A"}}) {
        const auto r = Tool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_NE(r.err.find(store_ + ":5: \"zz\" in a hex list is not a hex byte"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadFile(store_), bad);
    // --replace does not build on the old contents, so it works where a merge would fail on them.
    Ok({"import", "--replace", "-"}, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"V\"=dword:00000003\n");
    EXPECT_EQ(Ok({"query", "HKLM\\A", "V"}), "3\n");
}

TEST_F(ToolTest, KeygenNeverReplacesAKeyWithoutForce) {
    // The path is worked out in the test process, and the stat below then proves that the tool
    // wrote its key to the same place.
    const std::string path = twrv::platform::ScrambleKeyPath();
    Ok({"keygen"});
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string first = ReadFile(path);
    twrv::reg::ScrambleKey key;
    std::string problem;
    EXPECT_TRUE(twrv::reg::LoadScrambleKey(path, key, problem)) << problem;
    // keyshow prints the key file exactly as it is stored, line end included.
    EXPECT_EQ(Ok({"keyshow"}), first);

    const auto again = Tool({"keygen"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("exists; --force replaces it"), std::string::npos);
    // The refused keygen must leave the old key in place, since values scrambled with it could not
    // be read back with another.
    EXPECT_EQ(ReadFile(path), first);
    Ok({"keygen", "--force"});
    EXPECT_NE(ReadFile(path), first);
    EXPECT_TRUE(twrv::reg::LoadScrambleKey(path, key, problem)) << problem;
}

TEST_F(ToolTest, SetSecretScramblesTheLineFromStandardInput) {
    const std::string key = std::string(kKeyArg) + "\\Contacts";
    // Without a key there is nothing to scramble with.
    EXPECT_EQ(Tool({"setsecret", key, "E-Mail Password"}, "x\n").exitCode, 1);
    Ok({"keygen"});
    // The line end, here a carriage return and a newline, is not part of the secret, but the space
    // inside it is. The Contacts key does not exist yet and no --create is given: setsecret makes
    // the key itself.
    Ok({"setsecret", key, "E-Mail Password"}, "s3cret pass\r\n");
    std::string back;
    // Reading back through the library helper shows that the tool and the library use the same key
    // and the same scrambled form.
    EXPECT_EQ(twHlpSvc2(nullptr, (std::string(kKey) + "\\Contacts").c_str(), "E-Mail Password",
                        back, 129),
              1);
    EXPECT_EQ(back, "s3cret pass");
    // Not in the clear in the store.
    EXPECT_EQ(Ok({"query", key, "E-Mail Password"}).find("s3cret"), std::string::npos);
    EXPECT_EQ(Tool({"setsecret", key}).exitCode, 1);
    EXPECT_EQ(Tool({"--file", root_ + "/other.reg", "setsecret", key, "X"}, "x\n").exitCode, 1);
}

// ---- The store of another machine ----------------------------------------------

class RemoteTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        remoteRoot_ = root_ + "/remote";
        sshLog_ = root_ + "/ssh.log";
        const std::string script = root_ + "/fake-ssh";
        // Stands in for ssh: takes its options, logs the host it was given as
        // one argument, and runs the remote command on the second instance.
        WriteFile(script,
                  "#!/bin/sh\n"
                  "while [ \"$1\" = -o ]; do shift 2; done\n"
                  "host=$1; shift\n"
                  "printf '%s\\n' \"$host\" >> \"$FAKE_SSH_LOG\"\n"
                  "if [ \"$host\" = down ]; then\n"
                  "  echo 'ssh: connect to host down port 22: Connection refused' >&2; exit 255\n"
                  "fi\n"
                  "TWRV_ROOT=\"$FAKE_REMOTE_ROOT\" exec \"$@\"\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        // The variable holds a command with its options. The script shifts the -o pair away before
        // it takes the next argument as the host.
        setenv("TWRV_REMOTE_SHELL", (script + " -o BatchMode=yes").c_str(), 1);
        setenv("TWRV_REMOTE_TWRVREG", TWRVREG_BIN, 1);
        // The script passes this on as TWRV_ROOT to the command it runs, and to nothing else. One
        // binary can thus serve both machines while the test process keeps its own root.
        setenv("FAKE_REMOTE_ROOT", remoteRoot_.c_str(), 1);
        setenv("FAKE_SSH_LOG", sshLog_.c_str(), 1);
        remoteStore_ = remoteRoot_ + "/etc/twrv/registry.reg";
    }
    // The environment belongs to the whole process, so variables left set would reach the tests
    // that run afterwards.
    void TearDown() override {
        for (const char* v : {"TWRV_REMOTE_SHELL", "TWRV_REMOTE_TWRVREG", "FAKE_REMOTE_ROOT", "FAKE_SSH_LOG"})
            unsetenv(v);
        ToolTest::TearDown();
    }
    // The log gets one line, the host name, for each run of the script, and does not exist until
    // the first run.
    std::string remoteRoot_, remoteStore_, sshLog_;
};

TEST_F(RemoteTest, ReadsAndWritesGoToTheRemoteStore) {
    // Written directly with --file, without going through the remote shell. The two stores hold
    // different ports, 8080 and 80, so each number read later tells which store answered.
    Ok({"--file", remoteStore_, "--create", "set", kKeyArg, "HTTPListenPortNo", "dword", "8080"});
    Ok({"--create", "set", kKeyArg, "HTTPListenPortNo", "dword", "80"});  // the local one differs
    // Only the remote instance gets a key. If the helpers looked for a local one, the write of
    // Data1 below would fail.
    ASSERT_EQ(twrv::reg::WriteScrambleKey(remoteRoot_ + "/etc/twrv/scramble.key",
                                          twrv::reg::GenerateScrambleKey(), false),
              0);

    EXPECT_EQ(twRVREG_CurrentRoot(), nullptr);
    // The two leading backslashes are accepted and taken off; the current root is then the bare
    // name, server1.
    ASSERT_EQ(twRVREG_SetRemoteRoot("\\\\server1"), kRegOk);
    ASSERT_NE(twRVREG_CurrentRoot(), nullptr);
    EXPECT_STREQ(twRVREG_CurrentRoot(), "server1");
    long n = 0;
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "HTTPListenPortNo", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 8080);
    ASSERT_EQ(twRVREG_WriteText(kKey, "Home", "/srv/twrv"), kRegOk);
    std::string text;
    EXPECT_EQ(twRVREG_ReadText(kKey, "home", text, 260, nullptr), kRegOk);
    EXPECT_EQ(text, "/srv/twrv");
    int h = 0;
    ASSERT_EQ(twRVREG_OpenKey(kKey, kRegWrite, &h), kRegOk);
    // The result is a count-like 1 for deleted and 0 for nothing there, not one of the kReg codes.
    EXPECT_EQ(twRVREG_DeleteValue(h, "HTTPListenPortNo"), 1);
    EXPECT_EQ(twRVREG_DeleteValue(h, "HTTPListenPortNo"), 0);
    twRVREG_CloseKey(h);
    // The scrambled helpers use the remote machine's own key (there is no
    // local one), so the remote monitor can read what is written.
    ASSERT_EQ(twHlpSvc1("dbpass", "HKEY_LOCAL_MACHINE", kKey, "Data1"), 1);
    std::string secret;
    // A null root and the "HKEY_LOCAL_MACHINE" given to twHlpSvc1 must lead to the same key, or
    // the secret would not be found.
    ASSERT_EQ(twHlpSvc2(nullptr, kKey, "Data1", secret, 256), 1);
    EXPECT_EQ(secret, "dbpass");

    const std::string remote = ReadFile(remoteStore_);
    EXPECT_NE(remote.find("\"Home\"=\"/srv/twrv\""), std::string::npos);
    // The remote file is read directly here, so this proves the deletion reached the disk and not
    // just the answers given through the library.
    EXPECT_EQ(remote.find("HTTPListenPortNo"), std::string::npos);
    EXPECT_NE(remote.find("\"Data1\"=hex:"), std::string::npos);
    EXPECT_EQ(ReadFile(store_).find("Home"), std::string::npos);  // local store untouched

    // Back to the local machine.
    ASSERT_EQ(twRVREG_SetRemoteRoot(nullptr), kRegOk);
    EXPECT_EQ(twRVREG_CurrentRoot(), nullptr);
    // The remote value was deleted, so finding 80 shows that reads are local again.
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "HTTPListenPortNo", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 80);
    const std::string hosts = ReadFile(sshLog_);
    // Reads and writes each go through the remote shell. Only a lower bound is checked, so the
    // exact number of runs may change.
    EXPECT_GT(Count(hosts, "server1\n"), 3);
    // Equal counts mean that every logged line ends in server1: the host arrived as one argument,
    // without its backslashes.
    EXPECT_EQ(Count(hosts, "\n"), Count(hosts, "server1\n"));
}

TEST_F(RemoteTest, HostNamesCannotInjectAndFailuresAreReported) {
    // A leading dash would be read by ssh as an option, and the others hold shell characters,
    // blanks or a line break. The last entry shows that the name is checked after its backslashes
    // are removed, when it is just -o.
    for (const char* host : {"-oProxyCommand=touch /tmp/x", "a;touch x", "$(touch x)", "a b",
                             "`id`", "a|b", "x\ny", "\\\\-o"}) {
        EXPECT_NE(twRVREG_SetRemoteRoot(host), kRegOk) << host;
        EXPECT_EQ(twRVREG_CurrentRoot(), nullptr) << host;
    }
    // The script creates this log before doing anything else with the host, so its absence shows
    // that the names were refused before any command started.
    EXPECT_FALSE(std::filesystem::exists(sshLog_));  // nothing was run

    // A well-formed name, but the script answers it with exit code 255. The failure shows up at
    // once because setting the root already reads the remote store.
    EXPECT_NE(twRVREG_SetRemoteRoot("down"), kRegOk);
    // A failed switch leaves the local machine selected, so later calls do not go to a host that
    // cannot be reached.
    EXPECT_EQ(twRVREG_CurrentRoot(), nullptr);
    // The text that ssh wrote to standard error must reach the log, so that the reason can be
    // found there.
    EXPECT_NE(Log().find(" 1 twRVREG ReadRemoteStore: Unable to read the settings store of down: "
                         "ssh: connect to host down port 22: Connection refused"),
              std::string::npos)
        << Log();
}

}  // namespace
