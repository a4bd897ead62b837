// Icons drawn with a memory DC: a gauge for the program, a page for the
// reports, a triangle and a square for start and stop, lines for the log.
#include "config/gui_icons.h"

#include <wx/dcmemory.h>

namespace twrv::config {

wxBitmap MakeIconBitmap(IconKind kind, int size) {
    wxBitmap bmp(size, size, 32);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const int s = size;
    switch (kind) {
        case IconKind::App:
            dc.SetBrush(wxBrush(wxColour(30, 90, 160)));
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawEllipse(1, 1, s - 2, s - 2);
            dc.SetPen(wxPen(*wxWHITE, 2));
            dc.DrawLine(s / 2, s / 2, s - 4, 4);
            break;
        case IconKind::Reports:
            dc.SetBrush(wxBrush(wxColour(240, 240, 200)));
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawRectangle(3, 1, s - 6, s - 2);
            dc.SetBrush(wxBrush(wxColour(30, 120, 200)));
            dc.DrawRectangle(5, s - 7, 2, 4);
            dc.DrawRectangle(8, s - 10, 2, 7);
            dc.DrawRectangle(11, s - 5, 2, 2);
            break;
        case IconKind::Start: {
            dc.SetBrush(wxBrush(wxColour(20, 160, 40)));
            dc.SetPen(wxPen(wxColour(10, 90, 20)));
            const wxPoint tri[3] = {wxPoint(4, 2), wxPoint(s - 3, s / 2), wxPoint(4, s - 2)};
            dc.DrawPolygon(3, tri);
            break;
        }
        case IconKind::Stop:
            dc.SetBrush(wxBrush(wxColour(200, 30, 30)));
            dc.SetPen(wxPen(wxColour(120, 10, 10)));
            dc.DrawRectangle(3, 3, s - 6, s - 6);
            break;
        case IconKind::LogFile:
            dc.SetBrush(*wxWHITE_BRUSH);
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawRectangle(3, 1, s - 6, s - 2);
            for (int y = 4; y < s - 3; y += 3) dc.DrawLine(5, y, s - 5, y);
            break;
    }
    dc.SelectObject(wxNullBitmap);
    return bmp;
}

wxIcon MakeAppIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(MakeIconBitmap(IconKind::App, 32));
    return icon;
}

}  // namespace twrv::config
