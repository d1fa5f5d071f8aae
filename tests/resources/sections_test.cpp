/*
 * Checks how a Layout opens a binary file against its Format and how it keeps the header offsets
 * right while bytes are inserted or removed. The fixtures come from the support writers, which
 * turn lists of Parts into a file. A test edits such a file through a Layout and compares the
 * result with a file written afresh or with single header fields. Damaged files go through
 * failure_of, which turns the exception into text. The Layout edits the caller's string in place,
 * so the tests look at that same string after each call.
 */
#include "resources/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "foundation/fields.h"
#include "foundation/text.h"
#include "support/ie_files.h"

namespace tavik::sections {
namespace {

using testing::BinaryFile;
using testing::Part;

// Takes the bytes by value because a Layout works on a modifiable string, while the callers hold
// const cases. The command name given here is the prefix of each expected report.
std::string failure_of(std::string bytes, const Format& f) {
  try {
    Layout l(bytes, f, "ADD_CRE_ITEM");
  } catch (const util::Failure& e) {
    return e.what();
  }
  // An empty result means the file opened, which can't equal the report a damaged case expects.
  return "";
}

// Every order of the store's four sections, and of the creature's six:
// growing one section at its end by one entry gives exactly the file the
// writer builds with that entry added, whatever stands before or after it;
// shrinking it again gives the original.
struct Shape {
  const char* name;
  const Format& format;
  std::vector<Part> parts;  // in the format's own order
  BinaryFile (*file)(std::vector<Part>);
};

// These two wrappers give both writers the one signature that Shape::file can point to.
BinaryFile sto(std::vector<Part> p) { return testing::sto_file(std::move(p)); }
BinaryFile cre(std::vector<Part> p) { return testing::cre_file(std::move(p)); }

TEST(Sections, GrowAndShrinkInEveryOrder) {
  using namespace testing;
  // The cures and the effects start empty, so the growth of a section from nothing to one entry is
  // covered too.
  const Shape shapes[] = {
      {"store", sto_v1(),
       {sto_purchases({1, 2}), sto_sale({sale_item("a"), sale_item("b")}),
        sto_drinks({std::string(20, 'd')}), sto_cures({})},
       sto},
      {"creature", cre_v1(),
       {cre_known({known_spell("k", 0, 0)}), cre_pages({spell_page(0, 0, 1, 0, 1)}),
        cre_memorized({memorized_spell("m")}), cre_slots(), cre_items({cre_item("i")}),
        cre_effects({})},
       cre},
  };
  for (const Shape& shape : shapes) {
    // next_permutation stops once it wraps round to ascending order, so starting from 0, 1, 2 and
    // so on is what makes it visit every order: 24 for the store's four parts, 720 for the
    // creature's six.
    std::vector<int> order(shape.parts.size());
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
      for (std::size_t grown = 0; grown < shape.parts.size(); ++grown) {
        // The same index picks the format's section and the shape's part, so the parts must be
        // listed in the format's order, whatever order they take in the file.
        const Section& s = shape.format.sections[grown];
        if (s.count_size == 0) continue;  // the slot table has a fixed size
        // Both lists follow the current file order; they differ only in one extra entry of zero
        // bytes at the end of the grown part.
        std::vector<Part> before, after;
        for (const int i : order) {
          before.push_back(shape.parts[i]);
          after.push_back(shape.parts[i]);
          if (std::size_t(i) == grown)
            after.back().entries.push_back(std::string(s.entry_size, '\0'));
        }
        const std::string original = binary_file(shape.file(before));
        std::string bytes = original;
        Layout l(bytes, shape.format, "TEST");
        // The end and the count are read before growing, because the shrink below must remove the
        // bytes at this same place and put this count back.
        const std::size_t end = l.end_of(s.name);
        const std::uint32_t count = l.count(s.name);
        l.grow(s.name, end, s.entry_size);
        // The count is set separately from the growth. The new entry is never filled in, so the
        // comparison below also shows that grow inserts zero bytes.
        l.set_count(s.name, count + 1);
        SCOPED_TRACE(util::format("%s order %d, grown %s", shape.name, orders,
                                  std::string(s.name).c_str()));
        EXPECT_EQ(bytes, binary_file(shape.file(after)));
        l.shrink(s.name, end, s.entry_size);
        l.set_count(s.name, count);
        EXPECT_EQ(bytes, original);
        // Inserting nothing changes nothing, wherever it happens.
        l.grow(s.name, end, 0);
        // The entry has been removed by now, so this compares with the original file, not with the
        // grown one.
        EXPECT_EQ(bytes, original);
      }
      ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_GT(orders, 1);
  }
}

// An empty section that shares its offset with the place of the insert
// moves; a zero offset is an absent section and never does; an offset kept
// inside an entry moves like the header's.
TEST(Sections, SharedZeroAndInnerOffsets) {
  using namespace testing;
  {
    // Both lists of a store at 0x9C, the sale list empty.
    std::vector<Part> parts{sto_sale({}), sto_purchases({1, 2, 3})};
    std::string bytes = binary_file(sto_file(parts));
    ASSERT_EQ(util::int32_at(bytes, 0x34), 0x9Cu);
    ASSERT_EQ(util::int32_at(bytes, 0x2C), 0x9Cu);
    Layout l(bytes, sto_v1(), "ADD_STORE_ITEM");
    // 0x9C is the start of both lists, so the offset alone can't tell which one moves. The section
    // named in the call stays and the other makes room: the purchases go from 0x9C to 0xB8, which
    // is 28 bytes on.
    l.grow("items for sale", 0x9C, 28);
    EXPECT_EQ(util::int32_at(bytes, 0x34), 0x9Cu);
    EXPECT_EQ(util::int32_at(bytes, 0x2C), 0x9Cu + 28);
  }
  {
    // Songs and rest interruptions absent; an actor's creature after the
    // vertices.
    Part creature;
    creature.entries = {std::string(0x20, 'c')};
    // The actor's creature offset is worked out by hand: the 0x11C header, one actor of 0x110
    // bytes and two vertices of 4 bytes put it at 0x234.
    std::vector<Part> parts{are_part("actors", {are_actor("one", 0x11C + 0x110 + 8, 0x20)}),
                            are_part("vertices", {vertex(1, 2), vertex(3, 4)}), creature};
    parts.push_back(are_part("songs"));
    parts.back().absent = true;
    std::string bytes = binary_file(are_file(parts));
    Layout l(bytes, are_v1(), "FJ_ARE_STRUCTURE");
    const std::size_t end = l.end_of("vertices");
    l.grow("vertices", end, 4);
    // The field at 0x88 inside the first actor has followed the creature from 0x234 to 0x238.
    EXPECT_EQ(util::int32_at(bytes, 0x11C + 0x88), 0x11Cu + 0x110 + 8 + 4);
    // Adding 4 to a zero offset would make an absent section seem present at 4, so both must still
    // be zero.
    EXPECT_EQ(util::int32_at(bytes, 0xBC), 0u);
    EXPECT_EQ(util::int32_at(bytes, 0xC0), 0u);
    EXPECT_EQ(bytes.substr(0x11C + 0x110 + 12), std::string(0x20, 'c'));
    l.shrink("vertices", end, 4);
    EXPECT_EQ(bytes, binary_file(are_file(parts)));
  }
}

TEST(Sections, DamagedFilesAreRefusedWithTheirFields) {
  using namespace testing;
  // The sound file has a 724-byte header, 80 bytes of slots up to 0x324 and one 20-byte item, 824
  // bytes in all. The cases below each disturb one thing in it.
  const std::string good = binary_file(cre_file({cre_slots(), cre_items({cre_item("a")})}));
  std::string short_file = good.substr(0, 0x2C0);
  std::string v9 = good;
  v9.replace(0, 8, "CRE V9.0");
  BinaryFile past_end = cre_file({cre_slots(), cre_items({cre_item("a")})});
  // Only the count in the header says three; one entry is stored. Three would end at 804 + 60 =
  // 864, past the 824 bytes.
  past_end.parts[1].count = 3;
  BinaryFile over_header = cre_file({cre_slots(), cre_items({cre_item("a")})});
  over_header.parts[1].offset = 0x10;
  BinaryFile overlapping = cre_file({cre_slots(), cre_items({cre_item("a")})});
  // The items start at 794 and end at 814, inside the file but over the last 10 bytes of the slot
  // table, which ends at 804.
  overlapping.parts[1].offset = 0x2D4 + 70;
  BinaryFile no_slots = cre_file({cre_slots(), cre_items({cre_item("a")})});
  // A zero offset usually means an absent section, but the slot table always has 40 entries and so
  // can't be absent.
  no_slots.parts[0].absent = true;
  BinaryFile counted_absent = cre_file({cre_slots(), cre_effects()});
  counted_absent.parts[1].absent = true;
  counted_absent.parts[1].count = 2;
  struct Case {
    const char* name;
    std::string bytes;
    std::string report;
  };
  // The BAM text is only 12 bytes long yet is reported for its first eight, so the signature is
  // checked before the length.
  const Case cases[] = {
      {"version", v9, "ADD_CRE_ITEM: not a CRE V1.0 file (it starts with [CRE V9.0])"},
      {"not a creature", "BAM V1  rest", "ADD_CRE_ITEM: not a CRE V1.0 file (it starts with [BAM V1  ])"},
      {"short header", short_file,
       "ADD_CRE_ITEM: the file is 704 bytes, shorter than the 724-byte CRE V1.0 header"},
      {"items past the end", binary_file(past_end),
       "ADD_CRE_ITEM: the items section (offset 0x324 at header 0x2bc, count 3 at header 0x2c0, "
       "entries of 20 bytes) is outside the file (824 bytes)"},
      {"items over the header", binary_file(over_header),
       "ADD_CRE_ITEM: the items section (offset 0x10 at header 0x2bc, count 1 at header 0x2c0, "
       "entries of 20 bytes) overlaps the 724-byte CRE V1.0 header"},
      {"absent effects that count entries", binary_file(counted_absent),
       "ADD_CRE_ITEM: the effects section (offset 0x0 at header 0x2c4, count 2 at header 0x2c8, "
       "entries of 264 bytes) overlaps the 724-byte CRE V1.0 header"},
      {"items over the slot table", binary_file(overlapping),
       "ADD_CRE_ITEM: the item slots section (offset 0x2d4 at header 0x2b8, 40 entries of 2 bytes) "
       "overlaps the items section (offset 0x31a at header 0x2bc, count 1 at header 0x2c0, entries "
       "of 20 bytes)"},
      {"no slot table", binary_file(no_slots),
       "ADD_CRE_ITEM: the item slots section (offset 0x0 at header 0x2b8, 40 entries of 2 bytes) "
       "overlaps the 724-byte CRE V1.0 header"},
      {"slot table cut", good.substr(0, 0x2D4 + 40),
       "ADD_CRE_ITEM: the item slots section (offset 0x2d4 at header 0x2b8, 40 entries of 2 "
       "bytes) is outside the file (764 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.bytes, cre_v1()), c.report);
    // The reading-back check finds the same problem.
    EXPECT_FALSE(problems(c.bytes, cre_v1()).empty());
  }
  EXPECT_TRUE(problems(good, cre_v1()).empty());
}

// Every prefix of a sound file either opens or is refused; none crashes.
TEST(Sections, TruncationSweep) {
  using namespace testing;
  const std::string are = binary_file(are_file(
      {are_part("regions", {are_region("r", 0, 1)}), are_part("vertices", {vertex(1, 1)}),
       are_part("explored", {"\x01\x02"})}));
  // The loop includes the full length, the one prefix that must open. The sections run up to the
  // end of the file, so losing even one byte must be refused.
  for (std::size_t n = 0; n <= are.size(); ++n) {
    std::string prefix = are.substr(0, n);
    try {
      Layout l(prefix, are_v1(), "FJ_ARE_STRUCTURE");
      EXPECT_EQ(n, are.size());
    } catch (const util::Failure&) {
      EXPECT_LT(n, are.size());
    }
  }
}

}  // namespace
}  // namespace tavik::sections
