// The keyboard on Windows: the console's input events. A key counts when its key-down event
// carries a character or is a key of its own (arrows, function keys); a modifier alone, a
// key release, the mouse and focus changes do not.
#include "platform/terminal_keyboard.h"

#include <windows.h>

#include "platform/key_press.h"
#include "platform/platform.h"

namespace vesp {
namespace {

// The console input while the keyboard is held; null when there is no console.
HANDLE g_console = nullptr;
// Its mode before terminal_keyboard_begin().
DWORD g_saved_mode = 0;
// Set while a progress line is on standard error; the Ctrl-C handler wipes it.
volatile LONG g_status_line = 0;
volatile LONG g_handler_installed = 0;

bool counts(const INPUT_RECORD& event) {
    if (event.EventType != KEY_EVENT) {
        return false;
    }
    ConsoleKey key;
    key.down = event.Event.KeyEvent.bKeyDown != 0;
    key.virtual_key = event.Event.KeyEvent.wVirtualKeyCode;
    key.character = event.Event.KeyEvent.uChar.UnicodeChar;
    return console_key_counts(key);
}

// Drops the events at the head of the queue that are no key press; true when a key press
// is then first. Never blocks.
bool key_at_head() {
    // Bounded: a queue holds a few hundred events at most.
    for (int i = 0; i < 4096; ++i) {
        // The wait can lag behind the queue under wine, and the count alone never moves
        // there unless something waits: either one says an event is queued.
        DWORD queued = 0;
        if (WaitForSingleObject(g_console, 0) != WAIT_OBJECT_0 &&
            (!GetNumberOfConsoleInputEvents(g_console, &queued) || queued == 0)) {
            return false;
        }
        INPUT_RECORD event;
        DWORD read = 0;
        if (!PeekConsoleInputW(g_console, &event, 1, &read) || read == 0) {
            return false;
        }
        if (counts(event)) {
            return true;
        }
        ReadConsoleInputW(g_console, &event, 1, &read);
    }
    return false;
}

BOOL WINAPI on_console_signal(DWORD) {
    if (g_status_line != 0) {
        DWORD written;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kWipeLine, sizeof kWipeLine - 1, &written,
                  nullptr);
        g_status_line = 0;
    }
    // The default handler ends the process, as it would without this one.
    return FALSE;
}

}  // namespace

void terminal_keyboard_begin() {
    // The console itself, whatever standard input is; none for a program without one.
    HANDLE console =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode;
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!GetConsoleMode(console, &mode)) {
        CloseHandle(console);
        return;
    }
    // Single keys without echo, as events: the console would otherwise hold typed
    // characters back for a line it edits and echoes itself. Ctrl-C still ends the run.
    g_saved_mode = mode;
    SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    g_console = console;
}

void terminal_keyboard_end() {
    if (g_console != nullptr) {
        SetConsoleMode(g_console, g_saved_mode);
        CloseHandle(g_console);
        g_console = nullptr;
    }
}

bool terminal_key_waiting() {
    return g_console != nullptr && key_at_head();
}

void terminal_read_key() {
    if (g_console == nullptr || !key_at_head()) {
        return;
    }
    INPUT_RECORD event;
    DWORD read = 0;
    ReadConsoleInputW(g_console, &event, 1, &read);
}

void terminal_status_line_shown(bool shown) {
    if (shown && InterlockedExchange(&g_handler_installed, 1) == 0) {
        SetConsoleCtrlHandler(on_console_signal, TRUE);
    }
    g_status_line = shown ? 1 : 0;
}

bool terminal_is_standard_input() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace vesp
