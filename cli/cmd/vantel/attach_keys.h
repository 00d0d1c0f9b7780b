// The attached session: the key loop: key filter state, nesting as the keys see it, the held-chord generation queue, Ctrl+C forms.
#pragma once

namespace vantel::cmd {

struct AttachSession;

// The fields of AttachSession this part owns.
struct KeyFields {};

}  // namespace vantel::cmd
