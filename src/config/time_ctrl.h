// CTimeCtrl: the schedule's time box, "HH:mm" and nothing else (the
// editing rules are EditTimeField's). wxEVT_TEXT tells of every change.
#pragma once

#include <wx/textctrl.h>

namespace twrv::config {

class CTimeCtrl : public wxTextCtrl {
public:
    CTimeCtrl(wxWindow* parent, wxWindowID id);
    void SetTime(int hour, int minute);
    void GetTime(int& hour, int& minute) const;

private:
    void OnKeyDown(wxKeyEvent& e);
    void OnChar(wxKeyEvent& e);
    void Apply(int key, char digit);
    void TypeDigit(char digit);
};

}  // namespace twrv::config
