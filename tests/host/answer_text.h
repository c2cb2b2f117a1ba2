// answer_text.h — eligibility answers and request lists as one-line texts, shared by the
// end-to-end tests of the plugin's routes and of its gatekeeper path.
//
// Defines: summary (an eligibility answer, one entry after another, so one expectation
// states it whole) and idList (ids as the routes read them in a query or a body: [a,b]).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host_value.h"

namespace Tarvik::Host::Testing {

// Entries joined by " | ", each as "420 no TeamMaxSizeRestriction{teamMaxSizeRestriction=2}[1,2]":
// the queue, eligible or not, then each restriction's code, arguments and summoners.
inline std::string summary(const HostValue& answer) {
    std::string text;
    for (const HostValue& entry : answer.items()) {
        if (!text.empty()) {
            text += " | ";
        }
        const HostValue* id = entry.find("queueId");
        text += id != nullptr ? std::to_string(id->asSigned()) : "?";
        const HostValue* eligible = entry.find("eligible");
        text += eligible != nullptr && eligible->asBool() ? " yes" : " no";
        const HostValue* restrictions = entry.find("restrictions");
        if (restrictions == nullptr) {
            continue;
        }
        for (const HostValue& restriction : restrictions->items()) {
            const HostValue* code = restriction.find("restrictionCode");
            text += " " + (code != nullptr ? code->bytes() : std::string("?"));
            if (const HostValue* args = restriction.find("restrictionArgs");
                args != nullptr && !args->entries().empty()) {
                text += "{";
                for (const auto& [key, argument] : args->entries()) {
                    text += key + "=" + argument.bytes();
                }
                text += "}";
            }
            if (const HostValue* ids = restriction.find("summonerIds");
                ids != nullptr && !ids->items().empty()) {
                text += "[";
                for (std::size_t i = 0; i < ids->items().size(); ++i) {
                    text += (i > 0 ? "," : "") + std::to_string(ids->items()[i].asUnsigned());
                }
                text += "]";
            }
        }
    }
    return text;
}

// Summoner ids (uint64_t) or queue ids (int32_t).
template <class Id>
std::string idList(const std::vector<Id>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(ids[i]);
    }
    return text + "]";
}

}  // namespace Tarvik::Host::Testing
