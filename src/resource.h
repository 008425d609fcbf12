// resource.h - identifiers of Tarvok's resources.
#pragma once

#define IDD_MAIN_DIALOG     102
#define IDI_MAIN_ICON       128
#define IDC_AUTHOR_LINK     1002
