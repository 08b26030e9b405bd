// fake-codex-app-server: a scripted stand-in for the agent's app-server child, for protocol tests.
// It speaks JSON lines on stdin/stdout like the real one, plays one script per launch, and keeps a
// log of everything it saw and did so a test can check what the client sent.
//
// Command line:  fake-codex-app-server [--script FILE] [--log FILE] [--counter FILE] [app-server]
// Environment (used when the option is absent): KESTRIN_FAKE_PEER_SCRIPT, KESTRIN_FAKE_PEER_LOG,
// KESTRIN_FAKE_PEER_COUNTER. The log defaults to SCRIPT.log and the counter to SCRIPT.count.
// The "app-server" argument is accepted and ignored, so the fake can be launched as the agent.
//
// Script: a JSON file, either a list of steps (played on every launch) or
//   {"launches": [[steps of launch 1], [steps of launch 2], ...]}
// where launch N plays entry N (the last entry repeats). The launch number comes from the counter
// file, which each launch increments, so launch 1 can die and launch 2 behave.
//
// Steps, each an object with "op":
//   {"op":"expect", "method":"initialize", "bind":"init", "timeoutMs":5000}
//       Read lines until a message with that method arrives ("*" takes any message) and bind its
//       "id" under the name. Lines that do not match are skipped (they are in the log anyway).
//       {"op":"expect", "replyTo":"name"} waits instead for a reply to a request sent with that
//       binding. End of input, or the optional time-out, ends the launch with exit code 3 / 4.
//   {"op":"reply", "to":"init", "result":{...}}   or   {"op":"reply", "to":"init", "error":{...}}
//       Answer the bound request: {"id": <bound id>, "result"|"error": ...}.
//   {"op":"send", "message":{...}}
//       Write the message as one compact line. Any string value "${name}" is replaced by the
//       bound id of that name (so an error can carry a steer's id).
//   {"op":"request", "message":{"method":..., "params":...}, "id":7, "bind":"ask", "wait":true}
//       Send a server request (ids count from 0 unless given) and, unless "wait" is false, read
//       until the client's reply to it arrives; the reply is bound like an expect.
//   {"op":"replay", "file":"text-turn.jsonl", "methods":["turn/started", ...]}
//       Send the recorded inbound notifications of a captured session (lines of
//       {"dir":"in","msg":{...}}) whose method is listed (all notifications when absent), in order.
//       A relative path is taken from the script's folder, then from KESTRIN_FAKE_PEER_FIXTURES.
//   {"op":"raw", "text":"...", "hex":"c3 28", "repeat":N}
//       Write bytes exactly as given (text, then hex bytes), the whole repeated N times; no line
//       feed is added. For garbage, invalid UTF-8, CRLF, huge lines and a partial last line.
//   {"op":"sleep", "ms":100}          {"op":"hang"}  (sleep until a signal ends the process)
//   {"op":"exit", "code":N}           {"op":"closeStdout"}
//   {"op":"ignoreSigterm"}            SIGTERM is then logged and otherwise ignored
//   {"op":"spawnGrandchild", "seconds":30}
//       Fork a process that keeps our stdout open and sleeps; its pid is logged as
//       "grandchild PID" so the test can reap it.
//   {"op":"waitEof"}                  read (and log) until stdin ends
//   {"op":"reportEnvironment"}
//       Log how the fake was started: "env NAME=VALUE" for every variable, "cwd PATH", and
//       "fd N TARGET" for standard input, output and error (where each descriptor leads).
//   {"op":"stderr", "text":"...", "repeat":N}
//       Write the text N times to standard error; logs "stderr-written N bytes" once all of it
//       went out (a pipe nobody reads would hold the fake here).
//   {"op":"note", "text":"..."}       write a line to the log
//   {"op":"flood", "lines":N, "bytes":B}
//       Write N lines {"seq":I,"pad":"xx..."} (I from 0, each B bytes with its line feed) as
//       fast as the pipe takes them; logs "flood-written N lines" once all went out.
// When the steps run out the fake reads until stdin ends, then exits 0, as the agent does.
//
// Log: one event per line: "launch N", "recv LINE", "send LINE", "send-raw N bytes", "eof",
// "signal SIGTERM", "grandchild PID", "expect-failed ...", "exit N", "note TEXT", "env NAME=VALUE",
// "cwd PATH", "fd N TARGET", "stderr-written N bytes", "flood-written N lines".

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

std::mutex logMutex;
int logFd = -1;

void logEvent(const std::string& text)
{
    std::lock_guard lock(logMutex);
    if (logFd < 0)
        return;
    std::string line = text;
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(logFd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void finish(int code)
{
    logEvent("exit " + std::to_string(code));
    ::_exit(code);
}

std::atomic<bool> stdoutClosed{false};

bool writeAll(const std::string& bytes)
{
    if (stdoutClosed)
        return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            logEvent(std::string("write-failed ") + std::strerror(errno));
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Lines from stdin, read on their own thread so they are logged the moment they arrive, even
// while the script sleeps or hangs.
class InputQueue {
public:
    void start()
    {
        std::thread([this] { run(); }).detach();
    }

    // The next line, or nullopt at end of input or when the deadline passes (timedOut tells).
    std::optional<std::string> next(std::optional<std::chrono::milliseconds> timeout, bool& timedOut)
    {
        std::unique_lock lock(mutex_);
        timedOut = false;
        auto ready = [this] { return !lines_.empty() || eof_; };
        if (timeout) {
            if (!cv_.wait_for(lock, *timeout, ready)) {
                timedOut = true;
                return std::nullopt;
            }
        } else {
            cv_.wait(lock, ready);
        }
        if (lines_.empty())
            return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    void run()
    {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
                std::string line = buffer.substr(start, nl - start);
                logEvent("recv " + line);
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(line));
                cv_.notify_all();
            }
            buffer.erase(0, start);
        }
        if (!buffer.empty()) {
            logEvent("recv " + buffer);
            std::lock_guard lock(mutex_);
            lines_.push_back(buffer);
        }
        logEvent("eof");
        std::lock_guard lock(mutex_);
        eof_ = true;
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    bool eof_ = false;
};

std::atomic<bool> ignoreSigterm{false};

// SIGTERM is blocked everywhere and taken here, so it can be logged safely before it ends us.
void signalThread(sigset_t set)
{
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        logEvent(sig == SIGTERM ? "signal SIGTERM" : "signal SIGINT");
        if (sig == SIGTERM && ignoreSigterm)
            continue;
        logEvent("exit signal");
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
    }
}

int nextLaunchNumber(const std::string& counterPath)
{
    int fd = ::open(counterPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return 1;
    ::flock(fd, LOCK_EX);
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    int count = n > 0 ? std::atoi(buf) : 0;
    ++count;
    std::string text = std::to_string(count) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, text.data(), text.size(), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return count;
}

class Player {
public:
    Player(InputQueue& input, fs::path scriptDir)
        : input_(input)
        , scriptDir_(std::move(scriptDir))
    {
    }

    void play(const json& steps)
    {
        for (const json& step : steps)
            run(step);
        waitEof();
        finish(0);
    }

private:
    json substitute(const json& value) const
    {
        if (value.is_string()) {
            const std::string& s = value.get_ref<const std::string&>();
            if (s.size() > 3 && s.starts_with("${") && s.ends_with("}")) {
                auto it = bound_.find(s.substr(2, s.size() - 3));
                if (it != bound_.end())
                    return it->second;
            }
            return value;
        }
        if (value.is_object()) {
            json out = json::object();
            for (auto it = value.begin(); it != value.end(); ++it)
                out[it.key()] = substitute(it.value());
            return out;
        }
        if (value.is_array()) {
            json out = json::array();
            for (const json& v : value)
                out.push_back(substitute(v));
            return out;
        }
        return value;
    }

    void sendMessage(const json& message)
    {
        std::string line = message.dump();
        if (writeAll(line + "\n"))
            logEvent("send " + line);
    }

    // Reads until match(message) holds; returns the matching message.
    json readUntil(const std::function<bool(const json&)>& match, const json& step, const std::string& what)
    {
        std::optional<std::chrono::milliseconds> timeout;
        if (step.contains("timeoutMs"))
            timeout = std::chrono::milliseconds(step["timeoutMs"].get<int>());
        for (;;) {
            bool timedOut = false;
            auto line = input_.next(timeout, timedOut);
            if (!line) {
                logEvent(std::string("expect-failed ") + what + (timedOut ? " (timed out)" : " (end of input)"));
                finish(timedOut ? 4 : 3);
            }
            json message = json::parse(*line, nullptr, false);
            if (!message.is_discarded() && match(message))
                return message;
        }
    }

    void waitEof()
    {
        for (;;) {
            bool timedOut = false;
            if (!input_.next(std::nullopt, timedOut))
                return;
        }
    }

    fs::path resolve(const std::string& file) const
    {
        fs::path p(file);
        if (p.is_absolute())
            return p;
        if (fs::exists(scriptDir_ / p))
            return scriptDir_ / p;
        if (const char* dir = std::getenv("KESTRIN_FAKE_PEER_FIXTURES"))
            return fs::path(dir) / p;
        return scriptDir_ / p;
    }

    void run(const json& step)
    {
        const std::string op = step.value("op", "");
        if (op == "expect") {
            json message;
            if (step.contains("replyTo")) {
                const json id = bound_[step["replyTo"].get<std::string>()];
                message = readUntil([&](const json& m) { return m.is_object() && !m.contains("method") && m.value("id", json()) == id; },
                                    step, "reply to " + step["replyTo"].get<std::string>());
            } else {
                const std::string method = step.value("method", "*");
                message = readUntil([&](const json& m) {
                    return m.is_object() && m.contains("method") && (method == "*" || m["method"] == method);
                }, step, method);
            }
            if (step.contains("bind"))
                bound_[step["bind"].get<std::string>()] = message.value("id", json());
        } else if (op == "reply") {
            json out = {{"id", bound_[step.value("to", "")]}};
            if (step.contains("error"))
                out["error"] = substitute(step["error"]);
            else
                out["result"] = substitute(step.value("result", json::object()));
            sendMessage(out);
        } else if (op == "send") {
            sendMessage(substitute(step.at("message")));
        } else if (op == "request") {
            json message = substitute(step.at("message"));
            json id = step.contains("id") ? step["id"] : json(nextServerId_++);
            message["id"] = id;
            sendMessage(message);
            const std::string name = step.value("bind", "");
            if (!name.empty())
                bound_[name] = id;
            if (step.value("wait", true))
                readUntil([&](const json& m) { return m.is_object() && !m.contains("method") && m.value("id", json()) == id; },
                          step, "reply to server request " + id.dump());
        } else if (op == "replay") {
            std::ifstream in(resolve(step.at("file").get<std::string>()));
            if (!in) {
                logEvent("note replay file missing: " + step["file"].get<std::string>());
                finish(5);
            }
            const json methods = step.value("methods", json());
            std::string line;
            while (std::getline(in, line)) {
                json entry = json::parse(line, nullptr, false);
                if (entry.is_discarded() || entry.value("dir", "") != "in")
                    continue;
                const json& msg = entry["msg"];
                if (!msg.contains("method") || msg.contains("id"))
                    continue;
                if (methods.is_array() && std::find(methods.begin(), methods.end(), msg["method"]) == methods.end())
                    continue;
                sendMessage(msg);
            }
        } else if (op == "raw") {
            std::string unit = step.value("text", "");
            std::istringstream hex(step.value("hex", ""));
            for (std::string byte; hex >> byte;)
                unit.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
            const long repeat = step.value("repeat", 1L);
            std::string bytes;
            bytes.reserve(unit.size() * static_cast<size_t>(repeat));
            for (long i = 0; i < repeat; ++i)
                bytes += unit;
            if (writeAll(bytes))
                logEvent("send-raw " + std::to_string(bytes.size()) + " bytes");
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.value("ms", 0)));
        } else if (op == "hang") {
            for (;;)
                ::pause();
        } else if (op == "exit") {
            finish(step.value("code", 0));
        } else if (op == "closeStdout") {
            stdoutClosed = true;
            ::close(STDOUT_FILENO);
            logEvent("stdout-closed");
        } else if (op == "ignoreSigterm") {
            ignoreSigterm = true;
        } else if (op == "spawnGrandchild") {
            const int seconds = step.value("seconds", 30);
            pid_t pid = ::fork();
            if (pid == 0) {
                // Keep stdout (the client's pipe) open; drop stdin so our own EOF is not held up.
                int devnull = ::open("/dev/null", O_RDONLY);
                ::dup2(devnull, STDIN_FILENO);
                sigset_t none;
                sigemptyset(&none);
                ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
                ::sleep(static_cast<unsigned>(seconds));
                ::_exit(0);
            }
            logEvent("grandchild " + std::to_string(pid));
        } else if (op == "waitEof") {
            waitEof();
        } else if (op == "reportEnvironment") {
            for (char** entry = environ; *entry; ++entry)
                logEvent(std::string("env ") + *entry);
            std::error_code error;
            logEvent("cwd " + fs::current_path(error).string());
            for (int fd = 0; fd <= 2; ++fd)
                logEvent("fd " + std::to_string(fd) + " " + fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string());
        } else if (op == "stderr") {
            const std::string text = step.value("text", "");
            const long repeat = step.value("repeat", 1L);
            size_t written = 0;
            for (long i = 0; i < repeat; ++i) {
                const char* p = text.data();
                size_t left = text.size();
                while (left > 0) {
                    ssize_t n = ::write(STDERR_FILENO, p, left);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        break;
                    p += n;
                    left -= static_cast<size_t>(n);
                    written += static_cast<size_t>(n);
                }
            }
            logEvent("stderr-written " + std::to_string(written) + " bytes");
        } else if (op == "flood") {
            const long lines = step.value("lines", 0L);
            const size_t bytes = step.value("bytes", 64UL);
            std::string batch;
            long written = 0;
            for (long i = 0; i < lines; ++i) {
                std::string line = "{\"seq\":" + std::to_string(i) + ",\"pad\":\"";
                const size_t tail = 3; // closing quote, brace and line feed
                if (line.size() + tail < bytes)
                    line.append(bytes - line.size() - tail, 'x');
                line += "\"}\n";
                batch += line;
                if (batch.size() >= 65536 || i + 1 == lines) {
                    if (!writeAll(batch))
                        break;
                    batch.clear();
                    written = i + 1;
                }
            }
            logEvent("flood-written " + std::to_string(written) + " lines");
        } else if (op == "note") {
            logEvent("note " + step.value("text", ""));
        } else {
            logEvent("note unknown step: " + step.dump());
            finish(5);
        }
    }

    InputQueue& input_;
    fs::path scriptDir_;
    std::map<std::string, json> bound_;
    long nextServerId_ = 0;
};

std::string option(int argc, char** argv, const std::string& name, const char* env)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == name && i + 1 < argc)
            return argv[i + 1];
        if (arg.starts_with(name + "="))
            return arg.substr(name.size() + 1);
    }
    const char* value = std::getenv(env);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const std::string script = option(argc, argv, "--script", "KESTRIN_FAKE_PEER_SCRIPT");
    if (script.empty()) {
        std::fprintf(stderr, "fake-codex-app-server: no script (--script or KESTRIN_FAKE_PEER_SCRIPT)\n");
        return 2;
    }
    std::string logPath = option(argc, argv, "--log", "KESTRIN_FAKE_PEER_LOG");
    if (logPath.empty())
        logPath = script + ".log";
    std::string counterPath = option(argc, argv, "--counter", "KESTRIN_FAKE_PEER_COUNTER");
    if (counterPath.empty())
        counterPath = script + ".count";
    logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    const int launch = nextLaunchNumber(counterPath);
    logEvent("launch " + std::to_string(launch) + " pid " + std::to_string(::getpid()));

    std::ifstream in(script);
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
        logEvent("note script is not valid JSON: " + script);
        std::fprintf(stderr, "fake-codex-app-server: %s is not valid JSON\n", script.c_str());
        finish(2);
    }
    json steps = doc;
    if (doc.is_object()) {
        const json& launches = doc.at("launches");
        steps = launches.empty() ? json::array() : launches.at(std::min<size_t>(static_cast<size_t>(launch), launches.size()) - 1);
    }

    std::thread(signalThread, set).detach();
    InputQueue input;
    input.start();
    Player(input, fs::path(script).parent_path()).play(steps);
}
