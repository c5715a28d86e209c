// The simulated open platform's web API: the fourteen operation paths in token form ("/<path>",
// access token, open id and app id among the parameters) and in cookie form ("/api/<path>", the
// user number and session key in the Cookie header), and "/oauth2.0/m_me" (the open id of a
// token, in the "callback( ... );" wrapper), the mobile authorisation page "/oauth2.0/m_authorize"
// (links for allowing, the browser and cancelling) and the static host's root page "/". A request without its credentials gets the servers'
// error reply; the head-picture upload answers with the size and kind of the picture it got.
#pragma once

#include <optional>

#include "sim/lumoserver/LumoServer.h"

namespace lumoserver {

inline constexpr const char* kDefaultNickname = "Kit&#39;s &lt;den&gt; &quot;one&quot;";
// "m_me" answers the open id "<prefix><token>".
inline constexpr const char* kOpenIdPrefix = "OID-";

// The built-in answer of an Open API path; nothing for any other path.
std::optional<Reply> openApiReply(const Request& request);

}  // namespace lumoserver
