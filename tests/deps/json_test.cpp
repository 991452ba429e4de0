// json-c: a document is parsed into the values it holds; broken text is an
// error with a position, never a partial object.
#include <json.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one reference and drops it at scope end; a null pointer is accepted. Copying it would
// release the same reference twice.
struct JsonPtr {
  json_object* p;
  ~JsonPtr() { json_object_put(p); }
};

TEST(DepsJson, ParsesADocumentIntoItsValues) {
  const char* text = R"({
    "name": "Caf\u00e9 \"room\"",
    "size": [640, 480],
    "speed": -2.5,
    "big": 9007199254740993,
    "visible": true,
    "parent": null,
    "layers": [{"depth": 100}, {"depth": -100}]
  })";
  enum json_tokener_error err = json_tokener_success;
  JsonPtr doc{json_tokener_parse_verbose(text, &err)};
  ASSERT_NE(doc.p, nullptr) << json_tokener_error_desc(err);
  ASSERT_TRUE(json_object_is_type(doc.p, json_type_object));

  // Lookups return borrowed pointers that live as long as doc, so v is never released.
  json_object* v = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc.p, "name", &v));
  EXPECT_STREQ(json_object_get_string(v), "Caf\xc3\xa9 \"room\"");

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "size", &v));
  ASSERT_EQ(json_object_array_length(v), 2u);
  EXPECT_EQ(json_object_get_int(json_object_array_get_idx(v, 0)), 640);
  EXPECT_EQ(json_object_get_int(json_object_array_get_idx(v, 1)), 480);

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "speed", &v));
  EXPECT_TRUE(json_object_is_type(v, json_type_double));
  EXPECT_DOUBLE_EQ(json_object_get_double(v), -2.5);

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "big", &v));
  // This is 2^53 + 1; stored as a double it would become 9007199254740992.
  EXPECT_EQ(json_object_get_int64(v), 9007199254740993LL);  // beyond double precision

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "visible", &v));
  EXPECT_TRUE(json_object_get_boolean(v));

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "parent", &v));
  // json-c represents JSON null as a null pointer. Only the lookup's return value tells a null
  // member from a missing one, which is checked at the end.
  EXPECT_EQ(v, nullptr);

  ASSERT_TRUE(json_object_object_get_ex(doc.p, "layers", &v));
  ASSERT_EQ(json_object_array_length(v), 2u);
  json_object* depth = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(v, 1), "depth", &depth));
  EXPECT_EQ(json_object_get_int(depth), -100);

  EXPECT_FALSE(json_object_object_get_ex(doc.p, "missing", &v));
}

TEST(DepsJson, WritesWhatItReads) {
  JsonPtr obj{json_object_new_object()};
  // Adding hands the new value's reference to obj, so obj alone needs releasing.
  json_object_object_add(obj.p, "text", json_object_new_string("line\nbreak \"q\""));
  json_object_object_add(obj.p, "n", json_object_new_int(-7));
  // Copied into a std::string because the returned text belongs to obj. Members come out in the
  // order they were added.
  std::string out = json_object_to_json_string_ext(obj.p, JSON_C_TO_STRING_PLAIN);
  EXPECT_EQ(out, R"({"text":"line\nbreak \"q\"","n":-7})");
  JsonPtr back{json_tokener_parse(out.c_str())};
  ASSERT_NE(back.p, nullptr);
  EXPECT_TRUE(json_object_equal(obj.p, back.p));
}

TEST(DepsJson, BrokenTextIsAnError) {
  const char* cases[] = {
      "",                      // nothing
      "{\"a\": 1",             // unterminated object
      "[1, 2,, 3]",            // stray comma
      "{\"a\" 1}",             // missing colon
      "\"open string",         // unterminated string
      "{\"a\": 1} trailing",   // junk after the document
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    json_tokener* tok = json_tokener_new();
    // Without strict mode the parser would stop after the first complete value and accept the
    // trailing text.
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT);
    // The length includes the terminating zero, which tells the parser that the input ends here.
    // Otherwise unfinished text would only report that more is expected.
    json_object* obj = json_tokener_parse_ex(tok, text, static_cast<int>(std::strlen(text) + 1));
    EXPECT_EQ(obj, nullptr);
    EXPECT_NE(json_tokener_get_error(tok), json_tokener_success);
    json_object_put(obj);
    json_tokener_free(tok);
  }
}

}  // namespace
