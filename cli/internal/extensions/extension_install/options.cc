// An extension's own options: parsed from the words after its name with the
// classic flag rules, kept in its receipt and carried to its next versions.
#include <memory>

#include "base/flag.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/extensions/extension_install/install_internal.h"

namespace vantel::extension_install {

namespace {

// The program's own flags and the help words: no option may shadow them.
constexpr std::string_view kRefusedOptionNames[] = {"override", "keep", "allow-downgrade", "purge", "h", "help"};

// Attaches the extension's name and options as an OptionError, so a caller can tell wrong words
// from other failures and still print the text.
base::Error OptionFail(const extension::Manifest& m, const base::Error& cause) {
  return base::Error::Make(OptionError{m.name, m.options},
                           base::Sprintf("%s: %v (its options: %s)", m.name, cause, OptionList(m.options)), {cause});
}

// A value that is neither a bool nor a string matches no type, so MergeOptions drops it.
bool SameType(const base::json::Value& v, const std::string& type) {
  return (v.is_bool() && type == "bool") || (v.is_string() && type == "string");
}

}  // namespace

std::string OptionList(const std::vector<extension::Option>& options) {
  if (options.empty()) return "none";
  std::vector<std::string> parts;
  for (const extension::Option& o : options) parts.push_back(o.type == "bool" ? "--" + o.name : "--" + o.name + " <value>");
  return base::strings::Join(parts, ", ");
}

// Returns only the options the words set, not the defaults. There are two kinds of failure: a
// manifest that declares a reserved name is refused with kErrRefused before any word is read,
// while wrong words give an OptionError.
base::Result<OptionValues> ParseOptions(const std::vector<std::string>& words, const extension::Manifest& manifest,
                                        std::string_view client) {
  for (const extension::Option& o : manifest.options) {
    for (std::string_view refused : kRefusedOptionNames) {
      if (o.name == refused) {
        return base::Errorf("%w: %s %s declares the option --%s, which is %s's own flag", kErrRefused,
                            manifest.name, manifest.version, o.name, client);
      }
    }
  }
  base::FlagSet fs("extension " + manifest.name);
  fs.DiscardOutput();
  fs.SetUsage([] {});
  // Parse writes through these pointers, so they are read only after it has succeeded.
  std::map<std::string, bool*> bools;
  std::map<std::string, std::string*> texts;
  for (const extension::Option& o : manifest.options) {
    if (o.type == "bool") {
      bools[o.name] = fs.Bool(o.name, false, o.help);
    } else {
      texts[o.name] = fs.String(o.name, "", o.help);
    }
  }
  if (base::Error err = fs.Parse(words)) return OptionFail(manifest, err);
  // Parsing stops at the first word that is not a flag, so "--fast extra" leaves one argument
  // over, and that is an error here.
  if (fs.NArg() > 0) {
    return OptionFail(manifest, base::MakeError("unexpected argument(s): " + base::strings::Join(fs.Args(), " ")));
  }
  OptionValues values;
  // Visit passes only over flags that were set. That keeps --fast=false, recorded as false, apart
  // from an option that was not mentioned.
  fs.Visit([&](const base::Flag& f) {
    if (auto b = bools.find(f.name); b != bools.end()) {
      values[f.name] = base::json::Value(*b->second);
    } else if (auto t = texts.find(f.name); t != texts.end()) {
      values[f.name] = base::json::Value(*t->second);
    }
  });
  return values;
}

// Starts from the kept values that still fit the manifest and lays the given ones over them. With
// fast=true and old=x kept, fast=false given and only "fast" declared, the result is fast=false
// and a warning about --old.
OptionValues MergeOptions(const Installer& in, const OptionValues& kept, const OptionValues& given,
                          const extension::Manifest& manifest) {
  OptionValues out;
  for (const auto& [name, value] : kept) {  // a std::map: byte order
    const extension::Option* declared = nullptr;
    for (const extension::Option& o : manifest.options) {
      if (o.name == name) declared = &o;
    }
    // A kept value whose option has changed its type is dropped like one whose option is gone.
    if (declared != nullptr && SameType(value, declared->type)) {
      out[name] = value;
    } else if (in.err_out != nullptr) {
      (void)in.err_out->Write(base::Sprintf("! %s %s no longer declares --%s; the kept value is dropped\n",
                                            manifest.name, manifest.version, name));
    }
  }
  // Needs no check against the manifest, provided given comes from ParseOptions, which accepts
  // declared options only.
  for (const auto& [name, value] : given) out[name] = value;
  return out;
}

}  // namespace vantel::extension_install
