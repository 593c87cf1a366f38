/*
 * Evaluates the maths functions as SELECT statements on an in-memory SQLite database, then calls
 * the rounding-mode pair directly. Order matters: the load flag must read false before the first
 * statement runs and true afterwards, and once set it stays set for the process.
 */
#include "lazy_libm.h"

#include <fenv.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::mathstub {
namespace {

// Every function, each with an argument whose result tells it from the
// others, reached the way SQLite reaches it.
TEST(LazyLibm, SqlMathFunctionsGetLibmsResults) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  struct Case {
    std::string expr;
    double want;
  };
  // The arguments expose mix-ups: trunc(-2.7) gives -2 where floor would give -3, and atan2(1, 2)
  // would give about 1.107 with its operands swapped.
  const std::vector<Case> cases = {
      {"sqrt(2)", 1.4142135623730951},      {"pow(2, 10)", 1024.0},
      {"acos(0.5)", 1.0471975511965979},    {"acosh(2)", 1.3169578969248166},
      {"asin(0.5)", 0.5235987755982989},    {"asinh(1)", 0.881373587019543},
      {"atan(1)", 0.7853981633974483},      {"atan2(1, 2)", 0.4636476090008061},
      {"atanh(0.5)", 0.5493061443340549},   {"cos(1)", 0.5403023058681398},
      {"cosh(1)", 1.5430806348152437},      {"exp(1)", 2.718281828459045},
      {"mod(7.5, 2)", 1.5},                 {"ln(10)", 2.302585092994046},
      {"sin(1)", 0.8414709848078965},       {"sinh(1)", 1.1752011936438014},
      {"tan(1)", 1.5574077246549023},       {"tanh(1)", 0.7615941559557649},
      {"trunc(-2.7)", -2.0},
  };
  EXPECT_FALSE(LibmLoaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT " + c.expr).c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Allows a difference of up to four units in the last place.
    EXPECT_DOUBLE_EQ(sqlite3_column_double(stmt, 0), c.want);
    sqlite3_finalize(stmt);
  }
  EXPECT_TRUE(LibmLoaded());
  sqlite3_close(db);

  // The C++ runtime's conversions set and read the rounding mode.
  ASSERT_EQ(fegetround(), FE_TONEAREST);
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  EXPECT_EQ(fegetround(), FE_UPWARD);
  // The rounding mode outlives this test, so leaving it upward would skew later arithmetic on this
  // thread.
  fesetround(FE_TONEAREST);
}

}  // namespace
}  // namespace talvex::mathstub
