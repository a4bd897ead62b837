// The component threads linked into this build of the monitor.
#include "service/service_main.h"

namespace twrv::service {

ComponentTable& Components() {
    static ComponentTable table;
    return table;
}

void InstallDefaultComponents() {
    ComponentTable& t = Components();
    t = ComponentTable{};
}

}  // namespace twrv::service
