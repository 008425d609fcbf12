// Initialisation records, the link's tagged text and UTF-8 decoding.

#include "afxdlginit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

void PutWord(Bytes& b, unsigned int n)
{
    b.push_back(n & 0xFF);
    b.push_back((n >> 8) & 0xFF);
}

void PutDword(Bytes& b, unsigned long n)
{
    PutWord(b, n & 0xFFFF);
    PutWord(b, (n >> 16) & 0xFFFF);
}

// One record; cbClaimed overrides the length field when not -1.
void PutRecord(Bytes& b, unsigned int nIDC, unsigned int nMsg, const std::string& data, long cbClaimed = -1)
{
    PutWord(b, nIDC);
    PutWord(b, nMsg);
    PutDword(b, cbClaimed < 0 ? data.size() : (unsigned long)cbClaimed);
    b.insert(b.end(), data.begin(), data.end());
}

struct Seen
{
    unsigned int nIDC;
    unsigned int nMsg;
    std::string data;
};

struct Walk
{
    std::vector<Seen> records;
    bool bRefuse = false;
};

bool Collect(void* pv, const AfxDlgInitRecord& rec)
{
    Walk* p = static_cast<Walk*>(pv);
    p->records.push_back(Seen{rec.nIDC, rec.nMsg, std::string(rec.pData, rec.pData + rec.cbData)});
    return !p->bRefuse;
}

// Walks a heap copy of exactly the given bytes, so AddressSanitizer sees
// any read past them.
bool WalkExact(const Bytes& b, Walk& walk)
{
    unsigned char* p = new unsigned char[b.size() + 1];
    std::copy(b.begin(), b.end(), p);
    bool bOk = AfxWalkDlgInit(p, b.size(), Collect, &walk);
    delete[] p;
    return bOk;
}

const std::string kLinkText =
    "<MFCLink_Url>http://weibo.com/dovrin</MFCLink_Url><MFCLink_UrlPrefix></MFCLink_UrlPrefix>"
    "<MFCLink_Tooltip></MFCLink_Tooltip><MFCLink_FullTextTooltip>FALSE</MFCLink_FullTextTooltip>";

TEST(DlgInitWalk, WellFormedRecordsArriveInOrder)
{
    Bytes b;
    PutRecord(b, 1002, 0x037C, kLinkText);
    PutRecord(b, 7, 0x0143, "odd");             // odd length: the next record is unaligned
    PutRecord(b, 8, 0x037C, "");
    PutWord(b, 0);
    b.push_back(0xAB);                          // after the terminator: ignored
    Walk walk;
    ASSERT_TRUE(WalkExact(b, walk));
    ASSERT_EQ(walk.records.size(), 3u);
    EXPECT_EQ(walk.records[0].nIDC, 1002u);
    EXPECT_EQ(walk.records[0].nMsg, 0x037Cu);
    EXPECT_EQ(walk.records[0].data, kLinkText);
    EXPECT_EQ(walk.records[1].nIDC, 7u);
    EXPECT_EQ(walk.records[1].data, "odd");
    EXPECT_EQ(walk.records[2].data, "");
}

TEST(DlgInitWalk, MalformedDataIsRejectedWithoutReadingPastIt)
{
    struct Case
    {
        const char* pszName;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        cases.push_back({"empty", b});
    }
    {
        Bytes b;
        b.push_back(0);
        cases.push_back({"half a terminator", b});
    }
    {
        Bytes b;
        PutRecord(b, 1002, 0x037C, kLinkText);
        cases.push_back({"no terminator", b});
    }
    {
        Bytes b;
        PutRecord(b, 1002, 0x037C, kLinkText, long(kLinkText.size()) + 3);
        PutWord(b, 0);
        cases.push_back({"length past the end", b});
    }
    {
        Bytes b;
        PutRecord(b, 1002, 0x037C, kLinkText, 0xFFFFFFFFL);
        PutWord(b, 0);
        cases.push_back({"huge length", b});
    }
    {
        Bytes b;
        PutRecord(b, 1002, 0x037C, kLinkText);
        b.resize(b.size() - 10);
        cases.push_back({"truncated data", b});
    }
    {
        Bytes b;
        PutWord(b, 1002);
        PutWord(b, 0x037C);
        PutWord(b, 5);
        cases.push_back({"truncated header", b});
    }
    {
        Bytes b;
        PutRecord(b, 1002, 0x037C, kLinkText, long(kLinkText.size()) - 4);
        PutWord(b, 0);
        cases.push_back({"length too short (garbage where the next record should be)", b});
    }
    for (const Case& c : cases) {
        Walk walk;
        EXPECT_FALSE(WalkExact(c.bytes, walk)) << c.pszName;
    }
}

TEST(DlgInitWalk, RefusedRecordStopsTheWalk)
{
    Bytes b;
    PutRecord(b, 1, 0x037C, "a");
    PutRecord(b, 2, 0x037C, "b");
    PutWord(b, 0);
    Walk walk;
    walk.bRefuse = true;
    EXPECT_FALSE(WalkExact(b, walk));
    EXPECT_EQ(walk.records.size(), 1u);
}

std::string Text(const AfxTextSpan& span)
{
    return std::string(span.psz, span.cb);
}

struct PropsCase
{
    const char* pszName;
    std::string text;
    bool bUrl;
    std::string url;
    bool bPrefix;
    std::string prefix;
    bool bTooltip;
    std::string tooltip;
    bool bFull;
    bool bFullValue;
};

TEST(LinkProps, TagsFoundExactlyTrimmedAndInAnyOrder)
{
    const std::string U = "<MFCLink_Url>", u = "</MFCLink_Url>";
    const std::string P = "<MFCLink_UrlPrefix>", p = "</MFCLink_UrlPrefix>";
    const std::string T = "<MFCLink_Tooltip>", t = "</MFCLink_Tooltip>";
    const std::string F = "<MFCLink_FullTextTooltip>", f = "</MFCLink_FullTextTooltip>";
    const PropsCase cases[] = {
        {"as shipped", kLinkText, true, "http://weibo.com/dovrin", true, "", true, "", true, false},
        {"no url", P + "x" + p + T + t + F + "FALSE" + f, false, "", true, "x", true, "", true, false},
        {"no prefix", U + "a" + u + T + t + F + "FALSE" + f, true, "a", false, "", true, "", true, false},
        {"no tooltip", U + "a" + u + P + p + F + "TRUE" + f, true, "a", true, "", false, "", true, true},
        {"no full-text flag", U + "a" + u + P + p + T + "tip" + t, true, "a", true, "", true, "tip", false, false},
        {"reordered", F + "TRUE" + f + T + "tip" + t + P + "pre" + p + U + "a" + u,
         true, "a", true, "pre", true, "tip", true, true},
        {"white space trimmed", U + " \t\r\n http://x/y \n" + u + P + "  " + p, true, "http://x/y", true, "",
         false, "", false, false},
        {"inner space kept", U + "a b" + u, true, "a b", false, "", false, "", false, false},
        {"empty text", "", false, "", false, "", false, "", false, false},
        {"tags are case-sensitive", "<mfclink_url>a</mfclink_url><MFCLink_URL>b</MFCLink_URL>",
         false, "", false, "", false, "", false, false},
        {"unclosed tag is missing", U + "http://a" + P + "x" + p, false, "", true, "x", false, "", false, false},
        {"closing tag before opening", u + "x" + U + "y", false, "", false, "", false, "", false, false},
        {"flag is exact", F + "true" + f, false, "", false, "", false, "", true, false},
        {"utf-8 value", U + "http://例子.cn/矿" + u, true, "http://例子.cn/矿", false, "", false, "", false, false},
        {"garbage", "<<<>>></></MFCLink_Url", false, "", false, "", false, "", false, false},
    };
    for (const PropsCase& c : cases) {
        AfxLinkProps props;
        ASSERT_TRUE(AfxParseLinkProps(c.text.data(), c.text.size(), props)) << c.pszName;
        EXPECT_EQ(props.bHasUrl, c.bUrl) << c.pszName;
        if (c.bUrl) {
            EXPECT_EQ(Text(props.url), c.url) << c.pszName;
        }
        EXPECT_EQ(props.bHasUrlPrefix, c.bPrefix) << c.pszName;
        if (c.bPrefix) {
            EXPECT_EQ(Text(props.urlPrefix), c.prefix) << c.pszName;
        }
        EXPECT_EQ(props.bHasTooltip, c.bTooltip) << c.pszName;
        if (c.bTooltip) {
            EXPECT_EQ(Text(props.tooltip), c.tooltip) << c.pszName;
        }
        EXPECT_EQ(props.bHasFullTextTooltip, c.bFull) << c.pszName;
        EXPECT_EQ(props.bFullTextTooltip, c.bFullValue) << c.pszName;
    }
}

TEST(LinkProps, TextThatIsNotUtf8IsRefused)
{
    const std::string text = "<MFCLink_Url>http://a/\xC3</MFCLink_Url>";
    AfxLinkProps props;
    EXPECT_FALSE(AfxParseLinkProps(text.data(), text.size(), props));
    EXPECT_FALSE(props.bHasUrl);
}

TEST(Utf8, DecodesValidTextToUtf16)
{
    struct Case
    {
        std::string utf8;
        std::vector<unsigned int> units;
    } const cases[] = {
        {"", {}},
        {"Az", {0x41, 0x7A}},
        {"\xC3\xA9", {0xE9}},
        {"\xEF\xBC\x9A", {0xFF1A}},                         // full-width colon
        {"\xE6\x8C\x96", {0x6316}},                         // 挖
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},             // U+1F600, a surrogate pair
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},             // U+10FFFF
        {std::string("a\0b", 3), {0x61, 0, 0x62}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(AfxUtf8ToUtf16(c.utf8.data(), c.utf8.size(), nullptr, 0), c.units.size());
        std::vector<wchar_t> out(c.units.size() + 1, L'#');
        ASSERT_EQ(AfxUtf8ToUtf16(c.utf8.data(), c.utf8.size(), out.data(), c.units.size()), c.units.size());
        for (size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(unsigned(out[i]), c.units[i]);
        EXPECT_EQ(out[c.units.size()], L'#');               // nothing written past the count
    }
}

TEST(Utf8, RejectsInvalidSequences)
{
    const char* const cases[] = {
        "\x80",                 // lone continuation byte
        "\xC3",                 // truncated two-byte form
        "\xE6\x8C",             // truncated three-byte form
        "\xC0\xAF",             // overlong '/'
        "\xE0\x80\xAF",         // overlong '/'
        "\xED\xA0\x80",         // surrogate U+D800
        "\xF4\x90\x80\x80",     // past U+10FFFF
        "\xF8\x88\x80\x80\x80", // five-byte form
        "\xFF",
        "a\xC3(",               // bad continuation
    };
    for (const char* psz : cases)
        EXPECT_EQ(AfxUtf8ToUtf16(psz, strlen(psz), nullptr, 0), size_t(-1)) << psz;
}

TEST(Utf8, TooSmallOutputIsRefused)
{
    wchar_t out[2];
    EXPECT_EQ(AfxUtf8ToUtf16("abc", 3, out, 2), size_t(-1));
    EXPECT_EQ(AfxUtf8ToUtf16("\xF0\x9F\x98\x80", 4, out, 1), size_t(-1));  // a pair does not split
}

}  // namespace
