// stdafx.h - the framework headers Tarvok uses.
#pragma once

#include "afxwin.h"
#include "afxdialogex.h"
#include "afxcomctl.h"
#include "afxshellmanager.h"
