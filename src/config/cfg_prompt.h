// How the utility's logic talks to the person at the screen.
//
// Page and dialog logic is plain code apart from the widgets: it asks its
// questions and shows its refusals through this small interface, so tests
// answer them from a script and the windows answer them with message boxes.
// "Focus-and-select" names the control by a field code; the window that
// binds the logic maps the code to its control.
#pragma once

#include <string>

namespace twrv::config {

enum class Icon { None, Warning, Error, Question, Information };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

// The controls a validation can point at.
enum class Field {
    None,
    StartupDelay,
    MaxStoredMsgs,
    ListenPort,
    CurrentPassword,
    NewPassword,
    ConfirmPassword,
    SessionTimeout,
    Address,
    PerfFile,
    AutoDelTime,
    AlertString,
    AlertFile,
    Sql,
    DataSource,
    DsnName,
    DsnDriver,
    DsnDatabase,
    DsnServer,
    DsnPort,
    Command,
    CountBeforeAction,
    Recheck,
    Threshold,
    PerfInterval,
    CounterObject,
    CounterName,
    AlertName,
    StatusName,
};

class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box; caption "" is the application title.
    virtual Answer Message(const std::string& text, const std::string& caption, Icon icon,
                           Buttons buttons) = 0;
    // Moves the focus to a control and selects its text.
    virtual void FocusAndSelect(Field field) = 0;
};

}  // namespace twrv::config
