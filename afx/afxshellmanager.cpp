// afxshellmanager.cpp - CShellManager.

#include "afxshellmanager.h"

CShellManager::CShellManager()
{
    AfxGetModuleState()->m_pShellManager = this;
}

CShellManager::~CShellManager()
{
    AFX_MODULE_STATE* pState = AfxGetModuleState();
    if (pState->m_pShellManager == this)
        pState->m_pShellManager = NULL;
}
