// Whole calls through the call entry of the test module: the input picks a function and a
// method and carries the path after the route's literal prefix (query string included),
// header lines, a content type and a body. Every call answers with a released response, a
// failure always has its message, and a success always has a value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "include/qor_queue_eligibility.h"
#include "runtime/plugin_entry.h"
#include "tests/testplugin/dispatch_test_module.h"

namespace {

// The module lives for the whole run. Its address is also kept in an aligned word: the
// leak checker does not look for pointers inside the packed handshake.
void* gModule = nullptr;
const QeHostApiDescription* gApi = nullptr;

// Pieces separated by the unit separator 0x1F.
std::vector<std::string> split(std::string_view data) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < 3) {
        const std::size_t end = data.find('\x1f', start);
        if (end == std::string_view::npos) {
            break;
        }
        pieces.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
    pieces.emplace_back(data.substr(start));
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static QePluginHandshake handshake{};
    handshake.apiVersion = QeApiVersion{18, 0, 0};
    Tarvik::enterPlugin<Tarvik::Testing::DispatchTestModule>(
        &handshake, Tarvik::Testing::kDispatchTestShortName);
    gModule = handshake.context;
    gApi = handshake.description;
    if (gModule == nullptr || gApi == nullptr || gApi->functionCount == 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const QeHostApiDescription& api = *gApi;
    if (size < 2) {
        return 0;
    }
    const QeHostFunctionRecord& function = api.functions[bytes[0] % api.functionCount];
    const uint32_t method = bytes[1] % 10;  // 9 is out of range on purpose
    const std::vector<std::string> pieces =
        split(std::string_view(reinterpret_cast<const char*>(bytes) + 2, size - 2));

    const std::string_view tmpl = function.path;
    std::string path(tmpl.substr(0, tmpl.find('{')));
    path += pieces[0];

    std::vector<std::string> headerTexts;
    std::vector<QeHostHeaderEntry> headers;
    if (pieces.size() > 1) {
        std::size_t start = 0;
        const std::string& lines = pieces[1];
        while (start <= lines.size()) {
            std::size_t end = lines.find('\n', start);
            if (end == std::string::npos) {
                end = lines.size();
            }
            const std::string line = lines.substr(start, end - start);
            const std::size_t colon = line.find(':');
            headerTexts.push_back(line.substr(0, colon));
            headerTexts.push_back(colon == std::string::npos ? "" : line.substr(colon + 1));
            start = end + 1;
        }
        for (std::size_t i = 0; i + 1 < headerTexts.size(); i += 2) {
            headers.push_back({headerTexts[i].c_str(), headerTexts[i + 1].c_str()});
        }
    }

    QeHostRequest request{};
    request.method = method;
    request.path = path.c_str();
    request.functionContext = function.functionContext;
    request.headers = headers.empty() ? nullptr : headers.data();
    request.headerCount = static_cast<uint32_t>(headers.size());
    request.contentType = pieces.size() > 2 ? pieces[2].c_str() : nullptr;
    request.customMethod = method == QE_METHOD_CUSTOM ? "PURGE" : nullptr;
    if (pieces.size() > 3) {
        request.body = reinterpret_cast<const uint8_t*>(pieces[3].data());
        request.bodyLength = static_cast<uint32_t>(pieces[3].size());
    }

    QeHostResponse response{};
    function.call(&response, &request);
    if (response.release == nullptr || response.text == nullptr) {
        std::abort();
    }
    if (response.result.failed != 0 &&
        (response.result.error == nullptr || response.result.value.type != QE_HOST_NONE)) {
        std::abort();
    }
    response.release(&response);
    return 0;
}
