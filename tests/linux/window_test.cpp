// The window as X sees it: title, class, icon, fixed size, centred, and a
// picture of it; and the one-line refusals without a display or XTEST.

#include "fixture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

using namespace lx;

class WindowTest : public TarvokTest
{
};

// How many dark (text) pixels IMAGE has in rows [y0, y1).
int DarkPixels(const Image& image, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(image.h, y1); ++y)
        for (int x = 0; x < image.w; ++x) {
            uint32_t c = image.At(x, y);
            n += (c >> 16) < 90 && ((c >> 8) & 0xff) < 90 && (c & 0xff) < 90;
        }
    return n;
}

TEST_F(WindowTest, TitleClassFixedSizeCentred)
{
    Process tarvok;
    Window win = Start(tarvok);
    ASSERT_NE(win, kNoWindow);
    EXPECT_EQ(X().Property(win, "_NET_WM_NAME", "UTF8_STRING"), "Tarvok");
    EXPECT_EQ(X().WmName(win), "Tarvok");
    std::string instance, cls;
    ASSERT_TRUE(X().Class(win, instance, cls));
    EXPECT_EQ(instance, "tarvok");
    EXPECT_EQ(cls, "Tarvok");

    Rect r = X().Geometry(win);
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(X().Dpy(), win, &hints, &supplied));
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "no fixed size";
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);
    EXPECT_EQ(hints.min_width, r.w);
    EXPECT_EQ(hints.min_height, r.h);

    int screenW = DisplayWidth(X().Dpy(), 0), screenH = DisplayHeight(X().Dpy(), 0);
    EXPECT_NEAR(r.x, (screenW - r.w) / 2, 1) << "not centred across";
    EXPECT_NEAR(r.y, (screenH - r.h) / 2, 1) << "not centred down";

    // For people to look at; the label is dark text above the blue link.
    SleepMs(300);
    Image shot = X().Capture(win);
    EXPECT_TRUE(SavePng(shot, ArtifactDir() + "/tarvok-window.png"));
    Rect link = FindLink(shot);
    ASSERT_GT(link.w, 50) << "no link drawn";
    EXPECT_GT(DarkPixels(shot, 0, link.y), 50) << "no label drawn above the link";
}

// _NET_WM_ICON: width, height, then width*height ARGB pixels, per image.
std::map<int, std::vector<unsigned long>> ParseIcons(const std::vector<unsigned long>& data)
{
    std::map<int, std::vector<unsigned long>> icons;
    for (size_t i = 0; i + 2 <= data.size();) {
        size_t w = data[i], h = data[i + 1];
        if (w != h || i + 2 + w * h > data.size())
            break;
        icons[(int)w].assign(data.begin() + i + 2, data.begin() + i + 2 + w * h);
        i += 2 + w * h;
    }
    return icons;
}

TEST_F(WindowTest, IconIsThePickaxeAtEachSize)
{
    Process tarvok;
    Window win = Start(tarvok);
    ASSERT_NE(win, kNoWindow);
    // They come just after the window shows.
    std::vector<unsigned long> data;
    for (long long deadline = NowMs() + 5000; data.empty() && NowMs() < deadline; SleepMs(10))
        data = X().Cardinals(win, "_NET_WM_ICON");
    auto icons = ParseIcons(data);
    for (int size : {16, 32, 48})
        EXPECT_TRUE(icons.count(size)) << "no " << size << "x" << size << " icon";

    for (const auto& icon : icons) {
        int size = icon.first;
        // The generator's own picture at that size.
        std::string path = BuildDir() + "/linux/icons/tarvok-" + std::to_string(size) + ".png";
        GdkPixbuf* pPng = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        ASSERT_NE(pPng, nullptr) << "no " << path;
        ASSERT_EQ(gdk_pixbuf_get_width(pPng), size);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pPng));
        const guchar* pRows = gdk_pixbuf_get_pixels(pPng);
        int nStride = gdk_pixbuf_get_rowstride(pPng);
        // Channel by channel: the PNG's bytes are R, G, B, A; the
        // property's value holds A in bits 24-31, then R, G and B.
        int nDiffer = 0, nOpaque = 0, nTellsOrder = 0;
        char first[96] = "";
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const guchar* p = pRows + y * nStride + x * 4;
                unsigned long got = icon.second[(size_t)y * size + x];
                unsigned a = got >> 24 & 0xff, r = got >> 16 & 0xff, g = got >> 8 & 0xff, b = got & 0xff;
                // Colour under alpha 0 does not matter.
                if (a != p[3] || (p[3] != 0 && (r != p[0] || g != p[1] || b != p[2]))) {
                    if (!nDiffer++)
                        snprintf(first, sizeof first, "(%d,%d): A R G B %u %u %u %u, PNG R G B A %u %u %u %u", x, y, a,
                                 r, g, b, p[0], p[1], p[2], p[3]);
                }
                nOpaque += a > 128;
                // Only a pixel with four different bytes shows any two swapped.
                std::set<guchar> bytes(p, p + 4);
                nTellsOrder += bytes.size() == 4;
            }
        g_object_unref(pPng);
        EXPECT_EQ(nDiffer, 0) << size << "x" << size << " differs from " << path << ", first at " << first;
        EXPECT_GT(nTellsOrder, 0) << size << "x" << size << ": no pixel would show two channels swapped";
        // A pickaxe on a transparent ground: neither empty nor a square.
        double fill = (double)nOpaque / (size * size);
        EXPECT_GT(fill, 0.08) << size << "x" << size;
        EXPECT_LT(fill, 0.6) << size << "x" << size;
    }
}

struct RefusalCase
{
    const char* pszName;
    std::vector<std::string> env;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.pszName; }

class RefusalTest : public TarvokTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(RefusalTest, SaysSoInOneLineAndFails)
{
    std::vector<std::string> env = GetParam().env;
    for (std::string& e : env)
        if (e == "DISPLAY=$TARVOK_NOXTEST_DISPLAY") {
            ASSERT_FALSE(Env("TARVOK_NOXTEST_DISPLAY").empty()) << "the runner started no server without XTEST";
            e = "DISPLAY=" + Env("TARVOK_NOXTEST_DISPLAY");
        }
    Process tarvok;
    ASSERT_TRUE(StartTarvok(tarvok, env));
    ASSERT_TRUE(tarvok.WaitExit(10000)) << "tarvok did not end";
    EXPECT_TRUE(WIFEXITED(tarvok.Status()) && WEXITSTATUS(tarvok.Status()) == 1) << "wait status " << tarvok.Status();
    std::string err = tarvok.Stderr();
    ASSERT_FALSE(err.empty()) << "nothing said";
    EXPECT_EQ(err.compare(0, 8, "tarvok: "), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n') << err;
}

const RefusalCase kRefusals[] = {
    {"NoDisplay", {"-DISPLAY"}},
    {"NoXtest", {"DISPLAY=$TARVOK_NOXTEST_DISPLAY"}},
};

INSTANTIATE_TEST_SUITE_P(Start, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.pszName); });

}  // namespace
