// Update: installed extensions brought to the list's versions (never down),
// and installs of the version-1 scheme, which kept no registry, adopted from
// their receipt (.vantel-stamp in the install root).
#include <algorithm>
#include <regex>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/extensions/extension_install/install_internal.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/semver/semver.h"

namespace vantel::extension_install {

namespace fp = base::filepath;

namespace {

struct V1Extension {
  std::string version;
};
VANTEL_JSON(V1Extension, (version, "version"))

struct V1Receipt {
  std::map<std::string, V1Extension> extensions;
};
VANTEL_JSON(V1Receipt, (extensions, "extensions"))

base::Result<std::optional<LegacyReceipt>> ReadVersion1Receipt(const std::string& root, const std::string& name) {
  const std::string path = fp::Join(root, ".vantel-stamp");
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::kNotExist)) return std::optional<LegacyReceipt>();
    return text.error();
  }
  V1Receipt doc;
  if (base::Error err = base::json::Unmarshal(*text, doc)) return base::Errorf("%s: %w", path, err);
  auto it = doc.extensions.find(name);
  if (it == doc.extensions.end()) return std::optional<LegacyReceipt>();
  static const std::regex re("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$");
  if (!std::regex_match(it->second.version, re)) {
    return base::Errorf("%s: %s's version %q is not a version", path, name, it->second.version);
  }
  return std::optional<LegacyReceipt>(LegacyReceipt{path, it->second.version});
}

struct Adopted {
  bool adopted = false;
  base::Error err;
};

Adopted Adopt(const Installer& in, const base::Context& ctx, const extension::Entry& entry, InstallRequest request) {
  base::Result<Plan> plan = Fetch(in, ctx, entry);
  if (!plan.ok()) return {false, plan.error()};
  const extension::InstallRoot& ir = plan->v.manifest.install_root;
  if (!ir.IsSet()) return {};
  base::Result<std::string> root = ir.Resolve([&in](std::string_view n) { return Getenv(in, n); }, in.home);
  if (!root.ok()) return {false, root.error()};
  base::Result<std::optional<LegacyReceipt>> legacy = ReadVersion1Receipt(*root, entry.name);
  if (!legacy.ok()) return {false, legacy.error()};
  if (!*legacy) return {};
  Line(in.out, glyph::Now().Step,
       base::Sprintf("%s %s is installed by the version 1 receipt %s; adopting it", entry.name, (*legacy)->version,
                     (*legacy)->path));
  plan->legacy = **legacy;
  request.name = entry.name;
  return {true, Apply(in, ctx, std::move(*plan), request)};
}

const extension::Entry* FindEntry(const extension::CatalogList& list, std::string_view name) {
  for (const extension::Entry& e : list.extensions) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

base::Error UpdateOne(const Installer& in, const base::Context& ctx, const std::vector<extension::Installed>& installed,
                      const std::string& name, const extension::CatalogList& list, InstallRequest request) {
  const extension::Entry* entry = FindEntry(list, name);
  auto inst = std::find_if(installed.begin(), installed.end(), [&](const extension::Installed& i) { return i.name == name; });
  if (inst == installed.end()) {
    if (entry != nullptr) {
      Adopted a = Adopt(in, ctx, *entry, request);
      if (a.adopted || a.err) return a.err;
    }
    return base::Errorf("%w: %s; run %s extension install %s", kErrNotInstalled, name, in.names.Client, name);
  }
  if (entry == nullptr) return base::Errorf("%w: %s is not in the %s list", kErrNotInCatalog, name, in.channel);
  if (!semver::Newer(entry->version, inst->version)) {
    Line(in.out, glyph::Now().OK, base::Sprintf("%s %s is current", name, inst->version));
    return {};
  }
  VANTEL_ASSIGN_OR_RETURN(Plan plan, Fetch(in, ctx, *entry));
  request.name = name;
  return Apply(in, ctx, std::move(plan), request);
}

Adopted AdoptAll(const Installer& in, const base::Context& ctx, const extension::CatalogList& list,
                 const InstallRequest& request) {
  Adopted all;
  std::vector<base::Error> errs;
  for (const extension::Entry& e : list.extensions) {
    Adopted a = Adopt(in, ctx, e, request);
    if (a.adopted) {
      all.adopted = true;
      if (a.err) errs.push_back(a.err);
    } else if (a.err) {
      Line(in.err_out, glyph::Now().Warn, base::Sprintf("%s: not looked for: %v", e.name, a.err));
    }
  }
  all.err = base::Join(std::move(errs));
  return all;
}

}  // namespace

base::Error Installer::Update(const base::Context& ctx, const std::vector<std::string>& names,
                              InstallRequest request) const {
  VANTEL_ASSIGN_OR_RETURN(std::vector<extension::Installed> installed, registry.List());
  VANTEL_ASSIGN_OR_RETURN(extension::CatalogList list, catalog.List(ctx, channel));
  std::vector<std::string> targets = names;
  if (targets.empty()) {
    for (const extension::Installed& i : installed) targets.push_back(i.name);
    std::sort(targets.begin(), targets.end());
  }
  std::vector<base::Error> errs;
  for (const std::string& t : targets) {
    if (base::Error err = UpdateOne(*this, ctx, installed, t, list, request)) errs.push_back(err);
  }
  if (names.empty() && installed.empty()) {
    Adopted a = AdoptAll(*this, ctx, list, request);
    if (a.adopted || a.err) return a.err;
    Line(out, glyph::Now().OK, "no extension is installed");
  }
  return base::Join(std::move(errs));
}

}  // namespace vantel::extension_install
