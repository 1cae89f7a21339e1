// progress: the one line on standard error that shows how far a merge has
// come (inputs read of all and their bytes, then the output written), kept
// up to date in place and cleared when the merge ends.
#pragma once

#include <chrono>
#include <cstddef>

#include "merge.h"

namespace qbtool {

class ProgressLine {
 public:
  // show: whether the line may appear at all; after: how long the merge must
  // have run before it first does.
  ProgressLine(bool show, std::chrono::milliseconds after);
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  // Puts the options' progress callback on this line (nothing when it is
  // not to be shown).
  void attach(qb::MergeOptions &options);

  // Removes the line, if one is shown, leaving the cursor where it began.
  void clear();

  // The library's progress callback (qb::ProgressFn); ctx is a ProgressLine.
  static void update(void *ctx, const qb::MergeProgress &p);

 private:
  void draw(const qb::MergeProgress &p);

  using Clock = std::chrono::steady_clock;
  bool show_;
  Clock::time_point start_;
  Clock::time_point first_;  // not shown before this
  Clock::time_point last_{};  // when last drawn
  qb::MergeProgress::Stage stage_{};  // the stage last drawn
  size_t width_ = 0;          // characters of the line now shown, 0 when none
};

}  // namespace qbtool
