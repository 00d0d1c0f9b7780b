#include "base/tabwriter.h"

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace vantel::base {
namespace {

std::size_t CheckedSize(int v, const char* what) {
  if (v < 0) {
    std::fprintf(stderr, "tabwriter: negative %s\n", what);
    std::abort();
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

TabWriter::TabWriter(std::string* out, int minwidth, int tabwidth, int padding, char padchar, unsigned flags)
    : out_string_(out),
      minwidth_(CheckedSize(minwidth, "minwidth")),
      tabwidth_(CheckedSize(tabwidth, "tabwidth")),
      padding_(CheckedSize(padding, "padding")),
      padchar_(padchar),
      // Tab padding only works from the left edge of a cell.
      flags_(padchar == '\t' ? flags & ~kAlignRight : flags) {
  Reset();
}

TabWriter::TabWriter(Writer* out, int minwidth, int tabwidth, int padding, char padchar, unsigned flags)
    : TabWriter(static_cast<std::string*>(nullptr), minwidth, tabwidth, padding, padchar, flags) {
  out_writer_ = out;
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  end_char_ = 0;
  lines_.clear();
  widths_.clear();
  AddLine();
}

void TabWriter::AddLine() { lines_.emplace_back(); }

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += utf8::RuneCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

void TabWriter::StartEscape(char ch) {
  switch (ch) {
    case kEscape:
      end_char_ = kEscape;
      break;
    case '<':
      end_char_ = '>';
      break;
    case '&':
      end_char_ = ';';
      break;
    default:
      break;
  }
}

// An escaped segment counts its runes (without the two kEscape bytes when
// they are kept); a tag counts nothing and an entity one.
void TabWriter::EndEscape() {
  switch (end_char_) {
    case kEscape:
      UpdateWidth();
      if ((flags_ & kStripEscape) == 0) cell_.width -= 2;
      break;
    case '>':
      break;
    case ';':
      ++cell_.width;
      break;
    default:
      break;
  }
  pos_ = buf_.size();
  end_char_ = 0;
}

std::size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  std::vector<Cell>& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs) {
  if (padchar_ == '\t' || use_tabs) {
    if (tabwidth_ == 0) return;  // tabs without width cannot pad
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    if (cellw < textw) return;
    std::size_t n = cellw - textw;
    pending_.append((n + tabwidth_ - 1) / tabwidth_, '\t');
    return;
  }
  if (cellw > textw) pending_.append(cellw - textw, padchar_);
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    // Leading empty cells are indentation.
    bool use_tabs = (flags_ & kTabIndent) != 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (j > 0 && (flags_ & kDebug) != 0) pending_ += '|';
      if (c.size == 0) {
        if (j < widths_.size()) WritePadding(c.width, widths_[j], use_tabs);
        continue;
      }
      use_tabs = false;
      if ((flags_ & kAlignRight) == 0) {
        pending_.append(buf_, pos, c.size);
        pos += c.size;
        if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
      } else {
        if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
        pending_.append(buf_, pos, c.size);
        pos += c.size;
      }
    }
    if (i + 1 == lines_.size()) {
      // The unfinished last line: no newline yet.
      pending_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      pending_ += '\n';
    }
  }
  return pos;
}

// Formats lines [line0, line1) whose text starts at buf_[pos], knowing the
// widths of the columns left of widths_.size(); returns where line1 starts.
std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t cur = line0; cur < line1; ++cur) {
    // The last cell of a line is not in a column, hence the + 1.
    if (column + 1 >= lines_[cur].size()) continue;

    // A block of this column starts here: print the lines before it.
    pos = WriteLines(pos, line0, cur);
    line0 = cur;

    std::size_t width = minwidth_;
    bool discardable = true;  // only empty cells ended by '\v'
    for (; cur < line1; ++cur) {
      const std::vector<Cell>& line = lines_[cur];
      if (column + 1 >= line.size()) break;
      const Cell& c = line[column];
      if (c.width + padding_ > width) width = c.width + padding_;
      if (c.width > 0 || c.htab) discardable = false;
    }
    if (discardable && (flags_ & kDiscardEmptyColumns) != 0) width = 0;

    // The block's columns to the right are formatted within it.
    widths_.push_back(width);
    pos = Format(pos, line0, cur);
    widths_.pop_back();
    // Line `cur` has no cell in this column, so the loop may step past it.
    line0 = cur;
  }
  return WriteLines(pos, line0, line1);
}

Error TabWriter::Deliver() {
  if (pending_.empty()) return {};
  if (out_string_ != nullptr) {
    out_string_->append(pending_);
    pending_.clear();
    return {};
  }
  std::string data;
  data.swap(pending_);
  if (out_writer_ == nullptr) return {};
  return out_writer_->Write(data);
}

Error TabWriter::FlushBuffered() {
  if (cell_.size > 0) {
    if (end_char_ != 0) EndEscape();  // an unfinished escape ends here
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
  Reset();
  return Deliver();
}

Error TabWriter::Flush() { return FlushBuffered(); }

Error TabWriter::Write(std::string_view text) {
  std::size_t n = 0;  // text before n is already in buf_
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (end_char_ == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i + 1;
          std::size_t ncells = TerminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            AddLine();
            // A line of one cell has no columns, so nothing after it can
            // change how the lines before it look: flush them now.
            if (ch == '\f' || ncells == 1) {
              VANTEL_TRY(FlushBuffered());
              if (ch == '\f' && (flags_ & kDebug) != 0) {
                pending_ += "---\n";
                VANTEL_TRY(Deliver());
              }
            }
          }
          break;
        }
        case kEscape:
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i;
          if ((flags_ & kStripEscape) != 0) ++n;
          StartEscape(kEscape);
          break;
        case '<':
        case '&':
          if ((flags_ & kFilterHTML) != 0) {
            Append(text.substr(n, i - n));
            UpdateWidth();
            n = i;
            StartEscape(ch);
          }
          break;
        default:
          break;
      }
    } else if (ch == end_char_) {
      std::size_t j = i + 1;
      if (ch == kEscape && (flags_ & kStripEscape) != 0) j = i;
      Append(text.substr(n, j - n));
      n = i + 1;
      EndEscape();
    }
  }
  Append(text.substr(n));
  return {};
}

std::string FormatColumns(const std::vector<std::vector<std::string>>& rows, int padding) {
  std::string out;
  TabWriter tw(&out, 0, 8, padding, ' ', 0);
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += '\t';
      text += row[i];
    }
    text += '\n';
  }
  (void)tw.Write(text);
  (void)tw.Flush();
  return out;
}

}  // namespace vantel::base
