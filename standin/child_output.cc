/*
 * Helpers that turn a child's output into its start line or a failure message, and choose where
 * its Python bytecode goes.
 */
#include "standin/child_output.h"

#include "base/testing.h"

namespace vantel::standin {

std::string StderrOf(const std::string& path) {
  std::string text = testing::ReadFileOrEmpty(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? std::string("(no standard error)") : "stderr: " + text;
}

base::Result<std::string> ReadLine(base::Conn& out, base::Deadline deadline) {
  out.SetReadDeadline(deadline);
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    VANTEL_ASSIGN_OR_RETURN(std::size_t n, out.Read(buf, sizeof buf));
    line.append(buf, n);
  }
  // Bytes after the newline in the same chunk are dropped: "port 80\nab" returns "port 80".
  line.resize(line.find('\n'));
  return line;
}

std::string PythonCacheEnv() {
  const std::string bin = testing::BinaryDir();
  if (bin.empty()) return "PYTHONDONTWRITEBYTECODE=1";
  return "PYTHONPYCACHEPREFIX=" + bin + "/standin/pycache";
}

}  // namespace vantel::standin
