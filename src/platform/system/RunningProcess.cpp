/*
 * Answers questions about a process from its /proc files, read afresh on each call. stat gives the
 * state and the parent, the exe link or comm gives the program name, and environ gives GIO's
 * launch variables. A file that cannot be read comes back empty, so a gone or hidden process
 * yields false, nothing or an empty name. No state is shared between calls.
 */
#include "platform/system/RunningProcess.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrin {

namespace {

// For example, pid 42 and "stat" give "/proc/42/stat".
std::string procPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Binary mode keeps environ's NUL separators intact. A file that cannot be opened reads as an
// empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fields of /proc/PID/stat after the command name, which may itself hold spaces and brackets.
std::string statTail(pid_t pid) {
  const std::string stat = readAll(procPath(pid, "stat"));
  // The last ')' closes the name however many brackets it holds: "7 (a) b) S 1 …" leaves " S 1 …",
  // the state first and the parent second.
  const auto close = stat.rfind(')');
  return close == std::string::npos ? std::string() : stat.substr(close + 1);
}

}  // namespace

bool RunningProcess::isRunning(pid_t pid) {
  if (pid <= 0) return false;
  std::istringstream fields(statTail(pid));
  std::string state;
  fields >> state;
  // The first field is the state. It is empty when the process is gone; Z is a zombie and X a dead
  // process.
  return !state.empty() && state != "Z" && state != "X";
}

std::optional<pid_t> RunningProcess::parentPid(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::istringstream fields(statTail(pid));
  std::string state;
  long parent = 0;
  // The parent is the second field after the name. It is 0 for a process without one, which is
  // refused.
  if (!(fields >> state >> parent) || parent <= 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

std::string RunningProcess::executableName(pid_t pid) {
  if (pid <= 0) return {};
  char buffer[4096];
  const auto path = procPath(pid, "exe");
  const auto n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  std::string target = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  static const std::string deleted = " (deleted)";
  // The link gains " (deleted)" once the program file is removed, so "/usr/bin/gedit (deleted)"
  // still gives "gedit".
  if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
    target.resize(target.size() - deleted.size());
  }
  if (target.empty()) {
    // Another user's process hides its executable; its command name (cut at 15 bytes) still shows.
    target = readAll(procPath(pid, "comm"));
    while (!target.empty() && target.back() == '\n') target.pop_back();
  }
  const auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::optional<std::string> RunningProcess::launchedDesktopFile(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string environ = readAll(procPath(pid, "environ"));
  std::optional<std::string> file;
  std::optional<std::string> launchedPid;
  std::size_t start = 0;
  // environ holds KEY=VALUE entries separated by NUL bytes, and the last may lack its NUL. 26 and
  // 30 are the lengths of the two prefixes. A later duplicate entry overrides an earlier one.
  while (start < environ.size()) {
    auto end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = std::string(entry.substr(26));
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) launchedPid = std::string(entry.substr(30));
    start = end + 1;
  }
  if (!file || file->empty() || !launchedPid) return std::nullopt;
  std::istringstream fields(statTail(pid));
  std::string state, parent;
  fields >> state >> parent;
  // The PID is compared as decimal text. If the variable says 500, process 500 and its direct
  // children are accepted, but a grandchild is not.
  if (*launchedPid != std::to_string(pid) && *launchedPid != parent) return std::nullopt;
  return file;
}

}  // namespace kestrin
