// The settings store operations on a real store file: typed values,
// defaults and buffer limits, names in other case, the file's mode and
// cache, a malformed file, the open-key operations and threads.
#include "twRVREG/twRVREG.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include <sys/stat.h>

#include "reg_test_support.h"
#include "twRVREG/reg_file.h"
#include "twRVREG/reg_store.h"

namespace {

using regtest::Count;
using regtest::ReadFile;
using regtest::WriteFile;

constexpr const char* kKey = "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion";
constexpr const char* kContacts =
    "Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion\\Contacts";

class StoreTest : public regtest::TempRootTest {};

// Writes one value of each type plus the edge numbers, then checks the file twice: with a parse of
// its text and through the read functions.
TEST_F(StoreTest, TypedValuesRoundTripThroughTheFile) {
    ASSERT_EQ(twRVREG_WriteFlag(kKey, "EnableWebReports", 1), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "PerfInterval", 30), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Negative", -1), kRegOk);
    // Accepted numbers run from INT32_MIN to 0xffffffff, the signed and unsigned 32-bit ranges
    // together. These two writes sit on the ends, and the refused ones below lie one step outside.
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Lowest", INT32_MIN), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "AllBits", 0xffffffffL), kRegOk);
    // Quotes and backslashes have a meaning of their own in the file's text form, so this value
    // checks that they are escaped on writing and restored on reading.
    ASSERT_EQ(twRVREG_WriteText(kKey, "Home", "/var/lib/\"twrv\"\\x"), kRegOk);
    // Zero bytes in the middle show that the length comes from the vector and not from a
    // terminator.
    ASSERT_EQ(twRVREG_WriteBinary(kKey, "Data2", {0x41, 0, 0, 0, 0xff}), kRegOk);
    // The empty string in the middle must not be taken for the end of the list. This write also
    // brings the Contacts key into being, with no CreateKey call.
    ASSERT_EQ(twRVREG_WriteMultiString(kContacts, "List", {"a", "", "b c"}), kRegOk);
    // Out of 32 bits: refused, not cut.
    EXPECT_EQ(twRVREG_WriteNumber(kKey, "TooBig", 0x100000000L), kRegInvalidParameter);
    // The cast comes before the subtraction so that it is done in long; in int it would overflow.
    EXPECT_EQ(twRVREG_WriteNumber(kKey, "TooSmall", static_cast<long>(INT32_MIN) - 1),
              kRegInvalidParameter);

    // Read back through a fresh parse of the file, not the writer's cache.
    twrv::reg::Store s;
    twrv::reg::ParseError err;
    ASSERT_TRUE(twrv::reg::ParseStore(ReadFile(store_), s, err)) << err.what;
    ASSERT_NE(s.FindKey(kKey), nullptr);
    // The flag and number readers return plain integers, so the stored type is checked here on the
    // parsed value.
    EXPECT_EQ(s.FindKey(kKey)->Find("PerfInterval")->type, twrv::reg::kTypeDword);

    int flag = 0;
    long n = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<std::string> strings;
    EXPECT_EQ(twRVREG_ReadFlag(kKey, "EnableWebReports", &flag, nullptr), kRegOk);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "PerfInterval", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Negative", &n, nullptr), kRegOk);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Lowest", &n, nullptr), kRegOk);
    EXPECT_EQ(n, INT32_MIN);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "AllBits", &n, nullptr), kRegOk);
    EXPECT_EQ(n, -1);  // a dword reads as a signed 32-bit number
    EXPECT_EQ(twRVREG_ReadText(kKey, "Home", text, 260, nullptr), kRegOk);
    EXPECT_EQ(text, "/var/lib/\"twrv\"\\x");
    EXPECT_EQ(twRVREG_ReadBinary(kKey, "Data2", bytes), kRegOk);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0, 0, 0, 0xff}));
    EXPECT_EQ(twRVREG_ReadMultiString(kContacts, "List", strings), kRegOk);
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "", "b c"}));

    std::vector<std::string> names;
    EXPECT_EQ(twRVREG_EnumValues(kKey, names), kRegOk);
    // Names come back in the order they were first written. The refused TooBig and TooSmall have
    // left no trace, and List is absent because it belongs to the subkey.
    EXPECT_EQ(names, (std::vector<std::string>{"EnableWebReports", "PerfInterval", "Negative",
                                                "Lowest", "AllBits", "Home", "Data2"}));
    EXPECT_EQ(twRVREG_EnumSubKeys(kKey, names), kRegOk);
    // The vector still held seven names from the call before, so this also shows that the result
    // replaces the contents instead of being appended.
    EXPECT_EQ(names, std::vector<std::string>{"Contacts"});
    EXPECT_EQ(twRVREG_EnumSubKeys("Software\\Nothing", names), kRegNotFound);
}

// Presets each output with a recognisable value, so that a failed read which touched it would
// show. With a default given, the output takes the default but the return code still reports the
// failure.
TEST_F(StoreTest, FailedReadsLeaveTheOutputOrGiveTheDefault) {
    ASSERT_EQ(twRVREG_WriteText(kKey, "Home", "/home"), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Port", 80), kRegOk);
    // Exactly 100 characters, to test the buffer limit from both sides further down.
    ASSERT_EQ(twRVREG_WriteText(kKey, "Long", std::string(100, 'x').c_str()), kRegOk);

    struct Case {
        const char* key;
        const char* name;
        int rc;
    };
    // Covers a missing value, a missing key, a value of the wrong type, an empty key path and a
    // null name. The last two are faults of the caller and get a different code from something
    // that is simply not there.
    const std::vector<Case> numberCases = {
        {kKey, "Missing", kRegNotFound},
        {"Software\\NoSuchKey", "Port", kRegNotFound},
        {kKey, "Home", kRegInvalidData},  // a text is not a number
        {"", "Port", kRegInvalidParameter},
        {kKey, nullptr, kRegInvalidParameter},
    };
    for (const auto& c : numberCases) {
        long n = 7;
        EXPECT_EQ(twRVREG_ReadNumber(c.key, c.name, &n, nullptr), c.rc) << c.key;
        EXPECT_EQ(n, 7) << c.key;
        const long def = 42;
        // The same failing read with a default: n goes from 7 to 42 and the code stays the same,
        // so a caller can use the default and still learn why.
        EXPECT_EQ(twRVREG_ReadNumber(c.key, c.name, &n, &def), c.rc) << c.key;
        EXPECT_EQ(n, 42) << c.key;
        int flag = 3;
        EXPECT_EQ(twRVREG_ReadFlag(c.key, c.name, &flag, nullptr), c.rc);
        EXPECT_EQ(flag, 3);
    }

    std::string text = "keep";
    EXPECT_EQ(twRVREG_ReadText(kKey, "Port", text, 260, nullptr), kRegInvalidData);
    EXPECT_EQ(text, "keep");
    // This overwrites the "keep" that the wrong-type read before it had to leave alone.
    EXPECT_EQ(twRVREG_ReadText(kKey, "Missing", text, 260, "fallback"), kRegNotFound);
    EXPECT_EQ(text, "fallback");
    EXPECT_EQ(twRVREG_ReadText(kKey, "Missing", text, 4, "fallback"), kRegNotFound);
    EXPECT_EQ(text, "fal");  // the default is cut to the buffer too
    // The buffer size counts the terminator.
    text = "keep";
    // A stored text that does not fit is refused whole, unlike a default, which is cut. 100
    // characters and the terminator need 101, so 100 is one too few.
    EXPECT_EQ(twRVREG_ReadText(kKey, "Long", text, 100, nullptr), kRegMoreData);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(twRVREG_ReadText(kKey, "Long", text, 101, nullptr), kRegOk);
    EXPECT_EQ(text.size(), 100u);
    std::vector<uint8_t> bytes{9};
    // A text is not handed out as raw bytes: the type must match, and the preset 9 stays.
    EXPECT_EQ(twRVREG_ReadBinary(kKey, "Home", bytes), kRegInvalidData);
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
    std::vector<std::string> strings;
    EXPECT_EQ(twRVREG_ReadMultiString(kKey, "Port", strings), kRegInvalidData);
    // Writes with bad names or no text are refused.
    EXPECT_EQ(twRVREG_WriteText(kKey, "Line\nBreak", "x"), kRegInvalidParameter);
    EXPECT_EQ(twRVREG_WriteText(kKey, "Name", nullptr), kRegInvalidParameter);
    EXPECT_EQ(twRVREG_WriteText("", "Name", "x"), kRegInvalidParameter);
    // The literal stands for two backslashes in a row, which would make a key with an empty name
    // between them.
    EXPECT_EQ(twRVREG_WriteText("Software\\\\Double", "Name", "x"), kRegInvalidParameter);
}

// Writes the same key and values twice in different case. The second write must change the data
// and keep the spelling of the first, or the file would gather duplicates that differ in case
// alone.
TEST_F(StoreTest, NamesInOtherCaseFindTheSameValueAndKeepTheirWrittenCase) {
    ASSERT_EQ(twRVREG_WriteText(kContacts, "EMail1", "ops@example.org"), kRegOk);
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "WebSessionTimeout", 10), kRegOk);
    // The utility writes some names in other case than the monitor reads them.
    ASSERT_EQ(twRVREG_WriteText(
                  "SOFTWARE\\korvel\\Tarnwell Ravelin Performance Monitor\\currentversion\\CONTACTS",
                  "EMAIL1", "admin@example.org"),
              kRegOk);
    // Differs from the first name in one capital O, yet must replace the 10 instead of adding a
    // second value.
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "WebSessionTimeOut", 20), kRegOk);
    std::string text;
    long n = 0;
    EXPECT_EQ(twRVREG_ReadText(kContacts, "email1", text, 260, nullptr), kRegOk);
    EXPECT_EQ(text, "admin@example.org");
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "WEBSESSIONTIMEOUT", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 20);
    // The searches in the file text are case-sensitive, unlike the lookups above, so they show
    // which spelling was kept. The number 20 appears as hexadecimal 14.
    const std::string file = ReadFile(store_);
    EXPECT_EQ(Count(file, "\"EMail1\"=\"admin@example.org\""), 1);
    EXPECT_EQ(Count(file, "\"WebSessionTimeout\"=dword:00000014"), 1);
    EXPECT_EQ(Count(file, "EMAIL1"), 0);
    EXPECT_EQ(Count(file, "CONTACTS"), 0);
    EXPECT_EQ(Count(file, "[HKEY_LOCAL_MACHINE\\Software\\Korvel\\Tarnwell Ravelin Performance "
                          "Monitor\\CurrentVersion\\Contacts]"),
              1);
}

TEST_F(StoreTest, StoreFileIsPrivateAndOtherWritersAreSeenAtOnce) {
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Port", 80), kRegOk);
    struct stat st {};
    ASSERT_EQ(stat(store_.c_str(), &st), 0);
    // The masked bits are the permissions: a new store can be read and written by its owner and by
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stands beside the store under the same name with .lock added, and remains
    // after the write is done.
    ASSERT_EQ(stat((store_ + ".lock").c_str(), &st), 0);

    long n = 0;
    ASSERT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);  // now cached
    // Another writer with its own cache, as another process has: its change
    // is seen by the very next read, through the shared change counter.
    twrv::reg::FileStore other;
    // One Op names the action, the key and the new value. Apply takes a list of them, here with a
    // single entry.
    twrv::reg::Op op{twrv::reg::Op::kSetValue, kKey, twrv::reg::Value::Dword("Port", 8080)};
    ASSERT_EQ(other.Apply(store_, {op}).rc, kRegOk);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 8080);
    // The administrator's mode on the file is kept by later writes.
    ASSERT_EQ(chmod(store_.c_str(), 0640), 0);
    // 0640 differs from the 0600 of a new store, so a write that fell back to the default mode
    // would show up here.
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Port", 2), kRegOk);
    ASSERT_EQ(stat(store_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Someone truncates the lock file that holds the change counter: reads and
// writes go on (a mapped counter would kill the process with SIGBUS), and
// another writer's change is still seen by the next read.
TEST_F(StoreTest, TruncatedLockFileIsNoFaultForReadersOrWriters) {
    ASSERT_EQ(twRVREG_WriteNumber(kKey, "Port", 80), kRegOk);
    long n = 0;
    // Fills the cache before the counter is destroyed, so the next read starts with a copy tied to
    // a counter value that is gone.
    ASSERT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    ASSERT_EQ(truncate((store_ + ".lock").c_str(), 0), 0);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 80);
    twrv::reg::FileStore other;
    twrv::reg::Op op{twrv::reg::Op::kSetValue, kKey, twrv::reg::Value::Dword("Port", 8080)};
    // The other writer finds an empty lock file and cannot carry on from the old count. The cached
    // 80 must still be given up, so that the read below gives 8080.
    ASSERT_EQ(other.Apply(store_, {op}).rc, kRegOk);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 8080);
    // Truncated again, but this time the next step is a write, which must get by without the
    // counter and still be visible to the read after it.
    ASSERT_EQ(truncate((store_ + ".lock").c_str(), 0), 0);
    EXPECT_EQ(twRVREG_WriteNumber(kKey, "Port", 3), kRegOk);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 3);
}

// Changes the file in four ways that leave the change counter alone: rewritten in place, replaced
// by a rename, removed and created again. A new number each time shows whether the old copy was
// served.
TEST_F(StoreTest, ChangesMadeWithoutTheLibraryAreNoticedFromTheFile) {
    // With a recheck interval of 0 every read checks the file itself, as
    // reads do once the interval (a millisecond) has passed.
    twrv::reg::FileStore store(0);
    // Gives -2 when the store cannot be loaded and -1 when the key or value is not there, so a
    // removed file can be told from a broken one.
    auto port = [&]() -> long {
        std::shared_ptr<const twrv::reg::Store> s;
        if (store.Snapshot(store_, s) != kRegOk) return -2;
        const twrv::reg::Key* k = s->FindKey(kKey);
        const twrv::reg::Value* v = k ? k->Find("Port") : nullptr;
        return v ? static_cast<long>(v->AsDword()) : -1;
    };
    const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey) + "]\n";
    // Dwords are hexadecimal in the file: 50 is 80, and the later 51, 52 and 53 are 81, 82 and 83.
    WriteFile(store_, head + "\"Port\"=dword:00000050\n");
    EXPECT_EQ(port(), 80);
    // Two digits instead of eight are accepted and make the file six bytes shorter, so its size
    // differs even if its time stamp does not.
    WriteFile(store_, head + "\"Port\"=dword:51\n");  // edited in place: same inode
    EXPECT_EQ(port(), 81);
    WriteFile(store_ + ".new", head + "\"Port\"=dword:00000052\n");
    // The new file has the same length as the first version, but the rename puts another inode
    // under the name.
    ASSERT_EQ(rename((store_ + ".new").c_str(), store_.c_str()), 0);  // replaced, as mv does
    EXPECT_EQ(port(), 82);
    ASSERT_EQ(unlink(store_.c_str()), 0);  // removed: an empty store
    // A missing file loads without an error and holds no keys, hence -1 and not -2.
    EXPECT_EQ(port(), -1);
    WriteFile(store_, head + "\"Port\"=dword:00000053\n");  // and back
    EXPECT_EQ(port(), 83);
}

// An administrator's edit renamed into place just after a read: within the
// recheck interval reads may still show the old copy, but a write always
// starts from the file itself, so the edit is kept, never reverted.
TEST_F(StoreTest, AWriteNeverRevertsAnEditMadeJustAfterARead) {
    // The interval is in nanoseconds. Starting with 60L keeps the whole product in long, since
    // 60,000,000,000 does not fit in an int.
    twrv::reg::FileStore store(60L * 1000 * 1000 * 1000);  // a minute: the edit lands inside it
    const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey) + "]\n";
    WriteFile(store_, head + "\"Port\"=dword:00000050\n");
    std::shared_ptr<const twrv::reg::Store> s;
    ASSERT_EQ(store.Snapshot(store_, s), kRegOk);  // cached
    // Leaves Port alone and adds Home, a value the cached copy does not have. If Apply built the
    // new file from the cache, Home would vanish.
    WriteFile(store_ + ".new", head + "\"Port\"=dword:00000050\n\"Home\"=\"/srv/twrv\"\n");
    ASSERT_EQ(rename((store_ + ".new").c_str(), store_.c_str()), 0);
    twrv::reg::Op op{twrv::reg::Op::kSetValue, kKey, twrv::reg::Value::Dword("MaxStoredMsgs", 60)};
    ASSERT_EQ(store.Apply(store_, {op}).rc, kRegOk);
    const std::string text = ReadFile(store_);
    EXPECT_NE(text.find("\"Home\"=\"/srv/twrv\""), std::string::npos) << text;
    // Both the edit and the write must be in the file; 60 is 3c in hexadecimal.
    EXPECT_NE(text.find("\"MaxStoredMsgs\"=dword:0000003c"), std::string::npos) << text;
    // Made malformed the same way: the write is refused, the file left alone.
    WriteFile(store_ + ".new", head + "\"Port\"=dword:zz\n");
    ASSERT_EQ(rename((store_ + ".new").c_str(), store_.c_str()), 0);
    // The very operation that worked before now fails, because Apply has to parse the current file
    // before it can change it. The cached good copy must not be used in its place.
    EXPECT_EQ(store.Apply(store_, {op}).rc, kRegBadStore);
    EXPECT_EQ(ReadFile(store_), head + "\"Port\"=dword:zz\n");
}

TEST_F(StoreTest, MalformedStoreIsReportedOnceReadsFallBackAndWritesRefuse) {
    const std::string bad = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey) +
                            "]\n\"Port\"=dword:00000050\n\"Home\"=\"unterminated\n";
    WriteFile(store_, bad);
    long n = 5;
    const long def = 80;
    // Port itself is well-formed, yet the read fails: one bad line makes the whole file unusable,
    // and nothing is taken from the part before it.
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegBadStore);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, &def), kRegBadStore);
    // The default of 80 equals the 0x50 in the file, but the return code shows that it did not
    // come from there.
    EXPECT_EQ(n, 80);
    EXPECT_EQ(twRVREG_WriteNumber(kKey, "Port", 81), kRegBadStore);
    int handle = 0;
    // Opening a key for writing needs a readable store as well, so the failure shows at the open.
    EXPECT_EQ(twRVREG_OpenKey(kKey, kRegWrite, &handle), kRegBadStore);
    EXPECT_EQ(twRVREG_DeleteSubKey(kKey, "Contacts", 0), kRegBadStore);
    EXPECT_EQ(ReadFile(store_), bad);  // nothing was overwritten

    std::string log = Log();
    // Five calls have failed on the same contents by now, but the message is logged once, so
    // polling a broken store does not flood the log.
    EXPECT_EQ(Count(log, "is malformed"), 1) << log;
    EXPECT_NE(log.find(" 1 twRVREG "), std::string::npos) << log;
    EXPECT_NE(log.find(store_ + " is malformed at line 5: the text value has no closing quote"),
              std::string::npos)
        << log;

    // Another fault after an edit is a change of the file: reported again.
    const std::string bad2 = "REGEDIT4\nnot a line\n";
    WriteFile(store_, bad2);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegBadStore);
    log = Log();
    // The log still holds the first message, so a total of two means one new report for the new
    // contents.
    EXPECT_EQ(Count(log, "is malformed"), 2) << log;
    EXPECT_NE(log.find("at line 2"), std::string::npos) << log;

    // Repaired: reads and writes work again.
    WriteFile(store_, "REGEDIT4\n");
    // A file with the header alone is a valid empty store, and this write creates the key again.
    EXPECT_EQ(twRVREG_WriteNumber(kKey, "Port", 81), kRegOk);
    EXPECT_EQ(twRVREG_ReadNumber(kKey, "Port", &n, nullptr), kRegOk);
    EXPECT_EQ(n, 81);
}

// Follows a handle through its life: open, write, read, delete, close. CreateKey and DeleteValue
// return 1 or 0, whereas the other calls that give a result return kReg codes, in which kRegOk
// means success.
TEST_F(StoreTest, OpenKeyOperations) {
    EXPECT_EQ(twRVREG_CreateKey(kContacts), 1);
    EXPECT_EQ(twRVREG_CreateKey(kContacts), 1);  // present
    EXPECT_EQ(twRVREG_CreateKey("Bad\\\\Path"), 0);
    int h = 0;
    // Opening does not create a key, so an absent path is reported as not found.
    EXPECT_EQ(twRVREG_OpenKey("Software\\Absent", kRegRead, &h), kRegNotFound);
    ASSERT_EQ(twRVREG_OpenKey(kContacts, kRegWrite, &h), kRegOk);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(twRVREG_KeyWriteText(h, ("EMail" + std::to_string(i)).c_str(), "x@y"), kRegOk);
    ASSERT_EQ(twRVREG_KeyWriteFlag(h, "Enabled", 1), kRegOk);
    ASSERT_EQ(twRVREG_KeyWriteNumber(h, "Count", 3), kRegOk);
    int flag = 0;
    long n = 0;
    std::string text;
    // Names are matched without regard to case through a handle too.
    EXPECT_EQ(twRVREG_KeyReadFlag(h, "enabled", &flag), kRegOk);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(twRVREG_KeyReadNumber(h, "Count", &n), kRegOk);
    EXPECT_EQ(n, 3);
    // "x@y" has three characters and needs four bytes with its terminator, so 3 is refused.
    EXPECT_EQ(twRVREG_KeyReadText(h, "EMail2", text, 3), kRegMoreData);
    EXPECT_EQ(twRVREG_KeyReadText(h, "EMail2", text, 260), kRegOk);
    EXPECT_EQ(text, "x@y");

    // The utility's clearing loop: delete numbered values until the first 0.
    int deleted = 0;
    // The names are in another case than they were written in. EMAIL1 to EMAIL3 are deleted,
    // EMAIL4 is not there and gives 0, and the loop ends with a count of 3.
    for (int i = 1; twRVREG_DeleteValue(h, ("EMAIL" + std::to_string(i)).c_str()) != 0; ++i)
        ++deleted;
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(twRVREG_DeleteValue(h, "EMail1"), 0);
    EXPECT_EQ(twRVREG_KeyReadText(h, "EMail1", text, 260), kRegNotFound);
    twRVREG_CloseKey(h);
    // Enabled is still stored, so this failure comes from the closed handle and not from a missing
    // value.
    EXPECT_EQ(twRVREG_KeyReadFlag(h, "Enabled", &flag), kRegInvalidHandle);
    EXPECT_EQ(twRVREG_DeleteValue(h, "Enabled"), 0);

    // A key opened for reading cannot be written through.
    int r = 0;
    ASSERT_EQ(twRVREG_OpenKey(kContacts, kRegRead, &r), kRegOk);
    EXPECT_EQ(twRVREG_KeyWriteNumber(r, "Count", 4), kRegAccessDenied);
    // DeleteValue has just 0 to report a refusal, the same as for a missing value, so the read
    // after it proves that Count is still there.
    EXPECT_EQ(twRVREG_DeleteValue(r, "Count"), 0);
    EXPECT_EQ(twRVREG_KeyReadNumber(r, "Count", &n), kRegOk);
    EXPECT_EQ(n, 3);
    twRVREG_CloseKey(r);
}

// Builds a subtree two levels deep with neighbours around it, deletes it by a name in other case,
// and checks that the neighbours remain.
TEST_F(StoreTest, DeleteSubKeyRemovesItsWholeSubtree) {
    const std::string engine = std::string(kKey) + "\\AlertEngine";
    ASSERT_EQ(twRVREG_WriteText((engine + "\\Files\\One").c_str(), "Name", "a.cmd"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText((engine + "\\Files").c_str(), "Count", "1"), kRegOk);
    // AlertEngineExtra begins with the same letters as AlertEngine but is a key beside it. It
    // guards against matching paths by their leading text without regard to the separator.
    ASSERT_EQ(twRVREG_WriteText((engine + "Extra").c_str(), "Keep", "1"), kRegOk);
    ASSERT_EQ(twRVREG_WriteText(engine.c_str(), "Keep", "1"), kRegOk);

    EXPECT_EQ(twRVREG_DeleteSubKey(engine.c_str(), "FILES", 0), kRegOk);
    // The first call took the key away, so repeating it reports not found instead of success.
    EXPECT_EQ(twRVREG_DeleteSubKey(engine.c_str(), "Files", 0), kRegNotFound);
    // An empty name must not be taken to mean the parent key itself, which would remove more than
    // was asked for.
    EXPECT_EQ(twRVREG_DeleteSubKey(engine.c_str(), "", 0), kRegInvalidParameter);
    std::string text;
    EXPECT_EQ(twRVREG_ReadText((engine + "\\Files\\One").c_str(), "Name", text, 260, nullptr),
              kRegNotFound);
    EXPECT_EQ(twRVREG_ReadText(engine.c_str(), "Keep", text, 260, nullptr), kRegOk);
    EXPECT_EQ(twRVREG_ReadText((engine + "Extra").c_str(), "Keep", text, 260, nullptr), kRegOk);
    // None of the remaining keys or values has Files in its name or data, so the whole file text
    // can be searched for leftovers.
    EXPECT_EQ(ReadFile(store_).find("Files"), std::string::npos);
}

// Four threads each add 40 values of their own to one key while a fifth keeps reading. A write
// that started from an outdated copy would drop another thread's value and lower the final count.
TEST_F(StoreTest, ThreadsWritingAndReadingLoseNothing) {
    constexpr int kThreads = 4, kEach = 40;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        while (!done) {
            long n = 0;
            const int rc = twRVREG_ReadNumber(kKey, "T0_0", &n, nullptr);
            // T0_0 may not be written yet, so not found is a proper answer; another code would
            // mean the reader met a store in a bad state.
            if (rc != kRegOk && rc != kRegNotFound) ++badReads;
        }
    });
    std::vector<std::thread> writers;
    // The thread number is captured by value, because the loop variable changes while the threads
    // run.
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(twRVREG_WriteNumber(kKey, name.c_str(), i), kRegOk);
            }
        });
    for (auto& w : writers) w.join();
    // Set after the writers have been joined, so the reader goes on until the last write is done.
    // It must be joined too before badReads is final.
    done = true;
    reader.join();
    EXPECT_EQ(badReads, 0);
    std::vector<std::string> names;
    ASSERT_EQ(twRVREG_EnumValues(kKey, names), kRegOk);
    // The names differ by thread and index, such as T2_17, so nothing is overwritten and 4 * 40 =
    // 160 values must be there.
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
