// The alert-level list and the notify schedule.
#include "config/alert_schedule.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace twrv::config {

namespace {
constexpr const char* kSelectLevel = "Please select at least one Alert Level... ";
constexpr const char* kSameTimes = "The Start and End Times cannot be the same... ";
constexpr const char* kSelectDay = "Please select a day... ";
}  // namespace

std::string AlertLevelEntry(int index) { return "Alert Level " + std::to_string(index + 1); }

// Mask 5 has bits 0 and 2 set and gives "1,3". Bits from kAlertLevels up are ignored, and an empty
// mask gives an empty text.
std::string TriggerOnText(uint32_t mask) {
    std::string text;
    for (int i = 0; i < kAlertLevels; ++i) {
        if (!(mask & (1u << i))) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(i + 1);
    }
    return text;
}

// Entries 0 and 2 selected give 1 + 4 = 5; SelectionFromMask turns 5 back into the same two
// entries.
uint32_t MaskFromSelection(const std::array<bool, kAlertLevels>& selected) {
    uint32_t mask = 0;
    for (int i = 0; i < kAlertLevels; ++i)
        if (selected[static_cast<size_t>(i)]) mask |= 1u << i;
    return mask;
}

std::array<bool, kAlertLevels> SelectionFromMask(uint32_t mask) {
    std::array<bool, kAlertLevels> selected{};
    for (int i = 0; i < kAlertLevels; ++i) selected[static_cast<size_t>(i)] = (mask >> i) & 1u;
    return selected;
}

// Each part falls back to 0 on its own: "25:10" gives 0 and 10, "8:75" gives 8 and 0.
void ParseTimeText(const std::string& text, int& hour, int& minute) {
    hour = minute = 0;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    hour = std::atoi(text.substr(0, colon).c_str());
    minute = std::atoi(text.c_str() + colon + 1);
    // The time pickers hold a time of day.
    if (hour < 0 || hour > 23) hour = 0;
    if (minute < 0 || minute > 59) minute = 0;
}

std::string FormatTime(int hour, int minute) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", hour % 24, minute % 60);
    return buf;
}

// The text is first rewritten as five characters, so the fixed positions used below exist: hour
// digits at 0 and 1, the colon at 2, minute digits at 3 and 4. Caret 5 is the end of the text.
bool EditTimeField(TimeFieldState& state, TimeKey key, char digit) {
    int hour = 0, minute = 0;
    ParseTimeText(state.text, hour, minute);
    state.text = FormatTime(hour, minute);
    long caret = std::clamp(state.caret, 0L, 5L);
    switch (key) {
        case TimeKey::Up:
        case TimeKey::Down: {
            const int step = key == TimeKey::Up ? 1 : -1;
            // Caret 2, just before the colon, still counts as the hours. Adding 24 or 60 keeps the
            // remainder from going negative: hour 0 stepped down is 23. Minutes wrap without
            // touching the hour.
            if (caret <= 2)
                hour = (hour + step + 24) % 24;
            else
                minute = (minute + step + 60) % 60;
            state.text = FormatTime(hour, minute);
            state.caret = caret;
            return true;
        }
        case TimeKey::Backspace:
            // From 3 the caret jumps back over the colon to 1.
            state.caret = caret == 3 ? 1 : std::max(0L, caret - 1);
            return true;
        case TimeKey::Delete:
            state.caret = caret == 2 ? 4 : std::min(5L, caret + 1);
            return true;
        case TimeKey::Digit: break;
    }
    if (digit < '0' || digit > '9') return false;
    if (caret == 2) caret = 3;
    if (caret >= 5) return false;
    std::string text = state.text;
    text[static_cast<size_t>(caret)] = digit;
    // A first hour digit over 2 means that hour ("7" gives 07); a second
    // one that makes the hour too large is refused.
    if (caret == 0 && digit > '2') {
        text[0] = '0';
        text[1] = digit;
        caret = 1;
    } else if (caret == 0 && digit == '2' && text[1] > '3') {
        // Typing 2 at the front of "19:00" would give hour 29, so the second digit is reset and
        // the hour becomes 20.
        text[1] = '0';
    } else if (caret == 3 && digit > '5') {
        text[3] = '0';
        text[4] = digit;
        caret = 4;
    }
    // Refuses a 5 typed after a leading 2, for example. state.text is assigned only after this
    // test.
    if (std::atoi(text.substr(0, 2).c_str()) > 23) return false;
    state.text = text;
    ++caret;
    // After the second hour digit the caret skips the colon, ready for the minutes.
    state.caret = caret == 2 ? 3 : caret;
    return true;
}

void StoreSchedule(const Schedule& s, std::string& mask, std::string& start, std::string& end) {
    if (!s.on) {
        mask.clear();
        start.clear();
        end.clear();
        return;
    }
    mask = "0000000";
    // Monday and Friday give "0100010".
    for (size_t d = 0; d < 7; ++d)
        if (s.days[d]) mask[d] = '1';
    start = s.start;
    end = s.end;
}

Schedule ScheduleFromRow(const std::string& mask, const std::string& start,
                         const std::string& end) {
    Schedule s;
    s.on = mask.size() == 7;
    // A mask of another length leaves all the days off, while the times are still normalised, so
    // empty texts become "00:00".
    if (s.on)
        for (size_t d = 0; d < 7; ++d) s.days[d] = mask[d] == '1';
    int h = 0, m = 0;
    ParseTimeText(start, h, m);
    s.start = FormatTime(h, m);
    ParseTimeText(end, h, m);
    s.end = FormatTime(h, m);
    return s;
}

bool CheckLevels(const std::array<bool, kAlertLevels>& selected, uint32_t& mask,
                 Prompter& prompter) {
    mask = MaskFromSelection(selected);
    if (mask != 0) return true;
    prompter.Message(kSelectLevel, "", Icon::Warning, Buttons::Ok);
    return false;
}

bool CheckSchedule(const Schedule& s, Prompter& prompter) {
    if (!s.on) return true;
    int sh = 0, sm = 0, eh = 0, em = 0;
    ParseTimeText(s.start, sh, sm);
    ParseTimeText(s.end, eh, em);
    // Compares the parsed values, not the texts, so "8:00" equals "08:00". A start later than the
    // end passes.
    if (sh == eh && sm == em) {
        prompter.Message(kSameTimes, "", Icon::Warning, Buttons::Ok);
        return false;
    }
    bool anyDay = false;
    for (bool d : s.days) anyDay = anyDay || d;
    if (!anyDay) {
        prompter.Message(kSelectDay, "", Icon::Warning, Buttons::Ok);
        return false;
    }
    return true;
}

}  // namespace twrv::config
