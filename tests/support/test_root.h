// The temporary instance root every test binary runs in (test_root.cpp).
#pragma once

namespace twrv::testing {

// Puts TWRV_ROOT back to the binary's own root and the log service back on
// its file there. Fixtures that set a root of their own call it when they end,
// so that nothing after them writes into a removed folder or the machine's.
void RestoreBinaryRoot();

}  // namespace twrv::testing
