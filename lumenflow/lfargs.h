// Strict command-line parsing shared by the bus tools: every option is known, given once and
// checked for its range; a mistake ends the tool with one line on stderr and exit status 2.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lfargs {

inline constexpr int kUsageError = 2;

class Args {
public:
  // PROGRAM names the tool in messages; USAGE is printed for --help. VALUED are the options that
  // take a value ("--rate 500" or "--rate=500"), FLAGS those that take none. Exactly one operand,
  // the stream name, is expected.
  Args(const char *program, const char *usage, int argc, char **argv,
       std::vector<std::string_view> valued, std::vector<std::string_view> flags)
      : program_(program) {
    for (int i = 1; i < argc; ++i) {
      std::string_view a = argv[i];
      if (a == "--help" || a == "-h") {
        std::fputs(usage, stdout);
        std::exit(0);
      }
      if (a.size() > 1 && a[0] == '-') {
        const auto eq = a.find('=');
        const std::string_view opt = a.substr(0, eq);
        const bool isValued = contains(valued, opt);
        if (!isValued && !contains(flags, opt))
          fail("unknown option " + std::string(a));
        if (options_.count(std::string(opt)))
          fail("option " + std::string(opt) + " given twice");
        std::string value;
        if (isValued) {
          if (eq != std::string_view::npos)
            value = std::string(a.substr(eq + 1));
          else if (i + 1 < argc)
            value = argv[++i];
          else
            fail("option " + std::string(opt) + " needs a value");
        } else if (eq != std::string_view::npos) {
          fail("option " + std::string(opt) + " takes no value");
        }
        options_[std::string(opt)] = value;
      } else if (name_.empty()) {
        if (a.empty())
          fail("the stream name is empty");
        name_ = std::string(a);
      } else {
        fail("unexpected argument " + std::string(a));
      }
    }
    if (name_.empty())
      fail("missing stream name");
  }

  [[noreturn]] void fail(const std::string &message) const {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program_, message.c_str(), program_);
    std::exit(kUsageError);
  }

  bool has(std::string_view opt) const { return options_.count(std::string(opt)) != 0; }

  // A decimal integer in [LO, HI]; DEFAULT when the option is absent.
  long long integer(std::string_view opt, long long fallback, long long lo, long long hi) const {
    const auto it = options_.find(std::string(opt));
    if (it == options_.end())
      return fallback;
    long long v = 0;
    const std::string &s = it->second;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi)
      fail("option " + std::string(opt) + " wants a whole number from " + std::to_string(lo) +
           " to " + std::to_string(hi) + ", not \"" + s + "\"");
    return v;
  }

  // A decimal number of seconds, more than 0 and at most HI; DEFAULT when the option is absent.
  double seconds(std::string_view opt, double fallback, double hi) const {
    const auto it = options_.find(std::string(opt));
    if (it == options_.end())
      return fallback;
    double v = 0;
    const std::string &s = it->second;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v) ||
        v <= 0 || v > hi)
      fail("option " + std::string(opt) + " wants a number of seconds above 0 and at most " +
           std::to_string(static_cast<long long>(hi)) + ", not \"" + s + "\"");
    return v;
  }

  // The stream's path: the --dir directory (default /tmp/) with a "/" after it, then the name,
  // which must be a plain file name.
  std::string streamPath() const {
    if (name_.find('/') != std::string::npos || name_ == "." || name_ == "..")
      fail("the stream name must be a plain file name, not \"" + name_ + "\"");
    const auto it = options_.find("--dir");
    std::string dir = it == options_.end() ? "/tmp/" : it->second;
    if (dir.empty())
      fail("option --dir wants a directory");
    if (dir.back() != '/')
      dir += '/';
    return dir + name_;
  }

  const std::string &name() const { return name_; }

private:
  static bool contains(const std::vector<std::string_view> &list, std::string_view s) {
    for (const auto &x : list)
      if (x == s)
        return true;
    return false;
  }

  const char *program_;
  std::string name_;
  std::map<std::string, std::string> options_;
};

} // namespace lfargs
