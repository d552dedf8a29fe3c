/*
 * Prints wire messages, headings, notes and check results as timed lines on one stream, and counts
 * messages and bytes per link and direction. Callers on different threads are kept apart by one
 * mutex, which guards the counts, the quiet flags, the recorder pointer and the output, so lines
 * never mix. message() counts, records and then prints; formatMessage() builds the text without
 * touching any state. The attached recorder is not owned here, so it must outlive its use.
 */
#include "devhost/transcript.h"

#include <cstdio>

namespace orvane::devhost {
namespace {

constexpr const char* kReset = "\033[0m";
constexpr const char* kDim = "\033[2m";
constexpr const char* kBold = "\033[1m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kRed = "\033[31m";

const char* colourOf(Link link) {
  switch (link) {
    case Link::bus:
      return "\033[36m";  // cyan
    case Link::cloud:
      return "\033[35m";  // magenta
    case Link::upload:
      return "\033[33m";  // yellow
  }
  return "";
}

std::string stamp(double seconds) {
  char buffer[32];
  // The sign is always shown and the number padded to 8 characters: 1.5 gives "  +1.500s", which
  // keeps the columns aligned.
  std::snprintf(buffer, sizeof buffer, "%+8.3fs", seconds);
  return buffer;
}

}  // namespace

Transcript::Transcript(std::ostream& out, bool colour)
    : out_(out), colour_(colour), started_(std::chrono::steady_clock::now()) {}

void Transcript::attach(Recorder* recorder) {
  std::lock_guard lock(mu_);
  recorder_ = recorder;
}

void Transcript::setQuiet(Link link, bool quiet) {
  std::lock_guard lock(mu_);
  quiet_[link] = quiet;
}

double Transcript::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

std::string Transcript::formatMessage(double seconds, Link link, Direction direction,
                                      const nlohmann::json& message, bool colour) {
  std::string line = stamp(seconds) + "  ";
  // Padding is done before colour is added, because escape sequences take no room on screen but
  // would count as characters.
  const std::string route = padToColumns(routeText(link, direction), 15);
  const std::string label = padToColumns(labelOf(link, message), 34);
  const std::string summary = summaryOf(link, message);
  if (colour) {
    line += std::string(colourOf(link)) + route + kReset + " " + kBold + label + kReset + " " +
            kDim + summary + kReset;
  } else {
    line += route + " " + label + " " + summary;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void Transcript::message(Link link, Direction direction, const nlohmann::json& message,
                         size_t bytes) {
  // Read before taking the lock, so that waiting for another thread's line does not add to the
  // time shown.
  const double seconds = elapsed();
  std::lock_guard lock(mu_);
  auto& count = traffic_[{link, direction}];
  ++count.messages;
  count.bytes += bytes;
  // Runs under mu_, which is the lock Recorder::write relies on.
  if (recorder_ != nullptr) recorder_->write(link, direction, message);
  // Comes after counting and recording, so a quiet link is missing from the screen but not from
  // traffic() or the file. A link never set is inserted as false and printed.
  if (quiet_[link]) return;
  writeLine(formatMessage(seconds, link, direction, message, colour_));
}

void Transcript::heading(std::string_view text) {
  std::lock_guard lock(mu_);
  const std::string body = "── " + std::string(text);
  writeLine(colour_ ? std::string(kBold) + body + kReset : body);
}

void Transcript::note(std::string_view text) {
  const double seconds = elapsed();
  std::lock_guard lock(mu_);
  const std::string body = stamp(seconds) + "  · " + std::string(text);
  writeLine(colour_ ? std::string(kDim) + body + kReset : body);
}

void Transcript::check(bool passed, std::string_view what, std::string_view detail) {
  const double seconds = elapsed();
  std::lock_guard lock(mu_);
  std::string mark = passed ? "✔ " : "✘ ";
  if (colour_) mark = std::string(passed ? kGreen : kRed) + mark + kReset;
  std::string line = stamp(seconds) + "  " + mark + std::string(what);
  if (!detail.empty()) line += " — " + std::string(detail);
  writeLine(line);
}

// Returns a copy made under the lock, so the caller can walk it while messages keep arriving.
std::map<std::pair<Link, Direction>, TrafficCount> Transcript::traffic() const {
  std::lock_guard lock(mu_);
  return traffic_;
}

// The caller must hold mu_; the mutex is not taken here. Flushing each line shows it at once even
// when the output is a pipe.
void Transcript::writeLine(const std::string& line) {
  out_ << line << '\n';
  out_.flush();
}

}  // namespace orvane::devhost
