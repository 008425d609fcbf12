// WebAddress.h - which addresses the credit link may hand to a browser,
// shared by the Windows (wide strings) and Linux (UTF-8) editions.
#pragma once

// True for "http://..." and "https://..." only, the scheme in any letter
// case.  Everything else - another scheme (file:, javascript:, mailto:),
// a bare program or file name, a leading blank, "http:" without "//" - is
// not a web page and is never opened.
bool IsWebAddress(const char* pszAddress);
bool IsWebAddress(const wchar_t* pszAddress);
