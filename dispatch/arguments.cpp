/*
 * Binds a request to a function's arguments and writes the outcome of a call into the core's
 * response. bindArguments starts from initial values and then applies headers, path captures, the
 * query string, the value entries and the body, in that order, so a later source can replace what
 * an earlier one set. Text values pass through bindSourceValue, which checks name and location,
 * and end in decodeTextValue. Errors are recorded in the shared CallContext. On the way out,
 * writeResponse fills the response with texts that are either heap copies or the one shared empty
 * text, and releaseResponse relies on that distinction to free them.
 */
#include "dispatch/arguments.h"

#include <cstring>

#include "binding/host_memory.h"
#include "binding/host_object.h"
#include "codecs/json.h"
#include "codecs/msgpack.h"
#include "codecs/yaml.h"
#include "diagnostics/format.h"

namespace Tarvik {

namespace {

// Also serves octal and decimal digits: parseIndex compares the result with its base, so -1 and
// digits too large for the base both end the number.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Changes ASCII letters only and ignores the locale, so bytes above 127 pass through as they are.
char asciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A prefix is enough, so "Application/JSON; charset=utf-8" counts as "application/json". An empty
// text matches none of the media types tested here, which is how a missing content type falls
// through the chains below.
bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Skips blanks only, not tabs or line breaks; a text of nothing but blanks gives an empty view.
std::string_view afterSpaces(std::string_view text) noexcept {
    std::size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The first argument named exactly name, or the argument count when there is none.
std::size_t argumentIndex(const FunctionRecord& function, std::string_view name) noexcept {
    for (std::size_t i = 0; i < function.arguments.size(); ++i) {
        if (function.arguments[i].name == name) {
            return i;
        }
    }
    return function.arguments.size();
}

// Only grows the list, so values already bound stay, and an index below the argument count can be
// used on values afterwards.
void ensureValues(std::vector<BindingProperty>& values, const FunctionRecord& function) {
    if (values.size() < function.arguments.size()) {
        values.resize(function.arguments.size());
    }
}

enum class IndexStatus { Ok, Format, Range };

// C prefix rules as strtoul reads them: "0x"/"0X" and a hex digit selects hexadecimal, a
// leading "0" octal, anything else decimal. Anything left after the digits is a format error.
IndexStatus parseIndex(std::string_view segment, uint64_t& index) noexcept {
    // The segment must not be empty, since its first character is read unchecked; bindIndexPath
    // tests that first. "0x1F" gives 31 and "017" gives 15, while "08" stops at the 8, which is no
    // octal digit, and is a format error.
    std::size_t pos = 0;
    unsigned base = 10;
    if (segment.size() > 2 && segment[0] == '0' && (segment[1] == 'x' || segment[1] == 'X') &&
        hexValue(segment[2]) >= 0) {
        base = 16;
        pos = 2;
    } else if (segment[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; pos < segment.size(); ++pos) {
        int digit = hexValue(segment[pos]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            break;
        }
        // Tests for overflow before multiplying, as the product itself would wrap unnoticed. The
        // scan goes on after an overflow so that a long number with trailing garbage is reported
        // as a format error, not as out of range.
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
            overflow = true;
        } else {
            value = value * base + static_cast<unsigned>(digit);
        }
    }
    if (pos != segment.size()) {
        return IndexStatus::Format;
    }
    // The largest index accepted is 2147483647. The index parameter is left untouched on either
    // kind of error.
    if (overflow || value >= 2147483648u) {
        return IndexStatus::Range;
    }
    index = value;
    return IndexStatus::Ok;
}

// Walks rest ("0.name.1") from target, creating what is missing, and decodes text into the
// value it reaches.
bool bindIndexPath(CallContext& context, BindingProperty& root, std::string_view rest,
                   std::string_view text, const ArgumentRecord& argument,
                   const FunctionRecord& function) {
    // For the name "items.2.name" the rest is "2.name": the walk goes to element 2 of the argument
    // and then to that element's field "name". Levels created before a failure stay in place.
    BindingProperty* target = &root;
    std::size_t segments = 0;
    for (;;) {
        std::size_t dot = rest.find('.');
        std::string_view segment = rest.substr(0, dot);
        // The argument is one container level and each segment but the last adds another.
        if (++segments > kMaxNestingDepth) {
            context.fail(nestingDepthMessage());
            return false;
        }
        // A leading digit makes the segment an index, so "2x" is a format error and not a field
        // name. Other segments, empty ones included, are taken as field names.
        if (!segment.empty() && segment[0] >= '0' && segment[0] <= '9') {
            uint64_t index = 0;
            IndexStatus status = parseIndex(segment, index);
            if (status == IndexStatus::Format) {
                context.fail(formatText(kIndexFormatMessage, segment));
                return false;
            }
            // Only the elements this index adds are paid for from the call's budget.
            std::size_t have = target->is(PropertyKind::Collection) ? target->size() : 0;
            // A collection of 2 elements reached with index 4 grows to 5, so 3 are charged; index
            // 1 costs nothing. A target that isn't a collection yet counts as having none, so
            // index 4 then costs 5.
            std::size_t added = index < have ? 0 : static_cast<std::size_t>(index) + 1 - have;
            // The status is tested first, so an index out of range spends nothing from the budget.
            if (status == IndexStatus::Range || !context.spendIndexPathBudget(added)) {
                context.fail(formatText(kIndexOutOfRangeMessage, segment));
                return false;
            }
            target = &target->element(static_cast<std::size_t>(index));
        } else {
            target = &target->field(segment);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    // With no content type and the container flag off, the text is stored as a string whatever it
    // looks like; "[1]" under a dotted name stays three characters.
    return decodeTextValue(context, *target, text, {}, false, argument.name, function.name);
}

void failDecode(CallContext& context, const char* tmpl, std::string_view argumentName,
                std::string_view functionName, const BindingResult& decoded) {
    context.fail(formatText(tmpl, argumentName, functionName, decoded.errorMessage()));
}

// The body bytes up to the first NUL, never past length.
std::string_view bodyText(const uint8_t* body, uint32_t length) noexcept {
    // The body comes with a length and need not end in a NUL, so the search is bounded by it.
    // Without a NUL the full length is used.
    const auto* text = reinterpret_cast<const char*>(body);
    const void* nul = std::memchr(text, 0, length);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length};
}

// An owned copy for the response; the shared empty text when text is empty or the heap
// refuses, so a filled response never holds a null text.
const char* responseCopy(std::string_view text) noexcept {
    if (text.empty()) {
        return emptyResponseText();
    }
    const char* copy = hostCopyText(text);
    return copy ? copy : emptyResponseText();
}

void freeResponseText(const char* text) noexcept {
    // The shared empty text is static storage and must not reach hostFree. It is recognised by its
    // address, not by being empty.
    if (text != nullptr && text != emptyResponseText()) {
        hostFree(const_cast<char*>(text));
    }
}

}  // namespace

// Turns "a%20b+c" into "a b c". The result is never longer than the input, so the reservation is
// enough.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
            ++i;
        } else if (c != '%') {
            out.push_back(c);
            ++i;
        } else if (text.size() - i < 3) {
            // In "100%" the sign disappears and "100" remains; "%4" at the end becomes "4".
            ++i;  // a "%" too close to the end is dropped
        } else {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
            } else {
                // Three characters without two hex digits are copied unchanged and not looked at
                // again: "%%41" yields "%%4" and then "1", so the "%41" inside it isn't decoded.
                out.append(text.substr(i, 3));
            }
            i += 3;
        }
    }
    return out;
}

// Names and values are cut apart before they are decoded, so an encoded "&" or "=" can be part of
// either. A piece splits at its first "=": "a=1=2" gives "a" the value "1=2". A name without "="
// gets an empty value, and of repeated names the last one wins.
TextMap parseQueryString(std::string_view query) {
    TextMap map;
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        std::size_t eq = piece.find('=');
        std::string name = percentDecode(piece.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : percentDecode(piece.substr(eq + 1));
        map.insert_or_assign(std::move(name), std::move(value));
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return map;
}

TextMap queryOfPath(std::string_view path) {
    // The first "?" starts the query; later ones belong to its text.
    std::size_t mark = path.find('?');
    if (mark == std::string_view::npos) {
        return {};
    }
    return parseQueryString(path.substr(mark + 1));
}

TextMap buildHeaderMap(const QeHostHeaderEntry* entries, uint32_t count) {
    TextMap map;
    if (entries == nullptr) {
        return map;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = entries[i].name;
        const char* value = entries[i].value;
        // Null names and values become empty texts, and a repeated name keeps its last value.
        // Names are stored with the case they came in.
        map.insert_or_assign(std::string(name ? name : ""), std::string(value ? value : ""));
    }
    return map;
}

// Goes through the arguments and looks up a header for each, not the other way round, so headers
// that match no argument are ignored. Put through bindSourceValue, they would fail the call as
// unknown arguments.
std::vector<BoundText> headerBoundValues(const RouteArguments& route, const TextMap& headers) {
    std::vector<BoundText> bound;
    if (headers.empty()) {
        return bound;
    }
    std::string lower;
    for (std::size_t i = 0; i < route.function.arguments.size(); ++i) {
        ArgumentLocation location = route.locationOf(i);
        if (location != ArgumentLocation::Any && location != ArgumentLocation::Header) {
            continue;
        }
        const std::string& name = route.function.arguments[i].name;
        // The lookup uses the argument's name in lower case, but the bound value carries the
        // argument's own spelling, because argumentIndex compares names exactly.
        lower.assign(name);
        for (char& c : lower) {
            c = asciiLower(c);
        }
        auto found = headers.find(lower);
        if (found != headers.end()) {
            bound.push_back({name, found->second});
        }
    }
    return bound;
}

std::vector<BindingProperty> initialArgumentValues(const FunctionRecord& function) {
    std::vector<BindingProperty> values(function.arguments.size());
    for (std::size_t i = 0; i < function.arguments.size(); ++i) {
        const ArgumentRecord& argument = function.arguments[i];
        // A required flag that no source mentions counts as false. The other arguments start out
        // unset, so that a missing one can still be told from a given one.
        if (argument.type.code == TypeCode::Bool && !argument.optional) {
            values[i].setBool(false);
        }
    }
    return values;
}

// Binds one named text. The part before the first dot picks the argument, so "filter.name" is
// checked as "filter"; an unknown name fails, and so does a source other than the one the argument
// was declared for.
bool bindSourceValue(CallContext& context, const RouteArguments& route,
                     std::vector<BindingProperty>& values, std::string_view name,
                     std::string_view text, ArgumentLocation location) {
    const FunctionRecord& function = route.function;
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::size_t index = argumentIndex(function, base);
    if (index == function.arguments.size()) {
        context.fail(formatText(kUnknownArgumentMessage, base, function.name));
        return false;
    }
    ArgumentLocation declared = route.locationOf(index);
    if (declared != ArgumentLocation::Any && declared != location) {
        context.fail(formatText(kInvalidLocationMessage, base, function.name));
        return false;
    }
    ensureValues(values, function);
    const ArgumentRecord& argument = function.arguments[index];
    BindingProperty& value = values[index];
    // Dotted names branch off before the test for empty text, so an empty text here is stored as
    // an empty string and not handled by the switch below.
    if (dot != std::string_view::npos) {
        return bindIndexPath(context, value, name.substr(dot + 1), text, argument, function);
    }
    TypeCode code = argument.type.code;
    // Lets decodeTextValue guess the format from the first characters. For the other types a text
    // such as "{a}" is kept as plain text.
    bool container =
        code == TypeCode::Vector || code == TypeCode::Struct || code == TypeCode::Object;
    if (!text.empty()) {
        return decodeTextValue(context, value, text, {}, container, argument.name, function.name);
    }
    // A name given without a value still means something for some types: "?verbose" sets a Bool to
    // true, and an object, struct or vector becomes empty, dropping what an earlier source put
    // there. The remaining types fail.
    switch (code) {
        case TypeCode::Bool:
            value.setBool(true);
            return true;
        case TypeCode::Object:
        case TypeCode::Struct:
            value.reset();
            value.makeStructure();
            return true;
        case TypeCode::Vector:
            value.reset();
            value.makeCollection();
            return true;
        default:
            context.fail(formatText(kExpectedValueMessage, argument.name));
            return false;
    }
}

// Headers come first, then captures, then the query, so the query wins where an argument accepts
// all of them. The first failure stops the binding.
void bindSources(CallContext& context, const RouteArguments& route,
                 std::vector<BindingProperty>& values, std::span<const BoundText> headerBound,
                 const TextMap& captures, const TextMap& query) {
    if (context.failed()) {
        return;
    }
    for (const BoundText& header : headerBound) {
        if (!bindSourceValue(context, route, values, header.name, header.value,
                             ArgumentLocation::Header)) {
            return;
        }
    }
    for (const auto& [name, text] : captures) {
        if (!bindSourceValue(context, route, values, name, text, ArgumentLocation::Path)) {
            return;
        }
    }
    for (const auto& [name, text] : query) {
        if (!bindSourceValue(context, route, values, name, text, ArgumentLocation::Query)) {
            return;
        }
    }
}

// Binds values passed as host objects. Unlike bindSourceValue it doesn't look at the declared
// location, so an entry can set any argument of the function.
void bindValueEntries(CallContext& context, const RouteArguments& route,
                      std::vector<BindingProperty>& values, const QeHostValueEntry* entries,
                      uint32_t count, std::size_t captureCount) {
    if (entries == nullptr) {
        return;
    }
    const FunctionRecord& function = route.function;
    ensureValues(values, function);
    for (uint32_t k = 0; k < count && !context.failed(); ++k) {
        const QeHostValueEntry& entry = entries[k];
        // Unnamed entries continue after the path captures: with 2 captures, entry 0 goes to
        // argument 2. The position is that in the whole list, so named entries before it count
        // too.
        std::size_t index = entry.name != nullptr ? argumentIndex(function, entry.name)
                                                  : std::size_t{k} + captureCount;
        // Covers both cases, since argumentIndex returns the argument count for an unknown name.
        if (index >= function.arguments.size()) {
            if (entry.name != nullptr) {
                context.fail(formatText(kUnknownArgumentMessage, entry.name, function.name));
            } else {
                context.fail(formatText(kUnknownArgumentMessage, uint64_t{index}, function.name));
            }
            return;
        }
        // A positional entry has no name of its own; its argument's name reads better in a
        // message than nothing.
        std::string_view name = entry.name != nullptr
                                    ? std::string_view(entry.name)
                                    : std::string_view(function.arguments[index].name);
        QeHostResult errors{};
        if (!fromHostObject(errors, values[index], entry.value, name)) {
            context.fail(errors.error != nullptr ? std::string_view(errors.error)
                                                 : std::string_view());
        }
        // Runs on success and failure alike, and after context.fail has been given the error text
        // that this releases.
        freeHostResult(errors);
    }
}

void bindBody(CallContext& context, const RouteArguments& route,
              std::vector<BindingProperty>& values, const char* contentType, const uint8_t* body,
              uint32_t length) {
    if (body == nullptr) {
        return;
    }
    const FunctionRecord& function = route.function;
    // The argument count stands for "none found". The first argument located in the body takes it,
    // and without one the body is left undecoded, so its content type can't fail the call.
    std::size_t index = function.arguments.size();
    for (std::size_t i = 0; i < function.arguments.size(); ++i) {
        if (route.locationOf(i) == ArgumentLocation::Body) {
            index = i;
            break;
        }
    }
    if (index == function.arguments.size()) {
        return;
    }
    ensureValues(values, function);
    std::string_view type = contentType != nullptr ? std::string_view(contentType) : "";
    BindingResult decoded;
    if (startsWithNoCase(type, "application/x-msgpack")) {
        std::size_t used = 0;
        decoded = readMsgPack(body, length, used);
        // The body must be exactly one MessagePack value; bytes after it are refused. The check
        // waits for a successful read, so a decoding error keeps its own message.
        if (decoded.ok() && used < length) {
            context.fail(kExtraMsgPackBodyMessage);
            return;
        }
    } else if (startsWithNoCase(type, "application/json") ||
               startsWithNoCase(type, "application/vnd.api+json")) {
        // JSON and YAML text ends at the first NUL. MessagePack above gets the full length,
        // because zero bytes are ordinary data there.
        decoded = readJson(std::string(bodyText(body, length)));
    } else if (startsWithNoCase(type, "application/x-yaml")) {
        decoded = readYaml(bodyText(body, length));
    } else {
        // A missing content type arrives here as an empty text, so a body without one is refused
        // too.
        context.fail(kUnsupportedBodyMessage);
        return;
    }
    if (decoded.failed()) {
        context.fail(decoded.errorMessage());
        return;
    }
    values[index] = std::move(decoded.value());
}

bool decodeTextValue(CallContext& context, BindingProperty& target, std::string_view text,
                     std::string_view contentType, bool containerFlag,
                     std::string_view argumentName, std::string_view functionName) {
    // The format is guessed only for container arguments whose text came without a content type; a
    // given type decides by itself.
    bool sniff = contentType.empty() && containerFlag && !text.empty();
    // Read as unsigned, because char may be signed and the comparisons with 0x80 and above would
    // then never hold.
    auto first = sniff ? static_cast<uint8_t>(text[0]) : uint8_t{0};
    std::string_view trimmed = sniff ? afterSpaces(text) : std::string_view();
    BindingResult decoded;
    const char* failure = nullptr;
    // These are the bytes that open a map or an array in MessagePack; 0x92, for instance, starts
    // an array of two elements.
    if (startsWithNoCase(contentType, "application/x-msgpack") ||
        (sniff && ((first >= 0x80 && first <= 0x9F) || (first >= 0xDC && first <= 0xDF)))) {
        decoded = readMsgPack(text.data(), text.size());
        failure = kMsgPackValueMessage;
    } else if (startsWithNoCase(contentType, "application/json") ||
               (sniff && !trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '['))) {
        decoded = readJson(std::string(text));
        failure = kJsonValueMessage;
    } else if (startsWithNoCase(contentType, "text/x-yaml") ||
               (sniff && trimmed.starts_with("---"))) {
        decoded = readYaml(text);
        failure = kYamlValueMessage;
    } else if (startsWithNoCase(contentType, "application/octet-stream")) {
        target.setBlob(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        return true;
    } else {
        // Reached by a content type not listed above as well as by text whose format wasn't
        // recognised; both are kept as a string.
        target.setString(text);
        return true;
    }
    if (decoded.failed()) {
        failDecode(context, failure, argumentName, functionName, decoded);
        return false;
    }
    // Assigned only after a successful decode, so a failed one leaves the target as it was.
    target = std::move(decoded.value());
    return true;
}

std::vector<BindingProperty> bindArguments(CallContext& context, const RouteArguments& route,
                                           const QeHostRequest& request, const TextMap& captures) {
    std::vector<BindingProperty> values = initialArgumentValues(route.function);
    TextMap headers = buildHeaderMap(request.headers, request.headerCount);
    std::vector<BoundText> headerBound = headerBoundValues(route, headers);
    TextMap query = request.path != nullptr ? queryOfPath(request.path) : TextMap();
    bindSources(context, route, values, headerBound, captures, query);
    // The number of captures shifts unnamed entries past the arguments that the path has filled.
    bindValueEntries(context, route, values, request.values, request.valueCount, captures.size());
    bindBody(context, route, values, request.contentType, request.body, request.bodyLength);
    return values;
}

// Returns the same address on each call. freeResponseText compares with it, so a literal "" must
// not be put into a response in its place.
const char* emptyResponseText() noexcept {
    static const char kEmpty[1] = {'\0'};
    return kEmpty;
}

// Frees what the response holds, not the response record itself.
void QE_CALL releaseResponse(QeHostResponse* response) {
    if (response == nullptr) {
        return;
    }
    freeHostResult(response->result);
    freeResponseText(response->text);
    if (response->headers != nullptr) {
        for (uint32_t i = 0; i < response->headerCount; ++i) {
            freeResponseText(response->headers[i].name);
            freeResponseText(response->headers[i].value);
        }
        hostFree(response->headers);
    }
    // Zeroing clears the freed pointers, so a second call finds nothing to free, and callEntry can
    // fill the record again.
    std::memset(static_cast<void*>(response), 0, sizeof(QeHostResponse));
}

// Expects a response that holds nothing, since fields are overwritten without being freed. A
// result that can't be exported turns the outcome into a failure, while the other fields are
// filled the same way in both cases.
void writeResponse(QeHostResponse& response, CallContext& context, const TypeRegistry* registry) {
    if (context.failed()) {
        setHostResultError(response.result, context.message());
    } else if (!toHostObject(context.result().value(), response.result.value, registry)) {
        setHostResultError(response.result, kResultExportMessage);
    }
    response.flag = context.flag();
    uint32_t code = context.code();
    // Codes outside 1 to 3 are passed on as 0.
    response.code = (code >= 1 && code <= 3) ? code : 0;
    response.status = context.status();
    response.text = responseCopy(context.text());
    const auto& headers = context.headers();
    // Array and count are set together once the array is filled. If the allocation fails, the
    // response goes out with no headers and a count of 0, so releaseResponse never walks a missing
    // array.
    response.headers = nullptr;
    response.headerCount = 0;
    if (!headers.empty()) {
        auto* array = static_cast<QeHostHeaderEntry*>(
            hostAllocate(headers.size() * sizeof(QeHostHeaderEntry)));
        if (array != nullptr) {
            for (std::size_t i = 0; i < headers.size(); ++i) {
                array[i].name = responseCopy(headers[i].first);
                array[i].value = responseCopy(headers[i].second);
            }
            response.headers = array;
            response.headerCount = static_cast<uint32_t>(headers.size());
        }
    }
    if (context.hasBodyStream()) {
        // The stream is taken out of the context, and its read and close functions travel with the
        // object in the response.
        BodyStream stream = context.takeBodyStream();
        response.read = stream.read;
        response.close = stream.close;
        response.streamSize = stream.size;
        response.reserved = 0;
        response.stream = stream.object;
    }
    response.release = &releaseResponse;
}

}  // namespace Tarvik
