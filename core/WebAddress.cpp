// WebAddress.cpp - one check for both string widths.

#include "WebAddress.h"

namespace {

// Case-insensitive match of an ASCII prefix given in lower case.  Only
// ASCII letters fold: a UTF-8 byte or a wide character above 0x7F never
// equals a prefix character.
template <class CH>
bool StartsWithNoCase(const CH* psz, const char* pszPrefix)
{
    for (; *pszPrefix != '\0'; ++psz, ++pszPrefix) {
        CH ch = *psz;
        if (ch >= 'A' && ch <= 'Z')
            ch = CH(ch - 'A' + 'a');
        if (ch != CH(*pszPrefix))
            return false;
    }
    return true;
}

template <class CH>
bool IsWebAddressOf(const CH* pszAddress)
{
    return StartsWithNoCase(pszAddress, "http://") || StartsWithNoCase(pszAddress, "https://");
}

}  // namespace

bool IsWebAddress(const char* pszAddress)
{
    return IsWebAddressOf(pszAddress);
}

bool IsWebAddress(const wchar_t* pszAddress)
{
    return IsWebAddressOf(pszAddress);
}
