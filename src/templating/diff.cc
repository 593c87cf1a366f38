#include "templating/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace talvex::templating {

namespace {

// Every line of both texts as a number, equal lines the same number, so the
// search compares integers rather than texts.
struct Lines {
  std::vector<std::string_view> text;  // each with its line break, if any
  std::vector<uint32_t> id;
};

void Split(std::string_view s, std::unordered_map<std::string_view, uint32_t>* ids, Lines* out) {
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    end = end == std::string_view::npos ? s.size() : end + 1;
    std::string_view line = s.substr(start, end - start);
    auto [it, added] = ids->try_emplace(line, static_cast<uint32_t>(ids->size()));
    out->text.push_back(line);
    out->id.push_back(it->second);
    start = end;
  }
}

// The linear-space search of Myers (1986), "An O(ND) Difference Algorithm
// and Its Variations", with the bound on hard cases that GNU diff uses.
class Search {
 public:
  Search(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
      : a_(a), b_(b), n_(static_cast<long>(a.size())), m_(static_cast<long>(b.size())) {
    // Changed flags with a false guard on either side, which the sliding
    // below relies on.
    del_.assign(a.size() + 2, 0);
    ins_.assign(b.size() + 2, 0);
    const long diags = n_ + m_ + 3;
    fd_.assign(diags, 0);
    bd_.assign(diags, 0);
    off_ = m_ + 1;
    long bound = 1;
    for (long d = diags; d != 0; d >>= 2) bound <<= 1;
    too_expensive_ = std::max(4096L, bound);
  }

  void Run() { Compare(0, n_, 0, m_, false); }

  // Index 0 is the guard; line i of the old text is deleted() [i + 1].
  std::vector<char>& deleted() { return del_; }
  std::vector<char>& inserted() { return ins_; }

 private:
  struct Split {
    long x = 0, y = 0;
    bool lo_minimal = false, hi_minimal = false;
  };

  long& F(long d) { return fd_[d + off_]; }
  long& B(long d) { return bd_[d + off_]; }

  void Compare(long xoff, long xlim, long yoff, long ylim, bool minimal) {
    // Iterative on the second half, so the depth follows the first halves only.
    for (;;) {
      while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) ++xoff, ++yoff;
      while (xlim > xoff && ylim > yoff && a_[xlim - 1] == b_[ylim - 1]) --xlim, --ylim;
      if (xoff == xlim) {
        for (long y = yoff; y < ylim; ++y) ins_[y + 1] = 1;
        return;
      }
      if (yoff == ylim) {
        for (long x = xoff; x < xlim; ++x) del_[x + 1] = 1;
        return;
      }
      const Split s = Middle(xoff, xlim, yoff, ylim, minimal);
      Compare(xoff, s.x, yoff, s.y, s.lo_minimal);
      xoff = s.x;
      yoff = s.y;
      minimal = s.hi_minimal;
    }
  }

  // Where a shortest script from (xoff, yoff) to (xlim, ylim) crosses its
  // middle: the forward and backward searches run towards each other until
  // their furthest points on one diagonal meet.
  Split Middle(long xoff, long xlim, long yoff, long ylim, bool minimal) {
    const long dmin = xoff - ylim, dmax = xlim - yoff;
    const long fmid = xoff - yoff, bmid = xlim - ylim;
    long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    F(fmid) = xoff;
    B(bmid) = xlim;
    for (long c = 1;; ++c) {
      if (fmin > dmin)
        F(--fmin - 1) = -1;
      else
        ++fmin;
      if (fmax < dmax)
        F(++fmax + 1) = -1;
      else
        --fmax;
      for (long d = fmax; d >= fmin; d -= 2) {
        const long tlo = F(d - 1), thi = F(d + 1);
        long x = tlo >= thi ? tlo + 1 : thi;
        long y = x - d;
        while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y;
        F(d) = x;
        if (odd && bmin <= d && d <= bmax && B(d) <= x) return {x, y, true, true};
      }
      if (bmin > dmin)
        B(--bmin - 1) = LONG_MAX;
      else
        ++bmin;
      if (bmax < dmax)
        B(++bmax + 1) = LONG_MAX;
      else
        --bmax;
      for (long d = bmax; d >= bmin; d -= 2) {
        const long tlo = B(d - 1), thi = B(d + 1);
        long x = tlo < thi ? tlo : thi - 1;
        long y = x - d;
        while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) --x, --y;
        B(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= F(d)) return {x, y, true, true};
      }
      if (minimal || c < too_expensive_) continue;
      // Too costly to finish: split at whichever search got furthest.
      long fxybest = -1, fxbest = 0;
      for (long d = fmax; d >= fmin; d -= 2) {
        long x = std::min(F(d), xlim), y = x - d;
        if (ylim < y) x = ylim + d, y = ylim;
        if (fxybest < x + y) fxybest = x + y, fxbest = x;
      }
      long bxybest = LONG_MAX, bxbest = 0;
      for (long d = bmax; d >= bmin; d -= 2) {
        long x = std::max(xoff, B(d)), y = x - d;
        if (y < yoff) x = yoff + d, y = yoff;
        if (x + y < bxybest) bxybest = x + y, bxbest = x;
      }
      if ((xlim + ylim) - bxybest < fxybest - (xoff + yoff)) return {fxbest, fxybest - fxbest, true, false};
      return {bxbest, bxybest - bxbest, false, true};
    }
  }

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  long n_, m_;
  std::vector<char> del_, ins_;
  std::vector<long> fd_, bd_;
  long off_ = 0;
  long too_expensive_ = 4096;
};

// Slides each run of changes the way GNU diff does: up to merge with the
// runs before it, down to merge with those after, and then back up to where
// it lines up with a run in the other text, else as far down as it goes.
// Of the many shortest scripts this picks the one readers expect: a line
// added after three equal lines shows as added after them, not between.
// `changed` and `other` have a false guard at index 0 and at the end.
void Slide(std::vector<char>& changed_v, std::vector<char>& other_v, const std::vector<uint32_t>& ids) {
  char* changed = changed_v.data() + 1;
  char* other = other_v.data() + 1;
  const long end = static_cast<long>(ids.size());
  long i = 0, j = 0;
  for (;;) {
    while (i < end && !changed[i]) {
      while (other[j++]) {
      }
      ++i;
    }
    if (i == end) break;
    long start = i;
    while (changed[++i]) {
    }
    while (other[j]) ++j;
    long runlength = 0, corresponding = 0;
    do {
      runlength = i - start;
      while (start && ids[start - 1] == ids[i - 1]) {
        changed[--start] = 1;
        changed[--i] = 0;
        while (changed[start - 1]) --start;
        while (other[--j]) {
        }
      }
      corresponding = other[j - 1] ? i : end;
      while (i != end && ids[start] == ids[i]) {
        changed[start++] = 0;
        changed[i++] = 1;
        while (changed[i]) ++i;
        while (other[++j]) corresponding = i;
      }
    } while (runlength != i - start);
    while (corresponding < i) {
      changed[--start] = 1;
      changed[--i] = 0;
      while (other[--j]) {
      }
    }
  }
}

// One run of changes: old lines [a, a + dels) replaced by new lines
// [b, b + adds).
struct Change {
  long a, dels, b, adds;
};

// "3,4", "3" for one line, and for none the line before, ",0": what `patch`
// expects, so that a diff against an empty file applies.
void AppendRange(std::string* out, long start, long count) {
  if (count == 0)
    fmt::format_to(std::back_inserter(*out), "{},0", start);
  else if (count == 1)
    fmt::format_to(std::back_inserter(*out), "{}", start + 1);
  else
    fmt::format_to(std::back_inserter(*out), "{},{}", start + 1, count);
}

void AppendLine(std::string* out, char mark, std::string_view line) {
  out->push_back(mark);
  out->append(line);
  if (line.empty() || line.back() != '\n') out->append("\n\\ No newline at end of file\n");
}

}  // namespace

std::string UnifiedDiff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                        std::string_view new_label, int context) {
  if (old_text == new_text) return {};
  context = std::max(context, 0);
  std::unordered_map<std::string_view, uint32_t> ids;
  Lines a, b;
  Split(old_text, &ids, &a);
  Split(new_text, &ids, &b);

  Search search(a.id, b.id);
  search.Run();
  std::vector<char>& del = search.deleted();
  std::vector<char>& ins = search.inserted();
  Slide(del, ins, a.id);
  Slide(ins, del, b.id);

  const long n = static_cast<long>(a.id.size()), m = static_cast<long>(b.id.size());
  std::vector<Change> changes;
  for (long i = 0, j = 0; i < n || j < m;) {
    if ((i < n && del[i + 1]) || (j < m && ins[j + 1])) {
      Change c{i, 0, j, 0};
      while (i < n && del[i + 1]) ++i, ++c.dels;
      while (j < m && ins[j + 1]) ++j, ++c.adds;
      changes.push_back(c);
    } else {
      ++i, ++j;
    }
  }

  std::string out;
  fmt::format_to(std::back_inserter(out), "--- {}\n+++ {}\n", old_label, new_label);
  for (size_t first = 0; first < changes.size();) {
    // Changes whose context would touch or overlap share a hunk.
    size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].a - (changes[last].a + changes[last].dels) <= 2L * context)
      ++last;
    const long lead = std::min<long>(context, changes[first].a);
    const long a0 = changes[first].a - lead, b0 = changes[first].b - lead;
    const long a1 = std::min(n, changes[last].a + changes[last].dels + context);
    const long b1 = b0 + (a1 - a0) + [&] {
      long grow = 0;
      for (size_t k = first; k <= last; ++k) grow += changes[k].adds - changes[k].dels;
      return grow;
    }();
    out += "@@ -";
    AppendRange(&out, a0, a1 - a0);
    out += " +";
    AppendRange(&out, b0, b1 - b0);
    out += " @@\n";
    long i = a0;
    for (size_t k = first; k <= last; ++k) {
      const Change& c = changes[k];
      for (; i < c.a; ++i) AppendLine(&out, ' ', a.text[i]);
      for (long x = c.a; x < c.a + c.dels; ++x) AppendLine(&out, '-', a.text[x]);
      for (long y = c.b; y < c.b + c.adds; ++y) AppendLine(&out, '+', b.text[y]);
      i = c.a + c.dels;
    }
    for (; i < a1; ++i) AppendLine(&out, ' ', a.text[i]);
    first = last + 1;
  }
  return out;
}

std::string DiffLabelAt(std::string_view path, const struct timespec& mtime) {
  struct tm local {};
  localtime_r(&mtime.tv_sec, &local);
  char when[64];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  char zone[16];
  strftime(zone, sizeof zone, "%z", &local);
  return fmt::format("{}\t{}.{:09} {}", path, when, mtime.tv_nsec, zone);
}

std::string RenderedLabel(std::string_view path) { return fmt::format("{}\t(rendered)", path); }

std::string PreviewDiff(std::string_view path, const std::string* current, const struct timespec* mtime,
                        std::string_view rendered) {
  if (current == nullptr) return UnifiedDiff({}, rendered, "/dev/null", RenderedLabel(path));
  const std::string old_label =
      mtime != nullptr ? DiffLabelAt(path, *mtime) : std::string(path);
  return UnifiedDiff(*current, rendered, old_label, RenderedLabel(path));
}

}  // namespace talvex::templating
