// Context nodes: each cancellable context is a node that knows its parent
// (strongly) and its children (weakly, so a context dropped without cancel is
// not kept alive by its parent). Cancelling closes Done, records the error and
// cause, stops the deadline timer and cancels the children. No thread ever
// holds two nodes' mutexes at once.
#include "base/context.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/timer.h"

namespace vantel::base {

const Error& kCanceled = Sentinel("context canceled");
const Error& kDeadlineExceeded = Sentinel("context deadline exceeded");

namespace detail {

struct ContextNode : std::enable_shared_from_this<ContextNode> {
  explicit ContextNode(std::shared_ptr<ContextNode> p) : parent(std::move(p)) {}

  ~ContextNode() {
    if (parent) parent->RemoveChild(this);
  }

  static Context Wrap(std::shared_ptr<ContextNode> n) { return Context(std::move(n)); }
  static const std::shared_ptr<ContextNode>& Of(const Context& c) { return c.node_; }

  // Links child under this node, or cancels it at once when this is done.
  void AddChild(const std::shared_ptr<ContextNode>& child) {
    Error e, c;
    {
      std::lock_guard lk(mu);
      if (!err) {
        children.emplace(child.get(), child);
        return;
      }
      e = err;
      c = cause;
    }
    child->Cancel(e, c, false);
  }

  void RemoveChild(const ContextNode* child) {
    std::lock_guard lk(mu);
    children.erase(child);
  }

  void Cancel(const Error& e, const Error& why, bool detach) {
    std::vector<std::shared_ptr<ContextNode>> kids;
    std::vector<std::shared_ptr<AfterEntry>> afters;
    Error c;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = e;
      cause = why ? why : e;
      c = cause;
      done.Close();
      for (auto& [ptr, weak] : children) {
        if (auto k = weak.lock()) kids.push_back(std::move(k));
      }
      children.clear();
      for (auto& [id, entry] : after) afters.push_back(std::move(entry));
      after.clear();
      timer.Stop();
    }
    for (auto& a : afters) a->Run();
    for (auto& k : kids) k->Cancel(e, c, false);
    if (detach && parent) parent->RemoveChild(this);
  }

  // One registered after-function; it runs at most once, whoever gets to
  // it first (the cancel, or the stop that keeps it from running).
  struct AfterEntry {
    explicit AfterEntry(std::function<void()> f) : fn(std::move(f)) {}
    bool Claim() { return !claimed.exchange(true); }
    void Run() {
      if (Claim()) fn();
    }
    std::atomic<bool> claimed{false};
    std::function<void()> fn;
  };

  // Registers fn; false (fn not kept) when the node is already done.
  bool AddAfter(std::uint64_t id, const std::shared_ptr<AfterEntry>& entry) {
    std::lock_guard lk(mu);
    if (err) return false;
    after.emplace(id, entry);
    return true;
  }
  void RemoveAfter(std::uint64_t id) {
    std::lock_guard lk(mu);
    after.erase(id);
  }

  const std::shared_ptr<ContextNode> parent;
  std::optional<Time> deadline;
  const Chan<std::monostate> done{0};
  std::mutex mu;
  Error err;
  Error cause;
  std::unordered_map<const ContextNode*, std::weak_ptr<ContextNode>> children;
  std::unordered_map<std::uint64_t, std::shared_ptr<AfterEntry>> after;
  std::uint64_t next_after = 0;  // guarded by mu
  FuncTimer timer;
};

}  // namespace detail

using detail::ContextNode;

Chan<std::monostate> Context::Done() const {
  return node_ ? node_->done : Chan<std::monostate>::Nil();
}

Error Context::Err() const {
  if (!node_) return Error();
  std::lock_guard lk(node_->mu);
  return node_->err;
}

std::optional<Time> Context::Deadline() const {
  return node_ ? node_->deadline : std::nullopt;
}

Error Cause(const Context& ctx) {
  if (!ctx.node_) return Error();
  std::lock_guard lk(ctx.node_->mu);
  return ctx.node_->cause;
}

Context Background() { return Context(); }

StopFunc AfterFunc(const Context& ctx, std::function<void()> fn) {
  const std::shared_ptr<ContextNode>& node = ContextNode::Of(ctx);
  auto entry = std::make_shared<ContextNode::AfterEntry>(std::move(fn));
  if (!node) return [entry] { return entry->Claim(); };  // never done: it never runs
  std::uint64_t id;
  {
    std::lock_guard lk(node->mu);
    id = node->next_after++;
  }
  if (!node->AddAfter(id, entry)) {
    entry->Run();
    return [] { return false; };
  }
  return [weak = std::weak_ptr<ContextNode>(node), entry, id] {
    if (!entry->Claim()) return false;
    if (auto n = weak.lock()) n->RemoveAfter(id);
    return true;
  };
}

namespace {

std::shared_ptr<ContextNode> NewChild(const Context& parent) {
  const auto& p = ContextNode::Of(parent);
  auto node = std::make_shared<ContextNode>(p);
  node->deadline = parent.Deadline();
  if (p) p->AddChild(node);
  return node;
}

CancelFunc CancelWith(const std::shared_ptr<ContextNode>& node, Error err) {
  return [weak = std::weak_ptr<ContextNode>(node), err] {
    if (auto n = weak.lock()) n->Cancel(err, Error(), true);
  };
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto node = NewChild(parent);
  return {ContextNode::Wrap(node), CancelWith(node, kCanceled)};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto node = NewChild(parent);
  CancelCauseFunc cancel = [weak = std::weak_ptr<ContextNode>(node)](Error cause) {
    if (auto n = weak.lock()) n->Cancel(kCanceled, cause, true);
  };
  return {ContextNode::Wrap(node), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Time deadline, Clock& clock) {
  if (auto cur = parent.Deadline(); cur && cur->Before(deadline)) {
    return WithCancel(parent);  // the parent is done first anyway
  }
  const auto& p = ContextNode::Of(parent);
  auto node = std::make_shared<ContextNode>(p);
  node->deadline = deadline;
  if (p) p->AddChild(node);
  Duration left = deadline.Sub(clock.Now());
  if (left <= Duration::zero()) {
    node->Cancel(kDeadlineExceeded, Error(), true);
  } else {
    std::lock_guard lk(node->mu);
    if (!node->err) {
      node->timer = AfterFunc(
          left,
          [weak = std::weak_ptr<ContextNode>(node)] {
            if (auto n = weak.lock()) n->Cancel(kDeadlineExceeded, Error(), true);
          },
          clock);
    }
  }
  return {ContextNode::Wrap(node), CancelWith(node, kCanceled)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout, Clock& clock) {
  return WithDeadline(parent, clock.Now().Add(timeout), clock);
}

}  // namespace vantel::base
