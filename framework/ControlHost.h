// Dialog templates name a hosted ActiveX control by the window class below, with the
// control's class id as the window text; the hosting code creates the control inside
// that window and keeps it filling the window.
#pragma once

#include <windows.h>

extern const char kControlHostClass[]; // "QAVControlHost"

// Registers the host window class for this process (again: no harm). Must run before
// a dialog whose template holds such a control is created.
bool EnableControlContainer();
