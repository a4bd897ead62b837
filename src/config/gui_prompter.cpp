// Message boxes and focus-and-select for the utility's windows.
#include "config/gui_prompter.h"

#include <wx/msgdlg.h>
// After msgdlg.h, which it needs.
#include <wx/generic/msgdlgg.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "config/cfg_shell.h"
#include "twRVLog/twRVLog.h"

namespace twrv::config {

namespace {
Prompter* gScripted = nullptr;
}

void SetScriptedPrompter(Prompter* prompter) { gScripted = prompter; }

int TitleWidth(wxWindow* window, const wxString& title) {
    // The title bar's font is the window manager's, usually a little bolder
    // and larger than the dialog's: a sixth more, and room for the icon and
    // the close, maximise and minimise buttons.
    const int text = window->GetTextExtent(title).GetWidth();
    return text + text / 6 + 140;
}

void FitTitle(wxWindow* window) {
    const int least = TitleWidth(window, window->GetLabel());
    const wxSize size = window->GetSize();
    if (size.GetWidth() >= least) return;
    window->SetMinSize(wxSize(least, -1));
    window->SetSize(least, size.GetHeight());
    window->Layout();
}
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
    // The generic box, which can be sized: the platform's own sizes itself
    // to the text alone, and the window manager cuts a longer caption.
    wxGenericMessageDialog box(owner, wxString::FromUTF8(text),
                               wxString::FromUTF8(caption.empty() ? kAppTitle : caption),
                               style | wxCENTRE);
    // Without a Cancel button wx maps Escape to the affirmative button,
    // which would answer Yes (a restart) to a key meant to back out.
    if (buttons == Buttons::YesNo) box.SetEscapeId(wxID_NO);
    box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& e) {
        e.Skip();
        FitTitle(&box);
        box.CentreOnParent();
    });
    const int r = box.ShowModal();
    if (r == wxID_YES) return Answer::Yes;
    if (r == wxID_NO) return Answer::No;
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
