/*
 * Keeps a host's run state in a text file with a keyword at the start of each line, and uses a
 * write lock on that file to show that the host is alive. Take locks first and only then reads
 * what an earlier host left; Write replaces the text through the same descriptor. Remove deletes
 * the file, while Drop and the destructor only release it.
 */
#include "tools/nodehost/run_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace nodehost {

std::string EncodeRunState(const RunState& s) {
  std::ostringstream out;
  out << "host " << s.host << "\n";
  if (!s.machine.empty()) out << "machine " << s.machine << "\n";
  out << "control " << s.control_dir << "\n";
  out << "tmux " << s.tmux_pid << " " << s.tmux << "\n";
  // The caller's name last: it may hold spaces (never a line end).
  for (const OpenCall& c : s.calls)
    out << "call " << c.node << " " << c.start << " " << c.door << " " << c.transport << " "
        << c.peer << " " << c.name << "\n";
  return out.str();
}

RunState DecodeRunState(const std::string& text) {
  RunState s;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "host") {
      words >> s.host;
    } else if (key == "machine") {
      words >> s.machine;
    } else if (key == "control") {
      std::getline(words >> std::ws, s.control_dir);
    } else if (key == "tmux") {
      words >> s.tmux_pid;
      std::getline(words >> std::ws, s.tmux);
    } else if (key == "call") {
      OpenCall c;
      if (!(words >> c.node >> c.start >> c.door >> c.transport >> c.peer)) continue;
      std::getline(words >> std::ws, c.name);
      s.calls.push_back(c);
    }
  }
  // A record without a positive host, such as a newly created empty file, counts as nothing left.
  if (s.host <= 0) s = RunState();
  return s;
}

namespace {

std::string FileNamePart(const std::string& text) {
  std::string name;
  for (char c : text)
    name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_'
                ? c
                : '_';
  return name;
}

}  // namespace

std::string RunRecordPath(const std::string& board, const std::string& machine,
                          const std::string& name) {
  return board + "/nodehost." + FileNamePart(machine) + "." + FileNamePart(name) + ".run";
}

bool IsRunRecordName(const std::string& file_name) {
  return file_name.starts_with("nodehost.") && file_name.ends_with(".run");
}

RunRecord::~RunRecord() {
  if (fd_ >= 0) close(fd_);
}

bool RunRecord::Take(const std::string& path, RunState& left) {
  left = RunState();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // the whole file
  // F_SETLK does not wait, so a record held by a live host fails at once. These locks belong to
  // the process: closing any descriptor of this file gives the lock up, so the host must not open
  // and close its own record elsewhere.
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    close(fd);
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, off_t(text.size()))) > 0) text.append(buf, size_t(n));
  left = DecodeRunState(text);
  fd_ = fd;
  path_ = path;
  return true;
}

void RunRecord::Write(const RunState& s) {
  if (fd_ < 0) return;
  std::string text = EncodeRunState(s);
  // Emptied in place, not replaced by a new file, because the lock sits on this one.
  if (ftruncate(fd_, 0) != 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, off_t(done));
    if (n <= 0) return;
    done += size_t(n);
  }
}

void RunRecord::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RunRecord::Remove() {
  if (fd_ < 0) return;
  // Unlinked while still locked, so no other host can take the record just before its name goes.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace nodehost
