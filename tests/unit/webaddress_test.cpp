// Which addresses the credit link may open: one table, checked on the
// UTF-8 strings of the Linux edition and the wide strings of Windows'.

#include "WebAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each address as a UTF-8 and as a wide literal.
#define BOTH(s) s, L##s

struct AddressCase
{
    std::string utf8;
    std::wstring wide;
    bool bWeb;
};

// A megabyte, to show that only the scheme is read.
const std::string kLong(1 << 20, 'x');
const std::wstring kLongWide(1 << 20, L'x');
const std::string kBlanks(1 << 20, ' ');
const std::wstring kBlanksWide(1 << 20, L' ');

const AddressCase kAddresses[] = {
    {BOTH("http://weibo.com/dovrin"), true},
    {BOTH("https://example.org/a?b=c#d"), true},
    // The scheme in any letter case.
    {BOTH("HTTP://weibo.com"), true},
    {BOTH("HtTpS://a"), true},
    {BOTH("http://"), true},
    // Blanks after the address are the browser's to judge.
    {BOTH("http://a "), true},
    {BOTH("http://a\n"), true},
    // Other schemes.
    {BOTH("file:///etc/hostname"), false},
    {BOTH("file:///C:/Windows/System32/calc.exe"), false},
    {BOTH("javascript:alert(1)"), false},
    {BOTH("mailto:a@b.c"), false},
    {BOTH("ftp://weibo.com/dovrin"), false},
    {BOTH("httpx://a"), false},
    {BOTH("x-http://a"), false},
    // http without the "//" of an address with a host.
    {BOTH("http:/x"), false},
    {BOTH("http:x"), false},
    {BOTH("https:"), false},
    {BOTH("http ://a"), false},
    // No scheme at all: a program, a path, a bare host.
    {BOTH("url_recorder.exe"), false},
    {BOTH("C:\\Windows\\System32\\calc.exe"), false},
    {BOTH("weibo.com/dovrin"), false},
    {BOTH("//weibo.com"), false},
    {BOTH("http"), false},
    {BOTH(""), false},
    // Blanks before the scheme.
    {BOTH(" http://a"), false},
    {BOTH("\thttp://a"), false},
    // Letters that only look like ASCII, and a byte-order mark.
    {BOTH("ｈｔｔｐ://a"), false},
    {"\xEF\xBB\xBFhttp://a", L"\uFEFFhttp://a", false},
    // Very long.
    {"https://a.test/" + kLong, L"https://a.test/" + kLongWide, true},
    {"file:///" + kLong, L"file:///" + kLongWide, false},
    {kBlanks + "http://a", kBlanksWide + L"http://a", false},
    {kLong, kLongWide, false},
};

TEST(WebAddress, OnlyHttpAndHttpsOpen)
{
    for (const AddressCase& c : kAddresses) {
        const std::string shown = c.utf8.substr(0, 40);
        EXPECT_EQ(IsWebAddress(c.utf8.c_str()), c.bWeb) << "UTF-8: " << shown;
        EXPECT_EQ(IsWebAddress(c.wide.c_str()), c.bWeb) << "wide: " << shown;
    }
}

}  // namespace
