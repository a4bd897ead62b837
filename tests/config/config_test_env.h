// Shared fixture of the utility's tests: a fresh instance root with its
// settings store, scramble key and home directory, a scripted prompter that
// records every message box and answers from a queue, and the launcher
// seam recording what would be started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/cfg_prompt.h"
#include "config/cfg_shell.h"
#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/scramble_key.h"
#include "twRVREG/twRVREG.h"
#include "test_root.h"

namespace twrv::config::testing {

// Gives each test a private instance below a temporary directory and captures what the code under
// test would show or start. SetUp makes the tree, points TWRV_ROOT at it, writes the key and then
// installs hooks that append to displayed_ and launched_; TearDown takes the hooks out before it
// deletes the tree. Tests pass a ScriptPrompter where a dialog would ask, and compare its records
// afterwards. The text helpers work on whole files in binary mode, and a file that can't be opened
// reads as an empty string.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Shown {
    std::string text, caption;
    Icon icon;
};

class ScriptPrompter : public Prompter {
public:
    // Records the box first, so unanswered ones are listed too. An Ok-only box returns Ok without
    // using up a queued answer; any other box takes the front of the queue, or No once it is
    // empty. With Yes queued, an Ok box followed by a question gives Ok, then Yes.
    Answer Message(const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons) override {
        shown.push_back({text, caption, icon});
        if (buttons == Buttons::Ok) return Answer::Ok;
        if (answers.empty()) return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void FocusAndSelect(Field field) override { focus.push_back(field); }
    // Ends each text with a bar, so boxes "A" and "B" give "A|B|" and no box gives an empty
    // string.
    std::string Texts() const {
        std::string all;
        for (const auto& s : shown) all += s.text + "|";
        return all;
    }
    std::vector<Shown> shown;
    std::vector<Field> focus;
    std::deque<Answer> answers;
};

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/twrv_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        home_ = root_ + "/var/lib/twrv";
        ASSERT_TRUE(platform::MakeDirs(root_ + "/etc/twrv"));
        ASSERT_TRUE(platform::MakeDirs(home_ + "/data"));
        ASSERT_EQ(reg::WriteScrambleKey(platform::ScrambleKeyPath(),
                                        reg::GenerateScrambleKey(), true),
                  0);
        log::SetSyslogEnabled(false);
        twRVLog_SetLevel(5);
        twRVLog_SetFile((root_ + "/test.log").c_str());
        displayed_.clear();
        // This hook and the launcher below capture the fixture itself, so they must not outlive
        // it; TearDown resets both.
        log::SetDisplayHook([this](void*, const std::string& text) { displayed_.push_back(text); });
        ASSERT_EQ(twRVREG_WriteText(kProductKey, "Home", home_.c_str()), kRegOk);
        launched_.clear();
        SetLauncher([this](const std::vector<std::string>& argv) {
            launched_.push_back(argv);
            // Reports a successful start although nothing is run.
            return true;
        });
        SetSelectedServer("");
    }
    void TearDown() override {
        twRVREG_SetRemoteRoot(nullptr);
        SetSelectedServer("");
        SetLauncher(nullptr);
        log::SetDisplayHook(nullptr);
        std::error_code ignored;
        // The error_code overload keeps a failed deletion from throwing out of TearDown.
        std::filesystem::remove_all(root_, ignored);
        ::twrv::testing::RestoreBinaryRoot();
    }
    // The settings of a monitor run in trace mode whose built-in check
    // "High no. Running processes" fails at every one-second sample and
    // raises a level-2 alert for the channels.
    void WriteFailingCheckMonitor() {
        // Only the first element spells out the pair type; the list's type is deduced from it and
        // the other braces convert to it.
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"DataDirectory", home_ + "/data"},
              {"HTMLTargetDirectory", home_ + "/html"},
              {"ImagesDirectory", home_ + "/images"},
              {"LogFile", "monitor.log"}})
            ASSERT_EQ(twRVREG_WriteText(kProductKey, name, value.c_str()), 0);
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "PerfInterval", 1), 0);
        // Check alerts count as raised by a running action, which the
        // channels serve only when "NotifyRunningActions" is 2.
        ASSERT_EQ(twRVREG_WriteNumber(kProductKey, "NotifyRunningActions", 2), 0);
        const std::string check = std::string(kProductKey) + "\\Performance\\" + kFailingCheck;
        ASSERT_EQ(twRVREG_WriteFlag(check.c_str(), "Enabled", 1), 0);
        for (const auto& [name, value] : {std::pair<const char*, long>{"Threshold", 1},
                                          {"AlertLevel", 2},
                                          {"ActionToTake", 0},
                                          {"CountBeforeAction", 0}})
            ASSERT_EQ(twRVREG_WriteNumber(check.c_str(), name, value), 0);
    }
    // Serves both as the last part of the check's settings key and as the check name expected in
    // the alert row.
    static constexpr const char* kFailingCheck = "High no. Running processes";
    std::string MonitorLog() const { return ReadText(root_ + "/var/log/twrv/monitor.log"); }

    // Reads the file anew at each call, so a test sees what has reached the disk by then.
    std::string Store() const { return ReadText(platform::RegistryFilePath()); }
    std::string LogText() const { return ReadText(root_ + "/test.log"); }

    std::string root_, home_;
    std::vector<std::string> displayed_;
    std::vector<std::vector<std::string>> launched_;
};

}  // namespace twrv::config::testing
