#pragma once
// The account client in one include: no Qt, plain results, errors as texts.
//
//   context.h  Context: configuration, settings directory, home and resource folders
//   paths.h    settings_dir, session_path, script_cache_dir, seed_runtime_data, clear_script_cache
//   request.h  configured, _headers, _request, _auth_error, Response
//   session.h  Session, login, refresh, restore, load/save/clear_session
//   sync.h     sync_script_files, SyncResult
//   google.h   login_with_google, GOOGLE_REDIRECT_PORT, GOOGLE_REDIRECT, _pkce_pair
//   upkeep.h   SessionUpkeep: the signed-in tick (renew near expiry, changed rows, back-off)

#include "mirelune_auth/context.h"
#include "mirelune_auth/google.h"
#include "mirelune_auth/paths.h"
#include "mirelune_auth/request.h"
#include "mirelune_auth/session.h"
#include "mirelune_auth/sync.h"
#include "mirelune_auth/upkeep.h"
