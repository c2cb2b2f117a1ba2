/*
 * Closes a call's body stream once when the call fails, ends or takes another stream.
 */
#include "dispatch/call_context.h"

namespace Tarvik {

CallContext::~CallContext() {
    closeStream();
}

void CallContext::fail(std::string_view message) {
    result_.setError(message);
    closeStream();
}

void CallContext::setBodyStream(const BodyStream& stream) noexcept {
    if (stream.object != stream_.object) {
        closeStream();
    }
    stream_ = stream;
}

void CallContext::closeStream() noexcept {
    // Emptying stream_ before close runs means a later closeStream finds nothing to close.
    BodyStream stream = std::exchange(stream_, BodyStream{});
    if (stream.close != nullptr && stream.object != nullptr) {
        stream.close(stream.object);
    }
}

}  // namespace Tarvik
