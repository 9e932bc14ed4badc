// The owner of a connection.
#include "net/connection.h"

#include "core/result_code.h"

namespace vesp {

Connection::~Connection() {
    if (open_) {
        transport_->drop();
    }
    if (transport_ != nullptr && adopted_ == nullptr) {
        transport_->~Transport();
    }
}

int Connection::open() {
    if (tls_ == nullptr || transport_ != nullptr) {
        return kOpenFailed;
    }
    transport_ = make_transport(settings_, *tls_, &room_);
    if (transport_ == nullptr) {
        return kOpenFailed;
    }
    int code = transport_->open(settings_, platform_);
    if (code != kSuccess) {
        transport_->drop();
        return code;
    }
    open_ = true;
    return kSuccess;
}

int Connection::close() {
    if (!open_) {
        return kSuccess;
    }
    open_ = false;
    return transport_->close();
}

}  // namespace vesp
