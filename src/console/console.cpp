// The console registry before consoles can register: no console is known,
// so activity lines are dropped and broadcasts reach nobody.
#include "console/console.h"

namespace twrv::console {

int ReportRunTimeActivityV(int, std::string_view, std::span<const twrv::log::LogArg>) {
    return 0;
}

int ManageConsoleClient(int operation, const char*, unsigned long, const char*, const char*,
                        const char*) {
    // Find reports "not known"; every other operation has nobody to act on.
    return operation == kOpFind ? 0 : 1;
}

}  // namespace twrv::console
