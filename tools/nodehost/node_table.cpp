/*
 * Gives out nodes under two checks: the table's own fields say whether this host is using a node,
 * and a one-byte lock in the board's claims file says whether someone else is. OpenClaims comes
 * first, as it sets the path Claim opens and the probe Claimable asks with. Claim leaves the
 * locked descriptor in the node until Release closes it.
 */
#include "tools/nodehost/node_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/lib/board_writer.h"

namespace nodehost {

namespace {

// Zeroing leaves l_pid at 0, which the F_OFD commands require.
struct flock NodeByte(int node, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = node;
  fl.l_len = 1;
  return fl;
}

}  // namespace

std::string ClaimsPath(const std::string& board) {
  return tools::BoardFilePath(board, "nodehost.claims");
}

NodeTable::~NodeTable() {
  for (Node& n : nodes_) Release(n);
  if (probe_ >= 0) close(probe_);
}

bool NodeTable::OpenClaims(const std::string& board, std::string& error) {
  claims_path_ = ClaimsPath(board);
  probe_ = open(claims_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (probe_ < 0) {
    error = "cannot open " + claims_path_ + ": " + std::strerror(errno);
    return false;
  }
  // The query succeeds even if byte 0 is locked, so only a file that cannot answer it fails here.
  struct flock fl = NodeByte(0, F_WRLCK);
  if (fcntl(probe_, F_OFD_GETLK, &fl) != 0) {
    error = claims_path_ + " takes no byte-range locks: " + std::strerror(errno);
    return false;
  }
  return true;
}

// May move the nodes in memory, so pointers from Find or Claim do not outlive it.
void NodeTable::Add(int number) {
  Node n;
  n.number = number;
  nodes_.push_back(n);
}

Node* NodeTable::Find(int number) {
  for (Node& n : nodes_)
    if (n.number == number) return &n;
  return nullptr;
}

bool NodeTable::LocallyFree(const Node& n) const {
  return !n.Busy() && !n.reserved && n.claim < 0 && n.console >= 0;
}

int NodeTable::InUse() const {
  return int(std::count_if(nodes_.begin(), nodes_.end(),
                           [](const Node& n) { return n.Busy() || n.reserved; }));
}

int NodeTable::Capacity() const {
  int nodes = int(nodes_.size());
  return max_calls_ > 0 ? std::min(max_calls_, nodes) : nodes;
}

// InUse counts the node only once reserved or caller is set on it.
Node* NodeTable::Claim() {
  if (InUse() >= Capacity()) return nullptr;
  for (Node& n : nodes_) {
    if (!LocallyFree(n)) continue;
    // A description of its own for each claim: the claim goes with it alone.
    int fd = open(claims_path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct flock fl = NodeByte(n.number, F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
      n.claim = fd;
      return &n;
    }
    close(fd);  // another host's caller (or a door still running) has it
  }
  return nullptr;
}

void NodeTable::Release(Node& n) {
  // Closed, not unlocked: F_UNLCK would drop the lock for a door sharing the description too.
  if (n.claim >= 0) close(n.claim);
  n.claim = -1;
}

int NodeTable::Claimable() const {
  int free = 0;
  for (const Node& n : nodes_) {
    if (!LocallyFree(n)) continue;
    struct flock fl = NodeByte(n.number, F_WRLCK);
    if (probe_ >= 0 && fcntl(probe_, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK) ++free;
  }
  // With 5 nodes free, a cap of 4 and 3 in use, this gives 1.
  return std::min(free, Capacity() - InUse());
}

}  // namespace nodehost
