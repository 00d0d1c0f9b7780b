/*
 * Fetches a channel's list of package versions and the three files of a chosen entry. List and
 * Download both go through get, which builds the address, caps the size, accepts only status 200
 * and holds redirects to https. Entry::Check runs on the entries List returns and again at the
 * start of Download, because an entry handed to Download may have been built or changed elsewhere.
 * The fetched bytes are passed on in an Input as they came; comparing them with the signature or
 * the hash is not done here.
 */
#include "core/extension/catalog.h"

#include "base/format.h"
#include "base/strings.h"
#include "core/channel/channel.h"
#include "core/extension/verify_error.h"
#include "core/semver/semver.h"

namespace vantel::extension {

const base::Error& kErrCatalog = base::Sentinel("extension: catalog");

namespace {

// 1048576 bytes for a list; 67108864 for one package file unless max_blob sets another cap.
constexpr int64_t kListLimit = 1 << 20;
constexpr int64_t kDefaultMaxBlob = int64_t(64) << 20;

// %w keeps kErrCatalog findable with base::Is through the VerifyError around it.
base::Error FieldFail(std::string_view member) {
  return VerifyFail("entry." + std::string(member), "entry",
                    base::Errorf("%w: the entry's %s is not valid", kErrCatalog, member));
}

// Refuses only an empty stamp or one with a space, tab, CR or LF; the rest of the text is not
// interpreted.
bool IsStamp(std::string_view s) { return !s.empty() && s.find_first_of(" \t\r\n") == std::string_view::npos; }

bool HasControl(std::string_view s) {
  // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control bytes.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The key as the request line carries it: every segment percent-encoded.
// Control bytes stay as they are in the address sent, which refuses them;
// the address shown escapes them too.
std::string Escaped(std::string_view key, bool keep_controls) {
  std::string out;
  // Goes byte by byte so that a control byte can be left raw while its neighbours are encoded:
  // "pkg/a b.zip" becomes "pkg/a%20b.zip".
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::string_view c = key.substr(i, 1);
    if (keep_controls && HasControl(c)) {
      out += c;
    } else {
      base::https::AppendEscapedPath(out, c);
    }
  }
  return out;
}

}  // namespace

bool IsSafeKey(std::string_view key) {
  // The empty test must come first, since front() on an empty view is undefined.
  if (key.empty() || key.front() == '/' || key.find_first_of("\\:?#") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    const std::string_view seg = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Whole segments are compared, so "..a/b" passes while "a/../b.zip" fails at its second
    // segment. "a/" fails too, because an empty segment follows its last slash.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Error Entry::checkFields() const {
  if (!IsExtensionName(name)) return FieldFail("name");
  // The prefix is tested before substr, which throws when the start lies past the end. The bare
  // prefix leaves an empty name, which is refused.
  if (!component.starts_with(kComponentPrefix) || !IsExtensionName(std::string_view(component).substr(kComponentPrefix.size()))) {
    return FieldFail("component");
  }
  if (!semver::Valid(version)) return FieldFail("version");
  if (!IsStamp(stamp)) return FieldFail("stamp");
  // 0 is also what an entry without the member holds.
  if (api != 0 && api != 1) return FieldFail("api");
  if (!semver::Valid(min_vantel)) return FieldFail("min_vantel");
  if (!min_ravudid.empty() && !semver::Valid(min_ravudid)) return FieldFail("min_ravudid");
  if (!IsSHA256Hex(sha256)) return FieldFail("sha256");
  return {};
}

base::Error Entry::checkKeys() const {
  // The names are those of the JSON members, so a bad sums key is reported as "entry.sha256sums".
  // Their order decides which of several bad keys is told.
  for (auto [member, value] : {std::pair{"zip", &zip}, std::pair{"sha256sums", &sums}, std::pair{"minisig", &sig},
                               std::pair{"manifest", &manifest}}) {
    if (!IsSafeKey(*value)) {
      return VerifyFail(std::string("entry.") + member, "entry",
                        base::Errorf("%w: download key %q is not a plain relative key", kErrCatalog, *value));
    }
  }
  return {};
}

// checkFields accepts any well-formed name after the prefix; this ties it to the entry's own name.
base::Error Entry::checkComponent() const {
  if (component != std::string(kComponentPrefix) + name) {
    return VerifyFail("entry.component", "entry",
                      base::Errorf("%w: component %q is not %s%s", kErrCatalog, component, kComponentPrefix, name));
  }
  return {};
}

base::Error Entry::Check() const {
  VANTEL_TRY(checkFields());
  VANTEL_TRY(checkKeys());
  return checkComponent();
}

namespace {

// The caller's client, which follows a redirect only to an https address
// (and then as the caller's own rule says): the signature would hold over
// plain HTTP too, but who reads a package on its way is nobody's business,
// as for the release and font downloads.
base::https::Client HttpsOnly(const base::https::Client& given) {
  // Works on a copy, so the caller's client keeps its own redirect rule.
  base::https::Client c = given;
  c.redirect = [rule = given.redirect](const std::string& from, const std::string& to, int made) -> base::Error {
    base::Result<base::https::URLParts> parts = base::https::SplitURL(to);
    // An address that cannot be split is refused like one with another scheme; the scheme's case
    // does not matter.
    if (!parts.ok() || !base::strings::EqualFold(parts->scheme, "https")) {
      // The refusal is shown after the address it names.
      return base::MakeError("a redirect away from https is refused: packages are fetched over https only");
    }
    // Without a rule from the caller, a redirect to https is followed.
    return rule ? rule(from, to, made) : base::Error();
  };
  return c;
}

}  // namespace

base::Result<std::string> Catalog::get(const base::Context& ctx, std::string_view key, int64_t limit) const {
  // Trailing slashes are dropped because the join below adds one.
  std::string root = base.empty() ? std::string(kCatalogBaseSetting) : base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::string address = root + "/" + Escaped(key, false);
  base::Result<base::https::Response> resp =
      base::https::Get(ctx, root + "/" + Escaped(key, true), static_cast<std::size_t>(limit), HttpsOnly(client));
  if (!resp.ok()) return base::Errorf("%w: %s: %w", kErrCatalog, address, resp.error());
  // The status is looked at before the size, so an oversized error page is told by its status.
  if (resp->status != 200) return base::Errorf("%w: %s: HTTP %d", kErrCatalog, address, resp->status);
  // Over the cap: refused from the told size before its bytes were held,
  // or cut at the cap as it came.
  if (resp->cut) {
    return base::Errorf("%w: %s: larger than %d bytes", kErrCatalog, address, limit);
  }
  return std::move(resp->body);
}

base::Result<CatalogList> Catalog::List(const base::Context& ctx, std::string_view channel) const {
  // Parsed before the name becomes part of an address, so an unknown channel causes no request.
  base::Result<channel::Channel> ch = channel::Parse(channel);
  if (!ch.ok()) return base::Errorf("%w: %w", kErrCatalog, ch.error());
  VANTEL_ASSIGN_OR_RETURN(std::string body, get(ctx, "extensions/" + std::string(channel) + ".json", kListLimit));
  CatalogList list;
  if (base::Error err = base::json::Unmarshal(body, list)) {
    return base::Errorf("%w: %s list: %w", kErrCatalog, channel, err);
  }
  for (const Entry& e : list.extensions) {
    // One bad entry fails the whole list; it is not skipped.
    if (base::Error err = e.Check()) return base::Errorf("%w: %s list: %s: %w", kErrCatalog, channel, e.name, err);
  }
  return list;
}

base::Result<Input> Catalog::Download(const base::Context& ctx, const Entry& entry) const {
  VANTEL_TRY(entry.Check());
  const int64_t limit = max_blob > 0 ? max_blob : kDefaultMaxBlob;
  Input in;
  in.entry = entry;
  // The zip comes last, so a failure on the signature or the sums ends the download before it is
  // asked for. The cap applies to one file at a time, not to their total.
  VANTEL_ASSIGN_OR_RETURN(in.sig, get(ctx, entry.sig, limit));
  VANTEL_ASSIGN_OR_RETURN(in.sums, get(ctx, entry.sums, limit));
  VANTEL_ASSIGN_OR_RETURN(in.zip, get(ctx, entry.zip, limit));
  return in;
}

}  // namespace vantel::extension
