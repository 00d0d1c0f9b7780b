// What the verbs say when they do not do their job, as whole processes on a
// private HOME against the daemon stand-in: one table of command lines and
// the exit code, standard output and standard error each gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "base/utf8.h"
#include "cli/verbs/sessions_io/sessions_testutil.h"

namespace vantel::verbs {
namespace verb_texts_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

class VerbTexts : public sessions_io::testing::SessionsProcess {
 protected:
  // The page `<words> --help` prints: what a usage failure shows after its
  // diagnosis.
  std::string Page(const std::vector<std::string>& words) {
    std::vector<std::string> args = words;
    args.emplace_back("--help");
    const RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 0) << base::strings::Join(words, " ") << ": " << r.err;
    return r.out;
  }
};

// ---- Refusals: unknown flags, empty synopses, the stream errors go to, and
// a verb that needs a terminal run without one.

struct RefusalRow {
  std::vector<std::string> words;
  int code;
  std::string out;
  // The diagnosis after "<program>: ", one line.
  std::string diagnosis;
  // The verb whose page follows the diagnosis after an empty line; none
  // when the diagnosis stands alone.
  std::vector<std::string> page;
};

TEST_F(VerbTexts, RefusalsSayWhatStoppedThemInOneForm) {
  StartDaemon(R"([{"sid":"run-1-0001","name":"run-1","state":"live","alive":true}])");
  const std::string settings_keys =
      "max-upload | async-upload | max-download | lock-timeout | lock-disabled | dock | client-paint | keep-rows | "
      "copy-join | mode | transport | reconnect-timeout | max-carriers | autostart | trell_launch";
  const RefusalRow rows[] = {
      // A verb that takes no words says so, with what it was given.
      {{"notify", "topics", "local/run-1"}, 2, "", "notify topics: takes no arguments (got local/run-1)",
       {"notify", "topics"}},
      {{"links", "extra"}, 2, "", "links: takes no arguments (got extra)", {"links"}},
      // A flag no verb defines reads as the flag parser says it, whichever
      // check met it first, with the page after it.
      {{"message", "inbox", "--bogus"}, 2, "", "message inbox: flag provided but not defined: -bogus",
       {"message", "inbox"}},
      {{"notify", "topics", "--bogus"}, 2, "", "notify topics: flag provided but not defined: -bogus",
       {"notify", "topics"}},
      {{"sessions", "--bogus"}, 2, "", "sessions: flag provided but not defined: -bogus", {"sessions"}},
      {{"agent", "--bogus"}, 2, "", "agent: flag provided but not defined: -bogus", {"agent"}},
      {{"mcp", "--bogus"}, 2, "", "mcp: flag provided but not defined: -bogus", {"mcp"}},
      {{"update", "--bogus"}, 2, "", "update: flag provided but not defined: -bogus", {"update"}},
      {{"config", "apply", "--bogus"}, 2, "", "config apply: flag provided but not defined: -bogus",
       {"config", "apply"}},
      {{"agent", "--bogus=1", "x"}, 2, "", "agent: flag provided but not defined: -bogus", {"agent"}},
      {{"gateways", "list", "--yaml"}, 2, "", "gateways list: flag provided but not defined: -yaml",
       {"gateways", "list"}},
      // --json is the listing's own word: the stray word is the other one.
      {{"gateways", "list", "--json", "x"}, 2, "", "gateways list: unexpected argument(s): --json x",
       {"gateways", "list"}},
      {{"agent", "x"}, 2, "", "agent: unexpected argument(s): x", {"agent"}},
      // Failures are diagnoses: standard error, standard output left empty.
      {{"relays"}, 1, "", "no relays on this route — the local link has none", {}},
      {{"relays", "list"}, 1, "", "no relays on this route — the local link has none", {}},
      // settings names itself without the program, as the composer's line does.
      {{"settings", "nosuchsetting", "on"}, 1, "", "", {}},
      {{"settings", "max-upload", "2048G"}, 1, "", "", {}},
      // Standard input is /dev/null here.
      {{"lock-passphrase"}, 1, "", "lock-passphrase: needs a terminal", {}},
  };
  const std::string settings_lines[] = {"settings: unknown setting \"nosuchsetting\" (" + settings_keys + ")\n",
                                        "settings: max is 1024G\n"};
  std::size_t settings_row = 0;
  for (const RefusalRow& row : rows) {
    const std::string line = base::strings::Join(row.words, " ");
    SCOPED_TRACE(line);
    const RunOutcome r = Run(row.words);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.out, row.out);
    std::string want;
    if (row.words.front() == "settings") {
      want = settings_lines[settings_row++];
    } else if (row.page.empty()) {
      want = Prog() + ": " + row.diagnosis + "\n";
    } else {
      want = Prog() + ": " + row.diagnosis + "\n\n" + Page(row.page);
    }
    EXPECT_EQ(r.err, want);
  }
  // Every refusal came before a dial: the daemon heard nothing.
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

// ---- The program's page: its summaries keep a column they can be read in.

TEST_F(VerbTexts, TheProgramPageKeepsItsSummariesReadable) {
  const RunOutcome r = Run({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = base::strings::Split(r.out, "\n");
  std::size_t commands = 0, attach = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Commands:") commands = i;
    if (lines[i] == "Attach flags (bare invocation — no subcommand):") attach = i;
  }
  ASSERT_GT(commands, 0u);
  ASSERT_GT(attach, commands);
  // The first summary is the status verb's, on its row: its column is the
  // listing's.
  const std::string& status = lines[commands + 1];
  ASSERT_EQ(status.rfind("  status ", 0), 0u) << status;
  const std::size_t column = status.find_first_not_of(' ', std::string("  status").size());
  EXPECT_LE(column, 70u) << status;
  // Every line of the listing that holds more than one word ends by column
  // 100 (a single word longer than the room stands alone, unbroken).
  for (std::size_t i = commands + 1; i < attach; ++i) {
    const std::string& l = lines[i];
    const std::size_t width = base::utf8::RuneCount(l);
    if (width <= 100) continue;
    const std::string text = l.substr(l.find_first_not_of(' '));
    EXPECT_EQ(text.find(' '), std::string::npos) << "line " << i + 1 << " is " << width << " wide: " << l;
  }
  // The page fits far fewer rows of an 80-column terminal than when every
  // summary wrapped at 30 columns beyond column 73 (2,969 rows).
  std::size_t rows = 0;
  for (const std::string& l : lines) rows += std::max<std::size_t>(1, (base::utf8::RuneCount(l) + 79) / 80);
  EXPECT_LT(rows, 2100u);
}

// ---- The README's account of what the program does not do yet: a verb it
// says answers "not available in this build" does.

TEST_F(VerbTexts, TheReadmeNamesOnlyVerbsThatAreNotBuilt) {
  const std::string readme = vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty());
  const std::size_t section = readme.find("## What it does and does not do yet");
  ASSERT_NE(section, std::string::npos);
  const std::size_t end = readme.find("\n## ", section + 1);
  const std::string text = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);
  const std::size_t claim = text.find("not available in this build\"");
  if (claim == std::string::npos) return;
  // "… with exit 1: `sessions upload`, notify, harness, …, route and skill."
  const std::size_t list = text.find(": ", claim);
  ASSERT_NE(list, std::string::npos);
  std::string names = text.substr(list + 2, text.find('.', list) - list - 2);
  for (char& c : names) {
    if (c == '\n' || c == '`') c = ' ';
  }
  names = base::strings::ReplaceAll(names, " and ", ", ");
  for (const std::string& name : base::strings::Split(names, ",")) {
    const std::vector<std::string> words = base::strings::Fields(name);
    if (words.empty()) continue;
    SCOPED_TRACE(name);
    const RunOutcome r = Run(words);
    EXPECT_THAT(r.err, ::testing::HasSubstr("not available in this build")) << r.code;
  }
}

}  // namespace
}  // namespace verb_texts_process_test
}  // namespace vantel::verbs
