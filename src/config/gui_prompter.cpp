// Message boxes and focus-and-select for the utility's windows.
#include "config/gui_prompter.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "config/cfg_shell.h"
#include "twRVLog/twRVLog.h"

namespace twrv::config {

namespace {
Prompter* gScripted = nullptr;
}

void SetScriptedPrompter(Prompter* prompter) { gScripted = prompter; }
Prompter* ScriptedPrompter() { return gScripted; }

Answer ShowMessage(wxWindow* owner, const std::string& text, const std::string& caption,
                   Icon icon, Buttons buttons) {
    if (gScripted) return gScripted->Message(text, caption, icon, buttons);
    long style = buttons == Buttons::YesNo ? wxYES_NO : wxOK;
    switch (icon) {
        case Icon::Warning: style |= wxICON_WARNING; break;
        case Icon::Error: style |= wxICON_ERROR; break;
        case Icon::Question: style |= wxICON_QUESTION; break;
        case Icon::Information: style |= wxICON_INFORMATION; break;
        case Icon::None: break;
    }
    const int r = wxMessageBox(wxString::FromUTF8(text),
                               wxString::FromUTF8(caption.empty() ? kAppTitle : caption), style,
                               owner);
    if (r == wxYES) return Answer::Yes;
    if (r == wxNO) return Answer::No;
    return Answer::Ok;
}

Answer WxPrompter::Message(const std::string& text, const std::string& caption, Icon icon,
                           Buttons buttons) {
    return ShowMessage(owner_, text, caption, icon, buttons);
}

void WxPrompter::FocusAndSelect(Field field) {
    auto it = fields_.find(field);
    if (it == fields_.end() || !it->second) return;
    it->second->SetFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(it->second)) text->SelectAll();
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(it->second)))
        top->Raise();
}

void InstallDisplayHook() {
    log::SetDisplayHook([](void* owner, const std::string& text) {
        ShowMessage(static_cast<wxWindow*>(owner), text, "", Icon::Warning, Buttons::Ok);
    });
}

}  // namespace twrv::config
