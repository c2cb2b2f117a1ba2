/*
 * Passes log records on to the core's log callback and switches the process's logging over to it.
 * The installer stops early if such a target is already attached or the new one cannot be
 * allocated, and touches the console targets and global levels only after both checks, so a false
 * return leaves the logger's settings as they were.
 */
#include "runtime/plugin_log_target.h"

#include <new>

namespace Tarvik {

PluginLogTarget::PluginLogTarget(QeCoreApi* api) noexcept : api_(api) {}

PluginLogTarget::~PluginLogTarget() {
    // Out of the logger's list before the core pointer goes away.
    disable();
}

const char* PluginLogTarget::name() const noexcept {
    return kPluginLogTargetName;
}

bool PluginLogTarget::write(const LogRecord& record) {
    if (api_ != nullptr && api_->log != nullptr) {
        api_->log(api_, record.level, record.message != nullptr ? record.message : "");
    }
    return true;
}

bool installPluginLogForwarding(std::unique_ptr<PluginLogTarget>& target, QeCoreApi* api) {
    if (Logger::findTarget(kPluginLogTargetName) != nullptr) {
        return false;
    }
    auto created = std::unique_ptr<PluginLogTarget>(new (std::nothrow) PluginLogTarget(api));
    if (created == nullptr) {
        return false;
    }
    LogTarget* consoles[] = {Logger::standardErrorTarget(), Logger::standardOutputTarget(),
                             Logger::debuggerTarget()};
    for (LogTarget* console : consoles) {
        if (console != nullptr) {
            console->disable();
        }
    }
    Logger::setMinimumLevel(kLogOkay);
    Logger::setExcludedGroups(kGroupXtr);
    // Ownership moves to the caller's pointer before the logger is given the object. A target held
    // there before is destroyed by this assignment, and its destructor disables it.
    target = std::move(created);
    LogTargetSettings settings;
    settings.level = Logger::minimumLevel();
    settings.includedGroups = 0;
    settings.excludedGroups = 0;
    settings.lineFormat = kDefaultLineFormat;
    configureTarget(*target, settings);
    return true;
}

}  // namespace Tarvik
