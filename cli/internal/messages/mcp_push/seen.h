// The push seen-file: the ids of the messages the push channel handed to
// this session's agent, so that whatever reads the terminal's inbox for the
// agent afterwards (the inbox tool, the prompt inbox, a later push) skips
// them. One id a line, oldest first, at most 1024, in
//   <state root>/<app>/mcp_push/<sid>/seen
// where the state root is XDG_STATE_HOME when it is absolute, else
// $HOME/.local/state when HOME is.
//
// Within a process Add and Remove calls are ordered; between processes the file is
// replaced whole by a rename, so a reader sees the old or the new list.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::mcp_push {

inline constexpr std::size_t kMaxSeen = 1024;

// The folder of a session's seen-file. app is the channel's client name
// (empty: no such level). Errors: `mcp_push: session id "<sid>" cannot name
// a directory` for an empty sid, one with a slash or a backslash, "." or
// ".."; "mcp_push: neither XDG_STATE_HOME nor HOME is an absolute path".
base::Result<std::string> SeenDir(const std::function<std::string(const std::string&)>& getenv, std::string_view app,
                                  std::string_view sid);

class Seen {
 public:
  explicit Seen(std::string dir) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  std::string path() const;

  // The ids as a set; a missing file is empty. A reading error comes with
  // the ids read before it. Takes no lock.
  std::set<std::string> Load(base::Error* err = nullptr) const;
  // Records one id: nothing is written when it is listed already; past
  // 1024 ids the oldest go. A reading error changes nothing. The folder is
  // made 0700, the file 0600, written to a temporary file and renamed.
  base::Error Add(std::string_view id);
  // Takes one id out again (a push that was recorded but could not be
  // written); nothing is written when it is not listed.
  base::Error Remove(std::string_view id);

 private:
  // The ids in file order (see Load).
  std::vector<std::string> Read(base::Error* err) const;
  // The list written whole, privately, by a rename.
  base::Error Write(const std::vector<std::string>& ids) const;

  std::string dir_;
  std::mutex mu_;  // orders Add and Remove
};

}  // namespace vantel::mcp_push
