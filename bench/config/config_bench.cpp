// The utility's two speed figures: the sheet opened on a local store of 500
// values (the real windows, under an Xvfb of its own), and a full apply of
// the Settings page to a remote server over the remote transport (a
// throw-away sshd on a loopback port as root, one ssh control master for
// the run; else the command-prefix seam, which the figure then says).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <wx/app.h>
#include <wx/init.h>

#include "config/cfg_shell.h"
#include "config/counter_browser.h"
#include "config/counter_browser_dlg.h"
#include "config/settings_page.h"
#include "config/sheet.h"
#include "config/gui_prompter.h"
#include "platform/paths.h"
#include "twRVLog/twRVLog.h"
#include "twRVREG/twRVREG.h"
#include "remote_env.h"
#include "xvfb.h"

namespace twrv::config {
namespace {

struct Instance {
    Instance() {
        char tmpl[] = "/tmp/twrv_cfgbench_XXXXXX";
        root = mkdtemp(tmpl);
        setenv("TWRV_ROOT", root.c_str(), 1);
        setenv("TWRV_SCM_BACKEND", "builtin", 1);
        platform::MakeDirs(root + "/etc/twrv");
        platform::MakeDirs(root + "/var/lib/twrv");
        reg::WriteScrambleKey(platform::ScrambleKeyPath(), reg::GenerateScrambleKey(), true);
        log::SetSyslogEnabled(false);
        twRVLog_SetFile((root + "/bench.log").c_str());
        twRVREG_WriteText(kProductKey, "Home", (root + "/var/lib/twrv").c_str());
    }
    ~Instance() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        unsetenv("TWRV_ROOT");
    }
    std::string root;
};

class NoPrompts : public Prompter {
public:
    Answer Message(const std::string&, const std::string&, Icon, Buttons) override {
        return Answer::No;
    }
    void FocusAndSelect(Field) override {}
};

// The windows' display and toolkit, started once for the run and ended at
// its exit.
bool StartGui() {
    static testing::Xvfb xvfb;
    static const bool started = [] {
        if (!xvfb.Start()) return false;
        wxApp::SetInstance(new wxApp());
        static int argc = 1;
        static char name[] = "config_bench";
        static char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv)) return false;
        wxTheApp->CallOnInit();
        std::atexit([] { wxEntryCleanup(); });
        return true;
    }();
    return started;
}

void BM_SheetOpen500Values(benchmark::State& state) {
    Instance inst;
    // 500 values: the product key, its sub-keys of checks and the address list.
    for (int i = 0; i < 400; ++i)
        twRVREG_WriteNumber((std::string(kProductKey) + "\\Performance\\Check" +
                             std::to_string(i / 8)).c_str(),
                            ("Value" + std::to_string(i % 8)).c_str(), i);
    for (int i = 1; i <= 80; ++i)
        twRVREG_WriteText(kWebAccessKey, ("Address" + std::to_string(i)).c_str(), "10.0");
    for (int i = 0; i < 19; ++i)
        twRVREG_WriteNumber(kProductKey, ("Setting" + std::to_string(i)).c_str(), i);
    if (!StartGui()) {
        state.SkipWithError("Xvfb or the toolkit could not be started");
        return;
    }
    NoPrompts prompts;
    SetScriptedPrompter(&prompts);
    CServiceController controller;
    for (auto _ : state) {
        auto* sheet = new CRavelinMonitorSheet(nullptr, controller);
        sheet->Show();
        sheet->Update();
        state.PauseTiming();
        sheet->Destroy();
        wxTheApp->ProcessIdle();
        state.ResumeTiming();
    }
    SetScriptedPrompter(nullptr);
}
BENCHMARK(BM_SheetOpen500Values)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RemoteSettingsApply(benchmark::State& state) {
    Instance inst;
    testing::RemoteServer remote(TWRVREG_TOOL, TWRVSC_TOOL);
    const std::string reg = std::string(TWRVREG_TOOL) + " --create set 'HKLM\\" + kProductKey + "' ";
    remote.Local(reg + "Home sz " + remote.Root() + "/var/lib/twrv");
    if (ConnectToServer(remote.Host()) != 0) {
        state.SkipWithError("the remote store cannot be reached");
        return;
    }
    SetSelectedServer(remote.Host());
    state.SetLabel(remote.UsesSsh() ? "sshd, one control master" : "command-prefix seam");
    NoPrompts prompts;
    long i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SettingsPage p;
        p.Load();
        p.values.maxStoredMsgs = std::to_string(100 + ++i);
        p.values.addresses = {"10.1", "10.2", "192.168.0"};
        p.modified = true;
        ApplySheet sheet;
        sheet.createdPages = {SettingsPage::kIndex};
        sheet.applyEnabled = true;
        state.ResumeTiming();
        p.OnApply(prompts, sheet);
    }
    twRVREG_SetRemoteRoot(nullptr);
    SetSelectedServer("");
}
BENCHMARK(BM_RemoteSettingsApply)->Unit(benchmark::kMillisecond)->Iterations(5);

// The counter browser opened on the whole catalogue of this machine: every
// counter listed, one collect of all of them, the tree filled and shown
// (the rates' second collect comes a moment later, on the window's timer).
void BM_CounterBrowserOpen(benchmark::State& state) {
    Instance inst;
    if (!StartGui()) {
        state.SkipWithError("Xvfb or the toolkit could not be started");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        auto* browser = new CCounterBrowserDlg(nullptr);
        browser->Show();
        browser->Update();
        state.PauseTiming();
        n = browser->Entries().size();
        browser->Destroy();
        wxTheApp->ProcessIdle();
        state.ResumeTiming();
    }
    state.counters["counters"] = static_cast<double>(n);
}
BENCHMARK(BM_CounterBrowserOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

// Narrowing the open browser as one types: the tree refilled for a filter.
void BM_CounterBrowserFilter(benchmark::State& state) {
    Instance inst;
    if (!StartGui()) {
        state.SkipWithError("Xvfb or the toolkit could not be started");
        return;
    }
    auto* browser = new CCounterBrowserDlg(nullptr);
    browser->Show();
    int i = 0;
    for (auto _ : state) {
        browser->SetFilter(i++ % 2 ? "processor" : "");
        browser->Update();
    }
    browser->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_CounterBrowserFilter)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace twrv::config

BENCHMARK_MAIN();
