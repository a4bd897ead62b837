// The schedule's time box.
#include "config/time_ctrl.h"

#include "config/alert_schedule.h"

namespace twrv::config {

CTimeCtrl::CTimeCtrl(wxWindow* parent, wxWindowID id)
    : wxTextCtrl(parent, id, "00:00", wxDefaultPosition, wxDefaultSize, wxTE_CENTRE) {
    SetMaxLength(5);
    // Wide enough for the widest time and the box's own margins.
    SetInitialSize(wxSize(GetTextExtent("00:00").GetWidth() + 28, -1));
    SetToolTip("HH:mm (24-hour); type the digits or use the Up and Down keys");
    Bind(wxEVT_KEY_DOWN, &CTimeCtrl::OnKeyDown, this);
    Bind(wxEVT_CHAR, &CTimeCtrl::OnChar, this);
    // Pasted text could be anything: the box takes only what is typed.
    Bind(wxEVT_TEXT_PASTE, [](wxClipboardTextEvent&) {});
    Bind(wxEVT_TEXT_CUT, [](wxClipboardTextEvent&) {});
}

void CTimeCtrl::SetTime(int hour, int minute) { ChangeValue(FormatTime(hour, minute)); }

void CTimeCtrl::GetTime(int& hour, int& minute) const {
    ParseTimeText(GetValue().utf8_string(), hour, minute);
}

void CTimeCtrl::Apply(int key, char digit) {
    TimeFieldState state{GetValue().utf8_string(), GetInsertionPoint()};
    TimeKey k = TimeKey::Digit;
    switch (key) {
        case WXK_UP: k = TimeKey::Up; break;
        case WXK_DOWN: k = TimeKey::Down; break;
        case WXK_BACK: k = TimeKey::Backspace; break;
        case WXK_DELETE: k = TimeKey::Delete; break;
        default: break;
    }
    const wxString before = GetValue();
    if (!EditTimeField(state, k, digit)) {
        wxBell();
        return;
    }
    if (before != wxString::FromUTF8(state.text))
        SetValue(wxString::FromUTF8(state.text));  // sends wxEVT_TEXT
    SetInsertionPoint(state.caret);
}

void CTimeCtrl::OnKeyDown(wxKeyEvent& e) {
    switch (e.GetKeyCode()) {
        case WXK_UP:
        case WXK_DOWN:
        case WXK_NUMPAD_UP:
        case WXK_NUMPAD_DOWN:
            Apply(e.GetKeyCode() == WXK_NUMPAD_UP ? WXK_UP
                  : e.GetKeyCode() == WXK_NUMPAD_DOWN ? WXK_DOWN
                                                      : e.GetKeyCode(),
                  0);
            return;
        case WXK_BACK:
        case WXK_DELETE:
        case WXK_NUMPAD_DELETE:
            Apply(e.GetKeyCode() == WXK_BACK ? WXK_BACK : WXK_DELETE, 0);
            return;
        default: break;
    }
    // GTK's entry takes typed characters itself (its input method) and
    // sends no char event for them: digits are handled here, at the key,
    // and any other printable key is kept from the text.
    if (e.GetModifiers() & (wxMOD_CONTROL | wxMOD_ALT | wxMOD_META)) {
        e.Skip();  // shortcuts (Ctrl+C ...) stay
        return;
    }
    int key = e.GetKeyCode();
    if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9) key = '0' + (key - WXK_NUMPAD0);
    if (key >= '0' && key <= '9' && !e.ShiftDown()) {
        TypeDigit(static_cast<char>(key));
        return;
    }
    const wxChar printable = e.GetUnicodeKey();
    if (printable != WXK_NONE && printable >= 32 && printable != 127) return;
    e.Skip();
}

void CTimeCtrl::TypeDigit(char digit) {
    if (GetInsertionPoint() >= 5) SetInsertionPoint(0);  // typing on starts again
    Apply(0, digit);
}

void CTimeCtrl::OnChar(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    if (key >= '0' && key <= '9' && !e.HasAnyModifiers()) {
        TypeDigit(static_cast<char>(key));
        return;
    }
    // Moving about and leaving the box work as anywhere; nothing else
    // reaches the text.
    switch (key) {
        case WXK_LEFT: case WXK_RIGHT: case WXK_HOME: case WXK_END: case WXK_TAB:
        case WXK_RETURN: case WXK_ESCAPE: case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT:
            e.Skip();
            return;
        default:
            if (e.HasAnyModifiers()) e.Skip();  // shortcuts (Ctrl+C ...) stay
    }
}

}  // namespace twrv::config
