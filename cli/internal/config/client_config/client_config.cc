// The configuration record: its JSON form, the load with its migrations, the
// defaults, and the small checks shared by the rest of the package.
#include "cli/internal/config/client_config/client_config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/config_internal.h"

namespace vantel::client_config {

namespace json = base::json;

VANTEL_JSON(Config, (User, "user", json::omitempty), (Socket, "socket", json::omitempty),
            (Transport, "transport", json::omitempty), (QuillaneBin, "quillane_bin", json::omitempty),
            (Autostart, "autostart", json::omitempty), (ComposeDock, "compose_dock", json::omitempty),
            (ClientPaint, "client_paint", json::omitempty), (KeepRows, "keep_rows", json::omitempty),
            (CopyJoin, "copy_join", json::omitempty), (FontInstall, "font_install", json::omitempty),
            (Mode, "mode", json::omitempty), (LockTimeout, "lock_timeout", json::omitempty),
            (LockDisabled, "lock_disabled", json::omitempty),
            (LockPassphraseHash, "lock_passphrase_hash", json::omitempty),
            (LockAutoRefresh, "lock_auto_refresh", json::omitempty),
            (MaxUploadBytes, "max_upload_bytes", json::omitempty),
            (MaxDownloadBytes, "max_download_bytes", json::omitempty),
            (AsyncUploadBytes, "async_upload_bytes", json::omitempty),
            (ReconnectTimeout, "reconnect_timeout", json::omitempty),
            (LastGateway, "last_gateway", json::omitempty), (Gateways, "gateways", json::omitempty),
            (BoxSet, "boxes", json::omitempty), (MergeDismissals, "merge_dismissals", json::omitempty),
            (MaxCarriers, "max_carriers", json::omitempty), (TrellLaunch, "trell_launch", json::omitempty),
            (TransportPeers, "transport_peers", json::omitempty), (unknown, ""))

void JsonEncode(json::Encoder& e, const Config& c) {
  // A record with nothing to put back is written as it is: a copy of a large
  // record costs more than its encoding.
  const bool as_is = (!c.Transport.empty() || c.StaleTransport.empty()) &&
                     !(c.TransportPeers && c.TransportPeers->empty()) && c.heldBoxes_.empty() &&
                     c.heldGateways_.empty();
  if (as_is) {
    json::detail::EncodeRecord(e, &c, VantelJsonRecord(&c));
    return;
  }
  Config out = c;
  // A transport value this version does not know survives in the file.
  if (out.Transport.empty()) out.Transport = out.StaleTransport;
  // Present-but-empty peers matter in memory only; an empty list is never written.
  if (out.TransportPeers && out.TransportPeers->empty()) out.TransportPeers.reset();
  // Entries held back at load go back into the file as they were.
  out.BoxSet.insert(c.heldBoxes_.begin(), c.heldBoxes_.end());
  out.Gateways.insert(c.heldGateways_.begin(), c.heldGateways_.end());
  json::detail::EncodeRecord(e, &out, VantelJsonRecord(&out));
}

void JsonDecode(json::Decoder& d, Config& c) { json::detail::DecodeRecord(d, &c, VantelJsonRecord(&c)); }

base::Result<std::string> Config::MarshalJSON() const { return json::Marshal(*this); }

base::Error Config::UnmarshalJSON(std::string_view data) { return json::Unmarshal(data, *this); }

std::string_view Config::PaneMode() const {
  return Mode == kModeHopView || Mode == "hop view" ? kModeHopView : kModeAutoWrite;
}

namespace {

// Whole seconds as a Duration, saturated: a huge value in a hand-edited file
// must not wrap around into a negative (or tiny) duration.
base::Duration Seconds(int64_t s) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (s > kMax) return base::Duration::max();
  if (s < -kMax) return base::Duration::min();
  return base::kSecond * s;
}

}  // namespace

base::Duration Config::LockTimeoutDuration() const {
  return Seconds(LockTimeout.value_or(kDefaultLockTimeoutSeconds));
}

bool Config::IdleLockActive() const {
  return LockTimeoutDuration() > base::Duration::zero() && !LockDisabled && !LockPassphraseHash.empty();
}

base::Duration Config::ReconnectTimeoutDuration() const {
  const int64_t s = ReconnectTimeout.value_or(0);
  return Seconds(s >= 1 ? s : kDefaultReconnectTimeoutSeconds);
}

void Config::applyStaleTransport() {
  if (!Transport.empty() && Transport != kTransportProduction && Transport != kTransportAuto &&
      Transport != kTransportBeta) {
    StaleTransport = std::move(Transport);
    Transport.clear();
  }
}

const base::Error& kErrConfigNotUTF8 = base::Sentinel("client_config: not valid UTF-8");

namespace {

// The value of the four hex digits at s[at], or -1.
int hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The offset of the first \u escape of a surrogate without its pair, or npos.
// Decoding turns one into U+FFFD, which a save would write back in its place.
std::size_t unpairedSurrogate(std::string_view s) {
  std::size_t i = 0;
  while ((i = s.find('\\', i)) != std::string_view::npos) {
    if (i + 1 >= s.size() || s[i + 1] != 'u') {
      i += 2;  // any other escape, "\\" included
      continue;
    }
    const int r = hex4(s, i + 2);
    if (r < 0xD800 || r >= 0xE000) {
      i += 6;
      continue;
    }
    const bool paired = r < 0xDC00 && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                        hex4(s, i + 8) >= 0xDC00 && hex4(s, i + 8) < 0xE000;
    if (!paired) return i;
    i += 12;
  }
  return std::string_view::npos;
}

}  // namespace

base::Result<std::string> readConfigFile(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::ReadRegularFile(path, kMaxConfigBytes));
  std::size_t at = 0;
  while (at < data.size()) {
    // Most of a configuration is ASCII: it is passed over eight bytes at a
    // time, and only the bytes past it are decoded.
    if (at + 8 <= data.size()) {
      std::uint64_t word;
      std::memcpy(&word, data.data() + at, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(data[at]) < 0x80) {
      ++at;
      continue;
    }
    const base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(data).substr(at));
    // An invalid byte decodes as U+FFFD of size 1; the real U+FFFD has three.
    if (d.rune == base::utf8::kRuneError && d.size == 1) {
      return base::Errorf("%w: %s: byte %d", kErrConfigNotUTF8, path, at);
    }
    at += d.size;
  }
  if (const std::size_t esc = unpairedSurrogate(data); esc != std::string_view::npos) {
    return base::Errorf("%w: %s: byte %d: %s is half a surrogate pair", kErrConfigNotUTF8, path, esc,
                        std::string_view(data).substr(esc, 6));
  }
  return data;
}

std::string DefaultPath() {
  return base::filepath::Join(build_channel::UserDir(), build_channel::Names().ClientConfigFile);
}

base::Error Load(Config& out) {
  const char* user = std::getenv("USER");
  return LoadFromWithEnv(DefaultPath(), user != nullptr ? user : "", out);
}

base::Error LoadFromWithEnv(const std::string& path, std::string_view env_user, Config& out) {
  out = Config{};
  auto fail = [&out](base::Error err) {
    out = Config{};
    out.loadErr_ = err;
    return err;
  };

  base::Result<std::string> data = readConfigFile(path);
  if (!data.ok()) {
    if (base::Is(data.error(), base::kNotExist)) return data.error();
    return fail(data.error());
  }
  Config c;
  bool drew = false;
  if (base::Error err = c.loadBytes(*data, env_user, path, true, drew)) return fail(err);
  auto loaded = std::make_shared<Config::LoadedBase>();
  if (drew) {
    // Run again, the load would draw other ids: this run's encoding is the base.
    base::Result<std::string> encoded = c.MarshalJSON();
    if (!encoded.ok()) return fail(encoded.error());
    loaded->text = std::move(encoded).value();
  } else {
    loaded->lazy = true;
    loaded->envUser = std::string(env_user);
    loaded->path = path;
  }
  loaded->bytes = std::move(data).value();  // the revision's input in either case
  c.base_ = std::move(loaded);
  out = std::move(c);
  return {};
}

base::Error Config::loadBytes(std::string_view data, std::string_view env_user, const std::string& path,
                              bool report, bool& drew) {
  if (base::Error err = UnmarshalJSON(data)) return ShapeError(err);
  if (LockTimeout && *LockTimeout < 0) {
    return base::Errorf("lock_timeout must be 0 or more seconds, got %d", *LockTimeout);
  }
  // Before the migrations, so no unsafe key reaches a box they make.
  holdUnsafeEntries(path, report);
  migrate(env_user);
  repairLocalBoxes();
  // Before the boxes are made from entries: a box made from an entry lists
  // no ssh host but that of an entry already of kind ssh, so it could mark
  // none, and an entry a box lists as its ssh host is never made a box.
  repairSSHKinds();
  drew = migrateBoxes();
  applyStaleTransport();
  return {};
}

const std::string& Config::Base() const {
  static const std::string kNone;
  if (base_ == nullptr) return kNone;
  if (base_->lazy) {
    std::call_once(base_->once, [this] {
      // The same bytes loaded the same way give the record as it was
      // loaded, whatever has changed in this one since. A load that
      // succeeded once encodes; should it not, the base stays empty, as for
      // a new record.
      Config loaded;
      bool drew = false;
      if (!loaded.loadBytes(base_->bytes, base_->envUser, base_->path, false, drew)) {
        if (base::Result<std::string> encoded = loaded.MarshalJSON(); encoded.ok()) {
          base_->text = std::move(encoded).value();
        }
      }
    });
  }
  return base_->text;
}

const std::string& Config::Revision() const {
  static const std::string kNone;
  if (base_ == nullptr) return kNone;
  std::call_once(base_->revisionOnce, [this] { base_->revision = revisionOf(base_->bytes); });
  return base_->revision;
}

std::string hexPrefix(std::string_view bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string sha256Prefix(std::string_view bytes, std::size_t n) { return hexPrefix(base::Sha256Bytes(bytes), n); }

std::string revisionOf(std::string_view bytes) { return sha256Prefix(bytes, 8); }

bool IsHexLike(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (std::string_view("0123456789abcdefABCDEF").find(c) == std::string_view::npos) return false;
  }
  return true;
}

base::Error validateUsername(std::string_view name) {
  static constexpr std::string_view kPattern = "^[A-Za-z0-9_][A-Za-z0-9_-]*$";
  if (name.empty() || name.size() > 32) {
    return base::Errorf("client_config: invalid username %q: must be 1-32 bytes", name);
  }
  auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  bool ok = word(name[0]);
  for (char c : name.substr(1)) ok = ok && (word(c) || c == '-');
  if (!ok) return base::Errorf("client_config: invalid username %q: must match %s", name, kPattern);
  return {};
}

const base::Error& kErrUnsafeRouteKey = base::Sentinel("client_config: unsafe route key");

base::Error ValidateRouteKey(std::string_view key) {
  const char* why = nullptr;
  if (key.empty()) {
    why = "it is empty";
  } else if (key.find('/') != std::string_view::npos) {
    why = "it holds a /";
  } else if (key.find('\0') != std::string_view::npos) {
    why = "it holds a NUL byte";
  } else if (key == "." || key == "..") {
    why = "it is . or ..";
  } else if (key.front() == '.') {
    why = "it begins with a dot";
  }
  if (why == nullptr) return {};
  return base::Errorf("%w %q: %s, so it cannot name a file", kErrUnsafeRouteKey, key, why);
}

// --- random box ids ------------------------------------------------------------

namespace {

base::Error SystemRandom(unsigned char* out, std::size_t n) { return base::RandomBytes(out, n); }

RandomBytesFn& RandomHook() {
  static RandomBytesFn fn = SystemRandom;
  return fn;
}

}  // namespace

ScopedRandomOverride::ScopedRandomOverride(RandomBytesFn fn) : old_(std::move(RandomHook())) {
  RandomHook() = std::move(fn);
}
ScopedRandomOverride::~ScopedRandomOverride() { RandomHook() = std::move(old_); }

std::string newBoxID() {
  unsigned char b[4];
  if (base::Error err = RandomHook()(b, sizeof b)) {
    // Without a random source no box can be made; going on would reuse ids.
    std::fprintf(stderr, "client_config: crypto/rand unavailable: %s\n", err.Text().c_str());
    std::_Exit(2);
  }
  return hexPrefix(std::string_view(reinterpret_cast<const char*>(b), sizeof b), sizeof b);
}

}  // namespace vantel::client_config
