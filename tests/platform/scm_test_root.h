// A fresh instance root for a service-manager test: a mkdtemp directory set
// as TWRV_ROOT, with the built-in manager forced. On tear-down any service
// process still recorded is killed and the directory removed.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include "test_root.h"

class ScmRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twrv-scm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("TWRV_ROOT", root_.c_str(), 1);
        setenv("TWRV_SCM_BACKEND", "builtin", 1);
        unsetenv("NOTIFY_SOCKET");
        unsetenv("TWRV_SCM_STATUS");
        unsetenv("TWRV_SCM_SERVICE");
    }

    void TearDown() override {
        KillRecordedProcesses();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        ::twrv::testing::RestoreBinaryRoot();
        unsetenv("TWRV_SCM_BACKEND");
    }

    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
    std::string ScmFile(const std::string& name) const {
        return Path("var/lib/twrv/scm/" + name);
    }

    static void Touch(const std::string& path) { std::ofstream(path).put('x'); }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Polls every 5 ms, at most 10 s, until pred holds.
    static bool WaitFor(const std::function<bool()>& pred) {
        for (int i = 0; i < 2000; ++i) {
            if (pred()) return true;
            struct timespec ts = {0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        return pred();
    }

    // The pid the built-in manager recorded for a service (lower-case name).
    pid_t RecordedPid(const std::string& key) const {
        std::string text = ReadFile(ScmFile(key + ".pid"));
        auto at = text.find("ProcessId=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 10);
    }

    std::string root_;

private:
    void KillRecordedProcesses() {
        std::string dir = Path("var/lib/twrv/scm");
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".pid") == 0) {
                pid_t pid = RecordedPid(f.substr(0, f.size() - 4));
                // Only our fake service: never signal an unrelated process.
                std::string exe;
                char buf[4096];
                ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf,
                                     sizeof(buf) - 1);
                if (pid > 0 && n > 0) {
                    exe.assign(buf, static_cast<size_t>(n));
                    if (exe.find("scm_fake_service") != std::string::npos) kill(pid, SIGKILL);
                }
            }
        }
        closedir(d);
    }
};
