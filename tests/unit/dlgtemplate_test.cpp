// Dialog templates walked against their size before the system sees them.

#include "afxdlgtemplate.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

struct Builder
{
    Bytes b;

    Builder& Byte(unsigned int n)
    {
        b.push_back(n & 0xFF);
        return *this;
    }
    Builder& Word(unsigned int n) { return Byte(n).Byte(n >> 8); }
    Builder& Dword(unsigned long n) { return Word(n & 0xFFFF).Word((n >> 16) & 0xFFFF); }
    Builder& String(const wchar_t* psz)         // UTF-16 with its terminator
    {
        for (; *psz != L'\0'; ++psz) {
            unsigned long ch = (unsigned long)*psz;
            if (ch >= 0x10000)
                Word(0xD800 + ((ch - 0x10000) >> 10)).Word(0xDC00 + (ch & 0x3FF));
            else
                Word(ch);
        }
        return Word(0);
    }
    Builder& Align4()
    {
        while (b.size() % 4 != 0)
            Byte(0);
        return *this;
    }
};

const unsigned long kShippedStyle = 0x90CA00C8;
const unsigned long kShippedExStyle = 0x00040000;

// The program's own dialog, as the resource compiler lays it out; the knobs
// spoil it one way at a time.
struct Shipped
{
    unsigned int wVersion = 1;
    unsigned int cItems = 2;
    unsigned int nPointSize = 9;
    unsigned int cbLastData = 0;                // claimed only: no bytes follow

    Bytes Build() const
    {
        Builder t;
        t.Word(wVersion).Word(0xFFFF).Dword(0).Dword(kShippedExStyle).Dword(kShippedStyle).Word(cItems);
        t.Word(0).Word(0).Word(110).Word(27);
        t.Word(0).Word(0).String(L"Tarvok");                        // no menu, the dialog class
        t.Word(nPointSize).Word(0).Byte(0).Byte(1).String(L"MS Shell Dlg");
        t.Align4().Dword(0).Dword(0).Dword(0x50020000).Word(4).Word(4).Word(69).Word(9).Dword(0xFFFFFFFF);
        t.Word(0xFFFF).Word(0x0082).String(L"热键 Alt+V 激活/关闭").Word(0);
        t.Align4().Dword(0).Dword(0).Dword(0x50010000).Word(3).Word(14).Word(99).Word(9).Dword(1002);
        t.String(L"MfcLink").String(L"Designed by：Dovrin [Orvanne]").Word(cbLastData);
        return t.b;                             // nothing after the last item
    }
};

const unsigned long kClassicStyle = 0x80C800C0;     // DS_SETFONT among them
const unsigned long kClassicExStyle = 0x00000100;

// A DLGTEMPLATE with a menu by ordinal, its own class, and creation data:
// three bytes on the first item, so the second needs padding before it.
Bytes ClassicTemplate()
{
    Builder t;
    t.Dword(kClassicStyle).Dword(kClassicExStyle).Word(2).Word(10).Word(20).Word(200).Word(100);
    t.Word(0xFFFF).Word(0x0065).String(L"ClassicDialog").String(L"Classic");
    t.Word(8).String(L"Tahoma");                                    // point size, typeface only
    t.Align4().Dword(0x50010000).Dword(0).Word(7).Word(7).Word(50).Word(14).Word(1);
    t.Word(0xFFFF).Word(0x0080).String(L"OK").Word(3).Byte(0xA1).Byte(0xA2).Byte(0xA3);
    t.Align4().Dword(0x50000000).Dword(0x200).Word(7).Word(30).Word(50).Word(14).Word(2);
    t.String(L"Custom").Word(0xFFFF).Word(0x0066).Word(4).Dword(0xDEADBEEF);
    return t.b;
}

// Checks a heap copy holding exactly the bytes (at ibOffset into its block),
// so AddressSanitizer sees any read past them.
bool CheckExact(const Bytes& b, AfxDlgTemplateInfo* pInfo, size_t ibOffset = 0)
{
    unsigned char* p = new unsigned char[ibOffset + b.size() + (b.empty() ? 1 : 0)];
    std::copy(b.begin(), b.end(), p + ibOffset);
    bool bOk = AfxCheckDlgTemplate(p + ibOffset, b.size(), pInfo);
    delete[] p;
    return bOk;
}

TEST(DlgTemplate, BothFormsAreAcceptedWithTheirHeader)
{
    struct Case
    {
        const char* pszName;
        Bytes bytes;
        AfxDlgTemplateInfo want;
    } const cases[] = {
        {"the program's own (extended)", Shipped().Build(),
         {true, kShippedStyle, kShippedExStyle, 2, 0, 0, 110, 27}},
        {"classic", ClassicTemplate(), {false, kClassicStyle, kClassicExStyle, 2, 10, 20, 200, 100}},
    };
    for (const Case& c : cases) {
        AfxDlgTemplateInfo info;
        ASSERT_TRUE(CheckExact(c.bytes, &info)) << c.pszName;
        EXPECT_EQ(info.bExtended, c.want.bExtended) << c.pszName;
        EXPECT_EQ(info.dwStyle, c.want.dwStyle) << c.pszName;
        EXPECT_EQ(info.dwExStyle, c.want.dwExStyle) << c.pszName;
        EXPECT_EQ(info.cItems, c.want.cItems) << c.pszName;
        EXPECT_EQ(info.x, c.want.x) << c.pszName;
        EXPECT_EQ(info.y, c.want.y) << c.pszName;
        EXPECT_EQ(info.cx, c.want.cx) << c.pszName;
        EXPECT_EQ(info.cy, c.want.cy) << c.pszName;
        EXPECT_TRUE(CheckExact(c.bytes, NULL)) << c.pszName << ": without info";
    }
    AfxDlgTemplateInfo info;
    ASSERT_TRUE(CheckExact(Shipped().Build(), &info));
    EXPECT_TRUE(AfxWantsDefaultPosition(info)) << "the program's dialog opens centred";
}

TEST(DlgTemplate, OtherWellFormedTemplatesAreAccepted)
{
    struct Case
    {
        const char* pszName;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b = Shipped().Build();
        b.push_back(0);
        b.push_back(0x5A);
        b.push_back(0xFF);
        cases.push_back({"bytes after the last item", b});
    }
    {
        Builder t;
        t.Dword(0).Dword(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0);
        cases.push_back({"no items, no font, empty strings", t.b});
    }
    {
        Shipped s;
        s.cItems = 1;
        cases.push_back({"fewer items claimed than present", s.Build()});
    }
    for (const Case& c : cases)
        EXPECT_TRUE(CheckExact(c.bytes, NULL)) << c.pszName;
}

TEST(DlgTemplate, EveryTruncationIsRefused)
{
    // Both builders end with the last item's creation data, no padding after
    // it, so every shorter length cuts something off.  (Were there padding,
    // cutting it would be accepted and this test would fail.)
    const Bytes templates[] = {Shipped().Build(), ClassicTemplate()};
    for (const Bytes& full : templates) {
        ASSERT_TRUE(CheckExact(full, NULL));
        for (size_t cb = 0; cb < full.size(); ++cb) {
            Bytes cut(full.begin(), full.begin() + cb);
            EXPECT_FALSE(CheckExact(cut, NULL)) << "cut to " << cb << " of " << full.size();
        }
    }
}

TEST(DlgTemplate, FaultsAreRefusedAndLeaveTheInfoAlone)
{
    struct Case
    {
        const char* pszName;
        Bytes bytes;
        size_t ibOffset;
    };
    // The shipped template with one field changed.
    auto shipped = [](void (*pfnChange)(Shipped&)) {
        Shipped s;
        pfnChange(s);
        return s.Build();
    };
    Builder noTerminator;
    noTerminator.Dword(0).Dword(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0).Word(0);
    noTerminator.Word('T').Word('a').Word('r');
    std::vector<Case> cases = {
        {"more items claimed than present", shipped([](Shipped& s) { s.cItems = 3; }), 0},
        {"most items claimed", shipped([](Shipped& s) { s.cItems = 0xFFFF; }), 0},
        {"creation data one byte past the end", shipped([](Shipped& s) { s.cbLastData = 1; }), 0},
        {"largest creation data", shipped([](Shipped& s) { s.cbLastData = 0xFFFF; }), 0},
        {"caption without terminator at the end", noTerminator.b, 0},
        {"signature 0xFFFF with version 2", shipped([](Shipped& s) { s.wVersion = 2; }), 0},
        {"point size read two ways", shipped([](Shipped& s) { s.nPointSize = 0x7FFF; }), 0},
    };
    cases.push_back({"start one byte off alignment", Shipped().Build(), 1});
    cases.push_back({"start two bytes off alignment", Shipped().Build(), 2});
    for (const Case& c : cases) {
        AfxDlgTemplateInfo info, infoBefore;
        memset(&info, 0xA5, sizeof(info));
        memcpy(&infoBefore, &info, sizeof(info));
        EXPECT_FALSE(CheckExact(c.bytes, &info, c.ibOffset)) << c.pszName;
        EXPECT_EQ(memcmp(&info, &infoBefore, sizeof(info)), 0) << c.pszName;
    }
}

TEST(DlgTemplate, DefaultPositionOnlyAtOriginWithoutPlacementStyles)
{
    struct Case
    {
        const char* pszName;
        unsigned long dwStyle;
        short x, y;
        bool bDefault;
    } const cases[] = {
        {"origin, no flags", kShippedStyle, 0, 0, true},
        {"x set", kShippedStyle, 5, 0, false},
        {"y set", kShippedStyle, 0, -3, false},
        {"DS_CENTER", kShippedStyle | 0x0800, 0, 0, false},
        {"DS_CENTERMOUSE", kShippedStyle | 0x1000, 0, 0, false},
        {"DS_ABSALIGN", kShippedStyle | 0x0001, 0, 0, false},
    };
    for (const Case& c : cases) {
        AfxDlgTemplateInfo info = {true, c.dwStyle, 0, 0, c.x, c.y, 100, 50};
        EXPECT_EQ(AfxWantsDefaultPosition(info), c.bDefault) << c.pszName;
    }
}

}  // namespace
