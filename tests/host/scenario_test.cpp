// End to end: scenario files run through the reference host against the built plugin. Every
// file in examples/ must hold its own expectations; malformed files are refused with a message
// that names the file, the place and the problem, and nothing runs.
#include "host/scenario/scenario.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/yaml.h"
#include "host/plugin_documents.h"
#include "host/scenario/runner.h"
#include "host/tool/run.h"

namespace Tarvik::Host::Scenario {
namespace {

// Feeds scenario YAML through the reader, the runner and the command line tool, and checks what
// each hands on. readScenarioFile and readScenario yield a ScenarioRead whose error must be ruled
// out before its scenario goes to runScenario together with the options built here. The RunReport
// that comes back carries the step outcomes, from which the tests take matches, explanations, logs
// and backend call counts. Malformed input and the comparison rules are tested without running a
// scenario. Most texts are compared whole, so a reworded host message needs the same change here.
RunOptions pluginOptions() {
    RunOptions options;
    options.pluginPath = QE_PLUGIN_PATH;
    return options;
}

// Looks at the directory itself, not at subfolders, and takes the extension literally, so a file
// ending in .yml is left out. Directory iteration has no defined order; sorting makes the examples
// run in the same order on each machine.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QE_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".yaml") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files are found by listing the directory, so a new example is covered without an edit here.
// The price is a rule for example authors: a step that makes a call has to say what it expects,
// while a change, delete or wait step may stay silent.
TEST(ScenarioExamples, EveryExampleHoldsItsExpectations) {
    const std::vector<std::string> files = exampleFiles();
    // An empty directory would let the loop below pass without checking anything, so a minimum
    // number of examples is demanded first.
    ASSERT_GE(files.size(), 6u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const ScenarioRead read = readScenarioFile(file);
        // A failed ASSERT leaves the whole test function, not just this round of the loop: after
        // an unreadable file the later ones are not tried. The EXPECT checks further down do let
        // the loop go on.
        ASSERT_TRUE(read.ok()) << read.error;
        const RunReport report = runScenario(read.scenario, pluginOptions());
        ASSERT_EQ(report.fatal, "");
        std::size_t expectations = 0;
        for (const StepOutcome& step : report.steps) {
            // matched is an optional with three states: empty when the step had nothing to
            // compare, otherwise true or false. It may be dereferenced only inside this branch.
            if (step.matched) {
                ++expectations;
                EXPECT_TRUE(*step.matched)
                    << "step " << step.number << " " << step.title << ": " << step.mismatch << "\n"
                    << step.answerJson << step.error;
            }
            if (step.isCall) {
                EXPECT_TRUE(step.matched.has_value())
                    << "step " << step.number << ": an example states what it expects";
            }
        }
        // A file made only of changes and waits would satisfy the checks on single steps, since
        // none of them is a call. The count catches it.
        EXPECT_GT(expectations, 0u);
        // Checked in addition to the single steps so that the report's own verdict cannot drift
        // away from them.
        EXPECT_TRUE(report.passed());
    }
}

// The explanations name the rule and the data behind each restriction.
TEST(ScenarioExamples, ExplanationsNameTheRuleAndItsData) {
    struct Case {
        const char* file;
        std::size_t step;  // from 1
        // Index from 0 into the step's explanations, unlike step: the pair 1, 1 reads
        // steps[0].explanations[1], the second explanation of the first step.
        std::size_t entry;
        std::vector<std::string> restrictions;
        std::vector<std::string> notes;
    };
    // Empty braces in the last place demand that there are no notes; they do not switch the check
    // off. Adjacent literals join into one string, so the commas decide how many restrictions a
    // case has: gatekeeper-switched-off.yaml lists two, the second written over two lines.
    const Case cases[] = {
        {"below-level-local.yaml", 1, 1, {"summoner 1002 is level 12; queue 420 needs 30"}, {}},
        {"premade-440-size.yaml",
         1,
         1,
         {"4 summoners asked about; queue 440 allows premade sizes 1, 2, 3, 5"},
         {}},
        {"gatekeeper-switched-off.yaml",
         1,
         0,
         {"the gatekeeper reports PLAYER_BANNED for summoner 1001 on queue 420, 72 h left",
          "summoner 1002 is level 25; queue 420 needs 30 (the gatekeeper reports "
          "MIN_LEVEL_RESTRICTED for summoner 1002 on queue 420)"},
         {}},
        {"logged-in-gatekeeper.yaml",
         1,
         0,
         {"the gatekeeper reports RANKED_RESTRICTED for summoner 1001 on queue 420, 2 h left"},
         {"the gatekeeper knows a queue dodge for summoner 1001 (4 min left), but the plugin "
          "asks it to leave queue dodges and leaver penalties out"}},
        {"shutdown-custom-games.yaml",
         1,
         0,
         {"the shutdown-law plugin reports custom games closed (custom-status isDisabled); the "
          "restriction names the logged-in summoner 1001"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ScenarioRead read = readScenarioFile(std::string(QE_EXAMPLES_DIR) + "/" + c.file);
        ASSERT_TRUE(read.ok()) << read.error;
        const RunReport report = runScenario(read.scenario, pluginOptions());
        // Both size checks guard the indexing after them. The step counts from 1, so a size equal
        // to it is enough; the entry counts from 0, so the size must be greater.
        ASSERT_GE(report.steps.size(), c.step);
        const StepOutcome& step = report.steps[c.step - 1];
        ASSERT_GT(step.explanations.size(), c.entry);
        // Whole vectors are compared: a different order or one extra line fails as much as a wrong
        // text.
        EXPECT_EQ(step.explanations[c.entry].restrictions, c.restrictions);
        EXPECT_EQ(step.explanations[c.entry].notes, c.notes);
    }
}

// Uses the file whose first step, in the table above, refuses summoner 1002 for being level 12. By
// the third step both summoners are level 30, and the explanation lists what was passed instead of
// what was broken.
TEST(ScenarioExamples, EligibleLocalQueueListsTheChecksItPassed) {
    const ScenarioRead read =
        readScenarioFile(std::string(QE_EXAMPLES_DIR) + "/below-level-local.yaml");
    ASSERT_TRUE(read.ok()) << read.error;
    const RunReport report = runScenario(read.scenario, pluginOptions());
    ASSERT_EQ(report.steps.size(), 3u);
    ASSERT_EQ(report.steps[2].explanations.size(), 1u);
    // Two of these lines sit exactly on their limit and still pass: 2 summoners where at most 2
    // are taken, and level 30 where 30 is needed. The champion count is above its limit, 25
    // against 20.
    const std::vector<std::string> passed = {
        "queue 420 is Available in the queue list",
        "2 summoners asked about; queue 420 takes at most 2 together",
        "summoner 1001 is level 30, summoner 1002 is level 30; queue 420 needs 30",
        "summoner 1001 has 25 champions playable in queue 420 (ranked: only champions with "
        "rankedPlayEnabled count); it needs 20",
        "the shutdown-law plugin reports queue 420 open",
    };
    EXPECT_EQ(report.steps[2].explanations[0].passed, passed);
}

// A change reaches the plugin when the core delivers it; until then the explanation reads the
// state the watches delivered, and says a change is on its way.
TEST(ScenarioExamples, UndeliveredChangesAreNamedAndNotYetApplied) {
    const ScenarioRead read =
        readScenarioFile(std::string(QE_EXAMPLES_DIR) + "/gatekeeper-switched-off.yaml");
    ASSERT_TRUE(read.ok()) << read.error;
    const RunReport report = runScenario(read.scenario, pluginOptions());
    ASSERT_EQ(report.steps.size(), 5u);
    const std::vector<std::string> pending = {
        "/qor-platform-config/v1/namespaces/MoxLobby/QueueEligibilityGateKeeperEnabled"};
    // In the third step the switch is changed but still listed as undelivered, so the plugin takes
    // the group path, which costs one backend call. By the fifth step the list is empty and the
    // local path answers without a call. Checking the kind and the call count together shows which
    // path really ran.
    EXPECT_EQ(report.steps[2].undelivered, pending);
    EXPECT_EQ(report.steps[2].evaluationKind, Evaluation::Group);
    EXPECT_EQ(report.steps[2].backendCalls, 1u);
    EXPECT_TRUE(report.steps[4].undelivered.empty());
    EXPECT_EQ(report.steps[4].evaluationKind, Evaluation::Local);
    EXPECT_EQ(report.steps[4].backendCalls, 0u);
}

// During steps run inside their call's yields, one per yield, up to the nesting limit; with
// nesting off they wait for the call to return, and the call answers from the state it began in.
TEST(ScenarioExamples, DuringStepsNestInsideTheCallsYields) {
    const ScenarioRead read =
        readScenarioFile(std::string(QE_EXAMPLES_DIR) + "/overlapping-self-queries.yaml");
    ASSERT_TRUE(read.ok()) << read.error;
    struct Case {
        std::size_t maxNesting;
        std::vector<std::size_t> atYield;   // of steps 1.1, 1.2, 1.3
        bool firstAnswerSees420Closed;      // and so do the later queries
        std::size_t firstCallBackendCalls;  // its own and the nested one's
    };
    const Case cases[] = {
        {8, {1, 2, 3}, true, 2},
        {1, {1, 2, 3}, true, 2},
        {0, {0, 0, 0}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxNesting);
        RunOptions options = pluginOptions();
        options.maxNesting = c.maxNesting;
        const RunReport report = runScenario(read.scenario, options);
        ASSERT_EQ(report.fatal, "");
        ASSERT_EQ(report.steps.size(), 5u);
        std::vector<std::string> labels;
        std::vector<std::size_t> atYield;
        for (const StepOutcome& step : report.steps) {
            labels.push_back(step.label);
            if (step.label.find('.') != std::string::npos) {
                atYield.push_back(step.atYield);
                EXPECT_EQ(step.number, 1u);
            }
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"1", "1.1", "1.2", "1.3", "2"}));
        EXPECT_EQ(atYield, c.atYield);
        const StepOutcome& first = report.steps[0];
        ASSERT_FALSE(first.failed) << first.error;
        ASSERT_EQ(first.answer.items().size(), 2u);
        EXPECT_EQ(first.answer.items()[0].find("eligible")->asBool(), !c.firstAnswerSees420Closed);
        EXPECT_EQ(first.backendCalls, c.firstCallBackendCalls);
        // Nested, the level change reaches the plugin inside the yields; run after the call, it
        // is still queued (no yield delivers it), so the later queries answer from the old cache.
        for (std::size_t at : {3u, 4u}) {
            const StepOutcome& later = report.steps[at];
            ASSERT_EQ(later.matched.has_value() && !later.failed, true) << later.error;
            EXPECT_EQ(*later.matched, c.firstAnswerSees420Closed) << later.mismatch;
        }
        EXPECT_EQ(report.steps[4].backendCalls, 0u);
    }
}

// Champion counts the host can recompute are told per summoner; unknown reasons say so.
TEST(ScenarioRun, GatekeeperChampionAndUnknownReasonsAreExplained) {
    // Summoner 1001 owns 12 + 10 champions, but the 10 have rankedPlayEnabled off and queue 420 is
    // ranked, so 12 count against the 20 needed; counting all 22 would hide the shortage. Summoner
    // 1002 has no inventory entry, so the host has no number to give for that one.
    const char* text = R"(
plugins:
  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}
  queues:
    - {id: 420, type: RANKED_SOLO_5x5, isRanked: true, championsRequiredToPlay: 20}
  summoners: [{summonerId: 1001, summonerLevel: 30}, {summonerId: 1002, summonerLevel: 30}]
  inventories:
    - summonerId: 1001
      champions: [{owned: true, count: 12}, {owned: true, rankedPlayEnabled: false, count: 10}]
gatekeeper:
  restrictions:
    - {summonerId: 1001, queueId: 420, reason: MIN_CHAMPIONS_RESTRICTED}
    - {summonerId: 1002, queueId: 420, reason: MIN_CHAMPIONS_RESTRICTED}
    - {summonerId: 1002, queueId: 420, reason: SOMETHING_NEW}
steps:
  - call:
      path: /qor-queue-eligibility/v3/eligibility
      query: {summonerIds: [1001, 1002], queueIds: [420]}
)";
    // The name is only a label for messages; the text comes from memory and no such file has to
    // exist.
    const ScenarioRead read = readScenario("t.yaml", text);
    ASSERT_TRUE(read.ok()) << read.error;
    const RunReport report = runScenario(read.scenario, pluginOptions());
    ASSERT_EQ(report.steps.size(), 1u);
    ASSERT_EQ(report.steps[0].explanations.size(), 1u);
    // Three gatekeeper restrictions become two entries: those sharing MIN_CHAMPIONS_RESTRICTED are
    // joined by a semicolon, with a recomputed count for 1001 and just the requirement for 1002.
    // The unknown reason gets an entry of its own.
    const std::vector<std::string> restrictions = {
        "summoner 1001 has 12 champions playable in queue 420 (ranked: only champions with "
        "rankedPlayEnabled count); it needs 20 (the gatekeeper reports MIN_CHAMPIONS_RESTRICTED "
        "for summoner 1001 on queue 420); queue 420 needs 20 playable champions (the gatekeeper "
        "reports MIN_CHAMPIONS_RESTRICTED for summoner 1002 on queue 420)",
        "the gatekeeper reports SOMETHING_NEW for summoner 1002 on queue 420, a reason the "
        "plugin does not know",
    };
    EXPECT_EQ(report.steps[0].explanations[0].restrictions, restrictions);
    // Exactly one line is expected, so the two reasons the plugin can map must not log anything.
    EXPECT_EQ(report.steps[0].pluginLog,
              std::vector<std::string>{"WARN Unable to map gatekeeper reason: SOMETHING_NEW"});
}

// Query values reach the plugin as written: a text where a list goes, a list inside the path,
// texts with the characters that end a value, and a path no route takes. The answer (or the
// refusal) is the plugin's, and the explanation reads it without faulting.
TEST(ScenarioRun, QueryValuesReachThePluginAsWritten) {
    struct Case {
        const char* call;
        uint32_t status;
        const char* error;  // empty: the call succeeds
        const char* answer;
    };
    const Case cases[] = {
        {"{path: /qor-queue-eligibility/v3/eligibility, query: {summonerIds: \"1001\", "
         "queueIds: [420]}}",
         0,
         "Couldn't assign value to 'summonerIds' of type vector because the input not a "
         "collection.",
         ""},
        {"{path: '/qor-queue-eligibility/v3/eligibility?summonerIds=[1001]&queueIds=[420]'}", 0, "",
         R"([{"eligible":true,"queueId":420,"restrictions":[]}])"},
        {"{path: '/qor-queue-eligibility/v3/eligibility?summonerIds=1001&queueIds=420'}", 0,
         "Couldn't assign value to 'summonerIds' of type vector because the input not a "
         "collection.",
         ""},
        {"{path: /qor-queue-eligibility/v3/custom, query: {teamSize: 5, pickMode: "
         "\"Blind&teamSize=-1\"}}",
         0, "", R"([{"eligible":true,"queueId":-1,"restrictions":[]}])"},
        {"{path: /qor-queue-eligibility/v3/custom, query: {teamSize: 1.8446744073709552e+19, "
         "pickMode: x}}",
         0, "Value 1.8446744073709552e+19 for 'teamSize' of type int32 is in an incorrect format",
         ""},
        {"{path: /qor-queue-eligibility/v3/nowhere}", 404, "Invalid function", ""},
        {"{path: /nowhere, method: POST}", 404, "Invalid function", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string text =
            "plugins:\n  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}\n"
            "  practiceGameEnabled: true\n  queues: [{id: 420}]\n"
            "  championCounts: [{summonerId: 1001}]\n"
            "steps:\n  - call: " +
            std::string(c.call) + "\n    expectStatus: " + std::to_string(c.status) + "\n";
        const ScenarioRead read = readScenario("t.yaml", text);
        ASSERT_TRUE(read.ok()) << read.error;
        const RunReport report = runScenario(read.scenario, pluginOptions());
        ASSERT_EQ(report.steps.size(), 1u);
        const StepOutcome& step = report.steps[0];
        EXPECT_TRUE(report.passed()) << step.mismatch;
        EXPECT_EQ(step.error, c.error);
        EXPECT_EQ(step.failed, *c.error != '\0');
        if (*c.answer != '\0') {
            EXPECT_EQ(answerJson(step.answer, nullptr), c.answer);
        }
        EXPECT_NE(renderText(report, true).find(step.title), std::string::npos);
    }
}

// The explanation follows the path the plugin took: the switch as its watch delivered it (a
// Delete leaves it as it was), the cache rebuilds the plugin logged, and no evaluation at all
// for a call refused before its handler.
TEST(ScenarioRun, ExplanationsFollowThePluginsActualPath) {
    const std::string world =
        "plugins:\n  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}\n"
        "  gatekeeperEnabled: false\n  queues: [{id: 420, minLevel: 30}]\n"
        "  summoners: [{summonerId: 1001, summonerLevel: 20}, {summonerId: 1002, "
        "summonerLevel: 40}]\n"
        "  inventories: [{summonerId: 1001, champions: [{owned: true, count: 3}]}]\nsteps:\n";
    const std::string duo =
        "  - call: {path: /qor-queue-eligibility/v3/eligibility, query: "
        "{summonerIds: [1001, 1002], queueIds: [420]}}\n";
    const std::string self =
        "  - call: {path: /qor-queue-eligibility/v3/eligibility, query: "
        "{summonerIds: [1001], queueIds: [420]}}\n";
    const std::string off =
        "  - change: {path: " + std::string(PluginDocuments::kGatekeeperPath) + ", value: false}\n";
    const std::string on =
        "  - change: {path: " + std::string(PluginDocuments::kGatekeeperPath) + ", value: true}\n";
    const std::string removed =
        "  - delete: " + std::string(PluginDocuments::kGatekeeperPath) + "\n";
    struct Case {
        const char* label;
        std::string text;
        Evaluation evaluation;  // of the last step
        std::string why;        // a part of its evaluation sentence
        std::string rendered;   // a line of --explain
    };
    const Case cases[] = {
        {"switch off, then its document deleted", world + removed + "  - wait: 1\n" + duo,
         Evaluation::Local, "QueueEligibilityGateKeeperEnabled is false (as last delivered",
         "PlayerLevelRestriction: summoner 1001 is level 20; queue 420 needs 30"},
        {"on, off and deleted, all delivered at once",
         world + on + "  - wait: 1\n" + off + removed + "  - wait: 1\n" + duo, Evaluation::Local,
         "its document has since been deleted", "the local rules answer"},
        {"a non-bool switch value is dropped",
         world + "  - change: {path: " + PluginDocuments::kGatekeeperPath +
             ", value: \"on\"}\n  - wait: 1\n" + duo,
         Evaluation::Local, "which is no bool, so the plugin keeps the switch",
         "the local rules answer"},
        {"a self query before any queue list",
         "plugins:\n  session: {state: SUCCEEDED, summonerId: 1001, accountId: 501}\nsteps:\n" +
             self,
         Evaluation::SelfCache, "self-eligibility cache",
         "the cache was stale; its rebuild failed, so the cache and its dirty flag stay as they "
         "were"},
        {"a second self query", world + on + "  - wait: 1\n" + self + self, Evaluation::SelfCache,
         "self-eligibility cache", "the cache was current: no backend call"},
        {"a call refused before its handler",
         world + "  - call: {path: /qor-queue-eligibility/v3/eligibility, query: {summonerIds: "
                 "x, queueIds: [420]}}\n",
         Evaluation::None, "refused before its handler ran", "the gatekeeper was not asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScenarioRead read = readScenario("t.yaml", c.text);
        ASSERT_TRUE(read.ok()) << read.error;
        const RunReport report = runScenario(read.scenario, pluginOptions());
        ASSERT_FALSE(report.steps.empty()) << report.fatal;
        const StepOutcome& step = report.steps.back();
        EXPECT_EQ(step.evaluationKind, c.evaluation) << step.evaluation;
        EXPECT_NE(step.evaluation.find(c.why), std::string::npos) << step.evaluation;
        const std::string text = renderText(report, true);
        EXPECT_NE(text.find(c.rendered), std::string::npos) << text;
        EXPECT_EQ(text.find("the cache was current"),
                  c.rendered.find("the cache was current") == std::string::npos
                      ? std::string::npos
                      : text.find(c.rendered))
            << text;
    }
}

// Ends with a newline after a list item whose keys start at four blanks. Tests append an expect
// line with the same four blanks, which makes it a sibling of call; another indentation would
// change the structure or break the YAML. The call answers false.
constexpr const char* kMinimal =
    "steps:\n  - call: {path: /qor-queue-eligibility/v1/initial-configuration-complete}\n";

// A wrong expectation fails the run, says where the answer differs, and the tool exits 1.
TEST(ScenarioRun, AFailedExpectationFailsTheRun) {
    const std::string text = std::string(kMinimal) + "    expect: true\n";
    const ScenarioRead read = readScenario("t.yaml", text);
    ASSERT_TRUE(read.ok()) << read.error;
    const RunReport report = runScenario(read.scenario, pluginOptions());
    ASSERT_EQ(report.steps.size(), 1u);
    ASSERT_TRUE(report.steps[0].matched.has_value());
    EXPECT_FALSE(*report.steps[0].matched);
    // The part before the colon is the place of the difference. Here the answer itself is a
    // scalar, so the place is the bare word answer with no index or member behind it.
    EXPECT_EQ(report.steps[0].mismatch, "answer: false, expected true");
    EXPECT_FALSE(report.passed());
    EXPECT_NE(renderText(report, true).find("EXPECTATION FAILED: answer: false, expected true"),
              std::string::npos);
}

TEST(ScenarioRun, ToolExitStatusAndMessages) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qe-scenario-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::string text;
        int status;
    };
    // One case for each exit status: 0 when the expectations hold, 1 when one fails, 2 when the
    // file is refused. The first two differ only in the expected value.
    const Case cases[] = {
        {"good.yaml", std::string(kMinimal) + "    expect: false\n", 0},
        {"wrong.yaml", std::string(kMinimal) + "    expect: true\n", 1},
        {"bad.yaml", "steps:\n  - wait: soon\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        {
            // The inner scope closes the stream, and so flushes the text to disk, before the tool
            // opens the file.
            std::ofstream out(file);
            out << c.text;
        }
        RunToolOptions options;
        options.file = file;
        options.run = pluginOptions();
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runScenarioTool(options, out, err), c.status);
        if (c.status == 2) {
            EXPECT_EQ(out.str(), "");  // nothing ran
            EXPECT_EQ(err.str(), "qe-host run: " + file +
                                     ":2:5: steps[0].wait: Value soon for 'wait' of type uint32 "
                                     "is in an incorrect format\n");
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
    {  // --json --explain prints one JSON document
        RunToolOptions options;
        options.file = (dir / "good.yaml").string();
        options.run = pluginOptions();
        options.json = true;
        options.explain = true;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(runScenarioTool(options, out, err), 0);
        const BindingResult parsed = readYaml(out.str());  // JSON is YAML
        ASSERT_TRUE(parsed.ok()) << out.str();
        EXPECT_TRUE(parsed.value().findField("passed").asBool());
    }
    // Has to come after the JSON block, which reads good.yaml again.
    std::filesystem::remove_all(dir);
}

TEST(ScenarioRead, MalformedFilesNameFilePlaceAndProblem) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        // YAML's own refusals, placed like every other.
        {"steps: [\n",
         "f.yaml:2:1: did not find expected node content (while parsing a flow node)"},
        {"a: *y\nsteps: []\n", "f.yaml:1:4: Undefined alias encountered: \"y\""},
        // The reader's refusals that name no place, and files with no node at all.
        {"steps:\n  - wait: !x 1\n", "f.yaml:2:11: Unsupported YAML tag '!x'."},
        {"steps: [{wait: 1}]\n---\nsteps: []\n",
         "f.yaml:2:1: Multi-document YAML is not supported."},
        {"steps:\n  - {note: a, wait: !!int 0x}\n",
         "f.yaml:2:21: Value 0x for 'yaml' of type int64_t is in an incorrect format"},
        {"",
         "f.yaml:1:1: a scenario is a mapping with steps (and plugins, gatekeeper, name, "
         "description)"},
        {"# nothing yet\n",
         "f.yaml:1:1: a scenario is a mapping with steps (and plugins, gatekeeper, name, "
         "description)"},
        // A byte order mark is skipped, and the places stay where an editor shows them.
        {"\xEF\xBB\xBFname: x\nsteps:\n  - wait: x\n",
         "f.yaml:3:5: steps[0].wait: Value x for 'wait' of type uint32 is in an incorrect format"},
        {"- a\n",
         "f.yaml:1:1: a scenario is a mapping with steps (and plugins, gatekeeper, name, "
         "description)"},
        {"name: x\n", "f.yaml:1:1: steps: a scenario needs at least one step"},
        {"plugins:\n  queues: [~]\nsteps:\n  - wait: 1\n",
         "f.yaml:2:12: plugins.queues[0]: Couldn't assign value to 'queues' of type queue because "
         "the input not a structure."},
        {"steps:\n  - change: {path: /x}\n",
         "f.yaml:2:5: steps[0].change: a change needs a value (~ for null; delete removes a "
         "document)"},
        {"gatekeeper:\n  bans: [{remainingMillis: 5}]\nsteps:\n  - wait: 1\n",
         "f.yaml:2:10: gatekeeper.bans[0]: Couldn't assign value to 'gatekeeper.bans[0]' of type "
         "penalty because the input structure doesn't have required field 'summonerId'."},
        {"gatekeeper:\n  calls: [{call: 2}]\nsteps:\n  - wait: 1\n",
         "f.yaml:2:11: gatekeeper.calls[0]: a scripted call sets error, answer, undecodable or "
         "replyAfterYields"},
        {"plugins:\n  unreadable: [qor-x/v1/y]\nsteps:\n  - wait: 1\n",
         "f.yaml:2:16: plugins.unreadable[0]: a resource path starts with '/'"},
        {"stepz: []\n",
         "f.yaml:1:1: stepz: unknown field 'stepz' in a scenario (its fields: name, "
         "description, plugins, gatekeeper, steps)"},
        {"steps:\n  - cal: {path: /x}\n",
         "f.yaml:2:5: steps[0].cal: unknown field 'cal' in a step (its fields: note, call, "
         "change, delete, wait, gatekeeper, expect, expectError, expectStatus, during)"},
        {"plugins:\n  queues:\n    - {id: 420, minLevel: abc}\nsteps:\n  - wait: 1\n",
         "f.yaml:3:17: plugins.queues[0].minLevel: Value abc for 'minLevel' of type uint32 is "
         "in an incorrect format"},
        {"plugins:\n  queues:\n    - id: 420\n      queueAvailability: Closed\nsteps:\n"
         "  - wait: 1\n",
         "f.yaml:4:7: plugins.queues[0].queueAvailability: Closed is not a valid "
         "QueueAvailability enumeration value for 'queueAvailability'."},
        {"plugins:\n  summoners:\n    - {summonerId: 1}\n    - 7\nsteps:\n  - wait: 1\n",
         "f.yaml:4:7: plugins.summoners[1]: Couldn't assign value to 'summoners' of type "
         "summoner because the input not a structure."},
        {"plugins:\n  shutdown:\n    closedQueues: [1, 2, x]\nsteps:\n  - wait: 1\n",
         "f.yaml:3:26: plugins.shutdown.closedQueues[2]: Value x for 'closedQueues' of type "
         "int32 is in an incorrect format"},
        {"gatekeeper:\n  bans:\n    - {summonerId: -5}\nsteps:\n  - wait: 1\n",
         "f.yaml:3:8: gatekeeper.bans[0].summonerId: Value -5 for 'summonerId' of type uint64 "
         "is out of range"},
        {"steps:\n  - call: {query: {a: 1}}\n",
         "f.yaml:2:5: steps[0].call: Couldn't assign value to 'steps[0].call' of type call "
         "because the input structure doesn't have required field 'path'."},
        {"steps: []\n", "f.yaml:1:1: steps: a scenario needs at least one step"},
        {"steps:\n  - call: {path: /x, query: {ids: [1, {a: 1}]}}\n",
         "f.yaml:2:39: steps[0].call.query.ids[1]: a query value is a scalar or a list, not a "
         "mapping"},
        {"steps:\n  - wait: 1\n    delete: /a\n",
         "f.yaml:2:5: steps[0]: a step does one thing: call, change, delete, wait or gatekeeper"},
        {"steps:\n  - expect: []\n",
         "f.yaml:2:5: steps[0]: expect, expectError and expectStatus check the answer of a "
         "call"},
        {"steps:\n  - call: {path: qor/x}\n",
         "f.yaml:2:12: steps[0].call.path: a route path starts with '/'"},
        {"steps:\n  - call: {path: /x}\n    expect: []\n    expectError: boom\n",
         "f.yaml:2:5: steps[0]: a step expects an answer or an error, not both"},
        {"gatekeeper:\n  calls:\n    - {call: 0, error: x}\nsteps:\n  - wait: 1\n",
         "f.yaml:3:8: gatekeeper.calls[0].call: backend calls are counted from 1"},
        {"gatekeeper:\n  calls:\n    - {call: 1, error: x, undecodable: true}\nsteps:\n"
         "  - wait: 1\n",
         "f.yaml:3:7: gatekeeper.calls[0]: a scripted call answers with one of error, answer "
         "or undecodable"},
        {"plugins:\n  inventories:\n    - summonerId: 1\n      champions: [{count: 4000000000}]\n"
         "steps:\n  - wait: 1\n",
         "f.yaml:3:7: plugins.inventories[0]: an inventory holds at most 100000 champions, this "
         "one 4000000000"},
        {"steps:\n  - wait: 4000000000\n",
         "f.yaml:2:5: steps[0].wait: a wait step lasts at most 1000 rounds"},
        {"gatekeeper:\n  calls:\n    - {call: 1, replyAfterYields: 5000}\nsteps:\n  - wait: 1\n",
         "f.yaml:3:17: gatekeeper.calls[0].replyAfterYields: a reply waits at most 1000 yields"},
        {"steps:\n  - wait: 1\n    during: [{wait: 1}]\n",
         "f.yaml:3:5: steps[0].during: during runs steps inside a call's yields: only a call "
         "step has it"},
        {"steps:\n  - call: {path: /x}\n    during:\n      - {wait: 1, delete: /a}\n",
         "f.yaml:4:9: steps[0].during[0]: a step does one thing: call, change, delete, wait or "
         "gatekeeper"},
        {"steps:\n  - call: {path: /x}\n    during:\n      - expect: []\n",
         "f.yaml:4:9: steps[0].during[0]: expect, expectError and expectStatus check the answer "
         "of a call"},
        {"steps:\n  - call: {path: /x}\n    during:\n      - {change: {path: x, value: 1}}\n",
         "f.yaml:4:19: steps[0].during[0].change.path: a resource path starts with '/'"},
        {"steps:\n  - call: {path: /x}\n    during:\n      - {change: {path: /x}}\n",
         "f.yaml:4:10: steps[0].during[0].change: a change needs a value (~ for null; delete "
         "removes a document)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScenarioRead read = readScenario("f.yaml", c.text);
        EXPECT_EQ(read.error, c.error);
    }
    // Nested past the reader's limit and never closed: the depth is the first problem (and
    // the place is found without reading the rest of the text).
    EXPECT_EQ(readScenario("f.yaml", "steps: " + std::string(5000, '[')).error,
              "f.yaml:1:263: Nesting depth exceeds the limit of 256.");
    EXPECT_EQ(readScenarioFile("/nonexistent/s.yaml").error,
              "/nonexistent/s.yaml: cannot read the file: No such file or directory");
}

TEST(ScenarioRun, ExpectationsCompareMembersTheyNameAndTextsOfScalars) {
    const HostValue answer = HostValue::array({HostValue::map(
        {{"queueId", 420},
         {"eligible", false},
         {"restrictions",
          HostValue::array({HostValue::map({{"restrictionArgs", HostValue::map({{"a", "30"}})},
                                            {"expiredTimestamp", uint64_t{123}}})})}})});
    struct Case {
        const char* expected;
        const char* mismatch;
    };
    const Case cases[] = {
        {"[{queueId: 420}]", ""},
        {"[{queueId: 420, restrictions: [{restrictionArgs: {a: \"30\"}, expiredTimestamp: ~}]}]",
         ""},
        // Scalars compare by sort: a text never matches a number or a truth value.
        {"[{restrictions: [{restrictionArgs: {a: 30}}]}]",
         "answer[0].restrictions[0].restrictionArgs.a: \"30\", expected 30"},
        {"[{queueId: \"420\"}]", "answer[0].queueId: 420, expected \"420\""},
        {"[{eligible: \"false\"}]", "answer[0].eligible: false, expected \"false\""},
        {"[{restrictions: [{expiredTimestamp: 123.0}]}]", ""},
        {"[{queueId: 440}]", "answer[0].queueId: 420, expected 440"},
        {"[{eligible: true}]", "answer[0].eligible: false, expected true"},
        {"[{queueId: 420}, {queueId: 450}]", "answer: 1 elements, expected 2"},
        {"[{queueId: 420, summonerIds: []}]", "answer[0].summonerIds: missing from the answer"},
        {"[{restrictions: {}}]",
         "answer[0].restrictions: expected an object, the answer has [{restrictionArgs: {a: "
         "\"30\"}, expiredTimestamp: 123u}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const BindingResult expected = readYaml(c.expected);
        ASSERT_TRUE(expected.ok());
        EXPECT_EQ(compareExpected(expected.value(), answer), c.mismatch);
    }
}

}  // namespace
}  // namespace Tarvik::Host::Scenario
