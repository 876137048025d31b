// What a store thread of the toss meets never leaves it as an exception
// (which would end the process in std::terminate): it becomes the status
// of the messages the thread did not store, the packet stays, and the next
// toss stores each of them once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>

#include "processor/store_threads.h"
#include "processor/toss_fixture.h"

namespace vmr::testing {
namespace {

// 300 messages for the *.MSG area: more than a batch, so that a batch is
// stored by the store thread while the toss reads on.
std::string ManyForTheFolder() {
  std::string bytes = HeaderBytes(FromSystemA());
  for (int i = 0; i < 300; ++i) {
    MessageFields m = Echo("ECHO.DIR", "Folder message " + std::to_string(i));
    m.date = "0" + std::to_string(1 + i % 9) + " Mar 92  " + std::to_string(10 + i % 14) + ":" +
             std::to_string(10 + i % 50) + ":" + std::to_string(10 + i / 50);
    bytes += MessageBytes(m);
  }
  return bytes + kEndMark;
}

TEST(TossStoreThread, AnExceptionOnTheStoreThreadIsAStatusAndThePacketIsTossedOnceLater) {
  for (const bool allocation : {false, true}) {
    SCOPED_TRACE(allocation ? "out of memory" : "another exception");
    TossSystem t;
    t.host.storeThreads = true;
    t.Start();
    std::atomic<int> thrown{0};
    t.host.beforeOpen = [&](const std::string& path, OpenMode mode) {
      if (!OnStoreThread() || mode == OpenMode::Read) return;
      if (path.find("echodir") == std::string::npos) return;
      ++thrown;
      if (allocation) throw std::bad_alloc();
      throw std::runtime_error("the store thread's write");
    };
    const ErrorCode st = t.TossPacket(ManyForTheFolder());
    EXPECT_GT(thrown.load(), 0) << "no store ran on a store thread";
    EXPECT_EQ(st, allocation ? status::kNotEnoughMemory
                             : status::Code(status::kMsgFiles, status::kWrite));
    EXPECT_TRUE(t.host.fileExists(t.config.unpackDir + "00000001.PKT")) << "the packet is gone";

    t.host.beforeOpen = nullptr;
    EXPECT_EQ(t.Toss(), status::kOk);
    std::map<std::string, int> copies;
    for (const Stored& s : t.Folder(t.dir.path("echodir"))) ++copies[s.message.subject];
    EXPECT_EQ(copies.size(), 300u);
    for (const auto& [subject, n] : copies) EXPECT_EQ(n, 1) << subject;
  }
}

}  // namespace
}  // namespace vmr::testing
