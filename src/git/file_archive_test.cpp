#include "git/file_archive.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Past the cap an archive is written only when the disk keeps its reserve; a refusal names the
// file that made the archive large.
TEST(FileArchive, AnArchivePastTheCapNeedsRoomOnTheDisk) {
  const struct {
    const char* name;
    uint64_t largest, others, free;
    std::string refusal;  // empty: written
  } cases[] = {
      {"under the cap", 150, 40, 1, ""},
      {"past the cap, room", 250, 10, 1000, ""},
      {"past the cap, no room", 250, 10, 300,
       "big.iso is larger than 200 MiB (250 MiB), and the disk that keeps recovery copies has "
       "only 300 MiB free"},
      {"many files past the cap", 150, 100, 100,
       "the files to keep are larger than 200 MiB together (250 MiB), and the disk that keeps "
       "recovery copies has only 100 MiB free"},
  };
  for (const auto& item : cases) {
    ArchivePlan plan;
    plan.files = {"big.iso", "notes.txt"};
    plan.bytes = plan.stored_bytes = (item.largest + item.others) * kMiB;
    plan.largest = "big.iso";
    plan.largest_bytes = item.largest * kMiB;
    const auto room = check_archive_room(plan, item.free * kMiB, 200 * kMiB);
    EXPECT_EQ(room ? std::string() : room.error(), item.refusal) << item.name;
  }
}

}  // namespace
}  // namespace zarn
