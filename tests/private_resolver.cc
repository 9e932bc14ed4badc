// Private name service files for a child process, bound over the system's in a mount
// namespace of its own.
#include "private_resolver.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace vesp {
namespace {

// A running nscd would answer host lookups from outside the namespace, whatever the files
// say; an empty folder over its socket's folder keeps it out.
constexpr char kNscdFolder[] = "/run/nscd";

}  // namespace

PrivateResolver::PrivateResolver(bool no_network) : no_network_(no_network) {
    std::string pattern = std::filesystem::temp_directory_path() / "vesp-resolver-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    folder_ = pattern;
    struct stat nscd;
    if (stat(kNscdFolder, &nscd) == 0 && S_ISDIR(nscd.st_mode)) {
        std::filesystem::create_directory(folder_ + "/nscd");
        binds_.push_back({folder_ + "/nscd", kNscdFolder});
    }
}

PrivateResolver::PrivateResolver(PrivateResolver&& other)
    : no_network_(other.no_network_),
      folder_(std::move(other.folder_)),
      binds_(std::move(other.binds_)) {
    other.folder_.clear();
}

PrivateResolver::~PrivateResolver() {
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void PrivateResolver::replace(const std::string& target, const std::string& text) {
    const std::string source = folder_ + "/" + std::filesystem::path(target).filename().string();
    std::ofstream(source, std::ios::binary) << text;
    binds_.push_back({source, target});
}

PrivateResolver PrivateResolver::hosts_file(const std::string& lines) {
    PrivateResolver resolver(false);
    resolver.replace("/etc/nsswitch.conf", "hosts: files\n");
    resolver.replace("/etc/hosts", lines);
    return resolver;
}

PrivateResolver PrivateResolver::name_server(const std::string& address, int timeout_s) {
    PrivateResolver resolver(false);
    resolver.replace("/etc/nsswitch.conf", "hosts: dns\n");
    resolver.replace("/etc/resolv.conf", "nameserver " + address + "\noptions timeout:" +
                                             std::to_string(timeout_s) + " attempts:1\n");
    return resolver;
}

PrivateResolver PrivateResolver::no_network() {
    PrivateResolver resolver(true);
    // Only the sources that the missing network cuts off: no other service that might
    // reach a name server through a local socket.
    resolver.replace("/etc/nsswitch.conf", "hosts: files dns\n");
    return resolver;
}

bool PrivateResolver::enter() const {
    if (unshare(no_network_ ? CLONE_NEWNS | CLONE_NEWNET : CLONE_NEWNS) != 0) {
        return false;
    }
    // Private first: through a shared mount the binds would reach the system's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    for (const Bind& bind : binds_) {
        if (mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace vesp
