#include "platform/windows/user_objects.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace vantrel::platform {

namespace {

// The TOKEN_USER of this process; empty when the token does not tell.
std::vector<unsigned char> token_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
  CloseHandle(token);
  return buffer;
}

PSID user_sid(std::vector<unsigned char>& token) {
  return token.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(token.data())->User.Sid;
}

bool owned_by(HANDLE object, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  const bool ours = owner && EqualSid(owner, user);
  LocalFree(descriptor);
  return ours;
}

}  // namespace

std::wstring user_sid_text() {
  auto token = token_user();
  wchar_t* text = nullptr;
  if (!user_sid(token) || !ConvertSidToStringSidW(user_sid(token), &text)) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

std::wstring running_name(const std::string& program, const std::wstring& sid) {
  return L"Local\\" + widen(program) + L"." + sid;
}

UserObject create_user_object(ObjectKind kind, const std::wstring& name, bool admins_may_signal) {
  UserObject result;
  auto token = token_user();
  const std::wstring sid = user_sid_text();
  if (sid.empty()) {
    result.error = GetLastError();
    return result;
  }
  // The owner is named: an elevated token would otherwise make the Administrators group the owner.
  std::wstring sddl = L"O:" + sid + L"D:(A;;GA;;;" + sid + L")(A;;GA;;;SY)";
  if (admins_may_signal) sddl += L"(A;;0x00100002;;;BA)";  // SYNCHRONIZE | EVENT_MODIFY_STATE
  sddl += L"S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    result.error = GetLastError();
    return result;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE handle = kind == ObjectKind::mutex
                      ? CreateMutexW(&attributes, FALSE, name.c_str())
                      : CreateEventW(&attributes, kind == ObjectKind::manual_reset_event, FALSE, name.c_str());
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!handle) {
    // Whoever made it keeps this user out: not one of ours.
    result.claim = error == ERROR_ACCESS_DENIED ? ObjectClaim::foreign : ObjectClaim::failed;
    result.error = error;
    return result;
  }
  if (error != ERROR_ALREADY_EXISTS) {
    result.handle = handle;
    result.claim = ObjectClaim::created;
    return result;
  }
  if (!owned_by(handle, user_sid(token))) {
    CloseHandle(handle);
    result.claim = ObjectClaim::foreign;
    return result;
  }
  result.handle = handle;
  result.claim = ObjectClaim::existing;
  return result;
}

void close_handle(HANDLE handle) {
  if (handle) CloseHandle(handle);
}

}  // namespace vantrel::platform
