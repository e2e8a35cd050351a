// Resource ids of Concierge.exe, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_QAV_DIALOG 102
#define IDD_KEYTYPE_CHOOSER 205
#define IDR_MAINFRAME 128

// Registry scripts (type REGISTRY): the AppID, and the protocol class with its ProgIDs.
#define IDR_QAV 103
#define IDR_QAVPROTOCOL 106

#define IDC_EXPLORER1 1001
#define IDC_KEYTYPE_FIRST 1002
#define IDC_KEYTYPE_SECOND 1003

// The about box's system command (the low four bits of a system command are the system's).
#define IDM_ABOUTBOX 0x0010
