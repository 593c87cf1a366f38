/*
 * Checks ResolveSerial by rendering one small zone, with the token in two places, against
 * different files on disk, and comparing the whole text each time.
 */
#include "templating/serial.h"

#include <gtest/gtest.h>

#include <string>

#include "templating/context.h"

namespace talvex::templating {
namespace {

const std::string kToken(kSerialToken);
const std::string kZone = "@ IN SOA ns hostmaster (\n\t\t" + kToken + "\t; serial\n\t\t3600 )\n; also " + kToken +
                          "\nn1 IN A 10.0.0.1\n";

// Must stay identical to kZone apart from the serial and the last record, or every expected text
// stops matching.
std::string zone(const std::string& serial, const std::string& record = "n1 IN A 10.0.0.1\n") {
  return "@ IN SOA ns hostmaster (\n\t\t" + serial + "\t; serial\n\t\t3600 )\n; also " + serial + "\n" + record;
}

TEST(Serial, GrowsOnlyOnChange) {
  struct Case {
    const char* what;
    const char* current;  // null: no file
    std::string want;
  };
  // Larger than the time passed below, so the case holds only if the file is kept: a new serial
  // would be 2026010106.
  const std::string same = zone("2026010105");
  const std::string other = zone("5", "n1 IN A 10.0.0.2\n");
  const std::string ahead = zone("3000000000", "n1 IN A 10.0.0.2\n");
  // The records equal kZone's, so only 7 against 8 prevents a match.
  const std::string mixed = "@ IN SOA ns hostmaster (\n\t\t7\t; serial\n\t\t3600 )\n; also 8\nn1 IN A 10.0.0.1\n";
  const Case cases[] = {
      {"a new file takes the time", nullptr, zone("1772360533")},
      {"the same records keep the file", same.c_str(), same},
      {"a change takes the time when it is larger", other.c_str(), zone("1772360533")},
      {"a change takes the old serial plus one when that is larger", ahead.c_str(), zone("3000000001")},
      {"two different serials are no match", mixed.c_str(), zone("1772360533")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string current = c.current ? c.current : "";
    EXPECT_EQ(ResolveSerial(kZone, c.current ? &current : nullptr, 1772360533), c.want);
  }
  const std::string plain = "no serial here\n";
  EXPECT_FALSE(HasSerial(plain));
  EXPECT_EQ(ResolveSerial(plain, nullptr, 5), plain);
  // The record differs, so a new serial is due, but 4294967295 plus one would be 2^32.
  const std::string top = zone("4294967295", "x\n");
  EXPECT_EQ(ResolveSerial(kZone, &top, 5), zone("4294967295")) << "serials stay below 2^32";
}

}  // namespace
}  // namespace talvex::templating
