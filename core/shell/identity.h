// What runs in a session, as the daemon reports it: a known shell with its
// name, version and path, some other program, or nothing it can name. The
// terminal stream's shell-identity frame and the session list carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vantel::shell {

// "shell: invalid identity"
extern const base::Error& kErrInvalidIdentity;

inline constexpr std::string_view kKindShell = "shell";
inline constexpr std::string_view kKindProgram = "program";

inline constexpr std::size_t kMaxKind = 32;
inline constexpr std::size_t kMaxName = 255;
inline constexpr std::size_t kMaxVersion = 14;
inline constexpr std::size_t kMaxPath = 4096;

struct Identity {
  std::string kind;     // "shell", "program", another word, or empty
  std::string name;     // e.g. bash; never holds "/"
  std::string version;  // canonical major.minor.patch, or empty
  std::string path;     // the executable, or empty

  // Success, or kErrInvalidIdentity wrapped with the first rule broken.
  base::Error Validate() const;
  friend bool operator==(const Identity&, const Identity&) = default;
};

VANTEL_JSON(Identity, (kind, "kind", base::json::omitempty), (name, "name", base::json::omitempty),
            (version, "version", base::json::omitempty), (path, "path", base::json::omitempty))

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // "5.2.1"; the zero version prints as "".
  std::string String() const;
  bool IsZero() const { return major == 0 && minor == 0 && patch == 0; }
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Two or three dot-separated parts of 1 to 4 digits each (a missing patch is
// 0); false for anything else and for 0.0.0.
bool ParseVersion(std::string_view text, Version& out);

}  // namespace vantel::shell
