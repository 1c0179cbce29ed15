// Parses the words of one subcommand into positional words and the options
// it declares; every mistake is a UsageError that names the help to read.
#include "command_line.h"

#include <algorithm>

namespace oahoa::cli {

// Sorts the words in a single pass of the constructor, so a malformed or undeclared option stops
// the command before any lookup. Options land in a multimap that keeps repeats, and the lookup
// used decides whether a repeat is an error or a list. The positional count is checked apart, in
// expectPositional, because its limits come from the caller.
Args::Args(const std::string& command, int argc, char** argv, const Options& options) : command_(command) {
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string word = argv[i];
    // A lone "-" is shorter than two characters, so it counts as a positional word, as does
    // whatever follows "--".
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--help" || word == "-h") {
      help_ = true;
      continue;
    }
    if (word.rfind("--", 0) != 0)
      throw UsageError("unknown option " + word + "; `oahoa " + command_ + " --help` shows the options");
    std::string name = word.substr(2), value;
    // Splits at the first '=' alone: "--key=a=b" gives name "key" and value "a=b", while "--key="
    // gives an empty value that still counts as given.
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (known(options.flags, name)) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      values_.emplace(name, "");
    } else if (known(options.valued, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc)
          throw UsageError("--" + name + " needs a value; `oahoa " + command_ + " --help` shows it");
        // Stepping i past the value keeps the loop from parsing it again as an option.
        value = argv[++i];
      }
      values_.emplace(name, value);
    } else {
      throw UsageError("unknown option --" + name + "; `oahoa " + command_ + " --help` shows the options");
    }
  }
}

std::optional<std::string> Args::value(const std::string& name) const {
  const auto range = values_.equal_range(name);
  if (range.first == range.second) return std::nullopt;
  // A repeat is refused rather than settled by picking one; options meant to repeat are read
  // through all().
  if (std::next(range.first) != range.second) throw UsageError("--" + name + " given more than once");
  return range.first->second;
}

std::vector<std::string> Args::all(const std::string& name) const {
  std::vector<std::string> out;
  const auto range = values_.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

void Args::expectPositional(size_t min, size_t max, const std::string& what) const {
  if (positional_.size() < min)
    throw UsageError("missing " + what + "; `oahoa " + command_ + " --help` shows the usage");
  if (positional_.size() > max)
    throw UsageError("unexpected argument \"" + positional_[max] + "\"; `oahoa " + command_ +
                     " --help` shows the usage");
}

}  // namespace oahoa::cli
