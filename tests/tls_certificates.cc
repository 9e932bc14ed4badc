// The test PKI, made with the openssl command line.
#include "tls_certificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "binary_runner.h"

namespace vesp {
namespace {

// Removes the folder when the test process ends.
struct Folder {
    std::string path;
    ~Folder() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

bool openssl(const std::vector<std::string>& args, const std::string& folder) {
    RunOptions options;
    options.executable = "openssl";
    options.args = args;
    options.timeout_ms = 30000;
    RunResult result = run_binary(options);
    if (result.exit_code != 0) {
        std::string line = "openssl";
        for (const std::string& arg : args) {
            line += " " + arg;
        }
        ADD_FAILURE() << "in " << folder << ": " << line << "\nexit " << result.exit_code << "\n"
                      << result.out << result.err
                      << "\n(the TLS tests need the openssl command: apt-get install openssl)";
        return false;
    }
    return true;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A key, a request for `subject` and a certificate from the CA `issuer` (its .pem and .key)
// with the extensions in `extensions`, valid for `days` (negative: expired).
bool issue(const std::string& f, const std::string& name, const std::string& key,
           const std::string& subject, const std::string& extensions, const std::string& issuer,
           int days) {
    write_file(f + "/" + name + ".ext", extensions);
    return openssl({"req", "-new", "-key", f + "/" + key, "-subj", subject, "-out",
                    f + "/" + name + ".csr"},
                   f) &&
           openssl({"x509", "-req", "-in", f + "/" + name + ".csr", "-CA",
                    f + "/" + issuer + ".pem", "-CAkey", f + "/" + issuer + ".key",
                    "-CAcreateserial", "-days", std::to_string(days), "-extfile",
                    f + "/" + name + ".ext", "-out", f + "/" + name + ".pem"},
                   f);
}

bool make_key(const std::string& f, const std::string& name) {
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                    f + "/" + name},
                   f);
}

bool make_ca(const std::string& f, const std::string& name, const std::string& subject) {
    return make_key(f, name + ".key") &&
           openssl({"req", "-x509", "-new", "-key", f + "/" + name + ".key", "-subj", subject,
                    "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign", "-out", f + "/" + name + ".pem"},
                   f);
}

bool make_all(TlsFiles* t) {
    const std::string& f = t->folder;
    const std::string server =
        "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
        "extendedKeyUsage=serverAuth\n";
    const std::string client = "extendedKeyUsage=clientAuth\n";
    t->passphrase = "vesp-test-passphrase-1f3a";
    write_file(f + "/garbage.pem", "this is no certificate\n");
    if (!make_ca(f, "ca", "/CN=vesp test CA") || !make_ca(f, "other-ca", "/CN=vesp other CA") ||
        !make_key(f, "server.key") || !make_key(f, "client.key") ||
        !issue(f, "server", "server.key", "/CN=localhost", server, "ca", 30) ||
        !issue(f, "expired", "server.key", "/CN=localhost", server, "ca", -1) ||
        !issue(f, "other-name", "server.key", "/CN=other.example",
               "subjectAltName=DNS:other.example\nextendedKeyUsage=serverAuth\n", "ca", 30) ||
        !issue(f, "common-name-only", "server.key", "/CN=localhost",
               "extendedKeyUsage=serverAuth\n", "ca", 30) ||
        !issue(f, "wildcard", "server.key", "/CN=wildcard",
               "subjectAltName=DNS:*.example.test\nextendedKeyUsage=serverAuth\n", "ca", 30) ||
        !issue(f, "other-ca-server", "server.key", "/CN=localhost", server, "other-ca", 30) ||
        !issue(f, "client", "client.key", "/CN=vesp test client", client, "ca", 30) ||
        !issue(f, "other-ca-client", "client.key", "/CN=vesp test client", client, "other-ca",
               30) ||
        !openssl({"pkey", "-in", f + "/client.key", "-aes256", "-passout", "pass:" + t->passphrase,
                  "-out", f + "/encrypted.key"},
                 f)) {
        return false;
    }
    write_file(f + "/combined.pem", read_file(f + "/client.pem") + read_file(f + "/client.key"));
    t->ca = f + "/ca.pem";
    t->server_cert = f + "/server.pem";
    t->server_key = f + "/server.key";
    t->client_cert = f + "/client.pem";
    t->client_key = f + "/client.key";
    t->expired_cert = f + "/expired.pem";
    t->other_name_cert = f + "/other-name.pem";
    t->common_name_only_cert = f + "/common-name-only.pem";
    t->wildcard_cert = f + "/wildcard.pem";
    t->other_ca = f + "/other-ca.pem";
    t->other_ca_server = f + "/other-ca-server.pem";
    t->other_ca_client = f + "/other-ca-client.pem";
    t->combined = f + "/combined.pem";
    t->encrypted_key = f + "/encrypted.key";
    t->garbage = f + "/garbage.pem";
    return true;
}

}  // namespace

const TlsFiles* tls_files() {
    static Folder folder;
    static std::unique_ptr<TlsFiles> files;
    static bool tried = false;
    if (tried) {
        if (files == nullptr) {
            ADD_FAILURE() << "the test certificates could not be made (see the first failure)";
        }
        return files.get();
    }
    tried = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "vesp-tls-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return nullptr;
    }
    folder.path = pattern;
    auto made = std::make_unique<TlsFiles>();
    made->folder = pattern;
    if (make_all(made.get())) {
        files = std::move(made);
    }
    return files.get();
}

}  // namespace vesp
