// afxshellmanager.h - the shell-namespace helper.
#pragma once

#include "afxwin.h"

// The helper that the framework's shell list and tree controls would share.
// An application creates at most one; while it exists the module state
// points at it.  This framework has no shell controls, so nothing else
// uses it yet.
class CShellManager : public CObject
{
public:
    CShellManager();
    virtual ~CShellManager();
};
