// The parsed actions of the emulator: one public method of Terminal per
// action, one optional middleware hook of the same name (the hook of
// ShellIntegrationMark is SemanticPromptMark). VANTEL_TERM_ACTIONS lists them
// in hook order as X(hook, action, (argument types), (parameters), (arguments)).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless-term/cell.h"
#include "headless-term/color.h"
#include "headless-term/providers.h"

namespace vantel::term {

// The character set held by one of the four slots G0-G3.
enum Charset : int { kCharsetASCII = 0, kCharsetDECSpecial = 1 };

// DECSCUSR shapes.
using CursorStyle = int;
// The numbers run one below the DECSCUSR parameters, in which 1 is the blinking block and 6 the
// steady bar: parameter 4, a steady underline, is 3 here. Parameter 0 also means the blinking
// block there, so subtracting one without a special case would turn it into -1, which is no style
// in this list.
inline constexpr CursorStyle kCursorBlinkingBlock = 0;
inline constexpr CursorStyle kCursorSteadyBlock = 1;
// The styles come in pairs, blinking on the even value and steady on the odd one. Halving a value
// therefore gives the shape: 2 / 2 and 3 / 2 are both 1, the underline. A renumbering has to keep
// this order if any code relies on the parity.
inline constexpr CursorStyle kCursorBlinkingUnderline = 2;
inline constexpr CursorStyle kCursorSteadyUnderline = 3;
inline constexpr CursorStyle kCursorBlinkingBar = 4;
// The highest style. CursorStyle is a plain alias of int, so the compiler accepts any integer
// where a style is expected; the range 0 to 5 is a convention between whoever passes a style and
// whoever reads it.
inline constexpr CursorStyle kCursorSteadyBar = 5;

// A direct colour without alpha. A default one is black and not "no colour", so a colour that may
// be missing has to be wrapped in std::optional, as AttributeRequest does.
struct RGB8 {
  // Each channel holds 0 to 255. Assigning a wider integer keeps its low eight bits, so 256 would
  // become 0 and 300 would become 44; larger values need clamping or scaling before they are
  // stored.
  std::uint8_t R = 0, G = 0, B = 0;
  // Compares channel by channel, and in C++20 also supplies !=. The comparison of AttributeRequest
  // depends on it, since comparing two optionals that both hold a colour compares the colours
  // themselves.
  bool operator==(const RGB8&) const = default;
};

// One character-attribute request: an attribute code (0 reset, 1-13 set a
// flag or an underline style, 14-21 clear flags, 22 foreground, 23
// background, 24 underline colour) and at most one colour.
struct AttributeRequest {
  // Zero is the reset code, so a default-constructed request is a full reset rather than a request
  // that does nothing. Set the code explicitly before passing a request on.
  int Code = 0;
  // An optional, because 0 is a value of its own and must stay distinct from "not given". At most
  // one of this field and the two below is engaged; the struct does not enforce that, so the code
  // that fills in a request has to keep it.
  std::optional<int> Named;
  // When engaged with {0, 0, 0} this asks for black; when empty it says nothing about the colour.
  // Test has_value() and not the channels.
  std::optional<RGB8> RGB;
  // Kept apart from Named even where the numbers agree, so a reader has to check which field is
  // engaged before using the number.
  std::optional<int> Index;
  // Memberwise, with empty optionals equal only to empty ones. Two requests with code 22, one with
  // Named = 1 and the other with Index = 1, are unequal although both carry the number 1.
  bool operator==(const AttributeRequest&) const = default;
};

// Parameter groups of a sixel string: each parameter with its sub-parameters.
using ParamGroups = std::vector<std::vector<std::uint16_t>>;

// The inner parentheses keep commas inside one macro argument: Goto passes (int row, int col) as a
// single parameter list, ready to follow a function name, and (row, col) as a call's arguments.
// The three lists must agree in count and order. Entries have no separator, so X supplies its own
// semicolon or comma. A // comment inside the list would swallow the entries after it, because
// lines are joined before comments are removed. Parameters that are string_view or const
// references borrow the caller's data; a receiver that keeps it beyond the call must copy it.
#define VANTEL_TERM_ACTIONS(X)                                                                        \
  X(Input, Input, (char32_t), (char32_t r), (r))                                                      \
  X(Bell, Bell, (), (), ())                                                                           \
  X(Backspace, Backspace, (), (), ())                                                                 \
  X(CarriageReturn, CarriageReturn, (), (), ())                                                       \
  X(LineFeed, LineFeed, (), (), ())                                                                   \
  X(Tab, Tab, (int), (int n), (n))                                                                    \
  X(ClearLine, ClearLine, (int), (int mode), (mode))                                                  \
  X(ClearScreen, ClearScreen, (int), (int mode), (mode))                                              \
  X(ClearTabs, ClearTabs, (int), (int mode), (mode))                                                  \
  X(Goto, Goto, (int, int), (int row, int col), (row, col))                                           \
  X(GotoLine, GotoLine, (int), (int row), (row))                                                      \
  X(GotoCol, GotoCol, (int), (int col), (col))                                                        \
  X(MoveUp, MoveUp, (int), (int n), (n))                                                              \
  X(MoveDown, MoveDown, (int), (int n), (n))                                                          \
  X(MoveForward, MoveForward, (int), (int n), (n))                                                    \
  X(MoveBackward, MoveBackward, (int), (int n), (n))                                                  \
  X(MoveUpCr, MoveUpCr, (int), (int n), (n))                                                          \
  X(MoveDownCr, MoveDownCr, (int), (int n), (n))                                                      \
  X(MoveForwardTabs, MoveForwardTabs, (int), (int n), (n))                                            \
  X(MoveBackwardTabs, MoveBackwardTabs, (int), (int n), (n))                                          \
  X(InsertBlank, InsertBlank, (int), (int n), (n))                                                    \
  X(InsertBlankLines, InsertBlankLines, (int), (int n), (n))                                          \
  X(DeleteChars, DeleteChars, (int), (int n), (n))                                                    \
  X(DeleteLines, DeleteLines, (int), (int n), (n))                                                    \
  X(EraseChars, EraseChars, (int), (int n), (n))                                                      \
  X(ScrollUp, ScrollUp, (int), (int n), (n))                                                          \
  X(ScrollDown, ScrollDown, (int), (int n), (n))                                                      \
  X(SetScrollingRegion, SetScrollingRegion, (int, int), (int top, int bottom), (top, bottom))         \
  X(SetMode, SetMode, (int), (int mode), (mode))                                                      \
  X(UnsetMode, UnsetMode, (int), (int mode), (mode))                                                  \
  X(SetTerminalCharAttribute, SetTerminalCharAttribute, (const AttributeRequest&),                    \
    (const AttributeRequest& req), (req))                                                             \
  X(SetTitle, SetTitle, (const std::string&), (const std::string& title), (title))                    \
  X(SetCursorStyle, SetCursorStyle, (CursorStyle), (CursorStyle style), (style))                      \
  X(SaveCursorPosition, SaveCursorPosition, (), (), ())                                               \
  X(RestoreCursorPosition, RestoreCursorPosition, (), (), ())                                         \
  X(ReverseIndex, ReverseIndex, (), (), ())                                                           \
  X(ResetState, ResetState, (), (), ())                                                               \
  X(Substitute, Substitute, (), (), ())                                                               \
  X(Decaln, Decaln, (), (), ())                                                                       \
  X(DeviceStatus, DeviceStatus, (int), (int request), (request))                                      \
  X(IdentifyTerminal, IdentifyTerminal, (char), (char intermediate), (intermediate))                  \
  X(ConfigureCharset, ConfigureCharset, (int, Charset), (int slot, Charset charset), (slot, charset)) \
  X(SetActiveCharset, SetActiveCharset, (int), (int slot), (slot))                                    \
  X(SetKeypadApplicationMode, SetKeypadApplicationMode, (), (), ())                                   \
  X(UnsetKeypadApplicationMode, UnsetKeypadApplicationMode, (), (), ())                               \
  X(SetColor, SetColor, (int, Color), (int index, Color color), (index, color))                       \
  X(ResetColor, ResetColor, (int), (int index), (index))                                              \
  X(SetDynamicColor, SetDynamicColor, (const std::string&, int, const std::string&),                  \
    (const std::string& prefix, int index, const std::string& terminator), (prefix, index, terminator)) \
  X(ClipboardLoad, ClipboardLoad, (char, const std::string&), (char selector, const std::string& text), \
    (selector, text))                                                                                 \
  X(ClipboardStore, ClipboardStore, (char, std::string_view), (char selector, std::string_view data), \
    (selector, data))                                                                                 \
  X(SetHyperlink, SetHyperlink, (const std::optional<Hyperlink>&), (const std::optional<Hyperlink>& link), \
    (link))                                                                                           \
  X(PushTitle, PushTitle, (), (), ())                                                                 \
  X(PopTitle, PopTitle, (), (), ())                                                                   \
  X(TextAreaSizeChars, TextAreaSizeChars, (), (), ())                                                 \
  X(TextAreaSizePixels, TextAreaSizePixels, (), (), ())                                               \
  X(HorizontalTabSet, HorizontalTabSet, (), (), ())                                                   \
  X(SetKeyboardMode, SetKeyboardMode, (std::uint8_t, int), (std::uint8_t flags, int behaviour),       \
    (flags, behaviour))                                                                               \
  X(PushKeyboardMode, PushKeyboardMode, (std::uint8_t), (std::uint8_t flags), (flags))                \
  X(PopKeyboardMode, PopKeyboardMode, (int), (int n), (n))                                            \
  X(ReportKeyboardMode, ReportKeyboardMode, (), (), ())                                               \
  X(SetModifyOtherKeys, SetModifyOtherKeys, (int), (int level), (level))                              \
  X(ReportModifyOtherKeys, ReportModifyOtherKeys, (), (), ())                                         \
  X(ApplicationCommandReceived, ApplicationCommandReceived, (std::string_view), (std::string_view data), \
    (data))                                                                                           \
  X(PrivacyMessageReceived, PrivacyMessageReceived, (std::string_view), (std::string_view data), (data)) \
  X(StartOfStringReceived, StartOfStringReceived, (std::string_view), (std::string_view data), (data)) \
  X(SemanticPromptMark, ShellIntegrationMark, (int, int), (int kind, int exit_code), (kind, exit_code)) \
  X(SetWorkingDirectory, SetWorkingDirectory, (const std::string&), (const std::string& dir), (dir))  \
  X(SixelReceived, SixelReceived, (const ParamGroups&, std::string_view),                             \
    (const ParamGroups& params, std::string_view data), (params, data))                               \
  X(DesktopNotification, DesktopNotification, (const NotificationRequest&),                           \
    (const NotificationRequest& request), (request))                                                  \
  X(SetUserVar, SetUserVar, (const std::string&, const std::string&),                                 \
    (const std::string& name, const std::string& value), (name, value))

// Strips one pair of parentheses when written directly before a parenthesised list:
// VANTEL_TERM_UNPAREN (row, col) becomes row, col, so a list can be joined to further parameters
// or arguments. For an action without arguments, such as Bell, it yields nothing, and a comma
// written beside it would be left dangling. Macros ignore the enclosing namespace, so the name is
// visible to every file that includes this header.
#define VANTEL_TERM_UNPAREN(...) __VA_ARGS__

}  // namespace vantel::term
