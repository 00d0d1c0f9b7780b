// The composer of an attach in trell mode: a trell layer stacked over the
// session's block, running the program's own `ctl compose` in it, focused
// again while it is open and forgotten when it closes or cannot be focused.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::app::host_terminal {

class ComposerLayer {
 public:
  // self: the program's own executable, run in the layer.
  ComposerLayer(std::shared_ptr<trell_client::Client> client, std::string session, std::string block,
                std::string self);

  // Focuses the open layer, else opens one; the error says why trell
  // refused (the caller then opens the composer in the terminal).
  base::Error Open();
  // Focuses the recorded layer; forgets it when that fails.
  bool FocusRecorded();
  // Forgets the recorded layer when id names it.
  bool Forget(const std::string& id);
  // The recorded layer id; empty when none.
  std::string ID() const;
  // Forgets and closes the recorded layer.
  void Close();
  // The layer reported closed (an empty id: the recorded one): focus goes
  // back to the session's block; a layer no longer recorded changes nothing.
  void Closed(const std::string& id);

 private:
  base::Result<std::string> call(const std::string& method, const std::string& arg);

  std::shared_ptr<trell_client::Client> client_;
  const std::string session_, block_, self_;
  mutable std::mutex mu_;  // never held across a trell call
  std::string layer_id_, layer_block_;
};

}  // namespace vantel::app::host_terminal
