// page_access.h — how a browser opens the explorer page of `qe-host serve` without a prompt,
// while the access token stays out of every printed line.
//
// Defines: PageAccess and kPageCookie. The server prints the page's address with a ticket
// (32 random bytes, not the token). The first request for "/?ticket=T" redeems it: the answer
// sets a session cookie (HttpOnly, SameSite=Strict, another random value) and sends the
// browser to "/"; the ticket never works again. From then on the cookie stands in for the
// token, for the page and every route it calls, with two guards against other pages on this
// machine: a request that changes something must come with the server's own Origin, and a
// request the browser marks as sent from another site (Sec-Fetch-Site) is refused.
// Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tarvik::Host {

inline constexpr const char* kPageCookie = "qe-host-page";

class PageAccess {
public:
    PageAccess();

    const std::string& ticket() const noexcept { return ticket_; }

    struct Request {
        std::string_view method;
        std::string_view target;     // path and query
        std::string_view cookie;     // the Cookie header
        std::string_view origin;     // the Origin header; empty when absent
        std::string_view fetchSite;  // Sec-Fetch-Site; empty when absent
        uint16_t port = 0;           // the server's: its origins are 127.0.0.1 and localhost
    };
    enum class Verdict : uint8_t {
        None,      // no ticket and no session cookie: the token decides
        Admitted,  // the session cookie, from the page's own origin
        Redeemed,  // the ticket: answer 303 to "/" with setCookie()
        Refused,   // the session cookie from elsewhere: 403
    };
    Verdict check(const Request& request);
    // The Set-Cookie value that a redeemed ticket answers with.
    std::string setCookie() const;

private:
    std::string ticket_;
    std::string session_;
    std::atomic<bool> redeemed_{false};
};

}  // namespace Tarvik::Host
