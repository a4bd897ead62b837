// The windows' side of the Prompter: message boxes and focus-and-select on
// real controls, and the display hook through which the log service shows
// "reported" messages. A test may put a scripted prompter in front of the
// message boxes (the focus still moves on the real controls).
#pragma once

#include <wx/window.h>

#include <map>

#include "config/cfg_prompt.h"

namespace twrv::config {

class WxPrompter : public Prompter {
public:
    explicit WxPrompter(wxWindow* owner) : owner_(owner) {}
    void Bind(Field field, wxWindow* control) { fields_[field] = control; }
    Answer Message(const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons) override;
    void FocusAndSelect(Field field) override;

private:
    wxWindow* owner_;
    std::map<Field, wxWindow*> fields_;
};

// A message box of the utility (caption "" is the application title).
Answer ShowMessage(wxWindow* owner, const std::string& text, const std::string& caption,
                   Icon icon, Buttons buttons);

// Widens a window, when needed, so that the window manager shows its whole
// title beside the caption's buttons and icon.
void FitTitle(wxWindow* window);
// The least width for a title.
int TitleWidth(wxWindow* window, const wxString& title);

// Tests: answers every message box instead of the screen (nullptr: none).
void SetScriptedPrompter(Prompter* prompter);
Prompter* ScriptedPrompter();

// Routes the log service's displayed messages to message boxes.
void InstallDisplayHook();

}  // namespace twrv::config
