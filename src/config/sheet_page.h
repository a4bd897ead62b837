// What the property sheet asks of each page window.
#pragma once

#include "config/cfg_shell.h"

namespace twrv::config {

class SheetPageWindow {
public:
    virtual ~SheetPageWindow() = default;
    virtual int PageIndex() const = 0;          // 0 Performance ... 3 Settings
    virtual const char* HelpAnchor() const = 0;
    virtual void OnSetActive() {}               // each time the page is shown
    virtual bool OnKillActive() = 0;            // may the page be left?
    virtual bool OnApply(ApplySheet& sheet) = 0;
};

}  // namespace twrv::config
