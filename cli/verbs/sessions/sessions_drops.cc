/*
 * Reads the connection logs of this client and of the relay daemon from disk and prints either a
 * text report or the raw JSON lines. SessionsDropsAt drives a run: it checks the flags, reads each
 * tree into a LogRead, merges the two by time, groups the events into episodes where they are
 * needed and renders once at the end. On the way in, file names are filtered by day, a LogSource
 * turns each file into plain bytes, and these are cut into lines and decoded. The merged list
 * holds pointers into the deques owned by DropsReport, so these must stay unchanged while it is
 * used. A read error becomes a note in the text report and leaves the exit code at 0.
 */
#include "cli/verbs/sessions/sessions_drops.h"

#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/routes/conn_events/conn_events.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::verbs::sessions {
namespace {

using conn_episode::Attribution;
using conn_episode::Drop;
using conn_episode::Episode;
using conn_episode::Event;

// Size of one read and the starting capacity of the buffer for a line cut by a read's end; a
// longer line makes that buffer grow.
constexpr std::size_t kFirstLineBuffer = 64 * 1024;
// Longest line accepted, its newline not counted: 1048576 bytes pass, one more gives up the rest
// of the file.
constexpr std::size_t kMaxLine = 1024 * 1024;

const base::Error& kErrLineTooLong = base::Sentinel("token too long");

const verb_kit::CmdNode& DropsNode() { return verb_kit::HelpNode({"sessions", "drops"}); }

// False for an empty string, so ClientFileDay refuses a name that ends in a bare dot, such as
// conn-2026-12-16.log. with nothing after it.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD".
bool IsDay(std::string_view s) {
  // Checks the shape only, so 2026-99-99 passes. The size test comes first to keep the fixed
  // offsets in range. The fixed width with leading zeros is what lets the callers compare days as
  // plain strings.
  return s.size() == 10 && IsDigits(s.substr(0, 4)) && s[4] == '-' && IsDigits(s.substr(5, 2)) && s[7] == '-' &&
         IsDigits(s.substr(8, 2));
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// conn-<day>.log or conn-<day>.log.<n>: the day, or empty.
std::string ClientFileDay(std::string_view name) {
  // 19 is 5 for the prefix, 10 for the day and 4 for .log, so the substrings below stay in range.
  if (!base::strings::HasPrefix(name, "conn-") || name.size() < 19) return "";
  const std::string_view day = name.substr(5, 10);
  if (!IsDay(day) || name.substr(15, 4) != ".log") return "";
  const std::string_view rest = name.substr(19);
  // conn-2026-12-15.log.1 leaves ".1" here and gives 2026-12-15; a .gz ending is refused, as it is
  // no number.
  if (rest.empty() || (rest.front() == '.' && IsDigits(rest.substr(1)))) return std::string(day);
  return "";
}

// file-NN.log or file-NN.log.gz, NN two lower-case hexadecimal digits.
bool IsCarrierFile(std::string_view name) {
  // 11 is the length of file-0a.log and 14 that of file-0a.log.gz; testing it first keeps the
  // indexes 5 and 6 in range.
  if (name.size() != 11 && name.size() != 14) return false;
  if (!base::strings::HasPrefix(name, "file-") || !IsLowerHex(name[5]) || !IsLowerHex(name[6])) return false;
  const std::string_view rest = name.substr(7);
  return rest == ".log" || rest == ".log.gz";
}

// Blank as TrimSpace sees it; the usual line's first byte says no at once.
bool IsBlank(std::string_view l) {
  // A printable ASCII first byte settles it, and a JSON line's opening brace is one. Anything else
  // goes to the full trim, which decides. The casts keep bytes from 0x80 up from comparing as
  // negative where char is signed.
  if (!l.empty() && static_cast<unsigned char>(l.front()) > ' ' && static_cast<unsigned char>(l.front()) < 0x7f) {
    return false;
  }
  return base::strings::TrimSpace(l).empty();
}

// A failed stat counts as no, so a file that vanishes after the listing, or a folder with a log's
// name, is passed over without a note.
bool IsPlainFile(const std::string& path) {
  base::Result<base::FileInfo> fi = base::Stat(path);
  return fi.ok() && fi->is_reg;
}

// On failure err is overwritten and the list is empty, so the callers loop over nothing. The sort
// makes the reading order, and so which error comes first, independent of how the file system
// lists names.
std::vector<std::string> SortedNames(const std::string& dir, base::Error* err) {
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) {
    *err = names.error();
    return {};
  }
  std::sort(names->begin(), names->end());
  return *names;
}

std::vector<std::string> ClientLogFiles(const std::string& dir, const std::string& cutoff_day, base::Error* err) {
  std::vector<std::string> out;
  for (const std::string& name : SortedNames(dir, err)) {
    const std::string day = ClientFileDay(name);
    // The cutoff's own day is kept because its file may hold lines on both sides of the cutoff;
    // ReadLogFile drops the earlier ones. Name order is not time order within a day, as
    // conn-<day>.log sorts before conn-<day>.log.1; MergeByTime puts that right later.
    if (day.empty() || day < cutoff_day) continue;
    const std::string path = dir + "/" + name;
    if (IsPlainFile(path)) out.push_back(path);
  }
  return out;
}

std::vector<std::string> CarrierLogFiles(const std::string& dir, const std::string& cutoff_day, base::Error* err) {
  std::vector<std::string> out;
  // The tree has two levels, conn/<day>/file-NN.log or .log.gz. Failing to list conn itself goes
  // straight into err and leaves no files.
  const std::string conn = dir + "/conn";
  for (const std::string& day : SortedNames(conn, err)) {
    if (!IsDay(day) || day < cutoff_day) continue;
    const std::string day_dir = conn + "/" + day;
    base::Result<base::FileInfo> fi = base::Stat(day_dir);
    if (!fi.ok() || !fi->is_dir) continue;
    // Each day folder gets an error of its own because SortedNames overwrites its target. One
    // unreadable day then does not stop the later ones, and the first error is the one handed on.
    base::Error day_err;
    for (const std::string& name : SortedNames(day_dir, &day_err)) {
      const std::string path = day_dir + "/" + name;
      if (IsCarrierFile(name) && IsPlainFile(path)) out.push_back(path);
    }
    if (day_err && !*err) *err = day_err;
  }
  return out;
}

// The bytes of a file, plain or gzip (every member of a concatenation).
class LogSource {
 public:
  // Takes over the descriptor. With gzip false the zlib state is never set up and Read goes
  // straight to the file.
  LogSource(base::Fd fd, bool gzip) : fd_(std::move(fd)), gzip_(gzip) {}
  ~LogSource() {
    if (zinit_) inflateEnd(&z_);
  }
  // A copy would end the same zlib state twice. zlib's inner state also points back at its
  // z_stream, so z_ has to stay at one address.
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Bytes into buf; 0 at the end.
  base::Result<std::size_t> Read(char* buf, std::size_t n) {
    if (!gzip_) return ReadRaw(buf, n);
    return Inflate(buf, n);
  }

 private:
  // Retries a read that a signal interrupted. A short read is returned as it is, and 0 means the
  // end of the file.
  base::Result<std::size_t> ReadRaw(char* buf, std::size_t n) {
    for (;;) {
      const ssize_t r = ::read(fd_.get(), buf, n);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) return base::ErrnoError(errno);
    }
  }

  // Call it only when avail_in is 0: it overwrites in_, and bytes not yet inflated would be lost.
  // eof_ tells about the latest read alone.
  base::Error Fill() {
    VANTEL_ASSIGN_OR_RETURN(std::size_t got, ReadRaw(in_, sizeof in_));
    z_.next_in = reinterpret_cast<Bytef*>(in_);
    z_.avail_in = static_cast<uInt>(got);
    eof_ = got == 0;
    return {};
  }

  // Returns as soon as some output exists, so fewer than n bytes is not the end. Only a finished
  // member with no input after it gives 0.
  base::Result<std::size_t> Inflate(char* buf, std::size_t n) {
    if (!zinit_) {
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer and check the
      // member's CRC.
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return base::MakeError("gzip: cannot start");
      zinit_ = true;
      VANTEL_TRY(Fill());
      // A .gz file of zero bytes is an error, unlike an empty plain file, which simply has no
      // lines.
      if (eof_) return base::MakeError("EOF");
    }
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(n);
    // avail_out stays at n until something has been written, so rounds that only eat a header or
    // end an empty member go on.
    while (z_.avail_out == n) {
      if (member_done_) {
        // Another member may follow the one that ended.
        if (z_.avail_in == 0) VANTEL_TRY(Fill());
        if (z_.avail_in == 0) return std::size_t(0);
        // The reset leaves next_in and avail_in alone, so the start of the next member, often read
        // together with the end of the last, is still used.
        if (inflateReset(&z_) != Z_OK) return base::MakeError("gzip: cannot restart");
        member_done_ = false;
      }
      if (z_.avail_in == 0) {
        VANTEL_TRY(Fill());
        // The input stopped inside a member, as in a file cut short. What earlier calls returned
        // has already been used by the reader.
        if (eof_) return base::MakeError("unexpected EOF");
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // The last bytes of a member can arrive together with Z_STREAM_END. Going back to the loop's
      // test returns them first; member_done_ then makes the next call look for another member.
      if (rc == Z_STREAM_END) {
        member_done_ = true;
        continue;
      }
      // Bytes that are no gzip header, at the start of the file or after a member, end up here.
      // zlib's text for that case is replaced; its other texts are kept behind "gzip: ".
      if (rc == Z_DATA_ERROR) {
        return base::MakeError(z_.msg != nullptr && std::string_view(z_.msg) == "incorrect header check"
                                   ? "gzip: invalid header"
                                   : std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "invalid data"));
      }
      // Z_BUF_ERROR only says that this round could make no progress, so it is not a failure and
      // the loop goes on to fetch input.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return base::MakeError("gzip: invalid data");
    }
    return n - z_.avail_out;
  }

  base::Fd fd_;
  bool gzip_;
  // Zeroed, so zlib uses its own allocator and the first Fill finds no input waiting.
  z_stream z_{};
  bool zinit_ = false;
  // Lasts across calls to Read: set at the end of a member and cleared once the state is reset for
  // the next.
  bool member_done_ = false;
  bool eof_ = false;
  // Part of the object, which makes a LogSource larger than 64 KiB; ReadLogFile keeps it on the
  // heap.
  char in_[64 * 1024];
};

// Reads one file's lines into acc; the file's error, if any.
base::Error ReadLogFile(const std::string& path, base::Time cutoff, ReadKeep keep, LogRead& acc) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Errorf("open %s: %w", path, base::ErrnoError(errno));
  // The name alone chooses between gzip and plain; the content is not examined.
  auto src = std::make_unique<LogSource>(base::Fd(fd), base::strings::HasSuffix(path, ".gz"));
  // Holds the start of a line whose newline has not been read yet. While it is empty, lines are
  // decoded straight from chunk without a copy.
  std::string pending;
  pending.reserve(kFirstLineBuffer);
  std::string chunk(kFirstLineBuffer, '\0');
  // Each line is decoded into the one event; only a kept one is moved out.
  Event e;
  const bool keep_raw = keep == ReadKeep::kAll;
  auto line = [&](std::string_view l) {
    if (IsBlank(l)) return;
    // A true result means the line did not decode. It is counted whatever its age, since it has no
    // time to compare with the cutoff.
    if (conn_episode::DecodeLineInto(l, e, keep_raw)) {
      ++acc.malformed;
      return;
    }
    // Before is strict, so an event exactly at the cutoff is kept.
    if (e.at.Before(cutoff)) return;
    // Counted ahead of the grouping filter, so "events read" is the same number whichever keep is
    // in use.
    ++acc.read;
    if (keep == ReadKeep::kAll || conn_episode::Groups(e)) acc.events.push_back(std::move(e));
  };
  for (;;) {
    base::Result<std::size_t> n = src->Read(chunk.data(), chunk.size());
    // Events taken before the failure stay in acc; only the rest of this file is lost.
    if (!n.ok()) return base::Errorf("%s: %w", path, n.error());
    if (*n == 0) break;
    std::string_view data(chunk.data(), *n);
    while (!data.empty()) {
      const std::size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        break;
      }
      if (pending.empty()) {
        if (nl > kMaxLine) return base::Errorf("%s: %w", path, kErrLineTooLong);
        line(data.substr(0, nl));
      } else {
        // The line began in an earlier chunk, so its end is joined on and the length is tested on
        // the whole.
        pending.append(data.substr(0, nl));
        if (pending.size() > kMaxLine) return base::Errorf("%s: %w", path, kErrLineTooLong);
        line(pending);
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
    // Tested after each chunk so that a file without newlines cannot fill memory. With full reads,
    // 16 chunks of 65536 bytes make exactly kMaxLine and pass; the 17th fails.
    if (pending.size() > kMaxLine) return base::Errorf("%s: %w", path, kErrLineTooLong);
  }
  // A last line without a newline still counts.
  if (!pending.empty()) line(pending);
  return {};
}

std::string UTCText(base::Time t) {
  const base::Time u = t.UTC();
  return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d UTC", u.Year(), u.Month(), u.Day(), u.Hour(), u.Minute(),
                       u.Second());
}

// What both renderers draw on. Moving a report keeps its events valid, as a moved deque hands over
// its elements where they are; a copy's events would still point into the report it was copied
// from.
struct DropsReport {
  base::Time cutoff;
  std::string sid;
  std::deque<Event> client, carrier;  // what events points into
  conn_episode::Sorted events;        // those read (--json) or those grouping uses, in time order
  // Can exceed events.size(), because the text form drops events that grouping does not use.
  // SessionsDropsAt fills it in after the merge.
  std::size_t events_read = 0;
  // Empty when nothing dropped, and also when grouping was left out.
  std::vector<Episode> episodes;
  std::string client_note;
  std::string carrier_note;
  // True when there is no folder to read or when reading it gave any error, even if some of its
  // files were read. It only changes the wording of an unknown verdict.
  bool carrier_missing = false;
};

// group false leaves the episodes out (the JSON form without --sid needs none).
DropsReport NewDropsReport(base::Time cutoff, std::deque<Event> client, std::deque<Event> carrier, bool group) {
  DropsReport r;
  r.cutoff = cutoff;
  r.client = std::move(client);
  r.carrier = std::move(carrier);
  // Merges the report's own deques, not the arguments, which have been moved from by now.
  r.events = MergeByTime(r.client, r.carrier);
  if (group) r.episodes = conn_episode::GroupSorted(r.events);
  return r;
}

std::string VerdictText(const Episode& e, bool carrier_missing) {
  switch (e.attribution) {
    case Attribution::kClosed:
      return std::string(build_channel::Names().Daemon) + " closed it: " + display_text::Clean(e.closed_token);
    case Attribution::kCarrier: {
      std::string v = "carrier " + display_text::Clean(e.carrier.action);
      if (!e.carrier.cause.empty()) v += ": " + display_text::Clean(e.carrier.cause);
      return v;
    }
    case Attribution::kUnknown:
      break;
  }
  return carrier_missing ? "no carrier log to ask" : "the carrier log had nothing to say";
}

std::string RenderEpisode(bool carrier_missing, const Episode& e) {
  const std::size_t n = e.SIDs().size();
  std::string out = base::Sprintf("\n%s  %s  %s\n", UTCText(e.start),
                                  n == 1 ? std::string("1 session") : base::Sprintf("%d sessions", int(n)),
                                  VerdictText(e, carrier_missing));
  std::string rows;
  // Columns are padded to their widest cell plus two spaces. A writer for each episode keeps one
  // long cause from widening the rows of the others.
  base::TabWriter tw(&rows, 0, 0, 2, ' ', 0);
  for (const Drop& d : e.drops) {
    const std::string cause = d.event.cause.empty() ? "—" : display_text::Clean(d.event.cause);
    (void)tw.Write("  " + display_text::Clean(d.event.sid) + "\t" + cause + "\t" + RecoveryText(d) + "\n");
  }
  (void)tw.Flush();
  return out + rows;
}

std::string RenderDropsReport(const DropsReport& r) {
  std::string out = base::Sprintf("connection drops since %s\n", UTCText(r.cutoff));
  if (!r.client_note.empty()) out += base::Sprintf("%s: %s\n", "client log", r.client_note);
  if (!r.carrier_note.empty()) out += base::Sprintf("%s: %s\n", "carrier log", r.carrier_note);
  // An empty period and a period with events but no drops get different texts. The notes above
  // come first, so a log that could not be read shows up in either case.
  if (r.events_read == 0) return out + base::Sprintf("\nno connection events since %s.\n", UTCText(r.cutoff));
  if (r.episodes.empty()) {
    if (!r.sid.empty()) {
      return out + base::Sprintf("\nno drops touching session %s since %s (%d events read).\n",
                                 display_text::Clean(r.sid), UTCText(r.cutoff), int(r.events_read));
    }
    return out + base::Sprintf("\nno drops since %s (%d events read).\n", UTCText(r.cutoff), int(r.events_read));
  }
  for (const Episode& e : r.episodes) out += RenderEpisode(r.carrier_missing, e);
  return out;
}

// Writes the raw lines that pass the --sid filter, a buffer at a time.
base::Error RenderDropsJSON(base::Writer& out, const DropsReport& r) {
  // Holds all sessions that dropped in the episodes kept for --sid, not just the one asked for. If
  // bbbb2222 and cccc3333 share an episode, --sid bbbb prints the lines of both.
  std::set<std::string> dropped;
  for (const Episode& e : r.episodes) {
    for (const Drop& d : e.drops) dropped.insert(d.event.sid);
  }
  std::string buf;
  for (const Event* e : r.events) {
    // Under --sid a line still passes if it names no session, as relay lines may, if its session
    // is in dropped, or if its sid starts with the given text, even when that session did not
    // drop.
    if (!r.sid.empty() && !e->sid.empty() && dropped.count(e->sid) == 0 && !base::strings::HasPrefix(e->sid, r.sid)) {
      continue;
    }
    buf += e->raw;
    buf += '\n';
    // Writes once 65536 bytes have gathered, so the output is not built up whole and a failed
    // write ends the loop early.
    if (buf.size() >= 1 << 16) {
      VANTEL_TRY(out.Write(buf));
      buf.clear();
    }
  }
  if (!buf.empty()) return out.Write(buf);
  return {};
}

std::string EnvOf(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The relay daemon's log folder, or the note that says why there is none.
std::string ResolveCarrierLogDir(const std::string& logs, std::string_view socket, std::string* note) {
  // A given --logs wins as it stands; neither the config nor the socket is looked at.
  if (!logs.empty()) return logs;
  // The load's result is dropped, so a config problem does not end the run.
  client_config::Config cfg;
  (void)verb_kit::LoadVerbConfig(cfg);
  const std::string sock = client_config::ResolveSocket(socket, EnvOf(std::string(client_config::kTransportSocketEnv).c_str()),
                                                        cfg.Socket, cfg.Transport);
  std::string dir = CarrierLogDirFor(sock);
  if (dir.empty()) {
    *note = "absent (the transport socket " + sock + " has no quillane home beside it; name the logs with --logs)";
  }
  return dir;
}

}  // namespace

DropsArgs PrecheckSessionsDrops(const std::vector<std::string>& args) {
  DropsArgs d;
  const verb_kit::CmdNode& node = DropsNode();
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, args);
  if (parsed.stop) {
    d.stop = true;
    d.code = parsed.code;
    return d;
  }
  if (!fs->Args().empty()) {
    d.stop = true;
    d.code = StrayArgsFail(node, fs.get(), fs->Args());
    return d;
  }
  // Gives a flag's value as text; a name the set lacks reads as empty, so no null flag is
  // followed.
  auto value = [&](std::string_view name) {
    const base::Flag* f = fs->Lookup(name);
    return f != nullptr ? f->value->String() : std::string();
  };
  d.sid = value("sid");
  d.logs = value("logs");
  d.json = value("json") == "true";
  const std::string since = value("since");
  // Text that does not parse leaves the 24 hours set in DropsArgs.
  if (base::Result<base::Duration> s = base::ParseDuration(since); s.ok()) d.since = *s;
  // Zero would put the cutoff at the present and a negative age in the future: -1h at 12:00 would
  // ask for events since 13:00.
  if (d.since <= base::Duration(0)) {
    d.stop = true;
    d.code = UsageFail(node, fs.get(), "sessions drops: --since must be a positive age, got %s",
                       base::FormatDuration(d.since));
  }
  return d;
}

// Passes on only whether to stop and with which code. The parsed values are discarded, and
// SessionsDropsAt parses the same arguments again.
sessions_io::SubPrecheck PrecheckSessionsDropsRow(const std::vector<std::string>& args) {
  DropsArgs d = PrecheckSessionsDrops(args);
  return {d.stop, d.code};
}

int RunSessionsDropsRow(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  return RunSessionsDrops(args, env.socket_flag, *env.out);
}

std::string CarrierLogDirFor(std::string_view socket) {
  const std::size_t slash = socket.rfind('/');
  if (slash == std::string_view::npos) return "";
  const std::string_view parent = socket.substr(0, slash);
  const std::size_t up = parent.rfind('/');
  const std::string_view base_name = up == std::string_view::npos ? parent : parent.substr(up + 1);
  if (base_name != "sockets") return "";
  // A relative "sockets/x.sock" has the current folder as home and gives "./logs";
  // "/sockets/x.sock" has an empty home and gives "/logs".
  const std::string_view home = up == std::string_view::npos ? std::string_view(".") : parent.substr(0, up);
  return std::string(home.empty() ? "" : home) + "/logs";
}

// The result points into first and second, so both must outlive it and stay unchanged.
conn_episode::Sorted MergeByTime(const std::deque<Event>& first, const std::deque<Event>& second) {
  // Compares times alone, so events at the same time count as equal and the stability of the sort
  // and merge decides their order.
  const auto before = [](const Event* a, const Event* b) { return a->at.Before(b->at); };
  auto ordered = [&](const std::deque<Event>& events) {
    conn_episode::Sorted v;
    v.reserve(events.size());
    for (const Event& e : events) v.push_back(&e);
    // A stable sort makes every merge pass even over events in order; a
    // log in order costs one look.
    if (!std::is_sorted(v.begin(), v.end(), before)) std::stable_sort(v.begin(), v.end(), before);
    return v;
  };
  conn_episode::Sorted a = ordered(first);
  conn_episode::Sorted b = ordered(second);
  conn_episode::Sorted out;
  out.reserve(a.size() + b.size());
  // std::merge takes the first range's element on a tie: stable.
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), before);
  return out;
}

LogRead ReadLogTree(const std::string& dir, LogKind kind, base::Time cutoff, ReadKeep keep) {
  LogRead r;
  // Day names are compared with the cutoff's day in UTC, whatever zone the cutoff carries.
  const std::string day = cutoff.UTC().FormatDate();
  std::vector<std::string> files =
      kind == LogKind::kClient ? ClientLogFiles(dir, day, &r.err) : CarrierLogFiles(dir, day, &r.err);
  for (const std::string& f : files) {
    base::Error err = ReadLogFile(f, cutoff, keep, r);
    // The first error wins, with listing errors ahead of file errors, and the remaining files are
    // read all the same.
    if (err && !r.err) r.err = err;
  }
  return r;
}

// Gives one note at most: an error hides the count of malformed lines, and a missing path is told
// apart from other errors.
std::string SourceNote(const std::string& dir, const base::Error& err, int malformed) {
  if (err && base::Is(err, base::kNotExist)) return "absent (" + dir + ")";
  if (err) return "unreadable: " + display_text::Clean(err.Text());
  if (malformed == 1) return "1 malformed line skipped";
  if (malformed > 1) return base::Sprintf("%d malformed lines skipped", malformed);
  return "";
}

std::string RecoveryText(const Drop& d) {
  if (!d.recovery) return "no reattach in the log";
  const base::Duration took = d.recovery->at.Sub(d.event.at);
  const base::Duration step = 100 * base::kMillisecond;
  const std::int64_t half = step.count() / 2;
  // Division cuts toward zero, so half a step is added first. For 1.25 s, (1250 + 50) / 100 is 13,
  // shown as 1.3s; for 1.249 s it is 12.99, cut to 12, shown as 1.2s. A negative span is rounded
  // by its size and negated, so halves move away from zero on both sides.
  const std::int64_t n = took.count() >= 0 ? (took.count() + half) / step.count() : -((-took.count() + half) / step.count());
  return "back after " + base::FormatDuration(base::Duration(n * step.count()));
}

int SessionsDropsAt(const std::vector<std::string>& args, std::string_view socket, base::Writer& out,
                    base::Time now) {
  DropsArgs d = PrecheckSessionsDrops(args);
  if (d.stop) return d.code;
  const base::Time cutoff = now.Add(-d.since);
  const std::string client_dir = conn_events::ConnLogDir();
  const ReadKeep keep = d.json ? ReadKeep::kAll : ReadKeep::kGrouping;
  LogRead client = ReadLogTree(client_dir, LogKind::kClient, cutoff, keep);
  std::string carrier_note;
  const std::string carrier_dir = ResolveCarrierLogDir(d.logs, socket, &carrier_note);
  LogRead carrier;
  bool carrier_missing = carrier_dir.empty();
  if (!carrier_dir.empty()) {
    carrier = ReadLogTree(carrier_dir, LogKind::kCarrier, cutoff, keep);
    // Replaces the note from ResolveCarrierLogDir, which is filled only when there is no folder.
    // The new one is empty if the read went well.
    carrier_note = SourceNote(carrier_dir, carrier.err, carrier.malformed);
    carrier_missing = static_cast<bool>(carrier.err);
  }
  // --json alone prints each line it read and needs no episodes; with --sid they tell which other
  // sessions' lines belong. Only the deques are moved out here, so the counts and errors of client
  // and carrier can still be used below.
  DropsReport r =
      NewDropsReport(cutoff, std::move(client.events), std::move(carrier.events), !d.json || !d.sid.empty());
  r.events_read = client.read + carrier.read;
  r.sid = d.sid;
  // Filtering comes after grouping, so a kept episode still has its other sessions and a verdict
  // drawn from all events.
  if (!d.sid.empty()) r.episodes = conn_episode::FilterSID(r.episodes, d.sid);
  r.client_note = SourceNote(client_dir, client.err, client.malformed);
  r.carrier_note = carrier_note;
  r.carrier_missing = carrier_missing;
  base::Error err = d.json ? RenderDropsJSON(out, r) : out.Write(RenderDropsReport(r));
  if (err) return sessions_io::OutputFailure(out, err);
  return 0;
}

int RunSessionsDrops(const std::vector<std::string>& args, std::string_view socket, base::Writer& out) {
  return SessionsDropsAt(args, socket, out, base::Time::Now());
}

}  // namespace vantel::verbs::sessions
