/*
 * Runs one subcommand over many files by starting the zemidx program again for each file, with a
 * bounded number of children at a time. A child writes its stdout and stderr into two memory
 * files; the loop waits for whichever child ends next, reads both back and turns them and the exit
 * status into one result. The running map ties a pid to its file, and results are stored by file
 * index, so the JSON array keeps the input order although children finish in any order. A child's
 * failure is only counted in the loop and thrown after the reports are printed.
 */
#include "zemidx/Batch.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include "zemidx/CliSupport.h"
#include "zemidx/OutputFile.h"
#include "zemidx/Progress.h"

extern char** environ;

namespace zemidx {
namespace {

struct Child {
  size_t index = 0;  // into files
  int out = -1;      // memory files holding its stdout and stderr
  int err = -1;
};

// Rewinds first, because the child wrote through a duplicate of this descriptor and so moved the
// shared offset to the end. A read error ends the loop just as end of file does. Closes fd, so the
// caller must not use it again.
std::string readAll(int fd) {
  std::string text;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(fd);
  return text;
}

// The last "zemidx: error: " line of the child's stderr, without that prefix.
std::string errorLine(const std::string& err, int status) {
  const std::string mark = "zemidx: error: ";
  const size_t at = err.rfind(mark);
  if (at != std::string::npos) {
    std::string line = err.substr(at + mark.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // Reached when the child left no error line of its own, for instance because a signal ended it.
  // Status 0 can appear below too: the child then exited normally but its output was not valid
  // JSON.
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  return "failed with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

void runBatch(Context& ctx, const std::string& subcommand, const std::vector<std::string>& files,
              const std::vector<std::string>& args, int jobs, const BatchSummary& summary) {
  if (jobs < 1) throw Failure("-j takes a number of jobs from 1 on");
  char self[4096];
  // readlink adds no terminating zero, so one byte is kept free for it.
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) throw Failure(std::string("cannot find the zemidx program: ") + std::strerror(errno));
  self[len] = 0;

  InterruptFlag interrupt;  // the children stop on Ctrl-C themselves; this process reports
  std::map<pid_t, Child> running;
  std::vector<nlohmann::json> results(files.size());
  size_t next = 0, failed = 0;
  bool interrupted = false;

  auto start = [&](size_t i) {
    std::vector<std::string> argv{self, "--json", "--quiet"};
    if (overwriteAllowed()) argv.push_back("-y");
    if (!progressReportOption().empty()) {
      argv.push_back("--progress");
      argv.push_back(progressReportOption());
    }
    argv.push_back(subcommand);
    argv.push_back(files[i]);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // cargv points into the strings of argv, so argv must stay unchanged until posix_spawn has
    // returned.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    Child c;
    c.index = i;
    // Close-on-exec keeps these descriptors out of this and later children; the copies dup2 makes
    // on 1 and 2 do not inherit the flag and stay open in the child.
    c.out = ::memfd_create("zemidx-out", MFD_CLOEXEC);
    c.err = ::memfd_create("zemidx-err", MFD_CLOEXEC);
    if (c.out < 0 || c.err < 0) throw Failure(std::string("cannot start a job: ") + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, c.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, c.err, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
      ::close(c.out);
      ::close(c.err);
      throw Failure(std::string("cannot start a job: ") + std::strerror(rc));
    }
    running[pid] = c;
  };

  while (next < files.size() || !running.empty()) {
    while (!interrupted && next < files.size() && int(running.size()) < jobs) start(next++);
    // After an interruption next can stay below files.size() for good, so the loop has to end here
    // once the last child is gone.
    if (running.empty()) break;
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      // InterruptFlag installs its handler without SA_RESTART, so a SIGINT makes waitpid return
      // here instead of waiting on.
      if (errno == EINTR) {
        // Ctrl-C at a terminal reaches the children too; a SIGINT sent to this process
        // alone is passed on, so that each writes the index of what it scanned.
        if (interrupt.raised() && !interrupted)
          for (const auto& [child, c] : running) ::kill(child, SIGINT);
        // Set only after the test above, so SIGINT is passed on at most once. It also stops
        // further files from being started.
        interrupted = interrupted || interrupt.raised();
        continue;
      }
      throw Failure(std::string("cannot wait for a job: ") + std::strerror(errno));
    }
    auto it = running.find(pid);
    // A child this function did not start is reaped and ignored.
    if (it == running.end()) continue;
    const Child c = it->second;
    running.erase(it);
    interrupted = interrupted || interrupt.raised();
    const std::string out = readAll(c.out), err = readAll(c.err);
    const std::string& file = files[c.index];
    // The false argument turns a syntax error, or empty output, into a discarded value instead of
    // an exception.
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !parsed.is_discarded();
    nlohmann::json r = {{"file", file}, {"ok", ok}};
    // A failed child that still printed JSON keeps it here, next to the error.
    if (!parsed.is_discarded()) r["result"] = parsed;
    if (!ok) {
      ++failed;
      r["error"] = errorLine(err, status);
      // 130 is the status this function itself uses for an interruption, so a child ending with it
      // stops the whole batch from starting more.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 130) interrupted = true;
    }
    if (!ctx.json) {
      std::string line = ok ? summary(file, parsed) : "error: " + r["error"].get<std::string>();
      std::fprintf(ok ? stdout : stderr, "%s: %s\n", file.c_str(), line.c_str());
      std::fflush(ok ? stdout : stderr);
    }
    results[c.index] = std::move(r);
  }
  if (ctx.json) {
    nlohmann::json all = nlohmann::json::array();
    for (size_t i = 0; i < files.size(); ++i)
      all.push_back(results[i].is_null() ? nlohmann::json{{"file", files[i]}, {"ok", false}, {"error", "not started: interrupted"}}
                                         : results[i]);
    printJson(all);
  }
  if (interrupted) throw Failure("interrupted: " + std::to_string(failed) + " of " + std::to_string(files.size()) +
                                     " files not indexed completely",
                                 130);
  if (failed) throw Failure(std::to_string(failed) + " of " + std::to_string(files.size()) + " files failed");
}

}  // namespace zemidx
