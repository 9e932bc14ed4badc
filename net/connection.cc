// Connection set-up and the send loop.
#include "net/connection.h"

#include "platform/platform.h"
#include "record/record.h"

namespace vesp {
namespace {

constexpr int kPauseMs = 1000;

// Holds the terminal in single-key mode for the life of the loop, whichever way it ends.
class KeyboardSession {
  public:
    explicit KeyboardSession(Platform& platform) : platform_(platform) {
        platform_.keyboard_begin();
    }
    ~KeyboardSession() { platform_.keyboard_end(); }
    KeyboardSession(const KeyboardSession&) = delete;
    KeyboardSession& operator=(const KeyboardSession&) = delete;

  private:
    Platform& platform_;
};

}  // namespace

int start_network(Platform& platform) {
    return platform.start_sockets() ? 0 : 1;
}

int open_connection(const SendSettings& settings, Platform& platform, int* handle) {
    // A socket that could not be created shows as a failed connect.
    *handle = platform.open_socket(settings.use_tcp);
    if (platform.connect_socket(*handle, settings.address, settings.port)) {
        return 0;
    }
    platform.print_out("Connect() failed: error %d\n", platform.last_error());
    char address[16];
    platform.ipv4_text(settings.address, address, sizeof address);
    platform.print_out("Attempted server %s, port %d.\n", address, static_cast<int>(settings.port));
    return -1;
}

int send_record(const SendSettings& settings, Platform& platform, int handle,
                const Record& record) {
    KeyboardSession keyboard(platform);
    for (;;) {
        if (!platform.send_all(handle, record.text, record.length)) {
            return -1;
        }
        // A key is noticed only right after a send, so the last act is always a send.
        if (platform.key_waiting()) {
            platform.read_key();
            break;
        }
        platform.sleep_ms(kPauseMs);
        if (!settings.repeat) {
            break;
        }
    }
    platform.close_socket(handle);
    platform.stop_sockets();
    return 0;
}

}  // namespace vesp
