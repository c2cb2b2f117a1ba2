// plugin_log_target.h — the log target that hands every line to the core.
//
// Defines: PluginLogTarget (name "PluginLogTarget"), kPluginLogTargetName and
// installPluginLogForwarding, the once-per-process switch from the console targets to the core.
// The core receives each record's level and bare message (no date, level or group
// decorations); the target's line format is kept for the logging core's settings only.
#pragma once

#include <cstdint>
#include <memory>

#include "diagnostics/log.h"
#include "diagnostics/log_target.h"
#include "include/qor_queue_eligibility.h"

namespace Tarvik {

inline constexpr const char* kPluginLogTargetName = "PluginLogTarget";

class PluginLogTarget final : public LogTarget {
public:
    // api may be null (lines are then dropped); its log entry is looked up on every write.
    explicit PluginLogTarget(QeCoreApi* api) noexcept;
    ~PluginLogTarget() override;

    const char* name() const noexcept override;
    // Calls the core's log with the record's level and message; always true, whatever the
    // core does with it.
    bool write(const LogRecord& record) override;

    QeCoreApi* coreApi() const noexcept { return api_; }

private:
    QeCoreApi* api_;
};

// Installs log forwarding unless a target named "PluginLogTarget" is attached already:
// disables the logger's console targets, sets its minimum level to 0 and its excluded groups
// to 4 (XTR), replaces `target` with a new PluginLogTarget bound to api and attaches it with
// the current minimum level, no group masks and the line format "#D| #L| #G| #M". Returns
// whether it installed one. The logger must be held (Logger::acquire) by the caller.
bool installPluginLogForwarding(std::unique_ptr<PluginLogTarget>& target, QeCoreApi* api);

}  // namespace Tarvik
