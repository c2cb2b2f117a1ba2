// Scenario files read and checked, without running a step: any bytes are refused with
// "FILE:LINE:COLUMN: " and a message, or give a scenario. An accepted scenario is written
// back as a canonical YAML text (every field, flow style, numbers tagged so that they read
// back exactly) and read again: the second reading must accept it and give the same scenario,
// that is the same canonical text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "binding/property.h"
#include "host/scenario/scenario.h"

namespace {

using namespace Tarvik;
using namespace Tarvik::Host::Scenario;

constexpr std::string_view kFile = "fuzz.yaml";

[[noreturn]] void fail(const char* what, std::string_view detail, std::string_view text = {}) {
    std::fprintf(stderr, "fuzz_scenario: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    if (!text.empty()) {
        std::fprintf(stderr, "--- text:\n%.*s\n", static_cast<int>(text.size()), text.data());
    }
    std::abort();
}

// "FILE:LINE:COLUMN: " with LINE and COLUMN decimal numbers from 1.
bool placedRefusal(std::string_view error) {
    if (error.substr(0, kFile.size() + 1) != std::string(kFile) + ":") {
        return false;
    }
    std::string_view rest = error.substr(kFile.size() + 1);
    for (int part = 0; part < 2; ++part) {
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            ++digits;
        }
        if (digits == 0 || rest[0] == '0') {
            return false;
        }
        rest.remove_prefix(digits);
        if (part == 0) {
            if (rest.empty() || rest[0] != ':') {
                return false;
            }
            rest.remove_prefix(1);
        }
    }
    return rest.size() > 2 && rest.substr(0, 2) == ": ";
}

// ---------------------------------------------------------------------------
// The canonical text: YAML flow style, strings double-quoted with every byte outside
// printable ASCII escaped, integers tagged !!int (a plain scalar reads through a double).

class Writer {
public:
    std::string text;

    void string(std::string_view s) {
        text += '"';
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
                ++i;
            } else if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
                ++i;
            } else if (c < 0x80) {
                hex('x', c, 2);
                ++i;
            } else {
                i += codePoint(s, i);
            }
        }
        text += '"';
    }

    // A key and its ": ". YAML holds an implicit key to 1024 characters; a longer one is
    // written as an explicit key ("? ").
    void mapKey(std::string_view name) {
        Writer key;
        key.string(name);
        text += key.text.size() > 1000 ? "? " : "";
        text += key.text;
        text += ": ";
    }

    void number(uint64_t n) { text += "!!int " + std::to_string(n); }
    void number(int64_t n) { text += "!!int " + std::to_string(n); }
    void number(uint32_t n) { number(uint64_t{n}); }
    void number(int32_t n) { number(int64_t{n}); }
    void boolean(bool b) { text += b ? "true" : "false"; }

    void value(const BindingProperty& v) {
        switch (v.kind()) {
            case PropertyKind::Empty:
                text += "null";
                break;
            case PropertyKind::Bool:
                boolean(v.asBool());
                break;
            case PropertyKind::Signed:
                number(v.asSigned());
                break;
            case PropertyKind::Unsigned:
                number(v.asUnsigned());
                break;
            case PropertyKind::Float: {
                const double d = v.asFloat();
                if (std::isnan(d)) {
                    text += "nan";
                } else {
                    char buffer[40];
                    std::snprintf(buffer, sizeof buffer, "!!float %.17g", d);
                    text += buffer;
                }
                break;
            }
            case PropertyKind::String:
                string(v.asString());
                break;
            case PropertyKind::Collection: {
                text += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    text += i == 0 ? "" : ", ";
                    value(v.element(i));
                }
                text += ']';
                break;
            }
            case PropertyKind::Structure: {
                text += '{';
                bool first = true;
                for (auto [name, field] : v.fields()) {
                    text += first ? "" : ", ";
                    first = false;
                    mapKey(name.text());
                    value(field);
                }
                text += '}';
                break;
            }
            default:
                // Blobs and enums: no YAML text reads as one.
                fail("the reader gave a value of a kind YAML cannot hold",
                     propertyKindName(v.kindCode()));
        }
    }

    // {key: value, ...} built by the callback through key().
    template <class F>
    void map(F&& body) {
        text += '{';
        first_ = true;
        body();
        text += '}';
        first_ = false;
    }
    Writer& key(std::string_view name) {
        text += first_ ? "" : ", ";
        first_ = false;
        text += name;
        text += ": ";
        return *this;
    }
    // A key of any text, quoted, among the keys of a map().
    void rawKey(std::string_view name) {
        text += first_ ? "" : ", ";
        first_ = false;
        mapKey(name);
    }
    template <class T, class F>
    void list(const std::vector<T>& items, F&& each) {
        text += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            text += i == 0 ? "" : ", ";
            each(items[i]);
        }
        text += ']';
    }

private:
    void hex(char kind, uint32_t value, int digits) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\%c%0*X", kind, digits, value);
        text += buffer;
    }
    // Writes the UTF-8 sequence at i as an escape; returns its length. The reader has checked
    // the encoding, so a broken sequence is a fault.
    std::size_t codePoint(std::string_view s, std::size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > s.size()) {
            fail("a string the reader accepted is not UTF-8", s);
        }
        uint32_t point = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (point > 0xFFFF) {
            hex('U', point, 8);
        } else {
            hex('u', point, 4);
        }
        return length;
    }

    bool first_ = false;
};

void write(Writer& w, const SessionRecord& r) {
    w.map([&] {
        w.key("state").string(sessionStateName(r.state));
        w.key("summonerId").number(r.summonerId);
        w.key("accountId").number(r.accountId);
    });
}

void write(Writer& w, const QueueRecord& r) {
    w.map([&] {
        w.key("id").number(r.id);
        w.key("type").string(r.type);
        w.key("numPlayersPerTeam").number(r.numPlayersPerTeam);
        w.key("maximumParticipantListSize").number(r.maximumParticipantListSize);
        w.key("minLevel").number(r.minLevel);
        w.key("maxLevel").number(r.maxLevel);
        w.key("queueAvailability").string(queueAvailabilityName(r.queueAvailability));
        w.key("areFreeChampionsAllowed").boolean(r.areFreeChampionsAllowed);
        w.key("isRanked").boolean(r.isRanked);
        w.key("championsRequiredToPlay").number(r.championsRequiredToPlay);
        w.key("allowablePremadeSizes");
        w.list(r.allowablePremadeSizes, [&](int32_t n) { w.number(n); });
        w.key("showPositionSelector").boolean(r.showPositionSelector);
    });
}

void write(Writer& w, const SummonerRecord& r) {
    w.map([&] {
        w.key("summonerId").number(r.summonerId);
        w.key("summonerLevel").number(r.summonerLevel);
    });
}

void write(Writer& w, const ChampionRecord& r) {
    w.map([&] {
        w.key("disabledQueues");
        w.list(r.disabledQueues, [&](const std::string& s) { w.string(s); });
        w.key("freeToPlay").boolean(r.freeToPlay);
        w.key("freeToPlayReward").boolean(r.freeToPlayReward);
        w.key("owned").boolean(r.owned);
        w.key("rented").boolean(r.rented);
        w.key("purchased").number(r.purchased);
        w.key("rankedPlayEnabled").boolean(r.rankedPlayEnabled);
        w.key("count").number(r.count);
    });
}

void write(Writer& w, const InventoryRecord& r) {
    w.map([&] {
        w.key("summonerId").number(r.summonerId);
        w.key("champions");
        w.list(r.champions, [&](const ChampionRecord& c) { write(w, c); });
    });
}

void write(Writer& w, const ChampionCountsRecord& r) {
    w.map([&] {
        w.key("summonerId").number(r.summonerId);
        w.key("championsOwned").number(r.championsOwned);
        w.key("championsRented").number(r.championsRented);
        w.key("championsFreeToPlay").number(r.championsFreeToPlay);
        w.key("championsFreeToPlayReward").number(r.championsFreeToPlayReward);
    });
}

void write(Writer& w, const LeaguesRecord& r) {
    w.map([&] {
        w.key("summonerId").number(r.summonerId);
        w.key("leagues");
        w.list(r.leagues, [&](const LeagueRecord& l) {
            w.map([&] {
                w.key("queueType").string(l.queueType);
                w.key("leagueTier").string(l.leagueTier);
            });
        });
    });
}

void write(Writer& w, const PluginsRecord& r) {
    w.map([&] {
        if (r.session) {
            w.key("session");
            write(w, *r.session);
        }
        if (r.practiceGameEnabled) {
            w.key("practiceGameEnabled").boolean(*r.practiceGameEnabled);
        }
        if (r.gatekeeperEnabled) {
            w.key("gatekeeperEnabled").boolean(*r.gatekeeperEnabled);
        }
        if (r.queues) {
            w.key("queues");
            w.list(*r.queues, [&](const QueueRecord& q) { write(w, q); });
        }
        if (r.currentSummoner) {
            w.key("currentSummoner");
            write(w, *r.currentSummoner);
        }
        w.key("summoners");
        w.list(r.summoners, [&](const SummonerRecord& s) { write(w, s); });
        w.key("inventories");
        w.list(r.inventories, [&](const InventoryRecord& i) { write(w, i); });
        if (r.championCounts) {
            w.key("championCounts");
            w.list(*r.championCounts, [&](const ChampionCountsRecord& c) { write(w, c); });
        }
        w.key("leagues");
        w.list(r.leagues, [&](const LeaguesRecord& l) { write(w, l); });
        w.key("shutdown");
        w.map([&] {
            w.key("closedQueues");
            w.list(r.shutdown.closedQueues, [&](int32_t n) { w.number(n); });
            w.key("disabledQueues");
            w.list(r.shutdown.disabledQueues, [&](int32_t n) { w.number(n); });
            w.key("customGamesClosed").boolean(r.shutdown.customGamesClosed);
        });
        w.key("unreadable");
        w.list(r.unreadable, [&](const std::string& s) { w.string(s); });
    });
}

void write(Writer& w, const PenaltyRecord& r) {
    w.map([&] {
        w.key("summonerId").number(r.summonerId);
        w.key("remainingMillis").number(r.remainingMillis);
    });
}

void write(Writer& w, const GatekeeperData& r) {
    auto penalties = [&](const std::vector<PenaltyRecord>& list) {
        w.list(list, [&](const PenaltyRecord& p) { write(w, p); });
    };
    w.map([&] {
        w.key("bans");
        penalties(r.bans);
        w.key("queueDodges");
        penalties(r.queueDodges);
        w.key("rankedRestrictions");
        penalties(r.rankedRestrictions);
        w.key("restrictions");
        w.list(r.restrictions, [&](const GatekeeperRestrictionRecord& g) {
            w.map([&] {
                w.key("summonerId").number(g.summonerId);
                if (g.queueId) {
                    w.key("queueId").number(*g.queueId);
                }
                w.key("reason").string(g.reason);
                w.key("remainingMillis").number(g.remainingMillis);
            });
        });
        w.key("calls");
        w.list(r.calls, [&](const GatekeeperCallRecord& c) {
            w.map([&] {
                w.key("call").number(c.call);
                if (c.error) {
                    w.key("error").string(*c.error);
                }
                if (!c.answer.isEmpty()) {
                    w.key("answer").value(c.answer);
                }
                w.key("undecodable").boolean(c.undecodable);
                if (c.replyAfterYields) {
                    w.key("replyAfterYields").number(*c.replyAfterYields);
                }
            });
        });
        w.key("honourExclusions").boolean(r.honourExclusions);
    });
}

void write(Writer& w, const StepRecord& r);

void write(Writer& w, const StepRecord& r) {
    w.map([&] {
        w.key("note").string(r.note);
        if (r.call) {
            w.key("call");
            w.map([&] {
                w.key("method").string(r.call->method);
                w.key("path").string(r.call->path);
                w.key("query");
                w.map([&] {
                    for (const auto& [name, value] : r.call->query) {
                        w.rawKey(name);
                        w.value(value);
                    }
                });
                if (!r.call->body.isEmpty()) {
                    w.key("body").value(r.call->body);
                }
            });
        }
        if (r.change) {
            w.key("change");
            w.map([&] {
                w.key("path").string(r.change->path);
                if (!r.change->value.isEmpty()) {
                    w.key("value").value(r.change->value);
                }
            });
        }
        if (r.remove) {
            w.key("delete").string(*r.remove);
        }
        if (r.wait) {
            w.key("wait").number(*r.wait);
        }
        if (!r.expect.isEmpty()) {
            w.key("expect").value(r.expect);
        }
        if (r.expectError) {
            w.key("expectError").string(*r.expectError);
        }
        if (r.expectStatus) {
            w.key("expectStatus").number(*r.expectStatus);
        }
        if (r.gatekeeper) {
            w.key("gatekeeper");
            write(w, *r.gatekeeper);
        }
        w.key("during");
        w.list(r.during, [&](const StepRecord& s) { write(w, s); });
    });
}

// A field added to a record must be written above too, or the round trip would pass without
// it: the sizes of the records as written here (x86-64, libstdc++).
static_assert(sizeof(SessionRecord) == 24 && sizeof(QueueRecord) == 104 &&
                  sizeof(SummonerRecord) == 16 && sizeof(ChampionRecord) == 48 &&
                  sizeof(InventoryRecord) == 32 && sizeof(ChampionCountsRecord) == 24 &&
                  sizeof(LeagueRecord) == 64 && sizeof(LeaguesRecord) == 32 &&
                  sizeof(ShutdownRecord) == 56 && sizeof(PluginsRecord) == 280 &&
                  sizeof(PenaltyRecord) == 16 && sizeof(GatekeeperRestrictionRecord) == 56 &&
                  sizeof(GatekeeperCallRecord) == 80 && sizeof(GatekeeperData) == 128 &&
                  sizeof(CallRecord) == 128 && sizeof(ChangeRecord) == 48 &&
                  sizeof(StepRecord) == 496 && sizeof(ScenarioRecord) == 496,
              "a scenario record changed: write its new fields in canonical()");

std::string canonical(const ScenarioRecord& r) {
    Writer w;
    w.map([&] {
        w.key("name").string(r.name);
        w.key("description").string(r.description);
        w.key("plugins");
        write(w, r.plugins);
        w.key("gatekeeper");
        write(w, r.gatekeeper);
        w.key("steps");
        w.list(r.steps, [&](const StepRecord& s) { write(w, s); });
    });
    return w.text + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const ScenarioRead first = readScenario(kFile, text);
    if (!first.ok()) {
        if (!placedRefusal(first.error)) {
            fail("a refusal without FILE:LINE:COLUMN:", first.error);
        }
        return 0;
    }
    const std::string written = canonical(first.scenario);
    const ScenarioRead second = readScenario(kFile, written);
    if (!second.ok()) {
        fail("the written scenario is refused", second.error, written);
    }
    const std::string again = canonical(second.scenario);
    if (again != written) {
        fail("the second reading differs", again, written);
    }
    return 0;
}
