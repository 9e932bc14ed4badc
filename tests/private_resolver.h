// A resolver of the test's own for a child process, so that no name lookup of a test ever
// leaves the machine: a private mount namespace in which the system's name service files
// are replaced by the test's, or a network namespace with no way out at all.
#pragma once

#include <string>
#include <vector>

namespace vesp {

class PrivateResolver {
  public:
    // Host names come from these hosts-file lines alone ("hosts: files").
    static PrivateResolver hosts_file(const std::string& lines);
    // Host names come from the name server at `address` (127.0.0.x, port 53) alone, asked
    // once and waited for `timeout_s` seconds.
    static PrivateResolver name_server(const std::string& address, int timeout_s);
    // No network at all: the system's hosts file still answers, but the name servers of its
    // resolv.conf cannot be reached, so any other name fails with the resolver's "try again".
    static PrivateResolver no_network();

    ~PrivateResolver();  // removes its files
    PrivateResolver(PrivateResolver&& other);
    PrivateResolver(const PrivateResolver&) = delete;
    PrivateResolver& operator=(const PrivateResolver&) = delete;

    // Puts the calling process under this resolver. Meant for a forked child before exec:
    // it makes system calls only. False, with errno set, when the process may not (the
    // namespaces need root) or a system file to replace is missing.
    bool enter() const;

  private:
    struct Bind {
        std::string source;
        std::string target;
    };

    explicit PrivateResolver(bool no_network);
    // Writes `text` to a file of ours and replaces `target` with it.
    void replace(const std::string& target, const std::string& text);

    bool no_network_;
    std::string folder_;
    std::vector<Bind> binds_;
};

}  // namespace vesp
