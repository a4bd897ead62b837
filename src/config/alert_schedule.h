// What the administrator and alert-engine dialogs share: the alert-level
// list with its masks and "Trigger On" texts, and the notify schedule with
// its stored form (a seven-character day mask from Sunday and two "HH:MM"
// times, or three empty texts).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/cfg_prompt.h"

namespace twrv::config {

// The controls of this page and its dialogs that a refusal points at. They
// share the Field code space of cfg_prompt.h above every code it names.
enum class AlertingField {
    ContactAddress = 1,
    ContactPort,
    ContactSender,
    DefaultServer,
    DefaultPort,
    DefaultSender,
    ScriptPath,
};
inline Field ToField(AlertingField f) { return static_cast<Field>(1000 + static_cast<int>(f)); }

// The alert-level list: entry i stands for bit 2 to the power i.
inline constexpr int kAlertLevels = 10;
std::string AlertLevelEntry(int index);
// "Trigger On": the level numbers of a mask, ascending, "1,3".
std::string TriggerOnText(uint32_t mask);
// The selected entries of the level list as a mask, and back.
uint32_t MaskFromSelection(const std::array<bool, kAlertLevels>& selected);
std::array<bool, kAlertLevels> SelectionFromMask(uint32_t mask);

// A schedule as the dialogs edit it: on/off, the two "HH:MM" texts and one
// flag per day from Sunday.
struct Schedule {
    bool on = false;
    std::string start = "00:00", end = "00:00";
    std::array<bool, 7> days{};
};
inline constexpr std::array<const char*, 7> kDayBoxes = {"Sun", "Mon",   "Tues", "Weds",
                                                         "Thurs", "Fri", "Sat"};
// The hours and minutes of a stored time text (no colon: 0 and 0).
void ParseTimeText(const std::string& text, int& hour, int& minute);
std::string FormatTime(int hour, int minute);

// The editing of an "HH:mm" time field, as the schedule's time boxes do it:
// the text is always five characters, a digit typed overwrites the digit at
// the caret (over the colon), Up and Down step the hours or the minutes the
// caret is in (wrapping), and Backspace and Delete only move the caret. A
// keystroke that would give an hour over 23 or a minute over 59 is refused.
struct TimeFieldState {
    std::string text = "00:00";
    long caret = 0;
};
enum class TimeKey { Digit, Up, Down, Backspace, Delete };
// False when the keystroke is refused (the state is left as it was).
bool EditTimeField(TimeFieldState& state, TimeKey key, char digit = '0');
// A row's stored form: a schedule that is on gives the seven-character mask
// and both times; one that is off gives three empty texts.
void StoreSchedule(const Schedule& s, std::string& mask, std::string& start, std::string& end);
// A row is scheduled exactly when its mask has seven characters.
Schedule ScheduleFromRow(const std::string& mask, const std::string& start,
                         const std::string& end);
// OK's level check: the mask of the selection, or a refusal (false) when
// no level is selected.
bool CheckLevels(const std::array<bool, kAlertLevels>& selected, uint32_t& mask,
                 Prompter& prompter);
// The schedule checks of OK; true when it passes (a refusal is shown).
bool CheckSchedule(const Schedule& s, Prompter& prompter);

}  // namespace twrv::config
