// The container image as scripts/build-image.sh builds it with podman, and the example of
// deploy/ played with podman kube play: N sender pods, each given its index as
// JOB_COMPLETION_INDEX, into one vesp-check listening on loopback, checked as one run. podman
// keeps everything (storage, its run and temporary folders) in the test's own folder and runs
// containers with runc and explicit limits, from a containers.conf of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "binary_runner.h"
#include "check_process.h"
#include "daemon.h"
#include "json_value.h"
#include "tls_certificates.h"
#include "tls_peers.h"

namespace vesp {
namespace {

using Strings = std::vector<std::string>;

const std::string kImage = std::string("localhost/vesp:") + VESP_VERSION;

// podman with everything in the test's folder. The folders and the runtime go as global
// options, which podman hands on to the cleanup that each container's monitor runs when the
// container ends; set only in configuration files, that cleanup looks elsewhere and every wait
// for an end takes podman's 20-second timeout. The limits come from a containers.conf.
class Podman {
  public:
    explicit Podman(const std::string& folder) : folder_(folder) {
        program_ = find_program("podman");
        options_ = {"--root",           folder + "/root",
                    "--runroot",        folder + "/run",
                    "--tmpdir",         folder + "/engine",
                    "--volumepath",     folder + "/volumes",
                    "--storage-driver", "vfs",
                    "--runtime",        "runc",
                    "--cgroup-manager", "cgroupfs",
                    "--events-backend", "file"};
        std::ofstream(folder + "/containers.conf")
            << "[containers]\n"
            << "default_ulimits = [\"nofile=20000:20000\", \"nproc=32768:32768\"]\n";
        std::filesystem::create_directories(folder + "/tmp");
    }
    ~Podman() {
        if (!program_.empty()) {
            // Containers hold mounts in the run folder until they are removed.
            run({"pod", "rm", "--all", "--force"});
            run({"rm", "--all", "--force"});
        }
    }
    Podman(const Podman&) = delete;
    Podman& operator=(const Podman&) = delete;

    // Why podman cannot run containers here, "" when it can be tried.
    std::string missing() {
        if (geteuid() != 0) {
            return "not root";
        }
        for (const char* program : {"podman", "runc", "catatonit"}) {
            if (find_program(program).empty() &&
                access((std::string("/usr/libexec/podman/") + program).c_str(), X_OK) != 0) {
                return std::string("no ") + program;
            }
        }
        const RunResult info = run({"info"});
        return info.exit_code == 0 ? "" : "podman info failed: " + info.err;
    }
    // For scripts/build-image.sh, which runs podman itself.
    Strings environment() const {
        std::string options;
        for (const std::string& option : options_) {
            options += (options.empty() ? "" : " ") + option;
        }
        return {"CONTAINERS_CONF=" + folder_ + "/containers.conf", "TMPDIR=" + folder_ + "/tmp",
                "VESP_PODMAN_OPTIONS=" + options};
    }
    RunResult run(const Strings& args, int timeout_ms = 60000) const {
        RunOptions options;
        options.executable = program_;
        options.args = options_;
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.environment = environment();
        options.timeout_ms = timeout_ms;
        return run_binary(options);
    }

  private:
    std::string folder_;
    std::string program_;
    Strings options_;
};

// `text` with `from` replaced by `to`, which must occur exactly once.
std::string replace_once(const std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the manifest no longer holds " << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " twice in the manifest";
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(ContainerImage, BuiltRunAndPlayedAsPodsThatMakeOneRun) {
    TempFolder folder("vesp-image");
    ASSERT_FALSE(folder.path().empty()) << std::strerror(errno);
    Podman podman(folder.path());
    const std::string missing = podman.missing();
    if (!missing.empty()) {
        GTEST_SKIP() << "podman cannot run containers here (" << missing
                     << "); it needs podman, runc and catatonit";
    }

    // The script from this checkout; the archive it saves is loaded back in its stead.
    RunOptions build;
    build.executable = "bash";
    build.args = {std::string(VESP_SOURCE_DIR) + "/scripts/build-image.sh", folder.path() + "/out"};
    build.environment = podman.environment();
    build.timeout_ms = 600000;
    const RunResult built = run_binary(build);
    ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
    const std::string archive = folder.path() + "/out/vesp-" + VESP_VERSION + ".oci.tar";
    ASSERT_EQ(podman.run({"rmi", kImage}).exit_code, 0);
    const RunResult loaded = podman.run({"load", "--quiet", "--input", archive});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;

    // Both programs, as the non-root user of the image, and nothing else: no shell.
    const RunResult user = podman.run({"image", "inspect", "--format", "{{.Config.User}}", kImage});
    EXPECT_EQ(user.out, "65532:65532\n") << user.err;
    struct Row {
        Strings command;
        int code;
        std::string out;
    };
    const Row rows[] = {
        {{"vesp", "--version"}, 0, std::string("vesp ") + VESP_VERSION + "\n"},
        {{"vesp-check", "--version"}, 0, std::string("vesp-check ") + VESP_VERSION + "\n"},
        {{"/bin/sh", "-c", "true"}, 127, ""},
    };
    for (const Row& row : rows) {
        Strings args = {"run", "--rm", "--pull", "never", "--network", "host", kImage};
        args.insert(args.end(), row.command.begin(), row.command.end());
        const RunResult ran = podman.run(args);
        EXPECT_EQ(ran.exit_code, row.code) << ::testing::PrintToString(row.command) << ran.err;
        EXPECT_EQ(ran.out, row.out);
    }

    // TLS in the image: the certificate store it carries is this machine's, and the store
    // that SSL_CERT_FILE names, or a --ca-file, is what the server is verified against.
    RunResult created = podman.run({"create", "--name", "store", kImage});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    const std::string store = folder.path() + "/store.crt";
    ASSERT_EQ(podman.run({"cp", "store:/etc/ssl/certs/ca-certificates.crt", store}).exit_code, 0);
    EXPECT_EQ(read_file(store), read_file("/etc/ssl/certs/ca-certificates.crt"));
    const TlsFiles* files = tls_files();
    ASSERT_NE(files, nullptr);
    // Readable by the image's user wherever the test's files are.
    const std::string ca = folder.path() + "/ca.pem";
    std::ofstream(ca) << read_file(files->ca);
    ASSERT_EQ(chmod(ca.c_str(), 0644), 0);
    struct TlsRow {
        Strings run_options;
        Strings vesp_options;
        int code;
    };
    const TlsRow tls_rows[] = {
        {{}, {}, 144},
        {{"--volume", ca + ":/ca.pem:ro"}, {"--ca-file", "/ca.pem"}, 0},
        {{"--volume", ca + ":/ca.pem:ro", "--env", "SSL_CERT_FILE=/ca.pem"}, {}, 0},
    };
    for (const TlsRow& row : tls_rows) {
        SCOPED_TRACE(::testing::PrintToString(row.run_options));
        TlsServer server({"-cert", files->server_cert, "-key", files->server_key});
        ASSERT_NE(server.port(), 0);
        Strings args = {"run", "--rm", "--pull", "never", "--network", "host"};
        args.insert(args.end(), row.run_options.begin(), row.run_options.end());
        args.insert(args.end(), {kImage, "vesp", "--tls", "-h", "localhost", "-u",
                                 server.port_text(), "--count", "1", "-m", "in the image"});
        args.insert(args.end(), row.vesp_options.begin(), row.vesp_options.end());
        const RunResult ran = podman.run(args);
        EXPECT_EQ(ran.exit_code, row.code) << ran.out << ran.err;
        server.finish(5000);
        EXPECT_EQ(server.data().find("<14>in the image") != std::string::npos, row.code == 0)
            << server.transcript();
    }

    // The Pod of deploy/, once per index, with the receiver and the run's size of this test.
    constexpr int kSenders = 4;
    constexpr uint64_t kRecords = 20000;
    const std::string manifest =
        read_file(std::string(VESP_SOURCE_DIR) + "/deploy/sender-pod.yaml");
    ASSERT_FALSE(manifest.empty());
    ListeningCheck check(folder,
                         {"--listen", "tcp:0", "--expect", std::to_string(kRecords), "--run-id",
                          "pods", "--idle", "5", "--format", "json"},
                         1);
    for (int k = 0; k < kSenders; ++k) {
        const std::string index = std::to_string(k);
        const std::string results = folder.path() + "/results-" + index;
        std::filesystem::create_directories(results);
        // The image's user writes the statistics there.
        ASSERT_EQ(chown(results.c_str(), 65532, 65532), 0) << std::strerror(errno);
        std::string pod = manifest;
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"name: syslog-load-0", "name: syslog-load-" + index},
                 {"image: localhost/vesp:1.0.0.2", "image: " + kImage},
                 {"\"5140\"", "\"" + check.port(0) + "\""},
                 {"\"8000000\"", "\"" + std::to_string(kRecords) + "\""},
                 {"\"80000\"", "\"20000\""},
                 {"\"load-1207\"", "\"pods\""},
                 {"\"JOB_COMPLETION_INDEX/8\"",
                  "\"JOB_COMPLETION_INDEX/" + std::to_string(kSenders) + "\""},
                 {"value: \"0\"", "value: \"" + index + "\""},
                 {"path: /var/tmp/syslog-load/0", "path: " + results},
             }) {
            pod = replace_once(pod, from, to);
        }
        const std::string path = folder.path() + "/pod-" + index + ".yaml";
        std::ofstream(path) << pod;
        const RunResult played = podman.run({"kube", "play", path});
        ASSERT_EQ(played.exit_code, 0) << played.out << played.err;
    }
    // Each pod ends on its own; every one must end well.
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
    uint64_t sent = 0;
    for (int k = 0; k < kSenders; ++k) {
        const std::string index = std::to_string(k);
        SCOPED_TRACE("pod " + index);
        const RunResult waited = podman.run({"wait", "syslog-load-" + index + "-vesp"}, 60000);
        EXPECT_EQ(waited.out, "0\n")
            << waited.err << podman.run({"logs", "syslog-load-" + index + "-vesp"}).out;
        JsonValue stats;
        const std::string file = read_file(folder.path() + "/results-" + index + "/sent.json");
        ASSERT_TRUE(parse_json(file, &stats)) << file;
        EXPECT_EQ(stats["run_id"].text, "pods");
        sent += stats["sent"].whole();
        blocks.push_back({stats["first_sequence"].whole(), stats["last_sequence"].whole()});
    }
    // The pods' blocks tile 1 to kRecords, and the check received each number once.
    std::sort(blocks.begin(), blocks.end());
    uint64_t next = 1;
    for (const auto& [first, last] : blocks) {
        EXPECT_EQ(first, next);
        next = last + 1;
    }
    EXPECT_EQ(next, kRecords + 1);
    EXPECT_EQ(sent, kRecords);
    const RunResult result = check.finish();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    JsonValue report;
    ASSERT_TRUE(parse_json(result.out, &report)) << result.out << result.err;
    ASSERT_EQ(report["runs"].items.size(), 1u) << result.out;
    const JsonValue& run = report["runs"][0];
    EXPECT_EQ(run["run_id"].text, "pods");
    EXPECT_EQ(run["received"].whole(), kRecords);
    EXPECT_EQ(run["lost"].whole(), 0u);
    EXPECT_EQ(run["duplicated"].whole(), 0u);
}

// What the README shows is what deploy/ holds, so the example played above is the one users
// read.
TEST(ContainerImage, TheReadmeShowsTheManifestsOfDeploy) {
    const std::string readme = read_file(std::string(VESP_SOURCE_DIR) + "/README.md");
    for (const char* name : {"sender-pod.yaml", "sender-job.yaml"}) {
        const std::string manifest = read_file(std::string(VESP_SOURCE_DIR) + "/deploy/" + name);
        ASSERT_FALSE(manifest.empty()) << name;
        EXPECT_NE(readme.find("```yaml\n" + manifest + "```\n"), std::string::npos)
            << "the README does not show deploy/" << name << " as it is";
    }
}

}  // namespace
}  // namespace vesp
