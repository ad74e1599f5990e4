// For the tests of the Windows layers: whether they run under Wine, which
// differs from Windows in a few places that the tests name.
#pragma once

#include <windows.h>

namespace airlog::testing {

inline bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace airlog::testing
