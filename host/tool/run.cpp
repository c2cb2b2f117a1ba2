#include "host/tool/run.h"

#include <ostream>

#include "binding/host_object.h"
#include "codecs/json.h"

namespace Tarvik::Host {
namespace {

// Puts the indent at the start and after every newline, a final one included: "a\nb\n" with two
// spaces becomes "  a\n  b\n  ". Callers whose text may end in a newline must deal with the
// trailing indent.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out = indent;
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out += indent;
        }
    }
    return out;
}

// Looks up a restriction's code by position: entry 1, restriction 0 reads restrictionCode from the
// first item of the restrictions list in the answer's second item. Explanations and answer must
// therefore be in the same order. An index past the end or a missing member yields "?" instead of
// a failed lookup.
std::string codeOf(const HostValue& answer, std::size_t entry, std::size_t restriction) {
    if (entry >= answer.items().size()) {
        return "?";
    }
    const HostValue* list = answer.items()[entry].find("restrictions");
    if (list == nullptr || restriction >= list->items().size()) {
        return "?";
    }
    const HostValue* code = list->items()[restriction].find("restrictionCode");
    return code != nullptr ? code->bytes() : "?";
}

void explainText(const Scenario::StepOutcome& step, std::string& out) {
    if (!step.evaluation.empty()) {
        out += "    why: " + step.evaluation + "\n";
    }
    for (const std::string& path : step.undelivered) {
        out += "    note: the plugin has not yet been told of the change to " + path +
               " (a wait step delivers it)\n";
    }
    if (!step.failureReason.empty()) {
        out += "    why it failed: " + step.failureReason + "\n";
    }
    for (std::size_t e = 0; e < step.explanations.size(); ++e) {
        const Scenario::Explanation& entry = step.explanations[e];
        out += "    queue " + std::to_string(entry.queueId) +
               (entry.eligible ? ": eligible\n" : ": not eligible\n");
        for (std::size_t r = 0; r < entry.restrictions.size(); ++r) {
            out += "      - " + codeOf(step.answer, e, r) + ": " + entry.restrictions[r] + "\n";
        }
        for (const std::string& line : entry.passed) {
            out += "      + " + line + "\n";
        }
        for (const std::string& line : entry.notes) {
            out += "      note: " + line + "\n";
        }
    }
    if (step.evaluationKind == Scenario::Evaluation::SelfCache) {
        // The plugin logs every rebuild: the cache's path is read from that, not guessed.
        if (step.cacheRebuilt) {
            out += step.failed ? "    the cache was stale; its rebuild failed, so the cache and "
                                 "its dirty flag stay as they were\n"
                               : "    the cache was stale and has been rebuilt\n";
        } else if (!step.failed && step.backendCalls == 0) {
            out += "    the cache was current: no backend call\n";
        } else {
            out += "    the host cannot tell whether the plugin used or rebuilt its cache\n";
        }
    }
    if (step.backendCalls > 0) {
        out += "    the plugin asked the gatekeeper " +
               std::string(step.backendCalls == 1 ? "once"
                                                  : std::to_string(step.backendCalls) + " times") +
               "\n";
    }
    for (const std::string& line : step.pluginLog) {
        out += "    plugin log: " + line + "\n";
    }
}

// Carries an answer over into the property tree that renderJson builds, by way of the C boundary
// record. If either conversion fails the result is an empty property, and the reason is not
// reported.
BindingProperty answerValue(const HostValue& value) {
    QeHostObject object{};
    BindingProperty property;
    if (!Host::toHostObject(value, object)) {
        return property;
    }
    QeHostResult problems{};
    // The reset discards whatever a failed conversion had already filled in, so no partial answer
    // is shown. Both temporary records are then released on either outcome.
    if (!Tarvik::fromHostObject(problems, property, object, "<result>")) {
        property.reset();
    }
    Tarvik::freeHostResult(problems);
    Host::freeHostObject(object);
    return property;
}

void textList(BindingProperty& target, const std::vector<std::string>& lines) {
    // The collection is made before the loop, so no lines still give an empty list rather than an
    // unset value.
    BindingProperty& list = target.makeCollection();
    for (const std::string& line : lines) {
        list.append().setString(line);
    }
}

}  // namespace

std::string renderText(const Scenario::RunReport& report, bool explain) {
    std::string out = "scenario " + report.file;
    if (!report.name.empty()) {
        out += ": " + report.name;
    }
    out += "\n";
    if (!report.description.empty()) {
        out += indented(report.description, "  ");
        if (out.back() == ' ') {
            out.erase(out.find_last_not_of(' ') + 1);
        }
        if (out.back() != '\n') {
            out += "\n";
        }
    }
    for (const std::string& note : report.notes) {
        out += "note: " + note + "\n";
    }
    if (!report.fatal.empty()) {
        return out + "cannot run: " + report.fatal + "\n";
    }
    std::size_t expectations = 0;
    std::size_t failures = 0;
    for (const Scenario::StepOutcome& step : report.steps) {
        out += "\n[" + step.label + "] " + step.title + "\n";
        if (!step.note.empty()) {
            out += "    " + step.note + "\n";
        }
        if (step.isCall) {
            out += step.failed ? "    failed, status " + std::to_string(step.status) + ": " +
                                     step.error + "\n"
                               : indented(step.answerJson, "    ") + "\n";
            if (explain) {
                explainText(step, out);
            }
        }
        if (step.matched) {
            ++expectations;
            if (*step.matched) {
                out += "    expectation held\n";
            } else {
                ++failures;
                out += "    EXPECTATION FAILED: " + step.mismatch + "\n";
                if (!step.expected.empty()) {
                    out += "    expected:\n" + indented(step.expected, "      ") + "\n";
                }
                if (step.isCall || step.title.rfind("expect", 0) == 0) {
                    out += "    (the answer is printed above)\n";
                }
            }
        }
    }
    out += "\n";
    if (failures > 0) {
        out += "FAILED: " + std::to_string(failures) + " of " + std::to_string(expectations) +
               " expectations did not hold\n";
    } else {
        out += "passed: " + std::to_string(expectations) + " expectation" +
               (expectations == 1 ? "" : "s") + " held\n";
    }
    return out;
}

std::string renderJson(const Scenario::RunReport& report, bool explain) {
    BindingProperty root;
    root.makeStructure();
    root.field("file").setString(report.file);
    root.field("name").setString(report.name);
    root.field("passed").setBool(report.passed());
    textList(root.field("notes"), report.notes);
    if (!report.fatal.empty()) {
        root.field("fatal").setString(report.fatal);
    }
    BindingProperty& steps = root.field("steps").makeCollection();
    for (const Scenario::StepOutcome& step : report.steps) {
        BindingProperty& item = steps.append().makeStructure();
        item.field("step").setUnsigned(step.number);
        item.field("label").setString(step.label);
        item.field("title").setString(step.title);
        if (!step.note.empty()) {
            item.field("note").setString(step.note);
        }
        if (step.isCall) {
            item.field("status").setUnsigned(step.status);
            if (step.failed) {
                item.field("error").setString(step.error);
            } else {
                item.field("answer") = answerValue(step.answer);
            }
            if (explain) {
                BindingProperty& why = item.field("explanation").makeStructure();
                why.field("evaluation").setString(step.evaluation);
                if (!step.failureReason.empty()) {
                    why.field("failure").setString(step.failureReason);
                }
                textList(why.field("undelivered"), step.undelivered);
                textList(why.field("pluginLog"), step.pluginLog);
                why.field("gatekeeperCalls").setUnsigned(step.backendCalls);
                if (step.evaluationKind == Scenario::Evaluation::SelfCache) {
                    why.field("cacheRebuilt").setBool(step.cacheRebuilt);
                }
                BindingProperty& entries = why.field("entries").makeCollection();
                for (const Scenario::Explanation& entry : step.explanations) {
                    BindingProperty& e = entries.append().makeStructure();
                    e.field("queueId").setSigned(entry.queueId);
                    e.field("eligible").setBool(entry.eligible);
                    textList(e.field("restrictions"), entry.restrictions);
                    textList(e.field("passed"), entry.passed);
                    textList(e.field("notes"), entry.notes);
                }
            }
        }
        if (step.matched) {
            BindingProperty& expectation = item.field("expectation").makeStructure();
            expectation.field("held").setBool(*step.matched);
            if (!*step.matched) {
                expectation.field("mismatch").setString(step.mismatch);
            }
        }
    }
    return writeJson(root, nullptr, "\n") + "\n";
}

int runScenarioTool(const RunToolOptions& options, std::ostream& out, std::ostream& err) {
    const Scenario::ScenarioRead read =
        Scenario::readScenarioFile(options.file, options.maxInputBytes);
    if (!read.ok()) {
        err << "qe-host run: " << read.error << "\n";
        return 2;
    }
    Scenario::RunReport report = Scenario::runScenario(read.scenario, options.run);
    report.file = options.file;
    out << (options.json ? renderJson(report, options.explain)
                         : renderText(report, options.explain));
    if (!report.fatal.empty()) {
        err << "qe-host run: " << options.file << ": " << report.fatal << "\n";
        return 2;
    }
    return report.passed() ? 0 : 1;
}

}  // namespace Tarvik::Host
