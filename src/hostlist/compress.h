// The shortest host-range expression for a set of host names, the form that
// summaries and templates print: cn01,cn02,cn04 -> cn[01-02,04].
#pragma once

#include <string>
#include <vector>

namespace talvex::hostlist {

// The names are taken as a set: duplicates are dropped and the input order
// does not matter. Names that share a pattern (prefix, last number, suffix;
// see order.h) become one term, "cn[01-02,04]-ib"; terms follow the name
// order and within a bracket the numbers rise, runs of two or more
// consecutive numbers of the same padding becoming a range.
//
// What holds: Expand(Compress(x)) gives the set of x, in the name order
// (CompareNames) without duplicates; so for a list that is already sorted
// and unique it gives exactly that list back. Names that Expand would refuse
// (not ValidName) are written as they are, and the result then does not
// expand; a number of more than kMaxDigits digits stays a plain name.
std::string Compress(std::vector<std::string> names);

}  // namespace talvex::hostlist
