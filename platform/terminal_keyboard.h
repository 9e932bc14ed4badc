// The keyboard as the controlling terminal (/dev/tty), whatever standard input is.
#pragma once

namespace vesp {

// Single keys without echo, Ctrl-S and Ctrl-Q among them, while the run is in the
// foreground; nothing when there is no terminal or the run is a background job. The previous
// modes come back at terminal_keyboard_end() and on SIGINT, SIGQUIT, SIGTERM, SIGHUP and Ctrl-Z.
void terminal_keyboard_begin();
void terminal_keyboard_end();
// True when a key press is waiting; never blocks.
bool terminal_key_waiting();
// Consumes one whole key press.
void terminal_read_key();
// A progress line is on standard error (or no longer is): SIGINT, SIGQUIT, SIGTERM and
// SIGHUP wipe it before the process dies, also when the keyboard is not held.
void terminal_status_line_shown(bool shown);
// True when standard input is the controlling terminal itself.
bool terminal_is_standard_input();

}  // namespace vesp
