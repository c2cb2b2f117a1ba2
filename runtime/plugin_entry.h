// plugin_entry.h — the body of a plugin library's exported entry function.
//
// Defines: enterPlugin<Module>, generic over the plugin's module class, so that each plugin
// library's entry is one line:
//
//     extern "C" QE_EXPORT void QE_CALL load_qor_queue_eligibility(QePluginHandshake* h) {
//         Tarvik::enterPlugin<QueueEligibilityModule>(h, "qor-queue-eligibility");
//     }
#pragma once

#include <new>
#include <string_view>
#include <type_traits>

#include "diagnostics/log.h"
#include "include/qor_queue_eligibility.h"
#include "runtime/module.h"

namespace Tarvik {

namespace PluginEntryDetail {
// The out pointers of a handshake the module could not answer: null, so the core sees no
// callbacks rather than whatever its record held.
inline void answerWithoutModule(QePluginHandshake& handshake, std::string_view shortName) noexcept {
    handshake.callbacks = nullptr;
    handshake.context = nullptr;
    handshake.shortName = nullptr;
    handshake.description = nullptr;
    log(kLogError, kGroupDbg, "%.*s: The plugin module could not be set up",
        static_cast<int>(shortName.size()), shortName.data());
}
}  // namespace PluginEntryDetail

// Creates the module with its default fields and registers it under shortName, answering the
// handshake. An incompatible core stops the process (the call does not return). Nothing
// escapes to the core: when the module cannot be created or registered, the handshake's out
// pointers are set to null and its version words are left as the core wrote them.
template <class Module>
void enterPlugin(QePluginHandshake* handshake, std::string_view shortName) noexcept {
    static_assert(std::is_base_of_v<PluginModule, Module>, "a plugin module is a PluginModule");
    if (handshake == nullptr) {
        log(kLogError, kGroupDbg, "%.*s: The entry was called without a handshake",
            static_cast<int>(shortName.size()), shortName.data());
        return;
    }
    Module* module = nullptr;
    try {
        module = new Module();
    } catch (...) {
        module = nullptr;
    }
    if (module == nullptr) {
        PluginEntryDetail::answerWithoutModule(*handshake, shortName);
        return;
    }
    if (!module->registerPlugin(*handshake, shortName)) {
        delete module;
        PluginEntryDetail::answerWithoutModule(*handshake, shortName);
    }
}

}  // namespace Tarvik
