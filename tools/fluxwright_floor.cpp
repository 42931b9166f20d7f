// The arithmetic floor of a fit: the work the program does for each pixel of
// a chi-squared evaluation, in the program's own order and with its own
// kernels, measured alone on data that stay in the processor's cache.
//
//   fluxwright_floor [--box N] [--images N] [--seconds S]
//
// A source alone is rendered into a box of N x N pixels in each image (the
// bilinear mix of four PRF sample runs per row, times the flux), its
// chi-squared is summed over the box pixels in order, and the sums of its
// linear flux solution are formed, over and over. Prints the nanoseconds per
// evaluation-pixel, the median of five timed rounds, of the floor (an
// evaluation: the rendering and then the chi-squared, which every evaluation
// needs), of its chi-squared alone and the rest, the rendering; and of the
// flux solution's sums, which follow only some of the evaluations and are
// left out of the floor.

#include "pixel_kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Options {
    int box = 11;
    int images = 8;
    double seconds = 0.2; // per part and round
};

bool parse(int argc, char** argv, Options* o)
{
    for (int a = 1; a + 1 < argc; a += 2) {
        char* end = nullptr;
        double const v = std::strtod(argv[a + 1], &end);
        if (*end != '\0' || !(v > 0))
            return false;
        if (std::strcmp(argv[a], "--box") == 0 && v <= 101)
            o->box = static_cast<int>(v);
        else if (std::strcmp(argv[a], "--images") == 0 && v <= 1000)
            o->images = static_cast<int>(v);
        else if (std::strcmp(argv[a], "--seconds") == 0 && v <= 60)
            o->seconds = v;
        else
            return false;
    }
    return argc % 2 == 1;
}

// A smooth positive value for sample or pixel i, so that no term is special.
double smooth(int i, double scale) { return scale * (1.5 + 0.5 * ((i * 7919) % 1000) / 1000.0); }

// The pixels of one evaluation: per image the PRF sample runs by phase (rows
// of `stride`, the box's samples one PRF pixel apart), the data, the
// variances and the rendered model.
class Field {
public:
    explicit Field(Options const& o)
        : box_(o.box), images_(o.images), stride_(o.box + 1),
          samples_(static_cast<std::size_t>(images_) * (box_ + 1) * stride_),
          data_(static_cast<std::size_t>(images_) * box_ * box_), variance_(data_.size()), model_(data_.size())
    {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = smooth(static_cast<int>(i), 1e-3);
        for (std::size_t i = 0; i < data_.size(); ++i) {
            data_[i] = smooth(static_cast<int>(i) + 1, 10.0);
            variance_[i] = smooth(static_cast<int>(i) + 2, 1.0);
        }
    }

    int pixels() const { return images_ * box_ * box_; }

    // The model of every image at flux f, row by row as the program renders it.
    void render(double f)
    {
        double const fx = 0.37, fy = 0.61, w00 = fx * fy;
        pixel_kernels::Weights const w{w00, fy - w00, fx - w00, 1.0 - fx - fy + w00};
        for (int i = 0; i < images_; ++i) {
            double const* s00 = &samples_[static_cast<std::size_t>(i) * (box_ + 1) * stride_];
            double const* s01 = s00 + stride_;
            pixel_kernels::render_box(s00, s00 + 1, s01, s01 + 1, stride_, box_, box_, w, f,
                                      &model_[static_cast<std::size_t>(i) * box_ * box_]);
        }
    }
    double chi2() const
    {
        double sum = 0.0;
        int const n = box_ * box_;
        for (int i = 0; i < images_; ++i) {
            std::size_t const at = static_cast<std::size_t>(i) * n;
            sum = pixel_kernels::add_chi2_terms(n, &model_[at], &data_[at], &variance_[at], false, 0.0, sum);
        }
        return sum;
    }
    double flux_sums() const
    {
        pixel_kernels::SourceSums s;
        int const n = box_ * box_;
        for (int i = 0; i < images_; ++i) {
            std::size_t const at = static_cast<std::size_t>(i) * n;
            pixel_kernels::add_flux_sums(n, &model_[at], &data_[at], nullptr, &variance_[at], false, &s);
        }
        return s.SH1 / s.H1_2;
    }
private:
    int box_, images_, stride_;
    std::vector<double> samples_, data_, variance_, model_;
};

// Nanoseconds per evaluation-pixel of work(round), run for about `seconds`.
template <class Work>
double time_per_pixel(Field const& field, double seconds, Work work)
{
    using Clock = std::chrono::steady_clock;
    long long evaluations = 0;
    auto const start = Clock::now();
    double elapsed = 0.0;
    do {
        for (int k = 0; k < 100; ++k, ++evaluations)
            work(evaluations);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e9 / (static_cast<double>(evaluations) * field.pixels());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t const m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::printf("Usage: fluxwright_floor [--box N (1-101)] [--images N] [--seconds S per part and round]\n");
        return 1;
    }
    Field field(o);
    field.render(1.0);
    // Results go into a sum that is printed, so that no work can be left out.
    double keep = 0.0;
    std::vector<double> evaluation, chi2, flux;
    for (int round = 0; round < 5; ++round) {
        // An evaluation: the model rendered at a new flux, then its chi-squared.
        evaluation.push_back(time_per_pixel(field, o.seconds, [&](long long e) {
            field.render(1.0 + 1e-9 * static_cast<double>(e & 1023));
            keep += field.chi2();
        }));
        chi2.push_back(time_per_pixel(field, o.seconds, [&](long long) { keep += field.chi2(); }));
        flux.push_back(time_per_pixel(field, o.seconds, [&](long long) { keep += field.flux_sums(); }));
    }
    double const floor_ns = median(evaluation), chi2_ns = median(chi2);
    std::printf("box %d, %d images, ns per evaluation-pixel (check %g)\n", o.box, o.images, keep > 0 ? 1.0 : 0.0);
    std::printf("render %.3f\nchi2 %.3f\nflux %.3f\nfloor %.3f\n", floor_ns - chi2_ns, chi2_ns, median(flux),
                floor_ns);
    return 0;
}
