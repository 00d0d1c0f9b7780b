// `ext dial --stdio <ext> <user>@<box>`: this process's standard input and
// output joined to the service of <ext> on the box, one byte stream through
// its daemon. It is what an extension socket's launch agent runs for each
// connection (inetd mode: the accepted socket is standard input and output,
// and maybe standard error), so the entry moves a standard error that is a
// socket to the extension's dial log before anything can print.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "cli/verbs/ext/extension_ext_verbs.h"

namespace vantel::verbs::ext {

// The words after "ext dial"; the exit code: 0 when the service closed the
// stream, 1 when it or the local side failed, 2 for a usage error.
int RunExtDial(const std::vector<std::string>& args, const ExtVerbDeps& deps);

// Copies in_fd to the connection on a thread of its own, then half-closes
// the connection (a socket) so the service sees the end of its input; copies
// the connection to out_fd on this thread until the service closes it (0) or
// a read or write fails (1); closes the connection. Nothing is printed and
// the input thread is not waited for.
int SpliceStdio(const std::shared_ptr<base::Conn>& conn, int in_fd, int out_fd);

// From the program's words after its name: whether they are an `ext dial`
// in stdio mode ("ext" "dial" first, then "--stdio" or "-stdio" exactly),
// and the extension name (the first later non-empty word without a leading
// dash).
std::pair<std::string, bool> StdioDialExt(const std::vector<std::string>& words);

// Whether standard error is a socket.
bool StderrIsSocket();

// For an `ext dial` in stdio mode with a socket for standard error: standard
// error appended to the extension's dial log (made 0600, never through a
// link), /dev/null when the name is no extension name, the home folder is
// unknown or the log cannot be opened; left alone when even that fails.
void GuardStdioDialStderr(const std::vector<std::string>& words);

}  // namespace vantel::verbs::ext
