// The escape-time iteration and the colouring, checked against the colour
// table of the default limit, the edge cases of both functions and an
// independent step-by-step evaluation in which every operation is rounded
// on its own.

#include "julia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const rgb &c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

constexpr rgb BLACK{0, 0, 0};

std::vector<rgb> colour(const std::vector<uint8_t> &grid, uint8_t limit)
{
    std::vector<uint8_t> img(grid.size() * 3, 0xEE);
    grid_to_image(static_cast<int32_t>(grid.size()), 1, grid.data(), limit, img.data());
    std::vector<rgb> out;
    for (size_t k = 0; k < grid.size(); ++k) {
        out.push_back({img[3 * k], img[3 * k + 1], img[3 * k + 2]});
    }
    return out;
}

// --- independent references ------------------------------------------------

// The iteration, one rounded operation per statement.
uint8_t reference_iterations(uint8_t n, double c_re, double c_im, double x, double y)
{
    volatile double z_re = x;
    volatile double z_im = y;
    volatile double xx = x * x;
    volatile double yy = y * y;
    volatile double r2 = xx + yy;
    uint8_t i = 0;
    while (i < n && r2 < 4.0) {
        volatile double re2 = z_re * z_re;
        volatile double im2 = z_im * z_im;
        volatile double diff = re2 - im2;
        volatile double new_re = diff + c_re;
        volatile double twice = 2.0 * z_re;
        volatile double prod = twice * z_im;
        volatile double new_im = prod + c_im;
        z_re = new_re;
        z_im = new_im;
        volatile double a = new_re * new_re;
        volatile double b = new_im * new_im;
        r2 = a + b;
        ++i;
    }
    return i;
}

// The same iteration with its multiply-adds fused, as a contracting compiler
// would build it: counts that differ from the reference show a point whose
// count depends on rounding.
uint8_t fused_iterations(uint8_t n, double c_re, double c_im, double x, double y)
{
    double z_re = x;
    double z_im = y;
    double r2 = std::fma(x, x, y * y);
    uint8_t i = 0;
    while (i < n && r2 < 4.0) {
        const double new_re = std::fma(z_re, z_re, -(z_im * z_im)) + c_re;
        const double new_im = std::fma(2.0 * z_re, z_im, c_im);
        z_re = new_re;
        z_im = new_im;
        r2 = std::fma(new_re, new_re, new_im * new_im);
        ++i;
    }
    return i;
}

// Mathematically the same map, evaluated as (a + b)(a - b) and 2(ab).
uint8_t refactored_iterations(uint8_t n, double c_re, double c_im, double x, double y)
{
    volatile double z_re = x;
    volatile double z_im = y;
    volatile double r2 = x * x + y * y;
    uint8_t i = 0;
    while (i < n && r2 < 4.0) {
        volatile double sum = z_re + z_im;
        volatile double dif = z_re - z_im;
        volatile double sq = sum * dif;
        volatile double new_re = sq + c_re;
        volatile double prod = z_re * z_im;
        volatile double twice = 2.0 * prod;
        volatile double new_im = twice + c_im;
        z_re = new_re;
        z_im = new_im;
        volatile double a = new_re * new_re;
        volatile double b = new_im * new_im;
        r2 = a + b;
        ++i;
    }
    return i;
}

// Low 8 bits of the value truncated to a signed 32-bit integer.
uint8_t low_byte(double v)
{
    EXPECT_LT(std::fabs(v), 2147483648.0) << "outside the 32-bit range";
    const auto i = static_cast<int32_t>(v);
    return static_cast<uint8_t>(static_cast<uint32_t>(i) & 0xFFu);
}

// The polynomial colour, left to right, one rounded operation at a time.
rgb reference_colour(uint8_t count, uint8_t limit)
{
    volatile double g = count;
    volatile double one = g * 1.0;
    volatile double t = one / static_cast<double>(limit);
    volatile double u = 1 - t;
    volatile double r = 9.0 * u;
    r = r * t;
    r = r * t;
    r = r * t;
    r = r * 255.0;
    volatile double gr = 15.0 * u;
    gr = gr * u;
    gr = gr * t;
    gr = gr * t;
    gr = gr * 255.0;
    volatile double b = 8.5 * u;
    b = b * u;
    b = b * u;
    b = b * t;
    b = b * 255.0;
    return {low_byte(r), low_byte(gr), low_byte(b)};
}

// --- iteration -------------------------------------------------------------

TEST(JuliaIterations, NoStepWithALimitOfZero)
{
    const double points[][2] = {{0, 0}, {0.1, -0.2}, {5, 5}, {-1.6, 1.1}};
    for (const auto &p : points) {
        EXPECT_EQ(julia_iterations(0, -0.4, 0.6, p[0], p[1]), 0);
        EXPECT_EQ(julia_iterations(0, 0, 0, p[0], p[1]), 0);
    }
    EXPECT_EQ(julia_iterations(0, 0, 0, std::nan(""), 0), 0);
}

TEST(JuliaIterations, EscapeTestIsStrict)
{
    // |z0|^2 exactly 4: no step.
    const double on_circle[][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}};
    for (const auto &p : on_circle) {
        EXPECT_EQ(julia_iterations(60, 0, 0, p[0], p[1]), 0) << p[0] << " " << p[1];
        EXPECT_EQ(julia_iterations(255, -0.4, 0.6, p[0], p[1]), 0);
    }
    // Just inside: one step, after which |z|^2 is about 16.
    const double inside = std::nextafter(2.0, 0.0);
    EXPECT_EQ(julia_iterations(60, 0, 0, inside, 0), 1);
    // Far outside.
    EXPECT_EQ(julia_iterations(60, 0, 0, 3, -4), 0);
}

TEST(JuliaIterations, OriginWithZeroConstantNeverEscapes)
{
    for (int n : {1, 2, 60, 200, 255}) {
        EXPECT_EQ(julia_iterations(static_cast<uint8_t>(n), 0, 0, 0, 0), n);
    }
    // The fixed point z = 0.5 of z^2 + 0.25 does not escape either.
    EXPECT_EQ(julia_iterations(255, 0.25, 0, 0.5, 0), 255);
}

TEST(JuliaIterations, NotANumberOrInfiniteStartGivesZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double points[][2] = {{nan, 0}, {0, nan}, {nan, nan}, {inf, 0}, {0, -inf}};
    for (const auto &p : points) {
        EXPECT_EQ(julia_iterations(60, -0.4, 0.6, p[0], p[1]), 0);
        EXPECT_EQ(julia_iterations(255, 0, 0, p[0], p[1]), 0);
    }
}

TEST(JuliaIterations, CountsStepsUntilEscape)
{
    // c = 1, z0 = 0: z goes 1, 2; |z|^2 = 4 after the second step.
    EXPECT_EQ(julia_iterations(60, 1, 0, 0, 0), 2);
    EXPECT_EQ(julia_iterations(1, 1, 0, 0, 0), 1) << "the limit stops the count";
    // c = 0.5, z0 = 0: 0.5, 0.75, 1.0625, 1.62890625, 3.15...
    EXPECT_EQ(julia_iterations(60, 0.5, 0, 0, 0), 5);
    // z0 = i, c = 0: |z| stays 1.
    EXPECT_EQ(julia_iterations(100, 0, 0, 0, 1), 100);
}

TEST(JuliaIterations, DefaultPictureMatchesTheStepByStepIteration)
{
    const double c_re = -0.4;
    const double c_im = 0.6;
    const double d_re = 3.2 / 640;
    const double d_im = -2.2 / 480;
    for (const int n : {60, 255}) {
        int mismatches = 0;
        for (int k = 0; k < 480; ++k) {
            for (int j = 0; j < 640; ++j) {
                const double x = -1.6 + j * d_re;
                const double y = 1.1 + k * d_im;
                const uint8_t want = reference_iterations(static_cast<uint8_t>(n), c_re, c_im, x, y);
                if (julia_iterations(static_cast<uint8_t>(n), c_re, c_im, x, y) != want && ++mismatches <= 5) {
                    ADD_FAILURE() << "n " << n << " column " << j << " row " << k;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "n " << n;
    }
}

// Points whose count changes with the rounding of the iteration: both a
// fused evaluation and an algebraically equal reordering give another count.
// The first four follow long orbits under the picture's constant, where a
// one-ulp difference grows until the escape step moves; the last two start
// next to |z| = sqrt(2) with c = 0, so that |z|^2 after one step lies within
// rounding of 4 and decides between one and two steps.
TEST(JuliaIterations, RoundingSensitivePointsAreBitExact)
{
    struct sensitive {
        uint8_t n;
        double c_re, c_im, x, y;
        uint8_t count;
    };
    const sensitive points[] = {
        {255, -0.4, 0.6, 0x1.8fc504816fp-4, 0x1.ccb295e9e1b0ap-2, 219},
        {255, -0.4, 0.6, -0x1.d14e3bcd35a86p-1, 0x1.a425aee631f8ap-2, 241},
        {255, -0.4, 0.6, 0x1.495182a9930cp-2, -0x1.b089a0275254p-4, 255},
        {255, -0.4, 0.6, 0x1.d14e3bcd35a84p-1, -0x1.a425aee631f8cp-2, 239},
        {2, 0, 0, -0x1.5d944bd33fc01p+0, 0x1.78a50946837a5p-2, 2},
        {2, 0, 0, -0x1.65280f4a0850ap+0, 0x1.da0bd1dc3703fp-3, 1},
    };
    for (const sensitive &p : points) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << p.x << " " << p.y);
        ASSERT_EQ(reference_iterations(p.n, p.c_re, p.c_im, p.x, p.y), p.count);
        EXPECT_NE(fused_iterations(p.n, p.c_re, p.c_im, p.x, p.y), p.count) << "not rounding-sensitive";
        EXPECT_NE(refactored_iterations(p.n, p.c_re, p.c_im, p.x, p.y), p.count) << "not rounding-sensitive";
        EXPECT_EQ(julia_iterations(p.n, p.c_re, p.c_im, p.x, p.y), p.count);
    }
}

// --- colouring ---------------------------------------------------------------

TEST(GridToImage, ColoursOfTheDefaultLimit)
{
    struct row {
        uint8_t count;
        rgb colour;
    };
    const row table[] = {
        {0, {0, 0, 0}},     {1, {0, 0, 33}},    {10, {8, 71, 207}}, {30, {138, 238, 139}},
        {45, {241, 143, 28}}, {60, {35, 0, 0}}, {61, {0, 0, 0}},    {62, {217, 1, 0}},
    };
    std::vector<uint8_t> grid;
    for (const row &r : table) {
        grid.push_back(r.count);
    }
    const std::vector<rgb> got = colour(grid, 61);
    for (size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(got[i], table[i].colour) << "count " << int(table[i].count);
        EXPECT_EQ(got[i], reference_colour(table[i].count, 61)) << "count " << int(table[i].count);
    }
}

TEST(GridToImage, LimitsZeroAndOneMakeEveryCountBlack)
{
    std::vector<uint8_t> all(256);
    for (int g = 0; g < 256; ++g) {
        all[g] = static_cast<uint8_t>(g);
    }
    for (const uint8_t limit : {uint8_t{0}, uint8_t{1}}) {
        const std::vector<rgb> got = colour(all, limit);
        for (int g = 0; g < 256; ++g) {
            EXPECT_EQ(got[g], BLACK) << "limit " << int(limit) << " count " << g;
        }
    }
}

TEST(GridToImage, EveryCountAndLimitFollowsThePolynomialOrBlack)
{
    std::vector<uint8_t> all(256);
    for (int g = 0; g < 256; ++g) {
        all[g] = static_cast<uint8_t>(g);
    }
    for (int limit = 2; limit < 256; ++limit) {
        const std::vector<rgb> got = colour(all, static_cast<uint8_t>(limit));
        int coloured_beyond_one = 0;
        for (int g = 0; g < 256; ++g) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << " count " << g);
            // From L = 16 on no count reaches L * L.
            if (limit <= 15 && g >= limit * limit) {
                EXPECT_EQ(got[g], BLACK);
                continue;
            }
            EXPECT_EQ(got[g], reference_colour(static_cast<uint8_t>(g), static_cast<uint8_t>(limit)));
            if (g > limit && !(got[g] == BLACK)) {
                ++coloured_beyond_one;
            }
        }
        if (limit <= 15) {
            EXPECT_GT(coloured_beyond_one, 0) << "limit " << limit;
        }
    }
}

TEST(GridToImage, EmptyGridWritesNothing)
{
    const uint8_t grid[4] = {1, 2, 3, 4};
    const int32_t sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {-1, 4}, {4, -1}};
    for (const auto &s : sizes) {
        uint8_t img[16];
        std::memset(img, 0xEE, sizeof(img));
        grid_to_image(s[0], s[1], grid, 61, img);
        for (uint8_t b : img) {
            ASSERT_EQ(b, 0xEE) << s[0] << " x " << s[1];
        }
    }
}

// Pixels are written with stores wider than a pixel: the last one of the
// image, whatever its size, must not reach past the image.
TEST(GridToImage, SmallImagesEndExactlyAtTheirLastByte)
{
    const int32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 3}};
    for (const auto &s : sizes) {
        const int32_t n = s[0] * s[1];
        std::vector<uint8_t> grid(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            grid[static_cast<size_t>(k)] = static_cast<uint8_t>(20 + 9 * k);
        }
        std::vector<uint8_t> img(static_cast<size_t>(n) * 3 + 4, 0xEE);
        grid_to_image(s[0], s[1], grid.data(), 61, img.data());
        for (int32_t k = 0; k < n; ++k) {
            const rgb got{img[3 * k], img[3 * k + 1], img[3 * k + 2]};
            EXPECT_EQ(got, reference_colour(grid[static_cast<size_t>(k)], 61)) << s[0] << " x " << s[1] << " pixel " << k;
        }
        for (size_t i = static_cast<size_t>(n) * 3; i < img.size(); ++i) {
            EXPECT_EQ(img[i], 0xEE) << s[0] << " x " << s[1] << " byte " << i;
        }
    }
}

TEST(GridToImage, ImageIsOverwrittenCompletelyInGridOrder)
{
    constexpr int W = 7;
    constexpr int H = 5;
    uint8_t grid[W * H];
    for (int k = 0; k < W * H; ++k) {
        grid[k] = static_cast<uint8_t>((k * 37) % 64); // zeros, colours and black 61
    }
    // Two different fillings give the same image: every byte was written,
    // and nothing behind the image was.
    std::vector<uint8_t> first(W * H * 3 + 8, 0x00);
    std::vector<uint8_t> second(W * H * 3 + 8, 0xFF);
    grid_to_image(W, H, grid, 61, first.data());
    grid_to_image(W, H, grid, 61, second.data());
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + W * H * 3, second.begin()));
    for (int i = W * H * 3; i < W * H * 3 + 8; ++i) {
        EXPECT_EQ(first[i], 0x00);
        EXPECT_EQ(second[i], 0xFF);
    }
    for (int k = 0; k < W * H; ++k) {
        const rgb got{first[3 * k], first[3 * k + 1], first[3 * k + 2]};
        EXPECT_EQ(got, reference_colour(grid[k], 61)) << "pixel " << k;
    }
}

// A rectangle of the grid is coloured as the whole grid colours it, and no
// byte outside the rectangle is touched: not the pixel after a row's end,
// not the rows around it.
TEST(GridToImage, RectangleGetsTheWholeColouringsBytesAndNothingElseChanges)
{
    constexpr int W = 9;
    constexpr int H = 6;
    std::vector<uint8_t> grid(W * H);
    for (int k = 0; k < W * H; ++k) {
        grid[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 29) % 70);
    }
    std::vector<uint8_t> whole(W * H * 3);
    grid_to_image(W, H, grid.data(), 61, whole.data());
    struct rect {
        int x, y, w, h;
    };
    const rect rects[] = {{0, 0, W, H}, {2, 1, 3, 4}, {W - 1, 0, 1, H}, {0, H - 1, W, 1}, {4, 2, 1, 1}, {3, 3, 0, 2}};
    for (const rect &r : rects) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h << " at " << r.x << "," << r.y);
        std::vector<uint8_t> img(W * H * 3 + 4, 0xEE);
        grid_to_image_rect(W, grid.data(), 61, img.data(), r.x, r.y, r.w, r.h);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const size_t at = (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 3;
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(img[at + c], inside ? whole[at + c] : 0xEE) << "pixel " << x << "," << y;
                }
            }
        }
        for (size_t i = W * H * 3; i < img.size(); ++i) {
            EXPECT_EQ(img[i], 0xEE) << "byte " << i << " behind the image";
        }
    }
}

} // namespace
