// Work in a child process on POSIX systems: a fork that runs the work and writes its report
// into a pipe, watched by the parent with a deadline.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/validate/isolated_run.h"

namespace vorbel {

namespace {

using namespace isolated_detail;

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void RunChild(int fd, const std::vector<std::string>& expected,
                           const std::function<ChildReport()>& work) {
  WriteAll(fd, Encode(RunCatching(expected, work)));
  close(fd);
  // No exit handlers and no stdio flushing: they belong to the parent.
  _exit(0);
}

std::string DescribeEnd(int status, bool timedOut, int timeoutSeconds) {
  if (timedOut) return "did not finish within " + std::to_string(timeoutSeconds) + " s";
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "crashed: signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
  }
  if (WIFEXITED(status)) {
    return "ended without a result, exit code " + std::to_string(WEXITSTATUS(status)) +
           " (an exit from the module or a sanitizer report; see stderr)";
  }
  return "ended without a result";
}

}  // namespace

ChildReport RunIsolated(const IsolatedWork& isolated, int timeoutSeconds) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return AllFailed(isolated.expected, "no pipe for the child process");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RunChild(fds[1], isolated.expected, isolated.work);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return AllFailed(isolated.expected, "could not start a child process");
  }

  std::string text;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file: the child is done or gone
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  ChildReport report = Decode(text);
  const bool clean = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  AddMissing(report, isolated.expected,
             clean ? "the check reported nothing" : DescribeEnd(status, timedOut, timeoutSeconds));
  return report;
}

namespace isolated_detail {

void PrepareChildProcess() {}  // a crash already ends a POSIX process with its signal

}  // namespace isolated_detail

}  // namespace vorbel
