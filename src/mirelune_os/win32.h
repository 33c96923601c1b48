#pragma once
// <windows.h> as every Windows body of ours includes it: without the min and max macros (they
// break std::min and std::max) and without the rarely used parts, winsock 1 among them, so
// <winsock2.h> may follow. Windows code only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
