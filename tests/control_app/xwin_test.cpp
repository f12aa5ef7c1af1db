// The display window in a real X server (the test program's own Xvfb), read
// back from the server: its title, size and icon, the pixels a redraw puts on
// screen, the copy of an image that does not fit the window, the close button
// that does nothing, the stops on broken preconditions, and the window's end.
//
// SDL and the window are per process: every test that needs a window makes it
// in SetUp and closes it in TearDown, waiting until the server has dropped it,
// so the next test starts with no window. Death tests run in the "threadsafe"
// style: the child re-executes this program and makes its own window on the
// same server.

#include "xwin_sdl.h"

#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "icon.h"
#include "julia.h"
#include "mono_clock.h"
#include "x11_capture.h"
#include "xvfb.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr const char *TITLE = "VOK SEM";
constexpr const char *CREATION_TITLE = "VOK Semester Project";

// The child of a death test must start afresh ("threadsafe": re-executed, not
// forked), so that it never shares the parent's SDL state and X connection.
// The flag is set once GoogleTest has initialised it: a value set from a
// static initialiser would be overwritten by the flag's own initialisation.
struct threadsafe_death_tests : testing::Environment {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
[[maybe_unused]] testing::Environment *const death_test_environment =
    testing::AddGlobalTestEnvironment(new threadsafe_death_tests);

using rgb = std::array<uint8_t, 3>;
using bytes = std::vector<uint8_t>;

// What a failed check prints: the file, the line, the function, then the
// expression.
std::string stop_message(const std::string &expr)
{
    return "xwin_sdl\\.cpp:[0-9]+: [a-z_]+: Assertion `" + expr + "' failed";
}

// Every channel follows its own pattern, so a swapped or shifted channel, a
// wrong row length or a wrong start shows.
rgb gradient_at(int x, int y)
{
    return {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5 + 7), static_cast<uint8_t>((x ^ y) + 101)};
}

void fill(uint8_t *img, int w, int h, const std::function<rgb(int, int)> &at)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgb p = at(x, y);
            std::memcpy(img + (static_cast<size_t>(y) * w + x) * 3, p.data(), 3);
        }
}

bytes image(int w, int h, const std::function<rgb(int, int)> &at)
{
    bytes img(static_cast<size_t>(w) * h * 3);
    fill(img.data(), w, h, at);
    return img;
}

// Compares the rectangle [x0, x1) x [y0, y1) of a screenshot with `want`.
testing::AssertionResult region_shows(const x11_image &shot, int x0, int y0, int x1, int y1,
                                      const std::function<rgb(int, int)> &want)
{
    long bad = 0;
    std::string first;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t *got = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
            const rgb w = want(x, y);
            if (got[0] == w[0] && got[1] == w[1] && got[2] == w[2])
                continue;
            if (bad++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " + std::to_string(got[0]) +
                        "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + " instead of " +
                        std::to_string(w[0]) + "," + std::to_string(w[1]) + "," + std::to_string(w[2]);
        }
    if (bad == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << bad << " pixels differ, first " << first;
}

std::function<rgb(int, int)> pixels_of(const uint8_t *img, int img_w)
{
    return [img, img_w](int x, int y) {
        const uint8_t *p = img + (static_cast<size_t>(y) * img_w + x) * 3;
        return rgb{p[0], p[1], p[2]};
    };
}

// `size` bytes that end right where a page without access begins: reading
// one byte past them stops the program.
struct guarded_bytes {
    void *map = MAP_FAILED;
    size_t map_len = 0;
    uint8_t *data = nullptr;

    explicit guarded_bytes(size_t size)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        map_len = body + page;
        map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        if (mprotect(static_cast<uint8_t *>(map) + body, page, PROT_NONE) != 0)
            return;
        data = static_cast<uint8_t *>(map) + body - size;
    }
    ~guarded_bytes()
    {
        if (map != MAP_FAILED)
            munmap(map, map_len);
    }
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;
};

// The application's window as SDL sees it in this process.
SDL_Window *sdl_window_titled(const char *title)
{
    for (Uint32 id = 1; id < 1000; id++) {
        SDL_Window *w = SDL_GetWindowFromID(id);
        if (w && std::strcmp(SDL_GetWindowTitle(w), title) == 0)
            return w;
    }
    return nullptr;
}

struct XwinTest : testing::Test {
    x11_window xw = 0; // the window on the server, 0 until found
    bool open = false;

    void SetUp() override
    {
        ASSERT_FALSE(xvfb_display().empty());
        ASSERT_EQ(xwin_init(W, H), 0);
        open = true;
        xw = x11_find_window(TITLE);
        ASSERT_NE(xw, 0u) << "no viewable window titled \"" << TITLE << "\" on " << xvfb_display();
    }

    void TearDown() override
    {
        if (!open)
            return;
        xwin_close();
        if (xw != 0) {
            EXPECT_TRUE(x11_wait_window_gone(xw)) << "the window outlived xwin_close";
        }
        // A death test's child leaves a window of the same title behind; the
        // server drops it once it notices the child has gone.
        wait_until([] { return !x11_title_exists(TITLE); }, 10000, 20);
    }

    x11_image screenshot()
    {
        x11_image shot;
        std::string why;
        EXPECT_TRUE(x11_capture(xw, &shot, &why)) << why;
        EXPECT_EQ(shot.width, W);
        EXPECT_EQ(shot.height, H);
        if (shot.width != W || shot.height != H)
            shot.rgb.assign(static_cast<size_t>(W) * H * 3, 0); // keeps the comparisons in bounds
        return shot;
    }
};

TEST_F(XwinTest, WindowCarriesTheShortTitleAndTheImageSizeAndCannotBeResized)
{
    EXPECT_EQ(x11_window_title(xw), TITLE);
    EXPECT_FALSE(x11_title_exists(CREATION_TITLE)) << "a window still has the creation title";
    int w = 0;
    int h = 0;
    ASSERT_TRUE(x11_window_size(xw, &w, &h));
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);

    // A window that may not be resized tells the window manager so through
    // equal minimum and maximum sizes (XSizeHints: flags, x, y, w, h, min, max).
    x11_property hints;
    ASSERT_TRUE(x11_get_property(xw, "WM_NORMAL_HINTS", &hints));
    ASSERT_GE(hints.items.size(), 9u);
    const unsigned long min_and_max = (1ul << 4) | (1ul << 5); // PMinSize | PMaxSize
    EXPECT_EQ(hints.items[0] & min_and_max, min_and_max);
    EXPECT_EQ(hints.items[5], static_cast<unsigned long>(W));
    EXPECT_EQ(hints.items[6], static_cast<unsigned long>(H));
    EXPECT_EQ(hints.items[7], static_cast<unsigned long>(W));
    EXPECT_EQ(hints.items[8], static_cast<unsigned long>(H));

    // Painting keeps the window as it was made: no renderer behind the
    // surface and no OpenGL window in its place.
    bytes img = image(W, H, gradient_at);
    xwin_redraw(W, H, img.data());
    SDL_Window *sw = sdl_window_titled(TITLE);
    ASSERT_NE(sw, nullptr);
    const Uint32 unwanted = SDL_WINDOW_OPENGL | SDL_WINDOW_VULKAN | SDL_WINDOW_METAL | SDL_WINDOW_RESIZABLE;
    EXPECT_EQ(SDL_GetWindowFlags(sw) & unwanted, 0u);
    EXPECT_EQ(SDL_GetRenderer(sw), nullptr);
    EXPECT_TRUE(x11_window_exists(xw)) << "the window was replaced by another";
    EXPECT_EQ(x11_find_window(TITLE, 2000), xw);
}

TEST_F(XwinTest, IconOnTheServerHoldsTheBuiltInPixels)
{
    // With red and blue equal everywhere, swapped masks would go unnoticed.
    bool red_differs_from_blue = false;
    for (int i = 0; i < ICON_SIZE * ICON_SIZE; i++)
        red_differs_from_blue |= icon_rgb[static_cast<size_t>(i) * 3] != icon_rgb[static_cast<size_t>(i) * 3 + 2];
    ASSERT_TRUE(red_differs_from_blue);

    // _NET_WM_ICON: width, height, then one 0xAARRGGBB item per pixel.
    x11_property icon;
    ASSERT_TRUE(x11_get_property(xw, "_NET_WM_ICON", &icon)) << "the window has no icon";
    ASSERT_EQ(icon.format, 32);
    ASSERT_GE(icon.items.size(), 2u + ICON_SIZE * ICON_SIZE);
    EXPECT_EQ(icon.items[0], static_cast<unsigned long>(ICON_SIZE));
    EXPECT_EQ(icon.items[1], static_cast<unsigned long>(ICON_SIZE));
    int bad = 0;
    for (int i = 0; i < ICON_SIZE * ICON_SIZE; i++) {
        const unsigned long p = icon.items[2 + static_cast<size_t>(i)];
        const uint8_t *want = &icon_rgb[static_cast<size_t>(i) * 3];
        const bool same = ((p >> 16) & 0xff) == want[0] && ((p >> 8) & 0xff) == want[1] && (p & 0xff) == want[2];
        if (!same && bad++ == 0)
            ADD_FAILURE() << "icon pixel (" << i % ICON_SIZE << ", " << i / ICON_SIZE << ") is 0x" << std::hex << p
                          << ", the built-in bytes are " << std::dec << int(want[0]) << "," << int(want[1]) << ","
                          << int(want[2]);
    }
    EXPECT_EQ(bad, 0) << "icon pixels that differ";
}

TEST_F(XwinTest, RedrawPutsTheImageOnScreenPixelForPixel)
{
    // A grid with every count from 0 to 62 in bands, coloured as the
    // application colours it (limit 61): the palette, black included.
    bytes grid(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            grid[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((x / 7 + y / 5) % 63);
    bytes picture(static_cast<size_t>(W) * H * 3);
    grid_to_image(W, H, grid.data(), 61, picture.data());

    const struct {
        const char *name;
        bytes img;
    } cases[] = {
        {"gradient", image(W, H, gradient_at)},
        {"coloured grid", picture},
        {"cleared grid", image(W, H, [](int, int) { return rgb{0, 0, 33}; })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bytes img = c.img;
        xwin_redraw(W, H, img.data());
        EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, pixels_of(img.data(), W)));
        EXPECT_EQ(img, c.img) << "the image was written to";
    }
}

// A part repainted shows what a whole repaint would, provided the rest of
// the image is what the window was last painted with: only the part is
// copied. A window not yet painted whole, or uncovered since, is painted
// whole, and so is it for an empty part.
TEST_F(XwinTest, RepaintOfAPartShowsWhatAWholeRepaintWould)
{
    bytes img = image(W, H, gradient_at);
    xwin_redraw_rect(W, H, img.data(), 10, 10, 0, 0);
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, pixels_of(img.data(), W))) << "the first repaint was not whole";

    const auto paint_rect = [&](int x0, int y0, int w, int h, rgb colour) {
        fill(img.data(), W, H, [&](int x, int y) {
            const uint8_t *p = &img[(static_cast<size_t>(y) * W + x) * 3];
            return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h ? colour : rgb{p[0], p[1], p[2]};
        });
    };
    paint_rect(100, 200, 64, 48, {250, 1, 2});
    xwin_redraw_rect(W, H, img.data(), 100, 200, 64, 48);
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, pixels_of(img.data(), W)));

    // Nothing outside the part is copied.
    const bytes shown = img;
    paint_rect(0, 0, 8, 8, {3, 250, 4});
    paint_rect(300, 100, 20, 10, {5, 6, 250});
    xwin_redraw_rect(W, H, img.data(), 300, 100, 20, 10);
    const x11_image shot = screenshot();
    EXPECT_TRUE(region_shows(shot, 300, 100, 320, 110, pixels_of(img.data(), W)));
    EXPECT_TRUE(region_shows(shot, 0, 0, 8, 8, pixels_of(shown.data(), W))) << "a pixel outside the part was copied";

    // Uncovered, the window is painted whole at the next repaint of a part.
    ASSERT_TRUE(x11_spoil_window(xw, 0xFF00FF));
    sleep_ms(100);
    xwin_poll_events();
    xwin_redraw_rect(W, H, img.data(), 0, 0, 0, 0);
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, pixels_of(img.data(), W)));
}

TEST_F(XwinTest, ImageOfAnotherSizeCopiesOnlyTheOverlapAndReadsNothingPastIt)
{
    const rgb background = {12, 34, 56};
    bytes full = image(W, H, [&](int, int) { return background; });

    const struct {
        int w, h;
    } sizes[] = {{333, 217}, {800, 100}, {100, 600}, {W, 1}, {1, H}, {0, 0}, {W + 1, H + 1}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        xwin_redraw(W, H, full.data());

        // The image ends where an inaccessible page starts.
        guarded_bytes buf(static_cast<size_t>(s.w) * s.h * 3);
        ASSERT_NE(buf.data, nullptr) << "mmap or mprotect failed";
        fill(buf.data, s.w, s.h, gradient_at);
        xwin_redraw(s.w, s.h, buf.data);

        const int ow = std::min(s.w, W);
        const int oh = std::min(s.h, H);
        const x11_image shot = screenshot();
        EXPECT_TRUE(region_shows(shot, 0, 0, ow, oh, gradient_at)) << "inside the overlap";
        EXPECT_TRUE(region_shows(shot, ow, 0, W, H, [&](int, int) { return background; })) << "right of it";
        EXPECT_TRUE(region_shows(shot, 0, oh, ow, H, [&](int, int) { return background; })) << "below it";
    }
}

TEST_F(XwinTest, RedrawKeepsTheFourthByteOfEveryPixel)
{
    // The X server drops the fourth byte of a 24-bit pixel, so it is watched
    // in the window's surface, the memory SDL hands to the server.
    SDL_Window *sw = sdl_window_titled(TITLE);
    ASSERT_NE(sw, nullptr);
    SDL_Surface *s = SDL_GetWindowSurface(sw);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    ASSERT_EQ(s->w, W);
    ASSERT_EQ(s->h, H);
    if (s->format->BytesPerPixel != 4)
        GTEST_SKIP() << "the window surface has " << int(s->format->BytesPerPixel)
                     << " bytes per pixel: there is no fourth byte";
    const int r_at = s->format->Rshift / 8;
    const int g_at = s->format->Gshift / 8;
    const int b_at = s->format->Bshift / 8;
    const int spare = 0 + 1 + 2 + 3 - r_at - g_at - b_at;
    ASSERT_TRUE(spare >= 0 && spare < 4 && spare != r_at && spare != g_at && spare != b_at);

    auto pixel = [s](int x, int y) { return static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4; };
    auto mark = [](int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13 + 1); };
    ASSERT_EQ(SDL_LockSurface(s), 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            pixel(x, y)[spare] = mark(x, y);
    SDL_UnlockSurface(s);

    bytes img = image(W, H, gradient_at);
    xwin_redraw(W, H, img.data());

    ASSERT_EQ(SDL_LockSurface(s), 0);
    int lost = 0;
    int wrong = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t *p = pixel(x, y);
            const rgb want = gradient_at(x, y);
            lost += p[spare] != mark(x, y);
            wrong += p[r_at] != want[0] || p[g_at] != want[1] || p[b_at] != want[2];
        }
    SDL_UnlockSurface(s);
    EXPECT_EQ(lost, 0) << "pixels whose fourth byte (offset " << spare << ") changed";
    EXPECT_EQ(wrong, 0) << "pixels whose colour bytes are wrong";
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, gradient_at));
}

int count_close_requests(void *counter, SDL_Event *ev)
{
    if (ev->type == SDL_QUIT || (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_CLOSE))
        ++*static_cast<int *>(counter);
    return 0;
}

TEST_F(XwinTest, CloseButtonIsDrainedAndChangesNothing)
{
    bytes before = image(W, H, gradient_at);
    xwin_redraw(W, H, before.data());

    int close_requests = 0;
    SDL_AddEventWatch(count_close_requests, &close_requests);
    ASSERT_TRUE(x11_send_delete_window(xw));
    for (int i = 0; i < 500 && close_requests == 0; i++) {
        xwin_poll_events();
        SDL_Delay(10);
    }
    xwin_poll_events();
    SDL_DelEventWatch(count_close_requests, &close_requests);
    ASSERT_GT(close_requests, 0) << "the close request never reached the program";
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0)
        << "events were left in the queue";

    // The window is still there, unchanged, and still takes pictures.
    EXPECT_EQ(x11_find_window(TITLE, 2000), xw);
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, gradient_at));
    bytes after = image(W, H, [](int x, int y) { return gradient_at(y, x); });
    xwin_redraw(W, H, after.data());
    EXPECT_TRUE(region_shows(screenshot(), 0, 0, W, H, pixels_of(after.data(), W)));
}

TEST_F(XwinTest, PollingDiscardsWhateverIsQueued)
{
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(SDL_PushEvent(&user), 1) << SDL_GetError();
    xwin_poll_events();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    EXPECT_NE(x11_find_window(TITLE, 2000), 0u);
}

TEST_F(XwinTest, SecondWindowStops)
{
    EXPECT_DEATH(xwin_init(W, H), stop_message("win == NULL"));
}

TEST_F(XwinTest, RedrawWithoutImageStops)
{
    EXPECT_DEATH(xwin_redraw(W, H, nullptr), stop_message("img && win"));
}

TEST(XwinWithoutWindow, RedrawStops)
{
    bytes img = image(W, H, gradient_at);
    EXPECT_DEATH(xwin_redraw(W, H, img.data()), stop_message("img && win"));
}

TEST(XwinWithoutWindow, CloseStops)
{
    EXPECT_DEATH(xwin_close(), stop_message("win != NULL"));
    ASSERT_FALSE(xvfb_display().empty());
    EXPECT_DEATH(
        {
            xwin_init(W, H);
            xwin_close();
            xwin_close();
        },
        stop_message("win != NULL"))
        << "a closed window must count as none";
}

TEST(XwinWithoutWindow, WindowThatCannotBeCreatedStops)
{
    // No server answers on this display: SDL cannot start its video
    // subsystem, so no window can be made.
    EXPECT_DEATH(
        {
            setenv("DISPLAY", ":32767", 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            xwin_init(W, H);
        },
        stop_message("win != NULL"));
}

TEST(XwinLifecycle, CloseDestroysTheWindowAndANewOneCanFollow)
{
    ASSERT_FALSE(xvfb_display().empty());
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(xwin_init(W, H), 0);
        const x11_window xw = x11_find_window(TITLE);
        EXPECT_NE(xw, 0u);
        bytes img = image(W, H, gradient_at);
        xwin_redraw(W, H, img.data());
        xwin_close();
        if (xw != 0) {
            EXPECT_TRUE(x11_wait_window_gone(xw)) << "the window outlived xwin_close";
            EXPECT_FALSE(x11_title_exists(TITLE));
        }
    }
}

} // namespace
