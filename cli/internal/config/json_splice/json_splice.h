// Layout-preserving edits of JSON text: where the members of an object or
// the elements of a list lie, the file's indentation step, one member or
// element inserted or cut, and an edit run on LF text for a file written
// with CR LF line ends. JSON is decoded only to find where a value ends and
// to read member names; the document is never written anew.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::json_splice {

// "unexpected JSON shape": the text at a position is not the object or list
// expected there, or not laid out as members or elements.
extern const base::Error& kErrShape;

// Where one member or element lies, as byte offsets.
struct Span {
  std::string key;            // the member's decoded name; empty for an element
  std::size_t start = 0;      // where the key (or the element) begins
  std::size_t end = 0;        // just past the value, white space after it excluded
  std::size_t val_start = 0;  // where the value begins (start for an element)
};

// The spans of an object's members or a list's elements and the position of
// its closing bracket.
struct Container {
  std::vector<Span> spans;
  std::size_t close = 0;
};

// Just past the JSON value that starts at pos (white space after it may be
// included; callers step back over it).
base::Result<std::size_t> RawValueEnd(std::string_view text, std::size_t pos);
// The members of the object whose opening brace is at pos.
base::Result<Container> Members(std::string_view text, std::size_t pos);
// The elements of the list whose opening bracket is at pos.
base::Result<Container> Elements(std::string_view text, std::size_t pos);

// The run of spaces and tabs that begins the line holding pos, never past pos.
std::string LineIndent(std::string_view text, std::size_t pos);
// The text's indentation step: the indentation of the top object's first
// key when that sits on a line of its own, else two spaces.
std::string IndentUnit(std::string_view text);
// The line prefix for a value inserted into a container: its first member's
// indentation, or for an empty one its closing bracket's and one unit.
std::string MemberIndent(std::string_view text, const std::vector<Span>& spans, std::size_t close,
                         std::string_view unit);

// The text with insertion after the container's last member, on a new line
// at its indentation; into an empty container, on a line of its own between
// the brackets.
std::string SpliceInsert(std::string_view text, const std::vector<Span>& spans, std::size_t close,
                         std::string_view unit, std::string_view insertion);
// The text without the member at index, with the comma that joined it; the
// only member leaves the brackets adjacent.
std::string SpliceCut(std::string_view text, const std::vector<Span>& spans, std::size_t index, std::size_t open,
                      std::size_t close);

// Runs edit on the text with LF line ends when every line of it ends in CR
// LF, and gives the result CR LF ends again; otherwise on the text as it is.
using Edit = std::function<base::Result<std::string>(std::string_view)>;
base::Result<std::string> WithLF(std::string_view text, const Edit& edit);

}  // namespace vantel::json_splice
