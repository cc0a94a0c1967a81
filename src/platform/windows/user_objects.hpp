#pragma once
// Named kernel objects that only this user's processes can make or open: the one-copy guard, the
// marks that a program runs, and the requests between copies. Their names are the session's
// ("Local\") and carry the program and the user's SID, so that the installer, which has no part
// of this code, can rebuild them: "Local\<program>.<SID>", then ".show" or ".handover".
#include "platform/windows/wide.hpp"

#include <string>

namespace vantrel::platform {

// This process's user as a SID string ("S-1-5-21-…"); empty when the token does not tell.
std::wstring user_sid_text();

// "Local\<program>.<sid>"; the SID is this user's unless given.
std::wstring running_name(const std::string& program, const std::wstring& sid = user_sid_text());

enum class ObjectClaim {
  created,   // this call made it
  existing,  // it was there already and belongs to this user
  foreign,   // it is there but another owner made it (or keeps this user out of it)
  failed,    // the system refused for another reason (error)
};

struct UserObject {
  HANDLE handle = nullptr;  // null unless created or existing
  ObjectClaim claim = ObjectClaim::failed;
  DWORD error = 0;
};

enum class ObjectKind { mutex, auto_reset_event, manual_reset_event };

// Creates or opens the object `name`, owned by this user, with access for this user and SYSTEM
// only (and, with `admins_may_signal`, leave for the administrators to set an event: an elevated
// copy that runs under an administrator's own account) and a medium integrity label, so that an
// elevated copy's object stays open to this user's ordinary copies. An object that exists but is
// not this user's is closed again and reported as foreign.
UserObject create_user_object(ObjectKind kind, const std::wstring& name, bool admins_may_signal = false);

// Closes the handle (a null one is fine).
void close_handle(HANDLE handle);

}  // namespace vantrel::platform
