/*
 * Push stores an arrival under the lock, then writes a byte to the pipe; Take empties both on the
 * polling side.
 */
#include "tools/nodehost/arrival_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include "tools/nodehost/options.h"

namespace nodehost {

ArrivalQueue::ArrivalQueue() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) Fail("no pipe");
}

ArrivalQueue::~ArrivalQueue() {
  Drop();
  for (int fd : wake_) close(fd);
}

void ArrivalQueue::Push(Arrival a) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(a));
  }
  char c = 1;
  if (write(wake_[1], &c, 1) < 0) {
    // Full: the loop is woken already.
  }
}

void ArrivalQueue::Take(std::vector<Arrival>& arrivals) {
  char buf[64];
  // The pipe is emptied before the queue: an arrival pushed in between leaves its byte behind and
  // costs one spare wake, while the reverse order could strand it.
  while (read(wake_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (Arrival& a : ready_) arrivals.push_back(std::move(a));
  ready_.clear();
}

void ArrivalQueue::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Arrival& a : ready_) close(a.fd);
  ready_.clear();
}

}  // namespace nodehost
