// The index sort of the user list: a median-of-three quicksort with an
// explicit stack down to small parts, finished by an insertion sort.

#include "fluxwright_classes.h"

#include <utility>

namespace {

// Quicksort parts of at most this many entries are left to the insertion sort.
constexpr long kSmallPart = 10;
// Parts waiting for the quicksort. The smaller part of every split is taken
// first, so each part waiting is at most half the size of the one below it:
// 32 hold the parts of any list that an int can count.
constexpr int kStackPairs = 32;

} // namespace

void dsortp(double const* x, long first, long last, long* index)
{
    for (long k = first; k <= last; ++k)
        index[k - 1] = k;
    dsortq(x, first, last, index);
}

void dsortq(double const* x, long first, long last, long* index)
{
    // Positions k and values v are 1-based: at(k) is index[k - 1], value(v) is x[v - 1].
    auto at = [index](long k) -> long& { return index[k - 1]; };
    auto value = [x](long v) { return x[v - 1]; };

    if (last - first >= kSmallPart) {
        long low[kStackPairs];
        long high[kStackPairs];
        int waiting = 0;
        // A part that finds the stack full is left to the insertion sort,
        // which orders any input.
        auto push = [&](long l, long r) {
            if (waiting < kStackPairs) {
                low[waiting] = l;
                high[waiting] = r;
                ++waiting;
            }
        };
        push(first, last);
        while (waiting > 0) {
            --waiting;
            long const l = low[waiting];
            long const r = high[waiting];
            // Median of three: afterwards value(at(l)) <= pivot <= value(at(r)),
            // which stops both scans inside the part.
            long const m = (l + r) / 2;
            long p = at(m);
            if (value(at(l)) > value(p)) {
                std::swap(at(m), at(l));
                p = at(m);
            }
            if (value(at(l)) > value(at(r)))
                std::swap(at(l), at(r));
            if (value(p) > value(at(r))) {
                std::swap(at(m), at(r));
                p = at(m);
            }
            at(m) = at(r - 1);
            at(r - 1) = p;
            double const pivot = value(p);
            long i = l;
            long j = r - 1;
            for (;;) {
                do
                    ++i;
                while (value(at(i)) < pivot);
                do
                    --j;
                while (value(at(j)) > pivot);
                if (i > j)
                    break;
                std::swap(at(i), at(j));
            }
            // The smaller part goes last and is taken first.
            if (i - l > r - j) {
                if (i - l > kSmallPart)
                    push(l, j);
                if (r - j > kSmallPart)
                    push(i, r);
            } else {
                if (r - j > kSmallPart)
                    push(i, r);
                if (i - l > kSmallPart)
                    push(l, j);
            }
        }
    }

    for (long k = first + 1; k <= last; ++k) {
        long const v = at(k);
        double const a = value(v);
        long i = k - 1;
        for (; i >= first && value(at(i)) > a; --i)
            at(i + 1) = at(i);
        at(i + 1) = v;
    }
}
