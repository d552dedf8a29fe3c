#include "files/upload_form.h"

#include <sys/mman.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "common/files/unique_fd.h"

namespace orvane {
namespace {

// The digest of an open file, read from its start whatever its offset.
Result<FileDigest> digestOf(std::string_view bytes) {
  const UniqueFd file(::memfd_create("upload-form-test", MFD_CLOEXEC));
  if (!file.ok() || ::write(file.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    return Error("cannot make the test file");
  }
  return md5OfFile(file.get(), "test file");
}

TEST(UploadForm, NamesTheObjectByTheFirstTwelveDigitsOfItsMd5) {
  auto fox = digestOf("The quick brown fox jumps over the lazy dog");
  ASSERT_TRUE(fox) << fox.error().text();
  EXPECT_EQ(fox->md5, "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(fox->size, 43);
  auto empty = digestOf("");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->md5, "d41d8cd98f00b204e9800998ecf8427e");
  const std::string& md5 = fox->md5;
  EXPECT_EQ(uploadObjKey(md5, "report.pdf"), "orvane-agent/9e107d9d372b-report.pdf");
  EXPECT_EQ(uploadObjPath(md5, "report.pdf"), "orvane-agent/9e107d9d372b/report.pdf");
  // The name goes in as given, slashes and all.
  EXPECT_EQ(uploadObjKey(md5, "a/b"), "orvane-agent/9e107d9d372b-a/b");
}

TEST(UploadForm, DrawsAFreshBoundaryOfSixtyHexDigits) {
  auto first = newFormBoundary();
  auto second = newFormBoundary();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{60}"))) << *first;
  EXPECT_NE(*first, *second);
}

TEST(UploadForm, LaysOutTheFieldsInOrder) {
  const UploadForm form = buildUploadForm("BND", "pw", "key", "path", "r.pdf");
  EXPECT_EQ(form.contentType(), "multipart/form-data; boundary=BND");
  EXPECT_EQ(form.head,
            "--BND\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw"
            "\r\n--BND\r\nContent-Disposition: form-data; name=\"obj_key\"\r\n\r\nkey"
            "\r\n--BND\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\npath"
            "\r\n--BND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.pdf\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(form.tail, "\r\n--BND--\r\n");
  EXPECT_EQ(form.size(10), form.head.size() + 10 + form.tail.size());
}

TEST(UploadForm, EscapesTheFileNameInItsHeaderOnly) {
  const UploadForm form = buildUploadForm("B", "pw", "k\"\\", "p", "a\"b\\c\r\nX: y.txt");
  EXPECT_NE(form.head.find("filename=\"a\\\"b\\\\c%0D%0AX: y.txt\"\r\n"), std::string::npos)
      << form.head;
  // Text field values are the body of their part and go in unchanged.
  EXPECT_NE(form.head.find("\r\n\r\nk\"\\\r\n"), std::string::npos);
}

}  // namespace
}  // namespace orvane
