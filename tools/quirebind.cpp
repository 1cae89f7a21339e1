// quirebind: the command-line program. Counts pages through the library's
// public functions, and merges through its internal entry (merge.h), which
// takes the options of -k, -z (the program supplies the compressor,
// compress.h) and of the progress line (progress.h).
//
//   quirebind merge [-kvzq] [--progress] -o OUTPUT [--] INPUT...
//   quirebind pages [--] FILE...
//
// An argument @LIST stands for the paths in the file LIST, one per line.
// OUTPUT "-" is standard output: the merge goes to an unnamed temporary file
// that is then copied out. Exit status: 0 success, 1 a failure (the
// library's message, or a list file that cannot be read), 2 a usage error,
// 3 a merge with -k that left inputs out.
//
// The program checks nothing that the library checks itself. A failure line
// is the library's message as quirebind_last_error() gives it, completed
// with what the library's message leaves out: the file's path when the
// message does not end with it, and the system's reason when one can be
// found: for the output, the errno the library leaves; for an input, what
// stat and access say when asked again after the library failed.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compress.h"
#include "merge.h"
#include "progress.h"
#include "quirebind.h"
#include "scan.h"

namespace {

constexpr const char *kName = "quirebind";

enum Status { kOk = 0, kFailed = 1, kUsage = 2, kLeftOut = 3 };

constexpr const char *kUsageMerge = "usage: quirebind merge [-kvzq] [--progress] -o OUTPUT [--] INPUT...\n";
constexpr const char *kUsagePages = "usage: quirebind pages [--] FILE...\n";
constexpr const char *kUsageAll =
    "usage: quirebind merge [-kvzq] [--progress] -o OUTPUT [--] INPUT...\n"
    "       quirebind pages [--] FILE...\n"
    "       quirebind help | --help | -h\n"
    "       quirebind --version | -V\n";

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
    "  -k, --keep-going      leave out an input that cannot be loaded, with a\n"
    "                        line that names it and says why, and merge the\n"
    "                        others in order\n"
    "  -v, --verbose         after a merge, print OUTPUT's pages and bytes\n"
    "                        (on standard error when OUTPUT is -)\n"
    "  -z, --compress        write page contents Flate-compressed (content\n"
    "                        that is one Flate stream keeps its own bytes)\n"
    "  -q, --quiet           show no progress line\n"
    "      --progress        show the progress line also when standard error\n"
    "                        is no terminal, from the start; without it, a\n"
    "                        merge that runs over a second shows one on a\n"
    "                        terminal (inputs read, bytes, then the write)\n"
    "  -h, --help            print this help (also: quirebind help)\n"
    "  -V, --version         print the version, the library's and its features\n"
    "  @LIST                 the paths in the file LIST, one per line\n"
    "  --                    end of options; what follows are paths, also\n"
    "                        those beginning with - or @\n"
    "\n"
    "An input may be a pipe: /dev/stdin, or <(command) in bash; it is read to\n"
    "its end. A file whose name begins with - or @ is ./-name or ./@name.\n"
    "\n"
    "Exit status: 0 success, 1 failure (with -k: nothing could be merged),\n"
    "2 usage error, 3 a merge with -k that left inputs out.\n";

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

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A path that holds a control character, as $'...' with C escapes: a
// newline would break the line, and others are invisible or move the cursor.
std::string c_quoted(const std::string &path) {
  std::string q = "$'";
  for (char c : path) {
    switch (c) {
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      case '\r': q += "\\r"; break;
      case '\\': q += "\\\\"; break;
      case '\'': q += "\\'"; break;
      default:
        if (is_control(c)) {
          char b[8];
          std::snprintf(b, sizeof b, "\\%03o", static_cast<unsigned char>(c));
          q += b;
        } else {
          q += c;
        }
    }
  }
  return q + "'";
}

bool has_control(const std::string &path) {
  for (char c : path)
    if (is_control(c)) return true;
  return false;
}

// A path as a failure line shows it: with C escapes when it holds a control
// character; in single quotes, the shell's way, when it is empty or begins
// or ends with white space, which would be invisible.
std::string shown(const std::string &path) {
  if (has_control(path)) return c_quoted(path);
  if (!path.empty() && !is_space(path.front()) && !is_space(path.back())) return path;
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A path as a line of standard output shows it: as given, but one that holds
// a control character (a newline would make two lines of it) with C escapes.
std::string listed(const std::string &path) { return has_control(path) ? c_quoted(path) : path; }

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

// Whether the library's message `message` ends with " `path`": it is then
// about that file, which it names last.
bool names_last(std::string_view message, const std::string &path) {
  return message.size() > path.size() + 1 && message.ends_with(path) &&
         message[message.size() - path.size() - 1] == ' ';
}

// The failure line about `path` for the library's message `message`: the
// path first unless the message ends with it, then the system's reason
// `err` if there is one. The path is shown as `name` ("" for the path
// itself, quoted where it needs it).
std::string about(std::string_view message, const std::string &path, int err,
                  const std::string &name = "") {
  const std::string show = name.empty() ? shown(path) : name;
  std::string line;
  if (names_last(message, path)) {
    line = std::string(message.substr(0, message.size() - path.size())) + show;
  } else {
    line = show + ": " + std::string(message);
  }
  if (err != 0) line += std::string(": ") + std::strerror(err);
  return line;
}

// The failure line after a merge of `paths` into `output` failed, errno
// `err` as the library left it: the library's "input K: " prefix names an
// input's place; a message without one is about the output, and when it
// names the output the library's errno is the reason. `name` is how the
// output is shown ("" for its path).
std::string merge_failure(const std::vector<std::string> &paths, const std::string &output,
                          int err, const std::string &name) {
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
  return about(message, output, names_last(message, output) ? err : 0, name);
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

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// What a failure about the argument `arg` adds when a file of that very
// name exists, which the argument did not name: how to name it.
std::string file_hint(const std::string &arg) {
  return exists(arg) ? " (to name the file " + shown(arg) + ", write " + shown("./" + arg) + ")"
                     : "";
}

// Appends the paths listed in the file `list` to `out`: one path per line,
// taken byte for byte apart from a trailing CR; empty lines are skipped.
// Returns false after printing the reason when the file cannot be read, holds
// a NUL byte or names no path.
bool read_list(const std::string &list, std::vector<std::string> &out) {
  const std::string hint = file_hint("@" + list);
  std::FILE *f = std::fopen(list.c_str(), "rb");
  if (!f) {
    say("cannot read list file " + shown(list) + ": " + std::strerror(errno) + hint);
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
    say("cannot read list file " + shown(list) + ": " + std::strerror(err) + hint);
    return false;
  }
  if (nul) {
    say("list file holds a NUL byte: " + shown(list) + hint);
    return false;
  }
  if (out.size() == before) {
    say("no paths in list file " + shown(list) + hint);
    return false;
  }
  return true;
}

// The arguments after the command word, sorted into options and paths.
enum class Progress { automatic, never, always };

struct Args {
  std::vector<std::string> paths;
  const char *output = nullptr;
  bool keep_going = false;
  bool verbose = false;
  bool compress = false;
  Progress progress = Progress::automatic;  // the last of -q and --progress
  bool help = false;
  bool version = false;
};

int unknown_option(std::string_view arg, const char *usage_line) {
  const std::string a(arg);
  return usage("unknown option " + shown(a) + file_hint(a), usage_line);
}

// Parses argv[first..argc) for `command` ("merge" takes -o, -k and -v,
// "pages" no option). Returns kOk, kFailed (a list file failed) or kUsage; every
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
    } else if (arg == "--version" || arg == "-V") {
      a.version = true;
    } else if (merge && arg == "--verbose") {
      a.verbose = true;
    } else if (merge && arg == "--keep-going") {
      a.keep_going = true;
    } else if (merge && arg == "--compress") {
      a.compress = true;
    } else if (merge && arg == "--quiet") {
      a.progress = Progress::never;
    } else if (merge && arg == "--progress") {
      a.progress = Progress::always;
    } else if (merge && (arg == "--output" || arg.starts_with("--output="))) {
      if (a.output) return usage("more than one output given", usage_line);
      if (arg == "--output") {
        if (i + 1 == argc) return usage("--output needs a file name", usage_line);
        a.output = argv[++i];
      } else {
        a.output = argv[i] + std::strlen("--output=");
      }
    } else if (merge && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A cluster of short options: -k, -v, -z, -q, -o OUTPUT, -oOUTPUT,
      // -kvo OUTPUT.
      for (size_t k = 1; k < arg.size(); ++k) {
        if (arg[k] == 'v') {
          a.verbose = true;
        } else if (arg[k] == 'k') {
          a.keep_going = true;
        } else if (arg[k] == 'z') {
          a.compress = true;
        } else if (arg[k] == 'q') {
          a.progress = Progress::never;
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

// The program's version, then the library's (its objects are linked into
// the program: the same build) and the code paths it runs: "name=choice"
// items, separated by spaces.
int print_version() {
  std::printf("%s %s\n", kName, QUIREBIND_VERSION);
  std::printf("library %s, features: scan=%s compress=libdeflate-%s\n", QUIREBIND_VERSION,
              qb::find_bytes_path(), LIBDEFLATE_VERSION_STRING);
  return kOk;
}

std::string pages_and_bytes(int pages, long long bytes) {
  return std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") + std::to_string(bytes) +
         " bytes";
}

// What one merge left out (with -k): the inputs' indexes, in order.
struct LeftOut {
  const std::vector<std::string> *paths;
  std::vector<int> indexes;
  qbtool::ProgressLine *line;  // cleared before a line is printed
};

// The line for an input that -k leaves out, printed as the library reports it.
void report_left_out(void *context, int index, const char *message) {
  auto &left = *static_cast<LeftOut *>(context);
  const std::string &path = (*left.paths)[static_cast<size_t>(index)];
  left.line->clear();
  say("left out input " + std::to_string(index + 1) + ": " +
      about(message, path, input_errno(path)));
  left.indexes.push_back(index);
}

// Merges a.paths into the file `output`, shown in messages as `name` (""
// for its path); `guard` removes the library's temporary file if a signal
// ends the merge. kOk, kLeftOut (-k left inputs out) or kFailed, printed.
int merge_into(const Args &a, const std::string &output, RemoveOnSignal &guard,
               const std::string &name = "") {
  std::vector<const char *> list;
  list.reserve(a.paths.size());
  for (const std::string &p : a.paths) list.push_back(p.c_str());
  guard.add(library_temporaries(output));
  qb::MergeOptions options;
  std::unique_ptr<qbtool::Deflater> deflater;
  if (a.compress) {
    deflater = std::make_unique<qbtool::Deflater>();
    if (!deflater->ok()) {
      say("out of memory");
      return kFailed;
    }
    options.compress = &qbtool::Deflater::compress;
    options.compress_ctx = deflater.get();
  }
  const bool forced = a.progress == Progress::always;
  qbtool::ProgressLine line(forced || (a.progress == Progress::automatic && ::isatty(STDERR_FILENO)),
                            forced ? std::chrono::milliseconds(0) : std::chrono::seconds(1));
  line.attach(options);
  LeftOut left{&a.paths, {}, &line};
  if (a.keep_going) {
    options.left_out = report_left_out;
    options.left_out_ctx = &left;
  }
  const int merged =
      qb::merge_files(list.data(), static_cast<int>(list.size()), output.c_str(), options);
  const int err = errno;
  line.clear();
  if (merged == 0) return left.indexes.empty() ? kOk : kLeftOut;
  say(merge_failure(a.paths, output, err, name));
  return kFailed;
}

// Writes everything from `fd`, from its start, to standard output.
int copy_to_stdout(int fd) {
  std::vector<char> buf(size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      say(std::string("read error on the temporary file: ") + std::strerror(errno));
      return kFailed;
    }
    if (n == 0) return kOk;
    at += n;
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

// The temporary file of `-o -`: open for reading and writing at fd, and the
// path the library writes it by. Unnamed (O_TMPFILE) where the file system
// allows it, reached through /proc/self/fd, so that nothing is left however
// the program ends; else named, and removed on every path a signal included.
struct StdoutTemp {
  int fd = -1;
  std::string path;
  bool named = false;
  StdoutTemp() = default;
  StdoutTemp(const StdoutTemp &) = delete;
  StdoutTemp &operator=(const StdoutTemp &) = delete;
  ~StdoutTemp() {
    if (named) ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
  }
};

// Makes `t` in `dir`; false with errno when no file can be made there.
bool make_stdout_temp(const std::string &dir, StdoutTemp &t, RemoveOnSignal &guard) {
  t.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (t.fd >= 0) {
    t.path = "/proc/self/fd/" + std::to_string(t.fd);
    if (::access(t.path.c_str(), F_OK) == 0) return true;
    ::close(t.fd);  // no /proc: the library could not reach the file
    t.fd = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return false;  // EISDIR: a kernel without unnamed files took the flag for O_DIRECTORY
  }
  std::string name = dir + "/quirebind-XXXXXX";
  SignalsHeld held;
  t.fd = ::mkstemp(name.data());
  if (t.fd < 0) return false;
  t.path = name;
  t.named = true;
  guard.add({name});
  return true;
}

// `-o -`: the merge goes to a temporary file in $TMPDIR (or /tmp), which is
// then copied to standard output.
int merge_to_stdout(const Args &a) {
  const char *env = std::getenv("TMPDIR");
  const std::string tmpdir = env && *env ? env : "/tmp";
  const std::string name = "a temporary file in " + shown(tmpdir);
  RemoveOnSignal guard;  // outlives t, which removes a named file
  StdoutTemp t;
  if (!make_stdout_temp(tmpdir, t, guard)) {
    say("cannot make a temporary file in " + shown(tmpdir) + ": " + std::strerror(errno));
    return kFailed;
  }
  const int merged = merge_into(a, t.path, guard, name);
  if (merged == kFailed) return kFailed;
  // A named file was replaced by the library: its bytes are under the name.
  int fd = t.fd;
  if (t.named) {
    ::close(t.fd);
    t.fd = fd = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      say("cannot read " + name + ": " + std::strerror(errno));
      return kFailed;
    }
  }
  if (a.verbose) {
    const int pages = quirebind_page_count(t.path.c_str());
    struct stat st;
    if (pages < 0 || ::fstat(fd, &st) != 0) {
      say(about(quirebind_last_error(), t.path, pages < 0 ? 0 : errno, name));
      return kFailed;
    }
    std::fprintf(stderr, "standard output: %s\n", pages_and_bytes(pages, st.st_size).c_str());
  }
  const int copied = copy_to_stdout(fd);
  return copied != kOk ? copied : merged;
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
  int merged;
  {
    RemoveOnSignal guard;
    merged = merge_into(a, output, guard);
  }
  if (merged == kFailed) return kFailed;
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
    std::printf("%s: %s\n", listed(output).c_str(), pages_and_bytes(pages, st.st_size).c_str());
  }
  return merged;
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
      std::printf("%d\t%s\n", pages, listed(p).c_str());
    }
    std::fflush(stdout);  // keep the counts in order with the messages
  }
  return status;
}

int run(int argc, char **argv) {
  if (argc < 2) return usage("no command given", kUsageAll);
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return print_help();
  if (command == "--version" || command == "-V") return print_version();
  if (command != "merge" && command != "pages")
    return usage("unknown command " + shown(std::string(command)), kUsageAll);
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
