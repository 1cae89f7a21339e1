// quirebind: the command-line program. Merges PDF files and counts their
// pages through the library's public functions, and nothing else.
//
//   quirebind merge [-v] -o OUTPUT [--] INPUT...
//   quirebind pages [--] FILE...
//
// An argument @LIST stands for the paths in the file LIST, one per line.
// Exit status: 0 success, 1 a failure (the library's message, or a list file
// that cannot be read), 2 a usage error. The program checks nothing that the
// library checks itself: the library's message is printed behind the
// program's name exactly as quirebind_last_error() gives it.

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
    "           OUTPUT; OUTPUT may name an input, which is then replaced\n"
    "  pages    print the page count of FILE, or COUNT<TAB>FILE for each of\n"
    "           several files\n"
    "\n"
    "  -o, --output OUTPUT   the file that merge writes\n"
    "  -v, --verbose         after a merge, print OUTPUT's pages and bytes\n"
    "  @LIST                 the paths in the file LIST, one per line\n"
    "  --                    end of options; what follows are paths\n"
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

int library_failure() {
  say(quirebind_last_error());
  return kFailed;
}

// Appends the paths listed in the file `list` to `out`: one path per line,
// taken byte for byte apart from a trailing CR; empty lines are skipped.
// Returns false after printing the reason when the file cannot be read, holds
// a NUL byte or names no path.
bool read_list(const std::string &list, std::vector<std::string> &out) {
  std::FILE *f = std::fopen(list.c_str(), "rb");
  if (!f) {
    say("cannot read list file " + list + ": " + std::strerror(errno));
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
    say("cannot read list file " + list + ": " + std::strerror(err));
    return false;
  }
  if (nul) {
    say("list file holds a NUL byte: " + list);
    return false;
  }
  if (out.size() == before) {
    say("no paths in list file " + list);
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

// Parses argv[first..argc) for `command` ("merge" takes -o and -v, "pages"
// no option). Returns kOk, kFailed (a list file failed) or kUsage; every
// problem has been printed.
int parse(int argc, char **argv, int first, std::string_view command, Args &a) {
  const bool merge = command == "merge";
  const char *usage_line = merge ? kUsageMerge : kUsagePages;
  bool options = true;
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      a.help = true;
    } else if (options && arg == "--version") {
      a.version = true;
    } else if (options && merge && arg == "--verbose") {
      a.verbose = true;
    } else if (options && merge && (arg == "--output" || arg.starts_with("--output="))) {
      if (a.output) return usage("more than one output given", usage_line);
      if (arg == "--output") {
        if (i + 1 == argc) return usage("--output needs a file name", usage_line);
        a.output = argv[++i];
      } else {
        a.output = argv[i] + std::strlen("--output=");
      }
    } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && merge) {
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
          return usage("unknown option -" + std::string(1, arg[k]), usage_line);
        }
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option " + std::string(arg), usage_line);
    } else if (arg.starts_with("@")) {
      if (!read_list(std::string(arg.substr(1)), a.paths)) return kFailed;
    } else {
      a.paths.emplace_back(arg);
    }
  }
  return kOk;
}

int print_help() {
  std::fputs(kUsageAll, stdout);
  std::fputs(kHelpBody, stdout);
  return kOk;
}

int print_version() {
  std::printf("%s %s\n", kName, QUIREBIND_VERSION);
  return kOk;
}

int run_merge(const Args &a) {
  if (!a.output) return usage("no output given (-o OUTPUT)", kUsageMerge);
  if (a.paths.empty()) return usage("no input files given", kUsageMerge);
  if (a.paths.size() > static_cast<size_t>(INT_MAX)) {
    say("too many input paths");
    return kFailed;
  }
  std::vector<const char *> list;
  list.reserve(a.paths.size());
  for (const std::string &p : a.paths) list.push_back(p.c_str());
  if (quirebind_files(list.data(), static_cast<int>(list.size()), a.output) != 0)
    return library_failure();
  if (a.verbose) {
    const int pages = quirebind_page_count(a.output);
    if (pages < 0) return library_failure();
    struct stat st;
    if (stat(a.output, &st) != 0) {
      say(std::string("cannot stat ") + a.output + ": " + std::strerror(errno));
      return kFailed;
    }
    std::printf("%s: %d pages, %lld bytes\n", a.output, pages,
                static_cast<long long>(st.st_size));
  }
  return kOk;
}

int run_pages(const Args &a) {
  if (a.paths.empty()) return usage("no files given", kUsagePages);
  int status = kOk;
  for (const std::string &p : a.paths) {
    const int pages = quirebind_page_count(p.c_str());
    if (pages < 0) {
      status = library_failure();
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
