// afxshellmanager.h - the shell-namespace helper.
#pragma once

#include "afxwin.h"

// The helper that the framework's shell list and tree controls would share
// (see afxwin.h's head).
class CShellManager : public CObject
{
public:
    CShellManager() {}
    virtual ~CShellManager() {}
};
