// The checks every request passes before it is served: the Host it names (DNS rebinding), the
// credential when the page is reachable from other machines, and for a switch the page's own
// token and origin (cross-site requests).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "web_settings.h"

namespace orvane::monitor {

// The headers every answer carries, a refusal at the door included.
inline constexpr std::pair<const char*, const char*> kSafeHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// "name:port" for every name and address the monitor answers to, lower case: localhost, the
// loopback addresses, the address it listens on (every interface's, for a wildcard), this
// machine's name and the names configured.
std::set<std::string> answeredHosts(const WebSettings& settings);

// Whether a Host header names the monitor. The port may be left out only where it is 80.
bool hostAllowed(const std::set<std::string>& hosts, std::string_view host, unsigned port);

// An Origin header, when sent, must be the page's own: http:// and the Host it was asked by.
bool originAllowed(const std::optional<std::string>& origin, std::string_view host);

// The Authorization header against the token: "Bearer TOKEN", or Basic with TOKEN as the
// password (what a browser sends after asking for it). Compared in constant time; anything
// partial or empty is refused.
bool authorized(const std::optional<std::string>& header, const std::string& token);

// Whether two secrets are equal, in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

// 128 random bits as 32 hex digits, from the system's generator; empty when it fails.
std::string randomToken();

}  // namespace orvane::monitor
