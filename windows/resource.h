// Identifiers of the program's resources, shared by RSD_CONV.rc and the code.
#pragma once

#define IDD_PROGRESS 100
#define IDC_PROGRESS_FILES 101
#define IDC_PROGRESS_NAME 102
#define IDC_PROGRESS_BAR 103
