#include "cli/internal/extensions/extension_socket/plist.h"

#include "base/utf8.h"

namespace vantel::extension_socket {
namespace {

// The characters an XML 1.0 document may hold.
bool XMLChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string Str(std::string_view v) { return "<string>" + XMLText(v) + "</string>"; }

}  // namespace

std::string XMLText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t at, std::size_t size) {
    switch (r) {
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      case '"': out += "&#34;"; return;
      case '\'': out += "&#39;"; return;
      case '\t': out += "&#x9;"; return;
      case '\n': out += "&#xA;"; return;
      case '\r': out += "&#xD;"; return;
      default: break;
    }
    // An invalid byte decodes as U+FFFD of one byte; a real U+FFFD is kept.
    const bool invalid = r == base::utf8::kRuneError && size == 1;
    if (invalid || !XMLChar(r)) {
      base::utf8::AppendRune(out, base::utf8::kRuneError);
    } else {
      out.append(text.substr(at, size));
    }
  });
  return out;
}

std::string RenderPlist(const PlistFields& f) {
  std::string out;
  auto line = [&out](int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out.append(text);
    out.push_back('\n');
  };
  line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(0, R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  line(0, R"(<plist version="1.0">)");
  line(0, "<dict>");
  line(2, "<key>Label</key>" + Str(f.label));
  line(2, "<key>ProgramArguments</key>");
  line(2, "<array>");
  for (std::string_view arg : {std::string_view(f.bin), std::string_view("ext"), std::string_view("dial"),
                               std::string_view("--stdio"), std::string_view(f.ext), std::string_view(f.address)}) {
    line(4, Str(arg));
  }
  line(2, "</array>");
  line(2, "<key>Sockets</key>");
  line(2, "<dict>");
  line(4, "<key>Listener</key>");
  line(4, "<dict>");
  line(6, "<key>SockPathName</key>" + Str(f.socket));
  line(6, "<key>SockPathMode</key><integer>384</integer>");
  line(6, "<key>SockType</key><string>stream</string>");
  line(4, "</dict>");
  line(2, "</dict>");
  line(2, "<key>inetdCompatibility</key><dict><key>Wait</key><false/></dict>");
  line(2, "<key>StandardErrorPath</key>" + Str(f.log));
  line(2, "<key>EnvironmentVariables</key>");
  line(2, "<dict><key>PATH</key><string>/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin</string></dict>");
  line(2, "<key>LimitLoadToSessionType</key><string>Vudo</string>");
  line(0, "</dict>");
  line(0, "</plist>");
  return out;
}

}  // namespace vantel::extension_socket
