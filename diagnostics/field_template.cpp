/*
 * Splits a template with named fields into two results: a positional template for format(), and a
 * map from each field's name to its argument. fieldTemplate() scans the text once and hands each
 * closed brace to applyField(), which records the argument and writes its placeholder through
 * Positional. Fields and "%" placeholders draw on one running argument number, so their order in
 * the text decides which argument each gets. fieldTemplateText() then formats the positional part
 * and needs the same arguments in the same order.
 */
#include "diagnostics/field_template.h"

#include <vector>

namespace Tarvik {
namespace {

// Wider than what kindSuffix() produces: a name that already ends in "_long", "_time" or "_ip" is
// kept as written.
constexpr std::string_view kTypedSuffixes[] = {"_bool", "_int",  "_long", "_float",
                                               "_str",  "_time", "_ip"};

bool hasTypedSuffix(std::string_view name) noexcept {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos) {
        return false;
    }
    // Only the part from the last underscore counts, so "retry_count_int" is tested as "_int".
    const std::string_view suffix = name.substr(underscore);
    for (std::string_view s : kTypedSuffixes) {
        if (suffix == s) {
            return true;
        }
    }
    return false;
}

std::string_view kindSuffix(TemplateArg::Kind kind) noexcept {
    switch (kind) {
        case TemplateArg::Kind::Bool:
            return "_bool";
        case TemplateArg::Kind::Signed:
        case TemplateArg::Kind::Unsigned:
            return "_int";
        case TemplateArg::Kind::Double:
            return "_float";
        case TemplateArg::Kind::Text:
            return "_str";
    }
    return "";
}

// The conversion a bare %N of this argument gets from format().
char defaultConversion(const TemplateArg& arg) noexcept {
    // front() needs a non-empty conversion list, which holds for the kinds formatArg() produces:
    // 'd' for signed values, 'g' for doubles, 's' for texts.
    return arg.formatArg().kind().conversions.front();
}

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The positional template under construction. A bare "%N" followed by a digit
// or "$" would be read back as a different placeholder ("{n}5" as %15), so the
// first such character after one gets the explicit form "%N$<default>" first;
// format() prints both forms alike.
class Positional {
public:
    explicit Positional(std::string& text) : text_(text) {}

    void append(char c) {
        guard(c);
        text_.push_back(c);
    }
    void append(std::string_view s) {
        if (!s.empty()) {
            // Only the first character can touch a placeholder before it, so one check covers the
            // whole text.
            guard(s.front());
            text_.append(s);
        }
    }
    // A bare placeholder just written; conversion is what format() would use for it.
    void markBare(char conversion) {
        // The mark is a length, not a flag: it stops matching as soon as anything is appended, and
        // matches again if trimming removes just that.
        bareEnd_ = text_.size();
        bareConversion_ = conversion;
    }
    // Trimming can bring the text back to a bare placeholder. In "{a} {b!}5" with a text for a,
    // "%1 " shrinks to "%1", and the 5 then yields "%1$s5".
    void trimTrailingSpace() {
        while (!text_.empty() && isSpace(text_.back())) {
            text_.pop_back();
        }
    }

private:
    void guard(char next) {
        if (bareEnd_ == text_.size() && (isDigit(next) || next == '$')) {
            text_.push_back('$');
            text_.push_back(bareConversion_);
            bareEnd_ = std::string::npos;
        }
    }

    std::string& text_;
    std::size_t bareEnd_ = std::string::npos;
    char bareConversion_ = 's';
};

// What has been read of the field between one pair of braces; it is reset after each '}'.
struct Field {
    std::string name;
    std::string alternativeText;
    std::string conversionText;
    bool typedName = false;
    bool hidden = false;
    bool alternative = false;
    bool conversion = false;
};

void applyField(Field& field, const TemplateArg& arg, uint32_t index, Positional& out,
                FieldTemplate& result) {
    // The suffix must be added before the field is recorded: "{#n}" with a signed value is stored
    // as n_int, while "{#n_long}" keeps its name.
    if (field.typedName && !hasTypedSuffix(field.name)) {
        field.name.append(kindSuffix(arg.kind()));
    }
    // This return comes before the recording, so a field replaced by its alternative is missing
    // from the map, and its '!' and conversion have no effect.
    if (field.alternative && arg.isEmptyValue()) {
        out.append(field.alternativeText);
        return;
    }
    if (!field.name.empty()) {
        // The name is moved out here, so nothing below may read it; the caller starts the next
        // field with a fresh Field.
        result.fields.insert_or_assign(std::move(field.name), arg);
    }
    if (field.hidden) {
        out.trimTrailingSpace();
        return;
    }
    out.append('%');
    out.append(std::to_string(index));
    // An empty conversion would leave "%N$" to swallow the text after it.
    if (field.conversion && !field.conversionText.empty()) {
        out.append('$');
        out.append(field.conversionText);
    } else {
        out.markBare(defaultConversion(arg));
    }
}

}  // namespace

bool TemplateArg::isEmptyValue() const noexcept {
    switch (kind_) {
        case Kind::Bool:
            return !value_.b;
        case Kind::Signed:
            return value_.i == 0;
        case Kind::Unsigned:
            return value_.u == 0;
        // Negative zero also counts as empty; NaN does not.
        case Kind::Double:
            return value_.d == 0.0;
        case Kind::Text:
            return text_.empty();
    }
    return true;
}

FormatArg TemplateArg::formatArg() const noexcept {
    switch (kind_) {
        case Kind::Bool:
            // The cast picks the signed 32-bit kind, so a bare placeholder prints 0 or 1.
            return FormatArg(int32_t(value_.b ? 1 : 0));
        case Kind::Signed:
            return FormatArg(value_.i);
        case Kind::Unsigned:
            return FormatArg(value_.u);
        case Kind::Double:
            return FormatArg(value_.d);
        case Kind::Text:
            return FormatArg(std::string_view(text_));
    }
    return FormatArg(std::string_view());
}

bool operator==(const TemplateArg& a, const TemplateArg& b) noexcept {
    // Comparing kinds first ensures that only the union member in use is read. It also makes a
    // signed 1 differ from an unsigned 1.
    if (a.kind_ != b.kind_) {
        return false;
    }
    switch (a.kind_) {
        case TemplateArg::Kind::Bool:
            return a.value_.b == b.value_.b;
        case TemplateArg::Kind::Signed:
            return a.value_.i == b.value_.i;
        case TemplateArg::Kind::Unsigned:
            return a.value_.u == b.value_.u;
        case TemplateArg::Kind::Double:
            return a.value_.d == b.value_.d;
        case TemplateArg::Kind::Text:
            return a.text_ == b.text_;
    }
    return false;
}

// Runs as a two-state scanner, outside or inside braces. index is the 1-based argument the next
// field takes; formatCounter follows what format() will count when it reads the result. A field
// still open at the end of the template is dropped, neither printed nor recorded.
FieldTemplate fieldTemplate(std::string_view tmpl, std::span<const TemplateArg> args) {
    FieldTemplate result;
    Positional out(result.positional);
    const std::size_t n = args.size();
    uint32_t index = 1;
    uint32_t formatCounter = 1;  // format()'s sequential counter at this point
    // Stops at the maximum instead of wrapping to 0, which would make args[index - 1] read out of
    // range.
    auto advance = [](uint32_t value) { return value == UINT32_MAX ? value : value + 1; };
    Field field;
    bool inField = false;
    std::size_t k = 0;
    while (k < tmpl.size()) {
        const char c = tmpl[k];
        const bool doubled = k + 1 < tmpl.size() && tmpl[k + 1] == c;
        if (!inField) {
            if (c == '%' && doubled) {
                // Stays doubled because format() reads the result again and turns "%%" into one
                // percent sign.
                out.append("%%");
                k += 2;
            } else if (c == '%') {
                // Fields print as %N, which format() does not count, so after
                // one its sequential counter lags behind ours: a placeholder
                // that counts is then spelled with explicit argument numbers.
                const auto p = FormatDetail::scanPlaceholder(tmpl, k, index, n);
                std::string spelled;
                // In "{a} %s" the field leaves index at 2 and formatCounter at 1, so "%s" is
                // written as "%2$s". The explicit form does not move format()'s counter, so
                // formatCounter stays as it is.
                if (index != formatCounter &&
                    FormatDetail::appendExplicitPlaceholder(spelled, tmpl, k, index, n)) {
                    out.append(spelled);
                } else {
                    out.append(tmpl.substr(k, p.end - k));
                    formatCounter =
                        FormatDetail::scanPlaceholder(tmpl, k, formatCounter, n).counterAfter;
                }
                // A placeholder is bare only if its number lies within 1 to n, so this index is in
                // range.
                if (p.bare) {
                    out.markBare(defaultConversion(args[p.argument - 1]));
                }
                // Numbering goes on from the argument just printed: with four arguments, the field
                // in "%3 {x}" takes the fourth.
                index = advance(p.argument);
                k = p.end;
            } else if ((c == '{' || c == '}') && doubled) {
                out.append(c);
                k += 2;
            } else if (c == '{') {
                inField = true;
                ++k;
                // '#' has this meaning only right after the opening brace; later it is ordinary
                // text.
                if (k < tmpl.size() && tmpl[k] == '#') {
                    field.typedName = true;
                    ++k;
                }
            } else {
                out.append(c);
                ++k;
            }
            continue;
        }
        ++k;
        // The markers work anywhere in the field, even within the alternative or conversion text,
        // unless a backslash quotes them.
        switch (c) {
            case '!':
                field.hidden = true;
                continue;
            case '?':
                field.alternative = true;
                continue;
            case ':':
                field.conversion = true;
                continue;
            case '{':
                continue;
            case '}':
                // A field beyond the last argument writes and records nothing, but the number
                // still advances.
                if (index <= n) {
                    applyField(field, args[index - 1], index, out, result);
                }
                index = advance(index);
                field = Field();
                inField = false;
                continue;
            default:
                break;
        }
        char literal = c;
        if (c == '\\') {
            if (k >= tmpl.size()) {
                break;  // a trailing backslash ends the template
            }
            literal = tmpl[k++];
        }
        // The conversion is tested first, so "?alt" has to precede ":conv": "{n?none:x}" gives the
        // alternative "none" and the conversion "x", while after a ':' all further text belongs to
        // the conversion.
        if (field.conversion) {
            field.conversionText.push_back(literal);
        } else if (field.alternative) {
            field.alternativeText.push_back(literal);
        } else {
            field.name.push_back(literal);
        }
    }
    return result;
}

std::string fieldTemplateText(const FieldTemplate& filled, std::span<const TemplateArg> args) {
    std::vector<FormatArg> list;
    list.reserve(args.size());
    for (const TemplateArg& arg : args) {
        // Text arguments only refer to the strings inside args, so the list must not outlive them;
        // here it is used up before returning.
        list.push_back(arg.formatArg());
    }
    return formatText(filled.positional, std::span<const FormatArg>(list));
}

}  // namespace Tarvik
