#include "base/error.h"

namespace vantel::base {

namespace {
// The text and causes of success. Never destroyed, like the sentinels: any
// thread may ask a success for its text while the exit handlers run.
const std::string& EmptyText() {
  static const std::string* empty = new std::string;
  return *empty;
}
const std::vector<Error>& NoCauses() {
  static const std::vector<Error>* none = new std::vector<Error>;
  return *none;
}
}  // namespace

Error Error::New(std::string text) { return Wrap(std::move(text), {}); }

// Deliberately never freed: the global reference keeps it reachable, so the
// leak checker does not count it, and no exit handler can destroy it.
const Error& Sentinel(std::string text) { return *new Error(Error::New(std::move(text))); }
const Error& Sentinel(Error err) { return *new Error(std::move(err)); }

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  auto n = std::make_shared<detail::ErrorNode>();
  n->text = std::move(text);
  for (auto& c : causes) {
    if (c) n->causes.push_back(std::move(c));
  }
  return Error(std::move(n));
}

const std::string& Error::Text() const { return node_ ? node_->text : EmptyText(); }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes : NoCauses(); }

Error Error::Unwrap() const {
  if (!node_ || node_->causes.empty()) return Error();
  return node_->causes.front();
}

bool IsImpl(const Error& err, const Error& target) {
  if (err.ok()) return target.ok();
  if (err.node_ == target.node_) return true;
  if (err.node_->is && err.node_->is(target)) return true;
  for (const Error& c : err.node_->causes) {
    if (IsImpl(c, target)) return true;
  }
  return false;
}

bool Is(const Error& err, const Error& target) { return IsImpl(err, target); }

Error Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return e.ok(); });
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Error::Wrap(std::move(text), std::move(errs));
}

}  // namespace vantel::base
