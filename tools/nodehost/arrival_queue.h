// Arrivals handed over from a transport's own threads to the host's loop:
// a queue under a lock and a pipe that wakes the loop's poll.
#pragma once
#include <mutex>
#include <vector>

#include "tools/nodehost/transport.h"

namespace nodehost {

class ArrivalQueue {
 public:
  ArrivalQueue();  // exits through Fail without a pipe
  ~ArrivalQueue();
  ArrivalQueue(const ArrivalQueue&) = delete;
  ArrivalQueue& operator=(const ArrivalQueue&) = delete;

  // From any thread.
  void Push(Arrival a);
  // The host's loop: the descriptor to poll, and the arrivals once it is ready.
  pollfd PollFd() const { return {wake_[0], POLLIN, 0}; }
  void Take(std::vector<Arrival>& arrivals);
  // Closes the streams of arrivals nobody will take.
  void Drop();

 private:
  std::mutex mutex_;
  std::vector<Arrival> ready_;
  int wake_[2] = {-1, -1};
};

}  // namespace nodehost
