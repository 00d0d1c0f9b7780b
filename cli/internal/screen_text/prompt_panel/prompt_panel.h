// The question panel an attach draws on the bottom rows: a rounded amber box
// with a bold title in its top border, optional body lines, rows of answer
// cells and a key hint in its bottom border; or, when the model carries a
// mode band, that one-row band instead. Pure: a Model in, positioned bytes
// out. Text given to the panel is expected to be free of escape sequences
// (callers clean what came from outside).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vantel::prompt_panel {

// A one-row band (the view-mode band, say) the panel can stand for.
class Band {
 public:
  virtual ~Band() = default;
  // Exactly `width` cells, without positioning.
  virtual std::string Render(int width) const = 0;
};

struct Option {
  std::string Key;    // shown before the label, usually one key letter
  std::string Label;  // "accept"
};

struct Model {
  std::string Title;       // bold in the top border, clipped to the room left
  std::string Spinner;     // gold before the title; empty: none
  std::string Right;       // right end of the top border ("accepts in 5s")
  std::string ShortRight;  // used when Right would clip the title
  bool RightDim = false;   // Right in dim instead of gold
  std::vector<std::string> Body;  // lines between the borders; wider ones are left out
  std::vector<Option> Options;
  int Selected = -1;  // highlighted answer; out of range: none
  std::string Hint;       // key hint at the right of the bottom border
  std::string ShortHint;  // when Hint does not fit; also the one-line form's hint
  int Width = 0;          // terminal columns the panel spans
  int Bottom = 0;         // terminal row (1-based) of the panel's last row
  std::shared_ptr<const Band> band;  // set: the panel is this one-row band
};

// Rows the bordered panel (or the band) needs; 0 when it cannot be drawn
// (narrower than 20, or no row would stay above it).
int Reserved(const Model& m);

// Rows the panel takes in any form: Reserved, else 1 for the one-line form
// when Bottom and Width are positive, else 0.
int Rows(const Model& m);

// The bordered panel (or the band); empty when Reserved is 0.
std::string Render(const Model& m);

// The one-line form on row Bottom (or the band).
std::string Fallback(const Model& m);

// Render when the panel fits, else Fallback.
std::string Paint(const Model& m);

}  // namespace vantel::prompt_panel
