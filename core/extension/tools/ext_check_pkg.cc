// ext-check's package commands: a package from a catalog into the user's
// registry, and the re-verification of what is there.
//
//   ext-check install [--ca-file F] [--trust PUB]... BASE CHANNEL NAME
//       List, Download, Verify, Lock, Place, SetCurrent (the last only when
//       another version is current); "installed NAME VERSION"
//   ext-check check [--channel C] [--trust PUB]... NAME
//       Installed.Check of the current version; "ok NAME VERSION"
//   ext-check checkfile [--channel C] [--trust PUB]... NAME REL
//       Installed.CheckFile; the file's absolute path
//   ext-check hold-lock [--channel C]
//       takes the writers' lock, prints "locked PATH" and holds it until
//       standard input ends
//
// The registry is $HOME/.vantel/extensions (the channel's folder); the keys
// trusted are the compiled-in release key and each --trust file's key.
#include "core/extension/tools/ext_check_pkg.h"

#include <unistd.h>

#include "base/context.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/flag.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "core/channel/channel.h"
#include "core/extension/catalog.h"
#include "core/extension/registry.h"
#include "core/extension/trust.h"
#include "core/extension/verify.h"

namespace vantel::extension::tool {

namespace {

void Print(std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); }

int Failed(const base::Error& err) {
  (void)base::WriteFull(STDERR_FILENO, err.Text() + "\n");
  return 1;
}

int Usage(std::string_view line) {
  (void)base::WriteFull(STDERR_FILENO, "usage: ext-check " + std::string(line) + "\n");
  return 2;
}

base::Result<std::string> RegistryRoot(std::string_view channel_text) {
  VANTEL_ASSIGN_OR_RETURN(channel::Channel ch, channel::Parse(channel_text));
  VANTEL_ASSIGN_OR_RETURN(std::string home, base::HomeDir());
  const channel::Names& names = channel::NamesOf(ch);
  return home + "/" + std::string(names.UserDir) + "/" + std::string(names.UserExtensions);
}

// The release key, then the key of each file (its last line that is not
// empty: a minisign .pub file or the bare key text).
base::Result<Trust> Keys(const std::vector<std::string>& files) {
  VANTEL_ASSIGN_OR_RETURN(Trust keys, ReleaseTrust());
  for (const std::string& f : files) {
    VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadFile(f));
    std::string line;
    for (const std::string& l : base::strings::Split(text, "\n")) {
      if (!base::strings::TrimSpace(l).empty()) line = l;
    }
    base::Result<minisign::PublicKey> key = minisign::ParsePublicKey(line);
    if (!key.ok()) return base::Errorf("%s: %w", f, key.error());
    keys.push_back(*key);
  }
  return keys;
}

struct Common {
  base::FlagSet fs;
  std::string* channel;
  std::vector<std::string> trust;
  explicit Common(const char* name) : fs(name) {
    channel = fs.String("channel", std::string(channel::kProductionText), "the registry's channel");
    fs.Func("trust", "a public key `file` to trust besides the release key", [this](std::string_view v) {
      trust.emplace_back(v);
      return base::Error();
    });
  }
};

base::Result<Installed> Current(const Common& c, const std::string& name) {
  VANTEL_ASSIGN_OR_RETURN(std::string root, RegistryRoot(*c.channel));
  return Registry::Account(root).Get(name);
}

}  // namespace

int InstallCmd(std::vector<std::string> args) {
  Common c("ext-check install");
  std::string* ca_file = c.fs.String("ca-file", "", "the roots to trust for the catalog");
  if (c.fs.Parse(std::move(args)) || c.fs.NArg() != 3) return Usage("install [--ca-file F] [--trust PUB]... BASE CHANNEL NAME");
  const std::string channel_text = c.fs.Arg(1);
  const std::string name = c.fs.Arg(2);
  base::Result<Trust> keys = Keys(c.trust);
  if (!keys.ok()) return Failed(keys.error());
  Catalog cat;
  cat.base = c.fs.Arg(0);
  cat.client.ca_file = *ca_file;
  const base::Context ctx = base::Background();

  base::Result<CatalogList> list = cat.List(ctx, channel_text);
  if (!list.ok()) return Failed(list.error());
  const Entry* entry = nullptr;
  for (const Entry& e : list->extensions) {
    if (e.name == name && entry == nullptr) entry = &e;
  }
  if (entry == nullptr) return Failed(base::MakeError("ext-check: no " + name + " in the " + channel_text + " list"));
  base::Result<Input> in = cat.Download(ctx, *entry);
  if (!in.ok()) return Failed(in.error());
  base::Result<Verified> v = Verify(*keys, *in);
  if (!v.ok()) return Failed(v.error());

  base::Result<std::string> root = RegistryRoot(channel_text);
  if (!root.ok()) return Failed(root.error());
  // The registry's parent is the caller's to make.
  if (base::Error err = base::EnsurePrivateDir(base::filepath::Dir(*root))) return Failed(err);
  const Registry reg = Registry::Account(*root);
  base::Result<base::FileLock> lock = reg.Lock();
  if (!lock.ok()) return Failed(lock.error());
  const Receipt receipt = v->MakeReceipt(kScopeAccount, "", base::Time::Now(), {});
  base::Result<Installed> placed = reg.Place(*v, receipt);
  if (!placed.ok()) return Failed(placed.error());
  base::Result<Installed> now = reg.Get(name);
  if (!now.ok() || now->version != placed->version) {
    if (base::Error err = reg.SetCurrent(name, placed->version)) return Failed(err);
  }
  if (base::Error err = lock->Unlock()) return Failed(err);
  Print("installed " + name + " " + placed->version + "\n");
  return 0;
}

int CheckCmd(std::vector<std::string> args) {
  Common c("ext-check check");
  if (c.fs.Parse(std::move(args)) || c.fs.NArg() != 1) return Usage("check [--channel C] [--trust PUB]... NAME");
  base::Result<Trust> keys = Keys(c.trust);
  if (!keys.ok()) return Failed(keys.error());
  base::Result<Installed> in = Current(c, c.fs.Arg(0));
  if (!in.ok()) return Failed(in.error());
  base::Result<Verified> v = in->Check(*keys);
  if (!v.ok()) return Failed(v.error());
  Print("ok " + in->name + " " + in->version + "\n");
  return 0;
}

int CheckFileCmd(std::vector<std::string> args) {
  Common c("ext-check checkfile");
  if (c.fs.Parse(std::move(args)) || c.fs.NArg() != 2) {
    return Usage("checkfile [--channel C] [--trust PUB]... NAME REL");
  }
  base::Result<Trust> keys = Keys(c.trust);
  if (!keys.ok()) return Failed(keys.error());
  base::Result<Installed> in = Current(c, c.fs.Arg(0));
  if (!in.ok()) return Failed(in.error());
  base::Result<std::string> path = in->CheckFile(*keys, c.fs.Arg(1));
  if (!path.ok()) return Failed(path.error());
  Print(*path + "\n");
  return 0;
}

int HoldLockCmd(std::vector<std::string> args) {
  Common c("ext-check hold-lock");
  if (c.fs.Parse(std::move(args)) || c.fs.NArg() != 0) return Usage("hold-lock [--channel C]");
  base::Result<std::string> root = RegistryRoot(*c.channel);
  if (!root.ok()) return Failed(root.error());
  if (base::Error err = base::EnsurePrivateDir(base::filepath::Dir(*root))) return Failed(err);
  base::Result<base::FileLock> lock = Registry::Account(*root).Lock();
  if (!lock.ok()) return Failed(lock.error());
  Print("locked " + lock->path() + "\n");
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}

}  // namespace vantel::extension::tool
