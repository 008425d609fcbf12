// TarvokCore.cpp - the minimised-icon arithmetic.

#include "TarvokCore.h"

int CenteredIconOffset(int nExtent, int nIcon)
{
    return (nExtent - nIcon + 1) / 2;
}
