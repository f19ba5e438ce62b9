#pragma once
// The Xlib headers the X11 services use, without the macros that clash with the core's names: Xlib
// defines `Status` as int, which would hide zandrel::Status. Include this instead of the X headers.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#ifdef Status
#undef Status
#endif
