#include <sqlite3.h>

#include "imcore/src/messages/msg_caches.h"
#include "imcore/src/tests/support/store_fixture.h"

namespace imcore {
namespace {

using testing::OpenedStoreTest;

class StoreOptions : public OpenedStoreTest {};

TEST_F(StoreOptions, OptionValuesAndMarks) {
  std::string value = "stale";
  EXPECT_TRUE(store_->ReadOption("never", value));
  EXPECT_EQ(value, "");
  uint64_t seq = 9;
  EXPECT_TRUE(store_->ReadGroupMsgLatestSeq("nogroup", seq));
  EXPECT_EQ(seq, 0u);

  // Any bytes, zero bytes included, in keys and values.
  const std::string key("k\0ey%_/", 7), bytes("\0\x01\xff\0", 4);
  ASSERT_TRUE(store_->WriteOption(key, bytes));
  EXPECT_TRUE(store_->ReadOption(key, value));
  EXPECT_EQ(value, bytes);
  EXPECT_TRUE(store_->ReadOption(std::string("k\0ey", 4), value));
  EXPECT_EQ(value, "") << "a key is matched whole";
  ASSERT_TRUE(store_->WriteOption("Cookie", std::string("\x08\x00\x10", 3)));
  EXPECT_TRUE(store_->ReadOption("Cookie", value));
  EXPECT_EQ(value, std::string("\x08\x00\x10", 3));

  // 2^32 is stored as its decimal text; the caches keep 32 bits.
  ASSERT_TRUE(store_->WriteGroupMsgLatestSeq("g", 1ull << 32));
  EXPECT_EQ(Text(db_, "select value from option where name='GCookie_Latest_g'"), "4294967296");
  EXPECT_TRUE(store_->ReadGroupMsgLatestSeq("g", seq));
  EXPECT_EQ(seq, 1ull << 32);
  GroupSeqCache groups;
  C2CReadTimeCache reads;
  C2CReceiptCache receipts;
  groups.Update("gone", [](GroupSeqCache::Pair& p) { p.latest = 1; });
  reads.Update("peer0", 50);
  receipts.Update("kept", 60);
  ASSERT_TRUE(store_->WriteC2CMsgSeq("peer0", 0));
  ASSERT_TRUE(store_->ReadAllMsgSeq(groups, reads, receipts));
  EXPECT_TRUE(groups.Has("g"));
  EXPECT_EQ(groups.Get("g"), 0u);
  EXPECT_FALSE(groups.Has("gone")) << "the group cache is emptied first";
  EXPECT_FALSE(reads.HasForTesting("peer0")) << "a read time of 0 removes the peer";
  EXPECT_TRUE(receipts.HasForTesting("kept")) << "the receipt cache is not emptied";
}

TEST_F(StoreOptions, OnlyTheFourMarkFamiliesReachTheCaches) {
  const struct {
    const char* key;
    const char* value;
    const char* group;  // group whose pair is expected, or nullptr
    uint64_t pair;      // read << 32 | latest
    const char* read_peer;
    uint64_t read_time;
    const char* receipt_peer;
    uint64_t receipt_time;
  } kKeys[] = {
      {"GCookie_Latest_g1", "5", "g1", 5, nullptr, 0, nullptr, 0},
      {"GCookie_Readed_g2", "4", "g2", 4ull << 32, nullptr, 0, nullptr, 0},
      {"GCookie_Latest_g3", "12abc", "g3", 12, nullptr, 0, nullptr, 0},
      {"GCookie_Latest_g4", "abc", "g4", 0, nullptr, 0, nullptr, 0},
      {"GCookie_C2CSeq_p1", "7", nullptr, 0, "p1", 7, nullptr, 0},
      {"GCookie_C2CRpt_p2", "8", nullptr, 0, nullptr, 0, "p2", 8},
      {"GCookie_C2CSeq_a_b", "9", nullptr, 0, "a_b", 9, nullptr, 0},
      {"Cookie", "1", nullptr, 0, nullptr, 0, nullptr, 0},
      {"GFriend_List_Latest_Time", "1", nullptr, 0, nullptr, 0, nullptr, 0},
      {"GGroupInfoFlags", "1", nullptr, 0, nullptr, 0, nullptr, 0},
      {"GFriend_Custom_Tag_Profile_Custom_x", "x", nullptr, 0, nullptr, 0, nullptr, 0},
      // Custom tags whose text looks like a mark family stay out of the caches.
      {"GGroupInfoCustomTag_Latest_x", "Latest_x", nullptr, 0, nullptr, 0, nullptr, 0},
      {"GMemberInfoCustomTag_Readed_y", "Readed_y", nullptr, 0, nullptr, 0, nullptr, 0},
      {"GMemberInfoCustomTag_C2CSeq_z", "C2CSeq_z", nullptr, 0, nullptr, 0, nullptr, 0},
  };
  for (const auto& k : kKeys) ASSERT_TRUE(store_->WriteOption(k.key, k.value)) << k.key;
  GroupSeqCache groups;
  C2CReadTimeCache reads;
  C2CReceiptCache receipts;
  ASSERT_TRUE(store_->ReadAllMsgSeq(groups, reads, receipts));
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.key);
    if (k.group) {
      EXPECT_TRUE(groups.Has(k.group));
      EXPECT_EQ(groups.Get(k.group), k.pair);
    }
    if (k.read_peer) {
      EXPECT_EQ(reads.Get(k.read_peer), k.read_time);
    }
    if (k.receipt_peer) {
      EXPECT_EQ(receipts.Get(k.receipt_peer), k.receipt_time);
    }
  }
  // Nothing else entered: the ids the custom tags would have given are absent.
  for (const char* id : {"omTag_Latest_x", "rInfoCustomTag_Readed_y", "List_Latest_Time", ""}) {
    EXPECT_FALSE(groups.Has(id)) << id;
  }
  EXPECT_FALSE(reads.HasForTesting("rInfoCustomTag_C2CSeq_z"));
  EXPECT_TRUE(log_->WaitContains("c2c receipt seq: sid=p2 seq=8"));
}

}  // namespace
}  // namespace imcore
