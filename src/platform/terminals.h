// Messages to the terminals of logged-on users, as write(1) sends them.
//
// The logged-on users come from the utmp file (the system's, or another
// one a test installs). A message goes to every terminal of the user whose
// messages are enabled; a terminal is written only when it is a character
// device below /dev, owned by that user and group-writable ("mesg y"), and
// it is opened without following a symbolic link and without becoming the
// writer's controlling terminal. Control characters of the text are shown,
// never sent, so a message cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twrv::platform {

// The utmp file in force: the one set here, else the environment variable
// TWRV_UTMP, else the system's. SetUtmpPath("") forgets the one set here.
std::string UtmpPath();
void SetUtmpPath(std::string path);

// The terminal lines ("pts/3", "tty1") of the user's login sessions listed
// in the utmp file, in file order without repeats. False when the file
// cannot be read (errno set).
bool UserTerminalLines(std::string_view user, std::vector<std::string>& lines);

// The text as it is written to a terminal: line feeds become CR LF (a CR
// LF already there stays one), tabs stay, every other control character
// shows as "^X" ("^?" for DEL), bytes that are not printable UTF-8 (C1
// controls, stray bytes) as "\xHH".
std::string TerminalSafeText(std::string_view text);

// Result of one message to one user.
struct TerminalSendResult {
    int delivered = 0;    // terminals written
    int refused = 0;      // terminals with messages off, or not the user's device
    int failed = 0;       // terminals that vanished or could not be written
    bool noUtmp = false;  // the utmp file could not be read
    bool unknownUser = false;
    int error = 0;  // errno of the last failure
};

// Writes header and text (made terminal-safe) to every terminal of the
// user where messages are enabled. A write that would block is retried for
// at most writeLimitMs in all, then that terminal is given up.
TerminalSendResult SendToUserTerminals(std::string_view user, std::string_view header,
                                       std::string_view text, int writeLimitMs = 2000);

// True when name can be a local account name: letters, digits, ".", "_",
// "-" (not first) and a trailing "$", at most 32 characters.
bool IsAccountName(std::string_view name);

}  // namespace twrv::platform
