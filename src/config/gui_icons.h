// The utility's icons, drawn at run time (our own simple originals).
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace twrv::config {

enum class IconKind { App, Reports, Start, Stop, LogFile };
wxBitmap MakeIconBitmap(IconKind kind, int size = 16);
wxIcon MakeAppIcon();

}  // namespace twrv::config
