// The sign-ins an enterprise child's core can vouch for: the session from an
// answer it verified as its master's, the password verifiers it kept from
// those sign-ins for offline use, and the last session it installed (which
// the page may ask to restore after a restart). All of it lives in a file
// only the core writes; nothing the page stores is believed.
#pragma once

#include <cstdint>
#include <string_view>

#include "accounts/guard.h"

namespace accounts {

// Written by the enterprise child's pairing: its presence makes this
// installation a child.
inline constexpr const char* kChildBindingFileName = "enterprise-child-keys.json";
inline constexpr const char* kChildSessionsFileName = "enterprise-child-sessions.json";
inline constexpr int64_t kOfflineEntrySeconds = 7 * 24 * 3600;
inline constexpr size_t kMaxOfflineEntries = 20;

base::Result<bool> is_bound_child(command::AppHandle& app);

// After the master's answer was verified: installs its session and keeps the
// password's verifier (never the password) for offline sign-in.
base::Result<AuthSession> install_master_session(command::AppHandle& app, const AuthSession& session,
                                                 std::string_view password);

// A user who signed in online on this child within kOfflineEntrySeconds:
// the password is checked against the kept verifier and a fresh session of
// kSessionSeconds is installed. The entry's own time is not renewed.
base::Result<AuthSession> offline_login(command::AppHandle& app, std::string_view username,
                                        std::string_view password);

// Installs `session` only when it is exactly the one the core installed last
// on this child and has not expired.
base::Result<AuthSession> restore_child_session(command::AppHandle& app, const AuthSession& session);

// Whether this process's session is the one the core installed last on this
// bound child (from its master's verified sign-in, or offline from a
// verifier kept from one) and has not expired.
base::Result<bool> session_installed_for_child(command::AppHandle& app);

// Logout: the last session can no longer be restored.
base::Status forget_last_session(command::AppHandle& app);
// The binding changed: every kept entry goes.
base::Status forget_child_sessions(command::AppHandle& app);

}  // namespace accounts
