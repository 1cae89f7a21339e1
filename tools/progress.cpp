// progress: the progress line of a merge (see progress.h).
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace qbtool {

namespace {

// Redrawn at most this often: a terminal shows no more, and each redraw is
// a write.
constexpr std::chrono::milliseconds kRedraw{100};

std::string size_text(uint64_t bytes) {
  char b[32];
  if (bytes >= 1000000000)
    std::snprintf(b, sizeof b, "%.2f GB", static_cast<double>(bytes) / 1e9);
  else
    std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return b;
}

// Writes all of s to standard error; a failure is not worth a message.
void put(const std::string &s) {
  for (size_t done = 0; done < s.size();) {
    const ssize_t w = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

}  // namespace

ProgressLine::ProgressLine(bool show, std::chrono::milliseconds after)
    : show_(show), start_(Clock::now()), first_(start_ + after) {}

void ProgressLine::attach(qb::MergeOptions &options) {
  if (!show_) return;
  options.progress = &ProgressLine::update;
  options.progress_ctx = this;
}

void ProgressLine::update(void *ctx, const qb::MergeProgress &p) {
  auto *line = static_cast<ProgressLine *>(ctx);
  const Clock::time_point now = Clock::now();
  if (now < line->first_) return;
  // A new stage is shown at once; within one, a redraw waits its turn.
  if (line->width_ > 0 && p.stage == line->stage_ && now - line->last_ < kRedraw) return;
  line->last_ = now;
  line->stage_ = p.stage;
  line->draw(p);
}

void ProgressLine::draw(const qb::MergeProgress &p) {
  char b[160];
  if (p.stage == qb::MergeProgress::Stage::read) {
    std::snprintf(b, sizeof b, "quirebind: reading: %d/%d inputs, %s", p.inputs_read, p.inputs,
                  size_text(p.bytes_read).c_str());
  } else {
    std::snprintf(b, sizeof b, "quirebind: %d inputs, %s; writing: %" PRId64 "/%" PRId64
                  " pages, %s", p.inputs, size_text(p.bytes_read).c_str(), p.pages_written,
                  p.pages, size_text(p.bytes_written).c_str());
  }
  std::string text = "\r";
  text += b;
  // Cut to the terminal's width: a line that wraps cannot be redrawn in place.
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() > ws.ws_col)
    text.resize(ws.ws_col);
  const size_t width = text.size() - 1;
  // Blanks over the rest of a longer line shown before.
  if (width < width_) text.append(width_ - width, ' ').append(width_ - width, '\b');
  width_ = width;
  put(text);
}

void ProgressLine::clear() {
  if (width_ == 0) return;
  std::string blank(width_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  put(blank);
  width_ = 0;
}

}  // namespace qbtool
