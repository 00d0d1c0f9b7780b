// The reply strip written as its rules read: two alternations of regular
// expressions (RE2, byte by byte), each match removed. The scanners of
// reply_strip.h remove exactly these matches; the differential fuzzer and
// the tests hold them to it.
#pragma once

#include <string>
#include <string_view>

namespace vantel::reply_strip::re2_form {

std::string StripScrollback(std::string_view bytes);
std::string StripCaretReplies(std::string_view bytes);

}  // namespace vantel::reply_strip::re2_form
