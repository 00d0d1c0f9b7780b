/*
 * Checks a package along one chain: a trusted key signs the sums file, that file lists the zip's
 * digest, the zip's inner sums list its entries, and the manifest must match both the payload
 * files and the catalog entry. The zip is not parsed until its digest has been compared with the
 * signed one. Verify runs the chain on a download; VerifyKept builds an entry from a receipt, runs
 * the same chain without payload bodies and then compares the signing key. MakeReceipt writes the
 * record that VerifyKept later takes.
 */
#include "core/extension/verify.h"

#include <unordered_map>

#include "base/format.h"
#include "base/strings.h"
#include "core/extension/zip_reader.h"

namespace vantel::extension {

const base::Error& kErrSumsFormat =
    base::Sentinel("not lines of a lower-case SHA-256 digest, two spaces and a name");

namespace {

base::Error Fail(std::string file, std::string step, std::string text) {
  return VerifyFail(std::move(file), std::move(step), base::MakeError(std::move(text)));
}

// The zip being read: its entries by name, their names in directory order,
// and the bodies that matched the inner sums.
class PackageZip {
 public:
  // A kept package reads no payload body: its files' digests are the ones
  // the inner sums list, and their bodies stay empty.
  PackageZip(ZipReader reader, bool payload_bodies)
      : reader_(std::move(reader)), payload_bodies_(payload_bodies) {}

  base::Error Index();
  base::Error CheckInnerSums();
  base::Result<std::vector<File>> PayloadFiles(const Manifest& m);

  // The matched body of extension.json, or null.
  std::string* ManifestBody() {
    auto it = bodies_.find(std::string(kManifestFile));
    return it == bodies_.end() ? nullptr : &it->second.body;
  }

 private:
  struct Body {
    std::string body;
    std::string sha256;
  };
  base::Result<std::string> ReadEntry(const ZipEntry& e) const;

  ZipReader reader_;
  bool payload_bodies_;
  // These pointers lead to entries handed out by reader_, so reader_ must stay in place and
  // unchanged while they are used. Index fills this map and order_, and CheckInnerSums and
  // PayloadFiles find nothing unless it has run.
  std::unordered_map<std::string, const ZipEntry*> by_name_;
  std::vector<const ZipEntry*> order_;
  std::unordered_map<std::string, Body> bodies_;
};

base::Error PackageZip::Index() {
  for (const ZipEntry& e : reader_.entries()) {
    // A repeated name is refused because the maps would disagree about it: by_name_ would keep the
    // first entry, while bodies_ would end with the last one's body.
    if (!by_name_.emplace(e.name, &e).second) return Fail(e.name, "zip", "in the zip twice");
    if (e.Kind() != ZipKind::kRegular) return Fail(e.name, "zip", "not a regular file");
    // The two metadata names are exempt; any other entry is a candidate for a path that
    // PayloadFiles hands out.
    if (e.name != kManifestFile && e.name != kInnerSums && !IsSafePath(e.name)) {
      return Fail(e.name, "zip", "not a safe relative path");
    }
    order_.push_back(&e);
  }
  return {};
}

base::Result<std::string> PackageZip::ReadEntry(const ZipEntry& e) const {
  // One byte past the limit is asked for, so that a body of exactly kMaxEntry bytes can be told
  // from a longer one.
  base::Result<std::string> body = reader_.Read(e, kMaxEntry + 1);
  if (!body.ok()) return VerifyFail(e.name, "zip", body.error());
  if (body->size() > kMaxEntry) return Fail(e.name, "zip", base::Sprintf("larger than %d bytes", kMaxEntry));
  return body;
}

base::Error PackageZip::CheckInnerSums() {
  auto sums_entry = by_name_.find(std::string(kInnerSums));
  if (sums_entry == by_name_.end()) return Fail(std::string(kInnerSums), "inner sums", "missing from the zip");
  VANTEL_ASSIGN_OR_RETURN(std::string text, ReadEntry(*sums_entry->second));
  base::Result<std::map<std::string, std::string>> sums = ParseSums(text);
  if (!sums.ok()) return VerifyFail(std::string(kInnerSums), "inner sums", sums.error());
  for (const ZipEntry* e : order_) {
    // The sums file is not looked up in itself; its bytes are covered by the digest of the whole
    // zip, which VerifyChain compares before unpacking.
    if (e->name == kInnerSums) continue;
    auto listed = sums->find(e->name);
    if (listed == sums->end()) return Fail(e->name, "inner sums", "in the zip, not in SHA256SUMS");
    // The listed digest is taken over unread here. The manifest is the exception: Unpack parses
    // it, so its body is read and hashed even for a kept package.
    if (!payload_bodies_ && e->name != kManifestFile) {
      bodies_[e->name] = Body{std::string(), listed->second};
      continue;
    }
    VANTEL_ASSIGN_OR_RETURN(std::string body, ReadEntry(*e));
    std::string digest = Digest(body);
    if (digest != listed->second) return Fail(e->name, "inner sums", "checksum mismatch");
    bodies_[e->name] = Body{std::move(body), std::move(digest)};
  }
  // The loop above catches entries without a digest, this one digests without an entry. With both
  // a and b missing, the ordered map makes the error name a.
  for (const auto& [name, digest] : *sums) {  // in byte order
    if (by_name_.find(name) == by_name_.end()) {
      return Fail(name, "inner sums", "listed in SHA256SUMS, missing from the zip");
    }
  }
  return {};
}

// Compares the names in both directions, manifest to zip and zip to manifest, before it builds any
// file. It needs the bodies CheckInnerSums stored and moves them out, so a second call would find
// them empty.
base::Result<std::vector<File>> PackageZip::PayloadFiles(const Manifest& m) {
  const std::vector<std::string> payload = m.Payload();
  for (const std::string& path : payload) {
    if (by_name_.find(path) == by_name_.end()) return Fail(path, "zip", "listed in extension.json, missing from the zip");
  }
  // The keys are views into the strings of payload, which must stay unchanged while this map is in
  // use.
  std::unordered_map<std::string_view, bool> listed;
  for (const std::string& path : payload) listed[path] = true;
  for (const ZipEntry* e : order_) {
    if (e->name == kManifestFile || e->name == kInnerSums) continue;
    if (!listed.contains(e->name)) return Fail(e->name, "zip", "in the zip, not listed in extension.json");
  }
  std::vector<File> files;
  files.reserve(payload.size());
  for (const std::string& path : payload) {
    Body& b = bodies_[path];
    File f;
    f.path = path;
    // Only the owner's execute bit of the zip entry counts: 0700 becomes 0755 and 0664 becomes
    // 0644, so no other permission bit carries over.
    f.mode = (by_name_[path]->Perm() & 0100) ? 0755 : 0644;
    // Must come before the body is moved out below. A kept package's body is empty, which gives
    // false, so the flag is informative only after a whole unpack.
    f.macho = IsMachO(b.body);
    f.sha256 = b.sha256;
    // Each payload path is one entry, so its body moves to one file.
    f.body = std::move(b.body);
    files.push_back(std::move(f));
  }
  return files;
}

// "a/b.zip" gives "b.zip", a key without a slash is returned whole, and "a/" gives an empty name,
// which NamesZip refuses.
std::string ZipNameOf(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

bool NamesZip(std::string_view name) { return name.size() >= 4 && name.ends_with(".zip"); }

// The comment must match in full, which ties the signature to this component and stamp. The split
// only decides what to blame: for an entry x with stamp 2, "vantel x 1" blames entry.stamp and
// "vantel y 2" blames entry.component. If both differ, or the shape is another, the signature file
// is named.
base::Error CheckComment(const std::string& comment, const Entry& entry) {
  const std::string want = "vantel " + entry.component + " " + entry.stamp;
  if (comment == want) return {};
  const std::vector<std::string> parts = base::strings::SplitN(comment, " ", 3);
  std::string file(kSigFile);
  if (parts.size() == 3 && parts[0] == "vantel") {
    if (parts[1] == entry.component) {
      file = "entry.stamp";
    } else if (parts[2] == entry.stamp) {
      file = "entry.component";
    }
  }
  return VerifyFail(std::move(file), "trusted comment",
                    base::Errorf("signed for %q, the entry names %q", comment, want));
}

// Three digests must be equal: the zip's own, the signed one and the entry's. The signed one is
// compared first, so entry.sha256 is blamed only when the zip itself matches the signed list.
base::Error CheckOuterSum(std::string_view sums, const std::string& zip_name, const std::string& digest,
                          const std::string& entry_digest) {
  base::Result<std::map<std::string, std::string>> parsed = ParseSums(sums);
  if (!parsed.ok()) return VerifyFail(std::string(kSumsFile), "zip", parsed.error());
  auto listed = parsed->find(zip_name);
  if (listed == parsed->end()) {
    return Fail("entry.zip", "zip", base::Sprintf("%s is not in the signed %s", zip_name, kSumsFile));
  }
  if (digest != listed->second) return Fail(zip_name, "zip", base::Sprintf("checksum mismatch with the signed %s", kSumsFile));
  if (entry_digest != digest) return Fail("entry.sha256", "zip", "the entry's digest differs from the signed one");
  return {};
}

base::Error Agrees(const Manifest& m, const Entry& e) {
  // The api numbers are compared as text so that one loop and one message serve all the members;
  // the first difference in this order is the one reported.
  const std::pair<const char*, std::pair<std::string, std::string>> members[] = {
      {"name", {m.name, e.name}},
      {"version", {m.version, e.version}},
      {"api", {std::to_string(m.api), std::to_string(e.api)}},
      {"min_vantel", {m.min_vantel, e.min_vantel}},
      {"min_ravudid", {m.min_ravudid, e.min_ravudid}},
  };
  for (const auto& [key, values] : members) {
    if (values.first != values.second) {
      return VerifyFail(std::string("entry.") + key, "agreement",
                        base::Errorf("extension.json says %q, the entry %q", values.first, values.second));
    }
  }
  return {};
}

// The zip's structure, its inner sums and its manifest, and the manifest's
// agreement with the entry.
base::Result<Verified> Unpack(const std::string& zip_name, std::string_view zip, const Entry& entry,
                              bool payload_bodies) {
  Verified v;
  {
    base::Result<ZipReader> reader = ZipReader::Open(zip);
    if (!reader.ok()) return VerifyFail(zip_name, "zip", reader.error());
    PackageZip pkg(std::move(*reader), payload_bodies);
    // The order matters: Index fills the tables the sums check walks, and the manifest is parsed
    // only after its digest has matched.
    VANTEL_TRY(pkg.Index());
    VANTEL_TRY(pkg.CheckInnerSums());
    std::string* manifest_body = pkg.ManifestBody();
    if (manifest_body == nullptr) return Fail(std::string(kManifestFile), "manifest", "missing from the zip");
    base::Result<Manifest> m = Parse(*manifest_body);
    if (!m.ok()) return VerifyFail(std::string(kManifestFile), "manifest", m.error());
    VANTEL_ASSIGN_OR_RETURN(v.files, pkg.PayloadFiles(*m));
    v.manifest = std::move(*m);
    // manifest_body points into pkg, so the text is moved out before this block ends, and only
    // after Parse has read it.
    v.manifest_json = std::move(*manifest_body);
  }
  VANTEL_TRY(Agrees(v.manifest, entry));
  VANTEL_TRY(entry.checkComponent());
  return v;
}

// The chain over bytes the result then owns. A downloaded package is
// unpacked whole once its zip's digest holds. A kept one was unpacked whole
// when it was verified first: its zip is proved the same bytes by the
// signed digest (taken as the zip was read, when the evidence has it), and
// its payload is not unpacked again.
base::Result<Verified> VerifyChain(const Trust& keys, const std::string& zip_name, std::string sums,
                                   const Entry& entry, std::string sig, std::string zip, std::string zip_digest,
                                   bool kept, std::string_view zip_image = {}) {
  // The bytes parsed: a kept zip read in part, or zip.
  const std::string_view bytes = zip_image.data() != nullptr ? zip_image : std::string_view(zip);
  base::Result<minisign::Signed> signed_by = VerifyTrusted(keys, sums, sig);
  if (!signed_by.ok()) {
    // A signature that fails over the message points at the sums file's text; the other failures,
    // such as a signature by another key, are put down to the signature file.
    const bool sums_at_fault = base::Is(signed_by.error(), minisign::kErrSignatureVerification);
    return VerifyFail(std::string(sums_at_fault ? kSumsFile : kSigFile), "signature", signed_by.error());
  }
  VANTEL_TRY(CheckComment(signed_by->trusted_comment, entry));
  if (zip_digest.empty()) zip_digest = Digest(bytes);
  VANTEL_TRY(CheckOuterSum(sums, zip_name, zip_digest, entry.sha256));
  VANTEL_ASSIGN_OR_RETURN(Verified v, Unpack(zip_name, bytes, entry, !kept));

  Evidence& ev = v.evidence;
  ev.component = entry.component;
  ev.stamp = entry.stamp;
  ev.zip_name = zip_name;
  ev.zip_sha256 = std::move(zip_digest);
  ev.key_id = signed_by->key_id;
  ev.dev = signed_by->key_id != ReleaseKeyID();
  ev.sums = std::move(sums);
  ev.sig = std::move(sig);
  // bytes may be a view of zip, so zip is moved only now that Unpack has finished with it.
  ev.zip = std::move(zip);
  return v;
}

// VerifyKept's entry is made from a receipt, so a fault in "entry.stamp" is reported as
// "receipt.stamp", with the same step and cause. The 6 is the length of "entry."; errors about
// other files pass through unchanged.
base::Error AsReceiptError(base::Error err) {
  const VerifyError* ve = base::As<VerifyError>(err);
  if (ve == nullptr || !ve->file.starts_with("entry.")) return err;
  return VerifyFail("receipt." + ve->file.substr(6), ve->step, ve->err);
}

}  // namespace

base::Result<std::map<std::string, std::string>> ParseSums(std::string_view text) {
  if (text.empty() || text.back() != '\n') return kErrSumsFormat;
  // Without its last newline the text ends on a real line, and the loop stops there. A lone
  // newline leaves one empty line, which is refused for want of a space.
  text.remove_suffix(1);
  std::map<std::string, std::string> sums;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return kErrSumsFormat;
    const std::string_view digest = line.substr(0, sp);
    const std::string_view rest = line.substr(sp + 1);
    // One mark follows the first space, a second space or an asterisk, as sha256sum writes for
    // text and binary. For a digest, two spaces and a.zip, rest is " a.zip" and the name "a.zip".
    // The empty test must come before rest[0] is read.
    if (rest.empty() || (rest[0] != '*' && rest[0] != ' ') || !IsSHA256Hex(digest)) return kErrSumsFormat;
    const std::string_view name = rest.substr(1);
    // The explicit length 2 keeps the NUL in the set, where a plain C string would end before it.
    // Refusing the carriage return also refuses files with CRLF line ends.
    if (name.empty() || name.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      return kErrSumsFormat;
    }
    // A second line for a name is an error even when its digest is the same.
    if (!sums.emplace(std::string(name), std::string(digest)).second) {
      return base::MakeError(base::Sprintf("%s listed twice", name));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return sums;
}

bool IsMachO(std::string_view body) {
  if (body.size() < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  // Put together with the first byte highest whatever the host, so a file's own byte order shows
  // in which of the paired constants it matches.
  const uint32_t magic = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  switch (magic) {
    case 0xfeedface:
    case 0xfeedfacf:
    case 0xcefaedfe:
    case 0xcffaedfe:
      return true;
    // Universal binaries share 0xcafebabe with Java class files, so the next four bytes decide.
    // They hold the number of architectures in the one and the class version, 45 or more, in the
    // other: 2 is accepted and 52 refused.
    case 0xcafebabe:
    case 0xcafebabf:
    case 0xbebafeca:
    case 0xbfbafeca: {
      if (body.size() < 8) return false;
      const bool big_endian = magic == 0xcafebabe || magic == 0xcafebabf;
      // The count follows the byte order of the magic: 00 00 00 02 after a big-endian one and 02
      // 00 00 00 after a little-endian one both give 2.
      const uint32_t n = big_endian ? (uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7])
                                    : (uint32_t(b[7]) << 24 | uint32_t(b[6]) << 16 | uint32_t(b[5]) << 8 | b[4]);
      return n >= 1 && n <= 19;
    }
    default:
      return false;
  }
}

base::Result<Verified> Verify(const Trust& keys, const Input& in) {
  VANTEL_TRY(in.entry.checkFields());
  VANTEL_TRY(in.entry.checkKeys());
  // The signed sums are searched by bare file name, so the directories in the entry's key are cut
  // off first.
  const std::string zip_name = ZipNameOf(in.entry.zip);
  if (!NamesZip(zip_name)) return Fail("entry.zip", "entry", base::Sprintf("%q does not name a .zip", in.entry.zip));
  return VerifyChain(keys, zip_name, in.sums, in.entry, in.sig, in.zip, "", false);
}

base::Result<Verified> VerifyKept(const Trust& keys, Evidence ev, const Receipt& r) {
  // This comparison shows only that the two records agree. The receipt's values then go into the
  // entry below, where the chain holds them against the signature, the sums and the manifest.
  if (r.component != ev.component || r.stamp != ev.stamp || r.zip != ev.zip_name || r.sha256 != ev.zip_sha256) {
    return Fail("receipt.json", "receipt", "the receipt and the kept evidence disagree");
  }
  // The receipt's name goes into the sums lookup as it is, without ZipNameOf, so it may hold no
  // slash.
  if (r.zip.find('/') != std::string::npos || !NamesZip(r.zip)) {
    return Fail("receipt.zip", "receipt", base::Sprintf("%q is not a .zip name", r.zip));
  }
  Entry entry;
  entry.name = r.name;
  entry.component = r.component;
  entry.version = r.version;
  entry.stamp = r.stamp;
  entry.api = r.api;
  entry.min_vantel = r.min_vantel;
  entry.min_ravudid = r.min_ravudid;
  entry.zip = r.zip;
  entry.sha256 = r.sha256;
  entry.sums = std::string(kSumsFile);
  entry.sig = std::string(kSigFile);
  entry.manifest = std::string(kManifestFile);
  if (base::Error err = entry.checkFields()) return AsReceiptError(err);
  // The image stays held until the chain has parsed it.
  const std::shared_ptr<const char> image = std::move(ev.zip_image);
  // Without an image the view has a null data(), by which VerifyChain knows to parse ev.zip
  // instead.
  const std::string_view image_bytes = image ? std::string_view(image.get(), ev.zip_image_size) : std::string_view();
  base::Result<Verified> v = VerifyChain(keys, r.zip, std::move(ev.sums), entry, std::move(ev.sig), std::move(ev.zip),
                                         std::move(ev.zip_read_digest), true, image_bytes);
  if (!v.ok()) return AsReceiptError(v.error());
  // This can be compared only after the chain has found the key that signed. dev is worked out
  // afresh against this build's release key, so a receipt written under a different release key
  // can be refused here.
  if (r.key_id != minisign::KeyIDHex(v->evidence.key_id) || r.dev != v->evidence.dev) {
    return Fail("receipt.json", "receipt", "the receipt's key differs from the signature's");
  }
  return v;
}

// Takes its package fields from the manifest and the evidence, which the chain has already matched
// with the entry. VerifyKept compares the component, stamp, zip name, digest, key id and dev flag
// again, so they must be stored here in the form it expects, the key id as KeyIDHex text.
Receipt Verified::MakeReceipt(std::string_view scope, std::string install_root, base::Time at,
                              const std::map<std::string, base::json::Value>& options) const {
  Receipt r;
  r.name = manifest.name;
  r.version = manifest.version;
  r.api = manifest.api;
  r.min_vantel = manifest.min_vantel;
  r.min_ravudid = manifest.min_ravudid;
  r.stamp = evidence.stamp;
  r.component = evidence.component;
  r.zip = evidence.zip_name;
  r.sha256 = evidence.zip_sha256;
  r.dev = evidence.dev;
  r.key_id = minisign::KeyIDHex(evidence.key_id);
  r.scope = std::string(scope);
  r.install_root = std::move(install_root);
  r.installed_at = at.UTC();
  r.options = options;
  return r;
}

}  // namespace vantel::extension
