#include "base/error.h"

namespace vantel::base {

namespace {
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}
const std::vector<Error>& NoCauses() {
  static const std::vector<Error> none;
  return none;
}
}  // namespace

Error Error::New(std::string text) { return Wrap(std::move(text), {}); }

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

}  // namespace vantel::base
