// Formatting generated code with rustfmt, through pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tools/expand/expand.hpp"

// Runs generated code through an external rustfmt: the text goes in on one pipe, the result comes
// back on another, and the child's exit status decides whether the result counts. A failure at any
// step yields nullopt, on which the caller in run.cpp keeps the code it already has. Closing
// descriptors in the right order is what ends both streams.
extern char** environ;

namespace zarn_derive::expand {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    // Makes a second reset harmless: rustfmt() closes some ends early, and the destructor runs on
    // them again.
    fd = -1;
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// SIGPIPE ignored while it lives: a formatter that quits early must not end
// this process.
struct IgnoreSigpipe {
  struct sigaction old {};
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &old);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
};

}  // namespace

std::optional<std::string> rustfmt(std::string_view code) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  // dup2 leaves close-on-exec off on the copies, so only the standard streams survive into the
  // child; the original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "rustfmt";
  char edition_flag[] = "--edition";
  char edition[] = "2021";
  char* argv[] = {program, edition_flag, edition, nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  // The parent drops the child's ends. While it held out_write, the read loop below would never
  // see end of file.
  in_read.reset();
  out_write.reset();

  // rustfmt reads all of its input before it writes anything, so writing
  // everything first cannot block on a full output pipe.
  bool written;
  {
    // Set only after the spawn, because an ignored signal stays ignored across exec and the child
    // would inherit it.
    IgnoreSigpipe guard;
    written = write_all(in_write.fd, code);
    // Ends the child's standard input, without which it would wait for more.
    in_write.reset();
  }
  std::string formatted;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out_read.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    formatted.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  // Reaps the child even when the write failed, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || formatted.empty()) return std::nullopt;
  return formatted;
}

}  // namespace zarn_derive::expand
