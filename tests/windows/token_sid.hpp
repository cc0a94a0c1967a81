#pragma once
// This user's SID as text, read from the process token as the installer reads it (not through the
// program's own code, so that the tests check the names the installer builds).
#include <windows.h>
#include <sddl.h>

#include <string>

namespace vantrel::test {

inline std::wstring token_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  char buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                   ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  CloseHandle(token);
  if (!got) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace vantrel::test
