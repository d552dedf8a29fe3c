#include "files/outgoing_attachments.h"

#include <gtest/gtest.h>

#include "common/json/json_text.h"

namespace orvane {
namespace {

using Json = nlohmann::json;

// Text that does not parse fails the test without stopping it and yields a null value.
Json parse(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

TEST(OutgoingAttachments, PicksPartsByExactTypeAndALocalPath) {
  const Json params = parse(R"({"message":{"parts":[
      {"type":"file","file_path":"/a/report.pdf"},
      {"type":"File","file_path":"/a/x"},
      {"type":"image","file_path":"/a/i.png","file_name":"pic.png"},
      {"type":"audio","file_path":"/a/s.ogg","file_name":""},
      {"type":"voice","file_path":"/a/dir/"},
      {"type":"video","file_path":""},
      {"type":"file"},
      {"type":"text","text":"hi","file_path":"/a/t"},
      {"type":"VIDEO","file_path":"/a/v"},
      "not a part",
      {"type":"video","file_path":7},
      {"type":"video","file_path":"v.mp4","file_name":5}
  ]}})");
  const auto attachments = outgoingAttachments(params);
  struct Expected {
    size_t index;
    const char* path;
    const char* name;
  };
  // The index counts skipped parts too, so the fifth attachment has index 11. A missing, empty or
  // non-string `file_name` falls back to the last path element, and the trailing slash in
  // "/a/dir/" is ignored, giving "dir".
  const Expected expected[] = {{0, "/a/report.pdf", "report.pdf"},
                               {2, "/a/i.png", "pic.png"},
                               {3, "/a/s.ogg", "s.ogg"},
                               {4, "/a/dir/", "dir"},
                               {11, "v.mp4", "v.mp4"}};
  // Fatal, because the loop indexes `expected` by the attachment count.
  ASSERT_EQ(attachments.size(), std::size(expected));
  for (size_t i = 0; i < attachments.size(); ++i) {
    EXPECT_EQ(attachments[i].partIndex, expected[i].index);
    EXPECT_EQ(attachments[i].localPath, expected[i].path);
    EXPECT_EQ(attachments[i].fileName, expected[i].name);
  }
}

TEST(OutgoingAttachments, FindsNoneOutsideAMessagePartsList) {
  // Only a list at `message.parts` counts: the same part under `message.content.parts` or at the
  // top level is ignored.
  for (const char* text :
       {R"({})", R"({"message":"m"})", R"({"message":{"parts":{}}})",
        R"({"message":{"content":{"parts":[{"type":"file","file_path":"/x"}]}}})",
        R"({"parts":[{"type":"file","file_path":"/x"}]})"}) {
    EXPECT_TRUE(outgoingAttachments(parse(text)).empty()) << text;
  }
}

TEST(OutgoingAttachments, BuildsEachFileEntryByTheTable) {
  struct Case {
    const char* part;
    std::optional<std::string> cdnURL;
    const char* entry;
  };
  // An address fills both `cdn_url` and `file_path`; without one, the local path stays and
  // `cdn_url` is absent. The size must be a number above zero and is tested before it is
  // truncated: 1234.7 gives 1234 and 0.5 gives 0, while 0, -3 and "12" are left out. An empty
  // `caption` is dropped but an empty `mime_type` is kept; values of the wrong type and unknown
  // keys are dropped.
  const Case cases[] = {
      {R"({"type":"file","file_path":"/a/r.pdf","caption":"c","file_size":1234.7,"mime_type":"application/pdf","extra":1})",
       "https://cdn/r",
       R"({"caption":"c","cdn_url":"https://cdn/r","file_name":"r.pdf","file_path":"https://cdn/r","file_size":1234,"mime_type":"application/pdf","type":"file"})"},
      {R"({"type":"image","file_path":"/a/i.png","caption":"","file_size":0,"mime_type":5})",
       std::nullopt, R"({"file_name":"i.png","file_path":"/a/i.png","type":"image"})"},
      {R"({"type":"video","file_path":"/a/v","file_size":-3,"mime_type":""})", std::nullopt,
       R"({"file_name":"v","file_path":"/a/v","mime_type":"","type":"video"})"},
      {R"({"type":"voice","file_path":"/a/v","file_size":"12"})", std::nullopt,
       R"({"file_name":"v","file_path":"/a/v","type":"voice"})"},
      {R"({"type":"audio","file_path":"/a/v","file_size":0.5,"caption":7})", std::nullopt,
       R"({"file_name":"v","file_path":"/a/v","file_size":0,"type":"audio"})"},
      {R"({"type":"audio","file_path":"/a/v","file_size":42})", std::nullopt,
       R"({"file_name":"v","file_path":"/a/v","file_size":42,"type":"audio"})"},
  };
  for (const auto& c : cases) {
    const Json part = parse(c.part);
    // The braces around `part` make a one-element array, so each row yields a single attachment.
    const auto attachments = outgoingAttachments(Json{{"message", {{"parts", {part}}}}});
    ASSERT_EQ(attachments.size(), 1u) << c.part;
    EXPECT_EQ(json::dump(attachmentFileEntry(part, attachments[0], c.cdnURL)), c.entry) << c.part;
  }
}

TEST(OutgoingAttachments, PlacesUploadedAddressesInTheEntryAndThePart) {
  Json params = parse(R"({"files":["old"],"to":"x","message":{"text":"t","parts":[
      {"type":"text","text":"hi"},
      {"type":"file","file_path":"/a/up.pdf"},
      {"type":"image","file_path":"/a/local.png"}]}})");
  const auto attachments = outgoingAttachments(params);
  // The results line up with the attachments, not the parts: the first belongs to part 1 and the
  // second to part 2, as the text part has none. nullopt keeps the local path in both places. The
  // old `files` list is replaced, not extended.
  applyUploadResults(params, attachments, {"https://cdn/up", std::nullopt});
  EXPECT_EQ(
      json::dump(params),
      R"({"files":[{"cdn_url":"https://cdn/up","file_name":"up.pdf","file_path":"https://cdn/up","type":"file"},)"
      R"({"file_name":"local.png","file_path":"/a/local.png","type":"image"}],)"
      R"("message":{"parts":[{"text":"hi","type":"text"},{"file_path":"https://cdn/up","type":"file"},)"
      R"({"file_path":"/a/local.png","type":"image"}],"text":"t"},"to":"x"})");
}

TEST(OutgoingAttachments, LeavesFilesAloneWithoutAttachments) {
  Json params = parse(R"({"files":["kept"],"message":{"parts":[{"type":"text","text":"hi"}]}})");
  const Json before = params;
  // With no attachments, `files` must not be overwritten with an empty list.
  applyUploadResults(params, outgoingAttachments(params), {});
  EXPECT_EQ(params, before);
}

TEST(OutgoingAttachments, ReadsParamsOnlyWhenTheyAreAnObject) {
  EXPECT_FALSE(transmissionParams(RawJson()));
  for (const char* text : {"null", "[1]", "\"x\"", "3"}) {
    EXPECT_FALSE(transmissionParams(*RawJson::fromText(text))) << text;
  }
  // Compared as JSON values, so key order does not matter here.
  EXPECT_EQ(*transmissionParams(*RawJson::fromText(R"({"b":1,"a":2})")), parse(R"({"a":2,"b":1})"));
  // Absent params are sent as an explicit null, so the `data` key is still there.
  EXPECT_EQ(json::dump(transmissionEvent(std::nullopt, 17)),
            R"({"data":null,"kind":"event","topic":"transmission","ts":17})");
  // The dump writes "<" as an escape, and the expected text has to match that.
  EXPECT_EQ(json::dump(transmissionEvent(parse(R"({"a":"<"})"), 17)),
            R"({"data":{"a":"\u003c"},"kind":"event","topic":"transmission","ts":17})");
}

}  // namespace
}  // namespace orvane
