// The OpenAPI document built from a description: which functions HTTP can reach,
// where each argument goes, the schemas of the registered types.
#include "host/http/openapi.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "tests/host/http/http_test_support.h"

namespace Tarvik::Host {
namespace {

// Feeds a hand-made plugin description through httpOperations and openApiJson and compares what
// comes out with literal text. The helpers argument() and function() fill single records and
// sample() puts them together, so no plugin is loaded. The listing test reads the operations as
// lines, while the schema test parses the JSON and looks up single places through at(). Validators
// then judge the documents as a whole, the empty one included. The expectations rest on the order
// of the entries in sample(), so a new argument or function there can shift them.
ArgumentInfo argument(const char* name, uint32_t location, uint32_t code, uint32_t element = 0,
                      const char* typeName = "") {
    ArgumentInfo a;
    a.name = name;
    a.location = location;
    a.typeCode = code;
    a.elementTypeCode = element;
    a.typeName = typeName;
    return a;
}

// A function that names no result gets type code 12, the code that comes out as a string schema
// for the argument "id". Passing 0 instead means there is no result, which the document shows as a
// 204 response.
FunctionInfo function(const char* name, uint32_t method, const char* path,
                      std::vector<ArgumentInfo> arguments, uint32_t result = 12,
                      const char* resultType = "") {
    FunctionInfo f;
    f.name = name;
    f.method = method;
    f.path = path;
    f.arguments = std::move(arguments);
    f.resultTypeCode = result;
    f.resultTypeName = resultType;
    return f;
}

// Holds one entry per rule the tests check, so removing an entry that looks redundant drops a
// case.
ApiDescription sample() {
    ApiDescription api;
    TypeInfo color;
    color.name = "T.Color";
    color.isEnum = true;
    // The numbers run against the order of the list (3, then 1). The schema is expected to give
    // the names as listed, "Blue" then "Red", so sorting by number would show up.
    color.enumerators = {{"Blue", "", 3}, {"Red", "", 1}};
    TypeInfo point;
    point.name = "TPoint";
    point.description = "A point";
    // The last field, "near", is a list of TPoint inside TPoint. It has to come out as a $ref,
    // because writing the element's schema in place would never end.
    point.fields = {{"x", "", 0, 6, 0, ""},
                    {"color", "", 4, 16, 0, "T.Color"},
                    {"tags", "", 8, 15, 12, ""},
                    {"weights", "", 20, 19, 6, ""},
                    {"near", "", 40, 15, 17, "TPoint"}};
    // A space, "<" and ">" are not allowed in an OpenAPI component name. Each becomes "_", which
    // turns "Odd Name<1>" into "Odd_Name_1_". Having no fields, the type also covers an object
    // with empty properties.
    TypeInfo odd;
    odd.name = "Odd Name<1>";
    api.types = {color, point, odd};
    // The position of an argument in GetItems is its index under /parameters in the schema test.
    // "id" and "ids" both leave their location open: the template names {id}, so that one goes to
    // the path, and "ids" falls to the query. GetItemsAgain has the same shape as GetItems with
    // other placeholder names.
    api.functions = {
        function("GetItems", QE_METHOD_GET, "/t/v1/items/{id}/files/{+rest}",
                 {argument("id", QE_LOCATION_ANY, 12), argument("rest", QE_LOCATION_PATH, 12),
                  argument("n", QE_LOCATION_QUERY, 6), argument("X-Trace", QE_LOCATION_HEADER, 12),
                  argument("ids", QE_LOCATION_ANY, 15, 9), argument("flag", QE_LOCATION_QUERY, 1),
                  argument("lost", QE_LOCATION_PATH, 12)}),
        function("PostPoints", QE_METHOD_POST, "/t/v1/points",
                 {argument("point", QE_LOCATION_BODY, 17, 0, "TPoint"),
                  argument("second", QE_LOCATION_BODY, 12)},
                 17, "TPoint"),
        function("Any", QE_METHOD_ANY, "/t/v1/any", {}, 6),
        function("Nothing", QE_METHOD_POST, "/t/v2/nothing", {}, 0),
        function("Page", QE_METHOD_GET, "/t/v1/page{#part}", {argument("part", 0, 12)}),
        function("Purge", QE_METHOD_CUSTOM, "/t/v1/purge", {}),
        function("NoPath", QE_METHOD_GET, "", {}),
        function("GetItemsAgain", QE_METHOD_GET, "/t/v1/items/{a}/files/{b}", {}),
    };
    return api;
}

std::string at(const rapidjson::Document& document, const char* pointer) {
    const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
    if (value == nullptr) {
        return "<none>";
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value->Accept(writer);
    return buffer.GetString();
}

// Of the eight functions four remain, and "Any" becomes five operations, which makes eight lines
// again. The suffix, as in "Any_get", keeps the operation ids unique, which OpenAPI demands.
TEST(OpenApi, ListsWhatHttpCanReachOnceEach) {
    ApiDescription api = sample();
    std::vector<std::string> listed;
    for (const HttpOperation& operation : httpOperations(api)) {
        listed.push_back(operation.method + " " + operation.path + " " + operation.operationId);
    }
    // Fragments, custom methods and routes without a path cannot be sent; a
    // method and path belong to the first function that takes them, whatever
    // its placeholders are called.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "get /t/v1/items/{id}/files/{rest} GetItems",
                          "post /t/v1/points PostPoints",
                          "get /t/v1/any Any_get",
                          "put /t/v1/any Any_put",
                          "post /t/v1/any Any_post",
                          "delete /t/v1/any Any_delete",
                          "patch /t/v1/any Any_patch",
                          "post /t/v2/nothing Nothing",
                      }));
}

TEST(OpenApi, PlacesArgumentsAndBuildsSchemasFromTheTypes) {
    const std::string json = openApiJson(sample(), {"sample", "1.2.3", "", "qe-host", {}, {}});
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    // An assertion that ends the test, since the lookups below mean nothing in a document that did
    // not parse.
    ASSERT_FALSE(doc.HasParseError());
    // In a JSON pointer "/" separates the steps, so a slash inside a key is written "~1": the key
    // "/t/v1/items/{id}" becomes "~1t~1v1~1items~1{id}".
    const std::string items = "/paths/~1t~1v1~1items~1{id}~1files~1{rest}/get";
    struct Case {
        std::string pointer;
        const char* value;
    };
    // The expected values are compact JSON as at() writes it, quotes included. PostPoints has two
    // body arguments, and the request schema expected here is that of the first, "point".
    const std::vector<Case> cases = {
        {"/openapi", R"("3.0.3")"},
        {"/info/version", R"("1.2.3")"},
        {items + "/parameters/0", R"({"name":"id","in":"path","required":true,)"
                                  R"("schema":{"type":"string"}})"},
        {items + "/parameters/1/name", R"("rest")"},
        {items + "/parameters/2", R"({"name":"n","in":"query","required":true,"schema":)"
                                  R"({"type":"integer","format":"int32",)"
                                  R"("minimum":-2147483648,"maximum":2147483647}})"},
        // The dispatcher looks a header up by the argument's name in lower case.
        {items + "/parameters/3/name", R"("x-trace")"},
        {items + "/parameters/3/in", R"("header")"},
        // Containers go as JSON text.
        {items + "/parameters/4", R"({"name":"ids","in":"query","required":true,"content":)"
                                  R"({"application/json":{"schema":{"type":"array",)"
                                  R"("items":{"type":"integer","minimum":0}}}}})"},
        // A bool that is not sent is false.
        {items + "/parameters/5/required", "false"},
        // A path argument the template does not name cannot be sent at all.
        {items + "/parameters/6", "<none>"},
        {"/paths/~1t~1v1~1points/post/requestBody/content/application~1x-msgpack/schema",
         R"({"$ref":"#/components/schemas/TPoint"})"},
        {"/paths/~1t~1v1~1points/post/requestBody/content/application~1x-yaml/schema/$ref",
         R"("#/components/schemas/TPoint")"},
        {"/paths/~1t~1v1~1points/post/parameters", "<none>"},
        {"/paths/~1t~1v1~1points/post/responses/200/content/application~1json/schema/$ref",
         R"("#/components/schemas/TPoint")"},
        {"/paths/~1t~1v1~1points/post/responses/default/content/application~1json/schema/$ref",
         R"("#/components/schemas/QeHostError")"},
        {"/paths/~1t~1v2~1nothing/post/responses/204/description", R"("Done, no answer")"},
        {"/paths/~1t~1v2~1nothing/post/tags", R"(["t"])"},
        {"/components/schemas/T.Color", R"({"type":"string","enum":["Blue","Red"]})"},
        {"/components/schemas/TPoint/description", R"("A point")"},
        {"/components/schemas/TPoint/properties/color",
         R"({"$ref":"#/components/schemas/T.Color"})"},
        {"/components/schemas/TPoint/properties/tags",
         R"({"type":"array","items":{"type":"string"}})"},
        {"/components/schemas/TPoint/properties/weights/additionalProperties/format", R"("int32")"},
        {"/components/schemas/TPoint/properties/near/items",
         R"({"$ref":"#/components/schemas/TPoint"})"},
        {"/components/schemas/Odd_Name_1_", R"({"type":"object","properties":{}})"},
        {"/components/securitySchemes/basic/scheme", R"("basic")"},
        {"/security", R"([{"basic":[]},{"bearer":[]}])"},
    };
    // These checks do not stop at a failure, so one run shows every pointer that is off.
    for (const Case& test : cases) {
        EXPECT_EQ(at(doc, test.pointer.c_str()), test.value) << test.pointer;
    }
    // The pointers above look at chosen places; the validators look at the whole document,
    // including references that lead nowhere.
    Testing::expectValidOpenApi(json, "the sample description");
}

// Without functions and types there is nothing to look up, so the validators alone decide whether
// what remains is well formed.
TEST(OpenApi, AnEmptyDescriptionIsStillADocument) {
    Testing::expectValidOpenApi(openApiJson(ApiDescription{}, {"empty", "0.0.0", "", "", {}, {}}),
                                "an empty description");
}

}  // namespace
}  // namespace Tarvik::Host
