// Start-up and the loop of one record.
#include "run/send_loop.h"

#include "core/result_code.h"
#include "net/connection.h"
#include "platform/platform.h"

namespace vesp {
namespace {

constexpr int kPauseMs = 1000;

}  // namespace

int start_network(Platform& platform) {
    return platform.start_sockets() ? 0 : 1;
}

int send_record(const SendSettings& settings, Platform& platform, Connection& connection,
                const char* data, size_t length) {
    Transport& transport = connection.transport();
    for (;;) {
        int code = transport.send(data, length);
        if (code != kSuccess) {
            return code;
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
    int code = connection.close();
    platform.stop_sockets();
    return code;
}

}  // namespace vesp
