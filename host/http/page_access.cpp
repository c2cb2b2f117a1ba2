#include "host/http/page_access.h"

#include "host/http/access.h"

namespace Tarvik::Host {
namespace {

// The value of the cookie named name in a Cookie header ("a=1; b=2"), or empty.
std::string_view cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
    }
    return {};
}

bool changes(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

PageAccess::PageAccess() : ticket_(newAccessToken()), session_(newAccessToken()) {}

PageAccess::Verdict PageAccess::check(const Request& request) {
    const std::string_view ticketQuery = "/?ticket=";
    if (request.method == "GET" && request.target.substr(0, ticketQuery.size()) == ticketQuery &&
        sameSecret(request.target.substr(ticketQuery.size()), ticket_) &&
        !redeemed_.exchange(true)) {
        return Verdict::Redeemed;
    }
    const std::string_view session = cookieValue(request.cookie, kPageCookie);
    if (session.empty() || !sameSecret(session, session_)) {
        return Verdict::None;
    }
    if (!request.fetchSite.empty() && request.fetchSite != "same-origin" &&
        request.fetchSite != "none") {
        return Verdict::Refused;
    }
    const std::string port = std::to_string(request.port);
    if (changes(request.method) && request.origin != "http://127.0.0.1:" + port &&
        request.origin != "http://localhost:" + port) {
        return Verdict::Refused;
    }
    return Verdict::Admitted;
}

std::string PageAccess::setCookie() const {
    return std::string(kPageCookie) + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace Tarvik::Host
