// A run's output (run_output.h): lines to the log, the tail to the journal.
#include "agent/run_output.h"

#include "agent/journal.h"

namespace kjobs {

void RunOutput::Keep(char const* bytes, std::size_t size) {
  std::size_t const kept = Journal::kOutputKept;
  if (size >= kept) {
    tail_.assign(bytes + size - kept, kept);
    return;
  }
  tail_.append(bytes, size);
  // Cut back to the kept size once twice that is held: amortised linear.
  if (tail_.size() > 2 * kept) tail_.erase(0, tail_.size() - kept);
}

void RunOutput::Add(char const* bytes, std::size_t size) {
  Keep(bytes, size);
  char const* const end = bytes + size;
  for (char const* at = bytes; at < end;) {
    if (returned_) {
      returned_ = false;
      if (*at == '\n') {  // "\r\n" ends a line as "\n" does
        log_->Line(prefix_ + line_);
        line_.clear();
        ++at;
        continue;
      }
      line_.clear();  // what follows is written over the line
    }
    char const* stop = at;
    while (stop < end && *stop != '\n' && *stop != '\r' &&
           line_.size() + static_cast<std::size_t>(stop - at) < kLongestLine) {
      ++stop;
    }
    line_.append(at, static_cast<std::size_t>(stop - at));
    if (stop == end) break;
    if (*stop == '\n') {
      log_->Line(prefix_ + line_);
      line_.clear();
      at = stop + 1;
    } else if (*stop == '\r') {
      returned_ = true;
      at = stop + 1;
    } else {
      log_->Line(prefix_ + line_);  // a line of kLongestLine bytes: logged in pieces
      line_.clear();
      at = stop;
    }
  }
}

void RunOutput::Finish() {
  if (!line_.empty()) log_->Line(prefix_ + line_);
  line_.clear();
  returned_ = false;
}

void RunOutput::Heading(std::string const& title) {
  std::string text;
  if (!tail_.empty() && tail_.back() != '\n') text += '\n';
  text += "--- " + title + " ---\n";
  Keep(text.data(), text.size());
}

std::string RunOutput::Tail() const {
  std::size_t const kept = Journal::kOutputKept;
  return tail_.size() > kept ? tail_.substr(tail_.size() - kept) : tail_;
}

}  // namespace kjobs
