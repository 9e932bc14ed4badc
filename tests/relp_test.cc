// vesp over RELP against peers the test scripts on 127.0.0.1: what each answer of a receiver,
// or the lack of one, makes of a run; and that librelp is loaded only by a run that uses it.
// The interoperability with a real receiver is in rsyslog_test.cc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binary_runner.h"
#include "loopback.h"

namespace vesp {
namespace {

// How a scripted peer answers a command.
enum class Answer {
    kOk,      // 200 OK
    kRefuse,  // the refusal text of the script
    kSilent,  // nothing, ever
    kClose,   // closes the connection instead
};

struct Script {
    Answer open = Answer::kOk;
    // The answer to each record in turn; records after the last row get kOk.
    std::vector<Answer> records;
    std::string refusal = "500 queue full, try later";
    bool offers_syslog = true;  // in the answer to the open
};

struct Frame {
    std::string command;
    std::string data;
};

constexpr int kPeerLifetimeMs = 30000;

// A RELP receiver on 127.0.0.1 that takes one connection and answers it as scripted,
// keeping every frame it read. It ends when the sender closes, or after kPeerLifetimeMs.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listener_ = bind_loopback(SOCK_STREAM, &port_);
        if (listener_ < 0 || listen(listener_, 1) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1: " << std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        finish();
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string port_text() const { return std::to_string(port_); }
    // Waits for the peer's end and returns what it read.
    const std::vector<Frame>& finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return frames_;
    }

  private:
    void serve() {
        const double deadline = now_seconds() + kPeerLifetimeMs / 1000.0;
        if (!wait_readable(listener_, kPeerLifetimeMs)) {
            return;
        }
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        std::string buffer;
        size_t records = 0;
        bool open = true;
        while (open && now_seconds() < deadline) {
            Frame frame;
            std::string transaction;
            while (!take_frame(&buffer, &transaction, &frame)) {
                char chunk[4096];
                const int left = static_cast<int>((deadline - now_seconds()) * 1000);
                ssize_t length = left > 0 && wait_readable(connection, left)
                                     ? recv(connection, chunk, sizeof chunk, 0)
                                     : 0;
                if (length <= 0) {
                    close(connection);
                    return;
                }
                buffer.append(chunk, static_cast<size_t>(length));
            }
            frames_.push_back(frame);
            Answer answer = Answer::kOk;
            std::string ok = "200 OK";
            if (frame.command == "open") {
                answer = script_.open;
                ok += "\nrelp_version=0\nrelp_software=scripted-peer\ncommands=";
                ok += script_.offers_syslog ? "syslog" : "";
            } else if (frame.command == "syslog") {
                answer = records < script_.records.size() ? script_.records[records] : Answer::kOk;
                ++records;
            } else if (frame.command == "close") {
                ok = "";
                open = false;
            }
            if (answer == Answer::kClose) {
                break;
            }
            if (answer != Answer::kSilent) {
                const std::string text = answer == Answer::kOk ? ok : script_.refusal;
                const std::string reply =
                    transaction + " rsp " + std::to_string(text.size()) + " " + text + "\n";
                send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        close(connection);
    }

    // Takes one whole frame "TXNR COMMAND DATALEN[ DATA]\n" off the front of `buffer`.
    static bool take_frame(std::string* buffer, std::string* transaction, Frame* frame) {
        std::istringstream header(*buffer);
        size_t length = 0;
        if (!(header >> *transaction >> frame->command >> length)) {
            return false;
        }
        size_t start = static_cast<size_t>(header.tellg()) + (length > 0 ? 1 : 0);
        if (buffer->size() < start + length + 1) {
            return false;
        }
        frame->data = buffer->substr(start, length);
        buffer->erase(0, start + length + 1);
        return true;
    }

    Script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<Frame> frames_;
};

std::vector<std::string> commands(const std::vector<Frame>& frames) {
    std::vector<std::string> result;
    for (const Frame& frame : frames) {
        result.push_back(frame.command);
    }
    return result;
}

using Strings = std::vector<std::string>;

// A plain run to a peer that takes everything: the open offers the syslog command, the
// record goes out as its own RELP frame, exactly the bytes of the plain form, and the
// session ends with a close about a second later, after the pause for a key.
TEST(Relp, OneSendIsOpenRecordAndCloseAndEndsWith0) {
    ScriptedPeer peer({});
    RunOptions options;
    options.args = {"--relp", "-u", peer.port_text(), "-p", "165", "-m", "hello 50% relp"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_GT(result.seconds, 0.9);
    EXPECT_LT(result.seconds, 3.0);
    const std::vector<Frame>& frames = peer.finish();
    ASSERT_EQ(commands(frames), Strings({"open", "syslog", "close"}));
    EXPECT_NE(frames[0].data.find("commands=syslog"), std::string::npos) << frames[0].data;
    EXPECT_EQ(frames[1].data, "<165>hello 50% relp");
}

// Every way a receiver can fail the sender, each with its own status and diagnostics; the
// records the run reports as acknowledged are exactly those the peer said yes to. After a
// failure the session is dropped without waiting: a peer still connected gets the close
// request, but no answer is waited for.
TEST(Relp, EachFailureOfThePeerEndsWithItsOwnCode) {
    struct Row {
        const char* name;
        Script script;
        Strings extra;  // after the message
        int code;
        std::string out;
        std::string err;
        Strings commands;  // as the peer read them
        double min_seconds;
    };
    const std::string ansi_refusal = "503 \x1b[31mred\x1b[0m\ttab";
    const Row rows[] = {
        {"open refused",
         {Answer::kRefuse, {}, "500 not now"},
         {},
         151,
         "The receiver refused the RELP session: 500 not now.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open", "close"},
         0},
        {"open closed",
         {Answer::kClose, {}, ""},
         {},
         151,
         "The receiver closed the connection instead of opening the RELP session.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open"},
         0},
        {"record refused",
         {Answer::kOk, {Answer::kRefuse}, "500 queue full, try later"},
         {},
         153,
         "The receiver refused a record: 500 queue full, try later.\nAcknowledged records: 0.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "close"},
         0.9},
        // The receiver's words reach the terminal with no control character in them.
        {"refusal with control characters",
         {Answer::kOk, {Answer::kRefuse}, ansi_refusal},
         {},
         153,
         "The receiver refused a record: 503 ?[31mred?[0m?tab.\nAcknowledged records: 0.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "close"},
         0.9},
        {"closed on the record",
         {Answer::kOk, {Answer::kClose}, ""},
         {},
         110,
         "The receiver ended the RELP session.\nAcknowledged records: 0.\n",
         "Error: Error writing to socket.\n",
         {"open", "syslog"},
         0},
        // In repeat mode librelp reads the refusal when the next record is due, which then
        // stays unsent.
        {"second record refused",
         {Answer::kOk, {Answer::kOk, Answer::kRefuse}, "501 disk full"},
         {"-w"},
         153,
         "The receiver refused a record: 501 disk full.\nAcknowledged records: 1.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "syslog", "close"},
         1.9},
        // Many records: one RELP command each, each answered before the next goes.
        {"many records, the second refused",
         {Answer::kOk, {Answer::kOk, Answer::kRefuse}, "502 no room"},
         {"--count", "5"},
         153,
         "The receiver refused a record: 502 no room.\nAcknowledged records: 1.\n",
         "Error: Record refused by the receiver.\n",
         {"open", "syslog", "syslog", "close"},
         0},
        {"closed in the middle of a repeat run",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kClose}, ""},
         {"-w"},
         110,
         "The receiver ended the RELP session.\nAcknowledged records: 2.\n",
         "Error: Error writing to socket.\n",
         {"open", "syslog", "syslog", "syslog"},
         1.9},
        {"open without the syslog command",
         {Answer::kOk, {}, "", false},
         {},
         151,
         "The receiver refused the RELP session: no syslog command offered.\n",
         "Error: RELP session refused by the receiver.\n",
         {"open"},
         0},
        {"open never answered",
         {Answer::kSilent, {}, ""},
         {},
         152,
         "No answer to the RELP open within 10 seconds.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open"},
         9.5},
        {"record never answered",
         {Answer::kOk, {Answer::kSilent}, ""},
         {},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 0.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open", "syslog", "close"},
         9.5},
        {"third record never answered",
         {Answer::kOk, {Answer::kOk, Answer::kOk, Answer::kSilent}, ""},
         {"-w"},
         152,
         "No acknowledgement within 10 seconds.\nAcknowledged records: 2.\n",
         "Error: No RELP acknowledgement in time.\n",
         {"open", "syslog", "syslog", "syslog", "close"},
         11.5},
    };
    // The timeouts take ten seconds each, so all rows run at once; the rows are in the order
    // in which they end, so that each run's time is taken close to its end.
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::unique_ptr<BinaryProcess>> senders;
    for (const Row& row : rows) {
        peers.push_back(std::make_unique<ScriptedPeer>(row.script));
        RunOptions options;
        options.args = {"--relp", "-u", peers.back()->port_text(), "-m", "tick"};
        options.args.insert(options.args.end(), row.extra.begin(), row.extra.end());
        options.timeout_ms = 20000;
        senders.push_back(std::make_unique<BinaryProcess>(options));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        RunResult result = senders[i]->finish();
        EXPECT_EQ(result.exit_code, row.code) << result.out << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        EXPECT_GE(result.seconds, row.min_seconds);
        // Never the kernel's minutes or librelp's own 90 seconds: the run ends by itself.
        EXPECT_LT(result.seconds, row.min_seconds + 3.0);
        const std::vector<Frame>& frames = peers[i]->finish();
        EXPECT_EQ(commands(frames), row.commands);
        for (const Frame& frame : frames) {
            if (frame.command == "syslog") {
                EXPECT_EQ(frame.data, "<14>tick");
            }
        }
    }
}

TEST(Relp, NothingListeningIsARefusedConnection) {
    const std::string port = std::to_string(closed_tcp_port());
    RunOptions options;
    options.args = {"--relp", "-u", port, "-m", "x"};
    RunResult result = run_binary(options);
    EXPECT_EQ(result.exit_code, 100);
    EXPECT_EQ(result.out,
              "Connect() failed: error 111\nAttempted server 127.0.0.1, port " + port + ".\n");
    EXPECT_EQ(result.err, "Error: Error opening socket.\n");
}

// The shared objects in the address space of a running process.
std::string mapped_files(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// A run that does not use RELP never maps librelp; one that does maps it, so the check
// can fail. Both are looked at while they wait in repeat mode.
TEST(Relp, OnlyARelpRunLoadsTheLibrary) {
    UdpReceiver udp;
    ScriptedPeer peer({});
    const std::vector<Strings> arg_sets = {
        {"-w", "-u", udp.port_text(), "-m", "plain"},
        {"-w", "--relp", "-u", peer.port_text(), "-m", "relp"},
    };
    for (const Strings& args : arg_sets) {
        RunOptions options;
        options.args = args;
        BinaryProcess process(options);
        // Past the first send, into the pause.
        usleep(500000);
        const std::string maps = mapped_files(process.pid());
        process.signal(SIGTERM);
        process.finish();
        EXPECT_NE(maps.find("libc.so"), std::string::npos) << maps;
        const bool relp = args[1] == "--relp";
        EXPECT_EQ(maps.find("librelp.so") != std::string::npos, relp) << args[1] << "\n" << maps;
    }
}

// The file the loader takes for librelp.so.0, with its links followed.
std::string relp_library_file() {
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                               "/usr/lib", "/lib/x86_64-linux-gnu"}) {
        char resolved[PATH_MAX];
        const std::string path = std::string(folder) + "/librelp.so.0";
        if (realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return "";
}

// With librelp unusable (an empty file bound over it in a mount namespace of the test's
// own), a RELP run ends with 150 and the loader's reason, before any connection.
TEST(Relp, MissingLibraryEndsWith150) {
    const std::string library = relp_library_file();
    ASSERT_FALSE(library.empty()) << "librelp.so.0 not found: install librelp0";
    // Refused if anything were connected: the run must end before any connection.
    const std::string port = std::to_string(closed_tcp_port());
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t helper = fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        close(report[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/dev/null", library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            _exit(2);
        }
        RunOptions options;
        options.args = {"--relp", "-u", port, "-m", "x"};
        RunResult result = run_binary(options);
        const std::string text = std::to_string(result.exit_code) + "\n" + result.out + result.err;
        ssize_t written = write(report[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(report[1]);
    std::string text;
    char chunk[1024];
    ssize_t length;
    while (wait_readable(report[0], 20000) && (length = read(report[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(length));
    }
    close(report[0]);
    int status = 0;
    waitpid(helper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the mount namespace could not be set up (needs root): status " << status;
    EXPECT_EQ(text.substr(0, 4), "150\n") << text;
    EXPECT_NE(text.find("\nCannot load librelp: "), std::string::npos) << text;
    EXPECT_NE(text.find("librelp.so.0"), std::string::npos) << text;
    EXPECT_NE(text.find(".\nError: RELP library not available.\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesp
