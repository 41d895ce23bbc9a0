#include "session/pending_handshakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvanta {
namespace {

class Recorded : public PendingConnection {
 public:
  void Abort() override { ++aborted; }
  int aborted = 0;
};

TEST(PendingHandshakes, PastTheLimitTheOldestWaitingIsAborted) {
  PendingHandshakes pending(3);
  std::vector<std::shared_ptr<Recorded>> c;
  for (int i = 0; i < 6; ++i) c.push_back(std::make_shared<Recorded>());
  pending.Add(c[0]);
  pending.Add(c[1]);
  pending.Add(c[2]);
  pending.Remove(c[1].get());  // finished its handshake: no longer counts
  pending.Add(c[3]);
  EXPECT_EQ(0, c[0]->aborted);
  pending.Add(c[4]);  // four waiting: the oldest goes
  EXPECT_EQ(1, c[0]->aborted);
  EXPECT_EQ(0, c[2]->aborted);
  c[2].reset();  // a connection that ended without Remove counts no longer
  pending.Add(c[5]);
  EXPECT_EQ(0, c[3]->aborted);
  EXPECT_EQ(3u, pending.Size());
  for (int i : {1, 3, 4, 5}) EXPECT_EQ(0, c[i]->aborted) << i;
}

}  // namespace
}  // namespace orvanta
