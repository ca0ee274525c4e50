// Identifiers of the program's resources, shared by RSD_CONV.rc and the code.
#pragma once

#define IDD_PROGRESS 100
#define IDC_PROGRESS_FILES 101
#define IDC_PROGRESS_NAME 102
#define IDC_PROGRESS_BAR 103
#define IDC_PROGRESS_TIME 104

#define IDD_SUMMARY 200
#define IDC_SUMMARY_TEXT 201
