// The store's text form and in-memory tree: round trips of every type,
// accepted spellings, malformed files with their line numbers, names without
// regard to case, and arbitrary input never breaking the parser.
#include "twRVREG/reg_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace twrv::reg;

namespace {

constexpr const char* kHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\T]\n";

// The check is a non-fatal EXPECT, so after a failed parse the caller still gets a store and goes
// on with whatever it holds. The failure text gives the reported line, the message and the whole
// input.
Store Parse(const std::string& text) {
    Store s;
    ParseError err;
    EXPECT_TRUE(ParseStore(text, s, err)) << "line " << err.line << ": " << err.what << "\n" << text;
    return s;
}

// The key path is given without its HKEY_LOCAL_MACHINE root, as the store's own calls take it. A
// missing key and a missing value both give nullptr. Callers keep the store in a named variable
// while they use the pointer, so that it is not taken from a temporary.
const Value* Find(const Store& s, const char* key, const char* name) {
    const Key* k = s.FindKey(key);
    return k ? k->Find(name) : nullptr;
}

// Goes values to store to text to store, compares name, type and data of every value, then pins
// parts of the text itself. The second half matters because a writer and a reader that changed
// together would still pass the round trip.
TEST(RegText, EveryTypeRoundTrips) {
    std::string bytes100;
    // The product runs past 255 and the cast wraps it, for example i = 37 gives 259 and so byte 3.
    // The data therefore holds bytes above 127 as well as zero, and is long enough for its hex
    // list to be wrapped.
    for (int i = 0; i < 100; ++i) bytes100 += static_cast<char>(i * 7);
    const std::vector<Value> values = {
        Value::Text("Plain", "/var/lib/twrv"),
        Value::Text("Escapes", "C:\\dir\\\"quoted\"\\"),
        Value::Text("Empty", ""),
        Value::Text("Lines", "first\r\nsecond\ttab"),  // cannot sit between quotes
        Value::Text("HighBytes", "caf\xe9 \xff"),
        Value::Text("", "the default value"),
        Value::Text("Name \"with\" \\ marks", "x"),
        Value::Dword("Zero", 0),
        Value::Dword("Max", 0xffffffffu),
        Value::Dword("Thirty", 30),
        Value::Binary("NoBytes", ""),
        Value::Binary("Long", bytes100),
        Value::Binary("Data2", std::string("A\0\0\0", 4)),
        Value::Multi("NoStrings", {}),
        Value::Multi("OneEmpty", {""}),
        Value::Multi("Mixed", {"a", "", "b c", "\\\""}),
        Value{"Qword", 0xb, std::string("\1\2\3\4\5\6\7\x8", 8)},
        Value{"Expand", kTypeExpandSz, "%HOME%/x"},
    };
    Store s;
    // No call creates Software\T beforehand: the first value set under it brings the key into
    // being.
    for (const auto& v : values) s.Apply(Op{Op::kSetValue, "Software\\T", v});
    const std::string text = SerializeStore(s);
    const Store back = Parse(text);
    for (const auto& v : values) {
        const Value* got = Find(back, "Software\\T", v.name.c_str());
        ASSERT_NE(got, nullptr) << v.name;
        EXPECT_EQ(got->name, v.name);
        EXPECT_EQ(got->type, v.type) << v.name;
        EXPECT_EQ(got->data, v.data) << v.name;
    }
    EXPECT_EQ(SerializeStore(back), text);  // stable: a second trip writes the same file

    std::vector<std::string> multi;
    // The empty string in the middle must survive, so the list cannot be taken to end at the first
    // two NULs in a row. An empty list must likewise read back as no strings, not as one empty
    // string.
    ASSERT_TRUE(Find(back, "Software\\T", "Mixed")->AsMulti(multi));
    EXPECT_EQ(multi, (std::vector<std::string>{"a", "", "b c", "\\\""}));
    ASSERT_TRUE(Find(back, "Software\\T", "NoStrings")->AsMulti(multi));
    EXPECT_TRUE(multi.empty());
    // The documented layout of the file.
    EXPECT_NE(text.find("\"Thirty\"=dword:0000001e\n"), std::string::npos);
    // The three trailing zero bytes are part of binary data and must be written out; nothing may
    // treat them as padding or as a terminator.
    EXPECT_NE(text.find("\"Data2\"=hex:41,00,00,00\n"), std::string::npos);
    EXPECT_NE(text.find("\"Escapes\"=\"C:\\\\dir\\\\\\\"quoted\\\"\\\\\"\n"), std::string::npos);
    // Every string ends in 00 and one more 00 ends the list: 61,00 is "a", the next 00 is the
    // empty string, 62,20,63,00 is "b c", 5c,22,00 is the backslash and quote, and the last 00
    // closes the list.
    EXPECT_NE(text.find("\"Mixed\"=hex(7):61,00,00,62,20,63,00,5c,22,00,00\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"the default value\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"Long\"=hex:00,07,"), std::string::npos);
    EXPECT_NE(text.find(",\\\n  "), std::string::npos);  // long lists are wrapped
}

TEST(RegText, AcceptsTheSpellingsOfOtherWriters) {
    // The text is a complete file that sets a value V under Software\T; type and data are what the
    // store must hold after parsing, not how the file spelled it.
    struct Case {
        const char* what;
        std::string text;
        uint32_t type;
        std::string data;
    };
    // The header line also selects how hex(7) bytes are read: under this one they are two-byte
    // characters, so 61,00,00,00,00,00 is stored as the three bytes 61,00,00.
    const std::string v5 = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Expected data is in stored form. A dword is four bytes with the lowest first, so dword:1e
    // becomes 1e,00,00,00, while hex(1):61,62,00 becomes the two characters "ab" without the
    // terminator.
    const std::vector<Case> cases = {
        {"version 5 header, CRLF", v5 + "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"V\"=\"x\"\r\n",
         kTypeSz, "x"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(kHead) + "\"V\"=\"x\"\n", kTypeSz, "x"},
        {"comments and blank lines", std::string(kHead) + "; note\n\n  \"V\" = dword:1e  \n",
         kTypeDword, std::string("\x1e\0\0\0", 4)},
        {"upper-case type", std::string(kHead) + "\"V\"=DWORD:0000FFFF\n", kTypeDword,
         std::string("\xff\xff\0\0", 4)},
        {"continued hex list", std::string(kHead) + "\"V\"=hex:41,\\\n    42,\\\n  43\n",
         kTypeBinary, "ABC"},
        {"trailing comma", std::string(kHead) + "\"V\"=hex:41,42,\n", kTypeBinary, "AB"},
        {"hex(1) text stops at its terminator", std::string(kHead) + "\"V\"=hex(1):61,62,00\n",
         kTypeSz, "ab"},
        {"hex(4) of four bytes is a dword", std::string(kHead) + "\"V\"=hex(4):01,00,00,00\n",
         kTypeDword, std::string("\1\0\0\0", 4)},
        {"version 5 hex(7) is UTF-16",
         v5 + "[HKEY_LOCAL_MACHINE\\Software\\T]\n\"V\"=hex(7):61,00,00,00,00,00\n", kTypeMultiSz,
         std::string("a\0\0", 3)},
        {"unknown escape keeps its backslash", std::string(kHead) + "\"V\"=\"C:\\temp\"\n",
         kTypeSz, "C:\\temp"},
        {"last duplicate wins", std::string(kHead) + "\"V\"=\"1\"\n\"v\"=\"2\"\n", kTypeSz, "2"},
        {"root in other case", "REGEDIT4\n[hkey_local_machine\\software\\t]\n\"V\"=\"x\"\n", kTypeSz,
         "x"},
    };
    for (const auto& c : cases) {
        const Store s = Parse(c.text);
        const Value* v = Find(s, "Software\\T", "V");
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(v->type, c.type) << c.what;
        EXPECT_EQ(v->data, c.data) << c.what;
    }

    // A whole file saved as UTF-16LE with its mark.
    const std::string narrow = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"V\"=\"wide\"\r\n";
    std::string wide = "\xFF\xFE";
    // Adding a zero high byte after each character is a correct UTF-16LE encoding here only
    // because the text is plain ASCII.
    for (char ch : narrow) {
        wide += ch;
        wide += '\0';
    }
    const Store fromWide = Parse(wide);
    const Value* v = Find(fromWide, "Software\\T", "V");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, "wide");

    // An empty file is an empty store; a sub-key's parents exist implicitly.
    EXPECT_TRUE(Parse("").Keys().empty());
    // Only the deepest key has a line in the file, yet A must be found and must list B as its
    // sub-key.
    const Store nested = Parse("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n");
    EXPECT_NE(nested.FindKey("A"), nullptr);
    EXPECT_EQ(nested.SubKeyNames("A"), std::vector<std::string>{"B"});
}

TEST(RegText, MalformedFilesNameTheirLine) {
    // The message is matched by a part of it, so its wording may change around that part without
    // breaking the case.
    struct Case {
        std::string text;
        int line;
        const char* what;  // a part of the message
    };
    const std::string h = "REGEDIT4\n\n";
    const std::string k = "[HKEY_LOCAL_MACHINE\\Software\\T]\n";
    const std::vector<Case> cases = {
        {"REGEDIT 4\n", 1, "first line"},
        {"\n\n[HKEY_LOCAL_MACHINE\\A]\n", 3, "first line"},
        {h + "\"V\"=\"x\"\n", 3, "must follow a key line"},
        {h + k + "\"V\"=\"open\n", 4, "closing quote"},
        {h + k + "\"V\"=\"x\" y\n", 4, "after the text value"},
        {h + k + "\"V\"=dword:xyz\n", 4, "dword"},
        {h + k + "\"V\"=dword:123456789\n", 4, "dword"},
        {h + k + "\"V\"=dword:\n", 4, "dword"},
        {h + k + "\"V\"=hex:4g\n", 4, "not a hex byte"},
        {h + k + "\"V\"=hex:123\n", 4, "not a hex byte"},
        {h + k + "\"V\"=hex:41,,42\n", 4, "not a hex byte"},
        {h + k + "\"V\"=hex(zz):41\n", 4, "hex(N)"},
        {h + k + "\"V\"=hex:41,\\\n", 4, "past the end"},
        {h + k + "\"V\"=hex:41,\\\n 42,\\\n 4x\n", 4, "not a hex byte"},
        {h + "[HKEY_CURRENT_USER\\Software]\n", 3, "not under HKEY_LOCAL_MACHINE"},
        {h + "[HKEY_LOCAL_MACHINEX\\A]\n", 3, "not under HKEY_LOCAL_MACHINE"},
        {h + "[HKEY_LOCAL_MACHINE\\A\n", 3, "must end with"},
        {h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3, "not valid"},
        {h + "[HKEY_LOCAL_MACHINE]\n\"V\"=\"x\"\n", 4, "root"},
        {h + k + "\"V\" \"x\"\n", 4, "expected \"=\""},
        {h + k + "\"V\"=maybe\n", 4, "unknown value data"},
        {h + k + "V=\"x\"\n", 4, "expected a key line"},
        {h + k + "\"V\"=-\n", 4, "deletion"},
        {h + "[-HKEY_LOCAL_MACHINE\\A]\n", 3, "deletion"},
        {h + k + "\"a\tb\"=\"x\"\n", 4, "control character"},
        // a NUL inside the quotes would be cut off when the value is written
        // back (as hex(1), which ends at the first NUL): refused instead
        {h + k + std::string("\"V\"=\"ab\0cd\"\n", 13), 4, "NUL"},
    };
    for (const auto& c : cases) {
        Store s;
        ParseError err;
        EXPECT_FALSE(ParseStore(c.text, s, err)) << c.text;
        EXPECT_EQ(err.line, c.line) << c.text << " -> " << err.what;
        EXPECT_NE(err.what.find(c.what), std::string::npos) << c.text << " -> " << err.what;
    }
}

// Damages a valid file in small random ways, so that most of its structure remains and the edits
// reach beyond the header check. Each result must either parse to something that can be written
// and read again, or fail with a line and a message.
TEST(RegText, ArbitraryInputNeverBreaksTheParser) {
    Store base;
    base.Apply(Op{Op::kSetValue, "Software\\T", Value::Text("Home", "/var \"x\" \\y")});
    base.Apply(Op{Op::kSetValue, "Software\\T", Value::Dword("N", 77)});
    base.Apply(Op{Op::kSetValue, "Software\\T\\S", Value::Multi("M", {"a", "b"})});
    base.Apply(Op{Op::kSetValue, "Software\\T\\S", Value::Binary("B", std::string(60, 'z'))});
    const std::string good = SerializeStore(base);
    // The fixed seed repeats the same sequence of numbers on every run, so a failing input can be
    // produced again.
    std::mt19937 rng(12345);
    std::string alphabet = "[]\\\"=@-:,;()\n\r\t hexdwor0123456789abcdefHKEY_LOCAL_MACHINE";
    // Appended on its own because a string built from a literal ends at the first NUL.
    alphabet += '\0';
    alphabet += '\xff';
    for (int i = 0; i < 3000; ++i) {
        std::string t = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An erase or a cut at position 0 can leave the text empty, and the modulo by its size
        // below would then divide by zero.
        for (int e = 0; e < edits && !t.empty(); ++e) {
            const size_t at = rng() % t.size();
            switch (rng() % 4) {
            case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
            // The count may reach past the end; erase stops there, and the position itself is
            // always inside the text.
            case 1: t.erase(at, 1 + rng() % 8); break;
            case 2: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            // Cuts the text off at a random place, like a file that was only partly written.
            default: t.resize(at); break;
            }
        }
        Store s;
        ParseError err;
        std::vector<Op> ops;
        // The result is not checked: with deletions allowed, this call takes paths that ParseStore
        // refuses, and it only has to return.
        ParseRegText(t, true, ops, err);
        if (ParseStore(t, s, err)) {
            // Whatever parses is written back in a form that parses to the same.
            Store again;
            ASSERT_TRUE(ParseStore(SerializeStore(s), again, err)) << t;
            EXPECT_EQ(SerializeStore(again), SerializeStore(s));
        } else {
            // Line numbers count from 1, so 0 would mean a failure that names no place.
            EXPECT_GT(err.line, 0);
            EXPECT_FALSE(err.what.empty());
        }
    }
}

TEST(RegTree, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    Store s;
    s.Apply(Op{Op::kSetValue, "Software\\Korvel", Value::Text("EMail1", "a@x")});
    // Apply tells whether the store changed. New data under another spelling is a change; the next
    // call, which differs from the stored value in case alone, is not.
    EXPECT_TRUE(s.Apply(Op{Op::kSetValue, "SOFTWARE\\korvel", Value::Text("EMAIL1", "b@x")}));
    EXPECT_FALSE(s.Apply(Op{Op::kSetValue, "software\\KORVEL", Value::Text("email1", "b@x")}));
    const Key* k = s.FindKey("sOfTwArE\\KoRvEl");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->Values().size(), 1u);
    EXPECT_EQ(k->Values()[0].name, "EMail1");
    EXPECT_EQ(k->Values()[0].data, "b@x");
    // A new sub-key takes its parents' stored case for the part they name.
    s.EnsureKey("SOFTWARE\\KORVEL\\Contacts");
    EXPECT_EQ(s.SubKeyNames("software\\korvel"), std::vector<std::string>{"Contacts"});
    const std::string text = SerializeStore(s);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Korvel\\Contacts]"), std::string::npos);
    EXPECT_NE(text.find("\"EMail1\"=\"b@x\""), std::string::npos);
    EXPECT_EQ(text.find("EMAIL1"), std::string::npos);
}

// A key of few values is scanned, one of many indexed; either way a value
// is found in any case, changed in place, and the others are still found
// after one is removed (also when that takes the key back below the index).
TEST(RegTree, ValuesAreFoundInKeysOfAnySize) {
    // One value is removed from each key below, so 33 ends with 32 values and 32 ends with 31,
    // which tests both sides of the boundary before and after a removal.
    for (const int count : {2, 15, 31, 32, 33, 60}) {
        SCOPED_TRACE(count);
        Store s;
        auto name = [](int i) { return "Value" + std::to_string(i); };
        for (int i = 0; i < count; ++i)
            s.Apply(Op{Op::kSetValue, "K", Value::Dword(name(i), static_cast<uint32_t>(i))});
        EXPECT_TRUE(s.Apply(Op{Op::kSetValue, "K", Value::Dword("VALUE0", 100)}));
        // The value's data plays no part in a deletion: 0 is passed although the stored number is
        // count / 2. That index is at least 1, so Value0, changed just above, stays to be checked.
        EXPECT_TRUE(s.Apply(Op{Op::kDeleteValue, "K", Value::Dword("value" +
                                                  std::to_string(count / 2), 0)}));
        const Key* k = s.FindKey("K");
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->Values().size(), static_cast<size_t>(count - 1));
        for (int i = 0; i < count; ++i) {
            const Value* v = k->Find("VALUE" + std::to_string(i));
            if (i == count / 2) {
                EXPECT_EQ(v, nullptr);
                continue;
            }
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(v->name, name(i));
            EXPECT_EQ(v->AsDword(), i == 0 ? 100u : static_cast<uint32_t>(i));
        }
        // Deleting a value that is not there reports no change.
        EXPECT_FALSE(s.Apply(Op{Op::kDeleteValue, "K", Value::Dword("missing", 0)}));
    }
}

TEST(RegTree, KeysStayGroupedAndDeleteWithTheirSubtree) {
    Store s;
    // Four calls leave six keys, since A and A\Y come into being as parents. The order of the
    // calls is deliberately not the order expected below.
    for (const char* p : {"A\\X", "AB", "A\\Y\\Deep", "A\\X\\Z"}) s.EnsureKey(p);
    std::vector<std::string> order;
    for (const Key& k : s.Keys()) order.push_back(k.path);
    // A plain byte comparison would put AB before A\X, because "B" sorts below the backslash. The
    // separator has to sort first, so that a key is directly followed by its whole subtree.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "A\\X", "A\\X\\Z", "A\\Y", "A\\Y\\Deep", "AB"}));
    EXPECT_EQ(s.SubKeyNames("A"), (std::vector<std::string>{"X", "Y"}));
    // The empty path stands for the root, whose sub-keys are the top-level keys.
    EXPECT_EQ(s.SubKeyNames(""), (std::vector<std::string>{"A", "AB"}));

    EXPECT_TRUE(s.Apply(Op{Op::kDeleteKey, "a\\x", {}}));
    // The key went with the call before, so a second deletion changes nothing and gives false.
    EXPECT_FALSE(s.Apply(Op{Op::kDeleteKey, "A\\X", {}}));
    EXPECT_EQ(s.FindKey("A\\X\\Z"), nullptr);
    EXPECT_NE(s.FindKey("A\\Y\\Deep"), nullptr);
    EXPECT_TRUE(s.Apply(Op{Op::kDeleteKey, "A", {}}));
    EXPECT_NE(s.FindKey("AB"), nullptr);  // a sibling sharing the prefix stays
    EXPECT_EQ(s.Keys().size(), 1u);
}

TEST(RegText, ImportFilesApplyTheirDeletionsInOrder) {
    Store s;
    s.Apply(Op{Op::kSetValue, "A\\Old", Value::Text("V", "1")});
    s.Apply(Op{Op::kSetValue, "A", Value::Text("Gone", "1")});
    s.Apply(Op{Op::kSetValue, "A", Value::Text("Kept", "1")});
    // Deletes A\Old with its value V, then creates the key again with Fresh. Both checks on A\Old
    // at the end depend on the order: a deletion applied last would take Fresh too, and one left
    // out would keep V.
    const std::string import =
        "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A\\Old]\n[HKEY_LOCAL_MACHINE\\A]\n\"Gone\"=-\n"
        "\"New\"=dword:00000002\n[HKEY_LOCAL_MACHINE\\A\\Old]\n\"Fresh\"=\"y\"\n";
    std::vector<Op> ops;
    ParseError err;
    // The flag lets the text contain deletions, which come back as operations in the order of the
    // file. Nothing changes in the store until they are applied.
    ASSERT_TRUE(ParseRegText(import, true, ops, err)) << err.what;
    for (const Op& op : ops) s.Apply(op);
    const Key* a = s.FindKey("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Find("Gone"), nullptr);
    EXPECT_NE(a->Find("Kept"), nullptr);
    EXPECT_NE(a->Find("New"), nullptr);
    const Key* old = s.FindKey("A\\Old");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->Find("V"), nullptr);
    EXPECT_NE(old->Find("Fresh"), nullptr);

    // SerializeOps writes what ParseRegText reads back.
    std::vector<Op> again;
    ASSERT_TRUE(ParseRegText(SerializeOps(ops), true, again, err)) << err.what;
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // the first.
    ASSERT_EQ(again.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(again[i].kind, ops[i].kind);
        EXPECT_EQ(again[i].key, ops[i].key);
        EXPECT_EQ(again[i].value.name, ops[i].value.name);
        EXPECT_EQ(again[i].value.data, ops[i].value.data);
    }
}

}  // namespace
