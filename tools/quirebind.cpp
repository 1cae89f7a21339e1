// quirebind: the command-line program. Merges PDF files and counts their
// pages through the library's public functions, and nothing else.
//
//   quirebind merge [-v] -o OUTPUT [--] INPUT...
//   quirebind pages [--] FILE...
//
// An argument @LIST stands for the paths in the file LIST, one per line.
// OUTPUT "-" is standard output: the merge goes to a temporary file that is
// then copied out. Exit status: 0 success, 1 a failure (the library's
// message, or a list file that cannot be read), 2 a usage error.
//
// The program checks nothing that the library checks itself. A failure line
// is the library's message as quirebind_last_error() gives it, completed
// with what the library's message leaves out: the file's path when the
// message does not end with it, and the system's reason (stat and access
// ask again after the library failed) when one can be found.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quirebind.h"

namespace {

constexpr const char *kName = "quirebind";

enum Status { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr const char *kUsageMerge = "usage: quirebind merge [-v] -o OUTPUT [--] INPUT...\n";
constexpr const char *kUsagePages = "usage: quirebind pages [--] FILE...\n";
constexpr const char *kUsageAll =
    "usage: quirebind merge [-v] -o OUTPUT [--] INPUT...\n"
    "       quirebind pages [--] FILE...\n"
    "       quirebind --help | --version\n";

constexpr const char *kHelpBody =
    "\n"
    "Joins PDF files.\n"
    "\n"
    "  merge    write the pages of every INPUT, in order, to the new PDF file\n"
    "           OUTPUT; OUTPUT may name an input, which is then replaced;\n"
    "           OUTPUT - writes to standard output (not to a terminal)\n"
    "  pages    print the page count of FILE, or COUNT<TAB>FILE for each of\n"
    "           several files\n"
    "\n"
    "  -o, --output OUTPUT   the file that merge writes\n"
    "  -v, --verbose         after a merge, print OUTPUT's pages and bytes\n"
    "                        (on standard error when OUTPUT is -)\n"
    "  @LIST                 the paths in the file LIST, one per line\n"
    "  --                    end of options; what follows are paths, also\n"
    "                        those beginning with - or @\n"
    "\n"
    "An input may be a pipe: /dev/stdin, or <(command) in bash; it is read to\n"
    "its end. A file whose name begins with - or @ is ./-name or ./@name.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// One line on standard error behind the program's name.
void say(const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
}

int usage(const std::string &problem, const char *usage_line) {
  say(problem);
  std::fputs(usage_line, stderr);
  return kUsage;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A path as a failure line shows it: in single quotes, the shell's way, when
// it is empty or begins or ends with white space, which would be invisible.
std::string shown(const std::string &path) {
  if (!path.empty() && !is_space(path.front()) && !is_space(path.back())) return path;
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// ---- the system's reasons ---------------------------------------------

// The directory in which the library makes the new file for `output`
// (the output's own directory, or its link target's), with a trailing '/',
// or "" for the current directory.
std::string replacement_dir(const std::string &output) {
  std::string target = output;
  struct stat st;
  if (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char *real = ::realpath(output.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const size_t slash = target.rfind('/');
  return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

// Why `path` cannot be read as an input, or 0 when stat and access see
// nothing wrong (the file was then refused for what it holds).
int input_errno(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Why `path` cannot be written as an output, or 0 when stat and access see
// nothing wrong. A regular file is replaced through a new file in its
// directory, so it is the directory that must be writable; anything else
// that exists (a device, a pipe) is written in place.
int output_errno(const std::string &path) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode))
      return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ? errno : 0;
  } else if (errno != ENOENT) {
    return errno;  // a path component that is no directory, a link loop, ...
  }
  std::string dir = replacement_dir(path);
  if (dir.empty()) dir = ".";
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// The failure line about `path` for the library's message `message`: the
// path first unless the message ends with it (quoted there when it needs
// it), then the system's reason `err` if there is one.
std::string about(std::string_view message, const std::string &path, int err) {
  std::string line;
  const std::string tail = " " + path;
  if (message.size() > tail.size() && message.ends_with(tail)) {
    line = std::string(message.substr(0, message.size() - path.size())) + shown(path);
  } else {
    line = shown(path) + ": " + std::string(message);
  }
  if (err != 0) line += std::string(": ") + std::strerror(err);
  return line;
}

// The failure line after quirebind_files failed on `paths` and `output`:
// the library's "input K: " prefix names an input's place; a message
// without one is about the output.
std::string merge_failure(const std::vector<std::string> &paths, const std::string &output) {
  const std::string_view message = quirebind_last_error();
  constexpr std::string_view kInput = "input ";
  if (message.starts_with(kInput)) {
    const char *const end = message.data() + message.size();
    size_t k = 0;
    const auto [after, ec] = std::from_chars(message.data() + kInput.size(), end, k);
    const std::string_view rest(after, static_cast<size_t>(end - after));
    if (ec == std::errc() && rest.starts_with(": ") && k >= 1 && k <= paths.size()) {
      const std::string &path = paths[k - 1];
      return std::string(message.substr(0, message.size() - rest.size() + 2)) +
             about(rest.substr(2), path, input_errno(path));
    }
  }
  return about(message, output, output_errno(output));
}

// ---- temporary files and signals --------------------------------------

// The names the signal handler removes. They change only while the signals
// are blocked, so the handler always reads a whole array.
const char *const *g_doomed = nullptr;
size_t g_doomed_count = 0;

void remove_and_die(int sig) {
  for (size_t i = 0; i < g_doomed_count; ++i) ::unlink(g_doomed[i]);
  ::raise(sig);  // blocked until the handler returns; SA_RESETHAND made it fatal
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks SIGINT, SIGTERM and SIGHUP while it lives: a file can be made and
// registered for removal with no signal in between.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the files added to it
// and end the program by the same signal. A signal the program was started
// ignoring stays ignored. The handler only calls unlink on names fixed
// beforehand, and raise: both are async-signal-safe.
class RemoveOnSignal {
 public:
  RemoveOnSignal() {
    struct sigaction sa {};
    sa.sa_handler = remove_and_die;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(kFatalSignals[i], &sa, nullptr);
    }
  }
  ~RemoveOnSignal() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
      ::sigaction(kFatalSignals[i], &old_[i], nullptr);
    g_doomed_count = 0;
    g_doomed = nullptr;
  }
  RemoveOnSignal(const RemoveOnSignal &) = delete;
  RemoveOnSignal &operator=(const RemoveOnSignal &) = delete;

  void add(const std::vector<std::string> &names) {
    SignalsHeld held;
    names_.insert(names_.end(), names.begin(), names.end());
    pointers_.clear();
    for (const std::string &n : names_) pointers_.push_back(n.c_str());
    g_doomed = pointers_.data();
    g_doomed_count = pointers_.size();
  }

 private:
  std::vector<std::string> names_;
  std::vector<const char *> pointers_;
  struct sigaction old_[std::size(kFatalSignals)] {};
};

// The names under which the library may hold the partial output for
// `output`: <dir>.quirebind-<pid>-<attempt>.tmp, attempts 0 to 99, in the
// directory where it makes the new file. A name taken already is left out:
// the library skips it, and the file is someone else's.
std::vector<std::string> library_temporaries(const std::string &output) {
  const std::string stem =
      replacement_dir(output) + ".quirebind-" + std::to_string(::getpid()) + "-";
  std::vector<std::string> names;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + std::to_string(attempt) + ".tmp";
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) names.push_back(std::move(name));
  }
  return names;
}

// ---- arguments ----------------------------------------------------------

// Appends the paths listed in the file `list` to `out`: one path per line,
// taken byte for byte apart from a trailing CR; empty lines are skipped.
// Returns false after printing the reason when the file cannot be read, holds
// a NUL byte or names no path.
bool read_list(const std::string &list, std::vector<std::string> &out) {
  std::FILE *f = std::fopen(list.c_str(), "rb");
  if (!f) {
    say("cannot read list file " + shown(list) + ": " + std::strerror(errno));
    return false;
  }
  const size_t before = out.size();
  std::string line;
  bool nul = false;
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    line.clear();
  };
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n')
      finish_line();
    else if (c == '\0')
      nul = true;
    else
      line += static_cast<char>(c);
  }
  finish_line();
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) {
    say("cannot read list file " + shown(list) + ": " + std::strerror(err));
    return false;
  }
  if (nul) {
    say("list file holds a NUL byte: " + shown(list));
    return false;
  }
  if (out.size() == before) {
    say("no paths in list file " + shown(list));
    return false;
  }
  return true;
}

// The arguments after the command word, sorted into options and paths.
struct Args {
  std::vector<std::string> paths;
  const char *output = nullptr;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

int unknown_option(std::string_view arg, const char *usage_line) {
  const std::string a(arg);
  return usage("unknown option " + a + " (a file of that name is ./" + a + ")", usage_line);
}

// Parses argv[first..argc) for `command` ("merge" takes -o and -v, "pages"
// no option). Returns kOk, kFailed (a list file failed) or kUsage; every
// problem has been printed.
int parse(int argc, char **argv, int first, std::string_view command, Args &a) {
  const bool merge = command == "merge";
  const char *usage_line = merge ? kUsageMerge : kUsagePages;
  bool options = true;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options) {
      a.paths.emplace_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--version") {
      a.version = true;
    } else if (merge && arg == "--verbose") {
      a.verbose = true;
    } else if (merge && (arg == "--output" || arg.starts_with("--output="))) {
      if (a.output) return usage("more than one output given", usage_line);
      if (arg == "--output") {
        if (i + 1 == argc) return usage("--output needs a file name", usage_line);
        a.output = argv[++i];
      } else {
        a.output = argv[i] + std::strlen("--output=");
      }
    } else if (merge && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A cluster of short options: -v, -o OUTPUT, -oOUTPUT, -vo OUTPUT.
      for (size_t k = 1; k < arg.size(); ++k) {
        if (arg[k] == 'v') {
          a.verbose = true;
        } else if (arg[k] == 'o') {
          if (a.output) return usage("more than one output given", usage_line);
          if (k + 1 < arg.size()) {
            a.output = argv[i] + k + 1;
          } else {
            if (i + 1 == argc) return usage("-o needs a file name", usage_line);
            a.output = argv[++i];
          }
          break;
        } else {
          return unknown_option(arg, usage_line);
        }
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return unknown_option(arg, usage_line);
    } else if (arg.starts_with("@")) {
      if (!read_list(std::string(arg.substr(1)), a.paths)) return kFailed;
    } else {
      a.paths.emplace_back(arg);
    }
  }
  return kOk;
}

// ---- commands -----------------------------------------------------------

int print_help() {
  std::fputs(kUsageAll, stdout);
  std::fputs(kHelpBody, stdout);
  return kOk;
}

int print_version() {
  std::printf("%s %s\n", kName, QUIREBIND_VERSION);
  return kOk;
}

std::string pages_and_bytes(int pages, long long bytes) {
  return std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") + std::to_string(bytes) +
         " bytes";
}

// Merges `paths` into the file `output`; `guard` removes the library's
// temporary file if a signal ends the merge.
bool merge_into(const std::vector<std::string> &paths, const std::string &output,
                RemoveOnSignal &guard) {
  std::vector<const char *> list;
  list.reserve(paths.size());
  for (const std::string &p : paths) list.push_back(p.c_str());
  guard.add(library_temporaries(output));
  if (quirebind_files(list.data(), static_cast<int>(list.size()), output.c_str()) == 0)
    return true;
  say(merge_failure(paths, output));
  return false;
}

// Writes everything from `fd` to standard output.
int copy_to_stdout(int fd, const std::string &name) {
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say("read error on " + shown(name) + ": " + std::strerror(errno));
      return kFailed;
    }
    if (n == 0) return kOk;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        say(std::string("write error on standard output: ") + std::strerror(errno));
        return kFailed;
      }
      done += w;
    }
  }
}

// `-o -`: the merge goes to a new temporary file in $TMPDIR (or /tmp),
// which is opened, removed and copied to standard output; it is removed on
// every path, a signal included.
int merge_to_stdout(const Args &a) {
  const char *env = std::getenv("TMPDIR");
  const std::string tmpdir = env && *env ? env : "/tmp";
  std::string tmp = tmpdir + "/quirebind-XXXXXX";
  int fd = -1;
  int pages = 0;
  {
    RemoveOnSignal guard;
    {
      SignalsHeld held;
      const int made = ::mkstemp(tmp.data());
      if (made < 0) {
        say("cannot make a temporary file in " + shown(tmpdir) + ": " + std::strerror(errno));
        return kFailed;
      }
      ::close(made);
      guard.add({tmp});
    }
    if (merge_into(a.paths, tmp, guard)) {
      if (a.verbose) pages = quirebind_page_count(tmp.c_str());
      fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) say("cannot read " + shown(tmp) + ": " + std::strerror(errno));
    }
    ::unlink(tmp.c_str());
  }
  if (fd < 0) return kFailed;
  int status = kOk;
  if (a.verbose) {
    struct stat st;
    if (pages < 0 || ::fstat(fd, &st) != 0) {
      say(about(quirebind_last_error(), tmp, pages < 0 ? 0 : errno));
      status = kFailed;
    } else {
      std::fprintf(stderr, "standard output: %s\n", pages_and_bytes(pages, st.st_size).c_str());
    }
  }
  if (status == kOk) status = copy_to_stdout(fd, tmp);
  ::close(fd);
  return status;
}

int run_merge(const Args &a) {
  if (!a.output) return usage("no output given (-o OUTPUT)", kUsageMerge);
  if (a.paths.empty()) return usage("no input files given", kUsageMerge);
  if (a.paths.size() > static_cast<size_t>(INT_MAX)) {
    say("too many input paths");
    return kFailed;
  }
  const std::string output = a.output;
  if (output == "-") {
    if (::isatty(STDOUT_FILENO))
      return usage("standard output is a terminal: not writing PDF to it (-o -)", kUsageMerge);
    return merge_to_stdout(a);
  }
  {
    RemoveOnSignal guard;
    if (!merge_into(a.paths, output, guard)) return kFailed;
  }
  if (a.verbose) {
    const int pages = quirebind_page_count(output.c_str());
    if (pages < 0) {
      say(about(quirebind_last_error(), output, input_errno(output)));
      return kFailed;
    }
    struct stat st;
    if (::stat(output.c_str(), &st) != 0) {
      say("cannot stat " + shown(output) + ": " + std::strerror(errno));
      return kFailed;
    }
    std::printf("%s: %s\n", output.c_str(), pages_and_bytes(pages, st.st_size).c_str());
  }
  return kOk;
}

int run_pages(const Args &a) {
  if (a.paths.empty()) return usage("no files given", kUsagePages);
  int status = kOk;
  for (const std::string &p : a.paths) {
    const int pages = quirebind_page_count(p.c_str());
    if (pages < 0) {
      say(about(quirebind_last_error(), p, input_errno(p)));
      status = kFailed;
    } else if (a.paths.size() == 1) {
      std::printf("%d\n", pages);
    } else {
      std::printf("%d\t%s\n", pages, p.c_str());
    }
    std::fflush(stdout);  // keep the counts in order with the messages
  }
  return status;
}

int run(int argc, char **argv) {
  if (argc < 2) return usage("no command given", kUsageAll);
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h") return print_help();
  if (command == "--version") return print_version();
  if (command != "merge" && command != "pages")
    return usage("unknown command " + std::string(command), kUsageAll);
  Args a;
  if (const int st = parse(argc, argv, 2, command, a); st != kOk) return st;
  if (a.help) return print_help();
  if (a.version) return print_version();
  return command == "merge" ? run_merge(a) : run_pages(a);
}

}  // namespace

int main(int argc, char **argv) {
  quirebind_init();
  int status = run(argc, argv);
  quirebind_cleanup();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(std::string("write error on standard output: ") + std::strerror(errno));
    status = kFailed;
  }
  return status;
}
