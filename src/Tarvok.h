// Tarvok.h - the application object.
#pragma once

#include "stdafx.h"

class CTarvokApp : public CWinApp
{
public:
    CTarvokApp();
    virtual ~CTarvokApp();

    virtual BOOL InitInstance();

    DECLARE_MESSAGE_MAP()
};

extern CTarvokApp g_theApp;
