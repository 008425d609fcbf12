// The program icon: on the window, in the resources, and as people see it.

#include "fixture.h"

namespace {

using namespace e2e;

class IdentityTest : public TarvokTest
{
};

TEST_F(IdentityTest, WindowCarriesTheProgramIconBigAndSmall)
{
    TarvokProcess tarvok;
    HWND hDlg = Start(tarvok);
    ASSERT_NE(hDlg, (HWND)NULL);
    ProbeResults probe = {};
    ASSERT_TRUE(ProbeFromInside(tarvok.ThreadId(), hDlg, &probe));
    EXPECT_TRUE(probe.bBigIsProgramIcon);
    EXPECT_TRUE(probe.bSmallIsBig) << "one handle serves as the small icon too";
    EXPECT_TRUE(probe.bDragIsProgramIcon) << "dragging the minimised window shows the icon";
    EXPECT_EQ(probe.cxBig, probe.cxStandard) << "loaded at the standard icon size";
    EXPECT_EQ(probe.cyBig, probe.cyStandard);
}

// Draws an icon at the given size on white and saves it for people to see.
std::vector<COLORREF> RenderIcon(HICON hIcon, int cx, const wchar_t* pszArtifact)
{
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = -cx;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    void* pBits = NULL;
    HDC hdc = CreateCompatibleDC(NULL);
    HBITMAP hbm = CreateDIBSection(hdc, &bmi, DIB_RGB_COLORS, &pBits, NULL, 0);
    HGDIOBJ hOld = SelectObject(hdc, hbm);
    RECT rc = {0, 0, cx, cx};
    FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(hdc, 0, 0, hIcon, cx, cx, 0, NULL, DI_NORMAL);
    GdiFlush();
    std::vector<COLORREF> pixels;
    const BYTE* p = static_cast<const BYTE*>(pBits);
    for (int i = 0; i < cx * cx; ++i)
        pixels.push_back(RGB(p[4 * i + 2], p[4 * i + 1], p[4 * i]));

    BITMAPFILEHEADER bfh = {};
    bfh.bfType = 0x4D42;
    bfh.bfOffBits = sizeof(bfh) + sizeof(bmi.bmiHeader);
    bfh.bfSize = bfh.bfOffBits + cx * cx * 4;
    HANDLE hFile = CreateFileW(ArtifactPath(pszArtifact).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD cb;
    WriteFile(hFile, &bfh, sizeof(bfh), &cb, NULL);
    WriteFile(hFile, &bmi.bmiHeader, sizeof(bmi.bmiHeader), &cb, NULL);
    WriteFile(hFile, pBits, cx * cx * 4, &cb, NULL);
    CloseHandle(hFile);

    SelectObject(hdc, hOld);
    DeleteObject(hbm);
    DeleteDC(hdc);
    return pixels;
}

bool IsTurquoise(COLORREF c)
{
    return GetRValue(c) < 140 && GetGValue(c) > 150 && GetBValue(c) > 140;
}

bool IsDarkBrown(COLORREF c)
{
    return GetRValue(c) < 130 && GetRValue(c) > GetBValue(c) && GetGValue(c) < 100;
}

TEST_F(IdentityTest, IconIsOne64PixelPickaxeThatReadsAtBothSizes)
{
    HMODULE hExe = LoadLibraryExW(TarvokExe().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hExe, (HMODULE)NULL);
    // Size 0 without LR_DEFAULTSIZE: the image as stored.
    HICON hIcon = static_cast<HICON>(LoadImageW(hExe, MAKEINTRESOURCEW(128), IMAGE_ICON, 0, 0, 0));
    ASSERT_NE(hIcon, (HICON)NULL);
    ICONINFO ii;
    ASSERT_TRUE(GetIconInfo(hIcon, &ii));
    BITMAP bm;
    ASSERT_TRUE(GetObjectW(ii.hbmColor, sizeof(bm), &bm));
    EXPECT_EQ(bm.bmWidth, 64);
    EXPECT_EQ(bm.bmHeight, 64);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);

    // Turquoise head at the upper right, dark handle toward the lower left.
    std::vector<COLORREF> big = RenderIcon(hIcon, 64, L"icon-64.bmp");
    int nHead = 0, nHandle = 0, nCornerInk = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            COLORREF c = big[y * 64 + x];
            if (x >= 32 && y < 32 && IsTurquoise(c))
                ++nHead;
            if (x < 32 && y >= 32 && IsDarkBrown(c))
                ++nHandle;
            if (x < 4 && y < 4 && c != RGB(255, 255, 255))
                ++nCornerInk;
        }
    }
    EXPECT_GT(nHead, 40);
    EXPECT_GT(nHandle, 40);
    EXPECT_EQ(nCornerInk, 0) << "the background is transparent";

    std::vector<COLORREF> small = RenderIcon(hIcon, 16, L"icon-16.bmp");
    int nInk = 0;
    for (COLORREF c : small)
        nInk += c != RGB(255, 255, 255);
    EXPECT_GT(nInk, 25) << "still visible at 16 pixels";
    DestroyIcon(hIcon);
    FreeLibrary(hExe);
}

}  // namespace
