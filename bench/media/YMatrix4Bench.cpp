// 1,024 matrix products, 1,024 inverses and 1M point transforms: ours beside Eigen 3's fixed-size
// 4 x 4 floats and a plain triple loop, the same inputs for all three. Each side's result is checked
// once against ours before timing.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "media/YMatrix4.h"

namespace {

constexpr size_t kMatrices = 1024;
constexpr size_t kPoints = 1 << 20;

struct Inputs {
    std::vector<YMatrix4> a, b;
    std::vector<YVector4> points;
};

// Builds the data on the first call and hands out the same object afterwards, so every side works
// on identical numbers. The fixed seed makes runs repeatable. checkAll() makes that first call
// from main, which keeps the generation out of all timed loops.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs r;
        std::mt19937 random(37);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        for (size_t k = 0; k < kMatrices; ++k) {
            YMatrix4 a, b;
            for (int i = 0; i < 16; ++i) {
                a.m[i] = value(random);
                b.m[i] = value(random);
            }
            // Indices 0, 5, 10 and 15 are the diagonal. Entries start within -2 to 2, so the
            // diagonal ends up between 3 and 7, which makes a nearly singular matrix unlikely.
            // Only a needs this, since b is never inverted.
            for (int i = 0; i < 4; ++i)
                a.m[5 * i] += 5.0f;
            r.a.push_back(a);
            r.b.push_back(b);
        }
        // Points come from the same generator after the matrices, so changing kMatrices changes
        // them too. With w at 1 the matrix's fourth column is added in full.
        for (size_t k = 0; k < kPoints; ++k)
            r.points.emplace_back(value(random), value(random), value(random), 1.0f);
        return r;
    }();
    return in;
}

// Eigen's default layout is column-major, so this reads element (r, c) from m[4 * c + r], as the
// plain loops do. The result is a copy, independent of the source.
Eigen::Matrix4f toEigen(const YMatrix4& m) {
    return Eigen::Map<const Eigen::Matrix4f>(m.m);
}

// Column-major throughout: out[6] is column 1, row 2, and sums a[2] * b[4], a[6] * b[5], a[10] *
// b[6] and a[14] * b[7]. The output must not overlap either input, because elements are written
// while both are still being read.
void plainProduct(const float* a, const float* b, float* out) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
}

// Gauss-Jordan with partial pivoting: the plain loop's inverse.
void plainInverse(const float* m, float* out) {
    // Holds the matrix on the left and the identity on the right, indexed by row first, unlike the
    // input. As m is copied in before out is written, the two may be the same array.
    float w[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            w[r][c] = m[4 * c + r];
            w[r][4 + c] = r == c ? 1.0f : 0.0f;
        }
    for (int c = 0; c < 4; ++c) {
        // Searches only from row c down, because the rows above already hold finished pivots.
        // Taking the largest magnitude limits rounding error and avoids a zero pivot whenever
        // another row offers a nonzero one.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(w[r][c]) > std::fabs(w[pivot][c]))
                pivot = r;
        for (int k = 0; k < 8; ++k)
            std::swap(w[c][k], w[pivot][k]);
        // Read before the loop, which turns w[c][c] itself into 1. The matrix must be invertible:
        // a zero pivot here gives infinities or NaNs in the result, with no error returned.
        const float s = 1.0f / w[c][c];
        for (int k = 0; k < 8; ++k)
            w[c][k] *= s;
        // Clears column c above the pivot as well as below it, so no back substitution is needed
        // and the right half ends as the inverse.
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            // Saved first, because the loop overwrites w[r][c] when k reaches c.
            const float f = w[r][c];
            for (int k = 0; k < 8; ++k)
                w[r][k] -= f * w[c][k];
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * c + r] = w[r][4 + c];
}

// Aborts rather than asserting, so it also works in builds with NDEBUG. A NaN difference fails the
// callers' less-than tests and ends up here too.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s differs from ours\n", what);
        std::abort();
    }
}

void checkAll() {
    const Inputs& in = inputs();
    const YMatrix4 product = in.a[3] * in.b[3];
    const YMatrix4 inverse = in.a[3].inverse();
    float plain[16], plainInv[16];
    plainProduct(in.a[3].m, in.b[3].m, plain);
    plainInverse(in.a[3].m, plainInv);
    // The explicit matrix type evaluates the product at once; with auto, the expression would
    // refer to temporaries that are already gone.
    const Eigen::Matrix4f eigenProduct = toEigen(in.a[3]) * toEigen(in.b[3]);
    const Eigen::Matrix4f eigenInverse = toEigen(in.a[3]).inverse();
    // All results share one layout, so index i means the same element everywhere. The tolerances
    // are absolute, and the product's is looser because its entries can approach 7 * 2 + 3 * 2 * 2
    // = 26.
    for (int i = 0; i < 16; ++i) {
        check(std::fabs(plain[i] - product.m[i]) < 1e-4f, "plain product");
        check(std::fabs(eigenProduct.data()[i] - product.m[i]) < 1e-4f, "Eigen product");
        check(std::fabs(plainInv[i] - inverse.m[i]) < 1e-5f, "plain inverse");
        check(std::fabs(eigenInverse.data()[i] - inverse.m[i]) < 1e-5f, "Eigen inverse");
    }
}

void BM_OursProducts(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YMatrix4> out(kMatrices);
    for (auto _ : state) {
        for (size_t k = 0; k < kMatrices; ++k)
            out[k] = in.a[k] * in.b[k];
        // Lets the pointer escape, so the compiler can't discard results that nobody reads. One
        // iteration is the whole batch of 1,024.
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PlainProducts(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YMatrix4> out(kMatrices);
    for (auto _ : state) {
        for (size_t k = 0; k < kMatrices; ++k)
            plainProduct(in.a[k].m, in.b[k].m, out[k].m);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_EigenProducts(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<Eigen::Matrix4f> a, b, out(kMatrices);
    // Conversion to Eigen's type happens before the loop, leaving only the products timed.
    for (size_t k = 0; k < kMatrices; ++k) {
        a.push_back(toEigen(in.a[k]));
        b.push_back(toEigen(in.b[k]));
    }
    for (auto _ : state) {
        // noalias() writes straight into the destination without a temporary, which is valid
        // because out is separate from a and b.
        for (size_t k = 0; k < kMatrices; ++k)
            out[k].noalias() = a[k] * b[k];
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_OursInverses(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YMatrix4> out(kMatrices);
    for (auto _ : state) {
        for (size_t k = 0; k < kMatrices; ++k)
            out[k] = in.a[k].inverse();
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PlainInverses(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YMatrix4> out(kMatrices);
    for (auto _ : state) {
        for (size_t k = 0; k < kMatrices; ++k)
            plainInverse(in.a[k].m, out[k].m);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_EigenInverses(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<Eigen::Matrix4f> a, out(kMatrices);
    for (size_t k = 0; k < kMatrices; ++k)
        a.push_back(toEigen(in.a[k]));
    for (auto _ : state) {
        for (size_t k = 0; k < kMatrices; ++k)
            out[k] = a[k].inverse();
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_OursTransforms(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YVector4> out(kPoints);
    const YMatrix4 m = in.a[0];
    for (auto _ : state) {
        for (size_t k = 0; k < kPoints; ++k)
            out[k] = m.transform(in.points[k]);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PlainTransforms(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<YVector4> out(kPoints);
    const float* m = in.a[0].m;
    for (auto _ : state) {
        for (size_t k = 0; k < kPoints; ++k) {
            // Copied to an array so the inner loop can index the components by column.
            const float v[4] = {in.points[k].x, in.points[k].y, in.points[k].z, in.points[k].w};
            float r[4];
            for (int row = 0; row < 4; ++row) {
                float sum = 0;
                for (int c = 0; c < 4; ++c)
                    sum += m[4 * c + row] * v[c];
                r[row] = sum;
            }
            out[k] = YVector4(r[0], r[1], r[2], r[3]);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// The points and results take 16 MiB each (1,048,576 times 16 bytes), so memory traffic is part of
// the measured time.
void BM_EigenTransforms(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<Eigen::Vector4f> points, out(kPoints);
    for (const YVector4& p : in.points)
        points.emplace_back(p.x, p.y, p.z, p.w);
    const Eigen::Matrix4f m = toEigen(in.a[0]);
    for (auto _ : state) {
        for (size_t k = 0; k < kPoints; ++k)
            out[k].noalias() = m * points[k];
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before anything is registered, so a mismatch aborts without printing any timings.
    checkAll();
    struct Entry {
        const char* name;
        void (*function)(benchmark::State&);
    };
    // These names are also the keys passed to printRatio below; rename them in both places.
    const Entry entries[] = {
        {"BM_OursProducts", BM_OursProducts},     {"BM_PlainProducts", BM_PlainProducts},
        {"BM_EigenProducts", BM_EigenProducts},   {"BM_OursInverses", BM_OursInverses},
        {"BM_PlainInverses", BM_PlainInverses},   {"BM_EigenInverses", BM_EigenInverses},
        {"BM_OursTransforms", BM_OursTransforms}, {"BM_PlainTransforms", BM_PlainTransforms},
        {"BM_EigenTransforms", BM_EigenTransforms},
    };
    for (const Entry& entry : entries)
        benchmark::RegisterBenchmark(entry.name, entry.function)->Unit(benchmark::kMicrosecond);
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv))
        return 1;
    // The targets are only label text: nothing here compares against them, and a missed one still
    // exits with 0.
    reporter.printRatio("1,024 products, ours / Eigen (target 1.5)", "BM_OursProducts", "BM_EigenProducts");
    reporter.printRatio("1,024 products, ours / plain loop", "BM_OursProducts", "BM_PlainProducts");
    reporter.printRatio("1,024 inverses, ours / Eigen (target 2)", "BM_OursInverses", "BM_EigenInverses");
    reporter.printRatio("1,024 inverses, ours / plain loop", "BM_OursInverses", "BM_PlainInverses");
    reporter.printRatio("1M transforms, ours / Eigen (target 1.5)", "BM_OursTransforms", "BM_EigenTransforms");
    reporter.printRatio("1M transforms, ours / plain loop", "BM_OursTransforms", "BM_PlainTransforms");
    benchmark::Shutdown();
    return 0;
}
