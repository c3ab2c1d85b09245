// Captures what the process writes to standard error (fd 2) while it lives.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace orvelle::test {

// Points descriptor 2 at a temporary file until destruction, so output written below the C++
// streams is caught as well. The saved descriptor is put back at the end, and stderr is flushed
// before each switch so that buffered text goes to the right side.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/orvelle-stderr-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    ::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    restore();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    // A separate stream leaves the write position of fd_ alone, so reading does not disturb later
    // output.
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace orvelle::test
